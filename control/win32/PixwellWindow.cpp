/*
 * Puts a picture inside a bevelled panel that is a child window, and turns mouse input into
 * callbacks. Size, colour and font are kept in fields, so the setters work with or without a
 * window, and Create builds the window from what is stored. A changed picture goes through
 * DrawImage, which paces repaints: it queues a paint at once or arms a timer, and WM_PAINT then
 * calls Paint, which asks PictureSource for the pixels. FUpdateQueued and FTimerArmed tell
 * DrawImage that a paint is already coming, so whatever ends that wait must clear its flag.
 */
#include "control/win32/PixwellWindow.h"

#include <algorithm>
#include <vector>

namespace {

constexpr wchar_t kClassName[] = L"SkyloomPixwellPanel";
constexpr UINT_PTR kFrameTimer = 1;

void RegisterPanelClass(WNDPROC proc)
{
    // Set only on success, so a failed registration is tried again at the next Create. A class
    // that already exists counts as success.
    static bool done = false;
    if (done)
        return;
    WNDCLASSEXW wc {};
    wc.cbSize = sizeof(wc);
    // Double clicks arrive as such only with CS_DBLCLKS.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    wc.hInstance = win32com::ModuleHandle();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kClassName;
    done = RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

void Fill(HDC dc, const RECT& r, COLORREF c)
{
    // Empty and inverted rectangles are dropped here, so callers may pass what is left of a panel
    // too small for its frames.
    if (r.right <= r.left || r.bottom <= r.top)
        return;
    SetDCBrushColor(dc, c);
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

// Nested one-pixel frames: top and left in one colour, bottom and right in the other.
void Frame3D(HDC dc, RECT& r, COLORREF top, COLORREF bottom, int width)
{
    // r shrinks with each ring, so the next call draws inside this one: a 10 by 10 rectangle with
    // width 2 leaves 2,2 to 8,8. Bottom and right are drawn last and own the top right and bottom
    // left corners.
    for (int i = 0; i < width && r.right > r.left && r.bottom > r.top; ++i) {
        Fill(dc, RECT {r.left, r.top, r.right, r.top + 1}, top);
        Fill(dc, RECT {r.left, r.top, r.left + 1, r.bottom}, top);
        Fill(dc, RECT {r.left, r.bottom - 1, r.right, r.bottom}, bottom);
        Fill(dc, RECT {r.right - 1, r.top, r.right, r.bottom}, bottom);
        InflateRect(&r, -1, -1);
    }
}

void DrawPicture(HDC dc, const RECT& to, const TPictureView& picture)
{
    if (!picture.pixels || picture.width <= 0 || picture.height <= 0)
        return;
    BITMAPINFO bi {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = picture.width;
    bi.bmiHeader.biHeight = -picture.height;   // rows top-down
    bi.bmiHeader.biPlanes = 1;
    // At 32 bits a pixel the rows need no padding, so the pixels must lie packed, width * 4 bytes
    // to a row.
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    // Nearest pixel when stretched, as the classic stretch draws.
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchDIBits(dc, to.left, to.top, to.right - to.left, to.bottom - to.top, 0, 0, picture.width, picture.height,
                  picture.pixels, &bi, DIB_RGB_COLORS, SRCCOPY);
}

} // namespace

COLORREF ToColorRef(TColor color)
{
    // The high bit marks a system colour whose index is the low byte: 0x8000000F gives index 15,
    // the button face. Other values are plain colours in their low 24 bits.
    if (color & 0x80000000u)
        return GetSysColor(static_cast<int>(color & 0xFF));
    return static_cast<COLORREF>(color & 0xFFFFFF);
}

TWinPixwell::TWinPixwell() = default;

TWinPixwell::~TWinPixwell()
{
    Destroy();
}

HWND TWinPixwell::Create(HWND parent, const RECT& rect)
{
    // An existing window is moved to the new parent and keeps its state; its size still passes the
    // checks in SetBounds.
    if (FWindow) {
        SetParent(FWindow, parent);
        SetBounds(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
        return FWindow;
    }
    RegisterPanelClass(&TWinPixwell::WindowProc);
    int w = rect.right - rect.left, h = rect.bottom - rect.top;
    // A refused size leaves the stored width and height, and the window is created with those.
    if (CheckNewSize(w, h)) {
        FWidth = w;
        FHeight = h;
    }
    FLeft = rect.left;
    FTop = rect.top;
    // WM_NCCREATE has already set FWindow while this call runs. The assignment matters on failure,
    // when it puts the field back to null.
    FWindow = CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_CLIPSIBLINGS | (FVisible ? WS_VISIBLE : 0), FLeft,
                              FTop, FWidth, FHeight, parent, nullptr, win32com::ModuleHandle(), this);
    if (!FWindow)
        return nullptr;
    EnableWindow(FWindow, FEnabled);
    return FWindow;
}

void TWinPixwell::Destroy()
{
    if (!FWindow)
        return;
    // The window is detached from the object before it is destroyed, so messages sent during
    // DestroyWindow go to DefWindowProcW and run no callbacks. The two flags are cleared
    // afterwards because their timer or paint will never arrive, and DrawImage would stay silent
    // in the next window.
    HWND w = FWindow;
    FWindow = nullptr;
    SetWindowLongPtrW(w, GWLP_USERDATA, 0);
    KillTimer(w, kFrameTimer);
    DestroyWindow(w);
    FTimerArmed = false;
    FUpdateQueued = false;
}

LRESULT CALLBACK TWinPixwell::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    // The object's pointer comes in with the creation data and is stored on the window. Messages
    // that arrive before this one find no pointer and get default handling.
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        auto* self = static_cast<TWinPixwell*>(cs->lpCreateParams);
        self->FWindow = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<TWinPixwell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self || self->FWindow != hwnd)
        return DefWindowProcW(hwnd, msg, wp, lp);
    return self->Handle(msg, wp, lp);
}

LRESULT TWinPixwell::Handle(UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_ERASEBKGND:
        return 1;   // the paint covers every pixel
    case WM_PAINT: {
        // Every paint shows the picture as it is now.
        FUpdateQueued = false;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(FWindow, &ps);
        Paint(dc, 0, 0);
        EndPaint(FWindow, &ps);
        return 0;
    }
    case WM_TIMER:
        if (wp == kFrameTimer) {
            // Windows timers repeat, so this one is stopped at its first tick.
            KillTimer(FWindow, kFrameTimer);
            FTimerArmed = false;
            QueuePaint();
            return 0;
        }
        break;
    case WM_LBUTTONDOWN:
        FClickPending = true;
        // With the mouse captured, the release arrives here even outside the window, and a press
        // cannot stay pending.
        SetCapture(FWindow);
        return 0;
    case WM_LBUTTONUP: {
        const bool pending = FClickPending;
        FClickPending = false;
        if (GetCapture() == FWindow)
            ReleaseCapture();
        // The coordinates are signed, since a captured mouse can be left of or above the window:
        // 0xFFFB must read as -5, which is outside, and not as 65531.
        POINT pt {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
        RECT client;
        GetClientRect(FWindow, &client);
        if (pending && PtInRect(&client, pt) && OnClick)
            OnClick();
        return 0;
    }
    case WM_LBUTTONDBLCLK:
        // Windows sends down, up, double click, up: the second press is this one.
        FClickPending = false;
        // With the pending flag cleared, the release that follows does not call OnClick again: a
        // double click gives one OnClick, then one OnDblClick.
        if (OnDblClick)
            OnDblClick();
        return 0;
    case WM_SETCURSOR:
        if (LOWORD(lp) == HTCLIENT && FCursor != crDefault) {
            static const LPCWSTR shapes[] = {IDC_ARROW, nullptr,  IDC_ARROW, IDC_CROSS,   IDC_IBEAM, IDC_SIZEALL,
                                             IDC_SIZENESW, IDC_SIZENS, IDC_SIZENWSE, IDC_SIZEWE, IDC_UPARROW,
                                             IDC_WAIT,  IDC_ARROW, IDC_NO, IDC_SIZENS, IDC_SIZEWE, IDC_ARROW,
                                             IDC_WAIT,  IDC_NO,    IDC_APPSTARTING, IDC_HELP, IDC_HAND, IDC_SIZEALL};
            // Cursor numbers are negative and their negation is the index: -21 picks the hand. The
            // null at index 1 hides the cursor. Numbers outside the table fall through to the
            // default handling, and TRUE keeps that from putting the class arrow back.
            int i = -FCursor;
            if (i > 0 && i < static_cast<int>(std::size(shapes))) {
                ::SetCursor(shapes[i] ? LoadCursorW(nullptr, shapes[i]) : nullptr);
                return TRUE;
            }
        }
        break;
    default:
        break;
    }
    return DefWindowProcW(FWindow, msg, wp, lp);
}

int TWinPixwell::FrameWidth() const
{
    if (FBorderStyle != TBorderStyle::bsSingle)
        return 0;
    return FCtl3D ? 2 : 1;
}

RECT TWinPixwell::InnerRect() const
{
    // Inside the single border: the bevels (both counted, even when none) and the border width.
    const int fw = FrameWidth();
    // With a frame of 2, bevels of 1 and a border of 3, the inset is 2 + 2 + 3 = 7, so a 100 by 80
    // panel gives 7,7 to 93,73. A small panel gives an inverted rectangle, which users of the
    // result must expect.
    const int d = 2 * FBevelWidth + FBorderWidth;
    return RECT {fw + d, fw + d, FWidth - fw - d, FHeight - fw - d};
}

RECT TWinPixwell::PictureRect() const
{
    if (FZoom > 50)
        return InnerRect();
    // The outer size and the fixed picture size; '/' truncates toward zero.
    // A single border shifts it by its width, as the panel's paint does on Linux.
    const int fw = FrameWidth();
    // A panel 3 pixels narrower than the picture gives -3 / 2 = -1 before the frame is added,
    // where rounding down would give -2.
    const int x = (FWidth - PictureWidth) / 2 + fw;
    const int y = (FHeight - PictureHeight) / 2 + fw;
    return RECT {x, y, x + PictureWidth, y + PictureHeight};
}

RECT TWinPixwell::PictureArea() const
{
    // Only the picture's pixels change; the black around it stays as painted.
    RECT r = FZoom > 50 ? InnerRect() : PictureRect();
    RECT client {0, 0, FWidth, FHeight}, out {};
    IntersectRect(&out, &r, &client);
    return out;
}

void TWinPixwell::DrawImage()
{
    // A paint on its way shows this change too.
    if (FUpdateQueued || FTimerArmed || !FWindow)
        return;
    const DWORD now = GetTickCount();
    // Unsigned subtraction stays right when the tick count wraps: 5 - 0xFFFFFFFB is 10.
    const DWORD since = now - FLastUpdate;
    if (!FEverUpdated || since >= static_cast<DWORD>(FrameMs)) {
        QueuePaint();
    } else {
        // Waits only for the rest of the frame time, which is above zero in this branch. If no
        // timer can be had, the paint is queued early rather than lost.
        FTimerArmed = SetTimer(FWindow, kFrameTimer, FrameMs - since, nullptr) != 0;
        if (!FTimerArmed)
            QueuePaint();
    }
}

void TWinPixwell::QueuePaint()
{
    if (!FWindow)
        return;
    const RECT area = PictureArea();
    // Nothing visible means no WM_PAINT would follow, so the flag must not be set: DrawImage would
    // wait for it forever.
    if (IsRectEmpty(&area))
        return;
    FLastUpdate = GetTickCount();
    FEverUpdated = true;
    FUpdateQueued = true;
    // Windows merges it with any other pending paint.
    InvalidateRect(FWindow, &area, FALSE);
}

void TWinPixwell::Invalidate()
{
    // Leaves the pacing fields alone, so a full repaint does not delay the next picture.
    if (FWindow)
        InvalidateRect(FWindow, nullptr, FALSE);
}

void TWinPixwell::SetZoom(std::uint16_t Scale)
{
    FZoom = Scale;
    // The picture's place may change: the whole panel again.
    Invalidate();
}

void TWinPixwell::SetConstraints(int minWidth, int minHeight, int maxWidth, int maxHeight)
{
    FMinWidth = std::max(minWidth, 0);
    FMinHeight = std::max(minHeight, 0);
    FMaxWidth = std::max(maxWidth, 0);
    FMaxHeight = std::max(maxHeight, 0);
    SetBounds(FLeft, FTop, FWidth, FHeight);
}

bool TWinPixwell::CheckNewSize(int& w, int& h)
{
    bool resize = true;
    if (OnCanResize)
        OnCanResize(w, h, resize);
    // The handler may have altered w and h before refusing, so on false the caller must drop them.
    if (!resize)
        return false;
    // The handler gets copies, so the limits it changes hold for this one check.
    int minW = FMinWidth, minH = FMinHeight, maxW = FMaxWidth, maxH = FMaxHeight;
    if (OnConstrainedResize)
        OnConstrainedResize(minW, minH, maxW, maxH);
    // GDI coordinates are 16-bit on the old code paths.
    ConstrainSize(w, h, minW, minH, maxW, maxH, 32767);
    return true;
}

bool TWinPixwell::SetBounds(int left, int top, int w, int h)
{
    const bool sized = w != FWidth || h != FHeight;
    // A refused size does not stop the move: asking a 100 by 80 panel for 200 by 80 at a new place
    // moves it, returns true and does not call OnResize.
    if (sized && !CheckNewSize(w, h)) {
        w = FWidth;
        h = FHeight;
    }
    const bool changed = left != FLeft || top != FTop || w != FWidth || h != FHeight;
    const bool resized = w != FWidth || h != FHeight;
    FLeft = left;
    FTop = top;
    FWidth = w;
    FHeight = h;
    if (FWindow && changed)
        MoveWindow(FWindow, FLeft, FTop, FWidth, FHeight, TRUE);
    if (resized && OnResize)
        OnResize();
    return changed;
}

void TWinPixwell::SetEnabled(bool v)
{
    FEnabled = v;
    if (FWindow)
        EnableWindow(FWindow, v);
    Invalidate();
}

void TWinPixwell::SetParentColor(bool v)
{
    FParentColor = v;
    // Turning this on overwrites the colour; turning it off does not bring the old one back.
    if (v)
        FColor = clBtnFace;
    Invalidate();
}

void TWinPixwell::SetVisible(bool v)
{
    FVisible = v;
    if (FWindow)
        ShowWindow(FWindow, v ? SW_SHOWNA : SW_HIDE);
}

void TWinPixwell::SetFont(const std::wstring& name, int height, bool bold, bool italic, bool underline, bool strikeOut)
{
    FFontName = name;
    FFontHeight = height;
    FFontBold = bold;
    FFontItalic = italic;
    FFontUnderline = underline;
    FFontStrikeOut = strikeOut;
    Invalidate();
}

HFONT TWinPixwell::MakeFont() const
{
    // The caller owns the font and must delete it.
    return CreateFontW(FFontHeight, 0, 0, 0, FFontBold ? FW_BOLD : FW_NORMAL, FFontItalic, FFontUnderline,
                       FFontStrikeOut, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, FFontName.c_str());
}

void TWinPixwell::Paint(HDC dc, int x, int y)
{
    POINT old;
    // This replaces the origin of the DC, so the old one is kept and put back at the end.
    // Everything between draws from 0,0.
    SetViewportOrgEx(dc, x, y, &old);
    RECT r {0, 0, FWidth, FHeight};
    const int fw = FrameWidth();
    if (fw == 2) {
        Frame3D(dc, r, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT), 1);
        Frame3D(dc, r, GetSysColor(COLOR_3DDKSHADOW), GetSysColor(COLOR_3DLIGHT), 1);
    } else if (fw == 1) {
        Frame3D(dc, r, RGB(0, 0, 0), RGB(0, 0, 0), 1);
    }
    const COLORREF face = ToColorRef(FColor);
    const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT);
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
    auto bevel = [&](TBevelCut cut) {
        // A missing bevel takes no room here, though InnerRect still counts it, so a strip of face
        // colour FBevelWidth wide is left around the inner rectangle.
        if (cut == TBevelCut::bvNone)
            return;
        const bool lowered = cut == TBevelCut::bvLowered;
        Frame3D(dc, r, lowered ? shadow : light, lowered ? light : shadow, FBevelWidth);
    };
    bevel(FBevelOuter);
    Frame3D(dc, r, face, face, FBorderWidth);
    bevel(FBevelInner);
    Fill(dc, r, face);

    // The caption is drawn before the picture, which covers it where they overlap.
    if (!FCaption.empty() && r.right > r.left && r.bottom > r.top) {
        HFONT font = MakeFont();
        HGDIOBJ was = SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(FEnabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
        const UINT h = FAlignment == TAlignment::taLeftJustify    ? DT_LEFT
                       : FAlignment == TAlignment::taRightJustify ? DT_RIGHT
                                                                  : DT_CENTER;
        std::wstring text = win32com::AnsiToWide(FCaption);
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, h | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        // The font has to leave the DC before it is deleted, as GDI objects must not be deleted
        // while selected.
        SelectObject(dc, was);
        DeleteObject(font);
    }

    const TPictureView picture = PictureSource ? PictureSource() : TPictureView {};
    RECT inner = InnerRect();
    if (FZoom <= 50) {
        Fill(dc, inner, RGB(0, 0, 0));
        // Not clipped to the inner rectangle: a narrow panel shows it over the bevels.
        DrawPicture(dc, PictureRect(), picture);
    } else if (inner.right > inner.left && inner.bottom > inner.top) {
        DrawPicture(dc, inner, picture);
    }
    SetViewportOrgEx(dc, old.x, old.y, nullptr);
}
