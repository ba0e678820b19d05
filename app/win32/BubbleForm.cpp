/*
 * Runs the help bubble as one hand-painted popup: title band, page text and foot labels are drawn
 * straight onto the window, and just three owner-drawn buttons are real child windows.
 * HelpBtnClick creates the form once and shows it again later; Windows messages then reach the
 * object through a pointer in the window's user data. PageIndex is the shared page state: buttons
 * and arrow keys change it and invalidate the window, and the next WM_PAINT reads it. The object
 * lives as long as its window, so WM_NCDESTROY frees the GDI objects and deletes the form.
 */
#include "app/win32/BubbleForm.h"

#include "app/BubblePages.h"
#include "app/MainTexts.h"
#include "platform/win32com/Win32Com.h"

#include <shellapi.h>
#include <windowsx.h>

#include <array>

using win32com::AnsiToWide;

TBubbleForm* BubbleForm = nullptr;

namespace {

constexpr wchar_t BubbleClass[] = L"TBubbleForm";
// These come back as CtlID in WM_DRAWITEM and as the low word of WM_COMMAND.
constexpr int IdExit = 1, IdRight = 2, IdLeft = 3;
const COLORREF BubbleColour = RGB(bubble::ColourRed, bubble::ColourGreen, bubble::ColourBlue);

std::wstring W(std::string_view s) { return AnsiToWide(s); }

// A foot text that is painted, not a window of its own. Its rectangle is empty, and so cannot be
// hit, until FormCreate has measured the text.
struct TLabel {
    int x, y;
    std::string text;
    bool link;
    RECT rect;   // as large as its text (the label sizes itself)
};

} // namespace

// Must be allocated with new, since Proc deletes it when the window goes. Deleting it by hand is
// right only when no window was created.
class TBubbleForm {
public:
    // Leaves hwnd null when the window cannot be created; the caller has to test it before using
    // the form.
    explicit TBubbleForm(HWND owner);
    HWND hwnd = nullptr;

    void Show();

private:
    static LRESULT CALLBACK Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void ShowPage();
    void Paint(HDC dc);
    void DrawButton(const DRAWITEMSTRUCT& d);
    void NavigateClick(bool right);
    void ExitBtnClick() { ShowWindow(hwnd, SW_HIDE); }
    const TLabel* LabelAt(POINT p) const;

    HWND owner_;
    HWND exitBtn_ = nullptr, rightBtn_ = nullptr, leftBtn_ = nullptr;
    HRGN Region = nullptr;
    // The client point where a drag began; it is kept under the pointer while the window moves.
    int DownX = 0, DownY = 0;
    bool Dragging = false;
    // Height of the painted title band and also the limit of the area that drags the window.
    int CaptionHeight = 0;
    int PageIndex = 0;
    const TLabel* pressed_ = nullptr;   // the link a left press began on
    HFONT font_ = nullptr, bold_ = nullptr, link_ = nullptr;
    HBRUSH background_ = nullptr;
    // pressed_ and LabelAt hand out addresses into this array, so its elements stay where they are
    // after construction.
    std::array<TLabel, 4> foot_;        // Label2, WWWLabel, Label1, Label3
};

