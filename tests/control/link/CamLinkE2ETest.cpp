// The whole camera link without a GUI: the simulator on a pseudo-terminal,
// then port, filter, image and command component as the control wires them.
#include "tests/support/BitmapImage.h"
#include "control/link/CamCtrl.h"
#include "control/link/CamImage.h"
#include "control/link/ComFilter.h"
#include "tests/support/CamSim.h"
#include "tests/support/Pty.h"

#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <utility>

namespace {

constexpr int kRows = 121;
constexpr int kSegments = 16;
constexpr int kFrames = kRows * kSegments;

// Keeps which cells were delivered, then hands each packet on as usual.
class TRecordingFilter : public TOCDataFilter {
public:
    std::vector<std::pair<int, int>> cells;   // (row, segment) in arrival order
    int packets = 0;

protected:
    void DataAvail() override
    {
        ++packets;
        if ((Packet()[0] & 0xE0) == 0x40)
            cells.emplace_back(Packet()[1], Packet()[0] & 0x0F);
        TOCDataFilter::DataAvail();
    }
};

// The (row, segment) of the n-th frame (1-based) in the simulator's default
// order: segment by segment, top row down.
std::pair<int, int> FrameCell(int n)
{
    const int i = n - 1;
    return {kRows - 1 - i % kRows, i / kRows};
}

class CamLinkEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        filter.SetComPort(&port);
        image.SetDataFilter(&filter);
        control.SetComPort(&port);
        image.OnMessage().Set(this, [this](platform::TObject*, const std::string& m) { messages.push_back(m); });
    }
    void TearDown() override
    {
        port.SetRequests(0);
        port.ClosePort();
        unsetenv("PIXWELL_COM1");
    }

    // Starts the simulator with these options and opens the port on it.
    bool Connect(QStringList args)
    {
        if (!sim.Start(args)) {
            ADD_FAILURE() << sim.Error().toStdString();
            return false;
        }
        setenv("PIXWELL_COM1", sim.SlavePath().c_str(), 1);
        return port.OpenPort(true);
    }

    // One picture: request it, wait until the simulator has sent it, then
    // until every byte it sent has been read and framed. The line's own
    // quiet proves nothing: bytes in flight through the pseudo-terminal
    // are counted nowhere yet.
    bool Capture()
    {
        const std::uint32_t before = port.ReceivedTotal();
        control.RequestImage();
        const int done = sim.LogLinesWith({"done", "type=image"}).size();
        if (!sim.WaitForLog({"done", "type=image"}, done + 1, 15000)) {
            ADD_FAILURE() << "no picture sent; packets " << filter.packets << " received " << port.ReceivedTotal()
                          << " waiting " << port.RxBufferCount() << " open " << port.Open() << "; simulator log:\n"
                          << sim.LogLines().join("\n").toStdString();
            return false;
        }
        const QString line = sim.LogLinesWith({"done", "type=image"}).at(done);
        const std::uint32_t sent = testsupport::TCamSim::Field(line, "bytes").toUInt();
        if (testsupport::WaitUntil([&] {
                return port.ReceivedTotal() - before >= sent && filter.State() == TOCDataFilter::fsHunting;
            }, 5000))
            return true;
        ADD_FAILURE() << "sent " << sent << " bytes, read " << port.ReceivedTotal() - before << "; filter state "
                      << int(filter.State()) << "; " << line.toStdString();
        return false;
    }

    // A picture file without the byte 0xDB anywhere, so the injected faults
    // alone decide which frames survive.
    QString PictureWithoutSyncBytes()
    {
        QImage img(192, 120, QImage::Format_RGB32);
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 192; ++x)
                img.setPixel(x, y, qRgb((x * 7 + y) % 200, (x + y * 3) % 200, (x * y) % 200));
        const QString path = dir.filePath("picture.png");
        EXPECT_TRUE(img.save(path));
        return path;
    }

    QImage Expected(const QString& name)
    {
        QImage img(dir.filePath(name));
        return img.convertToFormat(QImage::Format_RGB32);
    }

    QTemporaryDir dir;
    testsupport::TCamSim sim;
    TOCComPort port;
    TRecordingFilter filter;
    TOCCamImage image;
    TOCCamControl control;
    std::vector<std::string> messages;
};

} // namespace

TEST_F(CamLinkEndToEnd, OneRequestGivesTheSimulatorsPicture)
{
    ASSERT_TRUE(Connect({"--dump-expected", dir.filePath("expected%n.png")}));
    ASSERT_TRUE(Capture());
    EXPECT_EQ(int(filter.cells.size()), kFrames);
    EXPECT_EQ(sim.LogLinesWith({"answer", "type=image"}).size(), 1);   // four copies, one answer
    const QImage want = Expected("expected1.png");
    ASSERT_FALSE(want.isNull());
    ASSERT_EQ(want.size(), ToQImage(image.Bitmap()).size());
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x)
            ASSERT_EQ(ToQImage(image.Bitmap()).pixel(x, y) & 0xFFFFFF, want.pixel(x, y) & 0xFFFFFF) << x << "," << y;

    // The next capture brings the next picture over the old one.
    ASSERT_TRUE(Capture());
    const QImage second = Expected("expected2.png");
    ASSERT_FALSE(second.isNull());
    EXPECT_NE(second, want);
    EXPECT_EQ(ToQImage(image.Bitmap()).convertToFormat(QImage::Format_RGB32), second);
}

