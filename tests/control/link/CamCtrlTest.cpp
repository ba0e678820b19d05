// Camera commands on a pseudo-terminal: the test plays the transceiver on the
// master side, records every byte and answers each receive configuration word.
#include "control/link/CamCtrl.h"

#include "control/link/ComFilter.h"
#include "tests/support/Pty.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

const QByteArray kConfigPrefix =
    Bytes({211, 1, 142, 8, 28, 64, 224, 0, 0, 0, 0, 231, 0, 0, 0, 0, 231, 35, 239});

QByteArray ConfigWord(int channelByte)
{
    return kConfigPrefix + Bytes({channelByte});
}

QByteArray ImageFrame()
{
    QByteArray f = Bytes({222, 2, 231, 3, 50});
    for (int i = 1; i <= 26; ++i)
        f.append(static_cast<char>(i));
    return f;
}

QByteArray MessageFrame(const QByteArray& text, int counter)
{
    QByteArray f = Bytes({222, 2, 231, 1, int(text.size()), counter});
    f.append(text);
    f.append(QByteArray(31 - f.size(), '\0'));
    return f;
}

// Everything one command puts on the line, in order.
QByteArray Command(const QByteArray& frame, int repeats, int channel = 0)
{
    return QByteArray(15, '\0') + ConfigWord(16 + 6 * channel) + frame.repeated(repeats)
        + ConfigWord(1 + 6 * channel);
}

QByteArray ImageCommand(int channel = 0) { return Command(ImageFrame(), 4, channel); }
QByteArray MessageCommand(const QByteArray& text, int counter) { return Command(MessageFrame(text, counter), 5); }

struct TLineState {
    speed_t speed;
    bool ctsFlow;
};

TLineState LineState(int fd)
{
    termios tio {};
    tcgetattr(fd, &tio);
    return {cfgetospeed(&tio), (tio.c_cflag & CRTSCTS) != 0};
}

// Plays the transceiver: keeps what the PC sends and answers every receive
// configuration word with a few bytes, as the camera's transceiver does.
class TTransceiver {
public:
    explicit TTransceiver(testsupport::TPty& pty)
        : pty_(pty)
        , notifier_(pty.MasterFd(), QSocketNotifier::Read)
    {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { Take(); });
    }

    QByteArray heard;
    std::vector<TLineState> statesAtReceiveWord;
    std::vector<QByteArray> answer {QByteArray(10, 0x55)};   // chunks written in turn
    int answerDelayMs = 0;      // before the first chunk
    int chunkGapMs = 0;         // between chunks
    std::function<void()> onReceiveWord;

    int ReceiveWords() const { return int(statesAtReceiveWord.size()); }
    void Clear()
    {
        heard.clear();
        scan_ = 0;
    }

    // Reads whatever the PC has sent so far.
    void Take()
    {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pty_.MasterFd(), buf, sizeof buf)) > 0)
            heard.append(buf, n);
        // A receive word ends in an odd channel byte; transmit bytes are even.
        for (;;) {
            const qsizetype at = heard.indexOf(kConfigPrefix, scan_);
            if (at < 0 || at + 20 > heard.size())
                break;
            scan_ = at + 20;
            if ((static_cast<std::uint8_t>(heard[at + 19]) & 1) == 0)
                continue;
            statesAtReceiveWord.push_back(LineState(pty_.MasterFd()));
            if (onReceiveWord)
                onReceiveWord();
            int delay = answerDelayMs;
            for (const QByteArray& chunk : answer) {
                QTimer::singleShot(delay, &notifier_, [this, chunk] { pty_.Write(chunk); });
                delay += chunkGapMs;
            }
        }
    }

private:
    testsupport::TPty& pty_;
    QSocketNotifier notifier_;
    qsizetype scan_ = 0;
};

// Notes every change of the line settings, so a test can tell where in the
// byte stream it happened.
class TRecordingPort : public TOCComPort {
public:
    std::function<void()> onApply;
    bool ApplySettings() override
    {
        if (onApply)
            onApply();
        return TOCComPort::ApplySettings();
    }
};

class CamCtrlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("PIXWELL_COM1", pty.SlavePath().c_str(), 1);
        ASSERT_TRUE(port.OpenPort(true));
        control.SetComPort(&port);
    }
    void TearDown() override
    {
        port.SetRequests(0);
        port.ClosePort();
        unsetenv("PIXWELL_COM1");
    }
    // The counter the next message will carry: sends one and reads it back.
    int NextCounter()
    {
        const qsizetype from = line.heard.size();
        control.SendMessage("");
        const QByteArray cmd = line.heard.mid(from);
        EXPECT_EQ(cmd.size(), 210);
        return cmd.size() > 40 ? (static_cast<std::uint8_t>(cmd[35 + 5]) + 1) % 256 : -1;
    }

    testsupport::TPty pty;
    TRecordingPort port;
    TOCCamControl control;
    TTransceiver line {pty};
};

} // namespace

TEST(DecodeEscapes, WorkedExamples)
{
    const struct {
        std::string in;
        std::vector<int> out;
    } cases[] = {
        {"#0#13#255", {0, 13, 255}},
        {"#35", {35}},
        {"a#b", {97, 0, 98}},
        {"#2555", {255, 53}},
        {"#0651", {65, 49}},
        {"#65BC", {65, 66, 67}},
        {"Hi#13#10", {72, 105, 13, 10}},
        {"#256", {0}},
        {"#300", {44}},
        {"#999", {231}},
        {"#", {0}},
        {"##", {0, 0}},
        {"x#", {120, 0}},
        {"", {}},
        {std::string("a\0b", 3), {97, 0, 98}},   // zero bytes pass through
        {"\xE9#1", {0xE9, 1}},
    };
    for (const auto& c : cases) {
        std::string want;
        for (int v : c.out)
            want.push_back(static_cast<char>(v));
        EXPECT_EQ(DecodeEscapes(c.in), want) << "input \"" << c.in << "\"";
    }
}

TEST(DecodeEscapes, FixedFrames)
{
    EXPECT_EQ(QByteArray::fromStdString(DecodeEscapes(ConfigTemplate)), kConfigPrefix);
    EXPECT_EQ(QByteArray::fromStdString(DecodeEscapes(RequestTemplate)), ImageFrame());
}

TEST(CamCtrlChannels, TablesAndRange)
{
    for (int c = 0; c < 16; ++c) {
        EXPECT_EQ(TransmitChannelTable[c], 16 + 6 * c) << c;
        EXPECT_EQ(ReceiveChannelTable[c], 1 + 6 * c) << c;
    }
    TOCCamControl control;
    EXPECT_EQ(control.Channel(), TOCChannel::ch0);
    control.SetChannel(TOCChannel::ch15);
    EXPECT_EQ(control.Channel(), TOCChannel::ch15);
    for (int wide : {16, 17, 200, 255}) {
        control.SetChannel(static_cast<TOCChannel>(wide));
        EXPECT_EQ(control.Channel(), TOCChannel::ch15) << wide;
    }
}

TEST_F(CamCtrlTest, RequestImageOnTheLine)
{
    struct TSwitch {
        qsizetype at;   // bytes on the line when the settings changed
        TBaudrate rate;
        TFlowCtrl flow;
        bool operator==(const TSwitch&) const = default;
    };
    std::vector<TSwitch> switches;
    port.onApply = [&] {
        line.Take();
        switches.push_back({line.heard.size(), port.Baudrate(), port.FlowCtrl()});
    };
    control.RequestImage();
    port.onApply = nullptr;
    EXPECT_EQ(line.heard, ImageCommand());
    // Slow and handshaken before the first byte, fast and free after the last.
    const std::vector<TSwitch> want = {
        {0, TBaudrate::br921600, TFlowCtrl::fcHARDWARE},
        {0, TBaudrate::br9600, TFlowCtrl::fcHARDWARE},
        {179, TBaudrate::br9600, TFlowCtrl::fcNONE},
        {179, TBaudrate::br921600, TFlowCtrl::fcNONE},
    };
    EXPECT_TRUE(switches == want);
    EXPECT_EQ(switches.size(), want.size());
    ASSERT_EQ(line.ReceiveWords(), 1);
    // While the frames went out: 9600 bit/s with CTS flow control; afterwards back.
    EXPECT_EQ(line.statesAtReceiveWord[0].speed, speed_t(B9600));
    EXPECT_TRUE(line.statesAtReceiveWord[0].ctsFlow);
    const TLineState after = LineState(pty.MasterFd());
    EXPECT_EQ(after.speed, speed_t(B921600));
    EXPECT_FALSE(after.ctsFlow);
    EXPECT_EQ(port.Baudrate(), TBaudrate::br921600);
    EXPECT_EQ(port.FlowCtrl(), TFlowCtrl::fcNONE);
    EXPECT_FALSE(control.Busy());
}