namespace {

// The static local makes registration happen once per process, however many forms are created.
ATOM RegisterBubbleClass()
{
    static const ATOM atom = [] {
        WNDCLASSEXW wc {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcW;   // each bubble sets its own procedure once created
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = BubbleClass;
        return RegisterClassExW(&wc);
    }();
    return atom;
}

HFONT MakeFont(int weight, bool underline)
{
    HDC screen = GetDC(nullptr);
    // A negative height asks for character height without the internal leading. 8 points at 96 dpi
    // give 8 * 96 / 72 = 10.67, rounded to -11.
    const int height = -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(nullptr, screen);
    return CreateFontW(height, 0, 0, 0, weight, FALSE, underline, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
}

} // namespace

TBubbleForm::TBubbleForm(HWND owner) : owner_(owner)
{
    RegisterBubbleClass();
    // The settings are read here once, so a change made later does not reach a bubble that already
    // exists.
    foot_ = {{
        {bubble::MakerNoticeX, bubble::MakerNoticeY, FootSetting(bubble::MakerNotice.name, bubble::MakerNotice.fallback), false, {}},
        {bubble::MakerAddressX, bubble::MakerAddressY, FootSetting(bubble::MakerAddress.name, bubble::MakerAddress.fallback), true, {}},
        {bubble::DistributorNoticeX, bubble::DistributorNoticeY,
         FootSetting(bubble::DistributorNotice.name, bubble::DistributorNotice.fallback), false, {}},
        {bubble::DistributorAddressX, bubble::DistributorAddressY, DistributorAddress(), true, {}},
    }};
    // Centred on the desktop; the help command moves it beside its owner.
    RECT work {0, 0, 1024, 768};
    // If this call fails, the rectangle preset above still gives a usable place.
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int x = work.left + (work.right - work.left - bubble::Width) / 2;
    const int y = work.top + (work.bottom - work.top - bubble::Height) / 2;
    // Borderless: the window is its client area. A tool window: no task-bar button.
    hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, BubbleClass, W(bubble::Title).c_str(), WS_POPUP | WS_CLIPCHILDREN, x, y,
                           bubble::Width, bubble::Height, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!hwnd)
        return;
    // Until this pointer is set, the window's messages go to DefWindowProcW. Binding it after hwnd
    // has been assigned means Handle never works with a null window handle.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TBubbleForm::Proc));
    FormCreate();
}

// Runs once, with hwnd valid. Fonts come first because the foot labels are measured with them; the
// buttons start at 0,0 and get their places in FormShow.
void TBubbleForm::FormCreate()
{
    background_ = CreateSolidBrush(BubbleColour);
    font_ = MakeFont(FW_NORMAL, false);
    bold_ = MakeFont(FW_BOLD, false);
    link_ = MakeFont(FW_NORMAL, true);
    CaptionHeight = GetSystemMetrics(SM_CYCAPTION);
    const auto button = [&](int id) {
        // Owner-drawn: flat, with the pictures drawn here.
        return CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 0, 0, bubble::ArrowBtnSize,
                               bubble::ArrowBtnSize, hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               GetModuleHandleW(nullptr), nullptr);
    };
    exitBtn_ = button(IdExit);
    rightBtn_ = button(IdRight);
    leftBtn_ = button(IdLeft);
    // PageIndex starts at 0, where there is nothing to the left; later states come from
    // NavigateClick.
    EnableWindow(leftBtn_, FALSE);
    HDC dc = GetDC(hwnd);
    // Measures each label in the font Paint uses for it, so the click area matches what is seen. A
    // text 50 wide at x 10 gets 10 to 60, and PtInRect counts 59 as inside but 60 as outside.
    for (TLabel& l : foot_) {
        HGDIOBJ old = SelectObject(dc, l.link ? link_ : font_);
        const std::wstring text = W(l.text);
        SIZE size {};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        SelectObject(dc, old);
        l.rect = {l.x, l.y, l.x + size.cx, l.y + size.cy};
    }
    ReleaseDC(hwnd, dc);
    // The rounded shape; the window owns the region from here on.
    Region = CreateRoundRectRgn(0, 0, bubble::Width, bubble::Height, bubble::CornerEllipse, bubble::CornerEllipse);
    SetWindowRgn(hwnd, Region, FALSE);
}

// Region is left out of the list because SetWindowRgn gave it to the system. The comparison keeps
// a form that was never recorded in BubbleForm from clearing another one's entry.
void TBubbleForm::FormDestroy()
{
    if (BubbleForm == this)
        BubbleForm = nullptr;
    for (HGDIOBJ o : {static_cast<HGDIOBJ>(font_), static_cast<HGDIOBJ>(bold_), static_cast<HGDIOBJ>(link_),
                      static_cast<HGDIOBJ>(background_)})
        if (o)
            DeleteObject(o);
}

// Places the buttons before the window becomes visible; SW_SHOWNA shows it without activating it.
void TBubbleForm::Show()
{
    FormShow();
    ShowWindow(hwnd, SW_SHOWNA);
}

