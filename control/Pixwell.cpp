/*
 * Shows the camera picture inside a bevelled panel. A changed picture travels from the link
 * through DrawImage and SchedulePaint, which holds back repaints that come too soon, to QueuePaint
 * and at last paintEvent, which reads the shared picture afresh. FUpdateQueued and the frame timer
 * tell whether a paint is already on its way. Sizes pass through CheckNewSize, beforehand in
 * SetBounds or afterwards in resizeEvent, and FAcceptedSize tells the two cases apart. Changes of
 * look skip the pacing and call update() directly.
 */
#include "control/Pixwell.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <stdexcept>

// ---------------------------------------------------------------------------
// Colours and geometry

QColor ColorToQColor(TColor color, const QPalette& pal)
{
    // Without the high bit the value is 0x00BBGGRR: 0x00800000 gives red 0, green 0, blue 128.
    // With it, the low byte is a system colour index: clBtnFace has index 15 and gets its Button
    // colour from the default case, as do indexes not listed.
    if (!(color & 0x80000000u))
        return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
    switch (color & 0xFF) {
    case 1: case 4: return pal.color(QPalette::Window);
    case 2: case 13: return pal.color(QPalette::Highlight);
    case 3: return pal.color(QPalette::Mid);
    case 5: return pal.color(QPalette::Base);
    case 6: case 21: return pal.color(QPalette::Shadow);
    case 7: case 19: return pal.color(QPalette::WindowText);
    case 8: return pal.color(QPalette::Text);
    case 9: case 14: return pal.color(QPalette::HighlightedText);
    case 12: case 16: return pal.color(QPalette::Dark);
    case 17: return pal.color(QPalette::Disabled, QPalette::Text);
    case 18: return pal.color(QPalette::ButtonText);
    case 20: return pal.color(QPalette::Light);
    case 22: return pal.color(QPalette::Midlight);
    case 23: return pal.color(QPalette::ToolTipText);
    case 24: return pal.color(QPalette::ToolTipBase);
    default: return pal.color(QPalette::Button);
    }
}

TPixwellGeometry ComputePixwellGeometry(int width, int height, int bevelWidth, int borderWidth,
                                        std::uint16_t zoom)
{
    TPixwellGeometry g;
    // Room for both bevels is counted even where one is bvNone. With bevel 1, border 0 and width
    // 185 the inset is 2 and the inner rectangle runs from 2 to 182, 181 pixels. A panel too small
    // for its insets gets an invalid rectangle, which the painting code tests for.
    g.inset = 2 * bevelWidth + borderWidth;
    g.inner = QRect(QPoint(g.inset, g.inset), QPoint(width - g.inset - 1, height - g.inset - 1));
    // The zoom is a switch, not a factor: up to 50 the picture keeps its own size, from 51 on it
    // fills the inner rectangle.
    g.stretched = zoom > 50;
    if (g.stretched) {
        g.picture = g.inner;
    } else {
        // The outer size and the fixed picture size; '/' truncates toward zero.
        int x = (width - TOCCamImage::ImageWidth) / 2;
        int y = (height - TOCCamImage::ImageHeight) / 2;
        g.picture = QRect(x, y, TOCCamImage::ImageWidth, TOCCamImage::ImageHeight);
    }
    return g;
}

// ---------------------------------------------------------------------------
// The panel

TOCPixwell::TOCPixwell(QWidget* owner)
    : QWidget(owner)
{
    // Qt no longer clears the background before a paint, so pixels that paintEvent does not draw
    // keep their old content.
    setAttribute(Qt::WA_OpaquePaintEvent);
    FFrameTimer = new QTimer(this);
    FFrameTimer->setSingleShot(true);
    // Qt's default coarse timer may shift the timeout, which would make the pace of the pictures
    // uneven.
    FFrameTimer->setTimerType(Qt::PreciseTimer);
    connect(FFrameTimer, &QTimer::timeout, this, &TOCPixwell::QueuePaint);
    // The classic panel's size until a host or stored state gives another.
    resize(185, 41);
    // Recorded here so that the first resizeEvent takes this size as already agreed and does not
    // negotiate it.
    FAcceptedSize = size();
    // Made last because its callbacks lead to DrawImage, which needs FFrameTimer.
    FLink = std::make_unique<TPixwellPanelLink>(
        this, [this](platform::TObject* Sender) { DrawImage(Sender); },
        [this](platform::TObject* Sender, const std::string& Msg) { DoMessage(Sender, Msg); });
}

