// skyloom.exe under Wine, as a user runs it: on an X display with a window
// manager (openbox, so the window takes the keyboard focus), the control
// registered, camsim behind COM2. Driven by keys through xdotool: a port
// from the menu, Connect, Single Capture, Ctrl+S and a name in the save
// dialog; the saved file is camsim's picture, byte for byte the bitmap Linux
// writes. The settings are read back from the prefix's registry after the
// program ended, and a second start keeps what the first stored. The help
// bubble on F1, seen through bubble-probe.exe. The console shown with its
// toolbar button, a text typed and sent to the camera, and the camera's
// answer read back from the terminal's window text.
#include "app/MainTexts.h"
#include "platform/Bitmap.h"
#include "tests/support/BitmapImage.h"
#include "tests/support/CamSim.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Pty.h"
#include "tests/wine/Wine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace winetest;

namespace {

const char* const Caption = "Skyloom Application V1.0";
const char* const ReplyText = "Cam 3 here";

class SkyloomWineTest : public ::testing::TestWithParam<TArch> {
protected:
    void SetUp() override
    {
        xvfb_ = std::make_unique<TXvfb>();
        wine_ = std::make_unique<TWinePrefix>(GetParam(), xvfb_.get());
        home_ = wine_->Scratch() + "/openbox-home";
        QDir().mkpath(home_);
        wm_ = testsupport::StartProgram({"openbox", "--sm-disable"}, X11Env({"HOME=" + home_}));
        ASSERT_GT(wm_, 0);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return X({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"); }, 10000));
        // camsim on band 3 behind COM2, set before the prefix's first program.
        expected_ = wine_->Scratch() + "/exp%n.png";
        ASSERT_TRUE(sim_.Start({"--band", "3", "--dump-expected", expected_, "--reply-text", ReplyText})) << sim_.Error().toStdString();
        line_ = std::make_unique<THeldTty>(sim_.SlavePath());
        wine_->SetComPort(2, line_->Path());
        const TWineRun r = wine_->Run({"regsvr32", "/s", TWinePrefix::WinPath(wine_->Exe("pixwellcontrol.ocx"))});
        ASSERT_EQ(r.code, 0) << r.Describe();
    }
    void TearDown() override
    {
        if (wm_ > 0)
            testsupport::StopProgram(wm_);
    }

    QStringList X11Env(const QStringList& more = {}) const
    {
        QStringList env;
        for (const QString& v : QProcessEnvironment::systemEnvironment().toStringList())
            if (!v.startsWith("DISPLAY=") && !v.startsWith("HOME="))
                env << v;
        if (!std::any_of(more.begin(), more.end(), [](const QString& v) { return v.startsWith("HOME="); }))
            env << "HOME=" + QDir::homePath();
        return env << "DISPLAY=" + xvfb_->Display() << more;
    }

    // An X client on the test's display; its output.
    QString X(const QStringList& argv) const
    {
        QTemporaryFile out;
        if (!out.open())
            return {};
        const long pid = testsupport::SpawnProgram(argv, X11Env(), out.handle(), -1);
        if (pid < 0)
            return {};
        testsupport::WaitProgram(pid, 20000);
        out.seek(0);
        return QString::fromLocal8Bit(out.readAll());
    }

    // The main window once it is there (xdotool's window id), else empty.
    QString MainWindow() const
    {
        QString id;
        testsupport::WaitUntil([&] {
            id = X({"xdotool", "search", "--onlyvisible", "--name", Caption}).split('\n', Qt::SkipEmptyParts).value(0);
            return !id.isEmpty();
        }, 30000);
        return id;
    }

    // Keys to the focused window, one at a time, with room for Wine's menus.
    void Keys(const QString& window, const QStringList& keys)
    {
        X({"xdotool", "windowactivate", "--sync", window});
        for (const QString& k : keys) {
            X({"xdotool", "key", "--clearmodifiers", k});
            QThread::msleep(400);
            // SKYLOOM_SCREENSHOT_DIR: the screen after each key, to see where keys went.
            if (const char* dir = std::getenv("SKYLOOM_SCREENSHOT_DIR"))
                X({"import", "-window", "root", QString("%1/step-%2-%3.png").arg(dir, ArchName(GetParam())).arg(++step_)});
        }
    }

    // window-probe.exe's answer about the first visible window of a class.
    QString Probe(const char* mode, const char* cls)
    {
        const TWineRun r = wine_->Run({wine_->Exe("window-probe.exe"), mode, cls, "10000"});
        return r.code == 0 ? r.out : QString();
    }

    // A left click at a point of the screen (Wine's screen is the X root).
    void Click(int x, int y)
    {
        X({"xdotool", "mousemove", "--sync", QString::number(x), QString::number(y), "click", "1"});
        QThread::msleep(400);
    }

    // The centre of the first window of a class, from its screen rectangle.
    QPoint Centre(const char* cls)
    {
        const QStringList r = Probe("rect", cls).split(' ', Qt::SkipEmptyParts);
        if (r.size() != 4)
            return {};
        return {(r[0].toInt() + r[2].toInt()) / 2, (r[1].toInt() + r[3].toInt()) / 2};
    }

    QString RegValue(const char* name)
    {
        const TWineRun r = wine_->Run({"reg", "query", "HKCU\\Software\\Wendmoor\\PixwellApp", "/v", name});
        for (const QString& line : r.out.split('\n'))
            if (line.contains(name) && line.contains("REG_DWORD"))
                return line.split(' ', Qt::SkipEmptyParts).value(2);
        return "missing";
    }

    std::unique_ptr<TXvfb> xvfb_;
    std::unique_ptr<TWinePrefix> wine_;
    testsupport::TCamSim sim_;
    std::unique_ptr<THeldTty> line_;
    QString expected_;
    QString home_;
    long wm_ = -1;
    int step_ = 0;
};

TEST_P(SkyloomWineTest, ConnectCaptureSaveByKeyboardAndSettingsAfterARestart)
{
    const QString expected = expected_;
    testsupport::TCamSim& sim = sim_;
    // Port 1 and band 3 stored before the first start (reading stops at a
    // missing port); the port is then chosen in the menu.
    for (const auto& [name, value] : {std::pair("USBPort", "0"), std::pair("RFChannel", "2")})
        ASSERT_EQ(wine_->Run({"reg", "add", "HKCU\\Software\\Wendmoor\\PixwellApp", "/v", name, "/t", "REG_DWORD",
                              "/d", value, "/f"}).code, 0);

    const long pid = wine_->Start({wine_->Exe("skyloom.exe")});
    ASSERT_GT(pid, 0);
    const QString window = MainWindow();
    ASSERT_FALSE(window.isEmpty()) << wine_->Wait(pid, 1000).Describe();

    const QString shot = wine_->Scratch() + "/skyloom.png";
    X({"import", "-window", "root", shot});
    const QImage screen(shot);
    ASSERT_FALSE(screen.isNull());
    if (const char* keep = std::getenv("SKYLOOM_SCREENSHOT_DIR"))
        QFile::copy(shot, QString("%1/skyloom-%2.png").arg(keep, ArchName(GetParam())));

    // Device > USB > Port 2, then Device > Connect (the first "C" of the menu).
    Keys(window, {"alt+d", "u", "2"});
    Keys(window, {"alt+d", "c", "Return"});
    // Image > Single Capture; camsim answers on its band only.
    Keys(window, {"alt+i", "s"});
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !sim.LogLinesWith({"answer", "type=image"}).isEmpty(); },
                                       10000))
        << sim.LogLines().join("\n").toStdString() << wine_->Wait(pid, 100).Describe();
    const QImage want(QString(expected).replace("%n", "1"));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return QFileInfo::exists(QString(expected).replace("%n", "1")); }, 10000));
    QThread::msleep(3000);   // the picture's packets at the line rate

    // Ctrl+S, a name typed into the save dialog, Enter.
    const auto save = [&](const QString& name) {
        Keys(window, {"ctrl+s"});
        QString dialog;
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            dialog = X({"xdotool", "search", "--onlyvisible", "--name", "Save cam image"}).split('\n', Qt::SkipEmptyParts).value(0);
            return !dialog.isEmpty();
        }, 15000));
        X({"xdotool", "windowactivate", "--sync", dialog});
        X({"xdotool", "type", "--delay", "30", TWinePrefix::WinPath(name)});
        X({"xdotool", "key", "Return"});
        EXPECT_TRUE(testsupport::WaitUntil([&] { return QFileInfo(name).size() > 0; }, 15000)) << name.toStdString();
        QThread::msleep(300);
    };
    const QString saved = wine_->Scratch() + "/saved.bmp";
    save(saved);
    const QImage picture(QString(expected).replace("%n", "1"));
    ASSERT_FALSE(picture.isNull());
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray got = file.readAll();
    const std::vector<std::uint8_t> bmp = platform::EncodeBmp(FromQImage(picture));
    ASSERT_EQ(std::size_t(got.size()), bmp.size());
    EXPECT_EQ(0, std::memcmp(got.constData(), bmp.data(), bmp.size()));

    // PNG and JPEG by the name's extension, through the Windows Imaging Component.
    const QString png = wine_->Scratch() + "/saved.png", jpeg = wine_->Scratch() + "/saved.jpg";
    save(png);
    EXPECT_EQ(QImage(png).convertToFormat(QImage::Format_RGB32), picture.convertToFormat(QImage::Format_RGB32));
    save(jpeg);
    QFile jpegFile(jpeg);
    ASSERT_TRUE(jpegFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(jpegFile.read(2) == QByteArray("\xFF\xD8", 2));
    EXPECT_EQ(QImage(jpeg).size(), QSize(192, 120));

    // The console: its toolbar button (after the buttons and separators
    // before it), a text in the field, the Send button; the camera's answer
    // shows in the terminal.
    const QStringList bar = Probe("rect", "ToolbarWindow32").split(' ', Qt::SkipEmptyParts);
    ASSERT_EQ(bar.size(), 4);
    int x = 0;
    for (const maintexts::TToolEntry& t : maintexts::ToolBar()) {
        if (t.name == "ConsoleBtn")
            break;
        x += t.picture < 0 ? maintexts::ToolSeparatorWidth : maintexts::ToolButtonWidth;
    }
    Click(bar[0].toInt() + x + maintexts::ToolButtonWidth / 2, (bar[1].toInt() + bar[3].toInt()) / 2);
    const QPoint field = Centre("Edit");
    ASSERT_FALSE(field.isNull()) << "no message field";
    Click(field.x(), field.y());
    X({"xdotool", "type", "--delay", "30", "hello cam"});
    const QPoint send = Centre("Button");
    ASSERT_FALSE(send.isNull()) << "no Send button";
    Click(send.x(), send.y());
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !sim.LogLinesWith({"type=text", "text=\"hello\\x20cam\""}).isEmpty(); },
                                       10000))
        << sim.LogLines().join("\n").toStdString();
    QString console;
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        console = Probe("text", "TOCConsole");
        return console.contains(ReplyText);
    }, 10000)) << console.toStdString();
    // The answer, without a line end, on the terminal's only line of 80 columns.
    EXPECT_EQ(console, QString(ReplyText).leftJustified(80, ' '));
    if (const char* keep = std::getenv("SKYLOOM_SCREENSHOT_DIR"))
        X({"import", "-window", "root", QString("%1/console-%2.png").arg(keep, ArchName(GetParam()))});

    // Device > Disconnect from Cam.
    Keys(window, {"alt+d", "d"});
    // Device > Exit writes both values.
    Keys(window, {"alt+d", "e"});
    TWineRun end = wine_->Wait(pid, 20000);
    EXPECT_EQ(end.code, 0) << end.Describe();
    EXPECT_EQ(RegValue("USBPort"), "0x1");
    EXPECT_EQ(RegValue("RFChannel"), "0x2");

    // A second start reads them: choosing Port 3 and closing keeps band 3.
    const long again = wine_->Start({wine_->Exe("skyloom.exe")});
    const QString second = MainWindow();
    ASSERT_FALSE(second.isEmpty());
    Keys(second, {"alt+d", "u", "3"});
    Keys(second, {"alt+d", "e"});
    end = wine_->Wait(again, 20000);
    EXPECT_EQ(end.code, 0) << end.Describe();
    EXPECT_EQ(RegValue("USBPort"), "0x2");
    EXPECT_EQ(RegValue("RFChannel"), "0x2");
}