void TBubbleForm::FormShow()
{
    const bubble::TButtonPlaces p = bubble::PlaceButtons(bubble::Width, CaptionHeight, bubble::HeaderLabelY);
    for (const auto& [w, r] : {std::pair {exitBtn_, p.exitBtn}, std::pair {rightBtn_, p.rightBtn}, std::pair {leftBtn_, p.leftBtn}})
        SetWindowPos(w, nullptr, r.x, r.y, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
    ShowPage();
}

// Paints nothing itself: it marks the window dirty, and Paint picks the page from PageIndex when
// WM_PAINT arrives.
void TBubbleForm::ShowPage()
{
    InvalidateRect(hwnd, nullptr, TRUE);
}

// The arrow keys come here even while the matching button is disabled, so the stop at either end
// rests on Navigate. Paint indexes HintPages with this result unchecked, so it must stay within
// that table.
void TBubbleForm::NavigateClick(bool right)
{
    const bubble::TPaging paging = bubble::Navigate(PageIndex, right);
    PageIndex = paging.pageIndex;
    EnableWindow(leftBtn_, paging.leftEnabled);
    EnableWindow(rightBtn_, paging.rightEnabled);
    ShowPage();
}

// Finds plain notices as well as links; callers test link themselves. The result points into foot_
// and can be compared by address.
const TLabel* TBubbleForm::LabelAt(POINT p) const
{
    for (const TLabel& l : foot_)
        if (PtInRect(&l.rect, p))
            return &l;
    return nullptr;
}

// Works from back to front: body, title band, then texts, as each layer covers part of the one
// before. It must leave the device context with its former objects selected.
void TBubbleForm::Paint(HDC dc)
{
    const COLORREF caption = GetSysColor(COLOR_ACTIVECAPTION);
    HPEN pen = CreatePen(PS_SOLID, bubble::OutlineWidth, caption);
    HBRUSH band = CreateSolidBrush(caption);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, background_);
    RoundRect(dc, 0, 0, bubble::Width, bubble::Height, bubble::CornerEllipse, bubble::CornerEllipse);
    SelectObject(dc, band);
    RoundRect(dc, 0, 0, bubble::Width, CaptionHeight, bubble::CornerEllipse, bubble::CornerEllipse);
    // The former brush and pen go back in before the deletes, because GDI objects must not be
    // deleted while selected.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(band);
    DeleteObject(pen);

    // Without this, each text would stamp a box in the background colour over the band and the
    // body.
    SetBkMode(dc, TRANSPARENT);
    HGDIOBJ oldFont = SelectObject(dc, bold_);
    // Read while the bold font is selected, since the title's vertical place depends on that
    // font's height.
    TEXTMETRICW tm {};
    GetTextMetricsW(dc, &tm);
    const std::wstring title = W(bubble::Title);
    SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
    TextOutW(dc, bubble::TitleX, bubble::TitleTop(CaptionHeight, tm.tmHeight), title.c_str(), static_cast<int>(title.size()));

    const THintDesc& page = HintPages[static_cast<std::size_t>(PageIndex)];
    SetTextColor(dc, RGB(0, 0, 0));
    const std::wstring header = W(page.Header);
    TextOutW(dc, bubble::HeaderLabelX, bubble::HeaderLabelY, header.c_str(), static_cast<int>(header.size()));
    SelectObject(dc, font_);
    std::wstring text = W(bubble::DisplayText(page.Text, "\r\n"));
    RECT r {bubble::HintLabel.x, bubble::HintLabel.y, bubble::HintLabel.x + bubble::HintLabel.width,
            bubble::HintLabel.y + bubble::HintLabel.height};
    // DT_NOPREFIX keeps an ampersand in the page text from turning into an underline.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_LEFT | DT_TOP | DT_WORDBREAK | DT_NOPREFIX);

    RECT rule {bubble::Bevel.x, bubble::Bevel.y, bubble::Bevel.x + bubble::Bevel.width, bubble::Bevel.y + bubble::Bevel.height};
    DrawEdge(dc, &rule, EDGE_ETCHED, BF_TOP);   // only the top line of the foot
    for (const TLabel& l : foot_) {
        SelectObject(dc, l.link ? link_ : font_);
        SetTextColor(dc, l.link ? RGB(0, 0, 255) : RGB(0, 0, 0));
        const std::wstring t = W(l.text);
        TextOutW(dc, l.x, l.y, t.c_str(), static_cast<int>(t.size()));
    }
    SelectObject(dc, oldFont);
}

