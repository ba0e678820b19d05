// Takes the screenshots of docs/screenshots: the program with camsim, as a
// user sees it. Not a test; run it under a real display (Xvfb is enough):
//   SKYLOOM_BIN_DIR=<build>/bin SKYLOOM_SCREENSHOT_DIR=docs/screenshots
//   xvfb-run -a -s "-screen 0 1024x768x24" <build>/tests/app_screenshots
#include "tests/app/ViewFixture.h"

#include "app/Resources.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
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
    // The given windows as they stand on the screen, on black, with a small
    // margin. Each is drawn from its own picture: the screen itself may
    // still hold what windows showed before.
    QPixmap ScreenAround(std::initializer_list<QWidget*> windows)
    {
        QRect r;
        for (QWidget* w : windows)
            r |= w->geometry();
        r.adjust(-8, -8, 8, 8);
        QPixmap shot(r.size());
        shot.fill(Qt::black);
        QPainter p(&shot);
        for (QWidget* w : windows)
            p.drawPixmap(w->geometry().topLeft() - r.topLeft(), w->grab());
        p.end();
        return shot;
    }
    static void Settle(int ms = 300) { QTest::qWait(ms); }

    // A small outdoor scene for the camera to "see".
    QString Scene()
    {
        QImage img(192, 120, QImage::Format_RGB32);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient sky(0, 0, 0, 80);
        sky.setColorAt(0, QColor(40, 110, 200));
        sky.setColorAt(1, QColor(180, 215, 245));
        p.fillRect(img.rect(), sky);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 220, 80));
        p.drawEllipse(QPointF(150, 28), 14, 14);
        p.setBrush(QColor(90, 150, 70));
        QPainterPath hills;
        hills.moveTo(0, 85);
        hills.cubicTo(40, 60, 80, 70, 110, 82);
        hills.cubicTo(140, 92, 170, 70, 192, 78);
        hills.lineTo(192, 120);
        hills.lineTo(0, 120);
        p.drawPath(hills);
        p.setBrush(QColor(60, 120, 50));
        p.drawRect(0, 100, 192, 20);
        p.setBrush(QColor(200, 80, 60));
        p.drawRect(40, 72, 26, 20);
        p.setBrush(QColor(120, 50, 40));
        p.drawPolygon(QPolygonF({QPointF(36, 73), QPointF(53, 60), QPointF(70, 73)}));
        p.setBrush(QColor(250, 240, 180));
        p.drawRect(46, 78, 6, 6);
        p.end();
        const QString file = tmp.filePath("scene.png");
        img.save(file);
        return file;
    }

    QString dir;
};

TEST_F(Screenshots, Take)
{
    QApplication::setWindowIcon(resources::ProgramIcon());
    StartSim(3, {"--image", Scene()});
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

    // The help bubble beside the window, before the window changes size.
    f.HelpBtn->click();
    Settle(500);
    ASSERT_NE(BubbleForm, nullptr);
    Save(ScreenAround({&f, BubbleForm}), "help-bubble.png");
    BubbleForm->close();

    // Console with a few texts.
    f.ConsoleBtn->click();
    // camsim echoes each text; "#13" is a carriage return.
    for (const char* text : {"Hello camera#13", "status?#13", "light on#13"}) {
        f.MessageEdit->setText(text);
        f.SendBtnClick();
        Settle(200);
    }
    EXPECT_TRUE(sim.WaitForLog({"answer", "type=text"}, 3));
    Settle();
    Save(f.grab(), "console.png");

    // Hex mode, in a window wide enough for the character column.
    f.resize(660, f.height());
    f.ConsoleHexClick();
    for (const char* text : {"Hi#0#255#13", "temp? #35 1"}) {
        f.MessageEdit->setText(text);
        f.SendBtnClick();
        Settle(200);
    }
    EXPECT_TRUE(sim.WaitForLog({"answer", "type=text"}, 5));
    Settle();
    Save(f.grab(), "console-hex.png");
    f.ConsoleHexClick();
    f.resize(398, f.height());
    f.ConsoleBtn->click();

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
