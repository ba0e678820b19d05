// pixwell-capture as a user runs it: the built control module registered in
// a private class registry, camsim on a pseudo-terminal as the camera, and
// the program's own output on a pseudo-terminal so its progress line shows.
#include "tests/support/CamSim.h"
#include "tests/support/Pty.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::TCamSim;
using testsupport::TPty;

namespace {

// Runs the built pixwell-capture as a separate process against a simulated camera, then judges it
// by exit code, terminal output, stderr and the files it leaves. The fixture registers the control
// in a registry of its own before each test, and Env hands that same registry to each run.
// StartSim must come before a run that needs a camera, as it also creates the expected pictures.
// Run collects everything into an Outcome, and the tests compare saved files with the pictures
// camsim dumped. One camsim serves all runs of a test, so its picture number keeps counting across
// them.
QString Bin() { return qEnvironmentVariable("SKYLOOM_BIN_DIR"); }

struct Outcome {
    // Stays -1 when the program did not start or crashed, a value no test expects.
    int code = -1;
    QString out;   // what reached the terminal
    QString err;
    qint64 ms = 0;
};

// Both sides are converted to RGB32 so a different pixel format in the file does not count as a
// difference. The null check keeps two unreadable files from passing as equal: both would be null
// images of the same size.
bool SamePicture(const QImage& a, const QImage& b)
{
    return !a.isNull() && a.size() == b.size()
           && a.convertToFormat(QImage::Format_RGB32) == b.convertToFormat(QImage::Format_RGB32);
}

class PixwellCaptureTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so no test goes on without a
    // registered control.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Holds nothing but the program's output. Sources, dumps and settings lie beside it, so
        // OutFiles can be compared with an exact list.
        ASSERT_TRUE(QDir(dir.path()).mkdir("out"));
        QProcess reg;
        // regsvr32 has to see the same registry variable as the later runs, or they would not find
        // the control.
        reg.setProcessEnvironment(Env());
        reg.start(Bin() + "/regsvr32", {"/s", Bin() + "/pixwellcontrol.ocx"});
        ASSERT_TRUE(reg.waitForFinished(30000));
        ASSERT_EQ(reg.exitCode(), 0) << reg.readAllStandardError().toStdString();
    }

    // A private registry, and port slots 2..8 on devices that do not exist,
    // so neither the user's registry nor a real transceiver is ever touched.
    // Slot 1 is left free for a device path given to --port.
    QProcessEnvironment Env() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SKYLOOM_CLASS_REGISTRY", registry);
        env.insert("HOME", dir.path());
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.remove("QT_QPA_PLATFORM");   // the program picks offscreen by itself
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        // A value inherited from the user's shell would otherwise occupy slot 1.
        env.remove("PIXWELL_COM1");
        for (int k = 2; k <= 8; ++k)
            env.insert(QString("PIXWELL_COM%1").arg(k), dir.filePath(QString("no-device-%1").arg(k)));
        return env;
    }

    // Runs the program with stdout on a pseudo-terminal, reading it meanwhile
    // so a long progress never blocks the program.
    Outcome Run(const QStringList& args, QProcessEnvironment env = {}, int signalAfterMs = -1)
    {
        // An empty environment means the fixture's own, so a caller can pass {} just to reach
        // signalAfterMs.
        if (env.isEmpty())
            env = Env();
        TPty terminal;
        QProcess p;
        p.setProcessEnvironment(env);
        // Only stdout goes to the terminal. Stderr stays a pipe and is collected after the end,
        // which lets tests tell the two apart.
        p.setStandardOutputFile(QString::fromStdString(terminal.SlavePath()));
        QElapsedTimer t;
        t.start();
        p.start(Bin() + "/pixwell-capture", args);
        Outcome r;
        if (!p.waitForStarted(10000)) {
            ADD_FAILURE() << "pixwell-capture did not start: " << p.errorString().toStdString();
            return r;
        }
        QByteArray text;
        bool signalled = false;
        // The 90 seconds are a last resort against a hanging program; the tests check their own,
        // tighter limits on r.ms.
        while (p.state() != QProcess::NotRunning && t.elapsed() < 90000) {
            text += terminal.Read(4096, 50);
            if (signalAfterMs >= 0 && !signalled && t.elapsed() >= signalAfterMs) {
                ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
                // The loop comes round many times after the moment has passed; the flag keeps it
                // to one signal.
                signalled = true;
            }
            // No event loop runs here, so QProcess learns of the program's end only through a wait
            // call. Without this one, state() would stay at Running until the 90 seconds are over.
            p.waitForFinished(0);
        }
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "pixwell-capture did not end";
        }
        // The last output, often the file name the tests look for, may still sit in the terminal
        // after the program has ended.
        text += terminal.ReadUntilQuiet(50, 1000);
        // Counted from before the start and including the final drain, so it is somewhat longer
        // than the program's own run time.
        r.ms = t.elapsed();
        // After a crash exitCode() means nothing, so it is replaced by -1.
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(text);
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }

    // camsim on `band`, with pictures made for this test and the expected
    // ones dumped as exp<n>.png.
    void StartSim(int band, QStringList args = {})
    {
        // The index shifts all three channels, so no two pictures are alike: the top left pixel is
        // (40, 17, 90) in the first, (80, 34, 180) in the second and (120, 51, 14) in the third,
        // where 270 wraps at 256. A picture saved under the wrong number therefore fails the
        // comparison.
        for (int i = 1; i <= 3; ++i) {
            QImage pic(192, 120, QImage::Format_RGB32);
            for (int y = 0; y < 120; ++y)
                for (int x = 0; x < 192; ++x)
                    pic.setPixel(x, y, qRgb((x * 3 + 40 * i) & 255, (y * 5 + 17 * i) & 255, ((x ^ y) + 90 * i) & 255));
            const QString file = dir.filePath(QString("src%1.png").arg(i));
            ASSERT_TRUE(pic.save(file));
            args << "--image" << file;
        }
        // Tests compare with these dumps and not with the sources, since the dump is what camsim
        // says a receiver should end up with.
        args << "--band" << QString::number(band) << "--dump-expected" << dir.filePath("exp%n.png");
        ASSERT_TRUE(sim.Start(args)) << sim.Error().toStdString();
    }
    QString SimPath() const { return QString::fromStdString(sim.SlavePath()); }
    // Gives a null image when camsim has not dumped that picture; SamePicture then fails, as a
    // readable picture has a different size.
    QImage Expected(int n) const { return QImage(dir.filePath(QString("exp%1.png").arg(n))); }
    QStringList OutFiles() const
    {
        // Hidden files and folders are listed too, so a temporary file with a leading dot is
        // caught. Sorting by name puts a numbered series in order.
        return QDir(dir.filePath("out")).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    static QString Trace(const Outcome& r) { return "stdout: " + r.out + "\nstderr: " + r.err; }

    // Must stay above registry, whose initialiser calls dir: members are built in the order they
    // are declared. They are destroyed in reverse, so sim goes before the folder it writes into.
    QTemporaryDir dir;
    QString registry = dir.filePath("classes.ini");
    TCamSim sim;
};

