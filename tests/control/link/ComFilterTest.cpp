#include "control/link/ComFilter.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/port/ComPort.h"
#include "platform/Tick.h"
#include "tests/support/Pty.h"

using testsupport::TPty;
using testsupport::WaitUntil;

namespace {

// One frame on the wire: sync byte, kind, 25 payload bytes, final byte.
QByteArray Frame(std::uint8_t kind, std::uint8_t seed = 1, std::uint8_t final = 0xEE)
{
    QByteArray f;
    f.append(char(0xDB));
    f.append(char(kind));
    for (int i = 0; i < 25; ++i)
        f.append(char(std::uint8_t(seed + i) == 0xDB ? 0x01 : std::uint8_t(seed + i)));
    f.append(char(final));
    return f;
}

QByteArray PacketOf(const QByteArray& frame)
{
    return frame.mid(1, 26);
}

struct TEvent {
    char route;   // 'I' image, 'C' console
    QByteArray packet;
    std::uint16_t count;
};

// A filter whose two events are recorded.
struct TRecorder {
    TOCDataFilter filter;
    std::vector<TEvent> events;
    TRecorder()
    {
        filter.OnImageData().Set(this, [this](platform::TObject* s, const TDataBlock& d, std::uint16_t n) { Record('I', s, d, n); });
        filter.OnConsoleData().Set(this, [this](platform::TObject* s, const TDataBlock& d, std::uint16_t n) { Record('C', s, d, n); });
    }
    void Record(char route, platform::TObject* sender, const TDataBlock& data, std::uint16_t count)
    {
        EXPECT_EQ(sender, &filter);
        events.push_back({route, QByteArray(reinterpret_cast<const char*>(data.data()), 26), count});
    }
    void Feed(const QByteArray& bytes)
    {
        filter.ProcessBytes(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::uint16_t(bytes.size()));
    }
};

// Time stands still unless a step moves it.
class ComFilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetTickSource([this] { return now.load(); });
    }
    void TearDown() override { platform::SetTickSource(nullptr); }
    std::atomic<std::uint32_t> now {0xFFFFFF00u};   // close to the wrap, which must not matter
};

