// skyloom.exe: the desktop program on Win32. The main window hosts the camera
// control in place (PixwellHost) and adds the menus with their accelerators,
// the status bar with the connection and the hints, the settings under the
// current user's hive, saving and copying, the manual, the help bubble and
// the About box. All texts and tables come from app/MainTexts (the bubble's
// from app/BubblePages), shared with the Qt program.
#include "app/MainTexts.h"
#include "app/win32/BubbleForm.h"
#include "app/win32/ConsoleArea.h"
#include "app/win32/PixwellHost.h"
#include "control/win32/AboutDialog.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <wincodec.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using win32com::AnsiToWide;
using win32com::TComPtr;

namespace {

constexpr int DesignedWidth = 398;
constexpr int StartHeight = 336;   // the designed 557 less the hidden console area and splitter
// The maximum is for the whole window, frame and menu included, as WM_GETMINMAXINFO hands it over
// unchanged; the two panel minimums below are client sizes and are converted there first.
constexpr int MaxWidth = 660;
constexpr int MaxHeight = 789;
constexpr int PanelMinWidth = 390;
constexpr int PanelMinHeight = 270;
constexpr int ToolBarHeight = 26;
constexpr int SplitterHeight = 3;
constexpr int ConsoleMinHeight = 50;   // the gap between the picture and the console area
constexpr int JpegQuality = 95;    // as the Qt program writes JPEG
constexpr wchar_t WindowClass[] = L"TMainForm";

// Command identifiers: menu table entries by index, ports and bands by number.
constexpr UINT CmdTableBase = 100;
// The ranges must not meet. Table items take 100 plus their index, so the menu table has to stay
// below 900 entries, and ports and bands below 100 each. Command tests the port, band and toolbar
// ranges first and looks up whatever is left by name.
constexpr UINT CmdPortBase = 1000;
constexpr UINT CmdBandBase = 1100;
constexpr UINT CmdToolBase = 1200;   // toolbar buttons by their index in the table
constexpr int ToolBitmap = 10, BandBitmap = 11;
constexpr COLORREF ToolMask = RGB(255, 0, 255);

std::wstring W(std::string_view s) { return AnsiToWide(s); }

// "Ctrl+S" and "F1" for the menu's right-hand column.
std::wstring ShortcutText(int vcl)
{
    // The low byte holds the key and the Ctrl flag is a separate bit. Keys other than F1 are shown
    // as the character with that code.
    const int key = vcl & 0xFF;
    std::wstring s = vcl & maintexts::ShortcutCtrl ? L"Ctrl+" : L"";
    if (key == maintexts::ShortcutF1)
        return s + L"F1";
    return s + wchar_t(key);
}

// The window's state and handlers. The object must outlive its window, because Proc reaches it
// through a raw pointer and the control's and the console's callbacks capture this.
class TMainForm {
public:
    static LRESULT CALLBACK Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
    bool Create();
    int Run();

    // Set in WM_NCCREATE, before CreateWindowExW returns, so the WM_CREATE code can already use it
    // as the parent of the child windows.
    HWND hwnd = nullptr;
    HWND statusBar = nullptr;
    HACCEL accel = nullptr;
    std::unique_ptr<TPixwell> PixwellCtrl;
    // Zero-based index of the chosen port, the same k as in the port menu. It holds the choice
    // while disconnected too, for the next connection and for SaveSettings.
    std::int32_t USBPort = 0;
    std::int32_t RFChannel = 0;

private:
    LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
    void BuildMenus();
    void Command(UINT id);
    void MenuOpened(HMENU menu);
    void MenuSelected(UINT item, UINT flags, HMENU menu);
    void Layout();
    void ShowHints(const std::wstring& hint);
    void SetStatus(const std::wstring& text);
    void CreateToolBar();
    void AddBandPictures();
    void ToolClick(std::string_view name);
    UINT ToolId(std::string_view name) const;
    LRESULT Notify(NMHDR* n);
    void ImageSizeBtnClick();
    void ConsoleBtnClick();
    void ShowConsole(bool Visible);

    void UpdateConnectionState();
    void ConnectBtnClick();
    void DeviceMenuClick();
    void USBMenuClick();
    void ChannelMenuClick();
    void ImageMenuClick();
    void PortsClick(int k);
    void ChannelsClick(int k);
    void SaveClick();
    void LoadSettings();
    void SaveSettings();
    void SavePicture(const std::wstring& name, maintexts::TPictureFormat format);

