/*
 * Drives a TOCComPort against pseudo-terminals and checks its request counting, line settings,
 * reads and writes, notifications and closing. An environment variable per slot names the device,
 * so a test points a slot at the slave side of a TPty and then opens the port; the test plays the
 * remote end through the master side. Notifications reach the listeners on the main thread while
 * WaitUntil or Spin processes events, so a test that only slept would see none. The mapping to
 * termios and the choice of notification for an event mask are checked without a device.
 */
#include "control/port/ComPort.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "platform/MessageBox.h"
#include "platform/qt/SerialTermios.h"
#include "tests/support/Pty.h"

using testsupport::TPty;
using testsupport::WaitUntil;

namespace {

// Compared character for character with the recorded box, including the "\n\r" order and the blank
// before the second break, so a change to the message in the port has to be repeated here.
const QString OpenFailedText = QString::fromUtf8(
    "Die angegebene Schnittstelle konnte nicht geöffnet werden!\n\r"
    "Bitte prüfen Sie, ob eine andere Anwendung bereits auf \n\r"
    "dieses Gerät zugreift.");

// Slots count from 1 here, while TComPort and SlotName count from 0: PointSlot(1, path) sets
// PIXWELL_COM1, which is what poCOM1 opens. The variable belongs to the whole process and stays
// set after the test.
void PointSlot(int slot, const std::string& path)
{
    const std::string name = "PIXWELL_COM" + std::to_string(slot);
    ::setenv(name.c_str(), path.c_str(), 1);
}

// Processes events for ms without waiting for anything.
void Spin(int ms)
{
    // The condition never holds, so WaitUntil runs for its full time-out. Tests use this to show
    // that something does not happen, since a wrong extra notification gets its chance to be
    // delivered meanwhile.
    WaitUntil([] { return false; }, ms);
}

// One recorded message box. The strings are kept as QString so that the umlauts compare directly
// with OpenFailedText.
struct TBox {
    platform::TMessageKind kind;
    QString title, text;
};

// Records every message box instead of showing it.
class ComPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every slot starts at a path that does not exist. Without this a test could open a real
        // serial adapter of the machine, or a pseudo-terminal path left in the environment by an
        // earlier test.
        for (int slot = 1; slot <= 8; ++slot)
            PointSlot(slot, "/nonexistent/skyloom-test-" + std::to_string(slot));
        // The handler captures this fixture, so it must not stay installed longer than the fixture
        // lives; TearDown puts the previous handler back for that reason.
        old_ = platform::SetMessageBoxHandler([this](platform::TMessageKind k, const std::string& t, const std::string& x) {
            boxes.push_back({k, QString::fromStdString(t), QString::fromStdString(x)});
        });
    }
    void TearDown() override { platform::SetMessageBoxHandler(old_); }

    std::vector<TBox> boxes;
    platform::MessageBoxHandler old_;
};

TEST_F(ComPortTest, NewPortHasTheDefaults)
{
    TOCComPort port;
    EXPECT_FALSE(port.Open());
    EXPECT_EQ(port.Handle(), -1);
    EXPECT_EQ(port.Requests(), 0);
    EXPECT_EQ(port.Baudrate(), TBaudrate::br921600);
    EXPECT_EQ(port.Databits(), TDataBits::db8);
    EXPECT_EQ(port.StopBits(), TStopBits::sb10);
    EXPECT_EQ(port.Parity(), TParity::paNONE);
    EXPECT_EQ(port.FlowCtrl(), TFlowCtrl::fcNONE);
    EXPECT_EQ(port.ComPort(), TComPort::poCOM1);
    EXPECT_EQ(port.RxBufferCount(), 0u);
    EXPECT_EQ(port.TxBufferCount(), 0u);
    // A closed port reports no room at all; the same call gives 40960 once the port is open and
    // idle.
    EXPECT_EQ(port.TxBufferFree(), 0u);
    EXPECT_EQ(port.ReceivedTotal(), 0u);
    EXPECT_FALSE(port.OnReceive().Assigned());
    EXPECT_FALSE(port.OnError().Assigned());
}

TEST(ComDeviceTable, DefaultsAndOverrides)
{
    for (int i = 0; i < 8; ++i) {
        const auto slot = TComPort(i);
        const std::string name = "PIXWELL_COM" + std::to_string(i + 1);
        ::unsetenv(name.c_str());
        // With the variable unset the slot falls back to a USB serial path counted from 0, so
        // PIXWELL_COM1 belongs to /dev/ttyUSB0 and PIXWELL_COM8 to /dev/ttyUSB7.
        EXPECT_EQ(platform::TSerialDevice::SlotName(int(slot)), "/dev/ttyUSB" + std::to_string(i));
        ::setenv(name.c_str(), "/dev/pts/77", 1);
        EXPECT_EQ(platform::TSerialDevice::SlotName(int(slot)), "/dev/pts/77");
        ::setenv(name.c_str(), "", 1);   // empty means "not set"
        EXPECT_EQ(platform::TSerialDevice::SlotName(int(slot)), platform::DefaultSerialPath(int(slot)));
    }
    EXPECT_EQ(platform::TSerialDevice::SlotName(8), "");   // out of range: no device at all
    EXPECT_EQ(BaudrateValue(TBaudrate::br300), 300u);
    EXPECT_EQ(BaudrateValue(TBaudrate::br9600), 9600u);
    EXPECT_EQ(BaudrateValue(TBaudrate::br921600), 921600u);
    // A value outside the table gives 0 rather than some neighbouring rate; FillLineSettings is
    // expected to refuse the same value further down.
    EXPECT_EQ(BaudrateValue(TBaudrate(13)), 0u);
}