TEST_F(CamCtrlTest, ChannelTakesEffectWithTheNextCommand)
{
    control.SetChannel(TOCChannel::ch5);
    EXPECT_TRUE(pty.ReadUntilQuiet(50, 500).isEmpty());   // setting it sends nothing
    control.RequestImage();
    EXPECT_EQ(line.heard, ImageCommand(5));
    EXPECT_EQ(static_cast<std::uint8_t>(line.heard[15 + 19]), 46);
    EXPECT_EQ(static_cast<std::uint8_t>(line.heard.back()), 31);
}

TEST_F(CamCtrlTest, SendMessageOnTheLine)
{
    const QByteArray forty = QByteArray("0123456789").repeated(4);
    const struct {
        std::string text;
        QByteArray sent;
    } cases[] = {
        {"hello", "hello"},
        {"a#b", Bytes({97, 0, 98})},
        {"", ""},
        {forty.toStdString(), forty.left(25)},
        {QByteArray("x").repeated(300).toStdString(), QByteArray("x").repeated(25)},
        {"#35 and #65#66", "# and AB"},
        {std::string("z\0z", 3), Bytes({'z', 0, 'z'})},
    };
    int counter = NextCounter();
    for (const auto& c : cases) {
        const qsizetype from = line.heard.size();
        control.SendMessage(c.text);
        EXPECT_EQ(line.heard.mid(from), MessageCommand(c.sent, counter)) << "message \"" << c.text << "\"";
        counter = (counter + 1) % 256;
    }
    EXPECT_EQ(line.statesAtReceiveWord.back().speed, speed_t(B9600));
    EXPECT_EQ(port.Baudrate(), TBaudrate::br921600);
}

TEST(CamCtrlFresh, MessageCounterStartsAtZeroAndWraps)
{
    // The counter is unit state: only a fresh process shows its start.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testsupport::TPty pty;
            setenv("PIXWELL_COM1", pty.SlavePath().c_str(), 1);
            TOCComPort port;
            TOCCamControl control;
            TTransceiver line(pty);
            bool ok = port.OpenPort(true);
            control.SetComPort(&port);
            std::vector<int> counters;
            for (int i = 0; i < 257 && ok; ++i) {
                const qsizetype from = line.heard.size();
                control.SendMessage("m");
                const QByteArray cmd = line.heard.mid(from);
                ok = cmd.size() == 210;
                if (ok)
                    counters.push_back(static_cast<std::uint8_t>(cmd[35 + 5]));
            }
            ok = ok && counters.size() == 257 && counters[0] == 0 && counters[1] == 1
                && counters[255] == 255 && counters[256] == 0;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CamCtrlTest, ClosedPortWaitsTheFullTimeAndWritesNothing)
{
    const int before = NextCounter();
    const qsizetype heardBefore = line.heard.size();
    port.ClosePort();
    ASSERT_FALSE(port.Open());

    QElapsedTimer clock;
    clock.start();
    control.RequestImage();
    const qint64 image = clock.restart();
    control.SendMessage("lost");
    const qint64 message = clock.elapsed();
    EXPECT_GE(image, 540);
    EXPECT_LT(image, 3000);
    EXPECT_GE(message, 540);
    EXPECT_LT(message, 3000);
    EXPECT_EQ(port.Baudrate(), TBaudrate::br921600);
    EXPECT_EQ(port.FlowCtrl(), TFlowCtrl::fcNONE);
    EXPECT_TRUE(pty.ReadUntilQuiet(50, 500).isEmpty());
    EXPECT_EQ(line.heard.size(), heardBefore);

    // The message that went nowhere still used up its number.
    ASSERT_TRUE(port.OpenPort(true));
    EXPECT_EQ(NextCounter(), (before + 2) % 256);
}

