#include "app/View.h"

#include "app/Bubble.h"
#include "app/Console.h"
#include "app/MainTexts.h"
#include "app/PixwellControl_TLB.h"
#include "app/PixwellPicture.h"
#include "app/Registration.h"
#include "app/StoredDevice.h"
#include "app/Resources.h"
#include "control/About.h"
#include "platform/MessageBox.h"
#include "platform/com/Text.h"

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QImageReader>
#include <QPointer>
#include <QProcess>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string_view>

#ifndef SKYLOOM_DOCDIR
#define SKYLOOM_DOCDIR ""
#endif

TMainForm* MainForm = nullptr;

namespace {

// The shared texts are Latin-1.
QString Text(std::string_view text)
{
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

} // namespace

const QString TMainForm::SaveDialogTitle = Text(maintexts::SaveDialogTitle);
const QString TMainForm::SaveDialogFilter = Text(maintexts::SaveDialogFilter);
const QString TMainForm::SaveDialogDefaultExt = Text(maintexts::SaveDialogDefaultExt);
const QString TMainForm::DocumentationName = Text(maintexts::DocumentationName);

namespace {

// Designed outer sizes. Until the window manager has framed the window they
// are the client's; then the client gives the frame its share (FollowFrame).
constexpr int DesignedWidth = 398;
constexpr int DesignedHeight = 557;
constexpr int MaxWidth = 660;
constexpr int MaxHeight = 789;
constexpr int ConsoleDesignedHeight = 219;
constexpr int ConsoleMinHeight = 50;
constexpr int PanelMinWidth = 390;
constexpr int PanelMinHeight = 270;
constexpr int ToolBarHeight = 26;


// Texts cross to the control as wide strings; the 8-bit side is Latin-1
// (a character beyond it becomes "?", as the system's conversion does).
std::u16string ToWide(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    return platform::com::Latin1ToU16(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// Runs a handler and shows whatever error it lets through, as the class
// library's general error display does; the window stays usable.
template <class Handler>
void ShowingErrors(Handler&& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        TMainForm::ShowError(e);
    }
}

QIcon ToolIcon(int picture)
{
    return QIcon(QPixmap::fromImage(resources::ToolPicture(picture)));
}

// A menu item with its component name and hint.
QAction* AddItem(QMenu* menu, const QString& name, const QString& caption, const QString& hint = {})
{
    QAction* a = menu->addAction(caption);
    a->setObjectName(name);
    a->setStatusTip(hint);
    return a;
}

// A menu item as the shared table has it.
QAction* AddItem(QMenu* menu, std::string_view name)
{
    const maintexts::TMenuEntry& e = maintexts::MenuEntry(name);
    return AddItem(menu, Text(e.name), Text(e.caption), Text(e.hint));
}

// A menu of the menu bar, or a submenu, as the shared table has it.
template <class Parent>
QMenu* AddMenu(Parent* parent, std::string_view name)
{
    const maintexts::TMenuEntry& e = maintexts::MenuEntry(name);
    QMenu* menu = parent->addMenu(Text(e.caption));
    menu->setObjectName(Text(e.name));
    menu->menuAction()->setStatusTip(Text(e.hint));
    return menu;
}

void AddSeparatorItem(QMenu* menu, std::string_view name)
{
    menu->addSeparator()->setObjectName(Text(maintexts::MenuEntry(name).name));
}

// The class library's shortcut encoding as a key sequence.
QKeySequence Shortcut(int vcl)
{
    const int key = vcl & 0xFF;
    const Qt::Key qtKey = key == maintexts::ShortcutF1 ? Qt::Key_F1 : Qt::Key(Qt::Key_A + (key - 'A'));
    return vcl & maintexts::ShortcutCtrl ? QKeySequence(Qt::CTRL | qtKey) : QKeySequence(qtKey);
}

// The form's filter "name|patterns|name|patterns" as Qt name filters. Qt
// separates patterns with blanks, so ";" lists become blank lists.
QStringList NameFilters(const QString& vclFilter)
{
    const QStringList parts = vclFilter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i];
        const QString patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts).join(QLatin1Char(' '));
        const qsizetype open = name.lastIndexOf(QLatin1Char('('));
        if (open > 0 && name.endsWith(QLatin1Char(')')))
            name = name.left(open).trimmed();
        filters << QStringLiteral("%1 (%2)").arg(name, patterns);
    }
    return filters;
}

// Qt's file dialog writes its own state (folders visited, view, sidebar) into
// the QtProject settings that every Qt program shares, when it is destroyed.
// The program stores its two settings and nothing else, so that write is
// undone: the group goes back to what it was, a file that was not there goes.
class TQtDialogStateKeeper {
public:
    TQtDialogStateKeeper()
    {
        QSettings store(QSettings::UserScope, QStringLiteral("QtProject"));
        existed_ = QFileInfo::exists(store.fileName());
        store.beginGroup(Group);
        for (const QString& key : store.allKeys())
            saved_.insert(key, store.value(key));
    }
    ~TQtDialogStateKeeper()
    {
        QSettings store(QSettings::UserScope, QStringLiteral("QtProject"));
        store.remove(Group);
        for (auto it = saved_.cbegin(); it != saved_.cend(); ++it)
            store.setValue(Group + QLatin1Char('/') + it.key(), it.value());
        store.sync();
        if (!existed_ && store.allKeys().isEmpty())
            QFile::remove(store.fileName());
    }
    TQtDialogStateKeeper(const TQtDialogStateKeeper&) = delete;
    TQtDialogStateKeeper& operator=(const TQtDialogStateKeeper&) = delete;

private:
    inline static const QString Group = QStringLiteral("FileDialog");
    bool existed_ = false;
    QMap<QString, QVariant> saved_;
};

