/*
 * Builds the console strip: a panel with an input field and a send button on top and a painted
 * terminal below. Typed text leaves through the callback given to the constructor; the terminal
 * shows what is written to its TConsoleScreen base, which holds the lines and the cursor while
 * TTerminal supplies drawing, caret and scrolling. Panel, field and terminal each find their
 * object through their window's user data. The panel has to exist before its children, and the
 * terminal has to be deleted before the panel.
 */
#include "app/win32/ConsoleArea.h"

#include "app/MainTexts.h"

#include <ctime>
#include <memory>

namespace {

constexpr wchar_t PanelClass[] = L"TConsolePanel";
constexpr wchar_t TerminalClass[] = L"TOCConsole";
constexpr int BarHeight = 24;
constexpr int EditWidth = 336;
constexpr int SendWidth = 36;
constexpr int TrailBlanks = 16;   // drawn after every line, so a shorter line wipes what stood right of it
// Starts well above 0, which TrackPopupMenu returns when the menu is dismissed.
constexpr UINT CmdPopupBase = 100;
constexpr int EditId = 1, SendId = 2;

// Each byte becomes the code point of the same value, so 0xE9 gives U+00E9 whatever the system
// code page. The loop variable is unsigned because a signed char would turn bytes above 127 into
// large wrong values.
std::wstring Latin1ToWide(const std::string& s)
{
    std::wstring w;
    w.reserve(s.size());
    for (unsigned char c : s)
        w.push_back(wchar_t(c));
    return w;
}

std::wstring W(std::string_view s)
{
    return Latin1ToWide(std::string(s));
}

// The caller owns the font and must delete it after the windows that use it are gone.
HFONT CourierNew(int height)
{
    return CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, L"Courier New");
}

} // namespace

// The terminal window: white Courier New 10 pt on navy, output only.
class TConsoleArea::TTerminal : public TConsoleScreen {
public:
    // Measures the font before creating the window, as rows, caret and scrolling all count in
    // lineHeight_. 10 points at 96 dpi give 13.33, rounded to a height of -13.
    explicit TTerminal(HWND parent)
    {
        HDC screen = GetDC(nullptr);
        font_ = CourierNew(-MulDiv(10, GetDeviceCaps(screen, LOGPIXELSY), 72));
        HGDIOBJ old = SelectObject(screen, font_);
        TEXTMETRICW tm {};
        GetTextMetricsW(screen, &tm);
        SelectObject(screen, old);
        ReleaseDC(nullptr, screen);
        lineHeight_ = tm.tmHeight;
        hwnd_ = CreateWindowExW(0, TerminalClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 185, 41, parent, nullptr,
                                GetModuleHandleW(nullptr), this);
        SetCRtoCRLF(true);
        // Size messages sent during creation went to the default handler because hwnd_ was still
        // null, so the first size is reported here.
        Resized();
    }
    // An exception must not leave a destructor, so a failure to close the log is dropped. The
    // window goes before the font it draws with.
    ~TTerminal() override
    {
        try {
            CloseLog();
        } catch (const std::exception&) {
        }
        if (hwnd_)
            DestroyWindow(hwnd_);
        DeleteObject(font_);
    }
    HWND Hwnd() const { return hwnd_; }

