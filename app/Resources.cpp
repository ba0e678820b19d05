/*
 * Draws the program's small pictures in code, so no image files are needed. ToolPicture prepares a
 * transparent cell and hands its painter to one Draw helper chosen by index; the helpers place
 * everything relative to X0, which is (25 - 16) / 2 = 4. BandPicture sets pixels directly to show
 * a number as four coloured blocks, and ProgramIcon paints one design at several sizes.
 */
#include "app/Resources.h"
#include "control/About.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

namespace resources {
namespace {

// Every toolbar picture is drawn on a 16-pixel square centred in the 25 x 16 cell.
constexpr int X0 = (ToolPictureWidth - 16) / 2;

const QColor Outline(40, 40, 40);

// With a one-pixel pen drawRect covers one pixel more than its width and height: the 5 x 6 plug
// body fills columns 4 to 9 and rows 5 to 11. The other outlined shapes here are measured the same
// way.
void DrawConnect(QPainter& p)
{
    // A plug going into a socket.
    p.setPen(Outline);
    p.setBrush(QColor(200, 200, 200));
    p.drawRect(X0 + 0, 5, 5, 6);           // plug body
    p.setBrush(QColor(230, 190, 60));
    p.drawRect(X0 + 6, 6, 3, 1);           // prongs
    p.drawRect(X0 + 6, 9, 3, 1);
    p.setBrush(QColor(90, 90, 90));
    p.drawRect(X0 + 10, 3, 5, 10);         // socket
    p.setPen(QPen(QColor(20, 20, 20), 2));
    p.drawLine(X0 - 3, 8, X0, 8);          // cable
}

// Paints from x to x + 13 and y + 1 to y + 11, so callers can shift it within the cell. Pen and
// brush are left changed; whatever is drawn next must set its own.
void DrawCamera(QPainter& p, int x, int y)
{
    p.setPen(Outline);
    p.setBrush(QColor(70, 110, 160));
    p.drawRect(x + 0, y + 3, 13, 8);
    p.drawRect(x + 2, y + 1, 4, 2);
    p.setBrush(QColor(20, 20, 20));
    p.drawEllipse(QPoint(x + 7, y + 7), 3, 3);
    // Without a pen the highlight is exactly 2 x 2 pixels; an outline would make it 3 x 3.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(150, 200, 255));
    p.drawRect(x + 6, y + 6, 2, 2);
}

void DrawAutoCapture(QPainter& p)
{
    // Two pixels left of the square, to leave room for the arrow.
    DrawCamera(p, X0 - 2, 0);
    // A repeat arrow at the lower right.
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(0, 140, 0), 1.6));
    p.setBrush(Qt::NoBrush);
    // Qt takes angles in sixteenths of a degree, counterclockwise from three o'clock. The arc runs
    // from 30 to 310 degrees, leaving an 80 degree gap on the right near the arrowhead.
    p.drawArc(QRectF(X0 + 10, 8, 7, 7), 30 * 16, 280 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 140, 0));
    p.drawPolygon(QPolygonF({QPointF(X0 + 15.5, 7), QPointF(X0 + 18.5, 10.5), QPointF(X0 + 14, 11)}));
    p.setRenderHint(QPainter::Antialiasing, false);
}

void DrawStop(QPainter& p)
{
    p.setPen(QColor(120, 0, 0));
    p.setBrush(QColor(210, 30, 30));
    p.drawRect(X0 + 3, 3, 10, 10);
}

void DrawConsole(QPainter& p, bool shown)
{
    // A terminal window; the triangle says what a press does (open or fold away).
    p.setPen(Outline);
    p.setBrush(QColor(200, 200, 200));
    p.drawRect(X0 + 0, 1, 15, 13);
    p.setBrush(QColor(0, 0, 128));
    p.drawRect(X0 + 1, 3, 13, 10);
    p.setPen(Qt::white);
    p.drawLine(X0 + 3, 5, X0 + 8, 5);
    p.drawLine(X0 + 3, 7, X0 + 11, 7);
    p.drawLine(X0 + 3, 9, X0 + 6, 9);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 150, 0));
    // The triangle stands right of the 16-pixel square; the window is the same in both states.
    const int x = X0 + 17;
    if (shown)
        p.drawPolygon(QPolygon({QPoint(x, 12), QPoint(x + 6, 12), QPoint(x + 3, 8)}));
    else
        p.drawPolygon(QPolygon({QPoint(x, 8), QPoint(x + 6, 8), QPoint(x + 3, 12)}));
}

void DrawSave(QPainter& p)
{
    // A diskette.
    p.setPen(Outline);
    p.setBrush(QColor(40, 70, 150));
    p.drawRect(X0 + 1, 1, 14, 14);
    p.setBrush(QColor(235, 235, 235));
    p.drawRect(X0 + 4, 1, 8, 5);
    p.setBrush(QColor(40, 70, 150));
    p.setPen(Qt::NoPen);
    p.drawRect(X0 + 9, 2, 2, 3);
    p.setBrush(Qt::white);
    p.drawRect(X0 + 4, 9, 8, 6);
}

