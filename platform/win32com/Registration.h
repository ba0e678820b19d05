#pragma once
// Registry entries of an in-process server under a classes root: the
// machine's (HKLM\Software\Classes, what HKCR shows) or the user's
// (HKCU\Software\Classes, for a user without administrator rights).
// Removing takes away exactly the values written and then the keys left
// empty, so entries another module shares (a type library's win32 beside
// its win64) stay.
#include "platform/win32com/Win32Com.h"

#include <vector>

namespace win32com {

struct TRegValue {
    std::wstring name;   // empty: the key's default value
    std::wstring text;   // REG_SZ
};

struct TRegKey {
    std::wstring path;   // below the classes root, e.g. L"CLSID\\{...}\\InprocServer32"
    std::vector<TRegValue> values;
};

enum class TClassesRoot { Machine, User };

// Writes keys in order. ERROR_ACCESS_DENIED comes back as E_ACCESSDENIED.
HRESULT WriteRegKeys(TClassesRoot root, const std::vector<TRegKey>& keys);
// Removes them in reverse order; keys that are not there are no error.
HRESULT RemoveRegKeys(TClassesRoot root, const std::vector<TRegKey>& keys);

// The machine's root when it can be written, else the user's.
TClassesRoot WritableClassesRoot();

// "{8-4-4-4-12}".
std::wstring GuidText(REFGUID guid);

} // namespace win32com