TEST_F(CamCtrlTest, WaitEndsWhenTenBytesHaveComeIn)
{
    // A listener reads the answer away at once, as the filter does: the input
    // queue then never holds ten bytes, yet they have come in.
    TOCDataFilter filter;
    filter.SetComPort(&port);
    const struct {
        std::vector<QByteArray> chunks;
        int gapMs;
        bool fullWait;
    } cases[] = {
        {{QByteArray(10, 0x55)}, 0, false},
        {{QByteArray(30, 0x55)}, 0, false},
        {{QByteArray(9, 0x55), QByteArray(1, 0x55)}, 150, false},
        {{QByteArray(3, 0x55), QByteArray(3, 0x55), QByteArray(4, 0x55)}, 60, false},
        {{QByteArray(9, 0x55)}, 0, true},
        {{}, 0, true},
    };
    for (const auto& c : cases) {
        line.answer = c.chunks;
        line.chunkGapMs = c.gapMs;
        QElapsedTimer clock;
        clock.start();
        control.RequestImage();
        const qint64 took = clock.elapsed();
        const int chunks = int(c.chunks.size());
        if (c.fullWait) {
            EXPECT_GE(took, 540) << chunks << " chunks";
            EXPECT_LT(took, 3000) << chunks << " chunks";
        } else {
            EXPECT_GE(took, (chunks - 1) * c.gapMs - 5) << chunks << " chunks";
            EXPECT_LT(took, 450) << chunks << " chunks";
        }
        EXPECT_EQ(port.Baudrate(), TBaudrate::br921600);
        testsupport::WaitUntil([] { return false; }, 200);   // let late chunks drain
    }
}

TEST_F(CamCtrlTest, WaitKeepsHandlingEvents)
{
    line.answerDelayMs = 200;
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    control.RequestImage();
    EXPECT_GE(ticks, 3);
}

TEST_F(CamCtrlTest, OverlappingCommandsNeverInterleave)
{
    const int counter = NextCounter();
    line.Clear();
    line.answerDelayMs = 100;   // keep each command in its wait for a while

    // Arrivals during an image request's wait: texts queue up in order,
    // the second image request is dropped.
    int seenBusy = 0;
    std::size_t pendingSeen = 0;
    QTimer::singleShot(30, [&] {
        seenBusy += control.Busy();
        control.SendMessage("one");
        control.RequestImage();
        control.SendMessage("two");
        pendingSeen = control.PendingCommands();
    });
    control.RequestImage();
    EXPECT_EQ(seenBusy, 1);
    EXPECT_EQ(pendingSeen, 2u);
    EXPECT_EQ(line.heard, ImageCommand() + MessageCommand("one", counter) + MessageCommand("two", (counter + 1) % 256));
    EXPECT_FALSE(control.Busy());
    EXPECT_EQ(control.PendingCommands(), 0u);

    // An image request during a text's wait runs once the text is done, only once.
    line.Clear();
    QTimer::singleShot(30, [&] {
        control.RequestImage();
        control.RequestImage();
    });
    control.SendMessage("three");
    EXPECT_EQ(line.heard, MessageCommand("three", (counter + 2) % 256) + ImageCommand());

    // The queue has a bound: a flood of texts cannot pile up without end, and
    // a text beyond it is refused with a word instead of lost in silence.
    line.Clear();
    int refused = 0;
    std::string why;
    QTimer::singleShot(0, [&] {
        for (int i = 0; i < 100; ++i) {
            try {
                control.SendMessage("f");
            } catch (const std::runtime_error& e) {
                ++refused;
                why = e.what();
            }
        }
    });
    line.answerDelayMs = 50;
    control.RequestImage();
    EXPECT_EQ(refused, 100 - int(TOCCamControl::MaxPendingTexts));
    EXPECT_NE(why.find("not sent"), std::string::npos) << why;
    EXPECT_EQ(line.heard.size(), 179 + qsizetype(TOCCamControl::MaxPendingTexts) * 210);
    // Once they have gone out, texts are taken again.
    EXPECT_NO_THROW(control.SendMessage("again"));
}

