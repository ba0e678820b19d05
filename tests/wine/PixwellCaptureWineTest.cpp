// pixwell-capture.exe under Wine for each architecture: the shared command
// line, and the documented exit codes and messages for what a user meets
// before a picture: bad usage, a missing port, and a control that is not
// registered. (A port another program holds cannot be shown here: Wine
// lets a second process open a serial device that the first opened
// without sharing, where Windows answers "access denied".)
#include "tests/support/Pty.h"
#include "tests/wine/Wine.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace winetest;
using testsupport::TPty;

namespace {

class PixwellCaptureWineTest : public ::testing::TestWithParam<TArch> {};

TEST_P(PixwellCaptureWineTest, ExitCodesAndMessagesBeforeAPicture)
{
    TPty pty;
    THeldTty line(pty.SlavePath());
    TWinePrefix wine(GetParam());
    wine.SetComPort(1, line.Path());
    const QString out = TWinePrefix::WinPath(wine.Scratch() + "/x.png");
    struct Case {
        QStringList args;
        int code;
        QString err;   // part of stderr
    };
    const Case cases[] = {
        {{"--band", "17"}, 1, "pixwell-capture: --band: \"17\" is not a band 1..16"},
        {{"--port", "COM9"}, 1, "\"COM9\" is neither a slot 1..8 nor a device path"},
        {{"--send", "#300"}, 1, "#300 at character 1 is not a byte"},
        {{"picture.gif"}, 1, ".bmp, .png, .jpg or .jpeg"},
        {{"--port", "COM2", out}, 3, "pixwell-capture: Port 2 (COM2): no such device; is the transceiver plugged in?"},
        {{"--port", "8", out}, 3, "Port 8 (COM8): no such device"},
        // COM1 is there, the control is not registered in this prefix.
        {{"--port", "com1:", out}, 2, "pixwell-capture: the camera control is not registered: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const TWineRun r = wine.Run(QStringList {wine.Exe("pixwell-capture.exe")} + c.args);
        EXPECT_EQ(r.code, c.code) << r.Describe();
        EXPECT_TRUE(r.err.contains(c.err)) << r.Describe();
        EXPECT_TRUE(r.out.isEmpty()) << r.Describe();
    }
    EXPECT_FALSE(QFileInfo::exists(wine.Scratch() + "/x.png"));

    const TWineRun help = wine.Run({wine.Exe("pixwell-capture.exe"), "--help"});
    EXPECT_EQ(help.code, 0) << help.Describe();
    EXPECT_TRUE(help.out.startsWith("Usage: pixwell-capture [options] [NAME]\n")) << help.Describe();
    EXPECT_TRUE(help.out.contains("a device path such as COM2")) << help.Describe();
    EXPECT_TRUE(help.out.contains("Exit codes: 0 done")) << help.Describe();
}

// Without --port and --band, the ones skyloom stored in the user's registry.
TEST_P(PixwellCaptureWineTest, ThePortAndBandSkyloomStoredAreUsedAndNamed)
{
    TWinePrefix wine(GetParam());
    for (const auto& [name, value] : {std::pair {"USBPort", "1"}, std::pair {"RFChannel", "5"}}) {
        const TWineRun r = wine.Run({"reg", "add", "HKCU\\Software\\Wendmoor\\PixwellApp", "/v", name, "/t",
                                     "REG_DWORD", "/d", value, "/f"});
        ASSERT_EQ(r.code, 0) << r.Describe();
    }
    const QString out = TWinePrefix::WinPath(wine.Scratch() + "/x.png");
    TWineRun r = wine.Run({wine.Exe("pixwell-capture.exe"), out});
    EXPECT_EQ(r.code, 3) << r.Describe();
    EXPECT_TRUE(r.err.startsWith("pixwell-capture: Port 2 (COM2) and band 6 as stored by skyloom in "
                                 "HKEY_CURRENT_USER\\Software\\Wendmoor\\PixwellApp (--port, --band to choose "
                                 "another)\npixwell-capture: Port 2 (COM2): no such device"))
        << r.Describe();
    r = wine.Run({wine.Exe("pixwell-capture.exe"), "--port", "3", out});
    EXPECT_TRUE(r.err.startsWith("pixwell-capture: band 6 as stored by skyloom in "
                                 "HKEY_CURRENT_USER\\Software\\Wendmoor\\PixwellApp (--band to choose another)\n"))
        << r.Describe();
}

INSTANTIATE_TEST_SUITE_P(Arch, PixwellCaptureWineTest, ::testing::Values(TArch::Win32, TArch::Win64),
                         [](const auto& info) { return std::string(ArchName(info.param)); });

} // namespace
