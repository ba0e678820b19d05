// skyloom against a faulty radio link (camsim with faults): it stays
// responsive, pictures keep coming, a vanished device is noticed without a
// spinning thread, and a stuck transceiver cannot hold a command for ever.
#include "tests/reliability/Fixture.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace reliability;

namespace {

// The GUI thread may be held by one command's writes (each bounded by twice
// its line time plus 250 ms at 9600 bit/s) but never for a whole second.
constexpr qint64 MaxStallMs = 1000;

struct TFaultCase {
    const char* name;
    QStringList options;
    bool lossless;   // every frame arrives whole: the picture is exact
};

// In test names and failure messages.
void PrintTo(const TFaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class LinkFaults : public TProgramTest, public ::testing::WithParamInterface<TFaultCase> {};

TEST_P(LinkFaults, AutoCaptureKeepsBringingPicturesAndTheWindowResponds)
{
    const TFaultCase& c = GetParam();
    QStringList options = c.options;
    if (!c.lossless) {
        // Pictures without the sync byte in their data, so that a lost frame
        // costs only what the filter's hunt for the next frame skips (with
        // 0xDB in the data it can land inside a frame and draw garbage).
        for (int k = 0; k < 2; ++k) {
            QImage p(192, 120, QImage::Format_RGB32);
            for (int y = 0; y < 120; ++y)
                for (int x = 0; x < 192; ++x)
                    p.setPixel(x, y, qRgb((x + 40 * k) % 200, (y * 3 + 70 * k) % 200, (x + y) % 200));
            const QString file = tmp.filePath(QString("pic%1.png").arg(k));
            ASSERT_TRUE(p.save(file));
            options << "--image" << file;
        }
    }
    StartSim(3, options);
    TMainForm& f = MakeForm();
    Connect(2);
    ASSERT_NE(f.PixwellCtrl->IsConnected(), 0);
    watch.Start();
    f.AutoCaptureBtn->click();

    // Three pictures: the first, and two more from the timer.
    ASSERT_TRUE(WaitUntil([&] { return CapturesDone() >= 3; }, 20000))
        << "camsim sent " << CapturesDone() << " pictures\n" << sim.LogLines().join("\n").toStdString();
    // The last one has been drawn once its last packets are handled.
    // A lost frame costs its own packet and, as the filter hunts for the next
    // sync byte, often the next one: their pixels stay from the last picture.
    const bool drawn = WaitUntil([&] { return Match(3) > (c.lossless ? 0.999 : 0.9); }, 3000);
    EXPECT_TRUE(drawn) << "shown picture matches capture 3 in " << Match(3) * 100 << "% of its pixels";
    EXPECT_LT(Match(2), 1.0) << "the picture did not change";
    EXPECT_LT(watch.LongestMs(), MaxStallMs);

    // Still answers the user: a text goes out and its echo reaches the terminal.
    f.MessageEdit->setText("still there");
    f.SendBtnClick();
    EXPECT_TRUE(sim.WaitForLog({"answer", "type=text"}, 1, 8000));
    f.StopCaptureBtn->click();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("; ").toStdString();
    const QStringList done = sim.LogLinesWith({"done", "type=image"});
    RecordProperty("faults", done.last().toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Camsim, LinkFaults,
    ::testing::Values(
        TFaultCase {"noise", {"--noise", "7", "--noise-len", "12"}, true},
        TFaultCase {"false_sync", {"--false-sync", "11"}, false},
        TFaultCase {"split", {"--split", "50", "--split-pause", "20"}, true},
        // Pieces more than 200 ms apart: the filter drops the partial frame.
        TFaultCase {"late_frames", {"--split", "500", "--split-at", "3", "--split-pause", "400"}, false},
        TFaultCase {"dropped_bytes", {"--drop", "30"}, false},
        TFaultCase {"all_at_once", {"--noise", "17", "--false-sync", "23", "--split", "97", "--split-pause", "20", "--drop", "31", "--seed", "5"}, false}),
    [](const ::testing::TestParamInfo<TFaultCase>& info) { return std::string(info.param.name); });

// Console packets sent twice (and texts sent while pictures stream): each
// text reaches the terminal once, and pictures keep coming.
TEST_F(TProgramTest, RepeatedConsolePacketsDuringAutoCapture)
{
    StartSim(5, {"--reply-twice", "--reply-text", "pong"});
    TMainForm& f = MakeForm();
    Connect(4);
    watch.Start();
    f.AutoCaptureBtn->click();
    ASSERT_TRUE(WaitUntil([&] { return CapturesDone() >= 1; }, 8000));
    // Each text while pictures come; the next once the last reply has been sent.
    for (int i = 0; i < 3; ++i) {
        f.MessageEdit->setText(QString("ping %1").arg(i));
        f.SendBtnClick();
        EXPECT_TRUE(WaitUntil([&] {
            return sim.LogLinesWith({"done", "type=text"}).size() + sim.LogLinesWith({"cut", "type=text"}).size()
                   >= i + 1;
        }, 8000)) << sim.LogLines().join("\n").toStdString();
    }
    ASSERT_TRUE(WaitUntil([&] { return CapturesDone() >= 2; }, 10000));
    WaitUntil([] { return false; }, 300);
    // A reply the PC's next command cut off (the camera stops sending when the
    // line turns to transmit) never comes; every other one comes exactly once.
    const int whole = int(sim.LogLinesWith({"done", "type=text"}).size());
    int pongs = 0;
    for (const std::string& line : f.Terminal->Lines())
        for (std::size_t at = line.find("pong"); at != std::string::npos; at = line.find("pong", at + 1))
            ++pongs;
    EXPECT_GE(whole, 1);
    EXPECT_EQ(pongs, whole) << [&] {
        std::string all;
        for (const std::string& line : f.Terminal->Lines())
            all += "|" + line + "|\n";
        return all;
    }() << sim.LogLinesWith({"type=text"}).join("\n").toStdString();
    EXPECT_LT(watch.LongestMs(), MaxStallMs);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("; ").toStdString();
}

// ---------------------------------------------------------------------------
// The device vanishes during automatic capture.

class DeviceVanishes : public TProgramTest {
protected:
    // Automatic capture runs; camsim closes the line in the middle of the
    // second picture and exits.
    void StartAndVanish()
    {
        StartSim(2, {"--vanish-after", "2900"});
        MakeForm();
        Connect(1);
        ASSERT_NE(form->PixwellCtrl->IsConnected(), 0);
        form->AutoCaptureBtn->click();
        // (WaitForExit would block the GUI thread, and with it the capture.)
        ASSERT_TRUE(WaitUntil([&] { return !sim.Running(); }, 15000)) << "camsim did not vanish\n" << sim.LogLines().join("\n").toStdString();
        ASSERT_TRUE(sim.LogLinesWith({"vanish"}).size() == 1);
    }
};

TEST_F(DeviceVanishes, NoSpinningThreadAndNoCrash)
{
    ASSERT_NO_FATAL_FAILURE(StartAndVanish());
    // The port notices the hang-up at its next wait.
    EXPECT_TRUE(WaitUntil([&] { return form->PixwellCtrl->IsConnected() == 0; }, 2000))
        << "IsConnected still reads true";

    // Over a second of idle time the process uses next to no processor time:
    // no thread polls a dead descriptor. (A command's wait sleeps too.)
    WaitUntil([] { return false; }, 500);
    const double cpu0 = ProcessCpuSeconds();
    QTest::qWait(1000);
    const double cpu = ProcessCpuSeconds() - cpu0;
    RecordProperty("cpu_ms_per_s", int(cpu * 1000));
    EXPECT_LT(cpu, 0.15) << "the process used " << cpu * 1000 << " ms of processor time in one second";
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("; ").toStdString();
}

class DeviceReturns : public DeviceVanishes {
protected:
    // The device comes back (a new pseudo-terminal behind the same slot) and
    // the user connects again: the button connects whenever IsConnected reads false.
    void Return()
    {
        ASSERT_TRUE(WaitUntil([&] { return form->PixwellCtrl->IsConnected() == 0; }, 2000));
        ASSERT_TRUE(back.Start({"--dump-expected", tmp.filePath("back%n.png")})) << back.Error().toStdString();
        SetSlot(2, back.SlavePath());
        form->ConnectBtn->click();
        ASSERT_NE(form->PixwellCtrl->IsConnected(), 0) << "the port did not open again";
    }
    void TearDown() override
    {
        DeviceVanishes::TearDown();
        back.Stop();
    }
    TCamSim back;
};

TEST_F(DeviceReturns, ConnectingAgainWorksWithoutARestart)
{
    ASSERT_NO_FATAL_FAILURE(StartAndVanish());
    ASSERT_NO_FATAL_FAILURE(Return());
    EXPECT_EQ(form->StatusPanels[0]->text(), "Port 2 connected");
    form->SingleCaptureBtn->click();
    EXPECT_TRUE(WaitUntil([&] {
        const QImage exp = QImage(tmp.filePath("back1.png")).convertToFormat(QImage::Format_RGB32);
        return !exp.isNull() && Shown() == exp;
    }, 8000)) << "no picture after reconnecting";
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("; ").toStdString();
}

// The user connects again at once, or after more than one capture interval.
class CaptureAfterReturn : public DeviceReturns, public ::testing::WithParamInterface<int> {};

TEST_P(CaptureAfterReturn, AutomaticCaptureEndedWithTheDevice)
{
    ASSERT_NO_FATAL_FAILURE(StartAndVanish());
    WaitUntil([] { return false; }, GetParam());
    ASSERT_NO_FATAL_FAILURE(Return());
    // Nothing is requested until the user asks, for longer than one capture interval.
    WaitUntil([] { return false; }, 4500);
    EXPECT_TRUE(back.LogLinesWith({"frame", "type=image"}).isEmpty())
        << "the capture timer kept running across the lost device";
}

INSTANTIATE_TEST_SUITE_P(Delay, CaptureAfterReturn, ::testing::Values(0, 4000),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param ? std::string("after_an_interval") : std::string("at_once");
                         });

TEST_F(DeviceVanishes, WindowNoticesTheLostConnectionWithinASecond)
{
    // The main window shows what IsConnected says within a second of a change.
    ASSERT_NO_FATAL_FAILURE(StartAndVanish());
    ASSERT_TRUE(WaitUntil([&] { return form->PixwellCtrl->IsConnected() == 0; }, 2000));
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(WaitUntil([&] { return form->StatusPanels[0]->text() == "not connected"; }, 1500))
        << "the window still shows \"" << form->StatusPanels[0]->text().toStdString() << "\"";
    EXPECT_LE(clock.elapsed(), 1200);
    EXPECT_FALSE(form->ConnectBtn->isChecked());
    EXPECT_FALSE(form->SingleCaptureBtn->isEnabled());
    EXPECT_FALSE(form->AutoCaptureBtn->isEnabled());
}

// ---------------------------------------------------------------------------
// A transceiver that never raises CTS: output held up on the line.

TEST_F(TProgramTest, TransceiverThatNeverRaisesClearToSend)
{
    StartSim(4);
    // Stopped output is what the port sees behind a CTS that stays low: every
    // write would wait. (A pseudo-terminal has no modem lines.)
    const int held = ::open(sim.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(held, 0);
    TMainForm& f = MakeForm();
    Connect(3);
    ASSERT_NE(f.PixwellCtrl->IsConnected(), 0);
    ASSERT_EQ(::tcflow(held, TCOOFF), 0);

    watch.Start();
    QElapsedTimer clock;
    clock.start();
    f.SingleCaptureBtn->click();
    const qint64 ms = clock.elapsed();
    RecordProperty("command_ms", int(ms));
    // Seven bounded writes at 9600 bit/s and the 550 ms wait: a few seconds at most.
    EXPECT_LT(ms, 8000) << "the command took " << ms << " ms";
    // The writes block the GUI thread, each for its bound (twice its line
    // time plus 250 ms), about 2.1 s for the six before the wait.
    EXPECT_LT(watch.LongestMs(), 3000);
    f.MessageEdit->setText("anyone?");
    clock.restart();
    f.SendBtnClick();
    EXPECT_LT(clock.elapsed(), 8000);

    // The line comes back: the program is still usable without a restart.
    ASSERT_EQ(::tcflow(held, TCOON), 0);
    ::close(held);
    EXPECT_NE(f.PixwellCtrl->IsConnected(), 0);
    f.SingleCaptureBtn->click();
    EXPECT_TRUE(WaitUntil([&] {
        const QImage exp = Expected(1).convertToFormat(QImage::Format_RGB32);
        return !exp.isNull() && Shown() == exp;
    }, 8000)) << "no picture once the line moved again\n" << sim.LogLines().join("\n").toStdString();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("; ").toStdString();
}

} // namespace