    HMENU menuBar_ = nullptr;
    // The keys are views, so the names in the menu table must stay in memory as long as the form
    // does.
    std::map<std::string_view, UINT> ids_;        // item name -> command
    std::map<UINT, std::wstring> hints_;          // command -> hint
    std::map<HMENU, std::string_view> menus_;     // popup -> its name
    std::map<HMENU, std::wstring> popupHints_;    // submenu -> its hint
    HWND toolBar_ = nullptr;
    std::unique_ptr<TConsoleArea> console_;
    HIMAGELIST toolImages_ = nullptr;
    // Menu items only refer to their bitmaps and do not own them, so these are kept until
    // WM_DESTROY.
    std::vector<HBITMAP> bandBitmaps_;
    static inline std::uint16_t ImageZoom = 50;   // the picture scale last asked of the control
    HMENU deviceMenu_ = nullptr, usbMenu_ = nullptr, channelMenu_ = nullptr, imageMenu_ = nullptr;
};

TMainForm* gForm = nullptr;

void ShowError(HWND owner, const std::exception& e)
{
    MessageBoxW(owner, AnsiToWide(e.what()).c_str(), W(maintexts::ApplicationTitle).c_str(), MB_OK | MB_ICONERROR);
}

// Runs a handler; an error it lets through is shown in a box, as the class
// library's general error display does; the window stays usable.
template <class F>
void Showing(HWND owner, F&& f)
{
    // Handlers run inside a window procedure, and an exception must not travel out of it through
    // the system's dispatch code. Only std::exception and its descendants are caught.
    try {
        f();
    } catch (const std::exception& e) {
        ShowError(owner, e);
    }
}

void TMainForm::BuildMenus()
{
    menuBar_ = CreateMenu();
    // The back of the stack is the menu now being filled. Each Menu or Submenu entry needs its
    // EndMenu, and no EndMenu may pop the menu bar at the bottom.
    std::vector<HMENU> stack {menuBar_};
    std::vector<ACCEL> keys;
    const auto table = maintexts::MainMenu();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const maintexts::TMenuEntry& e = table[i];
        using K = maintexts::TMenuKind;
        switch (e.kind) {
        case K::Menu:
        case K::Submenu: {
            HMENU sub = CreatePopupMenu();
            // The popup is attached while still empty; its handle stays the same, so the entries
            // that follow can be added to it afterwards.
            AppendMenuW(stack.back(), MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(sub), W(e.caption).c_str());
            menus_[sub] = e.name;
            popupHints_[sub] = W(e.hint);
            stack.push_back(sub);
            break;
        }
        case K::EndMenu:
            stack.pop_back();
            break;
        case K::Separator:
            AppendMenuW(stack.back(), MF_SEPARATOR, 0, nullptr);
            break;
        case K::Item: {
            // The index counts all table entries, separators and submenus included: an item at
            // index 7 gets command 107.
            const UINT id = CmdTableBase + static_cast<UINT>(i);
            std::wstring caption = W(e.caption);
            if (e.shortcut) {
                caption += L"\t" + ShortcutText(e.shortcut);
                const int key = e.shortcut & 0xFF;
                ACCEL a {};
                // With FVIRTKEY the key field is a virtual-key code. For letters and digits that
                // equals the upper-case character code, so only F1 needs translating.
                a.fVirt = FVIRTKEY | (e.shortcut & maintexts::ShortcutCtrl ? FCONTROL : 0);
                a.key = static_cast<WORD>(key == maintexts::ShortcutF1 ? VK_F1 : key);
                a.cmd = static_cast<WORD>(id);
                keys.push_back(a);
            }
            AppendMenuW(stack.back(), MF_STRING, id, caption.c_str());
            ids_[e.name] = id;
            hints_[id] = W(e.hint);
            break;
        }
        case K::Ports:
            for (int k = 0; k < maintexts::PortCount; ++k)
                AppendMenuW(stack.back(), MF_STRING, CmdPortBase + k, W(maintexts::PortCaption(k)).c_str());
            break;
        case K::Bands:
            for (int k = 0; k < maintexts::BandCount; ++k)
                AppendMenuW(stack.back(), MF_STRING, CmdBandBase + k, W(maintexts::BandCaption(k)).c_str());
            break;
        }
    }
    // The four popups whose items depend on the current state are kept by handle, so that
    // MenuOpened can tell which one is opening.
    for (const auto& [menu, name] : menus_) {
        if (name == "DeviceMenu")
            deviceMenu_ = menu;
        else if (name == "USBMenu")
            usbMenu_ = menu;
        else if (name == "ChannelMenu")
            channelMenu_ = menu;
        else if (name == "ImageMenu")
            imageMenu_ = menu;
    }
    accel = CreateAcceleratorTableW(keys.data(), static_cast<int>(keys.size()));
}

