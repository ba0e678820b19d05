// The camera link's shared sources on the Win32 services, under Wine for each
// architecture: link-probe.exe opens COM1 (camsim on a pseudo-terminal),
// takes one picture through the Windows comm API, its event thread's
// hand-over, the timers and the command's wait, and saves it; the file holds
// camsim's picture, byte for byte the bitmap file Linux writes of it, and
// camsim heard the exact request on its band.
#include "platform/Bitmap.h"
#include "tests/support/CamSim.h"
#include "tests/support/BitmapImage.h"
#include "tests/wine/Wine.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

using namespace winetest;

namespace {

class LinkWineTest : public ::testing::TestWithParam<TArch> {};

TEST_P(LinkWineTest, SingleCaptureSavesCamsimsPicture)
{
    TWinePrefix wine(GetParam());
    const QString expected = wine.Scratch() + "/exp%n.png";
    testsupport::TCamSim sim;
    ASSERT_TRUE(sim.Start({"--band", "3", "--dump-expected", expected})) << sim.Error().toStdString();
    THeldTty line(sim.SlavePath());
    wine.SetComPort(2, line.Path());
    const QString saved = wine.Scratch() + "/picture.bmp";
    const TWineRun r = wine.Run({wine.Exe("link-probe.exe"), "2", "3", TWinePrefix::WinPath(saved)}, 60000);
    ASSERT_EQ(r.code, 0) << r.Describe();
    EXPECT_EQ(r.out, "complete changes seen\n") << r.Describe();
    // The camera answers only the exact request, sent four times on its band.
    EXPECT_EQ(sim.LogLinesWith({"frame", "type=image", "heard=yes"}).size(), 4) << sim.LogLines().join("\n").toStdString();
    EXPECT_TRUE(sim.LogLinesWith({"mismatch"}).isEmpty());

    QImage want(QString(expected).replace("%n", "1"));
    ASSERT_FALSE(want.isNull());
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray got = file.readAll();
    const std::vector<std::uint8_t> bmp = platform::EncodeBmp(FromQImage(want));
    ASSERT_EQ(std::size_t(got.size()), bmp.size());
    EXPECT_EQ(0, std::memcmp(got.constData(), bmp.data(), bmp.size()));
}

// A device that vanishes in the middle of a picture: the event thread reports
// it, the port closes, the picture ends incomplete, nothing hangs.
TEST_P(LinkWineTest, VanishingDeviceEndsThePictureAndClosesThePort)
{
    TWinePrefix wine(GetParam());
    testsupport::TCamSim sim;
    ASSERT_TRUE(sim.Start({"--band", "1", "--vanish-after", "600"})) << sim.Error().toStdString();
    THeldTty line(sim.SlavePath());
    wine.SetComPort(1, line.Path());
    const TWineRun r = wine.Run({wine.Exe("link-probe.exe"), "1", "1", "Z:\\tmp\\never.bmp"}, 60000);
    EXPECT_EQ(r.code, 5) << r.Describe();
    EXPECT_TRUE(r.out.startsWith("incomplete ") && r.out.contains(" closed")) << r.Describe();
}

// A port that is not there: the quiet open fails, no box, no hang.
TEST_P(LinkWineTest, MissingPortDoesNotConnect)
{
    TWinePrefix wine(GetParam());
    const TWineRun r = wine.Run({wine.Exe("link-probe.exe"), "8", "1", "Z:\\tmp\\never.bmp"}, 60000);
    EXPECT_EQ(r.code, 3) << r.Describe();
}

INSTANTIATE_TEST_SUITE_P(Arch, LinkWineTest, ::testing::Values(TArch::Win32, TArch::Win64),
                         [](const auto& info) { return std::string(ArchName(info.param)); });

} // namespace