TOCPixwell::~TOCPixwell() = default;

TPixwellGeometry TOCPixwell::Geometry() const
{
    int fw = FrameWidth();
    // The size passed in excludes the frame, so the inner rectangle counts from the frame's inside
    // corner. PictureArea and PaintImage shift the result by the frame width.
    TPixwellGeometry g = ComputePixwellGeometry(width() - 2 * fw, height() - 2 * fw, FBevelWidth,
                                                FBorderWidth, FZoom);
    if (!g.stretched) {
        g.picture.moveLeft((width() - TOCCamImage::ImageWidth) / 2);
        g.picture.moveTop((height() - TOCCamImage::ImageHeight) / 2);
    }
    return g;
}

int TOCPixwell::FrameWidth() const
{
    if (FBorderStyle != TBorderStyle::bsSingle)
        return 0;
    // Must match the number of one-pixel lines PaintPanel draws for the frame: two in 3D, one
    // black line otherwise.
    return FCtl3D ? 2 : 1;
}

void TOCPixwell::DrawImage(platform::TObject* Sender)
{
    if (!TPixwellPanelLink::IsImage(Sender))
        return;
    SchedulePaint();
}

void TOCPixwell::SchedulePaint()
{
    // A paint on its way shows this change too.
    if (FUpdateQueued || FFrameTimer->isActive())
        return;
    const auto now = std::chrono::steady_clock::now();
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - FLastUpdate).count();
    // Time counts from the last queued update. Were FrameMs 40 and the last update 15 ms old, the
    // timer would wait the remaining 25 ms; pictures arriving meanwhile return early above and are
    // shown by that same paint.
    if (since >= FrameMs)
        QueuePaint();
    else
        FFrameTimer->start(int(FrameMs - since));
}

void TOCPixwell::QueuePaint()
{
    const QRect area = PictureArea();
    // Nothing visible means no paint event to clear FUpdateQueued; setting it here would hold back
    // later pictures.
    if (area.isEmpty())
        return;
    FLastUpdate = std::chrono::steady_clock::now();
    // Stays set until paintEvent runs. While the panel is hidden update() does nothing, so new
    // pictures cost no painting, and the paint on showing it clears the flag.
    FUpdateQueued = true;
    update(area);   // Qt merges it with any other pending paint
}

QRect TOCPixwell::PictureArea() const
{
    // Only the picture's pixels change; the black around it stays as painted.
    const TPixwellGeometry g = Geometry();
    const int fw = FrameWidth();
    return (g.stretched ? g.inner : g.picture).translated(fw, fw) & rect();
}

void TOCPixwell::SetZoom(std::uint16_t Scale)
{
    FZoom = Scale;
    update();   // the picture's place may change: the whole panel again
    if (TPixwellLinks* links = TPixwellLinks::Instance())
        DrawImage(links->Image());
}

// These calls pass their arguments to the link unchanged and unchecked.
void TOCPixwell::OpenPort(TComPort Port) { FLink->OpenPort(Port); }
bool TOCPixwell::ClosePort() { return FLink->ClosePort(); }
void TOCPixwell::SelectChannel(TOCChannel Channel) { FLink->SelectChannel(Channel); }
void TOCPixwell::SingleCapture() { FLink->SingleCapture(); }
void TOCPixwell::AutoCapture() { FLink->AutoCapture(); }
void TOCPixwell::StopCapture() { FLink->StopCapture(); }
void TOCPixwell::SendString(const std::string& Text) { FLink->SendString(Text); }
void TOCPixwell::CopyToClipboard() { FLink->CopyToClipboard(); }
void TOCPixwell::SaveToFile(const std::string& FileName) { FLink->SaveToFile(FileName); }
bool TOCPixwell::Connected() const { return FLink->Connected(); }

void TOCPixwell::DoMessage(platform::TObject* /*Sender*/, const std::string& Msg)
{
    // Handlers get the panel as sender, not the object that raised the message.
    FOnMessage(this, Msg);
}