// Painted back to front: board, paper, then the clip, which overlaps the board's top edge.
void DrawClipboard(QPainter& p)
{
    p.setPen(Outline);
    p.setBrush(QColor(170, 120, 60));
    p.drawRect(X0 + 2, 2, 12, 13);
    p.setBrush(Qt::white);
    p.drawRect(X0 + 4, 4, 8, 10);
    p.setBrush(QColor(160, 160, 160));
    p.drawRect(X0 + 5, 0, 6, 3);
    p.setPen(QColor(90, 90, 90));
    p.drawLine(X0 + 6, 7, X0 + 10, 7);
    p.drawLine(X0 + 6, 9, X0 + 10, 9);
    p.drawLine(X0 + 6, 11, X0 + 9, 11);
}

void DrawHelp(QPainter& p)
{
    // A pale yellow speech bubble with a question mark, like the help bubble itself.
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(0, 84, 227), 1));
    p.setBrush(QColor(255, 255, 240));
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(X0 + 0.5, 0.5, 15, 12), 4, 4);
    QPainterPath tail;
    tail.addPolygon(QPolygonF({QPointF(X0 + 3, 11), QPointF(X0 + 3, 15.5), QPointF(X0 + 8, 11)}));
    // Uniting the two shapes gives one outline; drawn separately, a line would cross the bubble
    // where the tail joins it.
    p.drawPath(bubble.united(tail));
    QFont f;
    // A size in pixels keeps the mark fitted to the bubble at any screen resolution, which a point
    // size would not.
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(0, 84, 227));
    // The box covers the bubble without its tail, so the mark is centred in the bubble alone.
    p.drawText(QRect(X0, 0, 16, 13), Qt::AlignCenter, QStringLiteral("?"));
    p.setRenderHint(QPainter::Antialiasing, false);
}

void DrawImageSize(QPainter& p)
{
    // A small picture and a large one: the picture at its own size or stretched.
    p.setPen(Outline);
    p.setBrush(QColor(255, 255, 255));
    p.drawRect(X0 - 1, 1, 17, 13);
    p.setBrush(QColor(110, 170, 90));
    p.drawRect(X0 + 1, 8, 6, 4);
    p.setPen(QPen(QColor(200, 40, 40), 1));
    p.drawLine(X0 + 8, 7, X0 + 13, 3);
    p.drawLine(X0 + 10, 3, X0 + 13, 3);
    p.drawLine(X0 + 13, 3, X0 + 13, 6);
}

} // namespace

QImage ToolPicture(int index)
{
    QImage img(ToolPictureWidth, ToolPictureHeight, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the cell must be cleared first. An index without a
    // case returns this empty cell.
    img.fill(Qt::transparent);
    QPainter p(&img);
    switch (index) {
    case 0: DrawConnect(p); break;
    case 1: DrawCamera(p, X0 + 1, 2); break;
    case 2: DrawAutoCapture(p); break;
    case 3: DrawStop(p); break;
    // Indexes 4 and 5 are the two states of one picture: console hidden, then shown.
    case 4: DrawConsole(p, false); break;
    case 5: DrawConsole(p, true); break;
    case 6: DrawSave(p); break;
    case 7: DrawClipboard(p); break;
    case 8: DrawHelp(p); break;
    case 9: DrawImageSize(p); break;
    default: break;
    }
    return img;
}

QImage BandPicture(int band)
{
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(Qt::white);
    // Numbers outside 1 to 16 give a plain white square.
    if (band < 1 || band > 16)
        return img;
    // Subtracting one fits 1 to 16 into four bits. Each bit becomes a block, lowest bit leftmost,
    // grey for 1 and red for 0. Band 6 gives 5, binary 0101: grey, red, grey, red. Band 1 is all
    // red and band 16 all grey.
    const unsigned bits = static_cast<unsigned>(band - 1);
    for (int k = 0; k < 4; ++k) {
        const QRgb block = (bits >> k) & 1u ? qRgb(192, 192, 192) : qRgb(255, 0, 0);
        // Block k takes columns 4k + 1 and 4k + 2, so the last one ends at column 14 and white
        // gaps stay between them.
        for (int x = 1 + 4 * k; x <= 2 + 4 * k; ++x) {
            for (int y = 2; y <= 13; ++y) {
                const bool bar = y == 4 || y == 5 || y == 10 || y == 11;
                img.setPixel(x, y, bar ? qRgb(0, 0, 0) : block);
            }
        }
    }
    return img;
}

QIcon ProgramIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64}) {
        QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        // All coordinates below are in a 32 x 32 space; the scale is 0.5 for size 16 and 1.5 for
        // size 48. It must be set before anything is painted.
        p.scale(size / 32.0, size / 32.0);
        PaintCameraPicture(p);
        // Radio waves: the camera is wireless.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(230, 120, 20), 2));
        // Both arcs are the upper right quarter of circles centred on (26, 6), with radii 5 and 2.
        p.drawArc(QRectF(21, 1, 10, 10), 0, 90 * 16);
        p.drawArc(QRectF(24, 4, 4, 4), 0, 90 * 16);
        icon.addPixmap(QPixmap::fromImage(img));
    }
    return icon;
}

} // namespace resources
