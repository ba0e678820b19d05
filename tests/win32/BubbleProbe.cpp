// bubble-probe.exe: what skyloom.exe's help bubble looks like to another
// program, one line on stdout: whether it is there and shown, its window
// region (type, box, corners in or out), its place beside the main window,
// the close button's top and each button's enabled state with its screen
// centre. Exit code 0 when the bubble's window exists, 1 when not.
#include <windows.h>

#include <cstdio>

namespace {

struct TButton {
    int enabled = -1;
    POINT centre {};
    RECT rect {};
};

} // namespace

int main()
{
    HWND bubble = FindWindowW(L"TBubbleForm", nullptr);
    if (!bubble) {
        std::printf("none\n");
        return 1;
    }
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    const int type = GetWindowRgn(bubble, rgn);
    RECT box {};
    GetRgnBox(rgn, &box);
    const bool topLeft = PtInRegion(rgn, 0, 0), bottomRight = PtInRegion(rgn, 278, 280);
    const bool topMiddle = PtInRegion(rgn, 139, 0), middle = PtInRegion(rgn, 139, 140), leftMiddle = PtInRegion(rgn, 0, 140);
    DeleteObject(rgn);

    RECT b {}, m {};
    GetWindowRect(bubble, &b);
    HWND main = FindWindowW(L"TMainForm", nullptr);
    if (main)
        GetWindowRect(main, &m);

    TButton buttons[4];   // by control id: 1 close, 2 right, 3 left
    for (HWND c = GetWindow(bubble, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        const int id = GetDlgCtrlID(c);
        if (id < 1 || id > 3)
            continue;
        GetWindowRect(c, &buttons[id].rect);
        buttons[id].enabled = IsWindowEnabled(c) ? 1 : 0;
        buttons[id].centre = {(buttons[id].rect.left + buttons[id].rect.right) / 2,
                              (buttons[id].rect.top + buttons[id].rect.bottom) / 2};
    }
    std::printf("visible=%d owner=%d region=%d box=%ld,%ld,%ld,%ld corners=%d%d edges=%d%d%d size=%ldx%ld offset=%ld,%ld "
                "caption=%d exittop=%ld close=%d right=%d left=%d rightat=%ld,%ld\n",
                IsWindowVisible(bubble) ? 1 : 0, GetWindow(bubble, GW_OWNER) == main ? 1 : 0, type, box.left, box.top,
                box.right, box.bottom, topLeft, bottomRight, topMiddle, middle, leftMiddle, b.right - b.left,
                b.bottom - b.top, b.left - m.right, b.top - m.top, GetSystemMetrics(SM_CYCAPTION),
                buttons[1].rect.top - b.top, buttons[1].enabled, buttons[2].enabled, buttons[3].enabled,
                buttons[2].centre.x, buttons[2].centre.y);
    return 0;
}
