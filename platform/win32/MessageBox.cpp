/*
 * Shows a message through an installed handler or, without one, in a system message box, and
 * derives the program's name from its executable's path.
 */
#include "platform/MessageBox.h"

#include "platform/win32/MessageWindow.h"

namespace platform {
namespace {
MessageBoxHandler boxHandler;
} // namespace

void ShowMessageBox(TMessageKind kind, const std::string& title, const std::string& text)
{
    if (boxHandler) {
        boxHandler(kind, title, text);
        return;
    }
    const UINT icon = kind == TMessageKind::Error     ? MB_ICONERROR
                      : kind == TMessageKind::Warning ? MB_ICONWARNING
                                                      : MB_ICONINFORMATION;
    MessageBoxW(GetActiveWindow(), win32::Widen(text).c_str(), win32::Widen(title).c_str(), MB_OK | icon);
}

std::string ApplicationName()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name(path, n);
    if (const auto slash = name.find_last_of(L"\\/"); slash != std::wstring::npos)
        name.erase(0, slash + 1);
    // Done after the folder is gone, so a dot in a folder name does not count: C:\v1.2\Tool.exe
    // becomes Tool.exe, then Tool.
    if (const auto dot = name.rfind(L'.'); dot != std::wstring::npos)
        name.erase(dot);
    return win32::Narrow(name);
}

// Returns the previous handler so that the caller can put it back; setting an empty one brings
// back the system box.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler)
{
    auto old = std::move(boxHandler);
    boxHandler = std::move(handler);
    return old;
}

} // namespace platform
