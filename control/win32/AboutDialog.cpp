/*
 * Shows a modal About dialog without a dialog resource: the template built in memory declares no
 * controls, and the dialog procedure creates them as child windows when WM_INITDIALOG arrives. The
 * two fonts live in a struct on the caller's stack, whose address reaches the procedure through
 * the dialog's init parameter. Because the dialog call returns only once the dialog has closed,
 * the fonts outlive the controls that draw with them and are deleted afterwards. Closing goes
 * through the command message for OK or Cancel.
 */
#include "control/win32/AboutDialog.h"

#include <cstring>
#include <vector>

namespace {

enum : int { IdImage = 100, IdName = 101, IdDesc = 102, IdNotice = 103 };

constexpr int kClientWidth = 267;
constexpr int kClientHeight = 128;

// Owns both font handles. They are created in WM_INITDIALOG, so they are still null if the dialog
// never opens, and the destructor then has nothing to delete.
struct TAboutFonts {
    HFONT normal = nullptr;
    HFONT bold = nullptr;
    ~TAboutFonts()
    {
        if (normal)
            DeleteObject(normal);
        if (bold)
            DeleteObject(bold);
    }
};

HWND Child(HWND dlg, const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x, int y, int w, int h,
           HFONT font)
{
    // For a child window the menu parameter carries the control id. WM_SETFONT does not pass
    // ownership, so the font must outlive the control.
    HWND c = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, dlg,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), win32com::ModuleHandle(), nullptr);
    SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return c;
}

INT_PTR CALLBACK AboutProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_INITDIALOG: {
        auto* fonts = reinterpret_cast<TAboutFonts*>(lp);
        fonts->normal = CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"MS Sans Serif");
        fonts->bold = CreateFontW(-13, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                  CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"MS Sans Serif");
        SetWindowTextW(dlg, L"About");
        // Client area 267 x 128, centred on the screen.
        RECT r {0, 0, kClientWidth, kClientHeight};
        // Grows the client size to the outer window size using the styles the window really has.
        // The top left corner moves to negative values, which is why the size is taken as
        // differences.
        AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(dlg, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(dlg, GWL_EXSTYLE)));
        const int w = r.right - r.left, h = r.bottom - r.top;
        SetWindowPos(dlg, nullptr, (GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2,
                     w, h, SWP_NOZORDER);

        HWND image = Child(dlg, L"STATIC", nullptr, SS_ICON, IdImage, 27, 15, 32, 32, fonts->normal);
        HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
        if (!icon)
            icon = LoadIconW(nullptr, IDI_APPLICATION);
        SendMessageW(image, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
        // An SS_ICON control resizes itself to the icon it is given, so the intended 32 x 32
        // bounds are set again afterwards.
        SetWindowPos(image, nullptr, 27, 15, 32, 32, SWP_NOZORDER);
        Child(dlg, L"STATIC", L"Skyloom Application", SS_LEFT | SS_NOPREFIX, IdName, 64, 16, 148, 16, fonts->bold);
        Child(dlg, L"STATIC", L"Interface for Wireless-Camera", SS_LEFT | SS_NOPREFIX, IdDesc, 64, 34, 139, 13,
              fonts->normal);
        Child(dlg, L"STATIC", L"Wendmoor camera tools, version 1.0.2", SS_LEFT | SS_NOPREFIX, IdNotice, 40, 72, 193,
              13, fonts->normal);
        HWND ok = Child(dlg, L"BUTTON", L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, 96, 96, 75, 25, fonts->normal);
        SetFocus(ok);
        return FALSE;   // the focus is set
    }
    case WM_CTLCOLORSTATIC:
        // The label texts in the button-text colour on the button face.
        SetTextColor(reinterpret_cast<HDC>(wp), GetSysColor(COLOR_BTNTEXT));
        SetBkColor(reinterpret_cast<HDC>(wp), GetSysColor(COLOR_BTNFACE));
        // This brush fills the background behind the text. System colour brushes belong to the
        // system, so nothing deletes it.
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_COMMAND:
        // OK, Enter (the default button) and Esc (IDCANCEL) all close it.
        if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
            EndDialog(dlg, IDOK);
            return TRUE;
        }
        break;
    default:
        break;
    }
    return FALSE;
}

} // namespace

void ShowAboutBox(HWND owner)
{
    // An empty dialog template: a captioned dialog frame with only the
    // system menu; its controls are made in pixels when it opens.
    std::vector<WORD> tpl(64, 0);
    // The header takes 18 of the 128 zeroed bytes, which leaves room for the three words that must
    // follow it.
    auto* t = reinterpret_cast<DLGTEMPLATE*>(tpl.data());
    t->style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    t->dwExtendedStyle = WS_EX_DLGMODALFRAME;
    t->cdit = 0;
    // Menu, class and title follow as empty words.
    TAboutFonts fonts;
    DialogBoxIndirectParamW(win32com::ModuleHandle(), t, owner, AboutProc, reinterpret_cast<LPARAM>(&fonts));
}