bool TMainForm::Create()
{
    WNDCLASSEXW wc {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A window class takes a system colour as its index plus one, in place of a brush handle.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = WindowClass;
    wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
    RegisterClassExW(&wc);
    // Must come before the window is created: CreateWindowExW takes menuBar_, and WM_CREATE puts
    // the band pictures into channelMenu_.
    BuildMenus();
    // Resizable border, the system menu only: no minimise and no maximise box.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN;
    // The work area assumed when the system call fails. With it the window lands at x = (1024 -
    // 398) / 2 = 313 and y = (768 - 336) / 2 = 216.
    RECT work {0, 0, 1024, 768};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int x = work.left + (work.right - work.left - DesignedWidth) / 2;
    const int y = work.top + (work.bottom - work.top - StartHeight) / 2;
    hwnd = CreateWindowExW(0, WindowClass, W(maintexts::Caption).c_str(), style, x, y, DesignedWidth, StartHeight,
                           nullptr, menuBar_, wc.hInstance, this);
    // When WM_CREATE returns -1 the window is not made and CreateWindowExW returns null, so a
    // control that failed to start ends up here as false.
    return hwnd != nullptr && PixwellCtrl != nullptr;
}

LRESULT CALLBACK TMainForm::Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    // WM_NCCREATE carries the this pointer given to CreateWindowExW. Messages that arrive earlier,
    // such as the first WM_GETMINMAXINFO, find no form and go to DefWindowProcW. WM_NCCREATE
    // itself goes on to Handle, whose default branch lets the system finish it.
    if (msg == WM_NCCREATE) {
        auto* form = static_cast<TMainForm*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        form->hwnd = w;
        SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<TMainForm*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    return form ? form->Handle(msg, wp, lp) : DefWindowProcW(w, msg, wp, lp);
}

LRESULT TMainForm::Handle(UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_CREATE: {
        statusBar = CreateWindowExW(0, STATUSCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0, 0,
                                    hwnd, nullptr, GetModuleHandleW(nullptr), nullptr);
        SetStatus(W(maintexts::StatusAtStart));
        ShowHints(L"");
        CreateToolBar();
        AddBandPictures();
        // Creating the window creates the control; when it cannot be created
        // (not registered) the window is not made.
        try {
            // Only the size matters for long, since Layout moves the control to its centred place
            // at the end of WM_CREATE.
            RECT r {2, 28, 2 + TPixwell::DesignedWidth, 28 + TPixwell::DesignedHeight};
            PixwellCtrl = std::make_unique<TPixwell>(hwnd, r);
        } catch (const std::exception& e) {
            // The box has no owner because the main window is still being created. The exception
            // is caught here so that it does not pass through CreateWindowExW.
            ShowError(nullptr, e);
            return -1;
        }
        console_ = std::make_unique<TConsoleArea>(hwnd, [this](const std::wstring& text) {
            PixwellCtrl->SendString(text);
        });
        // Received texts go to the console terminal, in Latin-1.
        PixwellCtrl->OnReceive = [this](const std::wstring& message) {
            // Characters up to U+00FF become one byte of the same value and others a question
            // mark: U+00E9 is written as byte E9, U+20AC as "?".
            std::string bytes;
            for (wchar_t ch : message)
                bytes.push_back(ch <= 0xFF ? char(ch) : '?');
            Showing(hwnd, [&] { console_->Terminal().Write(bytes); });
        };
        Layout();
        return 0;
    }
    case WM_SIZE:
        Layout();
        return 0;
    // The minimum is worked out as a client area and then enlarged by the frame, the caption and
    // one row of menu. With a status bar 22 high the client needs 270 + 22 = 292, and 53 more,
    // 345, while the console is visible.
    case WM_GETMINMAXINFO: {
        auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
        mm->ptMaxTrackSize = {MaxWidth, MaxHeight};
        RECT sb {0, 0, 0, 0};
        if (statusBar)
            GetWindowRect(statusBar, &sb);
        const int consoleMin = console_ && console_->Visible() ? ConsoleMinHeight + SplitterHeight : 0;
        RECT r {0, 0, PanelMinWidth, PanelMinHeight + consoleMin + (sb.bottom - sb.top)};
        AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), TRUE, 0);
        mm->ptMinTrackSize = {r.right - r.left, r.bottom - r.top};
        return 0;
    }
    case WM_NOTIFY:
        return Notify(reinterpret_cast<NMHDR*>(lp));
    // Sent just before a popup is drawn, so captions, ticks and greyed items are brought up to
    // date here and need no upkeep at other times.
    case WM_INITMENUPOPUP:
        Showing(hwnd, [&] { MenuOpened(reinterpret_cast<HMENU>(wp)); });
        return 0;
    case WM_MENUSELECT:
        MenuSelected(LOWORD(wp), HIWORD(wp), reinterpret_cast<HMENU>(lp));
        return 0;
    // The high word is 0 for a menu item or a button and 1 for an accelerator. Other values are
    // notifications from child controls and are ignored.
    case WM_COMMAND:
        if (HIWORD(wp) == 0 || HIWORD(wp) == 1)
            Showing(hwnd, [&] { Command(LOWORD(wp)); });
        return 0;
    case WM_CLOSE:
        // FormClose: both values are written at every close.
        SaveSettings();
        DestroyWindow(hwnd);
        return 0;
    // A parent gets WM_DESTROY before its children are destroyed, so the console and the control
    // are released while their child windows still exist. The toolbar does not own its image list,
    // which is therefore destroyed here. The quit message then ends the loop in Run.
    case WM_DESTROY:
        console_.reset();
        PixwellCtrl.reset();
        if (toolImages_)
            ImageList_Destroy(toolImages_);
        for (HBITMAP b : bandBitmaps_)
            DeleteObject(b);
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