// The save-picture dialog: a save dialog with a preview of the picture file
// under the cursor. Qt's own dialog, since the desktop's cannot take the
// preview; a name in a folder that does not exist is refused here.
class TSavePictureDialog : public QFileDialog {
public:
    explicit TSavePictureDialog(QWidget* parent) : QFileDialog(parent, TMainForm::SaveDialogTitle)
    {
        setObjectName(QStringLiteral("SavePictureDialog"));
        setOption(QFileDialog::DontUseNativeDialog);
        setAcceptMode(QFileDialog::AcceptSave);
        setFileMode(QFileDialog::AnyFile);
        setNameFilters(NameFilters(TMainForm::SaveDialogFilter));
        selectNameFilter(nameFilters().value(0));
        // The stored extension reads "*.bmp"; Qt wants only the suffix itself.
        QString suffix = TMainForm::SaveDialogDefaultExt;
        suffix.remove(QLatin1Char('*'));
        if (suffix.startsWith(QLatin1Char('.')))
            suffix.remove(0, 1);
        setDefaultSuffix(suffix);
        setSizeGripEnabled(true);
        AddPreview();
    }

    void accept() override
    {
        const QFileInfo chosen(selectedFiles().value(0));
        if (!chosen.fileName().isEmpty() && !chosen.isDir() && !chosen.dir().exists()) {
            platform::ShowMessageBox(platform::TMessageKind::Warning, windowTitle().toStdString(),
                                     QStringLiteral("%1\nThe path does not exist.\nCheck the path and try again.")
                                         .arg(QDir::toNativeSeparators(chosen.filePath()))
                                         .toStdString());
            return;
        }
        QFileDialog::accept();
    }

private:
    void AddPreview()
    {
        // Qt's dialog lays itself out in a grid; the preview takes a column
        // beside the file list.
        auto* grid = qobject_cast<QGridLayout*>(layout());
        if (!grid)
            return;
        auto* box = new QWidget(this);
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        auto* caption = new QLabel(box);
        caption->setObjectName(QStringLiteral("PreviewSize"));
        caption->setAlignment(Qt::AlignCenter);
        auto* picture = new QLabel(box);
        picture->setObjectName(QStringLiteral("Preview"));
        picture->setFixedSize(PreviewBox + QSize(4, 4));
        picture->setAlignment(Qt::AlignCenter);
        picture->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        column->addWidget(caption);
        column->addWidget(picture);
        column->addStretch();
        grid->addWidget(box, 1, grid->columnCount());
        connect(this, &QFileDialog::currentChanged, box, [caption, picture](const QString& path) {
            QSize full;
            const QImage image = PreviewOf(path, full);
            caption->setText(image.isNull() ? QString() : QStringLiteral("(%1x%2)").arg(full.width()).arg(full.height()));
            picture->setPixmap(QPixmap::fromImage(image));
        });
    }

    // The picture in `path` scaled to fit the preview, and its own size; null
    // for anything else. A picture too big to read at once is not previewed.
    static QImage PreviewOf(const QString& path, QSize& full)
    {
        if (!QFileInfo(path).isFile())
            return {};
        QImageReader reader(path);
        full = reader.size();
        if (full.isEmpty() || qint64(full.width()) * full.height() > 4096 * 4096)
            return {};
        if (full.width() > PreviewBox.width() || full.height() > PreviewBox.height())
            reader.setScaledSize(full.scaled(PreviewBox, Qt::KeepAspectRatio));
        return reader.read();
    }

    static constexpr QSize PreviewBox {160, 120};
};

} // namespace

// ---------------------------------------------------------------------------
// TBevelPanel

TBevelPanel::TBevelPanel(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::NoFrame);
    setAutoFillBackground(true);
}

void TBevelPanel::paintEvent(QPaintEvent* e)
{
    QFrame::paintEvent(e);
    QPainter p(this);
    // Border width 1, then the lowered inner bevel: shadow top-left, light bottom-right.
    const QRect r = rect().adjusted(1, 1, -2, -2);
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

// ---------------------------------------------------------------------------
// TSplitter

TSplitter::TSplitter(QWidget* parent) : QWidget(parent)
{
    setCursor(Qt::SizeVerCursor);
    setFixedHeight(Thickness);
}

void TSplitter::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        dragging_ = true;
        grabY_ = e->position().toPoint().y();
    }
}

void TSplitter::mouseMoveEvent(QMouseEvent* e)
{
    if (dragging_) {
        const int dy = e->position().toPoint().y() - grabY_;
        if (dy != 0)
            emit Dragged(dy);
    }
}

void TSplitter::mouseReleaseEvent(QMouseEvent*)
{
    dragging_ = false;
}

void TSplitter::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
}

// ---------------------------------------------------------------------------
// TClientArea

TClientArea::TClientArea(QWidget* parent) : QWidget(parent) {}

void TClientArea::SetParts(QWidget* top, TSplitter* splitter, QWidget* rest, int restMinHeight)
{
    top_ = top;
    splitter_ = splitter;
    rest_ = rest;
    restMin_ = restMinHeight;
    topHeight_ = top->height();
    connect(splitter_, &TSplitter::Dragged, this, &TClientArea::SplitterDragged);
    rest_->installEventFilter(this);
    splitter_->installEventFilter(this);
}

void TClientArea::SetTopAligned(bool aligned)
{
    if (aligned && !topAligned_ && top_)
        topHeight_ = top_->height();   // keeps its present height
    topAligned_ = aligned;
    updateGeometry();
    Arrange();
}

QSize TClientArea::minimumSizeHint() const
{
    if (!top_)
        return QWidget::minimumSizeHint();
    const int w = std::max(top_->minimumWidth(), rest_ ? rest_->minimumWidth() : 0);
    int h = top_->minimumHeight();
    if (topAligned_) {
        h = std::max(h, topHeight_);
        if (splitter_->isVisibleTo(this))
            h += TSplitter::Thickness;
        if (rest_->isVisibleTo(this))
            h += restMin_;
    }
    return {w, h};
}

QSize TClientArea::sizeHint() const
{
    return minimumSizeHint();
}

void TClientArea::resizeEvent(QResizeEvent*)
{
    Arrange();
}

void TClientArea::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    Arrange();
}

bool TClientArea::eventFilter(QObject* watched, QEvent* e)
{
    if ((watched == rest_ || watched == splitter_) && (e->type() == QEvent::Show || e->type() == QEvent::Hide)) {
        updateGeometry();
        Arrange();
    }
    return QWidget::eventFilter(watched, e);
}

