/*
 * Opens a pseudo-terminal pair and lets a test talk over its master side while Qt events keep
 * running, so both ends can live in one thread. The master is non-blocking: the read and write
 * loops try it, and when nothing moves they process events and pause briefly. A read that times
 * out returns what has come so far, while a hard write error throws.
 */
#include "tests/support/Pty.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace testsupport {

TPty::TPty()
{
    char name[256] = {};
    if (openpty(&master_, &slaveKeep_, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    slavePath_ = name;
    // Child processes must not inherit the master, or closing it here would
    // never make the device vanish for them.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slaveKeep_, F_SETFD, FD_CLOEXEC);
    // Raw mode turns off echo, line buffering and the handling of control characters, so binary
    // bytes pass unchanged.
    termios tio {};
    tcgetattr(slaveKeep_, &tio);
    cfmakeraw(&tio);
    tcsetattr(slaveKeep_, TCSANOW, &tio);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

TPty::~TPty()
{
    CloseMaster();
    if (slaveKeep_ >= 0)
        ::close(slaveKeep_);
}

void TPty::Write(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.constData() + done, bytes.size() - done);
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            throw std::runtime_error("pty write failed");
        } else {
            // The line is full: wait up to 10 ms for room, then let a reader in this same thread
            // drain it.
            pollfd p {master_, POLLOUT, 0};
            ::poll(&p, 1, 10);
            QCoreApplication::processEvents();
        }
    }
}

int TPty::SlaveWaiting() const
{
    int n = 0;
    // FIONREAD counts the waiting input without taking any of it.
    return ::ioctl(slaveKeep_, FIONREAD, &n) == 0 ? n : -1;
}

QByteArray TPty::Read(int count, int timeoutMs)
{
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    while (out.size() < count && clock.elapsed() < timeoutMs) {
        char buf[4096];
        // Asking for no more than is missing leaves later bytes in the line for the next call.
        const ssize_t n = ::read(master_, buf, std::min<qsizetype>(sizeof buf, count - out.size()));
        if (n > 0) {
            out.append(buf, n);
            continue;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return out;
}

QByteArray TPty::ReadUntilQuiet(int quietMs, int timeoutMs)
{
    QByteArray out;
    // Each arrival restarts quiet but not total, so a line that never pauses still ends the read.
    QElapsedTimer total, quiet;
    total.start();
    quiet.start();
    while (quiet.elapsed() < quietMs && total.elapsed() < timeoutMs) {
        char buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, n);
            quiet.restart();
            continue;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return out;
}

void TPty::CloseMaster()
{
    if (master_ >= 0)
        ::close(master_);
    // Keeps the destructor from closing the same number again, when it may already belong to
    // another file.
    master_ = -1;
}

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        // One last look, since the condition may have come true after the loop's own test.
        if (clock.elapsed() >= timeoutMs)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

} // namespace testsupport
