#pragma once
// Hands work from another thread to the main thread (the thread that made the
// waker, which runs a message loop).
#include <functional>
#include <memory>

namespace platform {

class TMainThreadWaker {
public:
    // Made on the main thread; handler runs there, once for one or more Wake() calls.
    explicit TMainThreadWaker(std::function<void()> handler);
    ~TMainThreadWaker();   // main thread; no handler runs afterwards
    TMainThreadWaker(const TMainThreadWaker&) = delete;
    TMainThreadWaker& operator=(const TMainThreadWaker&) = delete;

    // Any thread, never blocks: the handler runs soon on the main thread.
    void Wake();

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

} // namespace platform
