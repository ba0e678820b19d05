#include "platform/MessageLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace platform {
namespace {
// Safety net for the wait in case the dispatcher never reports going idle.
constexpr int WaitPollMs = 10;
} // namespace

void ProcessMessages()
{
    QCoreApplication::processEvents();
}

bool WaitMessages(int ms, const std::function<bool()>& done)
{
    if (done())
        return true;
    // A local loop sleeps between events (processEvents in a loop would burn a
    // core) and ends on the deadline or as soon as done() turns true.
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QTimer poll;
    poll.setInterval(WaitPollMs);
    bool finished = false;
    const auto check = [&] {
        if (done()) {
            finished = true;
            loop.quit();
        }
    };
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &loop, check);
    deadline.start(ms);
    poll.start();
    loop.exec();
    return finished;
}

} // namespace platform