void TMainForm::Layout()
{
    if (statusBar) {
        // The status bar works out its own place and width when it receives WM_SIZE, whatever the
        // parameters.
        SendMessageW(statusBar, WM_SIZE, 0, 0);
        RECT c;
        GetClientRect(hwnd, &c);
        // Right edges of the parts: the connection text ends at 100 and -1 lets the hints run to
        // the right border.
        int parts[2] = {100, -1};
        SendMessageW(statusBar, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(parts));
    }
    RECT client;
    GetClientRect(hwnd, &client);
    if (toolBar_)
        MoveWindow(toolBar_, 2, 2, client.right - 4, ToolBarHeight - 2, TRUE);
    // The control does not exist until WM_CREATE has made it and is gone after WM_DESTROY; the
    // bars can be placed without it.
    if (!PixwellCtrl)
        return;
    // PixwellPanelResize: the control kept centred below the toolbar strip.
    RECT c, sb {0, 0, 0, 0};
    GetClientRect(hwnd, &c);
    if (statusBar)
        GetWindowRect(statusBar, &sb);
    const int w = c.right;
    int h = c.bottom - (sb.bottom - sb.top);
    if (console_ && console_->Visible()) {
        // The console area keeps its height at the bottom; the picture takes the rest.
        const int ch = std::min(TConsoleArea::DesignedHeight, std::max(0, h - ToolBarHeight - SplitterHeight));
        console_->Move(0, h - ch, w, ch);
        h -= ch + SplitterHeight;
    }
    const RECT b = PixwellCtrl->Bounds();
    // Here ch is the height of the control, not of the console as in the block above. Only the
    // position changes: with h = 278 and a control 240 high, y is 26 + (278 - 240 - 26) / 2 = 32.
    const int cw = b.right - b.left, ch = b.bottom - b.top;
    PixwellCtrl->Move((w - cw) / 2, ToolBarHeight + (h - ch - ToolBarHeight) / 2);
}

void TMainForm::CreateToolBar()
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // The CCS_NORESIZE and CCS_NOPARENTALIGN styles stop the toolbar from placing itself at the
    // top edge at full width; Layout moves it instead.
    toolBar_ = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr,
                               WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_LIST | TBSTYLE_TOOLTIPS | CCS_NODIVIDER
                                   | CCS_NORESIZE | CCS_NOPARENTALIGN,
                               2, 2, DesignedWidth, ToolBarHeight - 2, hwnd, nullptr, instance, nullptr);
    // The toolbar must learn the structure size before any button is added.
    SendMessageW(toolBar_, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    toolImages_ = ImageList_Create(25, 16, ILC_COLOR24 | ILC_MASK, 10, 0);
    if (HBITMAP strip = LoadBitmapW(instance, MAKEINTRESOURCEW(ToolBitmap))) {
        // The strip is cut into cells 25 wide and its magenta pixels become transparent. The list
        // keeps its own copy, so the strip can be deleted straight away. Without the resource the
        // buttons stay but have no pictures.
        ImageList_AddMasked(toolImages_, strip, ToolMask);
        DeleteObject(strip);
    }
    SendMessageW(toolBar_, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(toolImages_));
    // Equal minimum and maximum give the buttons one fixed width.
    SendMessageW(toolBar_, TB_SETBUTTONWIDTH, 0, MAKELPARAM(maintexts::ToolButtonWidth, maintexts::ToolButtonWidth));
    std::vector<TBBUTTON> buttons;
    const auto table = maintexts::ToolBar();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const maintexts::TToolEntry& t = table[i];
        TBBUTTON b {};
        // Separators use up a number as well, so a command less CmdToolBase is directly the index
        // in the table; Notify and Command rely on this.
        b.idCommand = static_cast<int>(CmdToolBase + i);
        b.iString = -1;
        // A negative picture marks a separator, for which the toolbar reads iBitmap as a width in
        // pixels.
        if (t.picture < 0) {
            b.fsStyle = BTNS_SEP;
            b.iBitmap = maintexts::ToolSeparatorWidth;
        } else {
            b.iBitmap = t.picture;
            // A check button flips by itself when clicked; UpdateConnectionState then sets it to
            // what the control reports.
            b.fsStyle = t.name == "ConnectBtn" ? BTNS_CHECK : BTNS_BUTTON;
            b.fsState = t.enabledAtStart ? TBSTATE_ENABLED : 0;
        }
        buttons.push_back(b);
    }
    SendMessageW(toolBar_, TB_ADDBUTTONSW, buttons.size(), reinterpret_cast<LPARAM>(buttons.data()));
}

