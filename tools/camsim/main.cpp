// camsim: plays the radio transceiver and the camera on a pseudo-terminal
// (or a given device), for tests, the demo, and users without hardware.
#include "tools/camsim/Line.h"
#include "tools/camsim/Log.h"
#include "tools/camsim/Picture.h"
#include "tools/camsim/Sim.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace camsim;

namespace {

// Carries signals from the handler to the main loop, which waits on the read end together with the
// line.
int signalPipe[2] = {-1, -1};

// A handler may call only async-signal-safe functions, so it writes the signal number as one byte
// and leaves logging and closing to the loop. Restoring errno matters because the interrupted code
// may be about to test it.
void OnSignal(int sig)
{
    const unsigned char b = static_cast<unsigned char>(sig);
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &b, 1);
    errno = saved;
}

// Exit code 2 marks bad options or failed setup, as opposed to 3 for a line that went away.
// std::exit does not run the destructors of main's local objects.
[[noreturn]] void Fail(const QString& text)
{
    std::fprintf(stderr, "camsim: %s\n", text.toLocal8Bit().constData());
    std::exit(2);
}

// The default is returned without a range check. That lets 0 stand for "not given" where the user
// may give 1 or more: leaving out --noise yields 0, but --noise 0 is refused. Text such as "12x"
// fails the conversion and is refused too.
int IntOption(const QCommandLineParser& p, const QString& name, int lo, int hi, int def)
{
    if (!p.isSet(name))
        return def;
    bool ok = false;
    const int v = p.value(name).toInt(&ok);
    if (!ok || v < lo || v > hi)
        Fail(QString("--%1 wants a number from %2 to %3, not \"%4\"").arg(name).arg(lo).arg(hi).arg(p.value(name)));
    return v;
}

const char* SignalName(int sig)
{
    switch (sig) {
    case SIGINT: return "INT";
    case SIGTERM: return "TERM";
    case SIGHUP: return "HUP";
    }
    return "?";
}

} // namespace