// The way production frames: bytes written to a pseudo-terminal are stamped by
// the port's event thread on the test's clock, ComReceive reads them when the
// main thread gets to it, and the packet timer's own tick drops partial frames.
class ComFilterLineTest : public ComFilterTest {
protected:
    void SetUp() override
    {
        ComFilterTest::SetUp();
        ::setenv("PIXWELL_COM1", pty.SlavePath().c_str(), 1);
        ASSERT_TRUE(port.OpenPort(true));
    }
    void TearDown() override
    {
        port.ClosePort();
        ComFilterTest::TearDown();
    }
    // The bytes reach the line now; the main thread is busy and reads nothing.
    void Arrive(const QByteArray& bytes)
    {
        const std::uint32_t until = port.ArrivedTotal() + std::uint32_t(bytes.size());
        pty.Write(bytes);
        for (int i = 0; i < 5000 && port.ArrivedTotal() != until; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(port.ArrivedTotal(), until) << "the event thread never saw the bytes";
    }
    // The main thread handles what waits for it.
    void Deliver()
    {
        ASSERT_TRUE(WaitUntil([&] { return port.ReceivedTotal() == port.ArrivedTotal(); }, 5000));
    }
    // The packet timer fires now.
    static void Tick(TOCDataFilter& filter)
    {
        filter.PacketTimer().Fire();
    }
    TPty pty;
    TOCComPort port;
};

struct TStep {
    std::uint32_t afterMs;   // time since the previous step; then the packet timer ticks
    QByteArray bytes;        // then reach the line
    std::vector<std::pair<char, QByteArray>> expect;   // events delivered by this step
    bool read = true;        // false: the main thread is busy all this step (no tick, no read)
    int collectedAfterTick = -1;   // checked when not -1
};

struct TCase {
    const char* name;
    std::vector<TStep> steps;
};

TEST_F(ComFilterLineTest, FramingCases)
{
    const QByteArray f1 = Frame(0x40, 1), f2 = Frame(0xA0, 40), f3 = Frame(0x41, 80);
    const QByteArray db = Frame(0x40, 0, 0xDB).replace(2, 25, QByteArray(25, char(0xDB)));
    const QByteArray kinds = Frame(0x40) + Frame(0x5F) + Frame(0xA0) + Frame(0xBF) + Frame(0x00) + Frame(0x3F)
                             + Frame(0x60) + Frame(0x9F) + Frame(0xC0) + Frame(0xDB) + Frame(0xFF) + Frame(0x20);
    std::vector<TStep> oneByOne;
    for (int i = 0; i < 28; ++i)
        oneByOne.push_back({10, f2.mid(i, 1), {}});
    oneByOne.back().expect = {{'C', PacketOf(f2)}};

    const std::vector<TCase> cases = {
        {"three frames back to back in one read",
         {{0, f1 + f2 + f3, {{'I', PacketOf(f1)}, {'C', PacketOf(f2)}, {'I', PacketOf(f3)}}}}},
        {"noise before and between is skipped",
         {{0, QByteArray("\x00\x11\x22\x33", 4) + f1 + QByteArray("\x99\x98") + f2,
           {{'I', PacketOf(f1)}, {'C', PacketOf(f2)}}}}},
        {"noise only", {{0, QByteArray(500, '\x55'), {}}}},
        {"split within 200 ms", {{0, f1.left(10), {}}, {100, f1.mid(10), {{'I', PacketOf(f1)}}, true, 10}}},
        {"split at 199 ms still joins", {{0, f1.left(1), {}}, {199, f1.mid(1), {{'I', PacketOf(f1)}}, true, 1}}},
        {"the time-out counts from the last bytes",
         {{0, f1.left(5), {}}, {150, f1.mid(5, 10), {}, true, 5}, {150, f1.mid(15, 10), {}, true, 15},
          {150, f1.mid(25), {{'I', PacketOf(f1)}}, true, 25}}},
        {"split beyond 200 ms: the tick drops it, the rest is hunted through",
         {{0, f1.left(10), {}}, {201, f1.mid(10) + f2, {{'C', PacketOf(f2)}}, true, 0}}},
        {"exactly 200 ms of silence drops", {{0, f1.left(27), {}}, {200, f1.mid(27) + f3, {{'I', PacketOf(f3)}}, true, 0}}},
        {"a late tick still measures from the last bytes",
         {{0, f1.left(10), {}}, {150, {}, {}, true, 10}, {49, f1.mid(10), {{'I', PacketOf(f1)}}, true, 10}}},
        {"a frame fed byte by byte", oneByOne},
        {"0xDB inside a frame is data", {{0, db + f2, {{'I', PacketOf(db)}, {'C', PacketOf(f2)}}}}},
        {"kind 0xDB is dropped, not a restart", {{0, Frame(0xDB, 3) + f1, {{'I', PacketOf(f1)}}}}},
        {"kind boundaries",
         {{0, kinds,
           {{'I', PacketOf(Frame(0x40))}, {'I', PacketOf(Frame(0x5F))}, {'C', PacketOf(Frame(0xA0))},
            {'C', PacketOf(Frame(0xBF))}}}}},
        {"a false sync byte swallows the real frame",
         {{0, QByteArray(1, char(0xDB)) + f1, {}}, {0, f2, {{'C', PacketOf(f2)}}}}},
        {"frame ends exactly at the end of the read", {{0, f1, {{'I', PacketOf(f1)}}}, {0, f2, {{'C', PacketOf(f2)}}}}},
        {"frame spread over reads with another behind it",
         {{0, f1.left(20), {}}, {50, f1.mid(20) + f2.left(3), {{'I', PacketOf(f1)}}}, {50, f2.mid(3), {{'C', PacketOf(f2)}}}}},
        // The main thread busy past the time-out: the line's clock decides.
        {"busy: the rest came in time and waits unread, the tick keeps the frame",
         {{0, f1.left(14), {}}, {100, f1.mid(14), {}, false}, {300, {}, {{'I', PacketOf(f1)}}, true, 14}}},
        {"busy: 250 ms of silence, then a whole frame waits unread",
         {{0, f1.left(14), {}}, {250, f2, {}, false}, {150, {}, {{'C', PacketOf(f2)}}, true, 0}}},
        {"busy: exactly 200 ms of silence, then a whole frame waits unread",
         {{0, f1.left(14), {}}, {200, f2, {}, false}, {150, {}, {{'C', PacketOf(f2)}}, true, 0}}},
        {"busy: both pieces unread, 250 ms apart",
         {{0, f1.left(14), {}, false}, {250, f2, {}, false}, {150, {}, {{'C', PacketOf(f2)}}}}},
        {"busy: both pieces unread, 150 ms apart",
         {{0, f1.left(14), {}, false}, {150, f1.mid(14), {}, false}, {150, {}, {{'I', PacketOf(f1)}}}}},
        {"busy: a pause inside one read splits only where it is long",
         {{0, f1.left(14), {}, false}, {199, f1.mid(14) + f2.left(5), {}, false}, {200, f2.mid(5), {}, false},
          {300, {}, {{'I', PacketOf(f1)}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRecorder r;
        r.filter.SetComPort(&port);
        now += 1000;   // each case starts after a long pause
        std::size_t seen = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& step = c.steps[i];
            now += step.afterMs;
            if (step.read)
                Tick(r.filter);
            if (step.collectedAfterTick >= 0) {
                EXPECT_EQ(r.filter.Collected(), std::uint16_t(step.collectedAfterTick)) << "tick of step " << i;
            }
            if (!step.bytes.isEmpty())
                Arrive(step.bytes);
            if (step.read)
                Deliver();
            ASSERT_EQ(r.events.size() - seen, step.expect.size()) << "step " << i;
            for (const auto& [route, packet] : step.expect) {
                EXPECT_EQ(r.events[seen].route, route) << "step " << i;
                EXPECT_EQ(r.events[seen].packet.toHex(), packet.toHex()) << "step " << i;
                EXPECT_EQ(r.events[seen].count, 26u);
                ++seen;
            }
        }
    }
}

// A tick that comes before the time-out waits only for what is left of it;
// one that finds bytes waiting unread waits briefly for their notification.
TEST_F(ComFilterLineTest, TheTickWaitsForWhatIsLeft)
{
    TRecorder r;
    r.filter.SetComPort(&port);
    platform::TTimer* timer = &r.filter.PacketTimer();
    Arrive(Frame(0x40).left(10));
    Deliver();
    now += 150;
    Tick(r.filter);
    EXPECT_TRUE(timer->Active());
    EXPECT_EQ(timer->Interval(), 50);
    Arrive(Frame(0x40).mid(10, 5));
    now += 100;
    Tick(r.filter);
    EXPECT_EQ(r.filter.Collected(), 10u);
    EXPECT_EQ(timer->Interval(), TOCDataFilter::RecheckMs);
}

// Bytes handed in directly arrive when they are handed in.
TEST_F(ComFilterTest, ProcessBytesJoinsWithin200Ms)
{
    const QByteArray f1 = Frame(0x40, 1), f2 = Frame(0xA0, 2);
    TRecorder r;
    r.Feed(f1.left(10));
    now += 199;
    r.Feed(f1.mid(10));
    ASSERT_EQ(r.events.size(), 1u);
    r.Feed(f1.left(10));
    now += 200;
    r.Feed(f1.mid(10) + f2);
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[1].route, 'C');
}

TEST_F(ComFilterTest, CompletedFrameLeavesTheFilterHunting)
{
    TRecorder r;
    r.Feed(Frame(0x40).left(12));
    EXPECT_EQ(r.filter.State(), TOCDataFilter::fsCollecting);
    EXPECT_EQ(r.filter.Collected(), 12u);
    r.Feed(Frame(0x40).mid(12));
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.filter.State(), TOCDataFilter::fsHunting);
    EXPECT_EQ(r.filter.Collected(), 0u);
    r.Feed(QByteArray());   // nothing read: nothing changes
    EXPECT_EQ(r.filter.State(), TOCDataFilter::fsHunting);
    // Nothing of the finished frame cuts the next one: its first part waits
    // 150 ms of line time while the timers run for real, then it completes.
    r.Feed(Frame(0xA0).left(12));
    now += 150;
    WaitUntil([] { return false; }, 300);
    r.Feed(Frame(0xA0).mid(12));
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[1].packet.toHex(), PacketOf(Frame(0xA0)).toHex());
}

TEST_F(ComFilterTest, NoHandlerOrNoPortIsHarmless)
{
    TOCDataFilter filter;
    const QByteArray f = Frame(0x40) + Frame(0xA0);
    filter.ProcessBytes(reinterpret_cast<const std::uint8_t*>(f.constData()), std::uint16_t(f.size()));
    filter.ProcessBytes(nullptr, 100);
    filter.ComReceive(nullptr, 1000);   // no port: reads nothing
    EXPECT_EQ(filter.State(), TOCDataFilter::fsHunting);
    EXPECT_EQ(filter.ComPort(), nullptr);
}

TEST(ComFilterTimer, PartialFrameIsDroppedByTheTimer)
{
    TRecorder r;
    QElapsedTimer clock;
    clock.start();
    r.Feed(Frame(0x40).left(20));
    ASSERT_TRUE(WaitUntil([&] { return r.filter.State() == TOCDataFilter::fsHunting; }, 3000));
    EXPECT_GE(clock.elapsed(), 190);
    EXPECT_EQ(r.filter.Collected(), 0u);
    r.Feed(Frame(0x40).mid(20) + Frame(0xA0));
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].route, 'C');
}

