#include "platform/Timer.h"

#include "platform/win32/MessageWindow.h"

namespace platform {

// SetTimer on the main thread's message window, one timer id per TTimer.
struct TTimer::TImpl {
    UINT_PTR id = 0;
    int interval = 0;
    bool singleShot = false;
    bool active = false;
    DWORD due = 0;
    std::function<void()> handler;

    void Arm()
    {
        SetTimer(win32::MessageWindow(), id, UINT(interval > 0 ? interval : USER_TIMER_MINIMUM), nullptr);
        active = true;
        due = GetTickCount() + DWORD(interval);
    }
    void Disarm()
    {
        if (active)
            KillTimer(win32::MessageWindow(), id);
        active = false;
    }
    void Tick()
    {
        if (!active)
            return;   // a tick already queued when the timer stopped
        if (singleShot)
            Disarm();
        else
            due = GetTickCount() + DWORD(interval);
        // The handler may destroy the timer: nothing of it is touched afterwards.
        if (auto h = handler)
            h();
    }
};

TTimer::TTimer()
    : impl_(std::make_unique<TImpl>())
{
    impl_->id = win32::AddTarget([impl = impl_.get()] { impl->Tick(); });
}

TTimer::~TTimer()
{
    impl_->Disarm();
    win32::RemoveTarget(impl_->id);
}

void TTimer::SetHandler(std::function<void()> handler) { impl_->handler = std::move(handler); }
void TTimer::SetInterval(int ms)
{
    impl_->interval = ms < 0 ? 0 : ms;
    if (impl_->active)
        impl_->Arm();
}
int TTimer::Interval() const { return impl_->interval; }
void TTimer::SetSingleShot(bool singleShot) { impl_->singleShot = singleShot; }
bool TTimer::SingleShot() const { return impl_->singleShot; }
// Windows timers keep to the system's timer resolution either way.
void TTimer::SetPrecise(bool) {}
void TTimer::Start() { impl_->Arm(); }
void TTimer::Start(int ms)
{
    impl_->interval = ms < 0 ? 0 : ms;
    impl_->Arm();
}
void TTimer::Stop() { impl_->Disarm(); }
bool TTimer::Active() const { return impl_->active; }

int TTimer::RemainingMs() const
{
    if (!impl_->active)
        return -1;
    const auto left = std::int32_t(impl_->due - GetTickCount());
    return left > 0 ? int(left) : 0;
}

void TTimer::Fire()
{
    if (impl_->singleShot)
        impl_->Disarm();
    if (auto h = impl_->handler)
        h();
}

} // namespace platform
