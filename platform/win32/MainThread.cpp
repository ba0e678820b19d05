#include "platform/MainThread.h"

#include "platform/win32/MessageWindow.h"

#include <atomic>

namespace platform {

// A message posted to the main thread's message window; one pending at a time.
struct TMainThreadWaker::TImpl {
    UINT_PTR id = 0;
    std::atomic<bool> pending {false};
    std::function<void()> handler;
};

TMainThreadWaker::TMainThreadWaker(std::function<void()> handler)
    : impl_(std::make_unique<TImpl>())
{
    impl_->handler = std::move(handler);
    impl_->id = win32::AddTarget([impl = impl_.get()] {
        // Cleared first: a wake while the handler runs brings it back.
        impl->pending.store(false);
        impl->handler();
    });
}

TMainThreadWaker::~TMainThreadWaker()
{
    win32::RemoveTarget(impl_->id);
}

void TMainThreadWaker::Wake()
{
    if (!impl_->pending.exchange(true))
        win32::PostToTarget(impl_->id);
}

} // namespace platform