    // The pointer arrives with WM_NCCREATE, but hwnd_ is set only once CreateWindowExW returns;
    // until then messages take the default path, as Handle and its helpers need hwnd_.
    static LRESULT CALLBACK Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
    {
        if (msg == WM_NCCREATE)
            SetWindowLongPtrW(w, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
        auto* t = reinterpret_cast<TTerminal*>(GetWindowLongPtrW(w, GWLP_USERDATA));
        if (!t || !t->hwnd_)
            return DefWindowProcW(w, msg, wp, lp);
        return t->Handle(msg, wp, lp);
    }

protected:
    // Draws at once, outside WM_PAINT, so changed text shows without waiting for the message loop.
    void DrawRow(int row) override
    {
        HDC dc = GetDC(hwnd_);
        PaintRow(dc, row);
        ReleaseDC(hwnd_, dc);
    }
    // Shifts the picture up one line; the strip uncovered at the bottom is invalidated and filled
    // by the next WM_PAINT.
    void ScrollOneLine() override
    {
        ScrollWindowEx(hwnd_, 0, -LineHeight(), nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE);
    }
    void Redraw() override { InvalidateRect(hwnd_, nullptr, TRUE); }
    void Beep() override { MessageBeep(MB_OK); }
    // Windows counts hides, so each one needs a matching ShowCaret before the caret is seen again.
    // Without focus there is no caret to hide.
    void HideCursor() override
    {
        if (caret_)
            HideCaret(hwnd_);
    }
    // CursorX counts from 1 and CursorY from 0. At column 4 the three characters before it are
    // measured: 8 pixels each give 24, and the margin puts the caret at 25. Column 1 measures an
    // empty text and gives 1.
    void ShowCursor() override
    {
        if (!caret_)
            return;
        HDC dc = GetDC(hwnd_);
        HGDIOBJ old = SelectObject(dc, font_);
        const std::wstring head = Latin1ToWide(Lines()[CursorY()].substr(0, CursorX() - 1));
        SIZE sz {};
        GetTextExtentPoint32W(dc, head.c_str(), static_cast<int>(head.size()), &sz);
        SelectObject(dc, old);
        ReleaseDC(hwnd_, dc);
        SetCaretPos(sz.cx + 1, CursorY() * LineHeight() + 1);
        ShowCaret(hwnd_);
    }
    bool Focused() const override { return GetFocus() == hwnd_; }
    // Uses the user's own date and time formats; a call that fails leaves its part empty.
    std::string EndLineTime() const override
    {
        char date[64] = "", time[64] = "";
        GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, date, sizeof(date));
        GetTimeFormatA(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, time, sizeof(time));
        return std::string(date) + ' ' + time;
    }

private:
    void Resized()
    {
        RECT c;
        GetClientRect(hwnd_, &c);
        SetMetrics(lineHeight_, c.bottom);
    }
    // The opaque background overwrites old glyphs without erasing first. The one-pixel margin has
    // to agree with ShowCursor, or the caret drifts off the text.
    void PaintRow(HDC dc, int row)
    {
        HGDIOBJ old = SelectObject(dc, font_);
        SetTextColor(dc, RGB(255, 255, 255));
        SetBkColor(dc, RGB(0, 0, 128));
        SetBkMode(dc, OPAQUE);
        const std::wstring text = Latin1ToWide(Lines()[row]) + std::wstring(TrailBlanks, L' ');
        TextOutW(dc, 1, row * LineHeight() + 1, text.c_str(), static_cast<int>(text.size()));
        SelectObject(dc, old);
    }
    LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp)
    {
        switch (msg) {
        // The terminal's class has no background brush, so the navy is filled here.
        case WM_ERASEBKGND: {
            RECT c;
            GetClientRect(hwnd_, &c);
            HBRUSH navy = CreateSolidBrush(RGB(0, 0, 128));
            FillRect(reinterpret_cast<HDC>(wp), &c, navy);
            DeleteObject(navy);
            return 1;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd_, &ps);
            HBRUSH navy = CreateSolidBrush(RGB(0, 0, 128));
            FillRect(dc, &ps.rcPaint, navy);
            DeleteObject(navy);
            // Goes through all rows, whatever the damaged area; the paint context clips what lies
            // outside it.
            for (int i = 0; i < static_cast<int>(Lines().size()); ++i)
                PaintRow(dc, i);
            EndPaint(hwnd_, &ps);
            return 0;
        }
        case WM_SIZE:
            Resized();
            return 0;
        // The caret is a shared resource of the message queue, so it is created on gaining focus
        // and destroyed on losing it. Hex mode leaves it hidden.
        case WM_SETFOCUS:
            CreateCaret(hwnd_, nullptr, 2, LineHeight());
            caret_ = true;   // a new caret starts hidden
            if (!HexMode())
                ShowCursor();
            return 0;
        case WM_KILLFOCUS:
            // Cleared first, so that HideCursor and ShowCursor leave the caret alone from here on.
            caret_ = false;
            DestroyCaret();
            return 0;
        case WM_GETTEXTLENGTH:
            return static_cast<LRESULT>(Text().size());
        // wp is the buffer size with the terminator. With wp 5 and the text "console", "cons" and
        // a NUL are stored and 4 is returned.
        case WM_GETTEXT: {
            if (wp == 0)
                return 0;
            const std::wstring text = Latin1ToWide(Text());
            const std::size_t n = std::min<std::size_t>(text.size(), wp - 1);
            auto* out = reinterpret_cast<wchar_t*>(lp);
            text.copy(out, n);
            out[n] = L'\0';
            return static_cast<LRESULT>(n);
        }
        case WM_SETTEXT:
            return TRUE;   // the screen is the text; nothing else sets it
        default:
            return DefWindowProcW(hwnd_, msg, wp, lp);
        }
    }

    HWND hwnd_ = nullptr;
    HFONT font_ = nullptr;
    int lineHeight_ = 1;
    // True from gaining focus to losing it, the time in which the caret exists.
    bool caret_ = false;
};