// ---------------------------------------------------------------------------
// Size

void TOCPixwell::SetConstraints(int minWidth, int minHeight, int maxWidth, int maxHeight)
{
    // A negative limit becomes 0, which ConstrainSize reads as no limit.
    FMinWidth = std::max(minWidth, 0);
    FMinHeight = std::max(minHeight, 0);
    FMaxWidth = std::max(maxWidth, 0);
    FMaxHeight = std::max(maxHeight, 0);
    SetBounds(x(), y(), width(), height());
}

bool TOCPixwell::CanResize(int& NewWidth, int& NewHeight)
{
    // Starts as true, so the size is accepted unless a handler sets it to false.
    bool resize = true;
    FOnCanResize(this, NewWidth, NewHeight, resize);
    return resize;
}

void TOCPixwell::ConstrainedResize(int& MinWidth, int& MinHeight, int& MaxWidth, int& MaxHeight)
{
    FOnConstrainedResize(this, MinWidth, MinHeight, MaxWidth, MaxHeight);
}

bool TOCPixwell::CheckNewSize(int& w, int& h)
{
    if (!CanResize(w, h))
        return false;
    // Handlers change these copies, so what they set holds for this negotiation only and the
    // stored limits remain.
    int minW = FMinWidth, minH = FMinHeight, maxW = FMaxWidth, maxH = FMaxHeight;
    ConstrainedResize(minW, minH, maxW, maxH);
    // Comes after CanResize, so a size chosen by a handler is bound by the limits too. The minimum
    // is applied after the maximum and wins a conflict: with minimum 200 and maximum 100, a width
    // of 150 ends at 200.
    ConstrainSize(w, h, minW, minH, maxW, maxH, QWIDGETSIZE_MAX);
    return true;
}

void TOCPixwell::SetBounds(int left, int top, int w, int h)
{
    // A move that keeps the size asks nobody. A refused size drops the move as well.
    if ((w != width() || h != height()) && !CheckNewSize(w, h))
        return;
    // Set before setGeometry, which may deliver resizeEvent at once; with the old value there, the
    // same size would be negotiated a second time.
    FAcceptedSize = QSize(w, h);
    setGeometry(left, top, w, h);
}

void TOCPixwell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!FAdjusting && size() != FAcceptedSize) {
        // Resized directly (by a layout or a host): the same checks, afterwards.
        int w = width(), h = height();
        // With a maximum width of 250, a layout's 300 x 200 is corrected to 250 x 200; a refusal
        // goes back to the last accepted size.
        QSize target = CheckNewSize(w, h) ? QSize(w, h) : FAcceptedSize;
        FAcceptedSize = target;
        if (target != size()) {
            // The flag sends the nested resizeEvent straight to FOnResize, even if Qt settles on
            // another size than the one asked for.
            FAdjusting = true;
            resize(target);
            FAdjusting = false;
            return;   // the corrected resize reported itself
        }
    }
    FOnResize(this);
}

// ---------------------------------------------------------------------------
// Look

void TOCPixwell::SetAlignment(TAlignment v) { FAlignment = v; update(); }
void TOCPixwell::SetBevelInner(TBevelCut v) { FBevelInner = v; update(); }
void TOCPixwell::SetBevelOuter(TBevelCut v) { FBevelOuter = v; update(); }
void TOCPixwell::SetBevelWidth(int v) { FBevelWidth = std::max(v, 1); update(); }
void TOCPixwell::SetBorderWidth(int v) { FBorderWidth = std::max(v, 0); update(); }
void TOCPixwell::SetBorderStyle(TBorderStyle v) { FBorderStyle = v; update(); }
void TOCPixwell::SetCaption(const std::string& v) { FCaption = v; update(); }
// A colour of its own ends following the parent; SetCtl3D does the same with its flag.
void TOCPixwell::SetColor(TColor v) { FColor = v; FParentColor = false; update(); }
void TOCPixwell::SetCtl3D(bool v) { FCtl3D = v; FParentCtl3D = false; update(); }
void TOCPixwell::SetFont(const QFont& f) { setFont(f); update(); }

void TOCPixwell::SetParentColor(bool v)
{
    // FColor is assigned directly because SetColor would clear the flag just set. Switching the
    // flag off keeps the present colour.
    FParentColor = v;
    if (v)
        FColor = clBtnFace;
    update();
}

