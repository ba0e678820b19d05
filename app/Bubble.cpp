/*
 * Builds and runs the frameless help bubble with Qt widgets, taking texts, sizes and paging rules
 * from the bubble namespace. The constructor creates the parts, fills the foot from the settings
 * and then calls FormCreate, which sets the colour, the caption height and the rounded mask. A
 * showing started by the program passes through showEvent to FormShow, which places the buttons
 * and calls ShowPage. Arrow buttons and arrow keys meet in NavigateClick, which changes pageIndex_
 * and shows the page. The caption height is shared by the painted band, the button places and the
 * area that starts a drag.
 */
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

const QColor kBubbleColour(bubble::ColourRed, bubble::ColourGreen, bubble::ColourBlue);
// An ellipse 15 wide gives a radius of 7.5; the mask and the painted outline share it so that
// their corners coincide.
constexpr qreal kCornerRadius = bubble::CornerEllipse / 2.0;

void RegisterFontSubstitutes()
{
    // The static makes the lambda run once per process, however many bubbles are created.
    static const bool done = [] {
        QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
        return true;
    }();
    (void)done;
}

// Builds a key such as Help/MakerNotice and lets FootText choose between the stored value and the
// default. An absent key is passed on as an empty optional, not as an empty string.
QString Setting(const bubble::TFootSetting& setting)
{
    QSettings settings(QStringLiteral("Wendmoor"), QStringLiteral("PixwellApp"));
    const QString key = QString::fromLatin1(bubble::SettingsGroup) + QLatin1Char('/') + QString::fromLatin1(setting.name);
    const QVariant value = settings.value(key);
    std::optional<std::string> stored;
    if (value.isValid())
        stored = value.toString().toStdString();
    return QString::fromStdString(bubble::FootText(setting, stored));
}

enum class TPicture { Cross, Left, Right };

// Draws the picture in code on a transparent 9 x 8 pixmap. SpeedButton sets the same size as its
// icon size, so the two must change together.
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
        // Each arrow is a triangle 4 wide and 8 high: the right one has its tip at x = 6, the left
        // one mirrors it with the tip at x = 2.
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
    // Otherwise a clicked button could take the keyboard focus, and keys would no longer go
    // straight to the form's keyPressEvent.
    b->setFocusPolicy(Qt::NoFocus);
    b->setFixedSize(size);
    b->setIconSize(QSize(9, 8));
    QIcon icon;
    if (kind == TPicture::Cross) {
        icon.addPixmap(Picture(kind, Qt::white));
    } else {
        // The arrows need a grey picture for the disabled state they get at the first and last
        // page; the cross has none because this code does not disable it.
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

// Only styles the label as a link. The click is handled in eventFilter, which knows the link
// labels by pointer, so a further link needs an entry there too.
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

// Qt would turn the CRs of a paragraph break into blanks.
QString DisplayText(const std::string& text)
{
    const std::string shown = bubble::DisplayText(text, "\n");
    return QString::fromLatin1(shown.data(), qsizetype(shown.size()));
}

} // namespace

