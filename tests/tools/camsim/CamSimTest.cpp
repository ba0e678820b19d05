// camsim driven through its pseudo-terminal with hand-made bytes, as the PC
// would send them, checked against the documented line protocol.
#include "tests/support/CamSim.h"
#include "tests/support/Pty.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <termios.h>
#include <thread>
#include <unistd.h>

using testsupport::TCamSim;

namespace {

// --- what the PC sends ----------------------------------------------------

QByteArray Bytes(std::initializer_list<int> v)
{
    QByteArray b;
    for (int x : v)
        b += char(x);
    return b;
}

// The bytes of neighbouring bands lie six apart: band 1 sends on 16 and receives on 1, band 3 on
// 28 and 13, band 16 on 106 and 91. Divided by 6, a transmit byte leaves 4 and a receive byte 1,
// so the two kinds never meet and the byte alone tells the direction.
int TxByte(int band) { return 16 + 6 * (band - 1); }
int RxByte(int band) { return 1 + 6 * (band - 1); }

// Twenty bytes of which only the last varies; it carries both the band and the direction. The
// first three, 211, 1 and 142, are the D3 01 8E that a test below sends as a cut-off word.
QByteArray ConfigWord(int channelByte)
{
    return Bytes({211, 1, 142, 8, 28, 64, 224, 0, 0, 0, 0, 231, 0, 0, 0, 0, 231, 35, 239, channelByte});
}

QByteArray ImageRequest()
{
    // Byte 3 is the command number that the log shows as cmd=3. After the five head bytes come the
    // values 1 to 26, 31 bytes in all, so from index 5 on byte i holds i - 4.
    QByteArray f = Bytes({222, 2, 231, 3, 50});
    for (int i = 1; i <= 26; ++i)
        f += char(i);
    return f;
}

QByteArray TextFrame(int counter, const QByteArray& text)
{
    // Six head bytes leave room for 25 bytes of text in the 31. The length byte tells text from
    // padding, so a zero inside the text still counts. The counter tells a new message from a
    // repeated copy.
    QByteArray f = Bytes({222, 2, 231, 1, int(text.size()), counter}) + text;
    f.resize(31, '\0');
    return f;
}

// One whole command: zeros, transmit word, the frame n times, receive word.
QByteArray Command(const QByteArray& frame, int copies, int txBand, int rxBand)
{
    // The tests below send text frames five times and image requests four times. Five text copies
    // make 15 + 20 + 5 x 31 + 20 = 210 bytes. The receive word stands last because the answer can
    // only come once the PC listens.
    return QByteArray(15, '\0') + ConfigWord(TxByte(txBand)) + frame.repeated(copies) + ConfigWord(RxByte(rxBand));
}

// --- the PC's end of the line ----------------------------------------------

struct TChunk {
    // Counted from the start of the ReadChunks call that made the chunk, so times from two calls
    // cannot be compared.
    qint64 ms;
    QByteArray bytes;
};

// Reads and writes wait in poll and run no Qt events, which is enough here because camsim is a
// process of its own. TPty is the counterpart for code that runs in the test's own thread.
class TPcEnd {
public:
    explicit TPcEnd(const std::string& path)
    {
        // O_NOCTTY keeps the line from becoming the test's controlling terminal, so a hangup there
        // sends the test no SIGHUP.
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ >= 0) {
            // Without raw mode the terminal would echo camsim's bytes back to it and change or
            // swallow values such as 3 or 13.
            termios tio {};
            tcgetattr(fd_, &tio);
            cfmakeraw(&tio);
            tcsetattr(fd_, TCSANOW, &tio);
        }
    }
    ~TPcEnd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    // The PC's line rate, as camsim sees it on its side.
    void SetSpeed(speed_t speed)
    {
        // A pseudo-terminal moves bytes at the same pace whatever rate is set, but both ends share
        // these settings, so camsim can read the rate from its side.
        termios tio {};
        tcgetattr(fd_, &tio);
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
        tcsetattr(fd_, TCSANOW, &tio);
    }
    void Write(const QByteArray& b)
    {
        for (qsizetype done = 0; done < b.size();) {
            const ssize_t n = ::write(fd_, b.constData() + done, b.size() - done);
            if (n > 0) {
                done += n;
                continue;
            }
            // ASSERT_TRUE leaves only this function: the test is marked as failed, the remaining
            // bytes stay unsent and the caller goes on.
            ASSERT_TRUE(n < 0 && (errno == EAGAIN || errno == EINTR)) << "write failed";
            pollfd p {fd_, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }

    // Everything until the line has been quiet for quietMs (or maxMs in all),
    // or until `want` bytes; the chunks keep their arrival times.
    std::vector<TChunk> ReadChunks(int quietMs, int maxMs = 10000, qsizetype want = -1)
    {
        std::vector<TChunk> out;
        // Both clocks start with the call, so quietMs also limits the wait for the first byte. A
        // test that expects an answer must give more than camsim's delay before it.
        QElapsedTimer total, quiet;
        total.start();
        quiet.start();
        qsizetype got = 0;
        hangup_ = false;
        // `want` only stops the loop. The last read may bring more than that, and the callers'
        // size checks then show the surplus.
        while (quiet.elapsed() < quietMs && total.elapsed() < maxMs && (want < 0 || got < want)) {
            pollfd p {fd_, POLLIN, 0};
            ::poll(&p, 1, 5);
            char buf[8192];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                out.push_back({total.elapsed(), QByteArray(buf, n)});
                got += n;
                quiet.restart();
            } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                // After cfmakeraw an idle line gives EAGAIN and not 0, so 0 or another error means
                // that the far side is gone. HungUp keeps this until the next read.
                hangup_ = true;
                break;
            }
        }
        return out;
    }
    QByteArray Read(int quietMs, int maxMs = 10000, qsizetype want = -1)
    {
        QByteArray all;
        for (const auto& c : ReadChunks(quietMs, maxMs, want))
            all += c.bytes;
        return all;
    }
    bool HungUp() const { return hangup_; }

private:
    int fd_ = -1;
    bool hangup_ = false;
};