// A caller's image request that is not sent (one is on its way or waiting)
// is reported, so no host waits for its picture; a tick's own is not.
TEST_F(CamCtrlTest, ACallersImageRequestThatIsNotSentIsReported)
{
    const struct {
        const char* name;
        bool firstIsText;
        int callerRequests;   // made during the first command's wait
        bool tick;            // a capture tick made then too
        int dropped;
        int imageCommands;    // image requests on the line in all
    } cases[] = {
        {"a request during a request", false, 1, false, 1, 1},
        {"a tick during a request", false, 0, true, 0, 1},
        {"a request during a text", true, 1, false, 0, 1},
        {"two requests during a text", true, 2, false, 1, 1},
        {"a tick, then a request, during a text", true, 1, true, 0, 1},
    };
    line.answerDelayMs = 60;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int dropped = 0;
        control.OnImageRequestDropped().Set(&control, [&](platform::TObject*) { ++dropped; });
        line.Clear();
        QTimer::singleShot(20, [&] {
            if (c.tick)
                control.CaptureTick(nullptr);
            for (int i = 0; i < c.callerRequests; ++i)
                control.RequestImage();
        });
        if (c.firstIsText)
            control.SendMessage("x");
        else
            control.RequestImage();
        control.StopAutoCapture();
        EXPECT_EQ(dropped, c.dropped);
        EXPECT_EQ(line.heard.count(ImageFrame()) / 4, c.imageCommands);
        control.OnImageRequestDropped().Clear();
    }
}

TEST_F(CamCtrlTest, AutoCapture)
{
    // Stopping while stopped changes nothing.
    control.StopAutoCapture();
    EXPECT_FALSE(control.CaptureTimer().Active());
    EXPECT_TRUE(pty.ReadUntilQuiet(50, 300).isEmpty());

    // The first request goes out at the first tick, not after 3.5 s.
    QElapsedTimer clock;
    clock.start();
    control.StartAutoCapture();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return line.heard.size() >= 179 && !control.Busy(); }, 2000));
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(line.heard, ImageCommand());
    EXPECT_TRUE(control.CaptureTimer().Active());
    EXPECT_EQ(control.CaptureTimer().Interval(), 3500);
    EXPECT_TRUE(control.AutoCaptureRunning());

    control.StopAutoCapture();
    EXPECT_FALSE(control.CaptureTimer().Active());
    EXPECT_FALSE(control.AutoCaptureRunning());
}

TEST_F(CamCtrlTest, TicksOnAClosedPortWaitAndSendingResumesWhenItOpens)
{
    port.ClosePort();
    ASSERT_FALSE(port.Open());
    QElapsedTimer clock;
    clock.start();
    control.StartAutoCapture();
    // The first tick's request sends nothing and takes its full wait; capture goes on.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return !control.Busy() && control.CaptureTimer().Interval() == 3500; }, 3000));
    EXPECT_GE(clock.elapsed(), 540);
    EXPECT_TRUE(control.AutoCaptureRunning());
    EXPECT_TRUE(control.CaptureTimer().Active());
    EXPECT_TRUE(line.heard.isEmpty());

    ASSERT_TRUE(port.OpenPort(true));
    qint64 heardAt = -1;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        if (heardAt < 0 && !line.heard.isEmpty())
            heardAt = clock.elapsed();
        return line.heard.size() >= 179 && !control.Busy();
    }, 8000));
    EXPECT_EQ(line.heard, ImageCommand());
    // 1 ms to the first tick, its 550 ms wait, then 3500 ms on a precise
    // timer (a coarse one fires up to 5 % early).
    EXPECT_GE(heardAt, 1 + 550 + 3490);
    EXPECT_TRUE(control.AutoCaptureRunning());
    control.StopAutoCapture();
}

TEST_F(CamCtrlTest, StopDuringTheTicksOwnRequestSticks)
{
    line.answerDelayMs = 100;
    line.onReceiveWord = [&] { control.StopAutoCapture(); };
    control.StartAutoCapture();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return line.ReceiveWords() == 1 && !control.Busy(); }, 2000));
    EXPECT_FALSE(control.CaptureTimer().Active());
    EXPECT_FALSE(control.AutoCaptureRunning());
    EXPECT_EQ(line.heard, ImageCommand());
}