void TClientArea::Arrange()
{
    // Before the window is shown this area has no real size yet.
    if (!top_ || !isVisible())
        return;
    const int w = width();
    const int h = height();
    if (!topAligned_) {
        top_->setGeometry(0, 0, w, h);
        return;
    }
    top_->setGeometry(0, 0, w, topHeight_);
    int y = topHeight_;
    if (splitter_->isVisibleTo(this)) {
        splitter_->setGeometry(0, y, w, TSplitter::Thickness);
        y += TSplitter::Thickness;
    }
    if (rest_->isVisibleTo(this))
        rest_->setGeometry(0, y, w, std::max(h - y, restMin_));
}

void TClientArea::SplitterDragged(int dy)
{
    const int room = height() - TSplitter::Thickness - restMin_;
    const int wanted = std::clamp(topHeight_ + dy, top_->minimumHeight(), std::max(room, top_->minimumHeight()));
    if (wanted != topHeight_) {
        topHeight_ = wanted;
        updateGeometry();   // the window's smallest height follows
        Arrange();
    }
}

// ---------------------------------------------------------------------------
// TMainForm

template <class Sender, class Signal, class Handler>
void TMainForm::Wire(Sender* sender, Signal signal, Handler handler)
{
    connect(sender, signal, this, [this, handler] { ShowingErrors([&] { (this->*handler)(); }); });
}

void TMainForm::ShowError(const std::exception& e)
{
    platform::ShowMessageBox(platform::TMessageKind::Error, "Skyloom", e.what());
}

TMainForm::TMainForm(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                              | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("MainForm"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    CreateComponents();
    FormCreate();
    if (!MainForm)
        MainForm = this;

    // A device that vanishes (adapter pulled, simulator ended) closes the port
    // in the control; without this watch the window would go on saying
    // "Port N connected". Only that change is followed: what the window shows
    // at start and after the user's own commands stays as before.
    ConnectionWatch = new QTimer(this);
    ConnectionWatch->setInterval(250);
    connect(ConnectionWatch, &QTimer::timeout, this, [this] {
        if (!shownConnected_)
            return;
        try {
            if (PixwellCtrl->IsConnected() == 0)
                UpdateConnectionState();
        } catch (const std::exception&) {
            // Shown at the user's next command instead.
        }
    });
    ConnectionWatch->start();
}

TMainForm::~TMainForm()
{
    // FormDestroy: the terminal goes first, the bubble with the window; no
    // text may reach the terminal after it.
    PixwellCtrl->OnReceive().Clear();
    delete Terminal;
    Terminal = nullptr;
    if (MainForm == this)
        MainForm = nullptr;
}

QToolButton* TMainForm::AddToolButton(const char* name, int picture, const QString& hint, bool tooltip)
{
    auto* b = new QToolButton(ToolBar2);
    b->setObjectName(QString::fromLatin1(name));
    b->setIcon(ToolIcon(picture));
    b->setIconSize(QSize(resources::ToolPictureWidth, resources::ToolPictureHeight));
    b->setAutoRaise(true);
    b->setFixedWidth(maintexts::ToolButtonWidth);
    b->setStatusTip(hint);
    if (tooltip)
        b->setToolTip(hint);
    ToolBar2->addWidget(b);
    return b;
}

void TMainForm::AddSeparator(const char* name)
{
    auto* sep = new QWidget(ToolBar2);
    sep->setObjectName(QString::fromLatin1(name));
    sep->setFixedWidth(maintexts::ToolSeparatorWidth);
    ToolBar2->addWidget(sep);
}

void TMainForm::CreateComponents()
{
    // The form's classic font; it needs a substitute on this platform.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    QFont formFont(QStringLiteral("MS Sans Serif"));
    formFont.setPixelSize(11);
    setFont(formFont);

    setWindowTitle(Text(maintexts::Caption));
    setMaximumSize(MaxWidth, MaxHeight);
    resize(DesignedWidth, DesignedHeight);

    ClientArea = new TClientArea(this);
    ClientArea->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(ClientArea);

    PixwellPanel = new TBevelPanel(ClientArea);
    PixwellPanel->setObjectName(QStringLiteral("PixwellPanel"));
    PixwellPanel->setMinimumSize(PanelMinWidth, PanelMinHeight);
    PixwellPanel->resize(PanelMinWidth, PanelMinHeight);
    PixwellPanel->installEventFilter(this);

    CreateToolBar();

    // Loading the form creates the control with its stored state.
    PixwellCtrl = new TPixwell(PixwellPanel);
    PixwellCtrl->setObjectName(QStringLiteral("PixwellCtrl"));
    PixwellCtrl->setGeometry(2, 28, TPixwell::DesignedWidth, TPixwell::DesignedHeight);
    PixwellCtrl->OnReceive().Bind(this, &TMainForm::PixwellCtrlReceive);
    PixwellPanelResize();   // the toolbar across the panel

    Splitter = new TSplitter(ClientArea);
    Splitter->setObjectName(QStringLiteral("Splitter"));

    CreateConsoleArea();
    ClientArea->SetParts(PixwellPanel, Splitter, ConsolePanel, ConsoleMinHeight);
    ClientArea->SetTopAligned(true);

    auto* bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("StatusBar"));
    bar->setSizeGripEnabled(true);
    StatusPanels[0] = new QLabel(Text(maintexts::StatusAtStart), bar);
    StatusPanels[0]->setFixedWidth(100);
    StatusPanels[0]->setAlignment(Qt::AlignCenter);
    StatusPanels[1] = new QLabel(bar);
    StatusPanels[1]->setMinimumWidth(50);
    for (QLabel* l : StatusPanels)
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    bar->addWidget(StatusPanels[0]);
    bar->addWidget(StatusPanels[1], 1);
    setStatusBar(bar);

    CreateMenus();
}