// Reads the options, sets up log, signals and line, then runs a single-threaded loop until the
// simulator finishes, a signal comes or the line goes away. The order of the setup steps matters,
// as noted at each.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);   // for Qt's image format plugins
    QCoreApplication::setApplicationName("camsim");
    QCoreApplication::setApplicationVersion(SKYLOOM_VERSION);

    QCommandLineParser p;
    p.setApplicationDescription(
        "Camera simulator: plays the radio transceiver and the camera board on a serial line.\n"
        "Creates a pseudo-terminal and prints its slave path as the first line of stdout\n"
        "(or opens --device), then answers image requests and text messages sent on its band.\n"
        "Logs what it hears, one line per event, to stderr or --log (see camsim(1)).");
    const QCommandLineOption helpOption = p.addHelpOption();
    const QCommandLineOption versionOption = p.addVersionOption();
    // An option without a value name becomes a plain switch that takes no argument.
    const auto opt = [&p](const QString& name, const QString& help, const QString& value = {}) {
        p.addOption(value.isEmpty() ? QCommandLineOption(name, help) : QCommandLineOption(name, help, value));
    };
    opt("device", "Open this device instead of creating a pseudo-terminal.", "path");
    opt("band", "Band of the camera board, 1..16 (band n is channel n-1). Default 1.", "n");
    opt("image", "Picture file (any format Qt reads), scaled to 192x120. Repeat for several; "
                 "captures take them in turn. Default: a test pattern that moves each capture.", "file");
    opt("order", "Frame order: segments (segment by segment, top row down; default), "
                 "rows (row by row, top down) or rows-up (row 0 first).", "order");
    opt("reply-text", "Answer every text message with this text (default: echo the message).", "text");
    opt("reply-twice", "Send each console reply twice with the same sequence number.");
    opt("reply-delay", "Milliseconds between the receive configuration word and the answer. Default 5.", "ms");
    opt("ack-bytes", "Bytes the transceiver answers with at 9600 bit/s before the picture or text; 0 for none. Default 10.", "n");
    opt("ack-gap", "Milliseconds from the last of those bytes to the picture or text. Default 10.", "ms");
    opt("first-seq", "Sequence number of the first console reply, 0..255. Default 1.", "n");
    opt("noise", "Put --noise-len random bytes (never 0xDB) before every k-th frame.", "k");
    opt("noise-len", "Length of each noise burst. Default 8.", "n");
    opt("false-sync", "Put a lone sync byte 0xDB before every k-th frame.", "k");
    opt("split", "Send every k-th frame in two pieces with a pause between them.", "k");
    opt("split-at", "Frame offset where a split frame is cut, 1..27. Default 14.", "n");
    opt("split-pause", "Pause inside a split frame in milliseconds. Default 100.", "ms");
    opt("drop", "Leave one byte out of every k-th frame.", "k");
    opt("drop-at", "Frame offset of the byte left out, 0..27. Default 20.", "n");
    opt("vanish-after", "Close the line and exit after this many frames (the device vanishes).", "n");
    opt("seed", "Seed of the noise bytes. Default 1.", "n");
    opt("log", "Append the log to this file instead of stderr.", "file");
    opt("dump-expected", "Write the picture the next capture sends, exactly as the PC assembles it "
                         "(BMP for .bmp, else PNG), before the path is printed and again after each "
                         "capture. \"%n\" in the name becomes the capture number.", "file");
    opt("dump-capture", "Only write the picture of capture n to --dump-expected, then exit.", "n");
    // parse() is used rather than process() so that errors go through Fail and exit with 2. In
    // return, help and version have to be handled by hand below.
    if (!p.parse(QCoreApplication::arguments()))
        Fail(p.errorText() + " (see --help)");
    if (p.isSet(helpOption))
        p.showHelp(0);
    if (p.isSet(versionOption))
        p.showVersion();
    if (!p.positionalArguments().isEmpty())
        Fail("unexpected argument \"" + p.positionalArguments().first() + "\" (see --help)");

    TSimOptions so;
    so.band = IntOption(p, "band", 1, 16, 1);
    if (p.isSet("order")) {
        const QString o = p.value("order");
        if (o == "segments")
            so.order = TOrder::Segments;
        else if (o == "rows")
            so.order = TOrder::Rows;
        else if (o == "rows-up")
            so.order = TOrder::RowsUp;
        else
            Fail("--order wants segments, rows or rows-up, not \"" + o + "\"");
    }
    // Kept apart from the text itself, so that an empty --reply-text still means a fixed reply and
    // not an echo.
    so.fixedReply = p.isSet("reply-text");
    so.replyText = p.value("reply-text").toLatin1();
    so.replyTwice = p.isSet("reply-twice");
    so.replyDelayMs = IntOption(p, "reply-delay", 0, 60000, 5);
    so.ackBytes = IntOption(p, "ack-bytes", 0, 64, 10);
    so.ackGapMs = IntOption(p, "ack-gap", 0, 60000, 10);
    so.firstSeq = IntOption(p, "first-seq", 0, 255, 1);
    so.dumpPath = p.value("dump-expected");

    TFaults f;
    // 1 << 30 is about a thousand million and still fits a 32-bit int.
    const int big = 1 << 30;
    f.noiseEvery = IntOption(p, "noise", 1, big, 0);
    f.noiseLength = IntOption(p, "noise-len", 1, 4096, 8);
    f.falseSyncEvery = IntOption(p, "false-sync", 1, big, 0);
    f.splitEvery = IntOption(p, "split", 1, big, 0);
    // The range 1..27 leaves at least one byte in each piece of a 28-byte frame.
    f.splitAt = IntOption(p, "split-at", 1, FrameLength - 1, 14);
    f.splitPauseMs = IntOption(p, "split-pause", 0, 60000, 100);
    f.dropEvery = IntOption(p, "drop", 1, big, 0);
    f.dropAt = IntOption(p, "drop-at", 0, FrameLength - 1, 20);
    f.vanishAfter = IntOption(p, "vanish-after", 1, big, 0);
    f.seed = static_cast<quint32>(IntOption(p, "seed", 0, big, 1));

    TPictureSource pictures;
    QString bad;
    // Without --image the list is empty, Load succeeds and the test pattern is used.
    if (!pictures.Load(p.values("image"), &bad))
        Fail("cannot read picture \"" + bad + "\"");

    // A picture depends on its capture number alone, so capture n can be written without playing
    // the earlier ones. This happens before the log, the signals and the line are set up, so no
    // terminal is created.
    if (p.isSet("dump-capture")) {
        const int n = IntOption(p, "dump-capture", 1, big, 1);
        if (so.dumpPath.isEmpty())
            Fail("--dump-capture needs --dump-expected");
        QString path = so.dumpPath;
        path.replace("%n", QString::number(n));
        if (!SavePicture(pictures.Picture(n), path))
            Fail("cannot write \"" + path + "\"");
        return 0;
    }

    // The log has to be open before the simulator exists, as its first dump already writes a line.
    if (!Log().Open(p.value("log")))
        Fail("cannot open log \"" + p.value("log") + "\"");

    // The pipe must exist before the handlers are installed, or an early signal would be written
    // to descriptor -1 and lost. Non-blocking mode keeps the handler from hanging on a full pipe.
    if (pipe2(signalPipe, O_NONBLOCK | O_CLOEXEC) != 0)
        Fail("pipe failed");
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // Writing to a pipe whose reader has gone then returns an error instead of killing the
    // process.
    signal(SIGPIPE, SIG_IGN);

    TLine line;
    line.SetFaults(f);
    QString path, error;
    if (p.isSet("device")) {
        path = p.value("device");
        if (!line.OpenDevice(path, &error))
            Fail("cannot open \"" + path + "\": " + error);
    } else if (!line.OpenPty(&path, &error)) {
        Fail("cannot create a pseudo-terminal: " + error);
    }

    // The simulator keeps references to line and pictures. Both are declared earlier, so they are
    // destroyed after it.
    TSim sim(line, pictures, so);
    // The expected picture is on disk before the path goes out, so a caller that waits for the
    // path can open the file at once.
    if (!sim.Dump(1))
        Fail("cannot write \"" + so.dumpPath + "\"");
    std::printf("%s\n", path.toLocal8Bit().constData());
    // Output to a pipe is buffered in full, so without the flush a caller would wait for the path
    // in vain.
    std::fflush(stdout);
    Log().Line("start device=" + path.toLocal8Bit() + " band=" + QByteArray::number(so.band) +
               " tx=" + QByteArray::number(TSim::TransmitByte(so.band)) +
               " rx=" + QByteArray::number(TSim::ReceiveByte(so.band)) +
               " source=" + (p.isSet("image") ? "images" : "pattern"));

    int stopSignal = 0;
    // Each pass lets the line and the idle timers act, then sleeps until the nearest deadline, a
    // signal or input.
    while (!sim.Finished()) {
        line.Service();
        sim.OnIdle();
        // A callback may have closed the line during these calls. Going on to ppoll could then
        // sleep with nothing left to wake it.
        if (sim.Finished())
            break;

        qint64 wake = line.NextWakeNs();
        const qint64 idle = sim.NextIdleNs();
        // Negative means no deadline. With 500 from the line and 300 from the simulator, 300 wins;
        // if both are negative, ppoll waits without a limit.
        if (idle >= 0 && (wake < 0 || idle < wake))
            wake = idle;
        timespec ts {};
        timespec* tsp = nullptr;
        if (wake >= 0) {
            // A deadline already past becomes 0, since ppoll rejects a negative time. 1500000000
            // ns splits into 1 s and 500000000 ns.
            const qint64 d = std::max<qint64>(0, wake - NowNs());
            ts.tv_sec = d / 1000000000;
            ts.tv_nsec = d % 1000000000;
            tsp = &ts;
        }
        // POLLOUT is asked for only while output is blocked. A line that can take data is ready at
        // once, and the loop would spin.
        pollfd fds[2] = {{line.Fd(), short(POLLIN | (line.Blocked() ? POLLOUT : 0)), 0},
                         {signalPipe[0], POLLIN, 0}};
        // After EINTR the fresh revents are still 0, so both tests below fail and the next pass
        // finds the handler's byte in the pipe.
        if (ppoll(fds, 2, tsp, nullptr) < 0 && errno != EINTR)
            break;
        // The signal is looked at before the line, so a stop is not held up by a PC that keeps
        // sending.
        if (fds[1].revents & POLLIN) {
            unsigned char sig = 0;
            if (::read(signalPipe[0], &sig, 1) == 1) {
                stopSignal = sig;
                break;
            }
        }
        // Input is tested ahead of hangup because both can be reported together; the last bytes
        // are then read before the end is noticed.
        if (fds[0].revents & POLLIN) {
            char buf[4096];
            for (;;) {
                const ssize_t n = ::read(line.Fd(), buf, sizeof buf);
                if (n > 0) {
                    sim.OnBytes(QByteArray(buf, n));
                    // This leaves the inner loop alone, before another read on a line that may be
                    // closed; the outer condition then ends the run.
                    if (sim.Finished())
                        break;
                    continue;
                }
                // EAGAIN means that everything waiting has been read, which needs a non-blocking
                // descriptor. After EINTR the outer loop gets to see the signal first.
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    break;
                // End of file or an error: the device went away under us.
                Log().Line(QByteArray("hangup error=") + (n == 0 ? "eof" : "read"));
                return 3;
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // A hung-up device keeps reporting this: stop at once.
            Log().Line("hangup error=poll");
            return 3;
        }
    }
    if (stopSignal)
        Log().Line(QByteArray("stop signal=") + SignalName(stopSignal));
    line.Close();
    Log().Close();
    // A stop by signal or a planned vanish gives 0; a hangup reported through the simulator gives
    // 3.
    return sim.ExitCode();
}
