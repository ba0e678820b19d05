/*
 * Gives each test a Wine prefix of its own, an X display and a serial line to point a COM port at.
 * A prefix starts as a hard-linked copy of a shared template, with its registry files copied for
 * real. Device paths collected by SetComPort go into that registry once, at the first Start, so
 * ports must be set before any program runs. Start sends a program's output to numbered files and
 * remembers them by process id; Wait looks them up, reads them back and forgets them. Set-up
 * failures throw.
 */
#include "tests/wine/Wine.h"

#include "tests/support/ChildProcess.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace winetest {

using testsupport::SpawnProgram;
using testsupport::WaitProgram;

namespace {

// A variable that is set but empty counts as unset and gives the fallback.
QString FromEnv(const char* name, const char* fallback)
{
    const QString v = qEnvironmentVariable(name);
    return v.isEmpty() ? QString::fromUtf8(fallback) : v;
}

QString WindowsBuildDir() { return FromEnv("SKYLOOM_WINDOWS_BUILD_DIR", SKYLOOM_DEFAULT_WINDOWS_BUILD_DIR); }
// Template and per-test prefixes: one file system, so copies can be hard links.
QString WineRoot() { return WindowsBuildDir() + "/wine"; }

// Thrown, not returned, because most callers are constructors; googletest reports the exception as
// a failed test.
[[noreturn]] void Fail(const QString& what)
{
    throw std::runtime_error(what.toStdString());
}

// Runs a Linux program to its end; its exit code (output to `log`).
int RunQuiet(const QStringList& argv, const QString& log, int timeoutMs, const QStringList& env = {})
{
    const int fd = ::open(QFile::encodeName(log).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const long pid = SpawnProgram(argv, env, fd, fd);
    if (fd >= 0)
        ::close(fd);
    return WaitProgram(pid, timeoutMs);
}

// A file that cannot be opened reads as empty. Windows line ends become "\n", so "ok\r\n" from a
// probe compares equal to "ok\n" in a test.
QString ReadText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString s = QString::fromLocal8Bit(f.readAll());
    s.replace("\r\n", "\n");
    return s;
}

// Called by every TWinePrefix constructor, so the script also runs when the template is already
// there. It has five minutes before it counts as failed.
void EnsureTemplate()
{
    const QString root = WineRoot();
    QDir().mkpath(root);
    const QString log = root + "/template.log";
    const int code = RunQuiet({"bash", SKYLOOM_WINE_TEMPLATE_SCRIPT, root + "/template"}, log, 300000);
    if (code != 0)
        Fail("making the Wine template prefix failed (exit " + QString::number(code) + "):\n" + ReadText(log));
}

} // namespace

// The name is also a folder of the Windows build, as in win64/bin, so changing it changes where
// programs are looked for.
const char* ArchName(TArch arch) { return arch == TArch::Win32 ? "win32" : "win64"; }

QString WindowsBinDir(TArch arch) { return WindowsBuildDir() + "/" + ArchName(arch) + "/bin"; }

std::string TWineRun::Describe() const
{
    return (timedOut ? QString("timed out") : "exit code " + QString::number(code)).toStdString()
           + "\n--- stdout:\n" + out.toStdString() + "--- stderr:\n" + err.toStdString();
}

// --- TXvfb -------------------------------------------------------------

TXvfb::TXvfb(int width, int height)
{
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0)
        Fail("pipe failed");
    // -displayfd 1: Xvfb picks a free display and writes its number to stdout.
    pid_ = SpawnProgram({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0",
                         QString("%1x%2x24").arg(width).arg(height)},
                        {}, p[1], -1);
    ::close(p[1]);
    // The write end is closed here by now, so an Xvfb that dies ends the read at once instead of
    // using up the wait. The number may come in pieces, hence the loop up to the line end; the 15
    // seconds apply to each wait, not to the sum.
    QByteArray number;
    pollfd pf {p[0], POLLIN, 0};
    while (!number.endsWith('\n') && ::poll(&pf, 1, 15000) > 0) {
        char c[32];
        const ssize_t n = ::read(p[0], c, sizeof c);
        if (n <= 0)
            break;
        number.append(c, n);
    }
    ::close(p[0]);
    if (pid_ < 0 || !number.endsWith('\n')) {
        // A constructor that throws gets no destructor call, so the process must be stopped before
        // Fail.
        testsupport::StopProgram(pid_, 2000);
        Fail("Xvfb did not start");
    }
    // "99\n" becomes ":99", the form DISPLAY takes.
    display_ = ":" + QString::fromLatin1(number.trimmed());
}

TXvfb::~TXvfb() { testsupport::StopProgram(pid_, 5000); }

// --- TWinePrefix --------------------------------------------------------