TEST_F(PixwellCaptureTest, OnePicturePixelForPixelWithAProgressLine)
{
    StartSim(5);
    const QString file = dir.filePath("out/shot.png");
    Outcome r = Run({"--port", SimPath(), "--band", "5", file});
    ASSERT_EQ(r.code, 0) << Trace(r).toStdString();
    // Naming the format makes Qt read the file as PNG whatever its extension claims.
    EXPECT_TRUE(SamePicture(QImage(file, "PNG"), Expected(1))) << Trace(r).toStdString();
    EXPECT_EQ(OutFiles(), QStringList {"shot.png"}) << "temporary files left behind";
    // Carriage return plus "erase to end of line": each progress text overwrites the one before.
    EXPECT_TRUE(r.out.contains("\r\033[K[1/1] ")) << "no progress line: " << r.out.toStdString();
    // The progress line is erased before the name is printed, so the finished terminal shows only
    // the path.
    EXPECT_TRUE(r.out.endsWith("\r\033[K" + file + "\n")) << r.out.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();

    // The same by slot, to a JPEG: a real JPEG of the picture's size.
    QProcessEnvironment env = Env();
    // Replaces the nonexistent device Env put on slot 3, which makes --port 3 lead to camsim.
    env.insert("PIXWELL_COM3", SimPath());
    const QString jpeg = dir.filePath("out/shot.JPEG");
    r = Run({"--port", "3", "--band=5", "-o", jpeg}, env);
    ASSERT_EQ(r.code, 0) << Trace(r).toStdString();
    QFile f(jpeg);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.read(3), QByteArray("\xFF\xD8\xFF"));
    // JPEG loses detail, so the pixels are not compared, only the size.
    EXPECT_EQ(QImage(jpeg).size(), QSize(192, 120));
}