void TMainForm::AddBandPictures()
{
    HBITMAP strip = LoadBitmapW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(BandBitmap));
    if (!strip)
        return;
    HDC screen = GetDC(nullptr);
    HDC from = CreateCompatibleDC(screen), to = CreateCompatibleDC(screen);
    HGDIOBJ oldFrom = SelectObject(from, strip);
    for (int k = 0; k < maintexts::BandCount; ++k) {
        // The bitmap is made from the screen's context. A new memory context holds a monochrome
        // bitmap, and one made compatible with that would lose the colours.
        HBITMAP one = CreateCompatibleBitmap(screen, 16, 16);
        HGDIOBJ oldTo = SelectObject(to, one);
        // The pictures lie side by side, 16 pixels each: band 2 is taken from x = 32.
        BitBlt(to, 0, 0, 16, 16, from, k * 16, 0, SRCCOPY);
        // A bitmap has to be out of the device context before something else uses or deletes it.
        SelectObject(to, oldTo);
        bandBitmaps_.push_back(one);
        MENUITEMINFOW info {};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_BITMAP;
        info.hbmpItem = one;
        SetMenuItemInfoW(channelMenu_, CmdBandBase + k, FALSE, &info);
    }
    SelectObject(from, oldFrom);
    DeleteDC(from);
    DeleteDC(to);
    ReleaseDC(nullptr, screen);
    DeleteObject(strip);
}

UINT TMainForm::ToolId(std::string_view name) const
{
    const auto table = maintexts::ToolBar();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].name == name)
            return CmdToolBase + static_cast<UINT>(i);
    // No button has command 0, so a toolbar message sent with it for an unknown name changes
    // nothing.
    return 0;
}

LRESULT TMainForm::Notify(NMHDR* n)
{
    const auto table = maintexts::ToolBar();
    // Gives the table entry for a toolbar command and null for other identifiers, so the callers
    // need no range check of their own.
    const auto entry = [&](UINT_PTR id) -> const maintexts::TToolEntry* {
        return id >= CmdToolBase && id < CmdToolBase + table.size() ? &table[id - CmdToolBase] : nullptr;
    };
    if (n->code == TTN_GETDISPINFOW) {
        auto* info = reinterpret_cast<NMTTDISPINFOW*>(n);
        // The tooltip reads the text after this function has returned, so the string must outlive
        // the call. It is overwritten by the next request.
        static std::wstring tip;
        const maintexts::TToolEntry* t = entry(n->idFrom);
        tip = t && t->tooltip ? W(t->hint) : L"";
        info->lpszText = tip.data();
        return 0;
    }
    if (n->code == TBN_HOTITEMCHANGE && n->hwndFrom == toolBar_) {
        // The hint of the button under the mouse, also of those without a tooltip.
        const auto* hot = reinterpret_cast<NMTBHOTITEM*>(n);
        // When the mouse leaves the toolbar idNew holds no valid button, so the flag is tested
        // first and the hint is cleared.
        const maintexts::TToolEntry* t = hot->dwFlags & HICF_LEAVING ? nullptr : entry(hot->idNew);
        ShowHints(t ? W(t->hint) : L"");
        return 0;
    }
    return 0;
}

void TMainForm::ToolClick(std::string_view name)
{
    if (name == "ConnectBtn")
        ConnectBtnClick();
    else if (name == "SingleCaptureBtn") {
        // A capture that may be running is stopped before the single one is asked for; the menu
        // command does the same.
        PixwellCtrl->StopCapture();
        PixwellCtrl->SingleCapture();
    } else if (name == "AutoCaptureBtn")
        PixwellCtrl->AutoCapture();
    else if (name == "StopCaptureBtn")
        PixwellCtrl->StopCapture();
    else if (name == "ImageSizeBtn")
        ImageSizeBtnClick();
    else if (name == "SaveFileBtn")
        SaveClick();
    else if (name == "CopyClipboardBtn")
        PixwellCtrl->CopyToClipboard();
    else if (name == "HelpBtn")
        HelpBtnClick(hwnd);
    else if (name == "ConsoleBtn")
        ConsoleBtnClick();
}

void TMainForm::ConsoleBtnClick()
{
    const bool show = !console_->Visible();
    ShowConsole(show);
    SendMessageW(toolBar_, TB_CHANGEBITMAP, ToolId("ConsoleBtn"),
                 MAKELPARAM(show ? maintexts::ConsoleShownPicture : maintexts::ConsoleHiddenPicture, 0));
}

// The window grows by the console area when it shows and shrinks by it when it hides.
void TMainForm::ShowConsole(bool Visible)
{
    RECT r;
    GetWindowRect(hwnd, &r);
    // 219 + 3 = 222, so the starting window of 336 becomes 558 high. The old size is read before
    // the console changes.
    const int extra = TConsoleArea::DesignedHeight + SplitterHeight;
    // Comes before the resize because WM_GETMINMAXINFO asks Visible for the smallest height: the
    // larger minimum must hold when growing and the smaller one when shrinking. MaxHeight still
    // caps the growth.
    console_->Show(Visible);
    SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top + (Visible ? extra : -extra),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Called directly too, since no WM_SIZE arrives when the limits leave the window at its old
    // size.
    Layout();
}

void TMainForm::ImageSizeBtnClick()
{
    // The control is not asked for its scale; the remembered value decides. From 50 the clicks
    // give 100, 50, 100 and so on.
    ImageZoom = ImageZoom <= 50 ? 100 : 50;
    PixwellCtrl->SetZoom(ImageZoom);
}

