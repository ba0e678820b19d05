// The harness itself: a plain Win32 serial program (serial-probe.exe) under
// Wine for each architecture, COM1 mapped to a pseudo-terminal whose master
// the test plays. Proves the prefix, the port mapping, the modem-line library
// (WaitCommEvent with EV_CTS/EV_DSR in the mask) and that the Windows side's
// line settings reach the terminal.
#include "tests/support/Pty.h"
#include "tests/wine/Wine.h"

#include <gtest/gtest.h>

using namespace winetest;
using testsupport::TPty;

namespace {

class WineHarnessTest : public ::testing::TestWithParam<TArch> {};

struct LineCase {
    const char* baud;
    const char* cts;
    speed_t speed;
    bool crtscts;
};

TEST_P(WineHarnessTest, SerialExchangeWithLineSettings)
{
    const LineCase cases[] = {
        {"9600", "1", B9600, true},
        {"921600", "0", B921600, false},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.baud);
        TPty pty;
        THeldTty line(pty.SlavePath());
        TWinePrefix wine(GetParam());
        wine.SetComPort(1, line.Path());
        const long pid = wine.Start({wine.Exe("serial-probe.exe"), "COM1:", c.baud, c.cts, "50494e47db00", "3"});
        ASSERT_GT(pid, 0);
        EXPECT_EQ(pty.Read(6, 30000), QByteArray::fromHex("50494e47db00"));
        const THeldTty::TLine now = line.Line();
        ASSERT_TRUE(now.valid);
        EXPECT_EQ(now.speed, c.speed);
        EXPECT_EQ(now.cts, c.crtscts);
        pty.Write(QByteArray::fromHex("abcd00"));
        const TWineRun r = wine.Wait(pid, 30000);
        EXPECT_EQ(r.code, 0) << r.Describe();
        EXPECT_EQ(r.out, "read abcd00\n") << r.Describe();
    }
}

// A port the test did not map is a missing device, never the machine's own.
TEST_P(WineHarnessTest, UnmappedPortDoesNotOpen)
{
    TWinePrefix wine(GetParam());
    for (const char* port : {"COM1:", "COM8:"}) {
        const TWineRun r = wine.Run({wine.Exe("serial-probe.exe"), port, "9600", "0", "00", "1"});
        EXPECT_EQ(r.code, 3) << port << ": " << r.Describe();
        EXPECT_EQ(r.out, "CreateFileA failed: error 433\n") << port;   // ERROR_NO_SUCH_DEVICE
    }
}

INSTANTIATE_TEST_SUITE_P(Arch, WineHarnessTest, ::testing::Values(TArch::Win32, TArch::Win64),
                         [](const auto& info) { return std::string(ArchName(info.param)); });

} // namespace
