// window-probe.exe rect|text CLASS WAIT-MS: waits up to WAIT-MS for a visible
// child window of that class in any top-level window; "rect" prints its
// screen rectangle "left top right bottom", "text" its window text
// (WM_GETTEXT) in UTF-8. Exits 1 when no such window came. Lets the Wine
// tests find a control to click and read a window's text.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct TSearch {
    std::wstring cls;
    HWND found = nullptr;
};

BOOL CALLBACK Child(HWND w, LPARAM lp)
{
    auto* s = reinterpret_cast<TSearch*>(lp);
    wchar_t name[256] = {};
    GetClassNameW(w, name, 256);
    if (s->cls == name && IsWindowVisible(w)) {
        s->found = w;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK TopLevel(HWND w, LPARAM lp)
{
    EnumChildWindows(w, Child, lp);
    return reinterpret_cast<TSearch*>(lp)->found ? FALSE : TRUE;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const std::string mode = argv[1];
    TSearch s;
    for (const char* p = argv[2]; *p; ++p)
        s.cls.push_back(wchar_t(static_cast<unsigned char>(*p)));
    const DWORD wait = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10));
    const DWORD start = GetTickCount();
    while (!s.found) {
        EnumWindows(TopLevel, reinterpret_cast<LPARAM>(&s));
        if (s.found || GetTickCount() - start >= wait)
            break;
        Sleep(20);
    }
    if (!s.found)
        return 1;
    if (mode == "rect") {
        RECT r {};
        GetWindowRect(s.found, &r);
        std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
    } else {
        DWORD_PTR length = 0;
        SendMessageTimeoutW(s.found, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length);
        std::vector<wchar_t> text(length + 1, L'\0');
        DWORD_PTR got = 0;
        SendMessageTimeoutW(s.found, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                            5000, &got);
        const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(got), nullptr, 0, nullptr, nullptr);
        std::string out(static_cast<std::size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(got), out.data(), n, nullptr, nullptr);
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    std::fflush(stdout);
    return 0;
}