void TMainForm::SetStatus(const std::wstring& text)
{
    // A leading tab centres the text in its part.
    const std::wstring centred = L"\t" + text;
    SendMessageW(statusBar, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(centred.c_str()));
}

void TMainForm::ShowHints(const std::wstring& hint)
{
    const std::wstring text = L" " + hint;
    SendMessageW(statusBar, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(text.c_str()));
}

void TMainForm::MenuSelected(UINT item, UINT flags, HMENU menu)
{
    // This pair of values is how WM_MENUSELECT reports that the menu was closed.
    if (flags == 0xFFFF && !menu) {   // the menu closed
        ShowHints(L"");
        return;
    }
    if (flags & MF_POPUP) {
        // For an entry that opens a popup, item is its position in the menu and not a command, so
        // the submenu's handle is used to find the hint.
        const auto it = popupHints_.find(GetSubMenu(menu, static_cast<int>(item)));
        ShowHints(it != popupHints_.end() ? it->second : L"");
        return;
    }
    const auto it = hints_.find(item);
    ShowHints(it != hints_.end() ? it->second : L"");
}

void TMainForm::MenuOpened(HMENU menu)
{
    if (menu == deviceMenu_)
        DeviceMenuClick();
    else if (menu == usbMenu_)
        USBMenuClick();
    else if (menu == channelMenu_)
        ChannelMenuClick();
    else if (menu == imageMenu_)
        ImageMenuClick();
}