// F1 opens the help bubble beside the main window: a borderless window shaped
// by its rounded region, the close button centred in the caption-high title
// band. The right arrow pages (the left arrow comes alive), Esc hides it, and
// F1 shows it again on the same page at the same place.
TEST_P(SkyloomWineTest, HelpBubbleOnF1PagesAndCloses)
{
    const long pid = wine_->Start({wine_->Exe("skyloom.exe")});
    ASSERT_GT(pid, 0);
    const QString window = MainWindow();
    ASSERT_FALSE(window.isEmpty());
    // The probe's line once it says what is wanted.
    const auto bubble = [&](const QString& want) {
        QString line;
        testsupport::WaitUntil([&] {
            line = wine_->Run({wine_->Exe("bubble-probe.exe")}).out.trimmed();
            return line.contains(want);
        }, 15000);
        return line;
    };
    EXPECT_EQ(bubble("none"), "none") << "no bubble before the first help request";

    Keys(window, {"F1"});
    const QString shown = bubble("visible=1");
    ASSERT_TRUE(shown.contains("visible=1")) << shown.toStdString();
    const int caption = QRegularExpression("caption=(\\d+)").match(shown).captured(1).toInt();
    ASSERT_GT(caption, 0) << shown.toStdString();
    for (const QString& part : {QString("owner=1"), QString("region=3"), QString("box=0,0,278,280") /* a round-rect region leaves out its right and bottom edge */,
                                QString("corners=00"), QString("edges=111"), QString("size=279x281"),
                                QString("offset=10,25"), QString("exittop=%1").arg((caption - 14) / 2 + 1),
                                QString("close=1 right=1 left=0")})
        EXPECT_TRUE(shown.contains(part)) << part.toStdString() << " in " << shown.toStdString();
    if (const char* dir = std::getenv("SKYLOOM_SCREENSHOT_DIR"))
        X({"import", "-window", "root", QString("%1/bubble-%2.png").arg(dir, ArchName(GetParam()))});

    // The right arrow, clicked: page 2, so the left arrow is enabled.
    const QStringList at = QRegularExpression("rightat=(-?\\d+),(-?\\d+)").match(shown).capturedTexts();
    ASSERT_EQ(at.size(), 3) << shown.toStdString();
    X({"xdotool", "mousemove", "--sync", at[1], at[2]});
    X({"xdotool", "click", "1"});
    const QString paged = bubble("left=1");
    EXPECT_TRUE(paged.contains("close=1 right=1 left=1")) << paged.toStdString();
    if (const char* dir = std::getenv("SKYLOOM_SCREENSHOT_DIR"))
        X({"import", "-window", "root", QString("%1/bubble-paged-%2.png").arg(dir, ArchName(GetParam()))});

    // Esc (the bubble has the keys after the click) hides it; F1 brings it back as it was.
    X({"xdotool", "key", "Escape"});
    const QString hidden = bubble("visible=0");
    EXPECT_TRUE(hidden.contains("visible=0")) << hidden.toStdString();
    Keys(window, {"F1"});
    const QString again = bubble("visible=1");
    EXPECT_TRUE(again.contains("offset=10,25")) << again.toStdString();
    EXPECT_TRUE(again.contains("left=1")) << again.toStdString();

    Keys(window, {"alt+d", "e"});
    const TWineRun end = wine_->Wait(pid, 20000);
    EXPECT_EQ(end.code, 0) << end.Describe();
}