void TMainForm::CreateToolBar()
{
    PixwellToolBar = new QWidget(PixwellPanel);
    PixwellToolBar->setObjectName(QStringLiteral("PixwellToolBar"));
    ToolBar2 = new QToolBar(PixwellToolBar);
    ToolBar2->setObjectName(QStringLiteral("ToolBar2"));
    ToolBar2->setMovable(false);
    ToolBar2->setFloatable(false);
    ToolBar2->setIconSize(QSize(resources::ToolPictureWidth, resources::ToolPictureHeight));
    ToolBar2->setContentsMargins(0, 0, 0, 0);
    // The buttons sit edge to edge, as on the platform's toolbar: with the
    // style's gaps they would not fit a panel of the smallest width, and the
    // last ones would move into an overflow menu.
    ToolBar2->layout()->setSpacing(0);
    ToolBar2->layout()->setContentsMargins(0, 0, 0, 0);

    const std::pair<std::string_view, QToolButton**> members[] = {
        {"ConnectBtn", &ConnectBtn},         {"SingleCaptureBtn", &SingleCaptureBtn},
        {"AutoCaptureBtn", &AutoCaptureBtn}, {"StopCaptureBtn", &StopCaptureBtn},
        {"ImageSizeBtn", &ImageSizeBtn},     {"ConsoleBtn", &ConsoleBtn},
        {"SaveFileBtn", &SaveFileBtn},       {"CopyClipboardBtn", &CopyClipboardBtn},
        {"HelpBtn", &HelpBtn},
    };
    for (const maintexts::TToolEntry& t : maintexts::ToolBar()) {
        if (t.picture < 0) {
            AddSeparator(t.name.data());
            continue;
        }
        QToolButton* b = AddToolButton(t.name.data(), t.picture, Text(t.hint), t.tooltip);
        b->setEnabled(t.enabledAtStart);
        for (const auto& [name, member] : members)
            if (name == t.name)
                *member = b;
    }
    ConnectBtn->setCheckable(true);

    Wire(ConnectBtn, &QToolButton::clicked, &TMainForm::ConnectBtnClick);
    Wire(SingleCaptureBtn, &QToolButton::clicked, &TMainForm::SingleCaptureMenuClick);
    Wire(AutoCaptureBtn, &QToolButton::clicked, &TMainForm::AutoCaptureMenuClick);
    Wire(StopCaptureBtn, &QToolButton::clicked, &TMainForm::StopCaptureMenuClick);
    Wire(ImageSizeBtn, &QToolButton::clicked, &TMainForm::ImageSizeBtnClick);
    Wire(ConsoleBtn, &QToolButton::clicked, &TMainForm::ConsoleBtnClick);
    Wire(SaveFileBtn, &QToolButton::clicked, &TMainForm::SaveClick);
    Wire(CopyClipboardBtn, &QToolButton::clicked, &TMainForm::CopytoClipboardClick);
    Wire(HelpBtn, &QToolButton::clicked, &TMainForm::HelpBtnClick);
}

void TMainForm::CreateConsoleArea()
{
    ConsolePanel = new TBevelPanel(ClientArea);
    ConsolePanel->setObjectName(QStringLiteral("ConsolePanel"));
    ConsolePanel->setMinimumHeight(ConsoleMinHeight);
    ConsolePanel->resize(PanelMinWidth, ConsoleDesignedHeight);
    auto* layout = new QVBoxLayout(ConsolePanel);
    layout->setContentsMargins(TBevelPanel::Inset, TBevelPanel::Inset, TBevelPanel::Inset, TBevelPanel::Inset);
    layout->setSpacing(0);

    ControlBar2 = new QWidget(ConsolePanel);
    ControlBar2->setObjectName(QStringLiteral("ControlBar2"));
    auto* barLayout = new QHBoxLayout(ControlBar2);
    barLayout->setContentsMargins(0, 0, 0, 0);
    ToolBar1 = new QToolBar(ControlBar2);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"));
    QFont mono(QStringLiteral("Courier New"));
    mono.setPixelSize(13);
    ToolBar1->setFont(mono);
    barLayout->addWidget(ToolBar1);

    MessageEdit = new QLineEdit(ToolBar1);
    MessageEdit->setObjectName(QStringLiteral("MessageEdit"));
    MessageEdit->setFixedWidth(336);
    MessageEdit->setMaxLength(maintexts::MessageMaxLength);
    MessageEdit->setFont(mono);
    MessageEdit->installEventFilter(this);
    ToolBar1->addWidget(MessageEdit);

    SendBtn = new QToolButton(ToolBar1);
    SendBtn->setObjectName(QStringLiteral("SendBtn"));
    SendBtn->setText(Text(maintexts::SendCaption));
    SendBtn->setFont(mono);
    SendBtn->setAutoRaise(true);
    SendBtn->setMinimumWidth(36);
    SendBtn->setStatusTip(Text(maintexts::SendHint));
    SendBtn->setToolTip(Text(maintexts::SendHint));
    SendBtn->setEnabled(false);
    ToolBar1->addWidget(SendBtn);
    layout->addWidget(ControlBar2);

    Wire(MessageEdit, &QLineEdit::textChanged, &TMainForm::MessageEditChange);
    Wire(SendBtn, &QToolButton::clicked, &TMainForm::SendBtnClick);

    ConsolePopupMenu = new QMenu(this);
    ConsolePopupMenu->setObjectName(QStringLiteral("ConsolePopupMenu"));
    ConsoleClear = AddItem(ConsolePopupMenu, "ConsoleClear");
    AddSeparatorItem(ConsolePopupMenu, "N2");
    ConsoleCRLF = AddItem(ConsolePopupMenu, "ConsoleCRLF");
    ConsoleCRLF->setCheckable(true);
    ConsoleHex = AddItem(ConsolePopupMenu, "ConsoleHex");
    ConsoleHex->setCheckable(true);
    Wire(ConsolePopupMenu, &QMenu::aboutToShow, &TMainForm::ConsolePopupMenuPopup);
    Wire(ConsoleClear, &QAction::triggered, &TMainForm::ConsoleClearClick);
    Wire(ConsoleCRLF, &QAction::triggered, &TMainForm::ConsoleCRLFClick);
    Wire(ConsoleHex, &QAction::triggered, &TMainForm::ConsoleHexClick);
}