void TMainForm::Command(UINT id)
{
    if (id >= CmdPortBase && id < CmdPortBase + maintexts::PortCount) {
        PortsClick(static_cast<int>(id - CmdPortBase));
        return;
    }
    if (id >= CmdBandBase && id < CmdBandBase + maintexts::BandCount) {
        ChannelsClick(static_cast<int>(id - CmdBandBase));
        return;
    }
    const auto tools = maintexts::ToolBar();
    if (id >= CmdToolBase && id < CmdToolBase + tools.size()) {
        ToolClick(tools[id - CmdToolBase].name);
        return;
    }
    std::string_view name;
    // The map runs from name to command, so it is searched backwards. An unknown command leaves
    // the name empty and no branch below matches.
    for (const auto& [n, cmd] : ids_)
        if (cmd == id)
            name = n;
    if (name == "ConnectMenu")
        ConnectBtnClick();
    else if (name == "ExitMenu")
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
    else if (name == "SingleCaptureMenu") {
        PixwellCtrl->StopCapture();
        PixwellCtrl->SingleCapture();
    } else if (name == "AutoCaptureMenu")
        PixwellCtrl->AutoCapture();
    else if (name == "StopCaptureMenu")
        PixwellCtrl->StopCapture();
    else if (name == "Save1")
        SaveClick();
    else if (name == "CopytoClipboard1")
        PixwellCtrl->CopyToClipboard();
    else if (name == "PixwellDoc")
        // Looked up in the current directory; the result is not looked at.
        ShellExecuteW(hwnd, L"OPEN", W(maintexts::DocumentationName).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    else if (name == "VelmoraHomepage1")
        OpenWebAddress(hwnd, DistributorAddress());
    else if (name == "About1")
        ShowAboutBox(hwnd);
    else if (name == "PixwellHelp")
        HelpBtnClick(hwnd);
}

void TMainForm::UpdateConnectionState()
{
    // The control is asked each time and no flag is kept here, so the status text, the Connect
    // button and the capture buttons agree with one another.
    const bool c = PixwellCtrl->IsConnected() != 0;
    // Both branches must have the same type, hence the explicit std::string around the second
    // text.
    SetStatus(W(c ? maintexts::StatusConnected(USBPort) : std::string(maintexts::StatusNotConnected)));
    SendMessageW(toolBar_, TB_CHECKBUTTON, ToolId("ConnectBtn"), MAKELPARAM(c, 0));
    for (std::string_view b : {"SingleCaptureBtn", "AutoCaptureBtn", "StopCaptureBtn", "ImageSizeBtn"})
        SendMessageW(toolBar_, TB_ENABLEBUTTON, ToolId(b), MAKELPARAM(c, 0));
}

void TMainForm::ConnectBtnClick()
{
    if (PixwellCtrl->IsConnected() != 0) {
        // Every usage reference of the port needs its own ClosePort.
        while (PixwellCtrl->IsConnected() != 0)
            PixwellCtrl->ClosePort();
    } else {
        // The channel is chosen after the port is open; ChannelsClick likewise calls SelectChannel
        // only while connected.
        PixwellCtrl->OpenPort(USBPort);
        PixwellCtrl->SelectChannel(RFChannel);
    }
    UpdateConnectionState();
}

void TMainForm::DeviceMenuClick()
{
    const std::wstring caption =
        W(PixwellCtrl->IsConnected() != 0 ? maintexts::DisconnectCaption : maintexts::ConnectCaption);
    // The item keeps its command when its caption is replaced, so Command and the hints still find
    // it.
    ModifyMenuW(deviceMenu_, ids_["ConnectMenu"], MF_BYCOMMAND | MF_STRING, ids_["ConnectMenu"], caption.c_str());
}

void TMainForm::USBMenuClick()
{
    for (int k = 0; k < maintexts::PortCount; ++k)
        CheckMenuItem(usbMenu_, CmdPortBase + k, MF_BYCOMMAND | (k == USBPort ? MF_CHECKED : MF_UNCHECKED));
}

void TMainForm::ChannelMenuClick()
{
    for (int k = 0; k < maintexts::BandCount; ++k)
        CheckMenuItem(channelMenu_, CmdBandBase + k, MF_BYCOMMAND | (k == RFChannel ? MF_CHECKED : MF_UNCHECKED));
}

void TMainForm::ImageMenuClick()
{
    const UINT state = PixwellCtrl->IsConnected() != 0 ? MF_ENABLED : MF_GRAYED;
    for (std::string_view n : {"SingleCaptureMenu", "AutoCaptureMenu", "StopCaptureMenu"})
        EnableMenuItem(imageMenu_, ids_[n], MF_BYCOMMAND | state);
}

void TMainForm::PortsClick(int k)
{
    // Remembered even when nothing is connected; ConnectBtnClick then opens this port.
    USBPort = k;
    if (PixwellCtrl->IsConnected() != 0)
        PixwellCtrl->OpenPort(USBPort);
    UpdateConnectionState();
}

void TMainForm::ChannelsClick(int k)
{
    RFChannel = k;
    if (PixwellCtrl->IsConnected() != 0)
        PixwellCtrl->SelectChannel(RFChannel);
}

void TMainForm::SaveClick()
{
    // The filter's "|" pairs become the dialog's NUL-separated list.
    std::wstring filter = W(maintexts::SaveDialogFilter);
    for (wchar_t& c : filter)
        if (c == L'|')
            c = L'\0';
    // The list needs a NUL after its last string and one more to end it: "a|b" becomes a, NUL, b,
    // NUL, NUL.
    filter.push_back(L'\0');
    filter.push_back(L'\0');
    std::wstring ext = W(maintexts::SaveDialogDefaultExt);   // "*.bmp": the dialog wants "bmp"
    while (!ext.empty() && (ext.front() == L'*' || ext.front() == L'.'))
        ext.erase(0, 1);
    const std::wstring title = W(maintexts::SaveDialogTitle);
    // The dialog takes the buffer's content as the suggested name, so it has to start with NUL. It
    // holds 260 * 4 = 1040 characters.
    std::vector<wchar_t> file(MAX_PATH * 4, L'\0');
    OPENFILENAMEW ofn {};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = hwnd;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrTitle = title.c_str();
    ofn.lpstrDefExt = ext.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_ENABLESIZING;
    // False means cancelled as well as failed; either way nothing is saved and no message appears.
    if (!GetSaveFileNameW(&ofn))
        return;
    const std::wstring name(file.data());
    const maintexts::TPictureFormat format = maintexts::PictureFormatFor(win32com::WideToAnsi(name));
    // PNG and JPEG are written here under the wide name, so the code page check below concerns
    // only files the control writes itself.
    if (format != maintexts::TPictureFormat::Bmp) {
        SavePicture(name, format);
        return;
    }
    // The control takes the name in the 8-bit code page: a character beyond
    // it would land the picture in another file.
    if (!win32com::FitsAnsi(name))
        throw std::runtime_error("Cannot save to \"" + win32com::WideToAnsi(name)
                                 + "\": the camera control takes file names in the system's code page only. "
                                   "Please choose another name.");
    PixwellCtrl->SaveToFile(name);
}

// PNG and JPEG through the Windows Imaging Component, from the control's pixels.
void TMainForm::SavePicture(const std::wstring& name, maintexts::TPictureFormat format)
{
    constexpr int Width = 192, Height = 120;
    const std::string rgb = PixwellCtrl->PicturePixels();
    // A full picture is 192 * 120 * 3 = 69120 bytes. Other lengths, an empty string included, are
    // turned down before the file is opened, and the loop below can count on whole pixels.
    if (rgb.size() != std::size_t(Width) * Height * 3)
        throw std::runtime_error("Cannot write file \"" + win32com::WideToAnsi(name) + "\". No picture is available.");
    std::string bgr(rgb.size(), '\0');
    // The encoder is given blue first, so the outer bytes of each pixel change places: 10, 20, 30
    // becomes 30, 20, 10.
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        bgr[i] = rgb[i + 2];
        bgr[i + 1] = rgb[i + 1];
        bgr[i + 2] = rgb[i];
    }
    // Turns a failed result into an exception that names the file. The steps after it are skipped
    // and the COM pointers release what was already made.
    const auto fail = [&](HRESULT hr) {
        if (FAILED(hr))
            throw std::runtime_error("Cannot write file \"" + win32com::WideToAnsi(name) + "\". " + SystemMessage(hr));
    };
    TComPtr<IWICImagingFactory> factory;
    fail(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                          factory.PutVoid()));
    TComPtr<IWICStream> stream;
    fail(factory->CreateStream(stream.Put()));
    fail(stream->InitializeFromFilename(name.c_str(), GENERIC_WRITE));
    TComPtr<IWICBitmapEncoder> encoder;
    const GUID& container = format == maintexts::TPictureFormat::Png ? GUID_ContainerFormatPng : GUID_ContainerFormatJpeg;
    fail(factory->CreateEncoder(container, nullptr, encoder.Put()));
    fail(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache));
    TComPtr<IWICBitmapFrameEncode> frame;
    TComPtr<IPropertyBag2> options;
    fail(encoder->CreateNewFrame(frame.Put(), options.Put()));
    // Options count only if written before frame->Initialize. The quality is a float from 0 to 1,
    // so 95 goes in as 0.95.
    if (format == maintexts::TPictureFormat::Jpeg && options) {
        PROPBAG2 opt {};
        opt.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_R4;
        v.fltVal = JpegQuality / 100.0f;
        options->Write(1, &opt, &v);
    }
    fail(frame->Initialize(options.Get()));
    fail(frame->SetSize(Width, Height));
    // SetPixelFormat may replace the format with the nearest one the encoder supports. The bytes
    // are laid out for BGR only, so a changed format is treated as an error.
    WICPixelFormatGUID pixelFormat = GUID_WICPixelFormat24bppBGR;
    fail(frame->SetPixelFormat(&pixelFormat));
    if (pixelFormat != GUID_WICPixelFormat24bppBGR)
        fail(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    // A row takes 192 * 3 = 576 bytes, with no padding between rows.
    fail(frame->WritePixels(Height, Width * 3, static_cast<UINT>(bgr.size()),
                            reinterpret_cast<BYTE*>(bgr.data())));
    // The frame must be committed before the encoder, which then completes the file.
    fail(frame->Commit());
    fail(encoder->Commit());
}