constexpr int FrameLen = 28;
// 121 rows of 16 segments make 1936 frames, or 54208 bytes at 28 each. A segment is 12 pixels
// wide, 16 x 12 = 192 across.
constexpr int PictureFrames = 121 * 16;

QByteArray ConsoleFrame(int seq, const QByteArray& text)
{
    // The second byte holds 0xA0 with the text length in its low five bits: 24 characters give
    // 0xB8. With three head bytes and the closing zero, 24 is also the longest text that fits into
    // 28 bytes.
    QByteArray f = Bytes({0xDB, 0xA0 | int(text.size()), seq}) + text;
    f.resize(FrameLen - 1, '\0');
    return f + '\0';
}

// The picture as the PC builds it: pixel (12s + k, 120 - r), G = byte 2 + 2k,
// R and B shared by each pair of pixels.
QImage Assemble(const QByteArray& stream)
{
    QImage img(192, 120, QImage::Format_RGB32);
    img.fill(Qt::black);
    // Steps from frame to frame without looking for the 0xDB, so only a stream without inserted or
    // lost bytes may go in. A partial frame at the end is ignored.
    for (qsizetype i = 0; i + FrameLen <= stream.size(); i += FrameLen) {
        const auto* d = reinterpret_cast<const unsigned char*>(stream.constData() + i + 1);
        // d starts behind the 0xDB. The low four bits give the segment, and the next byte the row
        // counted from the bottom, with 120 as the top line.
        const int s = d[0] & 0x0F, r = d[1];
        for (int k = 0; k < 12; ++k) {
            // Pixels 0 and 1 take green from d[2] and d[4] but share red d[3] and blue d[5]. The
            // last pair ends with blue in d[25], so the frame's closing byte is not used.
            const int g = d[2 + 2 * k];
            const int red = k % 2 == 0 ? d[3 + 2 * k] : d[1 + 2 * k];
            const int blue = k % 2 == 0 ? d[5 + 2 * k] : d[3 + 2 * k];
            const int y = 120 - r;
            // Row 0 gives y = 120, just below the image: its 16 frames are sent and counted but
            // have no line to be drawn on.
            if (y >= 0 && y < 120)
                img.setPixel(12 * s + k, y, qRgb(red, g, blue));
        }
    }
    return img;
}

// Index of the first differing pixel as "x,y", or "" when equal.
std::string FirstDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return "size";
    // The mask leaves out the alpha byte, which may differ between an image built here and one
    // read from a file.
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF))
                return std::to_string(x) + "," + std::to_string(y);
    return "";
}

class CamSimTest : public ::testing::Test {
protected:
    // Starts camsim and opens the PC's end of its line. This PC end stays at
    // the line rate, so unless a test asks for it the transceiver's answer at
    // the command rate is left out and the line carries only camera frames.
    TPcEnd& Run(const QStringList& args)
    {
        const QStringList all = args.contains("--ack-bytes") ? args : QStringList {"--ack-bytes", "0"} + args;
        // ASSERT needs a function that returns void, so a failed start is only recorded here and
        // the test goes on.
        EXPECT_TRUE(sim.Start(all)) << sim.Error().toStdString();
        pc = std::make_unique<TPcEnd>(sim.SlavePath());
        EXPECT_TRUE(pc->Ok());
        return *pc;
    }
    // One image request; reads the whole picture (or, with faults, until quiet).
    // The read ends with the picture's last byte, so a long quiet only waits
    // out a loaded machine's pause.
    QByteArray Capture(int quietMs = 2000, qsizetype want = PictureFrames * FrameLen)
    {
        // Asks on band 1, so it fits a camsim started without --band.
        pc->Write(Command(ImageRequest(), 4, 1, 1));
        return pc->Read(quietMs, 15000, want);
    }

    // Members go in reverse order, so the PC's end closes before camsim is stopped.
    TCamSim sim;
    std::unique_ptr<TPcEnd> pc;
    QTemporaryDir tmp;
};

