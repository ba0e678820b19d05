/*
 * Wraps a QTimer behind a plain callback. The constructor connects the timeout once, and each
 * timeout reads the handler stored at that moment, so SetHandler takes effect without
 * reconnecting; with an empty handler a tick does nothing.
 */
#include "platform/Timer.h"

#include <QTimer>

namespace platform {

struct TTimer::TImpl {
    QTimer timer;
    std::function<void()> handler;
};

TTimer::TTimer()
    : impl_(std::make_unique<TImpl>())
{
    QObject::connect(&impl_->timer, &QTimer::timeout, &impl_->timer, [impl = impl_.get()] {
        // The handler may destroy the timer: keep the function alive while it runs.
        if (auto h = impl->handler)
            h();
    });
}

TTimer::~TTimer() = default;

void TTimer::SetHandler(std::function<void()> handler) { impl_->handler = std::move(handler); }
void TTimer::SetInterval(int ms) { impl_->timer.setInterval(ms); }
int TTimer::Interval() const { return impl_->timer.interval(); }
void TTimer::SetSingleShot(bool singleShot) { impl_->timer.setSingleShot(singleShot); }
bool TTimer::SingleShot() const { return impl_->timer.isSingleShot(); }
void TTimer::SetPrecise(bool precise) { impl_->timer.setTimerType(precise ? Qt::PreciseTimer : Qt::CoarseTimer); }
void TTimer::Start() { impl_->timer.start(); }
void TTimer::Start(int ms) { impl_->timer.start(ms); }
void TTimer::Stop() { impl_->timer.stop(); }
bool TTimer::Active() const { return impl_->timer.isActive(); }
// -1 when the timer is not running, 0 when the timeout is overdue.
int TTimer::RemainingMs() const { return impl_->timer.remainingTime(); }

// Runs the handler at once in the caller. A single-shot timer is stopped first, so its own timeout
// does not follow; a repeating one keeps its schedule.
void TTimer::Fire()
{
    if (impl_->timer.isSingleShot())
        impl_->timer.stop();
    if (auto h = impl_->handler)
        h();
}

} // namespace platform