void TMainForm::CreateMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu"));
    DeviceMenu = AddMenu(bar, "DeviceMenu");
    ConnectMenu = AddItem(DeviceMenu, "ConnectMenu");
    AddSeparatorItem(DeviceMenu, "N6");
    USBMenu = AddMenu(DeviceMenu, "USBMenu");
    for (int k = 0; k < maintexts::PortCount; ++k) {
        QAction* a = AddItem(USBMenu, QString::fromStdString(maintexts::PortName(k)),
                             QString::fromStdString(maintexts::PortCaption(k)));
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, [this, a] { ShowingErrors([&] { PortsClick(a); }); });
        PortItems[k] = a;
    }
    ChannelMenu = AddMenu(DeviceMenu, "ChannelMenu");
    for (int k = 0; k < maintexts::BandCount; ++k) {
        QAction* a = AddItem(ChannelMenu, QString::fromStdString(maintexts::BandName(k)),
                             QString::fromStdString(maintexts::BandCaption(k)));
        a->setIcon(QIcon(QPixmap::fromImage(resources::BandPicture(k + 1))));
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, [this, a] { ShowingErrors([&] { ChannelsClick(a); }); });
        BandItems[k] = a;
    }
    AddSeparatorItem(DeviceMenu, "N5");
    ExitMenu = AddItem(DeviceMenu, "ExitMenu");

    ImageMenu = AddMenu(bar, "ImageMenu");
    SingleCaptureMenu = AddItem(ImageMenu, "SingleCaptureMenu");
    AutoCaptureMenu = AddItem(ImageMenu, "AutoCaptureMenu");
    StopCaptureMenu = AddItem(ImageMenu, "StopCaptureMenu");
    AddSeparatorItem(ImageMenu, "N1");
    Save1 = AddItem(ImageMenu, "Save1");
    CopytoClipboard1 = AddItem(ImageMenu, "CopytoClipboard1");

    Help1 = AddMenu(bar, "Help1");
    PixwellHelp = AddItem(Help1, "PixwellHelp");
    PixwellDoc = AddItem(Help1, "PixwellDoc");
    AddSeparatorItem(Help1, "N3");
    VelmoraHomepage1 = AddItem(Help1, "VelmoraHomepage1");
    AddSeparatorItem(Help1, "N4");
    About1 = AddItem(Help1, "About1");
    for (QAction* a : {Save1, CopytoClipboard1, PixwellHelp})
        a->setShortcut(Shortcut(maintexts::MenuEntry(a->objectName().toStdString()).shortcut));

    // The menu bar's shortcuts work wherever the focus is in the window.
    for (QAction* a : {Save1, CopytoClipboard1, PixwellHelp})
        a->setShortcutContext(Qt::WindowShortcut);

    Wire(DeviceMenu, &QMenu::aboutToShow, &TMainForm::DeviceMenuClick);
    Wire(ConnectMenu, &QAction::triggered, &TMainForm::ConnectBtnClick);
    Wire(USBMenu, &QMenu::aboutToShow, &TMainForm::USBMenuClick);
    Wire(ChannelMenu, &QMenu::aboutToShow, &TMainForm::ChannelMenuClick);
    Wire(ExitMenu, &QAction::triggered, &TMainForm::ExitMenuClick);
    Wire(ImageMenu, &QMenu::aboutToShow, &TMainForm::ImageMenuClick);
    Wire(SingleCaptureMenu, &QAction::triggered, &TMainForm::SingleCaptureMenuClick);
    Wire(AutoCaptureMenu, &QAction::triggered, &TMainForm::AutoCaptureMenuClick);
    Wire(StopCaptureMenu, &QAction::triggered, &TMainForm::StopCaptureMenuClick);
    Wire(Save1, &QAction::triggered, &TMainForm::SaveClick);
    Wire(CopytoClipboard1, &QAction::triggered, &TMainForm::CopytoClipboardClick);
    Wire(PixwellHelp, &QAction::triggered, &TMainForm::HelpBtnClick);
    Wire(PixwellDoc, &QAction::triggered, &TMainForm::PixwellDocClick);
    Wire(VelmoraHomepage1, &QAction::triggered, &TMainForm::VelmoraHomepage1Click);
    Wire(About1, &QAction::triggered, &TMainForm::About1Click);
    USBMenuClick();   // the port items' hints
}

void TMainForm::FormCreate()
{
    Terminal = new TOCConsole(ConsolePanel);
    Terminal->setObjectName(QStringLiteral("Terminal"));
    static_cast<QVBoxLayout*>(ConsolePanel->layout())->addWidget(Terminal, 1);
    // Output only: no focus, no caret, no keys; a right click reaches the panel.
    Terminal->setEnabled(false);
    Terminal->SetCRtoCRLF(true);
    Terminal->setFocusPolicy(Qt::NoFocus);
    ConsolePanel->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ConsolePanel, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { ConsolePopupMenu->popup(ConsolePanel->mapToGlobal(pos)); });
    ShowConsole(false);
}

// ---------------------------------------------------------------------------
// Showing, closing, settings

void TMainForm::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    if (e->spontaneous())
        return;
    if (!centredOnce_) {
        centredOnce_ = true;
        // The frame is looked at once the window is on the screen.
        if (QWindow* window = windowHandle())
            window->installEventFilter(this);
        setGeometry(QRect(CentredPosition(size(), Frame()), size()));
        centrePending_ = true;   // again once the frame is known
    }
    FormShow();
}

QPoint TMainForm::CentredPosition(QSize client, QMargins frame) const
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return pos();
    const QSize outer = client.grownBy(frame);
    const QPoint corner = screen->availableGeometry().center() - QPoint(outer.width() / 2, outer.height() / 2);
    return corner + QPoint(frame.left(), frame.top());
}

QMargins TMainForm::Frame() const
{
    // The window's own view of the frame: QWidget keeps the frame it saw at
    // the last move or resize, which may predate the window manager's.
    const QWindow* w = windowHandle();
    return w ? w->frameMargins() : QMargins();
}

QRect TMainForm::OuterGeometry() const
{
    return geometry().marginsAdded(Frame());
}

void TMainForm::FormShow()
{
    LoadSettings();
}

void TMainForm::closeEvent(QCloseEvent* e)
{
    FormClose();
    QMainWindow::closeEvent(e);
}

void TMainForm::FormClose()
{
    SaveSettings();
}

void TMainForm::LoadSettings()
{
    const TStoredDevice stored = ReadStoredDevice();
    USBPort = stored.USBPort;
    RFChannel = stored.RFChannel;
}