TEST(ComFilterBinding, TakesThePortsSingleReceiveSlot)
{
    TOCComPort p1, p2;
    int foreign = 0;
    p1.OnReceive().Set(&foreign, [&](platform::TObject*, std::uint16_t) { ++foreign; });
    {
        TOCDataFilter filter;
        filter.SetComPort(&p1);
        EXPECT_EQ(filter.ComPort(), &p1);
        EXPECT_TRUE(p1.OnReceive().IsBoundTo(&filter)) << "the earlier listener is replaced";
        filter.SetComPort(&p1);
        EXPECT_TRUE(p1.OnReceive().IsBoundTo(&filter)) << "same port again: still bound";
        filter.SetComPort(&p2);
        EXPECT_FALSE(p1.OnReceive().Assigned());
        EXPECT_TRUE(p2.OnReceive().IsBoundTo(&filter));
        filter.SetComPort(nullptr);
        EXPECT_FALSE(p2.OnReceive().Assigned());
        EXPECT_EQ(filter.ComPort(), nullptr);
        filter.SetComPort(&p2);
    }
    EXPECT_FALSE(p2.OnReceive().Assigned()) << "a destroyed filter is unbound";

    // Someone else took the slot: the dying filter leaves it alone.
    TOCDataFilter* filter = new TOCDataFilter;
    filter->SetComPort(&p1);
    p1.OnReceive().Set(&foreign, [&](platform::TObject*, std::uint16_t) { ++foreign; });
    delete filter;
    EXPECT_TRUE(p1.OnReceive().IsBoundTo(&foreign));

    // The port dies first (as at library unload): the filter notices.
    auto port = std::make_unique<TOCComPort>();
    TOCDataFilter last;
    last.SetComPort(port.get());
    port.reset();
    EXPECT_EQ(last.ComPort(), nullptr);
}

