/*
 * Builds a small fixed-size modal dialog and runs it from ShowAboutBox. The constructor sets the
 * font and palette before it creates the labels and the button, so that the children take them
 * over and the labels measure their text in the right font. OK, Esc and the title bar's close
 * button all end in accept().
 */
#include "control/About.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <memory>

namespace {

// Used when the host program has no window icon of its own.
QPixmap DrawnIcon()
{
    QPixmap pm(32, 32);
    // A new QPixmap starts with undefined content, so it is cleared before drawing.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    PaintCameraPicture(p);
    return pm;
}

// The designed place and size, wider or higher only where the substitute
// font needs more room than the Windows font it was designed for.
void Place(QLabel* label, int x, int y, int w, int h)
{
    // The size hint depends on text and font, so both must be set before this call. A label
    // designed 148 wide that needs 160 gets 160; it grows right and down only.
    const QSize need = label->sizeHint();
    label->setGeometry(x, y, std::max(w, need.width()), std::max(h, need.height()));
}

} // namespace

void PaintCameraPicture(QPainter& p)
{
    // Later shapes cover earlier ones, so the order counts. The painter comes back with its pen
    // and brush changed.
    p.setPen(QPen(QColor(40, 40, 40), 1.5));
    p.setBrush(QColor(70, 110, 160));
    p.drawRoundedRect(QRectF(3, 9, 26, 18), 3, 3);
    p.drawRect(QRectF(8, 6, 7, 4));
    p.setBrush(QColor(20, 20, 20));
    p.drawEllipse(QPointF(17, 18), 6, 6);
    p.setBrush(QColor(150, 200, 255));
    p.drawEllipse(QPointF(17, 18), 2.5, 2.5);
}

TPixwellAbout::TPixwellAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    // The form's classic font; without the substitution it falls back to a bitmap font.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    QFont formFont(QStringLiteral("MS Sans Serif"));
    // Pixels, not points, keep the text in proportion to the fixed 267 x 128 layout.
    formFont.setPixelSize(11);
    setFont(formFont);

    setObjectName(QStringLiteral("PixwellAbout"));
    setWindowTitle(QStringLiteral("About"));
    setFixedSize(267, 128);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(27, 15, 32, 32);
    QIcon appIcon = QApplication::windowIcon();
    Image1->setPixmap(appIcon.isNull() ? DrawnIcon() : appIcon.pixmap(32, 32));

    NameLbl = new QLabel(QStringLiteral("Skyloom Application"), this);
    NameLbl->setObjectName(QStringLiteral("NameLbl"));
    QFont bold = formFont;
    bold.setBold(true);
    bold.setPixelSize(13);
    NameLbl->setFont(bold);
    QPalette textPal = NameLbl->palette();
    textPal.setColor(QPalette::WindowText, pal.color(QPalette::ButtonText));
    NameLbl->setPalette(textPal);
    Place(NameLbl, 64, 16, 148, 16);

    DescLbl = new QLabel(QStringLiteral("Interface for Wireless-Camera"), this);
    DescLbl->setObjectName(QStringLiteral("DescLbl"));
    Place(DescLbl, 64, 34, 139, 13);

    NoticeLbl = new QLabel(QStringLiteral("Wendmoor camera tools, version 1.0.2"), this);
    NoticeLbl->setObjectName(QStringLiteral("NoticeLbl"));
    Place(NoticeLbl, 40, 72, 193, 13);

    OkBtn = new QPushButton(QStringLiteral("OK"), this);
    OkBtn->setObjectName(QStringLiteral("OkBtn"));
    OkBtn->setGeometry(96, 96, 75, 25);
    OkBtn->setDefault(true);
    OkBtn->setAutoDefault(true);
    connect(OkBtn, &QPushButton::clicked, this, &TPixwellAbout::OkBtnClick);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        // On a free area of 1920 x 1040 at the origin the centre is (959, 519), so the box goes to
        // (826, 455).
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

void TPixwellAbout::OkBtnClick()
{
    accept();
}

void TPixwellAbout::reject()
{
    // QDialog calls reject() for the close button too, so exec() returns Accepted there as well.
    accept();
}

void ShowAboutBox()
{
    auto box = std::make_unique<TPixwellAbout>();
    box->exec();
}