void TMainForm::SaveSettings()
{
    QSettings store(SettingsOrganization, SettingsApplication);
    if (!store.isWritable())
        return;
    store.setValue(Text(maintexts::PortValueName), USBPort);
    store.setValue(Text(maintexts::ChannelValueName), RFChannel);
    store.sync();
}

// ---------------------------------------------------------------------------
// Connection

void TMainForm::UpdateConnectionState()
{
    const bool c = PixwellCtrl->IsConnected() != 0;
    StatusPanels[0]->setText(c ? QString::fromStdString(maintexts::StatusConnected(USBPort))
                               : Text(maintexts::StatusNotConnected));
    ConnectBtn->setChecked(c);
    for (QToolButton* b : {SingleCaptureBtn, AutoCaptureBtn, StopCaptureBtn, ImageSizeBtn})
        b->setEnabled(c);
    shownConnected_ = c;
}

void TMainForm::ConnectBtnClick()
{
    if (PixwellCtrl->IsConnected() != 0) {
        // Every usage reference of the port needs its own ClosePort.
        while (PixwellCtrl->IsConnected() != 0)
            PixwellCtrl->ClosePort();
    } else {
        PixwellCtrl->OpenPort(static_cast<TxVirtualPort>(USBPort));
        PixwellCtrl->SelectChannel(static_cast<TxVirtualChannel>(RFChannel));
    }
    UpdateConnectionState();
}

void TMainForm::ConnectAndAutoCapture()
{
    // The panel's own open at creation took slot 1 on the default band; give
    // it back so the connect below uses the stored port and band.
    if (PixwellCtrl->IsConnected() != 0)
        ConnectBtnClick();
    ConnectBtnClick();
    if (PixwellCtrl->IsConnected() != 0)
        AutoCaptureMenuClick();
}

void TMainForm::DeviceMenuClick()
{
    ConnectMenu->setText(Text(PixwellCtrl->IsConnected() != 0 ? maintexts::DisconnectCaption
                                                              : maintexts::ConnectCaption));
}

void TMainForm::USBMenuClick()
{
    for (int k = 0; k < 8; ++k) {
        PortItems[k]->setChecked(k == USBPort);
        // The slot's device is looked up at every open, so the hint follows it.
        PortItems[k]->setStatusTip(QStringLiteral("Port %1 is %2").arg(k + 1).arg(PortDevicePath(k)));
    }
}

void TMainForm::ChannelMenuClick()
{
    for (int k = 0; k < 16; ++k)
        BandItems[k]->setChecked(k == RFChannel);
}

void TMainForm::PortsClick(QAction* Sender)
{
    const QList<QAction*> items = USBMenu->actions();
    const qsizetype pos = items.indexOf(Sender);
    if (pos < 0)
        return;
    USBPort = static_cast<std::int32_t>(pos - items.indexOf(PortItems[0]));
    USBMenuClick();   // the check mark follows at once, also while the menu stays open
    if (PixwellCtrl->IsConnected() != 0)
        PixwellCtrl->OpenPort(static_cast<TxVirtualPort>(USBPort));
    UpdateConnectionState();
}

void TMainForm::ChannelsClick(QAction* Sender)
{
    const QList<QAction*> items = ChannelMenu->actions();
    const qsizetype pos = items.indexOf(Sender);
    if (pos < 0)
        return;
    RFChannel = static_cast<std::int32_t>(pos - items.indexOf(BandItems[0]));
    ChannelMenuClick();
    if (PixwellCtrl->IsConnected() != 0)
        PixwellCtrl->SelectChannel(static_cast<TxVirtualChannel>(RFChannel));
}

void TMainForm::ExitMenuClick()
{
    close();
}

// ---------------------------------------------------------------------------
// Pictures

void TMainForm::ImageMenuClick()
{
    const bool c = PixwellCtrl->IsConnected() != 0;
    for (QAction* a : {SingleCaptureMenu, AutoCaptureMenu, StopCaptureMenu})
        a->setEnabled(c);
}

void TMainForm::SingleCaptureMenuClick()
{
    PixwellCtrl->StopCapture();
    PixwellCtrl->SingleCapture();
}

void TMainForm::AutoCaptureMenuClick()
{
    PixwellCtrl->AutoCapture();
}

void TMainForm::StopCaptureMenuClick()
{
    PixwellCtrl->StopCapture();
}

void TMainForm::ImageSizeBtnClick()
{
    ImageZoom = ImageZoom <= 50 ? 100 : 50;
    PixwellCtrl->SetZoom(ImageZoom);
}

void TMainForm::SaveClick()
{
    QString name;
    {
        const TQtDialogStateKeeper keeper;   // first in, last out: it undoes what the dialog writes
        QPointer<TSavePictureDialog> dialog = new TSavePictureDialog(this);
        if (!saveFolder_.isEmpty())
            dialog->setDirectory(saveFolder_);
        if (dialog->exec() == QDialog::Accepted && dialog) {
            saveFolder_ = dialog->directory().absolutePath();
            name = dialog->selectedFiles().value(0);
        }
        delete dialog;
    }
    if (name.isEmpty())
        return;
    // PNG and JPEG are encoded here from the control's pixels; the control
    // itself writes only BMP, whatever the name says, so every other name gets that.
    const maintexts::TPictureFormat kind = maintexts::PictureFormatFor(name.toStdString());
    const char* format = kind == maintexts::TPictureFormat::Png    ? "png"
                         : kind == maintexts::TPictureFormat::Jpeg ? "jpg"
                                                                   : nullptr;
    if (format) {
        const QImage picture = TPixwellPicture(*PixwellCtrl).Image();
        QString reason;
        const int quality = format == std::string_view("jpg") ? PictureJpegQuality : -1;
        if (!WritePictureFile(picture, name, format, quality, &reason))
            throw std::runtime_error(QStringLiteral("Cannot write file \"%1\". %2").arg(name, reason).toStdString());
        return;
    }
    // The name goes through unchanged; the control writes BMP. It takes the
    // name in the 8-bit code page (Latin-1), so a character beyond it would
    // become "?" and the picture would land in another file.
    for (QChar c : name) {
        if (c.unicode() > 0xFF)
            throw std::runtime_error(
                QStringLiteral("Cannot save to \"%1\": the camera control takes file names in Latin-1 "
                               "only, and \"%2\" is not part of it. Please choose another name.")
                    .arg(name, QString(c))
                    .toStdString());
    }
    PixwellCtrl->SaveToFile(ToWide(name));
}