TEST_F(PixwellCaptureTest, ASeriesOfThreeWithDistinctNames)
{
    StartSim(2, {"--order", "rows"});
    QProcessEnvironment env = Env();
    env.insert("PIXWELL_COM3", SimPath());
    Outcome r = Run({"--port", "3", "--band", "2", "--count", "3", "--interval", "1.5",
                     dir.filePath("out/s-%Y%m%d-%03n.bmp")}, env);
    ASSERT_EQ(r.code, 0) << Trace(r).toStdString();
    const QStringList files = OutFiles();
    ASSERT_EQ(files.size(), 3) << files.join(" ").toStdString();
    // The date takes eight digits, and %03n makes 001 to 003, of which the group captures the
    // last.
    const QRegularExpression name("^s-20\\d{6}-00(\\d)\\.bmp$");
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        // The list is sorted by name, so entry n - 1 should carry number n; the capture confirms
        // it.
        const QRegularExpressionMatch m = name.match(files[n - 1]);
        ASSERT_TRUE(m.hasMatch()) << files[n - 1].toStdString();
        EXPECT_EQ(m.captured(1).toInt(), n);
        QFile f(dir.filePath("out/" + files[n - 1]));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.read(2), "BM");
        EXPECT_TRUE(SamePicture(QImage(f.fileName(), "BMP"), Expected(n)));
        EXPECT_TRUE(r.out.contains(f.fileName() + "\n"));
    }
    // Proves the comparisons above mean something: if the pictures were equal, a swapped order
    // would pass unnoticed.
    EXPECT_FALSE(SamePicture(Expected(1), Expected(2)));
    EXPECT_GE(r.ms, 3000) << "the interval was not kept";   // requests at 0, 1.5 and 3 s

    // Without a number in the name a series still gets one name per picture.
    r = Run({"--port", SimPath(), "--band", "2", "--count", "2", dir.filePath("out/same.png")});
    ASSERT_EQ(r.code, 0) << Trace(r).toStdString();
    EXPECT_TRUE(QFile::exists(dir.filePath("out/same-1.png")));
    EXPECT_TRUE(QFile::exists(dir.filePath("out/same-2.png")));
}

TEST_F(PixwellCaptureTest, AnIncompletePictureExitsWithItsOwnCodeUnlessKept)
{
    // A picture without the sync byte in its data: each shortened frame then
    // costs exactly the frame after it.
    QImage plain(192, 120, QImage::Format_RGB32);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 192; ++x)
            plain.setPixel(x, y, qRgb(x, y, (x + y) % 200));
    ASSERT_TRUE(plain.save(dir.filePath("plain.png")));
    // Started directly, as StartSim would add its own pictures. Neither side names a band, so both
    // use their defaults.
    ASSERT_TRUE(sim.Start({"--drop", "100", "--image", dir.filePath("plain.png")})) << sim.Error().toStdString();

    Outcome r = Run({"--port", SimPath(), dir.filePath("out/cut.png")});
    EXPECT_EQ(r.code, 9) << Trace(r).toStdString();
    // camsim is a process of its own and may log the end of the transfer later than the program
    // exits, so the line is awaited before it is read.
    ASSERT_TRUE(sim.WaitForLog({"done", "type=image"}));
    // The expected number of missing cells comes from what camsim says it dropped, so the test
    // need not know how many frames a picture takes.
    const int dropped = TCamSim::Field(sim.LogLinesWith({"done", "type=image"}).value(0), "drop").toInt();
    // Without a loss the test would prove nothing about incomplete pictures.
    ASSERT_GT(dropped, 0);
    EXPECT_TRUE(r.err.contains(QString("picture incomplete: %1 of 1936 cells missing").arg(dropped)))
        << r.err.toStdString();
    EXPECT_TRUE(OutFiles().isEmpty()) << OutFiles().join(" ").toStdString();

    // Keeping the picture changes the exit code to 0 and leaves a file, but the warning on stderr
    // stays.
    r = Run({"--port", SimPath(), "--keep-incomplete", dir.filePath("out/kept.png")});
    EXPECT_EQ(r.code, 0) << Trace(r).toStdString();
    EXPECT_TRUE(r.err.contains("picture incomplete: ")) << r.err.toStdString();
    EXPECT_EQ(OutFiles(), QStringList {"kept.png"});
    EXPECT_EQ(QImage(dir.filePath("out/kept.png")).size(), QSize(192, 120));
}

