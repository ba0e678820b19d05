/*
 * Starts camsim as a child process, learns from its first output line which device path it serves,
 * and reads its log file to tell a test what it did. Start ends an earlier run, forks, and waits
 * for that line; Stop and WaitForExit end or await the process. The process state passes through
 * Reap, which collects the exit status once and clears pid_, so Running, Stop and WaitForExit can
 * be called in any order.
 */
#include "tests/support/CamSim.h"

#include "tests/support/Pty.h"

#include <QDir>
#include <algorithm>
#include <fcntl.h>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

namespace {

// Descriptors the test holds (a pty master, say) must not live on in camsim:
// a master kept open there would stop the test's device from ever vanishing.
void KeepDescriptorsFromChildren()
{
    // Lists the open descriptors by number. QDir::System is needed because pipes and sockets
    // appear as links without a real target.
    QDir fds("/proc/self/fd");
    for (const QString& name : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int fd = name.toInt(&ok);
        // Standard input, output and error stay inheritable, as camsim uses them.
        if (ok && fd > 2) {
            const int flags = fcntl(fd, F_GETFD);
            // The descriptor used for the listing is closed by now, so its lookup fails and it is
            // passed over.
            if (flags >= 0)
                fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
}

} // namespace

TCamSim::TCamSim(const QStringList& args)
{
    // The result is dropped here; a failure shows in the error text and the empty slave path.
    Start(args);
}

TCamSim::~TCamSim()
{
    Stop();
}

QString TCamSim::Program()
{
    // The build's own bin directory when the environment does not say.
    QString dir = qEnvironmentVariable("SKYLOOM_BIN_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral(SKYLOOM_DEFAULT_BIN_DIR);
    return dir + "/camsim";
}

bool TCamSim::Start(const QStringList& args, int timeoutMs)
{
    Stop();
    slavePath_.clear();
    error_.clear();
    if (!dir_.isValid()) {
        error_ = "no temporary directory";
        return false;
    }
    // The object's address keeps the logs of different instances apart. An old file is removed so
    // that lines of an earlier run are not counted.
    logPath_ = dir_.filePath(QString("camsim-%1.log").arg(reinterpret_cast<quintptr>(this)));
    QFile::remove(logPath_);

    std::vector<QByteArray> words {QFile::encodeName(Program())};
    const QStringList all = QStringList(args) << "--log" << logPath_;
    for (const QString& a : all)
        words.push_back(a.toLocal8Bit());
    // Points into words, which must not change from here on. Both are built before the fork, so
    // the child does not have to allocate memory.
    std::vector<char*> argv;
    for (QByteArray& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error_ = "cannot make a pipe";
        return false;
    }
    KeepDescriptorsFromChildren();
    // Taken before the fork: if the parent dies early, the child's getppid() no longer gives this
    // number.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // camsim ends with the test process, also when that one crashes or
        // aborts: an orphan would hold ctest's pipes open and hang the run.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);   // the test died before the line above
        ::dup2(out[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        error_ = "cannot start " + Program() + ": fork failed";
        return false;
    }
    pid_ = pid;
    exitCode_ = 0;
    crashed_ = false;

    // The first line of its output is the slave path.
    QByteArray first;
    QElapsedTimer clock;
    clock.start();
    while (!first.contains('\n') && clock.elapsed() < timeoutMs) {
        pollfd p {out[0], POLLIN, 0};
        // Nothing within 50 ms: go back and check the timeout.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buf[512];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;   // it ended (or exec failed) before saying anything
        first.append(buf, n);
    }
    ::close(out[0]);
    if (!first.contains('\n')) {
        // The child exits with 127 when execv fails, which tells a program that could not be
        // started from one that ran but printed no path.
        error_ = Reap(false) && exitCode_ == 127 ? "cannot start " + Program() : QString("camsim printed no path");
        Stop();
        return false;
    }
    slavePath_ = first.left(first.indexOf('\n')).trimmed().toStdString();
    return true;
}

QStringList TCamSim::LogLines() const
{
    QFile f(logPath_);
    if (logPath_.isEmpty() || !f.open(QIODevice::ReadOnly))
        return {};
    // Text "a\nb\nhal" splits into a, b and hal, and the unfinished hal is dropped. Text ending in
    // a newline leaves an empty last part, dropped the same way.
    QStringList lines = QString::fromLocal8Bit(f.readAll()).split('\n');
    // A line is complete once its newline is there.
    lines.removeLast();
    return lines;
}

QStringList TCamSim::LogLinesWith(const QStringList& words) const
{
    QStringList out;
    for (const QString& line : LogLines()) {
        const QStringList have = line.split(' ');
        // Whole words in any order: "type=image" does not match "type=images". An empty word list
        // matches every line.
        if (std::all_of(words.begin(), words.end(), [&](const QString& w) { return have.contains(w); }))
            out << line;
    }
    return out;
}

bool TCamSim::WaitForLog(const QStringList& words, int count, int timeoutMs) const
{
    // Reads the whole log again on each try, so lines written before the call count too.
    return WaitUntil([&] { return LogLinesWith(words).size() >= count; }, timeoutMs);
}

QString TCamSim::Field(const QString& line, const QString& key)
{
    // The key must start the line or follow a space, so "n" is not found in "len=3". The value is
    // a quoted string with backslash escapes, returned with its quotes, or a run of non-blanks.
    const QRegularExpression re("(?:^| )" + QRegularExpression::escape(key) + "=(\"(?:[^\"\\\\]|\\\\.)*\"|\\S*)");
    const auto m = re.match(line);
    return m.hasMatch() ? m.captured(1) : QString();
}

// True means no child is left to wait for, false that it still runs. The exit status can be
// fetched once, so it is stored here for later questions.
bool TCamSim::Reap(bool block) const
{
    if (pid_ <= 0)
        return true;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_t(pid_), &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0)
        return false;
    if (r == pid_) {
        // Death by a signal counts as a crash, and the exit code is then -1.
        crashed_ = !WIFEXITED(status);
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Once collected, the number may be given to another process and must not be signalled again.
    pid_ = 0;
    return true;
}

bool TCamSim::Running() const
{
    return !Reap(false);
}

bool TCamSim::Stop(int timeoutMs)
{
    // Already ended or never started: nothing to signal, and the answer comes from the stored
    // status.
    if (Reap(false))
        return EndedCleanly();
    ::kill(pid_t(pid_), SIGTERM);
    // After SIGKILL the blocking Reap returns soon, and the result is false however the process
    // ended.
    if (!WaitForExit(timeoutMs)) {
        ::kill(pid_t(pid_), SIGKILL);
        Reap(true);
        return false;
    }
    return EndedCleanly();
}

bool TCamSim::WaitForExit(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // Polls every 5 ms, because waitpid has no timeout of its own.
    while (!Reap(false)) {
        if (clock.elapsed() >= timeoutMs)
            return false;
        ::usleep(5000);
    }
    return true;
}

} // namespace testsupport
