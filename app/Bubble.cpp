#include "app/Bubble.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QToolButton>
#include <QUrl>

TBubbleForm* BubbleForm = nullptr;

namespace {

const std::string kSep = "\n\r\r";   // between paragraphs

} // namespace

const std::array<THintDesc, 7> HintPages = {{
    {"USB Port",
     "Use the \"Device->USB\" menu to select the USB port to which the RF receiver is connected. " + kSep +
         "This must be done prior to any image or data transmission.  " + kSep +
         "The device driver must be proper installed!"},
    {"RF-Channel",
     "Use the \"Device->Channel\" menu to select the same band to which the camera is adjusted. " + kSep +
         "The camera radio channel can be set by a group of jumpers on the cam board. You can compare the menu "
         "images to the jumper setting to select the right channel "},
    {"Single/Auto Capture",
     "Use the \"Image\" menu to select either single or auto capture mode. " + kSep +
         "In single capture mode one image is completely transfered from the camera to the computer. After this "
         "the image is shown and can be saved or copied. In auto capture mode every approximately 3 seconds a new "
         "image is transfered to the computer. Use stop capture to freeze the current shown image. "},
    {"Console",
     "To send data to the camera and to receive messages from there open up the console with the console button "
     "in the toolbar." + kSep +
         "You can send single line messages (up to 25 char) to the camera and also to connected devices (e.g. "
         "Pebblecore)." + kSep +
         "Additional functions are available via the Popup-Menu (right mouse button)."},
    {"Messages",
     "Use the \">>>\" button or press CR to send an edited message via the USB connected transceiver to the "
     "camera. " + kSep +
         "Messages can contain none printable chars. This chars will be entered by #<char code>. # itself must be "
         "entered as #35! The char code can be 1..3 digits long (e.g. #0#13#255)."},
    {"Popup-Menu",
     "Press the right mouse button and the Popup-Menu appears. " + kSep +
         "Select \"Clear screen\" to clear all messages. Select \"CR to CR+LF\" to add a Line Feed to each "
         "incomming Carriage Return (default). Selecting the \"HEX-Emulation\" menu displays the message content "
         "as HEX-Codes. ASCII-Codes are shown where appropriate. "},
    {"Save to File",
     "The current shown image can be saved as *.BMP or *.JPG file. " + kSep +
         "Select the \"Image->Save to file...\" menu or press CTRL+S to open a file dialog box. Set the file name, "
         "the file type and press OK. " + kSep +
         "In addition to that you can also copy the current image to the clipboard. Use this option if you want "
         "to modify an image with other programs. "},
}};

namespace {

const QColor kBubbleColour(255, 255, 240);
constexpr qreal kCornerRadius = 7.5;   // corner ellipses of 15 x 15

void RegisterFontSubstitutes()
{
    static const bool done = [] {
        QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
        return true;
    }();
    (void)done;
}

QString Setting(const char* key, const char* fallback)
{
    QSettings settings(QStringLiteral("Wendmoor"), QStringLiteral("PixwellApp"));
    const QString value = settings.value(QLatin1String("Help/") + QLatin1String(key)).toString().trimmed();
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

enum class TPicture { Cross, Left, Right };

QPixmap Picture(TPicture kind, const QColor& colour)
{
    QPixmap pm(9, 8);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    if (kind == TPicture::Cross) {
        p.setPen(QPen(colour, 1.5));
        p.setRenderHint(QPainter::Antialiasing);
        p.drawLine(QPointF(1, 0.5), QPointF(8, 7.5));
        p.drawLine(QPointF(8, 0.5), QPointF(1, 7.5));
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        const QPolygon right{QPoint(2, 0), QPoint(6, 4), QPoint(2, 8)};
        const QPolygon left{QPoint(6, 0), QPoint(2, 4), QPoint(6, 8)};
        p.drawPolygon(kind == TPicture::Right ? right : left);
    }
    return pm;
}

QToolButton* SpeedButton(QWidget* parent, QSize size, TPicture kind)
{
    auto* b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setFixedSize(size);
    b->setIconSize(QSize(9, 8));
    QIcon icon;
    if (kind == TPicture::Cross) {
        icon.addPixmap(Picture(kind, Qt::white));
    } else {
        icon.addPixmap(Picture(kind, Qt::black), QIcon::Normal);
        icon.addPixmap(Picture(kind, QColor(128, 128, 128)), QIcon::Disabled);
    }
    b->setIcon(icon);
    return b;
}

QLabel* Label(QWidget* parent, int x, int y)
{
    auto* l = new QLabel(parent);
    l->move(x, y);
    return l;
}

void MakeLink(QLabel* l)
{
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, Qt::blue);
    l->setPalette(pal);
    QFont f = l->font();
    f.setUnderline(true);
    l->setFont(f);
    l->setCursor(Qt::PointingHandCursor);
}

// Windows draws LF CR CR as a paragraph break with an empty line; Qt would
// turn the CRs into blanks, so the label gets an empty line instead.
QString DisplayText(const std::string& text)
{
    return QString::fromLatin1(text.data(), qsizetype(text.size())).replace(QLatin1String("\n\r\r"), QLatin1String("\n\n"));
}

} // namespace