TEST_F(PixwellCaptureTest, AWrongBandTimesOutWithItsMessage)
{
    StartSim(4);
    Outcome r = Run({"--port", SimPath(), "--band", "2", "--timeout", "1.5", dir.filePath("out/x.png")});
    EXPECT_EQ(r.code, 6) << Trace(r).toStdString();
    EXPECT_TRUE(r.err.contains("no answer on band 2")) << r.err.toStdString();
    // Shows that the request went out and was ignored for its band, so the timeout is not the
    // result of a dead connection.
    EXPECT_TRUE(sim.WaitForLog({"type=image", "heard=no"})) << "the request never reached camsim";
    // Far above the 1.5 s timeout to allow for a slow machine, yet it still catches a run that
    // ignores --timeout.
    EXPECT_LT(r.ms, 20000);
    EXPECT_TRUE(OutFiles().isEmpty()) << OutFiles().join(" ").toStdString();
}

TEST_F(PixwellCaptureTest, TextsWithEscapesAndTheCamerasReplies)
{
    StartSim(1);
    // '#' and control characters of the reply come back in the notation they were sent in.
    Outcome r = Run({"--port", SimPath(), "--send", "A#001B#035#200"});
    ASSERT_EQ(r.code, 0) << Trace(r).toStdString();
    EXPECT_TRUE(sim.WaitForLog({"type=text", "heard=yes", "len=5"}));
    // Byte 200 is printable Latin-1 and comes back as the character U+00C8, not as "#200". Byte 1
    // and '#' return as escapes.
    EXPECT_TRUE(r.out.endsWith("A#001B#035\u00C8\n")) << r.out.toStdString();
    EXPECT_TRUE(OutFiles().isEmpty()) << "a text alone takes no picture";

    // Off the camera's band the text goes unanswered.
    r = Run({"--port", SimPath(), "--band", "9", "--timeout", "1", "--send", "hello"});
    EXPECT_EQ(r.code, 6) << Trace(r).toStdString();
    EXPECT_TRUE(r.err.contains("no answer on band 9")) << r.err.toStdString();
}

