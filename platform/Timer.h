#pragma once
// A timer that ticks on the main thread, from its message loop (the thread
// that created it must run one). Interval in milliseconds.
#include <functional>
#include <memory>

namespace platform {

class TTimer {
public:
    TTimer();
    ~TTimer();
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    // Runs at every tick; the handler may stop, restart or destroy the timer.
    void SetHandler(std::function<void()> handler);
    void SetInterval(int ms);
    int Interval() const;
    void SetSingleShot(bool singleShot);
    bool SingleShot() const;
    // A precise timer keeps to the millisecond; a coarse one may fire up to
    // 5 % early or late, so the platform can group wake-ups.
    void SetPrecise(bool precise);

    void Start();          // (re)starts with the interval
    void Start(int ms);    // sets the interval and (re)starts
    void Stop();
    bool Active() const;
    // Milliseconds to the next tick; -1 while stopped.
    int RemainingMs() const;
    // Ticks now, as if the time had come (a single-shot timer stops first).
    void Fire();

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

} // namespace platform
