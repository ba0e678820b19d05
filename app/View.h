#pragma once
// TMainForm: the main window of skyloom. It hosts the camera control through
// the wrapper TPixwell and adds menus, a toolbar, the console area, a status
// bar, per-user settings and help. It keeps no camera state of its own: the
// connection state is read from the control whenever it is needed.
#include <QFrame>
#include <QMainWindow>
#include <QStringList>
#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QTimer;
class QToolBar;
class QToolButton;
class TOCConsole;
class TPixwell;

// A panel with the platform panel's look: no outer bevel, border width 1,
// lowered inner bevel (so its contents sit 2 pixels in).
class TBevelPanel : public QFrame {
    Q_OBJECT
public:
    explicit TBevelPanel(QWidget* parent);
    static constexpr int Inset = 2;

protected:
    void paintEvent(QPaintEvent* e) override;
};

// The 2-pixel bar between the picture and the console area. Dragging it moves
// the picture panel's lower edge; neither panel is pushed below its smallest height.
class TSplitter : public QWidget {
    Q_OBJECT
public:
    explicit TSplitter(QWidget* parent);
    static constexpr int Thickness = 2;

signals:
    void Dragged(int dy);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    bool dragging_ = false;
    int grabY_ = 0;
};

// The client area: the picture panel aligned to the top (or filling all while
// the console is hidden), the splitter below it and the console area in the rest.
class TClientArea : public QWidget {
    Q_OBJECT
public:
    explicit TClientArea(QWidget* parent);
    void SetParts(QWidget* top, TSplitter* splitter, QWidget* rest, int restMinHeight);
    // True: the top part keeps its present height; false: it fills the area.
    void SetTopAligned(bool aligned);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Arrange();
    void SplitterDragged(int dy);

    QWidget* top_ = nullptr;
    TSplitter* splitter_ = nullptr;
    QWidget* rest_ = nullptr;
    int restMin_ = 0;
    int topHeight_ = 0;
    bool topAligned_ = false;
};

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    // Creating the window creates the control; when the control cannot be
    // created (not registered) the wrapper's error leaves the constructor.
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // The picture scale last asked of the control; alternates 100 and 50.
    static inline std::uint16_t ImageZoom = 50;

    // The eight port slots: the device each of "Port 1".."Port 8" opens
    // (PIXWELL_COM1..8 when set, else /dev/ttyUSB0..7).
    static QString PortDevicePath(int index);
    // Where "SkyloomDoc.pdf" is: beside the program, then in the installed
    // documentation folder, then the current directory; empty when nowhere.
    static QString DocumentationFile();
    static QStringList DocumentationFolders();
    static const QString DocumentationName;
    // Whether the desktop names a program for PDF files (true when it cannot tell).
    static bool PdfViewerInstalled();

    // Fields
    TOCConsole* Terminal = nullptr;
    std::int32_t USBPort = 0;
    std::int32_t RFChannel = 0;

    // Components
    TClientArea* ClientArea = nullptr;
    TBevelPanel* PixwellPanel = nullptr;
    QWidget* PixwellToolBar = nullptr;
    QToolBar* ToolBar2 = nullptr;
    QToolButton* ConnectBtn = nullptr;
    QToolButton* SingleCaptureBtn = nullptr;
    QToolButton* AutoCaptureBtn = nullptr;
    QToolButton* StopCaptureBtn = nullptr;
    QToolButton* ImageSizeBtn = nullptr;
    QToolButton* ConsoleBtn = nullptr;
    QToolButton* SaveFileBtn = nullptr;
    QToolButton* CopyClipboardBtn = nullptr;
    QToolButton* HelpBtn = nullptr;
    TPixwell* PixwellCtrl = nullptr;
    TSplitter* Splitter = nullptr;
    TBevelPanel* ConsolePanel = nullptr;
    QWidget* ControlBar2 = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QLineEdit* MessageEdit = nullptr;
    QToolButton* SendBtn = nullptr;
    std::array<QLabel*, 2> StatusPanels {};
    // Notices a connection lost without the user's doing (see the constructor).
    QTimer* ConnectionWatch = nullptr;

    QMenu* DeviceMenu = nullptr;
    QAction* ConnectMenu = nullptr;
    QMenu* USBMenu = nullptr;
    std::array<QAction*, 8> PortItems {};      // Port1..Port8
    QMenu* ChannelMenu = nullptr;
    std::array<QAction*, 16> BandItems {};     // Band1..Band16
    QAction* ExitMenu = nullptr;
    QMenu* ImageMenu = nullptr;
    QAction* SingleCaptureMenu = nullptr;
    QAction* AutoCaptureMenu = nullptr;
    QAction* StopCaptureMenu = nullptr;
    QAction* Save1 = nullptr;
    QAction* CopytoClipboard1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* PixwellHelp = nullptr;
    QAction* PixwellDoc = nullptr;
    QAction* VelmoraHomepage1 = nullptr;
    QAction* About1 = nullptr;
    QMenu* ConsolePopupMenu = nullptr;
    QAction* ConsoleClear = nullptr;
    QAction* ConsoleCRLF = nullptr;
    QAction* ConsoleHex = nullptr;

    // The save dialog's settings as the form stores them.
    static const QString SaveDialogTitle;
    static const QString SaveDialogFilter;      // "name|patterns|..." pairs
    static const QString SaveDialogDefaultExt;

    // Handlers. They let the control's errors through; the connections made
    // by the form show such an error in a box, as the class library would.
    void ConnectBtnClick();
    void DeviceMenuClick();
    void USBMenuClick();
    void PortsClick(QAction* Sender);
    void ChannelMenuClick();
    void ChannelsClick(QAction* Sender);
    void ExitMenuClick();
    void ImageMenuClick();
    void SingleCaptureMenuClick();
    void AutoCaptureMenuClick();
    void StopCaptureMenuClick();
    void ImageSizeBtnClick();
    void SaveClick();
    void CopytoClipboardClick();
    void ConsoleBtnClick();
    void MessageEditChange();
    void SendBtnClick();
    void PixwellCtrlReceive(QObject* Sender, const std::u16string& Message);
    void PixwellPanelResize();
    void ConsolePopupMenuPopup();
    void ConsoleClearClick();
    void ConsoleCRLFClick();
    void ConsoleHexClick();
    void HelpBtnClick();
    void PixwellDocClick();
    void VelmoraHomepage1Click();
    void About1Click();
    // The application's hint: status panel 1 shows " " + hint.
    void ShowHints(const QString& hint);

    void UpdateConnectionState();
    // The program's --auto-capture: connect to the stored port and band as the
    // Connect button does, then start automatic capture.
    void ConnectAndAutoCapture();
    void LoadSettings();
    void SaveSettings();
    void ShowConsole(bool Visible);

    // Shows an error that a handler let through, as the class library's
    // general error display does; the window stays usable.
    static void ShowError(const std::exception& e);