TEST_F(ComPortTest, RequestsAreCounted)
{
    TPty pty;
    PointSlot(1, pty.SlavePath());
    TOCComPort port;
    // ClosePort returns whether the port is closed afterwards, not whether this call closed it.
    // With no request outstanding it returns true and the count stays at 0 instead of going
    // negative.
    EXPECT_TRUE(port.ClosePort()) << "no request: closing succeeds";
    EXPECT_EQ(port.Requests(), 0);

    EXPECT_TRUE(port.OpenPort(true));
    EXPECT_TRUE(port.OpenPort(true));
    EXPECT_EQ(port.Requests(), 2);
    // Two opens made the count 2. This close lowers it to 1 and returns false because the device
    // stays open; the next one reaches 0, closes the device and returns true.
    EXPECT_FALSE(port.ClosePort());
    EXPECT_TRUE(port.Open()) << "one user is left";
    EXPECT_TRUE(port.ClosePort());
    EXPECT_FALSE(port.Open());
    EXPECT_EQ(port.Requests(), 0);

    // Requests written 0 while open: the next ClosePort closes.
    EXPECT_TRUE(port.OpenPort(true));
    EXPECT_TRUE(port.OpenPort(true));
    port.SetRequests(0);
    EXPECT_TRUE(port.ClosePort());
    EXPECT_FALSE(port.Open());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ComPortTest, OpenFailureQuietAndLoud)
{
    TOCComPort port;
    // The argument means quiet: with true a failure is told only by the return value, with false
    // it also shows a box.
    EXPECT_FALSE(port.OpenPort(true));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(port.Requests(), 1) << "a failed open still takes its request";

    EXPECT_FALSE(port.OpenPort(false));
    EXPECT_FALSE(port.Open());
    EXPECT_EQ(port.Requests(), 2);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, platform::TMessageKind::Warning);
    EXPECT_EQ(boxes[0].text, OpenFailedText);

    // Both failed opens were counted, so the caller owes one ClosePort for each OpenPort whatever
    // it returned: the count goes 2, 1 (false), 0 (true).
    EXPECT_FALSE(port.ClosePort());
    EXPECT_TRUE(port.ClosePort());
}

TEST_F(ComPortTest, DeviceInUseOrNotATerminalFailsLikeAMissingOne)
{
    TPty pty;
    PointSlot(1, pty.SlavePath());
    TOCComPort first, second;
    ASSERT_TRUE(first.OpenPort(true));
    // The first port holds the device exclusively, so a second open of the same path fails even
    // within one process.
    EXPECT_FALSE(second.OpenPort(false));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, OpenFailedText);
    first.ClosePort();
    // The failed attempt already left second with one request. OpenPort therefore has to try the
    // device again whenever the port is not open, and not only when the count rises from 0.
    EXPECT_TRUE(second.OpenPort(true)) << "free again once the first user closed it";

    char file[] = "/tmp/skyloom-port-XXXXXX";
    const int fd = ::mkstemp(file);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // An ordinary file exists and can be opened, so only the check for a terminal can refuse it.
    // The descriptor from mkstemp is closed first, which rules out a file still in use as the
    // cause.
    PointSlot(2, file);
    TOCComPort third;
    third.SetComPort(TComPort::poCOM2);
    EXPECT_FALSE(third.OpenPort(true));
    ::unlink(file);
}

TEST_F(ComPortTest, SwitchingTheDeviceKeepsTheRequests)
{
    TPty a, b;
    PointSlot(1, a.SlavePath());
    PointSlot(2, b.SlavePath());
    TOCComPort port;

    // Choosing a device with no request outstanding only stores the choice.
    port.SetComPort(TComPort::poCOM2);
    EXPECT_FALSE(port.Open()) << "no request: nothing is opened";
    port.SetComPort(TComPort::poCOM1);

    ASSERT_TRUE(port.OpenPort(true));
    ASSERT_TRUE(port.OpenPort(true));
    port.SetComPort(TComPort::poCOM2);
    EXPECT_TRUE(port.Open());
    EXPECT_EQ(port.DevicePath(), b.SlavePath());
    EXPECT_EQ(port.Requests(), 2);
    // This port keeps the default poCOM1, the device just left by the switch. It must close again
    // before the port under test returns to that slot, or that reopening would find the device in
    // use.
    TOCComPort other;
    EXPECT_TRUE(other.OpenPort(true)) << "the old device was let go";
    other.ClosePort();

    // A slot with no device: closed, but the requests stay, and no box.
    port.SetComPort(TComPort::poCOM3);
    EXPECT_FALSE(port.Open());
    EXPECT_EQ(port.Requests(), 2);
    EXPECT_TRUE(boxes.empty());
    // The two requests survived the failed switch, so choosing a usable slot opens the device
    // without another OpenPort.
    port.SetComPort(TComPort::poCOM1);
    EXPECT_TRUE(port.Open());
    EXPECT_EQ(port.DevicePath(), a.SlavePath());
}