// Called for each state change of a button, so it repaints the whole face: the exit button in the
// band's colour, the arrows in the bubble's.
void TBubbleForm::DrawButton(const DRAWITEMSTRUCT& d)
{
    const bool exit = d.CtlID == IdExit;
    const COLORREF back = exit ? GetSysColor(COLOR_ACTIVECAPTION) : BubbleColour;
    HBRUSH b = CreateSolidBrush(back);
    FillRect(d.hDC, &d.rcItem, b);
    DeleteObject(b);
    if (d.itemState & ODS_SELECTED)
        DrawEdge(d.hDC, const_cast<RECT*>(&d.rcItem), BDR_SUNKENOUTER, BF_RECT);   // flat: an edge only when pressed
    const int x = (d.rcItem.right - d.rcItem.left - bubble::PictureWidth) / 2;
    const int y = (d.rcItem.bottom - d.rcItem.top - bubble::PictureHeight) / 2;
    if (exit) {
        HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
        HGDIOBJ old = SelectObject(d.hDC, pen);
        for (int k = 0; k < 2; ++k) {   // a cross two pixels thick
            // LineTo leaves out its end point. With x and y at 4, the falling strokes run from
            // (4,4) to (11,11) and (5,4) to (12,11), the rising ones from (12,4) to (5,11) and
            // (11,4) to (4,11): columns 4 to 12, rows 4 to 11.
            MoveToEx(d.hDC, x + k, y, nullptr);
            LineTo(d.hDC, x + k + 8, y + 8);
            MoveToEx(d.hDC, x + 8 - k, y, nullptr);
            LineTo(d.hDC, x - k, y + 8);
        }
        SelectObject(d.hDC, old);
        DeleteObject(pen);
        return;
    }
    const COLORREF arrow = d.itemState & ODS_DISABLED ? RGB(128, 128, 128) : RGB(0, 0, 0);
    HBRUSH fill = CreateSolidBrush(arrow);
    HPEN pen = CreatePen(PS_SOLID, 1, arrow);
    HGDIOBJ oldBrush = SelectObject(d.hDC, fill);
    HGDIOBJ oldPen = SelectObject(d.hDC, pen);
    // From x = y = 0 the right arrow is (2,0), (6,4), (2,8), with its tip at column 6; the left
    // one is its mirror image. Polygon closes the third side.
    const POINT right[] = {{x + 2, y}, {x + 6, y + 4}, {x + 2, y + 8}};
    const POINT left[] = {{x + 6, y}, {x + 2, y + 4}, {x + 6, y + 8}};
    Polygon(d.hDC, d.CtlID == IdRight ? right : left, 3);
    SelectObject(d.hDC, oldBrush);
    SelectObject(d.hDC, oldPen);
    DeleteObject(fill);
    DeleteObject(pen);
}

// Static entry point that finds the form in the user data. A null pointer means the form is not
// bound yet or already deleted.
LRESULT CALLBACK TBubbleForm::Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    auto* form = reinterpret_cast<TBubbleForm*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    if (!form)
        return DefWindowProcW(w, msg, wp, lp);
    if (msg == WM_NCDESTROY) {
        // Destroyed with its owner.
        SetWindowLongPtrW(w, GWLP_USERDATA, 0);
        // The user data was cleared first, so a message arriving during or after the delete takes
        // the default path instead of reaching a dead object.
        form->FormDestroy();
        delete form;
        return DefWindowProcW(w, msg, wp, lp);
    }
    return form->Handle(msg, wp, lp);
}