protected:
    bool event(QEvent* e) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void CreateComponents();
    void CreateMenus();
    void CreateToolBar();
    void CreateConsoleArea();
    void FormCreate();
    void FormShow();
    void FormClose();
    QToolButton* AddToolButton(const char* name, int picture, const QString& hint, bool tooltip);
    void AddSeparator(const char* name);
    // Connects sender's signal to a handler and shows whatever error the handler lets through.
    template <class Sender, class Signal, class Handler>
    void Wire(Sender* sender, Signal signal, Handler handler);

    // Gives the window manager's frame its share of the designed outer sizes
    // once the frame is known, and again when it changes.
    void FollowFrame();

    // Where the client area goes for the frame around it to be centred on the screen.
    QPoint CentredPosition(QSize client, QMargins frame) const;
    // The window manager's frame around the client area (none while unknown),
    // and the window's place and size with it.
    QMargins Frame() const;
    QRect OuterGeometry() const;

    bool centredOnce_ = false;
    bool centrePending_ = false;    // centred before the frame was known
    QSize frame_ {0, 0};            // the frame's width and height as last seen
    bool shownConnected_ = false;   // what UpdateConnectionState last showed
    QString saveFolder_;            // where the save dialog was last confirmed
};

// The one main window, while it exists.
extern TMainForm* MainForm;

// The program's start: title, main window, message loop. Needs a QApplication.
// Options: --auto-capture (connect and start automatic capture once shown).
// Returns the exit code; when the window cannot be created (the control is not
// registered) it shows the error's message and returns 1; 2 for a bad option.
int RunSkyloom();

// --help, --version and a mistake in the options, answered without a display
// (Qt's xcb platform ends a process that has none): the exit code, or nothing
// when the program is to start. args as argv, the program's name first.
std::optional<int> AnswerCommandLine(const QStringList& args);
