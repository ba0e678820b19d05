// The control through Wine's COM port: pixwell-capture.exe (the Windows host)
// with pixwellcontrol.ocx registered by Wine's regsvr32, camsim behind COM1
// on a pseudo-terminal, for each architecture. The pictures are camsim's.
#include "platform/Bitmap.h"
#include "tests/support/CamSim.h"
#include "tests/wine/Wine.h"

#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

using namespace winetest;
using testsupport::TCamSim;

namespace {

// The bitmap file of a picture as the control writes it on every platform.
std::vector<std::uint8_t> BitmapFile(const QImage& picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    platform::TBitmap b(rgb.width(), rgb.height());
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            b.Row(y)[x] = rgb.pixel(x, y) | 0xFF000000u;
    return platform::EncodeBmp(b);
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class CaptureWineTest : public ::testing::TestWithParam<TArch> {};

TEST_P(CaptureWineTest, PicturesThroughTheComPortInEachFormat)
{
    TWinePrefix wine(GetParam());
    const QString dump = wine.Scratch() + "/expected-%n.png";
    TCamSim sim;
    ASSERT_TRUE(sim.Start({"--band", "3", "--dump-expected", dump})) << sim.Error().toStdString();
    THeldTty line(sim.SlavePath());
    wine.SetComPort(1, line.Path());
    const TWineRun reg = wine.Run({"regsvr32", "/s", TWinePrefix::WinPath(wine.Exe("pixwellcontrol.ocx"))});
    ASSERT_EQ(reg.code, 0) << reg.Describe();

    const QString bmp = wine.Scratch() + "/one.bmp";
    TWineRun r = wine.Run({wine.Exe("pixwell-capture.exe"), "--port", "1", "--band", "3", TWinePrefix::WinPath(bmp)},
                          90000);
    ASSERT_EQ(r.code, 0) << r.Describe() << sim.LogLines().join('\n').toStdString();
    EXPECT_EQ(r.out, TWinePrefix::WinPath(bmp) + "\n");
    // The request exact (camsim answers nothing else) and sent at 9600 bit/s
    // with CTS handshake; the picture came on a line back at 921600 (camsim
    // counts bytes that reach a line not switched back as late).
    EXPECT_TRUE(sim.LogLinesWith({"mismatch"}).isEmpty()) << sim.LogLines().join('\n').toStdString();
    const QStringList request = sim.LogLinesWith({"frame", "cmd=3", "heard=yes", "repeat=no"});
    ASSERT_EQ(request.size(), 1) << sim.LogLines().join('\n').toStdString();
    EXPECT_EQ(TCamSim::Field(request[0], "rate"), "9600");
    EXPECT_EQ(TCamSim::Field(request[0], "cts"), "yes");
    const QStringList receive = sim.LogLinesWith({"config", "dir=rx", "ours=yes"});
    ASSERT_FALSE(receive.isEmpty());
    EXPECT_EQ(TCamSim::Field(receive[0], "rate"), "9600");
    const QStringList done = sim.LogLinesWith({"done", "type=image", "capture=1"});
    ASSERT_EQ(done.size(), 1) << sim.LogLines().join('\n').toStdString();
    EXPECT_EQ(TCamSim::Field(done[0], "late"), "") << done[0].toStdString();
    const THeldTty::TLine after = line.Line();
    EXPECT_EQ(after.speed, speed_t(B921600));
    EXPECT_FALSE(after.cts);

    // The very bytes of the bitmap file the control and the Linux program write.
    const QImage want1(wine.Scratch() + "/expected-1.png");
    ASSERT_FALSE(want1.isNull());
    const std::vector<std::uint8_t> file = BitmapFile(want1);
    EXPECT_TRUE(ReadAll(bmp) == QByteArray(reinterpret_cast<const char*>(file.data()), qsizetype(file.size())));

    // PNG and JPEG through the Windows Imaging Component: PNG exact, JPEG close.
    const QString png = wine.Scratch() + "/two.png";
    const QString jpg = wine.Scratch() + "/three.jpg";
    for (const QString& name : {png, jpg}) {
        r = wine.Run({wine.Exe("pixwell-capture.exe"), "--port=COM1", "--band=3", TWinePrefix::WinPath(name)}, 90000);
        ASSERT_EQ(r.code, 0) << name.toStdString() << r.Describe();
    }
    const QImage want2 = QImage(wine.Scratch() + "/expected-2.png").convertToFormat(QImage::Format_RGB32);
    const QImage got2 = QImage(png, "PNG").convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(got2.size(), QSize(192, 120));
    EXPECT_TRUE(got2 == want2);
    const QImage want3 = QImage(wine.Scratch() + "/expected-3.png").convertToFormat(QImage::Format_RGB32);
    const QImage got3 = QImage(jpg, "JPEG").convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(got3.size(), QSize(192, 120));
    long long diff = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 192; ++x) {
            const QRgb a = want3.pixel(x, y), b = got3.pixel(x, y);
            diff += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        }
    // Mean error per channel: Wine's JPEG encoder on the test pattern's sharp
    // colour edges gives about 11; red and blue swapped, or rows shifted, far more.
    EXPECT_LT(diff / (192.0 * 120 * 3), 20.0) << diff / (192.0 * 120 * 3);
}

// A band nobody answers on: the documented code and message, no file.
TEST_P(CaptureWineTest, NoAnswerOnTheBand)
{
    TWinePrefix wine(GetParam());
    TCamSim sim;
    ASSERT_TRUE(sim.Start({"--band", "3"})) << sim.Error().toStdString();
    THeldTty line(sim.SlavePath());
    wine.SetComPort(1, line.Path());
    ASSERT_EQ(wine.Run({"regsvr32", "/s", TWinePrefix::WinPath(wine.Exe("pixwellcontrol.ocx"))}).code, 0);
    const QString out = wine.Scratch() + "/x.png";
    const TWineRun r = wine.Run({wine.Exe("pixwell-capture.exe"), "--band", "4", "--timeout", "1.5",
                                 TWinePrefix::WinPath(out)}, 60000);
    EXPECT_EQ(r.code, 6) << r.Describe();
    EXPECT_TRUE(r.err.contains("pixwell-capture: no answer on band 4: no picture came within 1.5 s")) << r.Describe();
    EXPECT_FALSE(QFile::exists(out));
}

INSTANTIATE_TEST_SUITE_P(Arch, CaptureWineTest, ::testing::Values(TArch::Win32, TArch::Win64),
                         [](const auto& info) { return std::string(ArchName(info.param)); });

} // namespace