TEST_F(CamCtrlTest, CaptureTickDuringATextIsQueuedBehindIt)
{
    const int counter = NextCounter();
    line.Clear();
    line.answerDelayMs = 100;
    QTimer::singleShot(20, [&] { control.StartAutoCapture(); });
    control.SendMessage("hi");
    EXPECT_EQ(line.heard, MessageCommand("hi", counter) + ImageCommand());
    EXPECT_TRUE(control.CaptureTimer().Active());
    control.StopAutoCapture();

    // Stopped while that capture still waits behind the text: it never goes out,
    // but a single capture asked for after the stop does.
    line.Clear();
    QTimer::singleShot(20, [&] { control.StartAutoCapture(); });
    QTimer::singleShot(60, [&] {
        EXPECT_EQ(control.PendingCommands(), 1u);
        control.StopAutoCapture();
        EXPECT_EQ(control.PendingCommands(), 0u);
        control.RequestImage();
    });
    control.SendMessage("ho");
    EXPECT_EQ(line.heard, MessageCommand("ho", (counter + 1) % 256) + ImageCommand());
    EXPECT_FALSE(control.CaptureTimer().Active());

    // A single capture asked for while that capture waits joins it; a stop
    // then leaves the picture the user asked for.
    line.Clear();
    QTimer::singleShot(20, [&] { control.StartAutoCapture(); });
    QTimer::singleShot(60, [&] {
        EXPECT_EQ(control.PendingCommands(), 1u);
        control.RequestImage();
        EXPECT_EQ(control.PendingCommands(), 1u);
        control.StopAutoCapture();
        EXPECT_EQ(control.PendingCommands(), 1u);
    });
    control.SendMessage("hu");
    EXPECT_EQ(line.heard, MessageCommand("hu", (counter + 2) % 256) + ImageCommand());
    EXPECT_FALSE(control.CaptureTimer().Active());
    EXPECT_FALSE(control.AutoCaptureRunning());
}

TEST_F(CamCtrlTest, TheIntervalCountsFromTheEndOfTheRequestThatWaited)
{
    // A tick during a text's wait: its request runs after the text, and the
    // next tick is 3500 ms after that request has ended, not after the tick.
    const int counter = NextCounter();
    line.Clear();
    line.answerDelayMs = 450;   // each command waits this long for its answer
    QTimer::singleShot(20, [&] { control.StartAutoCapture(); });
    control.SendMessage("hi");
    EXPECT_EQ(line.heard, MessageCommand("hi", counter) + ImageCommand());
    ASSERT_TRUE(control.CaptureTimer().Active());
    EXPECT_GT(control.CaptureTimer().RemainingMs(), 3300);
    control.StopAutoCapture();

    // A tick while a single capture waits finds its picture on the way: the
    // next tick is 3500 ms after that request.
    line.Clear();
    QTimer::singleShot(20, [&] { control.StartAutoCapture(); });
    control.RequestImage();
    EXPECT_EQ(line.heard, ImageCommand());
    ASSERT_TRUE(control.CaptureTimer().Active());
    EXPECT_GT(control.CaptureTimer().RemainingMs(), 3300);
    control.StopAutoCapture();
    EXPECT_FALSE(control.CaptureTimer().Active());

    // A tick that finds the queue full of texts still gets its picture, after them.
    line.Clear();
    line.answerDelayMs = 20;
    QTimer::singleShot(5, [&] {
        while (control.PendingCommands() < TOCCamControl::MaxPendingTexts)
            control.SendMessage("f");
        control.StartAutoCapture();
    });
    control.SendMessage("first");
    EXPECT_EQ(line.heard.size(), qsizetype(TOCCamControl::MaxPendingTexts + 1) * 210 + 179);
    EXPECT_TRUE(line.heard.endsWith(ImageCommand()));
    EXPECT_TRUE(control.AutoCaptureRunning());
    EXPECT_TRUE(control.CaptureTimer().Active());
    control.StopAutoCapture();
}

TEST_F(CamCtrlTest, DestroyedDuringItsWait)
{
    auto* doomed = new TOCCamControl;
    doomed->SetComPort(&port);
    line.answer.clear();   // never answer: the wait would run its full time
    QTimer::singleShot(50, [&] { delete doomed; });
    QElapsedTimer clock;
    clock.start();
    doomed->RequestImage();
    EXPECT_LT(clock.elapsed(), 540);
    EXPECT_EQ(line.heard, ImageCommand());
}