// Without the control registered the window cannot be made: a box says why
// and what registers it, and the program ends with 1.
class SkyloomUnregisteredTest : public ::testing::TestWithParam<TArch> {};

TEST_P(SkyloomUnregisteredTest, SaysTheControlIsNotRegisteredAndEnds)
{
    TXvfb xvfb;
    TWinePrefix wine(GetParam(), &xvfb);
    const long pid = wine.Start({wine.Exe("skyloom.exe")});
    ASSERT_GT(pid, 0);
    const TWineRun box = wine.Run({wine.Exe("message-box-reader.exe"), "Skyloom", "30000"});
    EXPECT_EQ(box.code, 0) << box.Describe();
    EXPECT_EQ(box.out, "Class not registered (0x80040154): the camera control pixwellcontrol.ocx is not registered. "
                       "SkyloomInstall registers it.\n")
        << box.Describe();
    const TWineRun end = wine.Wait(pid, 30000);
    EXPECT_EQ(end.code, 1) << end.Describe();
}

INSTANTIATE_TEST_SUITE_P(Arch, SkyloomUnregisteredTest, ::testing::Values(TArch::Win32, TArch::Win64),
                         [](const auto& i) { return std::string(ArchName(i.param)); });

INSTANTIATE_TEST_SUITE_P(Arch, SkyloomWineTest, ::testing::Values(TArch::Win32, TArch::Win64),
                         [](const auto& i) { return std::string(ArchName(i.param)); });

} // namespace