TEST_F(PixwellCaptureTest, PortFailuresAreNamed)
{
    TPty held;
    // O_NOCTTY keeps the terminal from becoming the test's controlling one. The descriptor stays
    // open through the loop, since closing it would give up the lock.
    const int fd = ::open(held.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The port is claimed in two ways: flock is seen only by programs that try the lock
    // themselves, while TIOCEXCL makes further opens fail, though not for root.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::ioctl(fd, TIOCEXCL);
    QFile plain(dir.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    struct Case {
        const char* what;
        QString port;
        int code;
        QString says;
    };
    const Case cases[] = {
        {"busy", QString::fromStdString(held.SlavePath()), 4, "is busy"},
        {"missing path", dir.filePath("gone"), 3, "no such device"},
        {"missing slot", "6", 3, "Port 6 (" + dir.filePath("no-device-6") + "): no such device"},
        // Something is there, only not a serial port: not the code of a missing one.
        {"plain file", plain.fileName(), 8, "not a serial device"},
        {"character device that is no terminal", "/dev/null", 8, "/dev/null: not a serial device"},
    };
    // Copied to a vector because the permission case can be added only when the test does not run
    // as root.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Declared outside the if so the terminal still exists when the loop opens it.
    TPty locked;
    if (::geteuid() != 0 && ::chmod(locked.SlavePath().c_str(), 0) == 0)   // root may open anything
        all.push_back({"permission denied", QString::fromStdString(locked.SlavePath()), 5, "permission denied"});
    for (const Case& c : all) {
        SCOPED_TRACE(c.what);
        Outcome r = Run({"--port", c.port, "--timeout", "1", dir.filePath("out/x.png")});
        EXPECT_EQ(r.code, c.code) << Trace(r).toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    }
    ::close(fd);
    // One check after all cases is enough, as they share the folder and none may leave a file.
    EXPECT_TRUE(OutFiles().isEmpty());
}

TEST_F(PixwellCaptureTest, AMissingRegistrationIsReported)
{
    TPty device;   // a usable port, so the registration is what fails
    QProcessEnvironment env = Env();
    // Nothing writes this file, so the program finds a registry without the control that SetUp
    // registered in the other one.
    env.insert("SKYLOOM_CLASS_REGISTRY", dir.filePath("empty.ini"));
    Outcome r = Run({"--port", QString::fromStdString(device.SlavePath()), dir.filePath("out/x.png")}, env);
    EXPECT_EQ(r.code, 2) << Trace(r).toStdString();
    EXPECT_TRUE(r.err.contains("camera control is not registered")) << r.err.toStdString();
    // regsvr32 is not on the search path: the command names it where it is.
    const QString bin = QFileInfo(Bin()).canonicalFilePath();
    // Both paths appear in canonical form, so the expected text resolves symbolic links in the
    // folder first.
    EXPECT_TRUE(r.err.contains("Register it with: " + bin + "/regsvr32 " + bin + "/pixwellcontrol.ocx\n"))
        << r.err.toStdString();
}

// A user's own registration of another build's control wins over the
// installed one; the host still works, and says once which file it loaded.
TEST_F(PixwellCaptureTest, AControlOfAnotherVersionIsNamedOnce)
{
    QFile own(Bin() + "/pixwellcontrol.ocx");
    ASSERT_TRUE(own.open(QIODevice::ReadOnly));
    const QByteArray module = own.readAll();
    // The version note: owner "Skyloom" and the version, each NUL-ended.
    const QByteArray note = QByteArray("Skyloom", 8) + QByteArray(SKYLOOM_FILE_VERSION, sizeof SKYLOOM_FILE_VERSION);
    // replace() changes every occurrence, so a second one would be altered along with the note.
    ASSERT_EQ(module.count(note), 1);
    struct Case {
        const char* what;
        // Equal length matters because the note is patched inside a finished module: any shift
        // would move all that follows it.
        QByteArray noteNow;   // same length as the note
        QString says;
    };
    const Case cases[] = {
        {"older build", QByteArray("Skyloom", 8) + QByteArray("0.9.9.9", 8), "is version 0.9.9.9, not this program's " SKYLOOM_FILE_VERSION},
        {"build without a version note", QByteArray("Skyl0om", 8) + QByteArray(SKYLOOM_FILE_VERSION, sizeof SKYLOOM_FILE_VERSION),
         "is of no known version"},
    };
    ASSERT_EQ(cases[0].noteNow.size(), note.size());
    StartSim(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The pointer difference is the index of the case, giving other-0 and other-1. The file
        // name stays the same, so only the folder tells the copies apart.
        const QString copy = dir.filePath(QString("other-%1/pixwellcontrol.ocx").arg(&c - cases));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(copy).path()));
        QFile f(copy);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Works on a copy, so the second case starts again from the unpatched module.
        f.write(QByteArray(module).replace(note, c.noteNow));
        f.close();
        QProcess reg;
        reg.setProcessEnvironment(Env());
        // Registers over the entry SetUp made in the same registry, so the next run loads this
        // copy.
        reg.start(Bin() + "/regsvr32", {"/s", copy});
        ASSERT_TRUE(reg.waitForFinished(30000));
        ASSERT_EQ(reg.exitCode(), 0) << reg.readAllStandardError().toStdString();

        // Two pictures in one run, so a warning given per picture would be counted twice.
        Outcome r = Run({"--port", SimPath(), "--band", "1", "--count", "2", dir.filePath("out/shot-%n.png")});
        EXPECT_EQ(r.code, 0) << Trace(r).toStdString();
        EXPECT_EQ(r.err.count("warning: the camera control " + QFileInfo(copy).canonicalFilePath() + " " + c.says), 1)
            << r.err.toStdString();
        // Counts the bare word too, so a second warning with other wording also fails.
        EXPECT_EQ(r.err.count("warning"), 1) << r.err.toStdString();
    }
}