void TMainForm::CopytoClipboardClick()
{
    PixwellCtrl->CopyToClipboard();
}

void TMainForm::PixwellPanelResize()
{
    const int w = PixwellPanel->width();
    const int h = PixwellPanel->height();
    PixwellToolBar->setGeometry(TBevelPanel::Inset, TBevelPanel::Inset, w - 2 * TBevelPanel::Inset, ToolBarHeight);
    ToolBar2->setGeometry(0, 0, PixwellToolBar->width(), ToolBarHeight);
    const int cw = PixwellCtrl->width();
    const int ch = PixwellCtrl->height();
    PixwellCtrl->move((w - cw) / 2, ToolBarHeight + (h - ch - ToolBarHeight) / 2);
}

// ---------------------------------------------------------------------------
// Console

void TMainForm::ConsoleBtnClick()
{
    const int picture = ConsolePanel->isVisibleTo(this) ? maintexts::ConsoleHiddenPicture : maintexts::ConsoleShownPicture;
    ShowConsole(picture == maintexts::ConsoleShownPicture);
    ConsoleBtn->setIcon(ToolIcon(picture));
}

void TMainForm::ShowConsole(bool Visible)
{
    if (Visible) {
        ClientArea->SetTopAligned(true);
        layout()->activate();   // the new smallest size applies before the resize
        resize(width(), ConsolePanel->height() + height() + Splitter->height());
        ConsolePanel->show();
        Splitter->show();
    } else {
        ConsolePanel->hide();
        Splitter->hide();
        ClientArea->SetTopAligned(false);
        layout()->activate();
        resize(width(), height() - ConsolePanel->height() - Splitter->height());
    }
}

void TMainForm::MessageEditChange()
{
    SendBtn->setEnabled(!MessageEdit->text().isEmpty());
}

void TMainForm::SendBtnClick()
{
    PixwellCtrl->SendString(ToWide(MessageEdit->text()));
}

void TMainForm::PixwellCtrlReceive(QObject*, const std::u16string& Message)
{
    if (Terminal)
        Terminal->Write(platform::com::U16ToLatin1(Message));
}

void TMainForm::ConsolePopupMenuPopup()
{
    ConsoleCRLF->setChecked(Terminal->CRtoCRLF());
    ConsoleHex->setChecked(Terminal->HexMode());
}

void TMainForm::ConsoleClearClick()
{
    Terminal->ClearScreen();
}

void TMainForm::ConsoleCRLFClick()
{
    Terminal->SetCRtoCRLF(!Terminal->CRtoCRLF());
}

void TMainForm::ConsoleHexClick()
{
    Terminal->SetHexMode(!Terminal->HexMode());
}

// ---------------------------------------------------------------------------
// Help

void TMainForm::HelpBtnClick()
{
    if (BubbleForm) {
        BubbleForm->show();
    } else {
        BubbleForm = new TBubbleForm(this);
        BubbleForm->show();
        // Beside the window's frame, not its client area.
        const QRect outer = OuterGeometry();
        BubbleForm->move(outer.x() + outer.width() + 10, outer.y() + 25);
    }
    // Activating the window gives the focus back to the control that had it
    // (the message field, say); setFocus() would take it away from that control.
    activateWindow();
}

QStringList TMainForm::DocumentationFolders()
{
    QStringList dirs {QCoreApplication::applicationDirPath()};
    const QString installed = QStringLiteral(SKYLOOM_DOCDIR);
    if (!installed.isEmpty())
        dirs << installed;
    dirs << QDir::currentPath();
    return dirs;
}

QString TMainForm::DocumentationFile()
{
    for (const QString& dir : DocumentationFolders()) {
        const QFileInfo file(QDir(dir).filePath(DocumentationName));
        if (file.isFile())
            return file.absoluteFilePath();
    }
    return {};
}

bool TMainForm::PdfViewerInstalled()
{
    // The desktop's opener would start and fail out of sight; xdg-mime names
    // the program the desktop has for PDF files, nothing when there is none.
    // Without xdg-mime the opener alone decides.
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("application/pdf")});
    if (!query.waitForStarted(3000))
        return true;
    if (!query.waitForFinished(5000)) {
        query.kill();
        query.waitForFinished(1000);
        return true;
    }
    return query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0
           || !query.readAllStandardOutput().trimmed().isEmpty();
}

void TMainForm::PixwellDocClick()
{
    const QString file = DocumentationFile();
    if (file.isEmpty()) {
        platform::ShowMessageBox(platform::TMessageKind::Warning, platform::ApplicationName(),
                                 QStringLiteral("The manual %1 was not found. It was looked for in:\n%2")
                                     .arg(DocumentationName, DocumentationFolders().join(u'\n'))
                                     .toStdString());
        return;
    }
    if (PdfViewerInstalled() && QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
        return;
    platform::ShowMessageBox(platform::TMessageKind::Information, platform::ApplicationName(),
                             QStringLiteral("No program for PDF files was found. The manual is the file\n%1\n"
                                            "Open it with a PDF viewer (on Debian, for example: apt install evince).")
                                 .arg(QDir::toNativeSeparators(file))
                                 .toStdString());
}

void TMainForm::VelmoraHomepage1Click()
{
    TBubbleForm::OpenWebAddress(TBubbleForm::DistributorAddress());
}

void TMainForm::About1Click()
{
    ShowAboutBox();
}

void TMainForm::ShowHints(const QString& hint)
{
    StatusPanels[1]->setText(QStringLiteral(" ") + hint);
}

QString TMainForm::PortDevicePath(int index)
{
    if (index < 0 || index > 7)
        return {};
    const QByteArray env = qgetenv(QStringLiteral("PIXWELL_COM%1").arg(index + 1).toLatin1().constData());
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    return QStringLiteral("/dev/ttyUSB%1").arg(index);
}

// ---------------------------------------------------------------------------
// Events

bool TMainForm::event(QEvent* e)
{
    // Hints of the control under the mouse and of the highlighted menu item.
    if (e->type() == QEvent::StatusTip) {
        ShowHints(static_cast<QStatusTipEvent*>(e)->tip());
        return true;
    }
    const bool result = QMainWindow::event(e);
    if (e->type() == QEvent::Show || e->type() == QEvent::Move || e->type() == QEvent::WindowActivate)
        FollowFrame();
    return result;
}

bool TMainForm::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    // An X11 window manager frames the window by reparenting it and states the
    // frame in a property; the client's own geometry may not change at all.
    // Qt reads the new frame after this event, so it is looked at afterwards.
    if (eventType == "xcb_generic_event_t") {
        constexpr std::uint8_t ReparentNotify = 21, ConfigureNotify = 22, PropertyNotify = 28;
        const std::uint8_t type = *static_cast<const std::uint8_t*>(message) & 0x7F;
        if (type == ReparentNotify || type == ConfigureNotify || type == PropertyNotify)
            QTimer::singleShot(0, this, &TMainForm::FollowFrame);
    }
    return QMainWindow::nativeEvent(eventType, message, result);
}