TConsoleArea::TConsoleArea(HWND parent, std::function<void(const std::wstring&)> send)
    : send_(std::move(send))
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // Both classes are registered once for all areas. The structure is reused, so the background
    // has to be reset for the terminal.
    static const bool registered = [instance] {
        WNDCLASSEXW wc {};
        wc.cbSize = sizeof(wc);
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpfnWndProc = PanelProc;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = PanelClass;
        RegisterClassExW(&wc);
        wc.lpfnWndProc = TTerminal::Proc;
        wc.hbrBackground = nullptr;
        wc.lpszClassName = TerminalClass;
        RegisterClassExW(&wc);
        return true;
    }();
    (void)registered;
    panel_ = CreateWindowExW(WS_EX_CLIENTEDGE, PanelClass, L"", WS_CHILD | WS_CLIPCHILDREN, 0, 0, 390, DesignedHeight,
                             parent, nullptr, instance, this);
    mono_ = CourierNew(-13);
    edit_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 2, 1,
                            EditWidth, BarHeight - 2, panel_, reinterpret_cast<HMENU>(EditId), instance, nullptr);
    SendMessageW(edit_, WM_SETFONT, reinterpret_cast<WPARAM>(mono_), TRUE);
    SendMessageW(edit_, EM_LIMITTEXT, maintexts::MessageMaxLength, 0);
    // Has to come before the procedure is replaced, because EditProc uses this pointer without
    // testing it.
    SetWindowLongPtrW(edit_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    editProc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditProc)));
    sendBtn_ = CreateWindowExW(0, L"BUTTON", W(maintexts::SendCaption).c_str(),
                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 2 + EditWidth + 2, 1, SendWidth,
                               BarHeight - 2, panel_, reinterpret_cast<HMENU>(SendId), instance, nullptr);
    SendMessageW(sendBtn_, WM_SETFONT, reinterpret_cast<WPARAM>(mono_), TRUE);
    // The field starts empty; from here on EN_CHANGE keeps the button in step with it.
    EnableWindow(sendBtn_, FALSE);
    terminal_ = new TTerminal(panel_);
}

// Destroying the panel first would take the terminal's window with it and leave the terminal
// holding a dead handle. The font goes last, after the field and the button that use it.
TConsoleArea::~TConsoleArea()
{
    delete terminal_;
    if (panel_)
        DestroyWindow(panel_);
    DeleteObject(mono_);
}

HWND TConsoleArea::TerminalWindow() const { return terminal_->Hwnd(); }
TConsoleScreen& TConsoleArea::Terminal() { return *terminal_; }
// Also false when the panel itself is shown but a parent window is hidden.
bool TConsoleArea::Visible() const { return IsWindowVisible(panel_) != FALSE; }

void TConsoleArea::Show(bool visible)
{
    ShowWindow(panel_, visible ? SW_SHOW : SW_HIDE);
}

// Takes the outer size, then lays out the terminal from the client area, which the sunken edge
// makes smaller. A client height of 100 leaves 76 below the bar; one of 20 still gives 1.
void TConsoleArea::Move(int x, int y, int w, int h)
{
    MoveWindow(panel_, x, y, w, h, TRUE);
    RECT c;
    GetClientRect(panel_, &c);
    MoveWindow(terminal_->Hwnd(), 0, BarHeight, c.right, std::max<LONG>(1, c.bottom - BarHeight), TRUE);
}

// The extra character is room for the terminator and is cut off before the call. The field keeps
// its text.
void TConsoleArea::Send()
{
    const int n = GetWindowTextLengthW(edit_);
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    GetWindowTextW(edit_, text.data(), n + 1);
    text.resize(static_cast<std::size_t>(n));
    send_(text);
}