void TOCPixwell::SetEnabled(bool v)
{
    // Holds the panel's own setting, as isEnabled() is also false while a parent is disabled.
    FEnabled = v;
    setEnabled(v);
}

void TOCPixwell::SetVisible(bool v)
{
    FVisible = v;
    // A panel without a host stays hidden rather than becoming a window of its own.
    if (!v || parentWidget())
        setVisible(v);
}

void TOCPixwell::SetCursor(TCursor v)
{
    FCursor = v;
    static const Qt::CursorShape shapes[] = {
        Qt::ArrowCursor,        //  0 crDefault
        Qt::BlankCursor,        // -1 crNone
        Qt::ArrowCursor,        // -2 crArrow
        Qt::CrossCursor,        // -3 crCross
        Qt::IBeamCursor,        // -4 crIBeam
        Qt::SizeAllCursor,      // -5 crSize
        Qt::SizeBDiagCursor,    // -6 crSizeNESW
        Qt::SizeVerCursor,      // -7 crSizeNS
        Qt::SizeFDiagCursor,    // -8 crSizeNWSE
        Qt::SizeHorCursor,      // -9 crSizeWE
        Qt::UpArrowCursor,      // -10 crUpArrow
        Qt::WaitCursor,         // -11 crHourGlass
        Qt::DragMoveCursor,     // -12 crDrag
        Qt::ForbiddenCursor,    // -13 crNoDrop
        Qt::SplitVCursor,       // -14 crHSplit
        Qt::SplitHCursor,       // -15 crVSplit
        Qt::DragCopyCursor,     // -16 crMultiDrag
        Qt::BusyCursor,         // -17 crSQLWait
        Qt::ForbiddenCursor,    // -18 crNo
        Qt::BusyCursor,         // -19 crAppStart
        Qt::WhatsThisCursor,    // -20 crHelp
        Qt::PointingHandCursor, // -21 crHandPoint
        Qt::SizeAllCursor,      // -22 crSizeAll
    };
    // Cursor numbers run downwards from 0, so the negated number is the index: -12 gives entry 12,
    // DragMoveCursor. Positive numbers, those past the table and crDefault fall back to the
    // parent's cursor; entry 0 only keeps the others in place.
    int i = -v;
    if (i >= 0 && i < static_cast<int>(std::size(shapes)) && v != crDefault)
        setCursor(shapes[i]);
    else
        unsetCursor();
}

void TOCPixwell::mousePressEvent(QMouseEvent* event)
{
    // Pressing another button while the left one is held cancels the click.
    FClickPending = event->button() == Qt::LeftButton;
    QWidget::mousePressEvent(event);
}

void TOCPixwell::mouseReleaseEvent(QMouseEvent* event)
{
    // A click needs press and release of the left button, with the release inside the panel;
    // dragging out before letting go raises nothing.
    bool click = FClickPending && event->button() == Qt::LeftButton
                 && rect().contains(event->position().toPoint());
    FClickPending = false;
    QWidget::mouseReleaseEvent(event);
    if (click)
        FOnClick(this);
}

void TOCPixwell::mouseDoubleClickEvent(QMouseEvent* event)
{
    // QWidget's version hands the event to mousePressEvent, which sets FClickPending, so the
    // second release raises FOnClick again after FOnDblClick.
    QWidget::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        FOnDblClick(this);
}

namespace {

// Nested one-pixel frames: top and left in one colour, bottom and right in the other.
void Frame3D(QPainter& p, QRect& r, const QColor& top, const QColor& bottom, int width)
{
    // Shrinks the caller's rectangle as it draws, so the next call continues inside: width 2 turns
    // 10 x 10 into 6 x 6. It stops when no room is left. Bottom and right come last and own the
    // top right and bottom left corners.
    for (int i = 0; i < width && r.width() > 0 && r.height() > 0; ++i) {
        p.fillRect(QRect(r.left(), r.top(), r.width(), 1), top);
        p.fillRect(QRect(r.left(), r.top(), 1, r.height()), top);
        p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottom);
        p.fillRect(QRect(r.right(), r.top(), 1, r.height()), bottom);
        r.adjust(1, 1, -1, -1);
    }
}

} // namespace

