// Takes the screenshots of docs/screenshots: the program with camsim, as a
// user sees it. Not a test; run it under a real display (Xvfb is enough):
//   SKYLOOM_BIN_DIR=<build>/bin SKYLOOM_SCREENSHOT_DIR=docs/screenshots
//   xvfb-run -a -s "-screen 0 1024x768x24" <build>/tests/app_screenshots
#include "tests/app/ViewFixture.h"

#include <QGuiApplication>
#include <QScreen>

using namespace viewtest;

namespace {

class Screenshots : public ViewTest {
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        dir = qEnvironmentVariable("SKYLOOM_SCREENSHOT_DIR");
        if (dir.isEmpty())
            GTEST_SKIP() << "set SKYLOOM_SCREENSHOT_DIR";
        QDir().mkpath(dir);
    }
    void Save(const QPixmap& shot, const QString& name)
    {
        ASSERT_FALSE(shot.isNull()) << name.toStdString();
        EXPECT_TRUE(shot.save(QDir(dir).filePath(name))) << name.toStdString();
    }
    // The screen area around the given windows, with a small margin.
    QPixmap ScreenAround(std::initializer_list<QWidget*> windows)
    {
        QRect r;
        for (QWidget* w : windows)
            r |= w->frameGeometry();
        r.adjust(-8, -8, 8, 8);
        return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    }
    static void Settle(int ms = 300) { QTest::qWait(ms); }

    QString dir;
};

TEST_F(Screenshots, Take)
{
    StartSim(3, {"--reply-text", "Cam 1: battery 87%"});
    TMainForm& f = MakeForm();
    f.move(40, 40);
    Connect(2);
    f.SingleCaptureBtn->click();
    ASSERT_TRUE(WaitForPicture(1));
    Settle();
    Save(f.grab(), "main-window.png");

    // The band menu with its jumper pictures.
    f.DeviceMenu->popup(f.mapToGlobal(QPoint(0, 0)));
    f.ChannelMenu->popup(f.mapToGlobal(QPoint(120, 40)));
    Settle();
    Save(f.ChannelMenu->grab(), "band-menu.png");
    f.ChannelMenu->hide();
    f.DeviceMenu->hide();

    // Console with a few texts.
    f.ConsoleBtn->click();
    for (const char* text : {"Hello camera", "status?", "light on"}) {
        f.MessageEdit->setText(text);
        f.SendBtnClick();
        Settle(200);
    }
    EXPECT_TRUE(sim.WaitForLog({"answer", "type=text"}, 3));
    Settle();
    Save(f.grab(), "console.png");

    f.ConsoleHexClick();
    f.MessageEdit->setText("#13Hi#0");
    f.SendBtnClick();
    EXPECT_TRUE(sim.WaitForLog({"answer", "type=text"}, 4));
    Settle();
    Save(f.grab(), "console-hex.png");
    f.ConsoleHexClick();
    f.ConsoleBtn->click();

    // The help bubble beside the window.
    f.HelpBtn->click();
    Settle(500);
    ASSERT_NE(BubbleForm, nullptr);
    Save(ScreenAround({&f, BubbleForm}), "help-bubble.png");
    BubbleForm->close();

    // The About box, taken while it is shown modally.
    QPixmap about;
    QTimer::singleShot(500, [&] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            about = box->grab();
            box->close();
        }
    });
    f.About1->trigger();
    Save(about, "about.png");
}

} // namespace
