#pragma once
// The camera view panel, and the library's four shared link components.
#include "control/PanelTypes.h"
#include "control/PixwellLinks.h"
#include "platform/Event.h"

#include <QFont>
#include "platform/Component.h"
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <memory>
#include <cstdint>
#include <string>

QColor ColorToQColor(TColor color, const QPalette& palette);

// Where DrawImage puts the picture, in client coordinates.
struct TPixwellGeometry {
    int inset = 0;    // 2 * BevelWidth + BorderWidth
    QRect inner;      // client rectangle shrunk by the inset on each side
    QRect picture;    // where the 192 x 120 picture lands
    bool stretched = false;
};
TPixwellGeometry ComputePixwellGeometry(int width, int height, int bevelWidth, int borderWidth,
                                        std::uint16_t zoom);

using TCanResizeEvent = platform::TEvent<platform::TObject*, int&, int&, bool&>;
using TConstrainedResizeEvent = platform::TEvent<platform::TObject*, int&, int&, int&, int&>;

class TOCPixwell : public QWidget, public platform::TComponent {
    Q_OBJECT
public:
    explicit TOCPixwell(QWidget* owner = nullptr);
    ~TOCPixwell() override;

    // Shows the picture of Sender when Sender is the image component: the
    // change schedules a paint (Qt widgets draw in paint events), at most one
    // per FrameMs while a picture streams; the last change always lands.
    void DrawImage(platform::TObject* Sender);
    static constexpr int FrameMs = 16;
    void SetZoom(std::uint16_t Scale);
    std::uint16_t Zoom() const { return FZoom; }

    // Port index 0..7 and channel 0..15; other values throw std::invalid_argument.
    void OpenPort(TComPort Port);
    bool ClosePort();
    void SelectChannel(TOCChannel Channel);
    void SingleCapture();
    void AutoCapture();
    void StopCapture();
    void SendString(const std::string& Text);
    // Both throw std::runtime_error with a message that says what failed.
    void CopyToClipboard();
    void SaveToFile(const std::string& FileName);
    bool Connected() const;

    TOnMessage& OnMessage() { return FOnMessage; }
    TCanResizeEvent& OnCanResize() { return FOnCanResize; }
    TConstrainedResizeEvent& OnConstrainedResize() { return FOnConstrainedResize; }
    TNotifyEvent& OnClick() { return FOnClick; }
    TNotifyEvent& OnDblClick() { return FOnDblClick; }
    TNotifyEvent& OnResize() { return FOnResize; }

    // Bounds in the parent; a size change asks OnCanResize and the constraints
    // first. A host that resizes the widget directly gets the same checks: a
    // refused size is undone, a corrected one applied.
    void SetBounds(int left, int top, int width, int height);
    int Left() const { return x(); }
    int Top() const { return y(); }
    int Width() const { return width(); }
    int Height() const { return height(); }
    void SetLeft(int v) { SetBounds(v, y(), width(), height()); }
    void SetTop(int v) { SetBounds(x(), v, width(), height()); }
    void SetWidth(int v) { SetBounds(x(), y(), v, height()); }
    void SetHeight(int v) { SetBounds(x(), y(), width(), v); }
    // 0 means no limit.
    void SetConstraints(int minWidth, int minHeight, int maxWidth, int maxHeight);

    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment v);
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool v) { FAutoSize = v; }
    TBevelCut BevelInner() const { return FBevelInner; }
    void SetBevelInner(TBevelCut v);
    TBevelCut BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TBevelCut v);
    int BevelWidth() const { return FBevelWidth; }
    void SetBevelWidth(int v);
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int v);
    TBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TBorderStyle v);
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& v);
    TColor Color() const { return FColor; }
    void SetColor(TColor v);
    bool Ctl3D() const { return FCtl3D; }
    void SetCtl3D(bool v);
    bool UseDockManager() const { return FUseDockManager; }
    void SetUseDockManager(bool v) { FUseDockManager = v; }
    bool DockSite() const { return FDockSite; }
    void SetDockSite(bool v) { FDockSite = v; }
    TCursor DragCursor() const { return FDragCursor; }
    void SetDragCursor(TCursor v) { FDragCursor = v; }
    TDragMode DragMode() const { return FDragMode; }
    void SetDragMode(TDragMode v) { FDragMode = v; }
    // The panel's own flag: Qt's isEnabled() is also false under a disabled parent.
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v);
    bool FullRepaint() const { return FFullRepaint; }
    void SetFullRepaint(bool v) { FFullRepaint = v; }
    QFont Font() const { return font(); }
    void SetFont(const QFont& f);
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
    // The panel docks nothing.
    int VisibleDockClientCount() const { return 0; }
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor v);

    // Where the picture goes at the current size and zoom.
    TPixwellGeometry Geometry() const;

protected:
    virtual void DoMessage(platform::TObject* Sender, const std::string& Msg);
    virtual bool CanResize(int& NewWidth, int& NewHeight);
    virtual void ConstrainedResize(int& MinWidth, int& MinHeight, int& MaxWidth, int& MaxHeight);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    int FrameWidth() const;   // the single border around the client area
    bool CheckNewSize(int& w, int& h);
    void PaintPanel(QPainter& p);
    void PaintImage(QPainter& p, const QImage& image);
    void SchedulePaint();
    void QueuePaint();
    QRect PictureArea() const;   // what a picture change repaints
    QTimer* FFrameTimer = nullptr;   // the next paint while the last one is too recent
    std::chrono::steady_clock::time_point FLastUpdate {};
    bool FUpdateQueued = false;   // asked for a paint that has not happened yet

    std::unique_ptr<TPixwellPanelLink> FLink;
    TOnMessage FOnMessage;
    std::uint16_t FZoom = 0;

    TCanResizeEvent FOnCanResize;
    TConstrainedResizeEvent FOnConstrainedResize;
    TNotifyEvent FOnClick;
    TNotifyEvent FOnDblClick;
    TNotifyEvent FOnResize;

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
    int FMinWidth = 0, FMinHeight = 0, FMaxWidth = 0, FMaxHeight = 0;
    bool FClickPending = false;
    QSize FAcceptedSize;      // the size the resize checks last agreed to
    bool FAdjusting = false;
};