// One combination of settings and a test on the termios it must produce. The name appears in the
// failure message, as the condition itself does not show which row failed.
struct TSettingCase {
    const char* name;
    TBaudrate rate;
    TDataBits data;
    TStopBits stop;
    TParity parity;
    TFlowCtrl flow;
    std::function<bool(const termios&)> check;
};

// Short names for the default settings, so that in each row of the table the one value written out
// is the one being tested.
const auto B921 = TBaudrate::br921600;
const auto D8 = TDataBits::db8;
const auto S1 = TStopBits::sb10;
const auto PN = TParity::paNONE;
const auto FN = TFlowCtrl::fcNONE;

TEST(ComPortLineSettings, EachSettingMapsToTermios)
{
    const std::vector<TSettingCase> cases = {
        {"defaults", B921, D8, S1, PN, FN, [](const termios& t) {
             // The defaults must give a raw line: no echo, line editing, signals, newline
             // translation or XON/XOFF, since any of these would alter or swallow binary data.
             // CLOCAL ignores the modem status lines, CREAD enables the receiver, and VMIN 1 with
             // VTIME 0 lets a blocking read return as soon as one byte is there.
             return cfgetospeed(&t) == B921600 && cfgetispeed(&t) == B921600 && (t.c_cflag & CSIZE) == CS8
                    && !(t.c_cflag & (PARENB | CSTOPB | CRTSCTS)) && (t.c_cflag & (CLOCAL | CREAD)) == (CLOCAL | CREAD)
                    && !(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) && !(t.c_iflag & (IXON | IXOFF | INPCK | ICRNL | ISTRIP))
                    && !(t.c_oflag & OPOST) && t.c_cc[VMIN] == 1 && t.c_cc[VTIME] == 0;
         }},
        {"9600", TBaudrate::br9600, D8, S1, PN, FN, [](const termios& t) { return cfgetospeed(&t) == B9600 && cfgetispeed(&t) == B9600; }},
        {"300", TBaudrate::br300, D8, S1, PN, FN, [](const termios& t) { return cfgetospeed(&t) == B300; }},
        {"230400", TBaudrate::br230400, D8, S1, PN, FN, [](const termios& t) { return cfgetospeed(&t) == B230400; }},
        {"db5", B921, TDataBits::db5, S1, PN, FN, [](const termios& t) { return (t.c_cflag & CSIZE) == CS5; }},
        {"db6", B921, TDataBits::db6, S1, PN, FN, [](const termios& t) { return (t.c_cflag & CSIZE) == CS6; }},
        {"db7", B921, TDataBits::db7, S1, PN, FN, [](const termios& t) { return (t.c_cflag & CSIZE) == CS7; }},
        {"even parity sent, not checked", B921, D8, S1, TParity::paEVEN, FN, [](const termios& t) {
             // PARENB without PARODD means even parity. INPCK must be clear although the starting
             // value sets it, so bytes arriving with wrong parity are still accepted as they are.
             return (t.c_cflag & PARENB) && !(t.c_cflag & (PARODD | CMSPAR)) && !(t.c_iflag & (INPCK | IGNPAR | PARMRK));
         }},
        {"odd", B921, D8, S1, TParity::paODD, FN, [](const termios& t) {
             return (t.c_cflag & (PARENB | PARODD | CMSPAR)) == (PARENB | PARODD) && !(t.c_iflag & INPCK);
         }},
        {"mark", B921, D8, S1, TParity::paMARK, FN, [](const termios& t) {
             // CMSPAR makes the parity bit constant, and PARODD then selects its value: set for
             // mark, clear for space.
             return (t.c_cflag & (PARENB | PARODD | CMSPAR)) == (PARENB | PARODD | CMSPAR);
         }},
        {"space", B921, D8, S1, TParity::paSPACE, FN, [](const termios& t) {
             return (t.c_cflag & (PARENB | PARODD | CMSPAR)) == (PARENB | CMSPAR);
         }},
        {"two stop bits", B921, D8, TStopBits::sb20, PN, FN, [](const termios& t) { return (t.c_cflag & CSTOPB) != 0; }},
        {"one and a half becomes two", B921, D8, TStopBits::sb15, PN, FN, [](const termios& t) { return (t.c_cflag & CSTOPB) != 0; }},
        {"CTS flow control, no XON/XOFF", B921, D8, S1, PN, TFlowCtrl::fcHARDWARE, [](const termios& t) {
             return (t.c_cflag & CRTSCTS) != 0 && !(t.c_iflag & (IXON | IXOFF));
         }},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh structure with the cooked flags set. From an all-zero one
        // the checks for cleared bits would pass even if FillLineSettings never cleared anything.
        termios t {};
        t.c_iflag = ICRNL | IXON | INPCK;   // a cooked line to start from
        t.c_lflag = ICANON | ECHO | ISIG;
        t.c_oflag = OPOST;
        ASSERT_TRUE(platform::FillLineSettings(t, MakeLineSettings(c.rate, c.data, c.stop, c.parity, c.flow))) << c.name;
        EXPECT_TRUE(c.check(t)) << c.name;
    }
    // Values with no termios counterpart make FillLineSettings return false instead of falling
    // back to a default: termios offers 5 to 8 data bits, and the rate and parity numbers used
    // here lie outside the supported ones.
    termios t {};
    EXPECT_FALSE(platform::FillLineSettings(t, MakeLineSettings(B921, TDataBits::db4, S1, PN, FN)));
    EXPECT_FALSE(platform::FillLineSettings(t, MakeLineSettings(TBaudrate(13), D8, S1, PN, FN)));
    EXPECT_FALSE(platform::FillLineSettings(t, MakeLineSettings(B921, D8, S1, TParity(5), FN)));
}

