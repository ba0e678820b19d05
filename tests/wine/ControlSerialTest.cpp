// pixwellcontrol.ocx with camsim behind COM1 (a pseudo-terminal through
// Wine's serial port), hosted in place by Wine's ATL under Xvfb and driven
// through IDispatch: the quiet open at creation, SingleCapture with its
// picture event, the control's window showing camsim's picture pixel for
// pixel at actual size, SaveToFile writing the bitmap file Linux writes, a
// text message answered as OnReceive, and the line back at the receive rate.
#include "platform/Bitmap.h"
#include "tests/support/CamSim.h"
#include "tests/support/BitmapImage.h"
#include "tests/wine/Wine.h"

#include <QFile>
#include <QImage>
#include <gtest/gtest.h>
#include <algorithm>
#include <tuple>

using namespace winetest;

namespace {

class ControlSerialTest : public ::testing::TestWithParam<TArch> {};

TEST_P(ControlSerialTest, CaptureShowsAndSavesCamsimsPicture)
{
    TXvfb xvfb;
    TWinePrefix wine(GetParam(), &xvfb);
    const QString expected = wine.Scratch() + "/expected%n.png";
    testsupport::TCamSim sim;
    ASSERT_TRUE(sim.Start({"--dump-expected", expected})) << sim.Error().toStdString();
    THeldTty line(sim.SlavePath());
    wine.SetComPort(1, line.Path());
    ASSERT_EQ(wine.Run({"regsvr32", "/s", TWinePrefix::WinPath(wine.Exe("pixwellcontrol.ocx"))}).code, 0);

    const QString saved = wine.Scratch() + "/picture.jpg";   // a bitmap file whatever the name says
    const QString shot = wine.Scratch() + "/shot.bmp", drawn = wine.Scratch() + "/drawn.bmp",
                  clip = wine.Scratch() + "/clipboard.bmp", stretched = wine.Scratch() + "/stretched.bmp";
    const TWineRun r = wine.Run({wine.Exe("control-host.exe"), "get", "IsConnected", "call", "SingleCapture", "pump",
                                 "4000", "call1", "SaveToFile", "s:" + TWinePrefix::WinPath(saved), "shot", "97", "60",
                                 "192", "120", TWinePrefix::WinPath(shot), "draw", TWinePrefix::WinPath(drawn), "call",
                                 "CopyToClipboard", "clipboard", TWinePrefix::WinPath(clip), "call1", "SetZoom", "51",
                                 "shot", "2", "2", "382", "236", TWinePrefix::WinPath(stretched), "call1", "SendString",
                                 "s:hello", "pump", "1500", "picture", "Serial", "picture", "CellsArrived",
                                 "picture", "Pixels",
                                 // The last control gone, the library asked whether it may unload, then
                                 // used again while still loaded: the link comes back.
                                 "restart", "get", "IsConnected", "call", "SingleCapture", "pump", "4000"},
                                60000);
    ASSERT_EQ(r.code, 0) << r.Describe();
    // Connected by the quiet open of COM1 at creation; one picture, complete.
    EXPECT_EQ(r.out.count("IsConnected = -1\n"), 2) << r.Describe();
    EXPECT_EQ(r.out.count("event IPixwellPictureEvents 1 1 -1 0\n"), 2) << r.Describe();
    EXPECT_TRUE(r.out.contains("unload 0\n")) << r.Describe();
    EXPECT_TRUE(r.out.contains("Serial = 1\nCellsArrived = 1936\n")) << r.Describe();
    EXPECT_TRUE(r.out.contains("event IPixwellEvents 4 hello\n")) << r.Describe();
    EXPECT_FALSE(r.out.contains("error")) << r.Describe();

    const QImage want(QString(expected).replace("%n", "1"));
    ASSERT_FALSE(want.isNull());
    // IPixwellPicture's Pixels: R, G, B per pixel of that picture.
    unsigned long long sum = 0;
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x)
            sum += qRed(want.pixel(x, y)) + qGreen(want.pixel(x, y)) + qBlue(want.pixel(x, y));
    EXPECT_TRUE(r.out.contains(QString("Pixels = 69120 bytes, sum %1\n").arg(sum))) << r.Describe();
    // On the display the panel (386 x 240 in the container) shows it at
    // (97, 60); drawn into a device context by IViewObject the same.
    for (const auto& [file, x0, y0] : {std::tuple(shot, 0, 0), std::tuple(drawn, 97, 60)}) {
        SCOPED_TRACE(file.toStdString());
        const QImage seen(file);
        ASSERT_GE(seen.width(), x0 + want.width()) << r.Describe();
        int differing = 0;
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x)
                differing += (seen.pixel(x0 + x, y0 + y) & 0xFFFFFF) != (want.pixel(x, y) & 0xFFFFFF);
        EXPECT_EQ(differing, 0);
    }
    // Stretched over the inner rectangle (2, 2)-(384, 238), nearest pixel:
    // every pixel is one of the picture's, from around where it maps to.
    const QImage wide(stretched);
    ASSERT_EQ(wide.size(), QSize(382, 236)) << r.Describe();
    int foreign = 0;
    for (int y = 0; y < wide.height(); ++y)
        for (int x = 0; x < wide.width(); ++x) {
            const int sx = x * want.width() / wide.width(), sy = y * want.height() / wide.height();
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dx = -1; dx <= 1 && !found; ++dx) {
                    const int px = std::clamp(sx + dx, 0, want.width() - 1), py = std::clamp(sy + dy, 0, want.height() - 1);
                    found = (wide.pixel(x, y) & 0xFFFFFF) == (want.pixel(px, py) & 0xFFFFFF);
                }
            foreign += !found;
        }
    EXPECT_EQ(foreign, 0);

    // The file and the clipboard's CF_DIB (here with a file header) hold the
    // bitmap Linux writes.
    const std::vector<std::uint8_t> bmp = platform::EncodeBmp(FromQImage(want));
    for (const QString& name : {saved, clip}) {
        SCOPED_TRACE(name.toStdString());
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << r.Describe();
        const QByteArray got = file.readAll();
        ASSERT_EQ(std::size_t(got.size()), bmp.size());
        EXPECT_EQ(0, std::memcmp(got.constData(), bmp.data(), bmp.size()));
    }

    // Back at the receive rate, without handshake, after the commands.
    const THeldTty::TLine now = line.Line();
    ASSERT_TRUE(now.valid);
    EXPECT_EQ(now.speed, speed_t(B921600));
    EXPECT_FALSE(now.cts);
}

INSTANTIATE_TEST_SUITE_P(Arch, ControlSerialTest, ::testing::Values(TArch::Win32, TArch::Win64),
                         [](const auto& info) { return std::string(ArchName(info.param)); });

} // namespace