// Through a real port on a pseudo-terminal.
class ComFilterPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("PIXWELL_COM1", pty.SlavePath().c_str(), 1);
        ASSERT_TRUE(port.OpenPort(true));
        r.filter.SetComPort(&port);
    }
    TPty pty;
    TOCComPort port;
    TRecorder r;
};

TEST_F(ComFilterPortTest, StreamIsFramedAsItArrives)
{
    QByteArray stream, expected;
    for (int i = 0; i < 60; ++i) {
        const auto kind = std::uint8_t(i % 3 == 0 ? 0xA0 + i % 32 : 0x40 + i % 32);
        const QByteArray f = Frame(kind, std::uint8_t(i));
        stream += (i % 7 == 0 ? QByteArray("noise") : QByteArray()) + f;
        expected += PacketOf(f);
    }
    for (int at = 0; at < stream.size(); at += 97)
        pty.Write(stream.mid(at, 97));
    ASSERT_TRUE(WaitUntil([&] { return r.events.size() >= 60; }, 5000)) << r.events.size();
    QByteArray got;
    for (const auto& e : r.events)
        got += e.packet;
    EXPECT_EQ(got.toHex(), expected.toHex());
    EXPECT_EQ(port.ReceivedTotal(), std::uint32_t(stream.size()));
}