// A pseudo-terminal keeps the bit rate, the stop bits and CTS flow control
// (it forces 8 data bits without parity), so those are checked on the device.
TEST_F(ComPortTest, SettingsReachTheOpenDevice)
{
    TPty pty;
    PointSlot(1, pty.SlavePath());
    TOCComPort port;
    ASSERT_TRUE(port.OpenPort(true));
    // The rows share one open port and build on each other, so their order matters. "one stop bit"
    // proves something only because the row before it set two, and the last row has to bring the
    // rate back from 460800.
    struct {
        const char* name;
        std::function<void(TOCComPort&)> apply;
        std::function<bool(const termios&)> check;
    } const cases[] = {
        {"default", [](TOCComPort&) {}, [](const termios& t) {
             return cfgetospeed(&t) == B921600 && !(t.c_cflag & (CSTOPB | CRTSCTS)) && !(t.c_lflag & ICANON);
         }},
        {"9600", [](TOCComPort& p) { p.SetBaudrate(TBaudrate::br9600); }, [](const termios& t) { return cfgetospeed(&t) == B9600; }},
        {"460800", [](TOCComPort& p) { p.SetBaudrate(TBaudrate::br460800); }, [](const termios& t) { return cfgetospeed(&t) == B460800; }},
        {"two stop bits", [](TOCComPort& p) { p.SetStopBits(TStopBits::sb20); }, [](const termios& t) { return (t.c_cflag & CSTOPB) != 0; }},
        {"one stop bit", [](TOCComPort& p) { p.SetStopBits(TStopBits::sb10); }, [](const termios& t) { return (t.c_cflag & CSTOPB) == 0; }},
        {"CTS flow", [](TOCComPort& p) { p.SetFlowCtrl(TFlowCtrl::fcHARDWARE); }, [](const termios& t) { return (t.c_cflag & CRTSCTS) != 0; }},
        {"no flow", [](TOCComPort& p) { p.SetFlowCtrl(TFlowCtrl::fcNONE); }, [](const termios& t) { return (t.c_cflag & CRTSCTS) == 0; }},
        {"back to 921600", [](TOCComPort& p) { p.SetBaudrate(TBaudrate::br921600); }, [](const termios& t) { return cfgetospeed(&t) == B921600; }},
    };
    for (const auto& c : cases) {
        c.apply(port);
        termios now {};
        // Reads the settings back from the terminal driver, so this shows what the device accepted
        // and not merely what the port object remembers.
        ASSERT_EQ(::tcgetattr(port.Handle(), &now), 0);
        EXPECT_TRUE(c.check(now)) << c.name;
    }
}

TEST_F(ComPortTest, SameValueLeavesTheDeviceAloneNewValueAppliesAtOnce)
{
    TPty pty;
    PointSlot(1, pty.SlavePath());
    TOCComPort port;
    ASSERT_TRUE(port.OpenPort(true));
    // Someone else changes the line behind our back.
    termios tio {};
    ::tcgetattr(port.Handle(), &tio);
    ::cfsetospeed(&tio, B1200);
    ::cfsetispeed(&tio, B1200);
    ::tcsetattr(port.Handle(), TCSANOW, &tio);

    // The setter compares with the value stored in the port, not with the device. The foreign 1200
    // serves as a marker: had the setter applied the settings again, the next read would show
    // 921600.
    port.SetBaudrate(TBaudrate::br921600);   // unchanged: not re-applied
    ::tcgetattr(port.Handle(), &tio);
    EXPECT_EQ(::cfgetospeed(&tio), speed_t(B1200));
    port.SetBaudrate(TBaudrate::br9600);
    ::tcgetattr(port.Handle(), &tio);
    EXPECT_EQ(::cfgetospeed(&tio), speed_t(B9600));
}