TEST_F(PixwellCaptureTest, NoHalfWrittenPictureIsLeftBehind)
{
    StartSim(1);
    // A folder already bears the name the picture is to get, so saving fails at the target itself
    // and not for want of a parent folder.
    ASSERT_TRUE(QDir(dir.path()).mkdir("out/taken.png"));
    struct Case {
        const char* what;
        QString name;
    };
    const Case cases[] = {
        {"missing folder", dir.filePath("out/missing/x.png")},
        {"name of a folder", dir.filePath("out/taken.png")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = Run({"--port", SimPath(), c.name});
        EXPECT_EQ(r.code, 7) << Trace(r).toStdString();
        EXPECT_TRUE(r.err.contains("cannot be saved")) << r.err.toStdString();
        // Neither a temporary file nor a newly made "missing" folder may appear beside the one
        // created above.
        EXPECT_EQ(OutFiles(), QStringList {"taken.png"});
    }

    // Stopped while it waits: it ends at once and leaves nothing.
    Outcome r = Run({"--port", SimPath(), "--band", "7", "--timeout", "30", dir.filePath("out/y.png")}, {}, 1500);
    EXPECT_EQ(r.code, 130) << Trace(r).toStdString();
    // Half the timeout, so a program that sat out its wait would fail here.
    EXPECT_LT(r.ms, 15000);
    EXPECT_EQ(OutFiles(), QStringList {"taken.png"});
}

TEST_F(PixwellCaptureTest, PicturesToStandardOutputAndFormatByOption)
{
    StartSim(5);
    struct Case {
        QStringList args;
        QByteArray magic;
        const char* format;
        QString file;   // empty: the picture is all of stdout
    };
    const QString odd = dir.filePath("out/shot.picture");
    int shot = 0;   // camsim's picture number
    const Case cases[] = {
        {{"-"}, "\x89PNG\r\n\x1a\n", "PNG", {}},
        {{"--format", "JPG", "-o", "-"}, "\xFF\xD8\xFF", "JPG", {}},
        {{"--format", "bmp", odd}, "BM", "BMP", odd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // Run is not used because the picture has to arrive unchanged and apart from any terminal,
        // so stdout is a pipe here.
        QProcess p;
        p.setProcessEnvironment(Env());
        p.start(Bin() + "/pixwell-capture", QStringList {"--port", SimPath(), "--band", "5"} + c.args);
        ASSERT_TRUE(p.waitForFinished(60000));
        const QByteArray out = p.readAllStandardOutput();
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        ASSERT_EQ(p.exitCode(), 0) << err.toStdString();
        // With stdout taken by the picture, neither progress nor a file name may turn up on stderr
        // instead.
        EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        QByteArray bytes = out;
        if (!c.file.isEmpty()) {
            // With a named file stdout carries just the path and a newline, and the picture is
            // read from disk.
            EXPECT_EQ(out, (c.file + "\n").toLocal8Bit());
            QFile f(c.file);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            bytes = f.readAll();
        }
        EXPECT_TRUE(bytes.startsWith(c.magic)) << bytes.left(8).toHex().toStdString();
        // The format is given, since shot.picture has no extension that would tell; bytes of
        // another format fail to decode.
        const QImage picture = QImage::fromData(bytes, c.format);
        ASSERT_EQ(picture.size(), QSize(192, 120));
        // Raised for the JPEG as well, although its pixels are not compared: camsim has moved on
        // to its next picture.
        ++shot;
        if (std::string_view(c.format) != "JPG") {
            EXPECT_TRUE(SamePicture(picture, Expected(shot)));
        }
        if (std::string_view(c.format) == "PNG") {
            // The closing PNG chunk and its checksum must be the very last bytes; a path printed
            // after the picture would follow them.
            EXPECT_TRUE(bytes.endsWith(QByteArray("IEND\xAE\x42\x60\x82", 8))) << "more than the picture on stdout";
        }
    }
    EXPECT_EQ(OutFiles(), QStringList {"shot.picture"});

    // The camera's replies stay out of the picture's way.
    QProcess p;
    p.setProcessEnvironment(Env());
    p.start(Bin() + "/pixwell-capture", {"--port", SimPath(), "--band", "5", "--send", "Hi", "-"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardOutput().startsWith("\x89PNG"));
    // Stdout already belongs to the picture, and a reply mixed into it would spoil the file.
    EXPECT_TRUE(QString::fromLocal8Bit(p.readAllStandardError()).contains("Hi")) << "the reply is not on stderr";
}

TEST_F(PixwellCaptureTest, ThePortAndBandSkyloomStoredAreUsedAndNamed)
{
    StartSim(5);
    QProcessEnvironment env = Env();
    env.insert("PIXWELL_COM3", SimPath());
    // Lies below the XDG_CONFIG_HOME that Env sets, so the user's real settings are neither read
    // nor changed.
    const QString settings = dir.filePath("config/Wendmoor/PixwellApp.conf");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).absolutePath()));
    QFile f(settings);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Both values are stored counting from 0, one less than the number shown to the user.
    f.write("[General]\nUSBPort=2\nRFChannel=4\n");   // Port 3, band 5
    f.close();

    struct Case {
        QStringList args;
        QString says;   // empty: nothing stored was used
    };
    // An option on the command line replaces its stored value, and the note then names only what
    // was still taken from the file. With both given there is no note.
    const Case cases[] = {
        {{}, "Port 3 (" + SimPath() + ") and band 5 as stored by skyloom in " + settings},
        {{"--port", "3"}, "band 5 as stored by skyloom in " + settings + " (--band to choose another)"},
        {{"--band", "5"}, "Port 3 (" + SimPath() + ") as stored by skyloom"},
        {{"--port", SimPath(), "--band", "5"}, {}},
    };
    int shot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const QString file = dir.filePath("out/stored.png");
        Outcome r = Run(c.args + QStringList {file}, env);
        ASSERT_EQ(r.code, 0) << Trace(r).toStdString();
        // The number runs on over the cases as one camsim serves them all, so the fourth run is
        // compared with exp4.png.
        EXPECT_TRUE(SamePicture(QImage(file, "PNG"), Expected(++shot)));
        if (c.says.isEmpty()) {
            EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        } else {
            // The note has to come first on stderr, ahead of anything else the run may report.
            EXPECT_TRUE(r.err.startsWith("pixwell-capture: " + c.says)) << r.err.toStdString();
        }
        // All cases write to the same name; without this a run that saved nothing could be judged
        // by the picture before it.
        ASSERT_TRUE(QFile::remove(file));
    }
}

