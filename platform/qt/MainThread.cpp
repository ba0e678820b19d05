#include "platform/MainThread.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

// An eventfd watched by the main thread's loop: a wake costs no allocation
// and any number of wakes before the loop looks cost one handler run.
struct TMainThreadWaker::TImpl {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void()> handler;
};

TMainThreadWaker::TMainThreadWaker(std::function<void()> handler)
    : impl_(std::make_unique<TImpl>())
{
    impl_->handler = std::move(handler);
    impl_->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl_->fd < 0)
        return;
    impl_->notifier = std::make_unique<QSocketNotifier>(impl_->fd, QSocketNotifier::Read);
    QObject::connect(impl_->notifier.get(), &QSocketNotifier::activated, impl_->notifier.get(), [impl = impl_.get()] {
        std::uint64_t value;
        while (::read(impl->fd, &value, sizeof value) < 0 && errno == EINTR) {
        }
        impl->handler();
    });
}

TMainThreadWaker::~TMainThreadWaker()
{
    impl_->notifier.reset();
    if (impl_->fd >= 0)
        ::close(impl_->fd);
}

void TMainThreadWaker::Wake()
{
    if (impl_->fd < 0)
        return;
    const std::uint64_t one = 1;
    while (::write(impl_->fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

} // namespace platform