TEST_F(ComPortTest, SettingsWhileClosedApplyAtTheNextOpen)
{
    TPty pty;
    PointSlot(1, pty.SlavePath());
    TOCComPort port;
    port.SetBaudrate(TBaudrate::br9600);
    port.SetFlowCtrl(TFlowCtrl::fcHARDWARE);
    // ApplySettings reports false as there is no device to apply to, yet the stored values are
    // kept and used by the open that follows.
    EXPECT_FALSE(port.ApplySettings()) << "closed";
    ASSERT_TRUE(port.OpenPort(true));
    termios tio {};
    ::tcgetattr(port.Handle(), &tio);
    EXPECT_EQ(::cfgetospeed(&tio), speed_t(B9600));
    EXPECT_TRUE(tio.c_cflag & CRTSCTS);
}

TEST_F(ComPortTest, FourDataBitsAreRefused)
{
    TPty pty;
    PointSlot(1, pty.SlavePath());
    TOCComPort port;
    port.SetDatabits(TDataBits::db4);
    // The device itself is available here; the open fails because the line settings are refused,
    // and the user gets the same kind of box as for any other failed open.
    EXPECT_FALSE(port.OpenPort(false)) << "the line cannot be set up";
    EXPECT_EQ(boxes.size(), 1u);
    port.SetDatabits(TDataBits::db8);
    EXPECT_TRUE(port.OpenPort(true));
    port.SetDatabits(TDataBits::db4);
    // The setter has stored db4 although the line could not take it, so applying again fails too.
    // The open port and its handle are not given up for that.
    EXPECT_FALSE(port.ApplySettings());
    EXPECT_TRUE(port.Open()) << "a refused change leaves the port open";
}

TEST_F(ComPortTest, ClosedPortReadsAndWritesNothing)
{
    TOCComPort port;
    char buf[8] = {};
    // WriteText succeeds when as many bytes were written as the text holds. For an empty text that
    // is 0 of 0, true even on a closed port, while "x" gives 0 of 1 and fails.
    EXPECT_TRUE(port.WriteText(""));
    EXPECT_FALSE(port.WriteText("x"));
    EXPECT_EQ(port.WriteBuffer("abc", 3), 0u);
    EXPECT_EQ(port.ReadBuffer(buf, sizeof buf), 0u);
    EXPECT_EQ(port.ReceivedTotal(), 0u);
}