LRESULT CALLBACK TConsoleArea::EditProc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    auto* area = reinterpret_cast<TConsoleArea*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    // Enter sends, also with an empty field, and places nothing (no beep).
    if (msg == WM_CHAR && wp == 13) {
        area->Send();
        return 0;
    }
    // Asks a dialog-style message loop to leave all keys to the field; otherwise Enter could be
    // used up there and never arrive as WM_CHAR.
    if (msg == WM_GETDLGCODE)
        return CallWindowProcW(area->editProc_, w, msg, wp, lp) | DLGC_WANTALLKEYS;
    return CallWindowProcW(area->editProc_, w, msg, wp, lp);
}

// panel_ is set here because Handle already needs it for messages that arrive before
// CreateWindowExW returns. Earlier messages find no area and take the default path.
LRESULT CALLBACK TConsoleArea::PanelProc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_NCCREATE) {
        auto* area = static_cast<TConsoleArea*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        area->panel_ = w;
        SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(area));
    }
    auto* area = reinterpret_cast<TConsoleArea*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    return area ? area->Handle(msg, wp, lp) : DefWindowProcW(w, msg, wp, lp);
}

LRESULT TConsoleArea::Handle(UINT msg, WPARAM wp, LPARAM lp)
{
    // Turns a standard exception from a command into a message box, as it must not travel out
    // through the window procedure into Windows.
    const auto guarded = [&](auto&& f) {
        try {
            f();
        } catch (const std::exception& e) {
            MessageBoxA(GetAncestor(panel_, GA_ROOT), e.what(), std::string(maintexts::ApplicationTitle).c_str(),
                        MB_OK | MB_ICONERROR);
        }
    };
    switch (msg) {
    case WM_COMMAND:
        if (LOWORD(wp) == EditId && HIWORD(wp) == EN_CHANGE)
            EnableWindow(sendBtn_, GetWindowTextLengthW(edit_) > 0);
        else if (LOWORD(wp) == SendId && HIWORD(wp) == BN_CLICKED)
            guarded([&] { Send(); });
        return 0;
    case WM_CONTEXTMENU:
        // The casts to short keep the sign: on a screen left of the primary one, 0xFFF0 means -16,
        // not 65520.
        guarded([&] { Popup(static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))); });
        return 0;
    case WM_SIZE:
        // A size message may come before the constructor has made the terminal.
        if (terminal_)
            MoveWindow(terminal_->Hwnd(), 0, BarHeight, LOWORD(lp), std::max(1, HIWORD(lp) - BarHeight), TRUE);
        return 0;
    default:
        return DefWindowProcW(panel_, msg, wp, lp);
    }
}

void TConsoleArea::Popup(int x, int y)
{
    // Opening the menu from the keyboard reports -1,-1 in place of a point, so the panel's corner
    // is used.
    if (x == -1 && y == -1) {
        RECT r;
        GetWindowRect(panel_, &r);
        x = r.left;
        y = r.top;
    }
    HMENU menu = CreatePopupMenu();
    const auto table = maintexts::ConsolePopup();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const maintexts::TMenuEntry& e = table[i];
        if (e.kind == maintexts::TMenuKind::Separator) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        const bool checked = (e.name == "ConsoleCRLF" && terminal_->CRtoCRLF())
                             || (e.name == "ConsoleHex" && terminal_->HexMode());
        // The number carries the table index: entry 2 becomes 102 and is turned back into 2 below.
        // Separators use up an index too, so the two stay in step.
        AppendMenuW(menu, MF_STRING | (checked ? MF_CHECKED : 0), CmdPopupBase + i, W(e.caption).c_str());
    }
    // TPM_RETURNCMD hands the choice back directly, so no WM_COMMAND reaches the panel for it.
    const UINT cmd = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0, panel_, nullptr));
    DestroyMenu(menu);
    if (cmd < CmdPopupBase || cmd >= CmdPopupBase + table.size())
        return;
    const std::string_view name = table[cmd - CmdPopupBase].name;
    if (name == "ConsoleClear")
        terminal_->ClearScreen();
    else if (name == "ConsoleCRLF")
        terminal_->SetCRtoCRLF(!terminal_->CRtoCRLF());
    else if (name == "ConsoleHex")
        terminal_->SetHexMode(!terminal_->HexMode());
}