TEST_F(ComFilterPortTest, PiecesTooFarApartAreDropped)
{
    const QByteArray f1 = Frame(0x40, 1), f2 = Frame(0xA0, 2);
    pty.Write(f1.left(14));
    ASSERT_TRUE(WaitUntil([&] { return r.filter.Collected() == 14; }));
    WaitUntil([] { return false; }, 300);
    pty.Write(f1.mid(14) + f2);
    ASSERT_TRUE(WaitUntil([&] { return !r.events.empty(); }));
    WaitUntil([] { return false; }, 50);
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].route, 'C');
}

// The stream after a reopen does not continue the one before it, however soon
// it comes: a frame cut by the close is dropped, not completed with new bytes.
TEST_F(ComFilterPortTest, AFrameCutByAReopenIsDropped)
{
    const QByteArray f1 = Frame(0x40, 1), f2 = Frame(0xA0, 2);
    pty.Write(f1.left(14));
    ASSERT_TRUE(WaitUntil([&] { return r.filter.Collected() == 14; }));
    EXPECT_TRUE(port.ClosePort());
    ASSERT_TRUE(port.OpenPort(true));
    pty.Write(f2);
    ASSERT_TRUE(WaitUntil([&] { return !r.events.empty(); }, 1000));
    WaitUntil([] { return false; }, 50);
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].route, 'C');
    EXPECT_EQ(r.events[0].packet.toHex(), PacketOf(f2).toHex());
}

// The time-out is silence on the line, not a main thread too busy to read:
// bytes that came in time but waited in the queue continue their frame.
TEST_F(ComFilterPortTest, ABusyMainThreadDoesNotMakeTheLineSilent)
{
    const QByteArray f1 = Frame(0x40, 1);
    pty.Write(f1.left(14));
    ASSERT_TRUE(WaitUntil([&] { return r.filter.Collected() == 14; }));
    pty.Write(f1.mid(14));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));   // busy, no events handled
    ASSERT_TRUE(WaitUntil([&] { return !r.events.empty(); }, 1000)) << "the frame was dropped";
    EXPECT_EQ(r.events[0].packet.toHex(), PacketOf(f1).toHex());
}

// Real silence while the main thread is busy: 250 ms after the first piece a
// whole console frame arrives, and the main thread reads it only at 400 ms. It
// must not continue the old frame (one corrupt image packet, the text lost).
TEST_F(ComFilterPortTest, ASilenceWhileTheMainThreadIsBusyEndsTheFrame)
{
    const QByteArray f1 = Frame(0x40, 1), f2 = Frame(0xA0, 2);
    pty.Write(f1.left(14));
    ASSERT_TRUE(WaitUntil([&] { return r.filter.Collected() == 14; }));
    std::thread line([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        pty.Write(f2);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));   // busy, no events handled
    line.join();
    ASSERT_TRUE(WaitUntil([&] { return !r.events.empty(); }, 2000));
    WaitUntil([] { return false; }, 50);
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].route, 'C');
    EXPECT_EQ(r.events[0].packet.toHex(), PacketOf(f2).toHex());
}

