/*
 * Starts, polls and ends child processes straight through the system calls. A pid from
 * SpawnProgram goes to ReapProgram, which wraps waitpid; WaitProgram polls that until a deadline,
 * and StopProgram sends SIGTERM first. The pid is the only state and the caller holds it; once a
 * reap has reported the end it must not be used again, since the kernel may give the number to
 * another process.
 */
#include "tests/support/ChildProcess.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <cerrno>
#include <csignal>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace testsupport {

namespace {

// The pointers lead into the byte arrays' own buffers, so words must outlive the result and stay
// unchanged while it is used.
std::vector<char*> Pointers(std::vector<QByteArray>& words)
{
    std::vector<char*> out;
    for (QByteArray& w : words)
        out.push_back(w.data());
    // execvpe finds the end of the arguments and of the environment by this null pointer.
    out.push_back(nullptr);
    return out;
}

} // namespace

long SpawnProgram(const QStringList& argv, const QStringList& env, int outFd, int errFd)
{
    if (argv.isEmpty())
        return -1;
    std::vector<QByteArray> words, envWords;
    for (const QString& a : argv)
        words.push_back(a.toLocal8Bit());
    for (const QString& e : env)
        envWords.push_back(e.toLocal8Bit());
    // Everything the child needs is built before fork: only async-signal-safe calls after it.
    std::vector<char*> args = Pointers(words), envp = Pointers(envWords);
    char** childEnv = env.isEmpty() ? environ : envp.data();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come any more; a
        // changed parent pid shows that case.
        if (::getppid() != parent)
            ::_exit(127);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(outFd >= 0 ? outFd : null, STDOUT_FILENO);
        ::dup2(errFd >= 0 ? errFd : null, STDERR_FILENO);
        // Nothing the test holds (sockets, pty masters) lives on in the child.
        for (int fd = 3; fd < 1024; ++fd)
            ::close(fd);
        ::execvpe(args[0], args.data(), childEnv);
        ::_exit(127);
    }
    return pid;
}

bool ReapProgram(long pid, bool block, int* code)
{
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_t(pid), &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0)
        return false;
    *code = r == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // A failed waitpid, such as for a child already reaped, also ends up here with code -1, so a
    // polling loop stops.
    return true;
}

int WaitProgram(long pid, int timeoutMs)
{
    if (pid <= 0)
        return -1;
    int code = -1;
    QElapsedTimer clock;
    clock.start();
    while (!ReapProgram(pid, false, &code)) {
        if (clock.elapsed() > timeoutMs) {
            ::kill(pid_t(pid), SIGKILL);
            ReapProgram(pid, true, &code);
            // Past the deadline the result is -1, even if the child ended by itself just before
            // the kill.
            return -1;
        }
        ::usleep(5000);
    }
    return code;
}

long StartProgram(const QStringList& argv, const QStringList& env, int outFd)
{
    return SpawnProgram(argv, env, outFd, outFd);
}

int StopProgram(long pid, int timeoutMs)
{
    // kill takes 0 and negative pids as process groups, so the -1 of a failed start must not reach
    // it.
    if (pid <= 0)
        return -1;
    ::kill(pid_t(pid), SIGTERM);
    return WaitProgram(pid, timeoutMs);
}

int FreeLoopbackPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    // sin_port stays 0, so bind picks a free port and getsockname reads back which one.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

} // namespace testsupport
