#pragma once
// The camera view panel as a Win32 child window: the panel's look drawn
// with GDI (bevels, caption, the picture at its own size on black or
// stretched nearest-neighbour), picture changes painted at most once per
// FrameMs with the last change always landing, clicks, double clicks and
// size changes negotiated with the host before they happen.
#include "control/PanelTypes.h"
#include "platform/win32com/Win32Com.h"

#include <cstdint>
#include <functional>
#include <string>

// A picture to show: 32-bit pixels 0x00RRGGBB, rows top-down.
struct TPictureView {
    int width = 0;
    int height = 0;
    const std::uint32_t* pixels = nullptr;
};

class TWinPixwell {
public:
    static constexpr int FrameMs = 16;
    static constexpr int PictureWidth = 192;
    static constexpr int PictureHeight = 120;

    TWinPixwell();
    ~TWinPixwell();
    TWinPixwell(const TWinPixwell&) = delete;
    TWinPixwell& operator=(const TWinPixwell&) = delete;

    // The window, made on first in-place activation in parent at rect.
    HWND Create(HWND parent, const RECT& rect);
    void Destroy();
    HWND Window() const { return FWindow; }

    // Where the picture comes from.
    std::function<TPictureView()> PictureSource;

    // Events, as the host sees them through the control object.
    std::function<void(int& w, int& h, bool& resize)> OnCanResize;
    std::function<void(int& minW, int& minH, int& maxW, int& maxH)> OnConstrainedResize;
    std::function<void()> OnClick, OnDblClick, OnResize;

    // A picture change: one paint per FrameMs at most, the last always lands.
    void DrawImage();
    void SetZoom(std::uint16_t Scale);
    std::uint16_t Zoom() const { return FZoom; }

    // Asks the host (OnCanResize, then the constraints); false when refused,
    // else w and h hold the size to take.
    bool CheckNewSize(int& w, int& h);
    // The bounds in the parent; a size change is checked first. Returns
    // whether the bounds changed.
    bool SetBounds(int left, int top, int width, int height);
    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetConstraints(int minWidth, int minHeight, int maxWidth, int maxHeight);

    // Paints the panel into dc with its top-left corner at (x, y).
    void Paint(HDC dc, int x, int y);

    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment v) { FAlignment = v; Invalidate(); }
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool v) { FAutoSize = v; }
    TBevelCut BevelInner() const { return FBevelInner; }
    void SetBevelInner(TBevelCut v) { FBevelInner = v; Invalidate(); }
    TBevelCut BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TBevelCut v) { FBevelOuter = v; Invalidate(); }
    int BevelWidth() const { return FBevelWidth; }
    void SetBevelWidth(int v) { FBevelWidth = v < 1 ? 1 : v; Invalidate(); }
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int v) { FBorderWidth = v < 0 ? 0 : v; Invalidate(); }
    TBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TBorderStyle v) { FBorderStyle = v; Invalidate(); }
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& v) { FCaption = v; Invalidate(); }
    TColor Color() const { return FColor; }
    void SetColor(TColor v) { FColor = v; FParentColor = false; Invalidate(); }
    bool Ctl3D() const { return FCtl3D; }
    void SetCtl3D(bool v) { FCtl3D = v; FParentCtl3D = false; Invalidate(); }
    bool UseDockManager() const { return FUseDockManager; }
    void SetUseDockManager(bool v) { FUseDockManager = v; }
    bool DockSite() const { return FDockSite; }
    void SetDockSite(bool v) { FDockSite = v; }
    TCursor DragCursor() const { return FDragCursor; }
    void SetDragCursor(TCursor v) { FDragCursor = v; }
    TDragMode DragMode() const { return FDragMode; }
    void SetDragMode(TDragMode v) { FDragMode = v; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v);
    bool FullRepaint() const { return FFullRepaint; }
    void SetFullRepaint(bool v) { FFullRepaint = v; }
    bool Locked() const { return FLocked; }
    void SetLocked(bool v) { FLocked = v; }
    bool ParentColor() const { return FParentColor; }
    void SetParentColor(bool v);
    bool ParentCtl3D() const { return FParentCtl3D; }
    void SetParentCtl3D(bool v) { FParentCtl3D = v; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool v);
    bool DoubleBuffered() const { return FDoubleBuffered; }
    void SetDoubleBuffered(bool v) { FDoubleBuffered = v; }
    int VisibleDockClientCount() const { return 0; }
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor v) { FCursor = v; }

    // The font: a face name, a height in pixels (negative: character height) and a style.
    const std::wstring& FontName() const { return FFontName; }
    int FontHeight() const { return FFontHeight; }
    bool FontBold() const { return FFontBold; }
    bool FontItalic() const { return FFontItalic; }
    bool FontUnderline() const { return FFontUnderline; }
    bool FontStrikeOut() const { return FFontStrikeOut; }
    void SetFont(const std::wstring& name, int height, bool bold, bool italic, bool underline, bool strikeOut);

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
    void Invalidate();
    void QueuePaint();
    RECT InnerRect() const;      // client rectangle shrunk by the bevels and border
    RECT PictureRect() const;    // where the picture goes
    RECT PictureArea() const;    // what a picture change repaints
    int FrameWidth() const;
    HFONT MakeFont() const;

    HWND FWindow = nullptr;
    int FLeft = 0, FTop = 0, FWidth = 185, FHeight = 41;
    std::uint16_t FZoom = 0;
    bool FUpdateQueued = false;
    bool FTimerArmed = false;
    DWORD FLastUpdate = 0;
    bool FEverUpdated = false;
    bool FClickPending = false;
    int FMinWidth = 0, FMinHeight = 0, FMaxWidth = 0, FMaxHeight = 0;

    TAlignment FAlignment = TAlignment::taCenter;
    bool FAutoSize = false;
    TBevelCut FBevelInner = TBevelCut::bvNone;
    TBevelCut FBevelOuter = TBevelCut::bvRaised;
    int FBevelWidth = 1;
    int FBorderWidth = 0;
    TBorderStyle FBorderStyle = TBorderStyle::bsNone;
    std::string FCaption;
    TColor FColor = clBtnFace;
    bool FCtl3D = true;
    bool FUseDockManager = true;
    bool FDockSite = false;
    TCursor FDragCursor = crDrag;
    TDragMode FDragMode = TDragMode::dmManual;
    bool FFullRepaint = true;
    bool FLocked = false;
    bool FParentColor = false;
    bool FParentCtl3D = true;
    bool FVisible = true;
    bool FEnabled = true;
    bool FDoubleBuffered = false;
    TCursor FCursor = crDefault;
    std::wstring FFontName = L"MS Sans Serif";
    int FFontHeight = -11;
    bool FFontBold = false, FFontItalic = false, FFontUnderline = false, FFontStrikeOut = false;
};

// A colour value as GDI's COLORREF (system colours looked up).
COLORREF ToColorRef(TColor color);