TEST_F(ComPortTest, WriteAndReadRoundTrips)
{
    TPty pty;
    PointSlot(1, pty.SlavePath());
    TOCComPort port;
    ASSERT_TRUE(port.OpenPort(true));
    EXPECT_EQ(port.TxBufferFree(), 40960u);
    EXPECT_EQ(port.TxBufferCount(), 0u);

    // The explicit length keeps the zero byte from ending the string. Zero, high bytes and CR LF
    // must all come through unchanged, which they would not with output processing switched on.
    const std::string text("#\0\xdb\xff\r\n", 6);
    EXPECT_TRUE(port.WriteText(text));
    EXPECT_TRUE(port.WriteText(""));
    EXPECT_EQ(pty.Read(6), QByteArray(text.data(), 6));
    std::vector<std::uint8_t> block(3000);
    // The values wrap at 256 (i = 37 gives 259, stored as 3), so neighbouring bytes differ and a
    // lost or shifted piece shows up in the comparison.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = std::uint8_t(i * 7);
    EXPECT_EQ(port.WriteBuffer(block.data(), std::uint16_t(block.size())), block.size());
    EXPECT_EQ(pty.Read(3000), QByteArray(reinterpret_cast<const char*>(block.data()), 3000));
    // The length goes out cut to 16 bits, and the short write reads as failure.
    EXPECT_FALSE(port.WriteText(std::string(65536 + 10, 'q')));
    // 65546 modulo 65536 is 10, so ten bytes arrive, and 10 compared with the requested 65546
    // makes WriteText return false.
    EXPECT_EQ(pty.ReadUntilQuiet(100), QByteArray(10, 'q'));

    // Bytes already waiting: returned at once, counted in the running total.
    pty.Write(QByteArray("0123456789"));
    // All ten bytes must be in the queue before the first read; otherwise the remaining count of 6
    // would depend on timing.
    ASSERT_TRUE(WaitUntil([&] { return port.RxBufferCount() == 10; }));
    char buf[64] = {};
    EXPECT_EQ(port.ReadBuffer(buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(port.RxBufferCount(), 6u);
    QElapsedTimer clock;
    clock.start();
    // Asks for 64 bytes with 6 waiting. The read hands over what it has once no further byte
    // follows, and the running total becomes 4 + 6 = 10.
    EXPECT_EQ(port.ReadBuffer(buf, sizeof buf), 6u) << "the rest, after the gap between bytes";
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_EQ(port.ReceivedTotal(), 10u);

    // Nothing comes: the read ends after its total time-out (10 ms + 1 ms per byte).
    clock.restart();
    EXPECT_EQ(port.ReadBuffer(buf, 20), 0u);
    // For 20 bytes the time-out is 10 + 20 = 30 ms. The lower limit of 25 leaves room for timer
    // rounding, the upper one for a busy machine.
    EXPECT_GE(clock.elapsed(), 25);
    EXPECT_LT(clock.elapsed(), 1000);
}

TEST_F(ComPortTest, WriteThatCannotFinishEndsInBoundedTime)
{
    TPty pty;   // nobody reads the master: the queue fills and stays full
    PointSlot(1, pty.SlavePath());
    TOCComPort port;
    ASSERT_TRUE(port.OpenPort(true));
    // 65535 is the largest length that fits the 16-bit count of WriteBuffer.
    std::vector<std::uint8_t> block(65535, 0x55);
    std::uint32_t total = 0;
    QElapsedTimer clock;
    clock.start();
    // 65535 bytes at 921600 bit/s take 0.7 s on the line: the bound is about 1.7 s.
    const auto first = port.WriteBuffer(block.data(), 65535);
    const auto second = port.WriteBuffer(block.data(), 65535);
    total = first + second;
    EXPECT_LT(total, 2u * 65535u) << "the pseudo-terminal cannot take it all";
    EXPECT_LT(second, 65535u);
    // At ten bits per byte, 655350 bits take about 0.71 s, and a further second of allowance gives
    // 1.7 s per write. Two writes stay below 3.4 s, so 6 s leaves a wide margin.
    EXPECT_LT(clock.elapsed(), 2 * 3000);
    // What was reported written is exactly what arrives.
    EXPECT_EQ(pty.ReadUntilQuiet(200, 20000).size(), qsizetype(total));
}

TEST_F(ComPortTest, ReceiveArrivesOnTheMainThreadWithTheCount)
{
    TPty pty;
    PointSlot(1, pty.SlavePath());
    TOCComPort port;
    std::vector<std::uint16_t> counts;
    platform::TObject* sender = nullptr;
    bool mainThread = true;
    std::string got;
    port.OnReceive().Set(&port, [&](platform::TObject* s, std::uint16_t count) {
        sender = s;
        // Combined with the earlier result, so one call on a wrong thread is remembered even if
        // later calls are right.
        mainThread = mainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        counts.push_back(count);
        char buf[256];
        const auto n = port.ReadBuffer(buf, count);
        got.append(buf, n);
    });
    ASSERT_TRUE(port.OpenPort(true));
    pty.Write(QByteArray("hello"));
    ASSERT_TRUE(WaitUntil([&] { return got.size() >= 5; }));
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(sender, &port);
    EXPECT_TRUE(mainThread);
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.front(), 5u);
    EXPECT_EQ(port.ReceivedTotal(), 5u);
}

TEST_F(ComPortTest, UnreadBytesAreReportedOnceUntilMoreArrive)
{
    TPty pty;
    PointSlot(1, pty.SlavePath());
    TOCComPort port;
    std::vector<std::uint16_t> counts;
    port.OnReceive().Set(&port, [&](platform::TObject*, std::uint16_t count) { counts.push_back(count); });
    ASSERT_TRUE(port.OpenPort(true));
    pty.Write(QByteArray("abc"));
    ASSERT_TRUE(WaitUntil([&] { return !counts.empty(); }));
    Spin(150);
    EXPECT_EQ(counts.size(), 1u) << "no notification storm for bytes nobody reads";
    pty.Write(QByteArray("de"));
    ASSERT_TRUE(WaitUntil([&] { return counts.size() >= 2; }));
    // The count is everything waiting, not just what is new: the 3 unread bytes plus 2 more give
    // 5.
    EXPECT_EQ(counts.back(), 5u);
    EXPECT_EQ(port.RxBufferCount(), 5u);
}

TEST_F(ComPortTest, BytesArrivingDuringANotificationAreReportedToo)
{
    TPty pty;
    PointSlot(1, pty.SlavePath());
    TOCComPort port;
    std::vector<std::uint16_t> counts;
    port.OnReceive().Set(&port, [&](platform::TObject*, std::uint16_t count) {
        counts.push_back(count);
        // Only the first call writes, or each notification would cause another. When it returns, 3
        // + 5 = 8 bytes wait and nothing else is coming, so a port that took the 8 as already
        // reported would never call again.
        if (counts.size() == 1) {   // more comes while the listener is busy; it reads nothing
            pty.Write(QByteArray("later"));
            WaitUntil([&] { return port.RxBufferCount() == 8; }, 1000);
        }
    });
    ASSERT_TRUE(port.OpenPort(true));
    pty.Write(QByteArray("now"));
    ASSERT_TRUE(WaitUntil([&] { return counts.size() >= 2; }, 2000)) << "the new bytes were never reported";
    EXPECT_EQ(counts[0], 3u);
    EXPECT_EQ(counts[1], 8u);
}

TEST_F(ComPortTest, NothingArrivesAfterTheLastClose)
{
    TPty pty;
    PointSlot(1, pty.SlavePath());
    TOCComPort port;
    int calls = 0;
    port.OnReceive().Set(&port, [&](platform::TObject*, std::uint16_t) { ++calls; });
    ASSERT_TRUE(port.OpenPort(true));
    ASSERT_TRUE(port.ClosePort());
    // The last close leaves the receiving task suspended rather than ended, so the next OpenPort
    // can set it going again.
    EXPECT_TRUE(port.Task().Suspended());
    pty.Write(QByteArray("late"));
    Spin(200);
    EXPECT_EQ(calls, 0);

    // Open again: what came meanwhile is gone (see the next test); new bytes are reported.
    ASSERT_TRUE(port.OpenPort(true));
    pty.Write(QByteArray("new"));
    EXPECT_TRUE(WaitUntil([&] { return calls > 0; }));
}

// Each open starts with an empty input queue, as on Windows: no host sees the
// end of an earlier program's picture. A second usage reference is no open
// and keeps what waits.
TEST_F(ComPortTest, AnOpenStartsWithAnEmptyInputQueue)
{
    TPty pty;
    PointSlot(1, pty.SlavePath());
    std::string got;
    auto port = std::make_unique<TOCComPort>();
    const auto listen = [&](TOCComPort& p) {
        p.OnReceive().Set(&p, [&got, &p](platform::TObject*, std::uint16_t count) {
            char buf[256];
            // The count may exceed the local buffer, so the read is limited to 256 bytes.
            got.append(buf, p.ReadBuffer(buf, std::min<std::uint16_t>(count, sizeof buf)));
        });
    };
    pty.Write(QByteArray("before the first open"));
    // Waits until the bytes have really reached the slave's queue. If they arrived only after
    // OpenPort had emptied it, they would count as new input and the test would fail at random.
    ASSERT_TRUE(WaitUntil([&] { return pty.SlaveWaiting() > 0; }));
    ASSERT_TRUE(port->OpenPort(true));
    EXPECT_EQ(port->RxBufferCount(), 0u);
    pty.Write(QByteArray("one"));
    ASSERT_TRUE(WaitUntil([&] { return port->RxBufferCount() == 3; }));
    ASSERT_TRUE(port->OpenPort(true)) << "second reference";
    EXPECT_EQ(port->RxBufferCount(), 3u);
    // The listener is set only now, so "one" is still unread when "two" arrives. Receiving
    // "onetwo" proves that the second OpenPort discarded nothing.
    listen(*port);
    pty.Write(QByteArray("two"));
    ASSERT_TRUE(WaitUntil([&] { return got.size() >= 6; }));
    EXPECT_EQ(got, "onetwo");

    // A new process's port: the bytes left by the last one are dropped.
    port.reset();
    pty.Write(QByteArray("between the programs"));
    ASSERT_TRUE(WaitUntil([&] { return pty.SlaveWaiting() > 0; }));
    got.clear();
    port = std::make_unique<TOCComPort>();
    listen(*port);
    ASSERT_TRUE(port->OpenPort(true));
    pty.Write(QByteArray("three"));
    ASSERT_TRUE(WaitUntil([&] { return got.size() >= 5; }));
    // Gives stray older bytes time to arrive, as they would be appended to the text compared next.
    Spin(50);
    EXPECT_EQ(got, "three");
}

TEST_F(ComPortTest, ClosingInsideTheNotificationDoesNotDeadlock)
{
    TPty pty;
    PointSlot(1, pty.SlavePath());
    TOCComPort port;
    int calls = 0;
    port.OnReceive().Set(&port, [&](platform::TObject*, std::uint16_t) {
        ++calls;
        // Takes back the only request, so the port really closes while its own notification is
        // still running. A close that waited for that notification to finish would hang here.
        port.ClosePort();
    });
    ASSERT_TRUE(port.OpenPort(true));
    pty.Write(QByteArray("x"));
    ASSERT_TRUE(WaitUntil([&] { return calls == 1; }));
    EXPECT_FALSE(port.Open());
    // This byte finds the port closed. It must not be reported, and the reopening below drops it,
    // so the next call comes from "z" alone.
    pty.Write(QByteArray("y"));
    Spin(150);
    EXPECT_EQ(calls, 1);
    // Reopen on the same thread works as before.
    ASSERT_TRUE(port.OpenPort(true));
    pty.Write(QByteArray("z"));
    EXPECT_TRUE(WaitUntil([&] { return calls == 2; }));
}

TEST_F(ComPortTest, TransmitNotifiesWhenTheQueueRanEmpty)
{
    TPty pty;
    PointSlot(1, pty.SlavePath());
    TOCComPort port;
    int transmits = 0;
    port.OnTransmit().Set(&port, [&](platform::TObject*) { ++transmits; });
    ASSERT_TRUE(port.OpenPort(true));
    ASSERT_TRUE(port.WriteText("ping"));
    EXPECT_TRUE(WaitUntil([&] { return transmits >= 1; }));
    // One write gives one notification. The queue stays empty afterwards, and that lasting state
    // must not be reported again and again.
    Spin(100);
    EXPECT_EQ(transmits, 1);
}

TEST_F(ComPortTest, VanishedDeviceClosesItselfAndReportsAnError)
{
    auto pty = std::make_unique<TPty>();
    PointSlot(1, pty->SlavePath());
    TOCComPort port;
    int errors = 0, receives = 0;
    port.OnError().Set(&port, [&](platform::TObject* s) {
        EXPECT_EQ(s, &port);
        ++errors;
    });
    // Losing the other end must arrive as an error only, not also as a receive notification with
    // nothing to read.
    port.OnReceive().Set(&port, [&](platform::TObject*, std::uint16_t) { ++receives; });
    ASSERT_TRUE(port.OpenPort(true));
    ASSERT_TRUE(port.OpenPort(true));
    pty->CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return errors == 1; }));
    EXPECT_FALSE(port.Open());
    EXPECT_EQ(port.Requests(), 2) << "the users still hold their requests";
    EXPECT_TRUE(port.Task().Suspended());
    Spin(150);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(receives, 0);
    EXPECT_EQ(port.WriteBuffer("x", 1), 0u);
    // The users let go as usual.
    EXPECT_FALSE(port.ClosePort());
    EXPECT_TRUE(port.ClosePort());

    // A new device in the slot opens again.
    pty = std::make_unique<TPty>();
    // The new pseudo-terminal may have another path, so the slot is pointed at it before the next
    // open looks the path up.
    PointSlot(1, pty->SlavePath());
    EXPECT_TRUE(port.OpenPort(true));
}