TBubbleForm::TBubbleForm(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint)   // stays above its owner
{
    // Comes first so that the substitute is known when the font below is resolved.
    RegisterFontSubstitutes();
    setFixedSize(bubble::Width, bubble::Height);
    setFocusPolicy(Qt::StrongFocus);   // the form gets every key; its parts take no focus
    QFont f(QStringLiteral("MS Sans Serif"), 8);
    f.setStyleHint(QFont::SansSerif);
    setFont(f);
    setWindowTitle(QStringLiteral("Skyloom Help"));

    ExitBtn = SpeedButton(this, QSize(bubble::ExitBtnWidth, bubble::ExitBtnHeight), TPicture::Cross);
    HintLabel = Label(this, bubble::HintLabel.x, bubble::HintLabel.y);
    HintLabel->setFixedSize(bubble::HintLabel.width, bubble::HintLabel.height);
    HintLabel->setWordWrap(true);
    HintLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    HeaderLabel = Label(this, bubble::HeaderLabelX, bubble::HeaderLabelY);
    QFont bold = font();
    bold.setBold(true);
    HeaderLabel->setFont(bold);
    RightBtn = SpeedButton(this, QSize(bubble::ArrowBtnSize, bubble::ArrowBtnSize), TPicture::Right);
    LeftBtn = SpeedButton(this, QSize(bubble::ArrowBtnSize, bubble::ArrowBtnSize), TPicture::Left);
    // Matches pageIndex_, which starts at 0: there is no page to the left yet.
    LeftBtn->setEnabled(false);
    Bevel1 = new QFrame(this);
    Bevel1->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    Bevel1->setGeometry(bubble::Bevel.x, bubble::Bevel.y, bubble::Bevel.width, 2);   // only the top line of the foot
    Label2 = Label(this, bubble::MakerNoticeX, bubble::MakerNoticeY);
    WWWLabel = Label(this, bubble::MakerAddressX, bubble::MakerAddressY);
    Label1 = Label(this, bubble::DistributorNoticeX, bubble::DistributorNoticeY);
    Label3 = Label(this, bubble::DistributorAddressX, bubble::DistributorAddressY);
    Label2->setText(MakerNotice());
    WWWLabel->setText(MakerAddress());
    Label1->setText(DistributorNotice());
    Label3->setText(DistributorAddress());
    MakeLink(WWWLabel);
    MakeLink(Label3);
    // There is no layout, so the foot labels must be sized to their texts after setText, and again
    // if a text is ever changed.
    for (QLabel* l : {HintLabel, HeaderLabel, Label2, WWWLabel, Label1, Label3}) {
        l->adjustSize();
        l->installEventFilter(this);
    }
    // The page text keeps its 258 x 143 box whichever page is shown; ShowPage resizes just the
    // header.
    HintLabel->setFixedSize(bubble::HintLabel.width, bubble::HintLabel.height);

    connect(ExitBtn, &QToolButton::clicked, this, [this] { ExitBtnClick(); });
    // The lambdas pass the button itself as Sender, since NavigateClick tells the direction by
    // comparing that pointer with RightBtn.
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
    // Set for the three groups so that the bubble keeps its colour when another window is active.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setColor(group, QPalette::Window, kBubbleColour);
    setPalette(pal);
    // The shape is painted as well as set: where the window system ignores
    // masks (Wayland, offscreen) the corners then stay transparent.
    setAttribute(Qt::WA_TranslucentBackground);
    // A frameless window has no native caption, so the style's title bar height serves as the
    // height of the painted band.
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

// The constructor gives the buttons no position, so until this has run they sit together at the
// form's top left corner.
void TBubbleForm::FormShow()
{
    const bubble::TButtonPlaces places = bubble::PlaceButtons(width(), captionHeight_, HeaderLabel->y());
    ExitBtn->move(places.exitBtn.x, places.exitBtn.y);
    RightBtn->move(places.rightBtn.x, places.rightBtn.y);
    LeftBtn->move(places.leftBtn.x, places.leftBtn.y);
    ShowPage();
}

void TBubbleForm::ShowPage()
{
    // The index is not checked here. It stays in 0..6 because pageIndex_ starts at 0 and is
    // afterwards taken from Navigate, which clamps it.
    const THintDesc& page = HintPages[std::size_t(pageIndex_)];
    HeaderLabel->setText(QString::fromLatin1(page.Header.data(), qsizetype(page.Header.size())));
    // Headers differ in length, so the label is resized to keep a longer one from being cut off.
    HeaderLabel->adjustSize();
    HintLabel->setText(DisplayText(page.Text));
}

// A Sender other than RightBtn means left. The arrow keys call this even while the matching button
// is disabled; Navigate then stays on the end page, so Right on page 6 gives page 6 again.
void TBubbleForm::NavigateClick(QObject* Sender)
{
    const bubble::TPaging paging = bubble::Navigate(pageIndex_, Sender == RightBtn);
    pageIndex_ = paging.pageIndex;
    LeftBtn->setEnabled(paging.leftEnabled);
    RightBtn->setEnabled(paging.rightEnabled);
    ShowPage();
}

// Goes through close() so that closeEvent turns it into hiding, as with Esc.
void TBubbleForm::ExitBtnClick()
{
    close();
}

// Opens the text on the label, so the address followed is the one the user sees. A Sender that is
// null or not a label does nothing.
void TBubbleForm::WWWLabelClick(QObject* Sender)
{
    if (auto* label = qobject_cast<QLabel*>(Sender))
        OpenWebAddress(label->text());
}

// This and the three methods below read the settings anew on each call, while the labels keep what
// was read in the constructor.
QString TBubbleForm::MakerNotice()
{
    return Setting(bubble::MakerNotice);
}

QString TBubbleForm::MakerAddress()
{
    return Setting(bubble::MakerAddress);
}

QString TBubbleForm::DistributorNotice()
{
    return Setting(bubble::DistributorNotice);
}

QString TBubbleForm::DistributorAddress()
{
    return Setting(bubble::DistributorAddress);
}

bool TBubbleForm::OpenWebAddress(const QString& address)
{
    // The address comes from a settings file: hand on only web pages, never
    // local files or other schemes that could start a program.
    const std::optional<std::string> web = bubble::WebAddressToOpen(address.toStdString());
    // StrictMode makes QUrl reject malformed text rather than repair it. A refused address yields
    // an empty QUrl, which is invalid, so both kinds of refusal end in the warning below.
    const QUrl url = web ? QUrl(QString::fromStdString(*web), QUrl::StrictMode) : QUrl();
    if (!url.isValid() || url.host().isEmpty()) {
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
            // A click counts when the left button is released inside the label. The position is
            // relative to the label, so moving off it before letting go cancels the click.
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
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored; page and button places are then already set.
    if (e->spontaneous())
        return;
    // Placed once, so a bubble that was dragged comes back where it was. On a free area of 1920 x
    // 1040 at the origin the centres are (959, 519) and (139, 140), which puts the bubble at (820,
    // 379).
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
    // Taken from the Active group, so band and outline look the same whether or not the bubble is
    // the active window.
    const QColor caption = palette().color(QPalette::Active, QPalette::Highlight);
    // The pen is centred on the form's edge, so 2 of its 4 pixels fall inside and show.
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
    // The title is centred by height: a band of 30 and a text height of 16 give a top of 7.
    p.drawText(QRect(bubble::TitleX, bubble::TitleTop(captionHeight_, textHeight), width() - bubble::TitleX, textHeight), Qt::AlignLeft | Qt::AlignTop,
               QString::fromLatin1(bubble::Title));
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

// Remembers the press in form coordinates for mouseMoveEvent. A drag needs the left button and a
// point above captionHeight_: with a height of 30, rows 0 to 29 count.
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
    // Positions are relative to the form, so moving it by the difference brings the pressed point
    // back under the pointer. A press at (50, 10) and a move to (57, 14) shift the form by (7, 4),
    // after which the pointer is at (50, 10) again; downX_ and downY_ therefore stay unchanged.
    move(x() + pos.x() - downX_, y() + pos.y() - downY_);
}

// Releasing any button ends the drag, not just the left one.
void TBubbleForm::mouseReleaseEvent(QMouseEvent*)
{
    dragging_ = false;
}

void TBubbleForm::closeEvent(QCloseEvent* e)
{
    // Closing only hides: page, place and buttons stay for the next showing.
    e->ignore();
    // As the close is refused, close() returns false and the object lives on until it is deleted.
    hide();
}