// --- band rule --------------------------------------------------------------

TEST_F(CamSimTest, HearsOnItsTransmitByteAndAnswersOnItsReceiveByte)
{
    // Hearing depends on the transmit byte, answering on the receive byte as well: {1, 1, 2} is
    // heard but stays silent, and {1, 2, 1} has the right receive byte but nothing to answer.
    struct Case {
        int simBand, txBand, rxBand;
        bool heard, answered;
    } cases[] = {
        {1, 1, 1, true, true},   {1, 2, 2, false, false}, {1, 1, 2, true, false},
        {1, 2, 1, false, false}, {5, 5, 5, true, true},   {16, 16, 16, true, true},
        {16, 1, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("band " + std::to_string(c.simBand) + " tx " + std::to_string(c.txBand) + " rx " +
                     std::to_string(c.rxBand));
        TPcEnd& line = Run({"--band", QString::number(c.simBand)});
        line.Write(Command(TextFrame(4, "hi"), 5, c.txBand, c.rxBand));
        // An answer is complete after 150 ms of quiet; silence is watched for 400 ms so that a
        // slow answer would still be caught.
        const QByteArray got = line.Read(c.answered ? 150 : 400, 3000);
        EXPECT_EQ(got, c.answered ? ConsoleFrame(1, "hi") : QByteArray());
        // The receive word is the last thing sent, so once it is logged the frames before it are
        // too, and the counts below are final.
        ASSERT_TRUE(sim.WaitForLog({"config", "dir=rx"}));
        EXPECT_EQ(sim.LogLinesWith({"frame", "heard=yes"}).size(), c.heard ? 5 : 0);
        EXPECT_EQ(sim.LogLinesWith({"frame", "heard=no"}).size(), c.heard ? 0 : 5);
        EXPECT_EQ(sim.LogLinesWith({"config", "dir=tx", "band=" + QString::number(c.txBand),
                                    c.simBand == c.txBand ? "ours=yes" : "ours=no"}).size(), 1);
        EXPECT_TRUE(sim.Stop());
    }
}

// As the transceiver does: ten bytes at the command rate end the PC's wait,
// and what the camera sends follows at the line rate a moment later. Bytes
// that reach a PC whose line is still at 9600 bit/s are lost, and logged.
TEST_F(CamSimTest, AnswersAtTheCommandRateFirstAndLosesWhatComesBeforeThePcSwitches)
{
    const struct {
        const char* name;
        int switchAfterMs;   // after the tenth byte
        bool lost;
    } cases[] = {{"switch in time", 0, false}, {"switch late", 300, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPcEnd& line = Run({"--ack-bytes", "10", "--ack-gap", "100"});
        // Set before the command goes out, since camsim looks at this rate while it answers.
        line.SetSpeed(B9600);
        line.Write(Command(TextFrame(4, "hi"), 5, 1, 1));
        // Asking for exactly ten bytes returns on the tenth, so the pause below is timed from
        // there. camsim waits 100 ms before it goes on: a switch after 0 ms is in time, one after
        // 300 ms finds the frame already gone.
        EXPECT_EQ(line.Read(1000, 3000, 10), QByteArray(10, '\x06'));
        std::this_thread::sleep_for(std::chrono::milliseconds(c.switchAfterMs));
        line.SetSpeed(B921600);
        EXPECT_EQ(line.Read(200, 3000), c.lost ? QByteArray() : ConsoleFrame(1, "hi"));
        ASSERT_TRUE(sim.WaitForLog({"done", "type=text"}));
        // 28 is the one console frame lost as a whole; the field is absent when nothing was lost.
        EXPECT_EQ(TCamSim::Field(sim.LogLinesWith({"done", "type=text"}).value(0), "late"), c.lost ? "28" : "");
        EXPECT_TRUE(sim.Stop());
    }
}

TEST_F(CamSimTest, FindsCommandsBehindGarbageAndHalfWords)
{
    TPcEnd& line = Run({});
    // A cut-off configuration word and command head, stray bytes, then a real command.
    line.Write(Bytes({0xD3, 0x01, 0x8E, 0xDE, 0x02, 0x55, 0xDB, 0x00}) + Command(TextFrame(9, "ok"), 5, 1, 1));
    EXPECT_EQ(line.Read(150, 3000), ConsoleFrame(1, "ok"));
    // A configuration word with a channel byte of no band takes the camera off the air.
    line.Write(ConfigWord(TxByte(1)) + ConfigWord(200) + TextFrame(10, "x") + ConfigWord(RxByte(1)));
    EXPECT_EQ(line.Read(300, 3000), QByteArray());
    EXPECT_TRUE(sim.WaitForLog({"config", "byte=200", "dir=none", "band=0", "ours=no"}));
    EXPECT_TRUE(sim.WaitForLog({"frame", "cmd=1", "heard=no"}));

    // Random bytes by the kilobyte, then a half word left hanging: given up as noise.
    QByteArray junk(64 * 1024, '\0');
    // A fixed seed, so a failure comes back with the same bytes.
    QRandomGenerator rng(42);
    for (auto& c : junk)
        c = char(rng.bounded(256));
    // 32 bytes are one more than the longest unit of 31, so whatever the random bytes began is
    // filled up before the half word below.
    junk.replace(junk.size() - 32, 32, QByteArray(32, 0x55));   // no unit left open at its end
    line.Write(junk);
    EXPECT_TRUE(sim.WaitForLog({"ignored"}, 2, 5000));
    line.Write(Bytes({0xD3, 0x01, 0x8E}));
    // The three bytes match the start of a configuration word, so camsim holds them until it gives
    // up waiting for the rest. None of them is zero, hence zeros=0.
    EXPECT_TRUE(sim.WaitForLog({"ignored", "count=3", "zeros=0"}, 1, 3000));
    line.Write(Command(TextFrame(11, "still"), 5, 1, 1));
    // Sequence number 2 shows that neither the unheard text nor the junk was answered in between.
    EXPECT_EQ(line.Read(150, 3000), ConsoleFrame(2, "still"));
}

TEST_F(CamSimTest, AnswersOnlyTheExactImageRequest)
{
    TPcEnd& line = Run({});
    // Any byte off, anywhere in the 31: logged with the first difference, no picture.
    for (int at : {4, 5, 17, 30}) {
        SCOPED_TRACE(at);
        QByteArray bad = ImageRequest();
        // Flipping one bit makes sure that the byte differs: index 4 goes from 50 to 114, index 17
        // from 13 to 77.
        bad[at] = char(bad[at] ^ 0x40);
        line.Write(Command(bad, 4, 1, 1));
        EXPECT_EQ(line.Read(400, 3000), QByteArray());
        // camsim runs on through the loop and its log grows, so the at= word picks this round's
        // lines, one for each of the four copies.
        const QStringList mismatch = sim.LogLinesWith({"frame", "cmd=3", "mismatch", "at=" + QString::number(at)});
        ASSERT_EQ(mismatch.size(), 4);
        // Read as unsigned, since the log gives byte values from 0 to 255 and a char may be
        // negative.
        EXPECT_EQ(TCamSim::Field(mismatch[0], "got").toInt(), static_cast<unsigned char>(bad[at]));
        EXPECT_EQ(TCamSim::Field(mismatch[0], "want").toInt(), static_cast<unsigned char>(ImageRequest()[at]));
    }
    EXPECT_TRUE(sim.LogLinesWith({"answer"}).isEmpty());
    // The exact request still brings its picture.
    line.Write(Command(ImageRequest(), 4, 1, 1));
    EXPECT_TRUE(sim.WaitForLog({"answer", "type=image"}, 1, 5000));
}

// --- text messages -----------------------------------------------------------

TEST_F(CamSimTest, AnswersEachTextMessageOnceWithANewSequenceNumber)
{
    // The explicit size keeps the zero and the b; from the literal alone the array would end after
    // the a.
    const QByteArray zeroInside("a\0b", 3);
    // 25 letters fill the command's text field, but a console frame holds only 24, so the reply
    // comes back without the Y.
    const QByteArray long25("ABCDEFGHIJKLMNOPQRSTUVWXY");
    struct Case {
        QStringList args;
        QByteArray sent;
        QByteArray reply;
        int copies;
    } cases[] = {
        {{}, "hello", "hello", 1},
        {{}, "", "", 1},
        {{}, zeroInside, zeroInside, 1},
        {{}, long25, long25.left(24), 1},
        {{"--reply-text", "pong"}, "ping", "pong", 1},
        {{"--reply-twice"}, "twice", "twice", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent.toStdString());
        TPcEnd& line = Run(c.args);
        // Two messages with their own counters: sequence numbers 1 and 2.
        line.Write(Command(TextFrame(0, c.sent), 5, 1, 1));
        EXPECT_EQ(line.Read(150, 3000), ConsoleFrame(1, c.reply).repeated(c.copies));
        // The text is the same as before, so the counter alone makes this a new message.
        line.Write(Command(TextFrame(1, c.sent), 5, 1, 1));
        EXPECT_EQ(line.Read(150, 3000), ConsoleFrame(2, c.reply).repeated(c.copies));
        // Two messages of five copies each give two first frames and 2 x 4 = 8 repeats.
        EXPECT_EQ(sim.LogLinesWith({"frame", "type=text", "repeat=no"}).size(), 2);
        EXPECT_EQ(sim.LogLinesWith({"frame", "type=text", "repeat=yes"}).size(), 8);
        EXPECT_EQ(sim.LogLinesWith({"answer", "type=text", "copies=" + QString::number(c.copies)}).size(), 2);
        EXPECT_TRUE(sim.Stop());
    }
}

TEST_F(CamSimTest, FirstSequenceNumberWrapsPast255)
{
    TPcEnd& line = Run({"--first-seq", "255"});
    line.Write(Command(TextFrame(0, "a"), 5, 1, 1));
    EXPECT_EQ(line.Read(150, 3000), ConsoleFrame(255, "a"));
    line.Write(Command(TextFrame(1, "b"), 5, 1, 1));
    // The number is a single byte, so 255 is followed by 0 and not by 1.
    EXPECT_EQ(line.Read(150, 3000), ConsoleFrame(0, "b"));
}

// --- pictures ----------------------------------------------------------------

TEST_F(CamSimTest, PictureFromFileArrivesWholeInEachOrder)
{
    // Red and blue shared by each pixel pair, as a packet carries them.
    QImage src(192, 120, QImage::Format_RGB32);
    // New colours in each run, unlike the fixed seed above: the picture must come back whatever it
    // holds.
    auto* rng = QRandomGenerator::global();
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 192; x += 2) {
            // Drawn once for two pixels while green is drawn for each. With its own red and blue
            // per pixel the source could not survive the packets, and the comparison with src
            // would fail.
            const int r = rng->bounded(256), b = rng->bounded(256);
            src.setPixel(x, y, qRgb(r, rng->bounded(256), b));
            src.setPixel(x + 1, y, qRgb(r, rng->bounded(256), b));
        }
    const QString file = tmp.filePath("src.png");
    ASSERT_TRUE(src.save(file));

    // "segments" goes through all rows of one segment first, so row 119 of segment 0 comes second.
    // "rows" goes across first, so segment 1 of row 120 does. "rows-up" also goes across but
    // begins with row 0.
    struct Case {
        QString order;
        int firstRow, firstSegment, secondRow, secondSegment;
    } cases[] = {{"segments", 120, 0, 119, 0}, {"rows", 120, 0, 120, 1}, {"rows-up", 0, 0, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order.toStdString());
        const QString dump = tmp.filePath("expected-" + c.order + ".bmp");
        Run({"--image", file, "--order", c.order, "--dump-expected", dump});
        const QByteArray got = Capture();
        ASSERT_EQ(got.size(), PictureFrames * FrameLen);

        // The set drops duplicates, so 1936 entries from 1936 frames mean that no cell is missing
        // or doubled.
        std::set<std::pair<int, int>> cells;
        for (qsizetype i = 0; i < got.size(); i += FrameLen) {
            const auto* f = reinterpret_cast<const unsigned char*>(got.constData() + i);
            ASSERT_EQ(f[0], 0xDB);
            // High bits of 0x40 mark a picture frame, where ConsoleFrame has 0xA0.
            ASSERT_EQ(f[1] & 0xF0, 0x40);
            ASSERT_LE(f[2], 120);
            ASSERT_NE(f[27], 0xDB);   // would start a false frame
            cells.insert({f[2], f[1] & 0x0F});
        }
        EXPECT_EQ(cells.size(), size_t(PictureFrames));   // every cell exactly once
        EXPECT_EQ(got[2], char(c.firstRow));
        EXPECT_EQ(got[1] & 0x0F, c.firstSegment);
        EXPECT_EQ(got[FrameLen + 2], char(c.secondRow));
        EXPECT_EQ(got[FrameLen + 1] & 0x0F, c.secondSegment);

        EXPECT_EQ(FirstDifference(Assemble(got), src), "");
        EXPECT_EQ(FirstDifference(QImage(dump), src), "");
        EXPECT_TRUE(sim.WaitForLog({"done", "type=image", "capture=1", "frames=1936", "bytes=54208"}));
        EXPECT_TRUE(sim.Stop());
    }
}

TEST_F(CamSimTest, TestPatternChangesPerCaptureAndMatchesTheDump)
{
    const QString dump = tmp.filePath("next-%n.png");
    Run({"--dump-expected", dump});
    QElapsedTimer clock;
    clock.start();
    // Not Capture, which joins the chunks and loses the arrival times that the pacing check needs.
    const std::vector<TChunk> chunks = [&] {
        pc->Write(Command(ImageRequest(), 4, 1, 1));
        return pc->ReadChunks(300, 15000, PictureFrames * FrameLen);
    }();
    QByteArray first;
    for (const auto& c : chunks)
        first += c.bytes;
    ASSERT_EQ(first.size(), PictureFrames * FrameLen);
    // Paced at the line rate: 54208 bytes x 10 bits / 921600 bit/s = 0.588 s.
    const qint64 spanMs = chunks.back().ms - chunks.front().ms;
    // The lower limit stays under the 588 ms because the first chunk may be noticed late, yet far
    // above what an unpaced write would take. The upper one only allows for a slow machine.
    EXPECT_GE(spanMs, 450);
    EXPECT_LE(spanMs, 10000);

    const QImage one = Assemble(first);
    EXPECT_EQ(FirstDifference(one, QImage(tmp.filePath("next-1.png"))), "");
    // camsim writes the dump of a picture before that picture is asked for, so the file for
    // capture 2 is there before the second request.
    ASSERT_TRUE(sim.WaitForLog({"dump", "capture=2", "ok=yes"}));
    const QByteArray second = Capture();
    ASSERT_EQ(second.size(), PictureFrames * FrameLen);
    const QImage two = Assemble(second);
    EXPECT_EQ(FirstDifference(two, QImage(tmp.filePath("next-2.png"))), "");
    EXPECT_NE(FirstDifference(one, two), "");

    // The dump-only mode gives the same picture without a line.
    const QString only = tmp.filePath("only.bmp");
    EXPECT_EQ(QProcess::execute(TCamSim::Program(), {"--dump-expected", only, "--dump-capture", "2"}), 0);
    EXPECT_EQ(FirstDifference(QImage(only), two), "");
}

TEST_F(CamSimTest, LeavingTheReceiveSideCutsThePicture)
{
    TPcEnd& line = Run({});
    line.Write(Command(ImageRequest(), 4, 1, 1));
    // Stops after about 5000 of the 54208 bytes, so most of the picture is still to come when the
    // transmit word arrives.
    const QByteArray part = line.Read(1000, 5000, 5000);
    line.Write(QByteArray(15, '\0') + ConfigWord(TxByte(1)));
    // Bytes already on their way still arrive, so the test asks for less than a whole picture and
    // not for an exact count.
    const QByteArray rest = line.Read(200, 3000);
    EXPECT_LT(part.size() + rest.size(), PictureFrames * FrameLen);
    ASSERT_TRUE(sim.WaitForLog({"cut", "type=image", "capture=1", "of=1936"}));
    EXPECT_LT(TCamSim::Field(sim.LogLinesWith({"cut"}).front(), "frames").toInt(), PictureFrames);
}

// --- faults ------------------------------------------------------------------

class CamSimFaultTest : public CamSimTest {
protected:
    // gtest runs this once before the first fault test. Each of them starts a camsim of its own
    // and takes its first picture, so the comparison relies on the pattern of capture 1 being the
    // same in each run.
    static void SetUpTestSuite()
    {
        TCamSim clean;
        ASSERT_TRUE(clean.Start({"--ack-bytes", "0"})) << clean.Error().toStdString();
        TPcEnd line(clean.SlavePath());
        line.Write(Command(ImageRequest(), 4, 1, 1));
        cleanStream = line.Read(300, 15000, PictureFrames * FrameLen);
    }
    static QByteArray CleanFrame(int i) { return cleanStream.mid(qsizetype(i) * FrameLen, FrameLen); }
    static inline QByteArray cleanStream;
};

TEST_F(CamSimFaultTest, InjectsNoiseFalseSyncAndDroppedBytesIntoEveryKthFrame)
{
    // If the setup failed, the reference is short or empty; stopping here gives one clear failure.
    ASSERT_EQ(cleanStream.size(), PictureFrames * FrameLen);
    struct Case {
        QStringList args;
        int every;
        int noise;       // bytes before the frame, never 0xDB
        bool falseSync;  // a 0xDB before the frame
        int dropAt;      // byte left out, -1 none
    } cases[] = {
        {{"--noise", "3", "--noise-len", "5"}, 3, 5, false, -1},
        {{"--false-sync", "7"}, 7, 0, true, -1},
        {{"--drop", "10", "--drop-at", "4"}, 10, 0, false, 4},
        {{"--noise", "2", "--false-sync", "2", "--drop", "2"}, 2, 8, true, 20},
    };
    // The last case gives neither --noise-len nor --drop-at, so its 8 and 20 are camsim's
    // defaults.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        Run(c.args);
        // Faults change the length of the stream, so the read ends by quiet and not by a byte
        // count.
        const QByteArray got = Capture(400, -1);
        qsizetype pos = 0;
        int faulted = 0;
        for (int i = 0; i < PictureFrames && pos < got.size(); ++i) {
            QByteArray want = CleanFrame(i);
            // camsim counts frames from 1: with every = 3 the first faulty ones are i = 2, 5 and
            // 8.
            if ((i + 1) % c.every == 0) {
                ++faulted;
                // The noise cannot be predicted, so only its length and the absence of 0xDB are
                // checked. It comes first, then the false sync, then the frame.
                const QByteArray noise = got.mid(pos, c.noise);
                EXPECT_FALSE(noise.contains(char(0xDB))) << "frame " << i;
                pos += c.noise;
                if (c.falseSync)
                    want.prepend(char(0xDB));
                // dropAt counts within the clean frame. A 0xDB put in front moves it by one, so in
                // the last case byte 20 is removed at index 21.
                if (c.dropAt >= 0)
                    want.remove(c.dropAt + (c.falseSync ? 1 : 0), 1);
            }
            ASSERT_EQ(got.mid(pos, want.size()).toHex().toStdString(), want.toHex().toStdString()) << "frame " << i;
            pos += want.size();
        }
        EXPECT_EQ(pos, got.size());
        // The division rounds down as the faults do: 1936 / 3 gives 645, 1936 / 7 gives 276 and
        // 1936 / 10 gives 193. It also fails if the stream ended early.
        EXPECT_EQ(faulted, PictureFrames / c.every);
        EXPECT_TRUE(sim.WaitForLog({"done", "type=image", "frames=1936"}));
        EXPECT_TRUE(sim.Stop());
    }
}

