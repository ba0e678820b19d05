#include "control/link/ComFilter.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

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
        filter.OnImageData().Set(this, [this](QObject* s, const TDataBlock& d, std::uint16_t n) { Record('I', s, d, n); });
        filter.OnConsoleData().Set(this, [this](QObject* s, const TDataBlock& d, std::uint16_t n) { Record('C', s, d, n); });
    }
    void Record(char route, QObject* sender, const TDataBlock& data, std::uint16_t count)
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
        platform::SetTickSource([this] { return now; });
    }
    void TearDown() override { platform::SetTickSource(nullptr); }
    std::uint32_t now = 0xFFFFFF00u;   // close to the wrap, which must not matter
};

struct TStep {
    std::uint32_t afterMs;   // time since the previous step
    QByteArray bytes;
    std::vector<std::pair<char, QByteArray>> expect;   // events delivered by this step
};

struct TCase {
    const char* name;
    std::vector<TStep> steps;
};

TEST_F(ComFilterTest, FramingCases)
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
        {"split within 200 ms", {{0, f1.left(10), {}}, {100, f1.mid(10), {{'I', PacketOf(f1)}}}}},
        {"split at 199 ms still joins", {{0, f1.left(1), {}}, {199, f1.mid(1), {{'I', PacketOf(f1)}}}}},
        {"the time-out counts from the last bytes",
         {{0, f1.left(5), {}}, {150, f1.mid(5, 10), {}}, {150, f1.mid(15, 10), {}}, {150, f1.mid(25), {{'I', PacketOf(f1)}}}}},
        {"split beyond 200 ms: dropped, the rest hunted through",
         {{0, f1.left(10), {}}, {201, f1.mid(10) + f2, {{'C', PacketOf(f2)}}}}},
        {"exactly 200 ms of silence drops", {{0, f1.left(27), {}}, {200, f1.mid(27) + f3, {{'I', PacketOf(f3)}}}}},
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRecorder r;
        std::size_t seen = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& step = c.steps[i];
            now += step.afterMs;
            r.Feed(step.bytes);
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
    p1.OnReceive().Set(&foreign, [&](QObject*, std::uint16_t) { ++foreign; });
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
    p1.OnReceive().Set(&foreign, [&](QObject*, std::uint16_t) { ++foreign; });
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

} // namespace
