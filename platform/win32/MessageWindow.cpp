/*
 * Gives the main thread one hidden window through which timers and other threads reach it. A timer
 * tick or a wake carries a target's id to WindowProc, which looks up the handler and runs it,
 * while CallOnMainThread sends a pointer to the function itself. The target table has no lock, so
 * it belongs to the main thread. The window must exist before the first post or call; AddTarget
 * makes sure of it. The remaining helpers convert text and put system errors into words.
 */
#include "platform/win32/MessageWindow.h"

#include <map>
#include <memory>

namespace platform::win32 {
namespace {

constexpr UINT WM_SKYLOOM_WAKE = WM_APP + 1;
constexpr UINT WM_SKYLOOM_CALL = WM_APP + 2;

HWND window = nullptr;
// Counts up and is not handed out again, so a late message for a removed target cannot reach a
// newer one.
UINT_PTR nextId = 1;
// Shared, so a handler that removes its own target keeps running safely.
std::map<UINT_PTR, std::shared_ptr<const std::function<void()>>> targets;

void RunTarget(UINT_PTR id)
{
    const auto it = targets.find(id);
    if (it == targets.end())
        return;
    const auto handler = it->second;
    (*handler)();
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_TIMER:
    case WM_SKYLOOM_WAKE:
        RunTarget(UINT_PTR(wp));
        return 0;
    // lp points at the caller's function, which stays alive because SendMessageW blocks until this
    // returns.
    case WM_SKYLOOM_CALL:
        (*reinterpret_cast<const std::function<void()>*>(lp))();
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

HINSTANCE ThisModule()
{
    // Finds the module holding this code, a DLL or the program itself, by an address inside it.
    // The reference count is left alone, so there is nothing to release.
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&WindowProc), &module);
    return module;
}

} // namespace

HWND MessageWindow()
{
    if (window)
        return window;
    const HINSTANCE instance = ThisModule();
    WNDCLASSW wc {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = L"SkyloomMessageWindow";
    RegisterClassW(&wc);   // fails harmlessly when already registered
    window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    return window;
}

UINT_PTR AddTarget(std::function<void()> handler)
{
    MessageWindow();
    const UINT_PTR id = nextId++;
    targets[id] = std::make_shared<const std::function<void()>>(std::move(handler));
    return id;
}

void RemoveTarget(UINT_PTR id)
{
    targets.erase(id);
}

// Uses the window as it stands instead of calling MessageWindow, which could tie a new window to
// the posting thread.
void PostToTarget(UINT_PTR id)
{
    PostMessageW(window, WM_SKYLOOM_WAKE, WPARAM(id), 0);
}

void CallOnMainThread(const std::function<void()>& fn)
{
    SendMessageW(window, WM_SKYLOOM_CALL, 0, reinterpret_cast<LPARAM>(&fn));
}

std::wstring Widen(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    // The first call measures, the second fills. With the length passed explicitly no terminating
    // zero is counted, so n is the exact string length.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(std::size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

std::string Narrow(const std::wstring& utf16)
{
    if (utf16.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string ErrorText(DWORD error)
{
    wchar_t* text = nullptr;
    // The system allocates the buffer, hence the LocalFree below. Inserts stay unexpanded because
    // no arguments are passed. A code without a text, say 1234, becomes "Error 1234".
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring s = n && text ? std::wstring(text, n) : L"Error " + std::to_wstring(error);
    if (text)
        LocalFree(text);
    while (!s.empty() && (s.back() == L'\n' || s.back() == L'\r' || s.back() == L' '))
        s.pop_back();
    return Narrow(s);
}

} // namespace platform::win32