TEST_F(PixwellCaptureTest, BadUsageSaysWhatIsWrong)
{
    struct Case {
        QStringList args;
        QString says;
    };
    // No camsim is started here: these command lines have to fail on their own, with no camera to
    // answer.
    const Case cases[] = {
        {{"--band", "17"}, "band 1..16"},
        {{"--port", "9"}, "slot 1..8"},
        {{"--count", "0"}, "count"},
        {{"--timeout", "0"}, "seconds above 0"},
        {{"--interval", "-1"}, "seconds"},
        {{"--band"}, "needs a value"},
        {{"--frobnicate"}, "unknown option"},
        {{"picture.gif"}, ".bmp, .png, .jpg or .jpeg"},
        {{"--format", "gif", "-"}, "--format: \"gif\" is not one of bmp, png, jpg"},
        {{"pic-%q.png"}, "unknown placeholder \"%q\""},
        {{"a.png", "b.png"}, "only one output name"},
        {{"--send", QString::fromUtf8("\u20AC")}, "Latin-1"},
        // Refused whole before the port opens, as the server refuses such a text.
        {{"--send", QString(26, 'A')}, "26 bytes"},
        {{"--send", "#999"}, "#999 at character 1"},
        {{"--send", "a\x7f"}, "U+007F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        Outcome r = Run(c.args);
        // Each usage error shares this code; only the message tells them apart.
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    }
    Outcome r = Run({"--help"});
    EXPECT_EQ(r.code, 0);
    // Help that was asked for is a success and goes to stdout, unlike the complaints above.
    EXPECT_TRUE(r.out.contains("Usage: pixwell-capture")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("%n"));
}

} // namespace