// Cases that return have fully handled the message; those that break go on to DefWindowProcW at
// the end.
LRESULT TBubbleForm::Handle(UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    // The window class has no background brush, so the bubble fills its own area.
    case WM_ERASEBKGND: {
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(wp), &r, background_);
        return 1;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        Paint(dc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_DRAWITEM:
        DrawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
        return TRUE;
    case WM_COMMAND:
        // An exit click has already hidden the window by the time of the visibility test, so focus
        // is not pulled to a hidden form.
        if (HIWORD(wp) == BN_CLICKED) {
            if (LOWORD(wp) == IdExit)
                ExitBtnClick();
            else
                NavigateClick(LOWORD(wp) == IdRight);
            // The buttons take no focus: keys stay with the form.
            if (IsWindowVisible(hwnd))
                SetFocus(hwnd);
        }
        return 0;
    case WM_KEYDOWN:
        // One after the other on the same key, as the form's key preview does.
        if (wp == VK_ESCAPE)
            ExitBtnClick();
        if (wp == VK_LEFT)
            NavigateClick(false);
        if (wp == VK_RIGHT)
            NavigateClick(true);
        return 0;
    case WM_CHAR:
        if (wp == 13 || wp == 27)
            return 0;   // swallowed, no beep
        break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: {
        const POINT p {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        SetFocus(hwnd);
        // Presses on the labels belong to the labels.
        const TLabel* label = LabelAt(p);
        // Only a left press arms a link; any other press, or one beside the labels, disarms it.
        pressed_ = msg == WM_LBUTTONDOWN ? label : nullptr;
        if (label) {
            Dragging = false;
            return 0;
        }
        DownX = p.x;
        DownY = p.y;
        // The limit is exclusive: with a band 23 high, y 22 starts a drag and y 23 does not.
        // Capture then keeps the moves coming when the pointer leaves the window.
        Dragging = msg == WM_LBUTTONDOWN && DownY < CaptionHeight;
        if (Dragging)
            SetCapture(hwnd);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (Dragging) {
            RECT r;
            GetWindowRect(hwnd, &r);
            // The coordinates are relative to the window, which moves too. With left 100, DownX 30
            // and the pointer at 35, left becomes 105 and the pointer is at 30 again, so nothing
            // adds up.
            SetWindowPos(hwnd, nullptr, r.left + GET_X_LPARAM(lp) - DownX, r.top + GET_Y_LPARAM(lp) - DownY, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return 0;
    case WM_LBUTTONUP: {
        const POINT p {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        const TLabel* label = LabelAt(p);
        // A link opens only if press and release hit the same label; sliding off before letting go
        // cancels it.
        if (label && label == pressed_ && label->link)
            OpenWebAddress(owner_, label->text);
        pressed_ = nullptr;
        [[fallthrough]];
    }
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
        if (Dragging)
            ReleaseCapture();
        Dragging = false;
        return 0;
    // Capture can be taken away without a button release; without this, later moves would drag the
    // window with no button held.
    case WM_CAPTURECHANGED:
        Dragging = false;
        return 0;
    // This message carries no pointer position, so it is asked for. Comparing wp leaves out the
    // buttons, whose cursor messages pass through the parent; TRUE stops the class arrow from
    // replacing the hand.
    case WM_SETCURSOR: {
        POINT p;
        GetCursorPos(&p);
        ScreenToClient(hwnd, &p);
        const TLabel* label = LabelAt(p);
        if (reinterpret_cast<HWND>(wp) == hwnd && label && label->link) {
            SetCursor(LoadCursorW(nullptr, IDC_HAND));
            return TRUE;
        }
        break;
    }
    // Hiding keeps the object, its place and its page for the next request.
    case WM_CLOSE:
        ExitBtnClick();
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void HelpBtnClick(HWND owner)
{
    if (BubbleForm) {
        BubbleForm->Show();
    } else {
        auto* form = new TBubbleForm(owner);
        // Without a window no WM_NCDESTROY will come, so the object has to be deleted here.
        if (!form->hwnd) {
            delete form;
            return;
        }
        BubbleForm = form;
        form->Show();
        RECT outer;
        GetWindowRect(owner, &outer);
        const bubble::TPoint at = bubble::FirstPlace(outer.left, outer.top, outer.right - outer.left);
        SetWindowPos(form->hwnd, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    SetFocus(owner);
}

// IsChild takes in the three buttons. A null msg.hwnd marks a message posted to the thread, which
// belongs to no window.
bool IsBubbleMessage(const MSG& msg)
{
    return BubbleForm && msg.hwnd && (msg.hwnd == BubbleForm->hwnd || IsChild(BubbleForm->hwnd, msg.hwnd));
}

std::string FootSetting(std::string_view name, std::string_view fallback)
{
    const std::string key = std::string(maintexts::SettingsKey) + "\\" + std::string(bubble::SettingsGroup);
    std::optional<std::string> stored;
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS) {
        char value[1024];
        // One byte is held back because a registry string need not end in NUL: at most 1023 bytes
        // arrive, and value[1023] can still take the terminator. A longer value makes the query
        // fail, so stored stays empty, as it does for a missing one.
        DWORD size = sizeof(value) - 1, type = 0;
        if (RegQueryValueExA(k, std::string(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
                ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ)) {
            value[size] = 0;
            stored = std::string(value);   // up to its first NUL
        }
        RegCloseKey(k);
    }
    return bubble::FootText({name, fallback}, stored);
}

// Reads the registry afresh at each call, unlike the bubble, which keeps the text from its
// construction.
std::string DistributorAddress()
{
    return FootSetting(bubble::DistributorAddress.name, bubble::DistributorAddress.fallback);
}

bool OpenWebAddress(HWND owner, std::string_view address)
{
    // The address comes from the settings: only web pages, never a program or a file.
    const std::optional<std::string> web = bubble::WebAddressToOpen(address);
    // False means nothing was started. True means the address went to the shell, not that a page
    // opened, since the result of ShellExecuteW is not looked at.
    if (!web)
        return false;
    ShellExecuteW(owner, L"OPEN", W(*web).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return true;
}