TBubbleForm::TBubbleForm(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint)   // stays above its owner
{
    RegisterFontSubstitutes();
    setFixedSize(279, 281);
    setFocusPolicy(Qt::StrongFocus);   // the form gets every key; its parts take no focus
    QFont f(QStringLiteral("MS Sans Serif"), 8);
    f.setStyleHint(QFont::SansSerif);
    setFont(f);
    setWindowTitle(QStringLiteral("Skyloom Help"));

    ExitBtn = SpeedButton(this, QSize(15, 14), TPicture::Cross);
    HintLabel = Label(this, 11, 48);
    HintLabel->setFixedSize(258, 143);
    HintLabel->setWordWrap(true);
    HintLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    HeaderLabel = Label(this, 10, 29);
    QFont bold = font();
    bold.setBold(true);
    HeaderLabel->setFont(bold);
    RightBtn = SpeedButton(this, QSize(17, 17), TPicture::Right);
    LeftBtn = SpeedButton(this, QSize(17, 17), TPicture::Left);
    LeftBtn->setEnabled(false);
    Bevel1 = new QFrame(this);
    Bevel1->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    Bevel1->setGeometry(9, 194, 261, 2);   // only the top line of the foot
    Label2 = Label(this, 11, 205);
    WWWLabel = Label(this, 12, 221);
    Label1 = Label(this, 12, 241);
    Label3 = Label(this, 13, 257);
    Label2->setText(MakerNotice());
    WWWLabel->setText(MakerAddress());
    Label1->setText(DistributorNotice());
    Label3->setText(DistributorAddress());
    MakeLink(WWWLabel);
    MakeLink(Label3);
    for (QLabel* l : {HintLabel, HeaderLabel, Label2, WWWLabel, Label1, Label3}) {
        l->adjustSize();
        l->installEventFilter(this);
    }
    HintLabel->setFixedSize(258, 143);

    connect(ExitBtn, &QToolButton::clicked, this, [this] { ExitBtnClick(); });
    connect(RightBtn, &QToolButton::clicked, this, [this] { NavigateClick(RightBtn); });
    connect(LeftBtn, &QToolButton::clicked, this, [this] { NavigateClick(LeftBtn); });

    FormCreate();
}

TBubbleForm::~TBubbleForm()
{
    FormDestroy();
}

void TBubbleForm::FormCreate()
{
    QPalette pal = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setColor(group, QPalette::Window, kBubbleColour);
    setPalette(pal);
    // The shape is painted as well as set: where the window system ignores
    // masks (Wayland, offscreen) the corners then stay transparent.
    setAttribute(Qt::WA_TranslucentBackground);
    captionHeight_ = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, width(), height()), kCornerRadius, kCornerRadius);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void TBubbleForm::FormDestroy()
{
    // Only the registered bubble clears the reference.
    if (BubbleForm == this)
        BubbleForm = nullptr;
}

void TBubbleForm::FormShow()
{
    ExitBtn->move(width() - ExitBtn->width() - 8, (captionHeight_ - ExitBtn->height()) / 2 + 1);
    RightBtn->move(ExitBtn->x() + ExitBtn->width() - RightBtn->width(), HeaderLabel->y());
    LeftBtn->move(RightBtn->x() - LeftBtn->width() - 2, HeaderLabel->y());
    ShowPage();
}

void TBubbleForm::ShowPage()
{
    const THintDesc& page = HintPages[std::size_t(pageIndex_)];
    HeaderLabel->setText(QString::fromLatin1(page.Header.data(), qsizetype(page.Header.size())));
    HeaderLabel->adjustSize();
    HintLabel->setText(DisplayText(page.Text));
}