TWinePrefix::TWinePrefix(TArch arch, const TXvfb* display) : arch_(arch)
{
    if (display)
        display_ = display->Display();
    // Checked before the template is made, so a missing build fails at once.
    if (!QFileInfo(Exe("")).isDir())
        Fail("no Windows build in " + WindowsBinDir(arch) + ": run bash scripts/build-windows.sh");
    EnsureTemplate();
    const QString prefixes = WineRoot() + "/prefixes";
    QDir().mkpath(prefixes);
    // mkdtemp replaces the X's in this buffer with a unique ending, so tests running side by side
    // never share a folder. Prefix, scratch folder and logs all lie below it and go together in
    // the destructor.
    QByteArray pattern = QFile::encodeName(prefixes + "/test-XXXXXX");
    if (!::mkdtemp(pattern.data()))
        Fail("mkdtemp failed in " + prefixes);
    root_ = QFile::decodeName(pattern);
    path_ = root_ + "/prefix";
    scratch_ = root_ + "/scratch";
    QDir().mkpath(scratch_);
    const QString tmpl = WineRoot() + "/template";
    // path_ must not exist yet: cp would otherwise put the copy inside it, as path_/template.
    if (RunQuiet({"cp", "-al", tmpl, path_}, root_ + "/copy.log", 60000) != 0)
        Fail("copying the template prefix failed: " + ReadText(root_ + "/copy.log"));
    // The registry files are rewritten by the wineserver: real copies, so the
    // template never changes.
    for (const char* reg : {"system.reg", "user.reg", "userdef.reg"}) {
        const QString file = path_ + "/" + reg;
        // Removing drops only this prefix's link, the template keeps its file. It must come first,
        // since QFile::copy does not overwrite.
        QFile::remove(file);
        if (!QFile::copy(tmpl + "/" + QString(reg), file))
            Fail(QString("copying %1 failed").arg(reg));
    }
    // Ports the test does not map lead to a Unix socket, which Wine cannot
    // open: CreateFileA fails with ERROR_NO_SUCH_DEVICE, as for a missing
    // device. Without a mapping Wine falls back to the machine's
    // /dev/ttyS(n-1), and a dangling link it would create as a plain file
    // (ports open with OPEN_ALWAYS).
    const QString none = root_ + "/no-device";
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const QByteArray where = QFile::encodeName(none);
    // The path must leave room for the closing zero, which the zeroed addr supplies.
    if (size_t(where.size()) >= sizeof addr.sun_path)
        Fail("prefix path too long for a socket: " + none);
    std::memcpy(addr.sun_path, where.constData(), size_t(where.size()));
    // bind makes the socket's file, and that file stays after the close; nothing ever listens on
    // it.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound = sock >= 0 && ::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    if (sock >= 0)
        ::close(sock);
    if (!bound)
        Fail("cannot make " + none);
    for (int n = 1; n <= 8; ++n)
        ports_[n - 1] = none;
}

TWinePrefix::~TWinePrefix()
{
    // The environment names this prefix, so only its own wineserver is ended, and before the files
    // under it are removed.
    RunQuiet({"wineserver", "-k"}, root_ + "/wineserver-k.log", 15000, Environment());
    if (qEnvironmentVariableIsSet("SKYLOOM_WINE_KEEP"))
        return;
    QDir(root_).removeRecursively();
}

QString TWinePrefix::Loader() const
{
    // /usr/bin/wine starts the 32-bit loader; 64-bit programs need wine64.
    return arch_ == TArch::Win32 ? "wine" : "/usr/lib/wine/wine64";
}

// Drive Z: is Wine's name for the Unix root: /tmp/x.png becomes Z:\tmp\x.png. A relative path is
// first made absolute.
QString TWinePrefix::WinPath(const QString& unixPath)
{
    QString p = QFileInfo(unixPath).absoluteFilePath();
    p.replace('/', '\\');
    return "Z:" + p;
}

void TWinePrefix::SetComPort(int n, const QString& device)
{
    // After the first Start the ports are already in the registry file, and a later change would
    // not reach Wine.
    if (n < 1 || n > 8 || portsWritten_)
        Fail("SetComPort: port 1..8, before the first Run");
    ports_[n - 1] = device;
}

// Must run before the prefix's first program: a running wineserver holds the registry in memory
// and writes its own state over the file.
void TWinePrefix::WritePorts()
{
    if (portsWritten_)
        return;
    portsWritten_ = true;
    // Wine's mount manager makes dosdevices/comN from this key at start and
    // would otherwise give COM1 to the machine's /dev/ttyS0. Appending a
    // section to the registry file merges it into the existing key.
    QFile reg(path_ + "/system.reg");
    if (!reg.open(QIODevice::Append))
        Fail("cannot append to system.reg");
    // The registry format doubles backslashes inside a key name, and the C++ literal doubles them
    // again. The number after the bracket is the key's time in seconds.
    QByteArray text = "\n[Software\\\\Wine\\\\Ports] " + QByteArray::number(QDateTime::currentSecsSinceEpoch()) + "\n";
    for (int n = 1; n <= 8; ++n)
        text += "\"COM" + QByteArray::number(n) + "\"=\"" + QFile::encodeName(ports_[n - 1]) + "\"\n";
    reg.write(text);
}