TEST_F(CamLinkEndToEnd, OtherBandIsNotAnswered)
{
    ASSERT_TRUE(Connect({"--band", "6"}));
    control.RequestImage();   // channel 0: the camera on band 6 does not hear it
    EXPECT_FALSE(sim.WaitForLog({"answer"}, 1, 800));
    EXPECT_TRUE(filter.cells.empty());
    control.SetChannel(TOCChannel::ch5);
    ASSERT_TRUE(Capture());
    EXPECT_EQ(int(filter.cells.size()), kFrames);
}

TEST_F(CamLinkEndToEnd, FaultsLoseExactlyTheFramesTheyHit)
{
    const QString picture = PictureWithoutSyncBytes();
    const struct {
        const char* name;
        QStringList args;
        std::function<bool(int)> lost;   // by frame number, 1-based
        bool whole;                      // the picture arrives complete and exact
    } cases[] = {
        {"noise", {"--noise", "3", "--noise-len", "11"}, [](int) { return false; }, true},
        // Short pauses stay well below the 200 ms time-out: a loaded machine
        // must not stretch them past it.
        {"short split", {"--split", "600", "--split-pause", "50"}, [](int) { return false; }, true},
        {"noise and short split", {"--noise", "2", "--split", "700", "--split-pause", "80"},
         [](int) { return false; }, true},
        // A frame whose pieces lie more than 200 ms apart is dropped; its tail is hunted through.
        {"long split", {"--split", "500", "--split-pause", "320"}, [](int n) { return n % 500 == 0; }, false},
        // A lone sync byte makes the filter take the next frame as the rest of a false one.
        {"false sync", {"--false-sync", "97"}, [](int n) { return n % 97 == 0; }, false},
        // A frame one byte short takes the next frame's sync byte, so that frame is lost.
        {"dropped byte", {"--drop", "150"}, [](int n) { return n > 1 && (n - 1) % 150 == 0; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.Stop();
        port.SetRequests(0);
        port.ClosePort();
        filter.cells.clear();
        image.ClearImage();
        ASSERT_TRUE(Connect(QStringList(c.args) << "--image" << picture << "--dump-expected"
                                                << dir.filePath("fault%n.png")));
        ASSERT_TRUE(Capture());

        std::multiset<std::pair<int, int>> want;
        for (int n = 1; n <= kFrames; ++n)
            if (!c.lost(n))
                want.insert(FrameCell(n));
        const std::multiset<std::pair<int, int>> got(filter.cells.begin(), filter.cells.end());
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
        if (c.whole) {
            const QImage expected = Expected("fault1.png");
            ASSERT_FALSE(expected.isNull());
            EXPECT_EQ(ToQImage(image.Bitmap()).convertToFormat(QImage::Format_RGB32), expected);
        }
    }
}

TEST_F(CamLinkEndToEnd, TextMessagesComeBackOnce)
{
    ASSERT_TRUE(Connect({"--reply-twice"}));
    control.SendMessage("hello");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !messages.empty(); }, 3000));
    control.SendMessage("a#0b");   // a zero byte travels as part of the text
    ASSERT_TRUE(testsupport::WaitUntil([&] { return messages.size() >= 2; }, 3000));
    testsupport::WaitUntil([] { return false; }, 200);   // a repeat would show up by now
    EXPECT_EQ(messages, (std::vector<std::string> {"hello", std::string("a\0b", 3)}));
    EXPECT_EQ(sim.LogLinesWith({"answer", "type=text"}).size(), 2);   // five copies, one answer
}

// The camera's picture follows the transceiver's answer a moment later, and
// what reaches a line still at 9600 bit/s is lost (camsim logs it as late):
// the line must be back at the line rate by then, however the request
// started. Inside a receive notification nothing can be handed over, so the
// wait must watch the count itself.
TEST_F(CamLinkEndToEnd, TheLineIsBackAtTheLineRateBeforeThePictureComes)
{
    ASSERT_TRUE(Connect({"--ack-gap", "3"}));   // the picture comes 3 ms after the tenth byte
    bool askOnText = false;   // a host that asks for a picture when a text comes in
    image.OnMessage().Set(this, [&](platform::TObject*, const std::string&) {
        if (std::exchange(askOnText, false))
            control.RequestImage();
    });
    for (const bool inside : {false, true}) {
        SCOPED_TRACE(inside ? "started inside a receive notification" : "started from the event loop");
        for (int k = 0; k < 4; ++k) {
            const int done = sim.LogLinesWith({"done", "type=image"}).size();
            if (inside) {
                askOnText = true;
                control.SendMessage("go");
            } else {
                control.RequestImage();
            }
            ASSERT_TRUE(sim.WaitForLog({"done", "type=image"}, done + 1, 15000));
            const QString line = sim.LogLinesWith({"done", "type=image"}).at(done);
            EXPECT_EQ(testsupport::TCamSim::Field(line, "late"), "") << line.toStdString();
            testsupport::WaitUntil([] { return false; }, 100);
        }
    }
}