void TMainForm::FollowFrame()
{
    // Not while the window manager is still taking the window in: it may
    // then apply the place and size it decided on earlier over ours.
    const QWindow* window = windowHandle();
    if (!window || !window->isExposed())
        return;
    const QMargins margins = Frame();
    const QSize frame(margins.left() + margins.right(), margins.top() + margins.bottom());
    if (frame == frame_ || frame.width() < 0 || frame.height() < 0)
        return;
    // The outer size stays what it was; the largest one is an outer size too.
    // Size and place go in one request.
    const QSize client = size() - (frame - frame_);
    frame_ = frame;
    const QPoint place = centrePending_ ? CentredPosition(client, margins) : geometry().topLeft();
    centrePending_ = false;
    setMaximumSize(MaxWidth - frame.width(), MaxHeight - frame.height());
    setGeometry(QRect(place, client));
}

bool TMainForm::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == windowHandle() && e->type() == QEvent::Expose) {
        QTimer::singleShot(0, this, &TMainForm::FollowFrame);
    } else if (watched == PixwellPanel && e->type() == QEvent::Resize) {
        PixwellPanelResize();
    } else if (watched == MessageEdit) {
        if (e->type() == QEvent::ShortcutOverride) {
            // Menu shortcuts come before the field's own keys (its Ctrl+C copy).
            auto* key = static_cast<QKeyEvent*>(e);
            const QKeySequence seq(key->keyCombination());
            for (QAction* a : {Save1, CopytoClipboard1, PixwellHelp}) {
                if (a->shortcut() == seq) {
                    e->ignore();
                    return true;
                }
            }
        } else if (e->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(e);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                // Enter sends, also an empty text; the key itself is swallowed.
                ShowingErrors([this] { SendBtnClick(); });
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, e);
}

// ---------------------------------------------------------------------------
// Program start

namespace {

const QString AutoCaptureOption = QStringLiteral("auto-capture");

void AddSkyloomOptions(QCommandLineParser& options)
{
    options.setApplicationDescription(QStringLiteral("The desktop program of the wireless camera."));
    options.addHelpOption();
    options.addVersionOption();
    options.addOption({AutoCaptureOption,
                       QStringLiteral("Connect to the stored port and band, then start automatic capture.")});
}

} // namespace

std::optional<int> AnswerCommandLine(const QStringList& args)
{
    QCommandLineParser options;
    AddSkyloomOptions(options);
    // The usage line names the program the same way however it was started.
    const auto usage = [&options] {
        QString text = options.helpText();
        return text.replace(0, text.indexOf(u'\n'), QStringLiteral("Usage: skyloom [options]"));
    };
    if (!options.parse(args)) {
        std::fprintf(stderr, "skyloom: %s\n%s", qPrintable(options.errorText()), qPrintable(usage()));
        return 2;
    }
    if (options.isSet(QStringLiteral("help")) || options.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(usage()), stdout);
        return 0;
    }
    if (options.isSet(QStringLiteral("version"))) {
        std::printf("skyloom %s\n", SKYLOOM_VERSION);
        return 0;
    }
    return std::nullopt;
}

int RunSkyloom()
{
    // The application's title: the name the desktop groups the window under
    // (WM_CLASS) and the title of the message boxes that name the application.
    // Not the display name, which Qt would append to the window's caption.
    QApplication::setApplicationName(Text(maintexts::ApplicationTitle));
    QGuiApplication::setDesktopFileName(QStringLiteral("skyloom"));
    // The installed icon when there is one, else the drawn one.
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("skyloom"), resources::ProgramIcon()));
    if (const std::optional<int> code = AnswerCommandLine(QCoreApplication::arguments()))
        return *code;
    QCommandLineParser options;
    AddSkyloomOptions(options);
    options.parse(QCoreApplication::arguments());
    const bool autoCapture = options.isSet(AutoCaptureOption);

    std::unique_ptr<TMainForm> form;
    try {
        form = std::make_unique<TMainForm>();
    } catch (const EOleError& e) {
        QString text = QString::fromUtf8(e.what());
        if (e.ErrorCode == platform::com::REGDB_E_CLASSNOTREG) {
            const QString command = RegistrationCommand();
            text += command == QLatin1String("SkyloomInstall")
                        ? QStringLiteral("\n\nThe camera control must be registered first: SkyloomInstall does it.")
                        : QStringLiteral("\n\nThe camera control must be registered first: SkyloomInstall does it, "
                                         "or run \"%1\".").arg(command);
        }
        platform::ShowMessageBox(platform::TMessageKind::Error, "Skyloom", text.toStdString());
        return 1;
    } catch (const std::exception& e) {
        TMainForm::ShowError(e);
        return 1;
    }
    form->show();
    if (autoCapture)
        QTimer::singleShot(0, form.get(), [f = form.get()] { ShowingErrors([f] { f->ConnectAndAutoCapture(); }); });
    const int code = QApplication::exec();
    form.reset();
    return code;
}