TEST_F(CamSimFaultTest, SplitFramesPauseInside)
{
    Run({"--split", "500", "--split-at", "10", "--split-pause", "150"});
    pc->Write(Command(ImageRequest(), 4, 1, 1));
    const std::vector<TChunk> chunks = pc->ReadChunks(500, 15000, PictureFrames * FrameLen);
    QByteArray got;
    std::vector<std::pair<qsizetype, qint64>> gaps;   // stream offset after which a gap came
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // The limit lies below the 150 ms asked for, since a chunk's time is when it was noticed.
        // The chunk is appended after this test, so got.size() is the offset where the gap began.
        if (i > 0 && chunks[i].ms - chunks[i - 1].ms >= 120)
            gaps.push_back({got.size(), chunks[i].ms - chunks[i - 1].ms});
        got += chunks[i].bytes;
    }
    EXPECT_EQ(got, cleanStream);   // same bytes, only later
    // 1936 frames hold three multiples of 500.
    ASSERT_EQ(gaps.size(), 3u);
    // The pause falls 10 bytes into frames 500, 1000 and 1500: 499 x 28 + 10 = 13982, then 27982
    // and 41982.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(gaps[k].first, qsizetype(500 * (k + 1) - 1) * FrameLen + 10);
}

TEST_F(CamSimFaultTest, VanishesAfterNFrames)
{
    TPcEnd& line = Run({"--vanish-after", "100"});
    line.Write(Command(ImageRequest(), 4, 1, 1));
    const QByteArray got = line.Read(2000, 10000);
    ASSERT_EQ(got.size(), 100 * FrameLen);
    EXPECT_EQ(got, cleanStream.left(100 * FrameLen));
    EXPECT_TRUE(line.HungUp());
    // WaitForExit sends no signal, so camsim has to end by itself.
    ASSERT_TRUE(sim.WaitForExit());
    EXPECT_EQ(sim.ExitCode(), 0);
    EXPECT_EQ(sim.LogLinesWith({"vanish", "frames=100"}).size(), 1);
}