TEST_F(ComPortTest, DestroyingTheOpenPortEndsTheThreadAndDeliversNothing)
{
    TPty pty;
    PointSlot(1, pty.SlavePath());
    int calls = 0;
    for (int round = 0; round < 20; ++round) {
        auto port = std::make_unique<TOCComPort>();
        port->OnReceive().Set(port.get(), [&calls](platform::TObject*, std::uint16_t) { ++calls; });
        ASSERT_TRUE(port->OpenPort(true));
        // The second request makes sure the destructor closes the device whatever the count; a
        // single ClosePort would leave it open.
        ASSERT_TRUE(port->OpenPort(true));
        pty.Write(QByteArray(64, 'z'));   // a notification may be on its way
        // Sleeps 0, 1 or 2 ms to vary how far the notification has come. msleep processes no
        // events, so one that is already queued is still undelivered when the port is destroyed.
        QThread::msleep(round % 3);
        port.reset();
        // Counting starts again after the destruction, so any call from here on would be made on
        // behalf of an object that no longer exists.
        calls = 0;
        Spin(20);
        EXPECT_EQ(calls, 0) << "round " << round;
        // The device is free again: closed whatever the count.
        TOCComPort next;
        EXPECT_TRUE(next.OpenPort(true)) << "round " << round;
        // Empties what arrived after this open, so the round ends with no input waiting. The port
        // then goes out of scope and frees the device for the next round.
        char drain[4096];
        while (const auto waiting = next.RxBufferCount())
            next.ReadBuffer(drain, std::uint16_t(std::min<std::uint32_t>(waiting, sizeof drain)));
    }
}