std::optional<std::int64_t> ReadDword(HKEY key, std::string_view name)
{
    DWORD type = 0, value = 0, size = sizeof(value);
    // A missing value, another type or another size all count as no value, so the caller has just
    // one case to handle.
    if (RegQueryValueExW(key, W(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS
        || type != REG_DWORD || size != sizeof(value))
        return std::nullopt;
    // Going through a signed 32-bit number keeps negative values: FFFFFFFF is read as -1 and not
    // as 4294967295.
    return static_cast<std::int32_t>(value);
}

void TMainForm::LoadSettings()
{
    HKEY key = nullptr;
    // Without the key, as before the first save, port and channel keep their initial 0.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, W(maintexts::SettingsKey).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    const std::optional<std::int64_t> port = ReadDword(key, maintexts::PortValueName);
    // The channel is looked at only when a port was read; without a port neither member changes.
    const maintexts::TStoredIndices stored =
        maintexts::InterpretStored(port, port ? ReadDword(key, maintexts::ChannelValueName) : std::nullopt);
    RegCloseKey(key);
    if (port) {
        USBPort = stored.USBPort;
        RFChannel = stored.RFChannel;
    }
}

void TMainForm::SaveSettings()
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, W(maintexts::SettingsKey).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    const DWORD port = static_cast<DWORD>(USBPort), channel = static_cast<DWORD>(RFChannel);
    // The channel is written only after the port has been, matching LoadSettings, which ignores a
    // channel without a port.
    if (RegSetValueExW(key, W(maintexts::PortValueName).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port),
                       sizeof(port)) == ERROR_SUCCESS)
        RegSetValueExW(key, W(maintexts::ChannelValueName).c_str(), 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&channel), sizeof(channel));
    RegCloseKey(key);
}

int TMainForm::Run()
{
    ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);
    LoadSettings();   // FormShow
    MSG msg;
    // GetMessageW returns 0 for the quit message and -1 for an error; the comparison ends the loop
    // for both.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Menu shortcuts come before the focused control's own keys.
        if (TranslateAcceleratorW(hwnd, accel, &msg))
            continue;
        // After WM_DESTROY the control is gone although messages may still be waiting, hence the
        // null test. The bubble's messages bypass the control so that it does not take their keys.
        if (PixwellCtrl && !IsBubbleMessage(msg) && PixwellCtrl->TranslateKey(&msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    // OLE for the in-place control (an apartment of its own, on this thread).
    if (FAILED(OleInitialize(nullptr)))
        return 1;
    // Registers the toolbar, status bar and tooltip classes, which must exist before WM_CREATE
    // makes such windows.
    INITCOMMONCONTROLSEX icc {sizeof(icc), ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    int code = 1;
    {
        // The inner block ends the form, and with it the COM objects it may still hold, before
        // OleUninitialize closes OLE on this thread.
        TMainForm form;
        gForm = &form;
        if (form.Create())
            code = form.Run();
        gForm = nullptr;
        // Windows destroys a menu together with its window but not an accelerator table, so this
        // is done by hand, also when Create failed.
        if (form.accel)
            DestroyAcceleratorTable(form.accel);
    }
    OleUninitialize();
    return code;
}