TEST_F(ComFilterPortTest, ReadsAtMost8193BytesPerNotification)
{
    port.OnReceive().Clear();   // drive ComReceive by hand
    QByteArray stream;
    for (int i = 0; i < 300; ++i)
        stream += Frame(0x40, std::uint8_t(i));
    pty.Write(stream);
    WaitUntil([] { return false; }, 100);

    r.filter.ComReceive(&port, 0);
    EXPECT_EQ(port.ReceivedTotal(), 0u) << "Count 0 reads nothing";
    EXPECT_TRUE(r.events.empty());

    r.filter.ComReceive(&port, 65535);
    EXPECT_EQ(port.ReceivedTotal(), 8193u);
    EXPECT_EQ(r.events.size(), 8193u / 28u);
    EXPECT_EQ(r.filter.Collected(), 8193u % 28u) << "the cut frame waits for the next read";
    r.filter.ComReceive(&port, 65535);
    EXPECT_EQ(port.ReceivedTotal(), 8400u);
    ASSERT_EQ(r.events.size(), 300u);
    EXPECT_EQ(r.events[292].packet.toHex(), PacketOf(Frame(0x40, 292 % 256)).toHex());
}


// The event thread looks at the read total and then at the input queue; a
// read by the main thread in between must not make the record of arrived
// bytes run ahead. Otherwise the partial frame read in that window waits for
// bytes that never come: it outlives its time-out, and the next frame, after
// a real silence, continues it (one bogus image packet, the text lost).
class TSlowLookPort : public TOCComPort {
public:
    std::atomic<bool> slowNext {false};   // the next look waits for the main thread's read
    std::atomic<bool> inWindow {false};
    std::atomic<bool> readDone {false};

protected:
    void QueueLook() override
    {
        if (!slowNext.exchange(false))
            return;
        inWindow = true;
        for (int i = 0; i < 2000 && !readDone; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        inWindow = false;
    }
};

TEST(ComFilterArrivals, AReadBetweenTheEventThreadsTwoLooksKeepsTheRecordTrue)
{
    TPty pty;
    ::setenv("PIXWELL_COM1", pty.SlavePath().c_str(), 1);
    TSlowLookPort port;
    TRecorder r;
    r.filter.SetComPort(&port);
    port.OnReceive().Clear();   // the test reads, inside the event thread's window
    ASSERT_TRUE(port.OpenPort(true));
    const QByteArray f1 = Frame(0x40, 1), f2 = Frame(0xA0, 2);
    port.slowNext = true;
    pty.Write(f1.left(14));
    ASSERT_TRUE(WaitUntil([&] { return port.inWindow.load(); }));
    r.filter.ComReceive(&port, 64);
    port.readDone = true;
    ASSERT_TRUE(WaitUntil([&] { return !port.inWindow; }));
    ASSERT_EQ(r.filter.Collected(), 14u);
    WaitUntil([] { return false; }, 50);
    EXPECT_EQ(port.ArrivedTotal(), 14u) << "more recorded than ever arrived";

    r.filter.SetComPort(&port);   // from here the filter reads as it does in production
    WaitUntil([] { return false; }, 400);   // silence: the partial frame is gone
    EXPECT_EQ(r.filter.Collected(), 0u) << "the partial frame outlived its time-out";
    pty.Write(f2);
    ASSERT_TRUE(WaitUntil([&] { return !r.events.empty(); }));
    WaitUntil([] { return false; }, 50);
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].route, 'C');
    EXPECT_EQ(r.events[0].packet.toHex(), PacketOf(f2).toHex());
    port.ClosePort();
}

} // namespace