// Records which notification each mask gives.
class TRecordingPort : public TOCComPort {
public:
    std::string fired;

protected:
    // The overrides do not call the base class, so each one leaves just its letter and the string
    // shows which notifications CommEvent chose, and in what order.
    void DoReceive() override { fired += "R"; }
    void DoTransmit() override { fired += "T"; }
    void DoError() override { fired += "E"; }
    void DoCTSChanged() override { fired += "C"; }
    void DoDSRChanged() override { fired += "D"; }
    void DoScan(char&) override { fired += "S"; }
};

TEST(ComPortCommEvent, OneNotificationPerWaitInOrder)
{
    // The first match wins: receive, transmit, error, CTS, then DSR. With EV_ERR, EV_CTS and
    // EV_DSR all set only "E" is recorded, so the other events in the same mask give no
    // notification of their own.
    struct {
        std::uint32_t mask;
        const char* fired;
    } const cases[] = {
        {0, ""},
        {EV_RXCHAR, "R"},
        {EV_RXCHAR | EV_CTS, "R"},
        {ComEventMask, "R"},
        {EV_TXEMPTY | EV_ERR | EV_CTS, "T"},
        {EV_ERR | EV_CTS | EV_DSR, "E"},
        {EV_CTS | EV_DSR, "C"},
        {EV_DSR, "D"},
        {0x0100 | 0x0002, ""},   // events the port never enables
    };
    for (const auto& c : cases) {
        // A new port for each mask keeps the letters of one case out of the next.
        TRecordingPort port;
        port.CommEvent(c.mask);
        EXPECT_EQ(port.fired, c.fired) << "mask " << c.mask;
    }
}

TEST(ComPortEvents, NoListenerNoCall)
{
    TOCComPort port;
    // With no listener assigned, each of these events must pass without any effect instead of
    // calling an empty handler.
    port.CommEvent(EV_RXCHAR);
    port.CommEvent(EV_TXEMPTY);
    port.CommEvent(EV_ERR);
    port.CommEvent(EV_CTS);
    port.CommEvent(EV_DSR);
    int calls = 0;
    port.OnReceive().Set(&port, [&](platform::TObject*, std::uint16_t count) {
        // The count is taken from the port when the event is handled, and a closed port has
        // nothing waiting. A listener therefore has to cope with 0.
        EXPECT_EQ(count, 0u) << "closed: nothing waiting";
        ++calls;
    });
    port.CommEvent(EV_RXCHAR);
    EXPECT_EQ(calls, 1) << "OnReceive may fire with Count 0";
}

} // namespace