// --- log, options, stop ------------------------------------------------------

TEST_F(CamSimTest, LogsWhatItHeardAndStopsCleanlyOnSignals)
{
    for (const int sig : {SIGTERM, SIGINT}) {
        QProcess p;
        // QProcess and not TCamSim, which adds a --log of its own, while this test reads the log
        // from stderr.
        p.start(TCamSim::Program(), {"--band", "3"});   // log to stderr
        ASSERT_TRUE(p.waitForStarted());
        ASSERT_TRUE(testsupport::WaitUntil([&] { return p.canReadLine() || p.waitForReadyRead(10); }, 5000));
        const std::string path = p.readLine().trimmed().toStdString();
        {
            // The inner scope closes the PC's end before the signal is sent. The expected log has
            // no line for that close.
            TPcEnd line(path);
            line.Write(Command(ImageRequest(), 4, 3, 2));   // heard, never answered
            EXPECT_EQ(line.Read(300, 2000), QByteArray());
        }
        ::kill(static_cast<pid_t>(p.processId()), sig);
        ASSERT_TRUE(p.waitForFinished(5000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        const QStringList log = QString::fromLocal8Bit(p.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        // Everything but the time. 28 is TxByte(3) = 16 + 6 x 2, so band 3 hears the request; 7 is
        // RxByte(2) = 1 + 6 x 1, so the PC listens elsewhere. The 15 zeros are the ones that
        // Command puts in front.
        const QStringList want = {
            "start device=" + QString::fromStdString(path) + " band=3 tx=28 rx=13 source=pattern",
            "ignored count=15 zeros=15",
            // The PC's line as each word and frame came (the test's line is raw at 921600).
            "config byte=28 dir=tx band=3 ours=yes rate=921600 cts=no",
            "frame cmd=3 type=image heard=yes repeat=no rate=921600 cts=no",
            "frame cmd=3 type=image heard=yes repeat=yes rate=921600 cts=no",
            "frame cmd=3 type=image heard=yes repeat=yes rate=921600 cts=no",
            "frame cmd=3 type=image heard=yes repeat=yes rate=921600 cts=no",
            "config byte=7 dir=rx band=2 ours=no rate=921600 cts=no",
            QString("stop signal=") + (sig == SIGTERM ? "TERM" : "INT"),
        };
        // The equal count also proves that no answer was logged.
        ASSERT_EQ(log.size(), want.size()) << log.join('\n').toStdString();
        for (int i = 0; i < want.size(); ++i) {
            EXPECT_TRUE(log[i].startsWith(want[i] + " t=")) << log[i].toStdString();
            EXPECT_EQ(TCamSim::Field(log[i], "t").toInt() >= 0, true);
        }
    }
}

// Run by EndsWithATestProcessThatDies in a process of its own: starts camsim,
// says its pid and dies without running any destructor.
TEST(CamSimOrphan, Helper)
{
    // An ordinary run of all tests comes past here too and must skip it, as _exit would end the
    // whole run.
    if (qEnvironmentVariable("SKYLOOM_CAMSIM_ORPHAN_HELPER") != "1")
        GTEST_SKIP() << "only run as the helper of EndsWithATestProcessThatDies";
    static TCamSim sim;   // never destroyed: _exit below
    ASSERT_TRUE(sim.Start({})) << sim.Error().toStdString();
    std::printf("camsim-pid=%lld\n", static_cast<long long>(sim.ProcessId()));
    // _exit does not flush stdio, so without this the pid line would be lost in the pipe.
    std::fflush(stdout);
    ::_exit(3);
}

TEST_F(CamSimTest, EndsWithATestProcessThatDies)
{
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SKYLOOM_CAMSIM_ORPHAN_HELPER", "1");
    helper.setProcessEnvironment(env);
    // The same test program again, limited to the helper.
    helper.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=CamSimOrphan.Helper"});
    ASSERT_TRUE(helper.waitForFinished(15000));
    // 3 comes from the helper's _exit; gtest itself reports 0 for a skipped test and 1 for a
    // failed one, so this proves that camsim had started.
    EXPECT_EQ(helper.exitCode(), 3);
    const QString out = QString::fromLocal8Bit(helper.readAllStandardOutput());
    const qsizetype at = out.indexOf("camsim-pid=");
    ASSERT_GE(at, 0) << out.toStdString();
    const pid_t pid = out.mid(at + 11).section('\n', 0, 0).trimmed().toInt();
    // A text that is no number gives 0, and kill with 0 would hit the test's own process group.
    ASSERT_GT(pid, 1);
    // Gone, or a zombie nobody reaps (in a container without an init).
    const auto alive = [pid] {
        QFile stat(QString("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray s = stat.readAll();
        // The program name stands in brackets and may hold spaces or brackets itself, so the
        // search is for the last one. In "123 (camsim) S 1" the state letter follows two
        // characters later.
        const qsizetype close = s.lastIndexOf(')');
        return close < 0 || s.mid(close + 2, 1) != "Z";
    };
    const bool ended = testsupport::WaitUntil([&] { return !alive(); }, 5000);
    // A camsim that stayed is killed, so a failed test leaves no process behind.
    if (!ended)
        ::kill(pid, SIGKILL);
    EXPECT_TRUE(ended) << "camsim outlived the process that started it";
}

TEST_F(CamSimTest, HelpAndBadOptions)
{
    QProcess help;
    help.start(TCamSim::Program(), {"--help"});
    ASSERT_TRUE(help.waitForFinished(5000));
    EXPECT_EQ(help.exitCode(), 0);
    const QByteArray text = help.readAllStandardOutput();
    for (const char* o : {"--band", "--device", "--image", "--order", "--noise", "--false-sync", "--split",
                          "--drop", "--vanish-after", "--log", "--dump-expected", "--reply-twice"})
        EXPECT_TRUE(text.contains(o)) << o;

    // One fault in each: bands just outside 1 to 16, an unknown order, a missing image, a missing
    // device, a word for a number, a stray word and an unknown option.
    for (const QStringList& bad : {QStringList{"--band", "0"}, QStringList{"--band", "17"},
                                   QStringList{"--order", "sideways"}, QStringList{"--image", "/nonexistent.png"},
                                   QStringList{"--device", "/nonexistent/tty"}, QStringList{"--noise", "x"},
                                   QStringList{"stray"}, QStringList{"--bogus"}}) {
        QProcess p;
        p.start(TCamSim::Program(), bad);
        ASSERT_TRUE(p.waitForFinished(5000));
        EXPECT_EQ(p.exitCode(), 2) << bad.join(' ').toStdString();
        // The first line on stdout is where a caller reads the path, so a refused start must leave
        // it empty.
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty());   // no path line
    }
}

TEST_F(CamSimTest, OpensAGivenDevice)
{
    // The roles are turned round here: the test owns the pseudo-terminal and camsim opens its
    // slave side, so the PC's end is the master.
    testsupport::TPty pty;
    ASSERT_TRUE(sim.Start({"--device", QString::fromStdString(pty.SlavePath()), "--ack-bytes", "0"}))
        << sim.Error().toStdString();
    EXPECT_EQ(sim.SlavePath(), pty.SlavePath());
    pty.Write(Command(TextFrame(3, "dev"), 5, 1, 1));
    // Returns as soon as the 28 bytes of one console frame are there.
    EXPECT_EQ(pty.Read(FrameLen, 3000), ConsoleFrame(1, "dev"));
    // The other side going away ends camsim.
    pty.CloseMaster();
    EXPECT_TRUE(sim.WaitForExit());
    EXPECT_TRUE(sim.WaitForLog({"hangup"}));
}

} // namespace
