/*
 * Writes and removes lists of registry keys below Software\Classes for the machine or the user.
 * Both directions use the same list: writing goes forward and stops at the first failure, removing
 * goes backward and carries on past failures. List parents before their children, so that removal
 * meets the children first and can then find the parent empty. WritableClassesRoot tells which
 * root the current user can write.
 */
#include "platform/win32com/Registration.h"

namespace win32com {

namespace {

HKEY OpenRoot(TClassesRoot root, REGSAM access, LONG* error)
{
    // Creates the classes key if it does not exist yet. A null result leaves the reason in error;
    // otherwise the caller closes the key.
    HKEY key = nullptr;
    *error = RegCreateKeyExW(root == TClassesRoot::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                             L"Software\\Classes", 0, nullptr, 0, access, nullptr, &key, nullptr);
    return *error == ERROR_SUCCESS ? key : nullptr;
}

HRESULT FromError(LONG error)
{
    // Other codes are wrapped as HRESULTs, so error 2 becomes 0x80070002.
    return error == ERROR_SUCCESS ? S_OK : error == ERROR_ACCESS_DENIED ? E_ACCESSDENIED : HRESULT_FROM_WIN32(error);
}

} // namespace

std::wstring GuidText(REFGUID guid)
{
    // The text takes 38 characters with its braces, plus the terminator, so 40 is enough.
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

HRESULT WriteRegKeys(TClassesRoot root, const std::vector<TRegKey>& keys)
{
    LONG error = 0;
    HKEY base = OpenRoot(root, KEY_WRITE, &error);
    if (!base)
        return FromError(error);
    // A failure ends the loop but does not undo earlier writes; the error is kept until the
    // handles are closed.
    for (const TRegKey& k : keys) {
        HKEY key = nullptr;
        error = RegCreateKeyExW(base, k.path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
        if (error != ERROR_SUCCESS)
            break;
        for (const TRegValue& v : k.values) {
            // The size is in bytes and includes the terminator: a three-character text is stored
            // as 8 bytes. A null name addresses the default value.
            error = RegSetValueExW(key, v.name.empty() ? nullptr : v.name.c_str(), 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(v.text.c_str()),
                                   static_cast<DWORD>((v.text.size() + 1) * sizeof(wchar_t)));
            if (error != ERROR_SUCCESS)
                break;
        }
        RegCloseKey(key);
        if (error != ERROR_SUCCESS)
            break;
    }
    RegCloseKey(base);
    return FromError(error);
}

HRESULT RemoveRegKeys(TClassesRoot root, const std::vector<TRegKey>& keys)
{
    LONG error = 0;
    HKEY base = OpenRoot(root, KEY_READ | KEY_WRITE, &error);
    if (!base)
        return FromError(error);
    HRESULT result = S_OK;
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
        HKEY key = nullptr;
        error = RegOpenKeyExW(base, k->path.c_str(), 0, KEY_READ | KEY_WRITE, &key);
        // Already gone counts as removed, so removal can be repeated.
        if (error == ERROR_FILE_NOT_FOUND)
            continue;
        if (error != ERROR_SUCCESS) {
            result = FromError(error);
            // One locked key does not stop the rest from being removed; if several fail, the last
            // failure is returned.
            continue;
        }
        for (const TRegValue& v : k->values)
            RegDeleteValueW(key, v.name.empty() ? nullptr : v.name.c_str());
        DWORD subkeys = 0, values = 0;
        // Counted after the listed values are deleted, so whatever remains belongs to someone else
        // and keeps the key.
        error = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                 nullptr, nullptr, nullptr);
        RegCloseKey(key);
        // A default value that holds nothing counts as none.
        if (error == ERROR_SUCCESS && subkeys == 0 && values == 0) {
            error = RegDeleteKeyW(base, k->path.c_str());
            if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND)
                result = FromError(error);
        }
    }
    RegCloseKey(base);
    return result;
}

TClassesRoot WritableClassesRoot()
{
    LONG error = 0;
    HKEY key = OpenRoot(TClassesRoot::Machine, KEY_WRITE, &error);
    if (!key)
        return TClassesRoot::User;
    // Software\Classes may open for writing while CLSID below it refuses.
    HKEY clsid = nullptr;
    // Creating the key is the test itself: it opens an existing CLSID key or makes one, and the
    // handle is wanted only for its result.
    error = RegCreateKeyExW(key, L"CLSID", 0, nullptr, 0, KEY_WRITE, nullptr, &clsid, nullptr);
    RegCloseKey(key);
    if (error != ERROR_SUCCESS)
        return TClassesRoot::User;
    RegCloseKey(clsid);
    return TClassesRoot::Machine;
}

} // namespace win32com
