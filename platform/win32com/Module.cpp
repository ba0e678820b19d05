/*
 * Keeps the module's handle and the two counts that decide whether it may unload, and converts
 * text between UTF-16, the ANSI code page and BSTR. Live COM objects and server locks are counted
 * apart, and either keeps the module in use. SetModuleHandle has to run before ModulePath, since a
 * null handle names the host's executable instead.
 */
#include "platform/win32com/Win32Com.h"

#include <atomic>
#include <vector>

namespace win32com {

namespace {
HINSTANCE gModule = nullptr;
std::atomic<long> gObjects {0};
std::atomic<long> gLocks {0};
} // namespace

HINSTANCE ModuleHandle() { return gModule; }
void SetModuleHandle(HINSTANCE module) { gModule = module; }

std::wstring ModulePath()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(gModule, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        // A result equal to the buffer size means the path was cut off, so the buffer doubles from
        // 260 to 520 and so on until there is room to spare.
        if (n < buffer.size())
            return std::wstring(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

void ObjectCreated() { ++gObjects; }
void ObjectDestroyed() { --gObjects; }
void LockModule(bool lock) { lock ? ++gLocks : --gLocks; }
bool ModuleInUse() { return gObjects > 0 || gLocks > 0; }

std::wstring AnsiToWide(std::string_view text)
{
    if (text.empty())
        return {};
    // The first call only measures. With an explicit length no terminator is counted, so n is
    // exactly the size of the string.
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string WideToAnsi(std::wstring_view text)
{
    if (text.empty())
        return {};
    int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

bool FitsAnsi(std::wstring_view text)
{
    if (text.empty())
        return true;
    BOOL lossy = FALSE;
    // Nothing is written; the call only reports whether a character had to be replaced by the code
    // page's default character.
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, &lossy);
    return !lossy;
}

BSTR MakeBstr(std::wstring_view text)
{
    // A null BSTR stands for the empty string in COM, so no allocation is needed. Otherwise the
    // caller owns the result.
    return text.empty() ? nullptr : SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

} // namespace win32com