void TOCPixwell::PaintPanel(QPainter& p)
{
    const QPalette& pal = palette();
    QRect r = rect();
    int fw = FrameWidth();
    if (fw == 2) {
        Frame3D(p, r, pal.color(QPalette::Dark), pal.color(QPalette::Light), 1);
        Frame3D(p, r, pal.color(QPalette::Shadow), pal.color(QPalette::Midlight), 1);
    } else if (fw == 1) {
        Frame3D(p, r, Qt::black, Qt::black, 1);
    }

    QColor face = ColorToQColor(FColor, pal);
    QColor light = pal.color(QPalette::Light);
    QColor shadow = pal.color(QPalette::Dark);
    auto bevel = [&](TBevelCut cut) {
        if (cut == TBevelCut::bvNone)
            return;
        // Light comes from the top left, so a lowered bevel is dark there. bvSpace is drawn like
        // bvRaised.
        bool lowered = cut == TBevelCut::bvLowered;
        Frame3D(p, r, lowered ? shadow : light, lowered ? light : shadow, FBevelWidth);
    };
    bevel(FBevelOuter);
    // Drawn in the face colour, the border shows as a gap between the bevels; the three calls must
    // stay in this order because each one uses up part of r.
    Frame3D(p, r, face, face, FBorderWidth);
    bevel(FBevelInner);
    if (r.isValid())
        p.fillRect(r, face);

    if (!FCaption.empty() && r.isValid()) {
        // isEnabled() rather than FEnabled, so the caption also turns grey when a parent is
        // disabled.
        p.setPen(isEnabled() ? pal.color(QPalette::ButtonText) : pal.color(QPalette::Disabled, QPalette::ButtonText));
        p.setFont(font());
        Qt::Alignment h = FAlignment == TAlignment::taLeftJustify    ? Qt::AlignLeft
                          : FAlignment == TAlignment::taRightJustify ? Qt::AlignRight
                                                                     : Qt::AlignHCenter;
        p.drawText(r, int(h | Qt::AlignVCenter | Qt::TextSingleLine),
                   QString::fromLatin1(FCaption.data(), static_cast<qsizetype>(FCaption.size())));
    }
}

void TOCPixwell::PaintImage(QPainter& p, const QImage& image)
{
    TPixwellGeometry g = Geometry();
    int fw = FrameWidth();
    QRect inner = g.inner.translated(fw, fw);
    if (!g.stretched) {
        // Covers the caption and old pixels around the picture; the stretched case needs no fill
        // because the picture covers the whole inner rectangle.
        if (inner.isValid())
            p.fillRect(inner, Qt::black);
        // Not clipped to the inner rectangle: a narrow panel shows it over the bevels.
        p.drawImage(g.picture.topLeft() + QPoint(fw, fw), image);
    } else if (inner.isValid()) {
        // Nearest pixel, as the classic stretch draws.
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(inner, image);
    }
}

void TOCPixwell::paintEvent(QPaintEvent* event)
{
    // Every paint shows the picture as it is now. (One that only renders the
    // panel elsewhere may cost an extra paint later, never a missing one.)
    FUpdateQueued = false;
    QPainter p(this);
    // Inside the inner rectangle the black fill covers all the panel draws
    // (a picture change repaints only there).
    const int fw = FrameWidth();
    // The region's bounding rectangle is tested, so separate pieces count as one area. Where a
    // fixed-size picture reaches over the bevels, its update area does too, and the panel is drawn
    // again beneath it.
    if (!Geometry().inner.translated(fw, fw).contains(event->region().boundingRect()))
        PaintPanel(p);
    if (const platform::TBitmap* picture = TPixwellPanelLink::Picture()) {
        // Rows are width * 4 bytes with no padding, so 320 pixels take 1280 bytes. Format_RGB32
        // ignores the fourth byte of a pixel. The QImage does not own this memory, which must stay
        // valid until PaintImage returns.
        const platform::TBitmap& b = *picture;
        // Drawn straight from the component's pixels, without a copy.
        PaintImage(p, QImage(reinterpret_cast<const uchar*>(b.pixels.data()), b.width, b.height, b.width * 4,
                             QImage::Format_RGB32));
    }
}