void TBubbleForm::NavigateClick(QObject* Sender)
{
    LeftBtn->setEnabled(true);
    RightBtn->setEnabled(true);
    if (Sender == RightBtn) {
        if (pageIndex_ < 6)
            ++pageIndex_;
        if (pageIndex_ == 6)
            RightBtn->setEnabled(false);
    } else {
        if (pageIndex_ > 0)
            --pageIndex_;
        if (pageIndex_ == 0)
            LeftBtn->setEnabled(false);
    }
    ShowPage();
}

void TBubbleForm::ExitBtnClick()
{
    close();
}

void TBubbleForm::WWWLabelClick(QObject* Sender)
{
    if (auto* label = qobject_cast<QLabel*>(Sender))
        OpenWebAddress(label->text());
}

QString TBubbleForm::MakerNotice()
{
    return Setting("MakerNotice", "Camera and software made by Wendmoor:");
}

QString TBubbleForm::MakerAddress()
{
    return Setting("MakerAddress", "https://www.wendmoor.example/");
}

QString TBubbleForm::DistributorNotice()
{
    return Setting("DistributorNotice", "Distributed by Velmora:");
}

QString TBubbleForm::DistributorAddress()
{
    return Setting("DistributorAddress", "https://www.velmora.example/");
}

bool TBubbleForm::OpenWebAddress(const QString& address)
{
    // The address comes from a settings file: hand on only web pages, never
    // local files or other schemes that could start a program.
    const QUrl url = QUrl::fromUserInput(address.trimmed());
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qWarning("Not a web address, not opened: %s", qPrintable(address));
        return false;
    }
    QDesktopServices::openUrl(url);
    return true;
}

bool TBubbleForm::eventFilter(QObject* watched, QEvent* e)
{
    // Presses on the labels belong to the labels, not to the form's dragging.
    if (qobject_cast<QLabel*>(watched) && watched->parent() == this) {
        if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick)
            return true;
        if (e->type() == QEvent::MouseButtonRelease) {
            auto* me = static_cast<QMouseEvent*>(e);
            auto* label = static_cast<QLabel*>(watched);
            if ((watched == WWWLabel || watched == Label3) && me->button() == Qt::LeftButton &&
                label->rect().contains(me->position().toPoint()))
                WWWLabelClick(watched);
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void TBubbleForm::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (e->spontaneous())
        return;
    if (!shownOnce_) {
        shownOnce_ = true;
        // Centred unless the owner placed it before showing it.
        if (QScreen* s = screen(); s && !testAttribute(Qt::WA_Moved))
            move(s->availableGeometry().center() - rect().center());
    }
    FormShow();
}

void TBubbleForm::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setClipRegion(mask());
    p.fillRect(rect(), kBubbleColour);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor caption = palette().color(QPalette::Active, QPalette::Highlight);
    p.setPen(QPen(caption, 4));
    p.setBrush(kBubbleColour);
    p.drawRoundedRect(QRectF(0, 0, width(), height()), kCornerRadius, kCornerRadius);
    p.setBrush(caption);
    p.drawRoundedRect(QRectF(0, 0, width(), captionHeight_), kCornerRadius, kCornerRadius);

    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    p.setPen(palette().color(QPalette::Active, QPalette::HighlightedText));
    const int textHeight = QFontMetrics(f).height();
    p.drawText(QRect(11, (captionHeight_ - textHeight) / 2, width() - 11, textHeight), Qt::AlignLeft | Qt::AlignTop,
               QStringLiteral("Skyloom Help"));
}

void TBubbleForm::keyPressEvent(QKeyEvent* e)
{
    const int key = e->key();
    if (key == Qt::Key_Escape)
        close();
    if (key == Qt::Key_Left)
        NavigateClick(LeftBtn);
    if (key == Qt::Key_Right)
        NavigateClick(RightBtn);
    // Enter and Esc end here, without a beep or a default button.
    if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Left ||
        key == Qt::Key_Right) {
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

void TBubbleForm::mousePressEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    downX_ = pos.x();
    downY_ = pos.y();
    dragging_ = e->button() == Qt::LeftButton && downY_ < captionHeight_;
}

void TBubbleForm::mouseMoveEvent(QMouseEvent* e)
{
    if (!dragging_)
        return;
    const QPoint pos = e->position().toPoint();
    move(x() + pos.x() - downX_, y() + pos.y() - downY_);
}

void TBubbleForm::mouseReleaseEvent(QMouseEvent*)
{
    dragging_ = false;
}

void TBubbleForm::closeEvent(QCloseEvent* e)
{
    // Closing only hides: page, place and buttons stay for the next showing.
    e->ignore();
    hide();
}