QStringList TWinePrefix::Environment(const QStringList& extraEnv) const
{
    // What the machine sets for Wine or the display is dropped, so without a TXvfb no window can
    // land on the developer's desktop.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "LD_PRELOAD", "WINEDEBUG", "WINEARCH",
                             "WINELOADER", "WINESERVER", "WINEDLLPATH"})
        env.remove(name);
    env.insert("WINEPREFIX", path_);
    env.insert("WINEDEBUG", FromEnv("SKYLOOM_WINEDEBUG", "-all"));
    // No Mono or Gecko download prompt.
    env.insert("WINEDLLOVERRIDES", "mscoree,mshtml=");
    // The dynamic loader itself expands $LIB to the library folder of the program's architecture,
    // so one value serves both the 32-bit and the 64-bit loader.
    env.insert("LD_PRELOAD", QString(SKYLOOM_WINE_SHIM_DIR) + "/$LIB/libskyloom_ttymodem.so");
    if (!display_.isEmpty())
        env.insert("DISPLAY", display_);
    QStringList out = env.toStringList();
    out += extraEnv;
    return out;
}

long TWinePrefix::Start(const QStringList& argv, const QStringList& extraEnv)
{
    WritePorts();
    ++runs_;
    const QString out = root_ + QString("/run%1.out").arg(runs_);
    const QString err = root_ + QString("/run%1.err").arg(runs_);
    const int o = ::open(QFile::encodeName(out).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int e = ::open(QFile::encodeName(err).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // env replaces itself with the loader, so the process id stays the one to wait for or kill.
    QStringList command = QStringList {Loader()} + argv;
    if (!workingDir_.isEmpty())
        command = QStringList {"env", "-C", workingDir_} + command;
    const long pid = SpawnProgram(command, Environment(extraEnv), o, e);
    ::close(o);
    ::close(e);
    if (pid > 0)
        outputs_[pid] = {out, err};
    return pid;
}

// Each process can be waited for once: its entry is erased at the end, and an unknown id gives a
// default TWineRun.
TWineRun TWinePrefix::Wait(long pid, int timeoutMs)
{
    TWineRun r;
    const auto files = outputs_.find(pid);
    if (files == outputs_.end())
        return r;
    // The loader's exit code, or a kill after the time-out.
    QElapsedTimer clock;
    clock.start();
    r.code = WaitProgram(pid, timeoutMs);
    // -1 alone does not prove a time-out, so the elapsed time has to agree.
    r.timedOut = r.code == -1 && clock.elapsed() >= timeoutMs;
    r.out = ReadText(files->second.first);
    r.err = ReadText(files->second.second);
    outputs_.erase(files);
    return r;
}

// If the start fails, no output files are recorded and Wait returns the default result at once.
TWineRun TWinePrefix::Run(const QStringList& argv, int timeoutMs, const QStringList& extraEnv)
{
    return Wait(Start(argv, extraEnv), timeoutMs);
}

// --- THeldTty -----------------------------------------------------------

THeldTty::THeldTty(const std::string& slavePath) : path_(slavePath)
{
    // The child reports through this pipe once it has tried to take the terminal, so the
    // constructor does not return before that is settled.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        Fail("pipe failed");
    const pid_t parent = ::getpid();
    const char* path = path_.c_str();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no signal would ever come; a changed parent
        // id shows that case.
        if (::getppid() != parent)
            ::_exit(127);
        ::close(ready[0]);
        ::setsid();
        // As leader of a new session the child can own the terminal. While it does, a program that
        // opens the line does not get it as its controlling terminal.
        const int fd = ::open(path, O_RDWR);
        const bool ok = fd >= 0 && (::ioctl(fd, TIOCSCTTY, 0) == 0 || errno == EPERM);
        const char answer = ok ? '1' : '0';
        (void)!::write(ready[1], &answer, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    holder_ = pid;
    char answer = 0;
    pollfd pf {ready[0], POLLIN, 0};
    if (pid < 0 || ::poll(&pf, 1, 5000) <= 0 || ::read(ready[0], &answer, 1) != 1 || answer != '1') {
        ::close(ready[0]);
        Fail("cannot hold " + QString::fromStdString(path_) + " in a session of its own");
    }
    ::close(ready[0]);
    // O_NOCTTY keeps the test process from taking the terminal itself. The open descriptor also
    // serves Line.
    fd_ = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0)
        Fail("cannot open " + QString::fromStdString(path_));
}

THeldTty::~THeldTty()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (holder_ > 0) {
        ::kill(pid_t(holder_), SIGKILL);
        // The wait collects the killed child, which would otherwise stay as a zombie until the
        // test program ends.
        int status = 0;
        ::waitpid(pid_t(holder_), &status, 0);
    }
}

// Terminal settings belong to the device, not to a descriptor, so this shows what a program under
// Wine has set on the same line. speed is a termios code to compare with constants such as B9600.
THeldTty::TLine THeldTty::Line() const
{
    TLine line;
    termios tio {};
    if (::tcgetattr(fd_, &tio) != 0)
        return line;
    line.valid = true;
    line.speed = ::cfgetospeed(&tio);
    line.cts = (tio.c_cflag & CRTSCTS) != 0;
    return line;
}

} // namespace winetest
