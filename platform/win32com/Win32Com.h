#pragma once
// The OLE layer of the Windows build: what every file of it includes.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <ole2.h>
#include <oaidl.h>
#include <ocidl.h>
#include <olectl.h>

#include <string>
#include <string_view>

namespace win32com {

// The module this layer is linked into (set by DllMain).
HINSTANCE ModuleHandle();
void SetModuleHandle(HINSTANCE module);
// Its full path, as registration writes it.
std::wstring ModulePath();

// Objects alive and LockServer locks: DllCanUnloadNow answers S_OK at zero.
void ObjectCreated();
void ObjectDestroyed();
void LockModule(bool lock);
bool ModuleInUse();

// Texts between the system's 8-bit code page and UTF-16.
std::wstring AnsiToWide(std::string_view text);
std::string WideToAnsi(std::wstring_view text);
// Whether every character of text has a place in the 8-bit code page.
bool FitsAnsi(std::wstring_view text);

// A BSTR owned by the caller, or null for an empty text.
BSTR MakeBstr(std::wstring_view text);
inline std::wstring_view BstrView(BSTR s) { return s ? std::wstring_view(s, SysStringLen(s)) : std::wstring_view(); }

} // namespace win32com
