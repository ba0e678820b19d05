#include "platform/SerialDevice.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <linux/serial.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "platform/MainThread.h"
#include "platform/qt/SerialTermios.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// What the port recommends for each queue; Linux sizes its tty queues itself,
// so this is also what TxQueueSize reports.
constexpr std::uint32_t QueueSize = 40960;

// Read time-outs: 40 ms between two bytes, 10 ms + 1 ms per byte in all.
constexpr int ReadIntervalMs = 40;
constexpr int ReadTotalPerByteMs = 1;
constexpr int ReadTotalConstantMs = 10;

// A write held up by flow control gives up after twice its line time plus this.
constexpr int WriteMarginMs = 250;

// How often the event thread looks at things poll() cannot wait for.
constexpr int ModemPollMs = 50;     // CTS, DSR and the line error counters
constexpr int TxPollMs = 2;         // the output queue after a write
constexpr int ParkedRxPollMs = 10;  // new bytes behind bytes nobody has read
// Hand-over of received bytes. Bytes that come while the thread waits go to
// the main thread at once (an answer ends a command's wait); after each
// hand-over of received bytes the thread lets the next ones gather this long
// before it looks again, so while bytes keep coming one notification reads a
// few hundred bytes instead of the few dozen a USB adapter delivers at a time,
// and the main thread, done by then, need not wake the thread.
constexpr int GatherMs = 5;
// While the main thread is slow to take a hand-over, the line is still watched;
// more closely while someone waits for bytes.
constexpr std::chrono::microseconds HandOverSample {5000};
constexpr std::chrono::microseconds WatchSample {250};
constexpr int WatchPollMs = 1;
// What FIONREAD shows at most of a full input queue (N_TTY's buffer less one).
constexpr int FullQueue = 4095;

constexpr std::uint32_t LostMask = 0x80000000u;   // the device vanished (internal)

struct TRate {
    std::uint32_t bits;
    speed_t speed;
};
constexpr TRate Rates[] = {
    {300, B300}, {600, B600}, {1200, B1200}, {2400, B2400}, {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

void Poke(int fd)
{
    if (fd < 0)
        return;
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Drain(int fd)
{
    std::uint64_t value;
    while (::read(fd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

std::uint64_t ErrorSum(const serial_icounter_struct& ic)
{
    return std::uint64_t(unsigned(ic.frame)) + unsigned(ic.overrun) + unsigned(ic.parity)
           + unsigned(ic.buf_overrun);
}

int MsUntil(Clock::time_point t)
{
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(t - Clock::now()).count();
    if (left <= 0)
        return 0;
    return int((left + 999) / 1000);
}

} // namespace

std::string DefaultSerialPath(int slot)
{
    if (slot < 0 || slot >= SerialSlots)
        return {};
    return "/dev/ttyUSB" + std::to_string(slot);
}

std::string TSerialDevice::SlotName(int slot)
{
    if (slot < 0 || slot >= SerialSlots)
        return {};
    const std::string name = "PIXWELL_COM" + std::to_string(slot + 1);
    if (const char* value = std::getenv(name.c_str()); value && *value)
        return value;
    return DefaultSerialPath(slot);
}

// The device and its event thread. The thread hands every completed wait to
// the main thread through the waker and blocks until it has been handled.
struct TSerialDevice::TImpl {
    explicit TImpl(TSerialListener& l);
    ~TImpl();

    void Resume();      // start waiting on the current descriptor
    void Suspend();     // stop waiting; safe inside a notification, never waits for one
    void Terminate();   // end the body; wakes any wait at once
    void TransmitStarted();
    void Watch(std::uint32_t target);
    void CheckWatch(std::uint32_t arrived);   // wakes the main thread once a watch's bytes are in

    void Execute();     // the thread body
    std::uint32_t WaitForEvent(int fd);
    // Bytes read so far, then the input queue's count into `queued` (0 when
    // it cannot be read).
    std::uint32_t LookAtQueue(int fd, int& queued);
    void Gather();      // lets the next bytes collect while these are handled
    bool WaitHandled(std::unique_lock<std::mutex>& lock, std::uint64_t ticket, int fd, std::uint64_t generation);
    void DeliverPending();   // main thread side of the hand-over
    void ResetDeviceState();

    void ClearError() const;      // discards line errors seen so far
    bool ErrorCountsKnown() const;
    bool TakeLineError(int fd);   // event thread: new line errors since the last look
    std::uint32_t QueueCount(unsigned long request) const;
    void ReleaseHandle();

    TSerialListener& listener;
    std::atomic<int> handle {-1};
    std::string path;
    std::uint32_t txQueueSize = 0;
    TLineSettings settings;

    // Line error counters (TIOCGICOUNT) seen so far; both threads look at them.
    mutable std::mutex errorLock;
    mutable bool errorCounts = false;
    mutable std::uint64_t errorSeen = 0;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool terminated_ = false;
    bool running_ = false;
    bool busy_ = false;              // the body is using the descriptor (poll, ioctl)
    std::uint64_t generation_ = 0;   // bumped at every resume and suspend
    std::uint64_t posted_ = 0;       // last hand-over posted
    std::uint64_t postedGeneration_ = 0;
    std::uint64_t done_ = 0;         // last hand-over handled
    bool taken_ = false;             // the main thread is running the posted one
    bool lost_ = false;              // the posted hand-over reports a vanished device
    bool rxConsumed_ = true;         // the last receive notification read something
    std::uint32_t eventMask_ = 0;
    std::atomic<bool> txPending_ {false};
    std::atomic<bool> watching_ {false};
    std::atomic<std::uint32_t> watchTarget_ {0};
    std::atomic<std::uint64_t> watchNumber_ {0};
    bool watchWoken_ = false;        // body only: the main thread was woken for this watch
    std::uint64_t watchSeen_ = 0;    // body only: the watch that watchWoken_ belongs to
    int wakeFd_ = -1;                // wakes the body's poll
    std::unique_ptr<TMainThreadWaker> notifier_;   // hands over to the main thread
    // State of the body only.
    std::uint64_t seenGeneration_ = 0;
    bool rxArmed_ = true;
    std::uint32_t rxParked_ = 0;     // bytes left unread when the receive event was parked
    std::uint32_t rxParkedTotal_ = 0;
    std::uint32_t rxSeen_ = 0;       // bytes waiting when the receive event was seen
    bool modemLines_ = false;
    int modemBits_ = 0;
    std::thread thread_;
};

TSerialDevice::TImpl::TImpl(TSerialListener& l)
    : listener(l)
{
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Hand-overs arrive on the creating (main) thread without a posted
    // event per notification, so nothing is allocated for them.
    notifier_ = std::make_unique<TMainThreadWaker>([this] { DeliverPending(); });
}

TSerialDevice::TImpl::~TImpl()
{
    Terminate();
    if (thread_.joinable())
        thread_.join();
    notifier_.reset();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void TSerialDevice::TImpl::Resume()
{
    std::lock_guard lock(lock_);
    if (terminated_)
        return;
    running_ = true;
    ++generation_;
    txPending_.store(false);
    // The body starts with the first open: a port that is never opened has no thread.
    if (!thread_.joinable())
        thread_ = std::thread([this] { Execute(); });
    changed_.notify_all();
}

void TSerialDevice::TImpl::Suspend()
{
    std::unique_lock lock(lock_);
    running_ = false;
    ++generation_;
    Poke(wakeFd_);
    changed_.notify_all();
    // Only the descriptor must be left alone before it closes; a hand-over
    // that is waiting for the main thread is not waited for (we may be inside it).
    changed_.wait(lock, [this] { return !busy_; });
}

void TSerialDevice::TImpl::Terminate()
{
    std::lock_guard lock(lock_);
    terminated_ = true;
    running_ = false;
    ++generation_;
    Poke(wakeFd_);
    changed_.notify_all();
}

void TSerialDevice::TImpl::TransmitStarted()
{
    txPending_.store(true);
    Poke(wakeFd_);
}

void TSerialDevice::TImpl::Watch(std::uint32_t target)
{
    watchTarget_.store(target);
    watchNumber_.fetch_add(1);
    watching_.store(true);
    Poke(wakeFd_);   // ends a gathering in progress
}

void TSerialDevice::TImpl::CheckWatch(std::uint32_t arrived)
{
    if (!watching_.load())
        return;
    const std::uint64_t number = watchNumber_.load();
    if (number != watchSeen_) {
        watchSeen_ = number;
        watchWoken_ = false;
    }
    if (watchWoken_ || std::int32_t(arrived - watchTarget_.load()) < 0)
        return;
    watchWoken_ = true;
    // Any wake of the main thread lets the waiter look; with a hand-over in
    // progress there the wake delivers nothing else.
    notifier_->Wake();
}

void TSerialDevice::TImpl::Execute()
{
    std::unique_lock lock(lock_);
    bool parkRx = false;
    for (;;) {
        changed_.wait(lock, [this] { return terminated_ || (running_ && handle.load() >= 0); });
        if (terminated_)
            return;
        const int fd = handle.load();   // read anew for every wait
        const std::uint64_t generation = generation_;
        busy_ = true;
        lock.unlock();

        if (generation != seenGeneration_) {
            seenGeneration_ = generation;
            parkRx = false;
            ResetDeviceState();
            int bits = 0;
            modemLines_ = ::ioctl(fd, TIOCMGET, &bits) == 0;   // a pseudo-terminal has none
            modemBits_ = bits;
        }
        if (parkRx) {
            // Nobody read the last bytes: report only bytes that come after them,
            // as a wait for "a byte was received" would.
            // Bytes that came during the notification count as new.
            parkRx = false;
            int queued = 0;
            const std::uint32_t read = LookAtQueue(fd, queued);
            if (queued > 0) {
                rxArmed_ = false;
                rxParked_ = std::min(std::uint32_t(queued), rxSeen_);
                rxParkedTotal_ = read;
            }
        }
        const std::uint32_t mask = WaitForEvent(fd);

        lock.lock();
        busy_ = false;
        changed_.notify_all();
        if (terminated_)
            return;
        if (mask == 0 || !running_ || generation != generation_)
            continue;
        eventMask_ = mask & ComEventMask;
        lost_ = (mask & LostMask) != 0;
        taken_ = false;
        postedGeneration_ = generation;
        const std::uint64_t ticket = ++posted_;
        lock.unlock();
        notifier_->Wake();
        // Someone waiting for bytes gets each as it comes.
        if (mask & EV_RXCHAR && !(mask & LostMask) && !watching_.load())
            Gather();
        lock.lock();
        if (!WaitHandled(lock, ticket, fd, generation))
            return;
        parkRx = (eventMask_ & EV_RXCHAR) && !rxConsumed_ && !lost_;
    }
}

bool TSerialDevice::TImpl::WaitHandled(std::unique_lock<std::mutex>& lock, std::uint64_t ticket, int fd,
                             std::uint64_t generation)
{
    for (;;) {
        const auto sample = watching_.load() ? WatchSample : HandOverSample;
        if (changed_.wait_for(lock, sample, [&] { return terminated_ || done_ == ticket; }))
            return !terminated_;
        // The main thread is busy: keep noting what arrives meanwhile, unless
        // the handle is being closed (Suspend waits while we use it).
        if (!running_ || generation != generation_)
            continue;
        busy_ = true;
        lock.unlock();
        int queued = 0;
        const std::uint32_t read = LookAtQueue(fd, queued);
        if (queued > 0)
            listener.NoteArrived(read + std::uint32_t(queued), queued >= FullQueue);
        // The main thread may be waiting for these inside the notification.
        CheckWatch(read + std::uint32_t(queued));
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

void TSerialDevice::TImpl::Gather()
{
    const auto until = Clock::now() + std::chrono::milliseconds(GatherMs);
    // The handle is left alone meanwhile. Only a wake (suspend, terminate, a
    // write) ends the gathering early.
    for (int wait = MsUntil(until); wait > 0; wait = MsUntil(until)) {
        pollfd p {wakeFd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready > 0) {
            Poke(wakeFd_);   // left for the next wait to see
            break;
        }
        if (ready < 0 && errno != EINTR)
            break;
    }
}

void TSerialDevice::TImpl::ResetDeviceState()
{
    rxArmed_ = true;
    rxParked_ = 0;
    rxParkedTotal_ = 0;
    modemLines_ = false;
    modemBits_ = 0;
}

std::uint32_t TSerialDevice::TImpl::LookAtQueue(int fd, int& queued)
{
    // The read total first: a read that the main thread makes before the
    // queue is looked at makes the sum smaller, never more than what arrived.
    const std::uint32_t read = listener.ReceivedTotal();
    listener.QueueLook();
    if (::ioctl(fd, FIONREAD, &queued) != 0 || queued < 0)
        queued = 0;
    return read;
}

std::uint32_t TSerialDevice::TImpl::WaitForEvent(int fd)
{
    int timeout = -1;
    auto shorten = [&timeout](int ms) { timeout = timeout < 0 ? ms : std::min(timeout, ms); };
    if (!rxArmed_)
        shorten(watching_.load() ? WatchPollMs : ParkedRxPollMs);
    if (txPending_.load())
        shorten(TxPollMs);
    if (modemLines_ || ErrorCountsKnown())
        shorten(ModemPollMs);

    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd, short(rxArmed_ ? POLLIN : 0), 0}};
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0)
        return 0;   // EINTR: the caller simply waits again
    if (fds[0].revents & POLLIN)
        Drain(wakeFd_);
    // A hang-up (unplugged adapter, closed pseudo-terminal master) would make
    // poll return at once forever: report it and stop waiting on this handle.
    if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))
        return LostMask;

    std::uint32_t mask = 0;
    if (fds[1].revents & POLLIN) {
        mask |= EV_RXCHAR;
        int queued = 0;
        const std::uint32_t read = LookAtQueue(fd, queued);
        rxSeen_ = std::uint32_t(queued);
        listener.NoteArrived(read + rxSeen_, queued >= FullQueue);
    } else if (!rxArmed_) {
        int queued = 0;
        const std::uint32_t read = LookAtQueue(fd, queued);
        if (std::uint32_t(queued) > rxParked_) {
            mask |= EV_RXCHAR;
            rxArmed_ = true;
            rxSeen_ = std::uint32_t(queued);
            listener.NoteArrived(read + rxSeen_, queued >= FullQueue);
        } else {
            rxParked_ = std::uint32_t(queued);
            if (queued == 0)
                rxArmed_ = true;
        }
        if (read != rxParkedTotal_)
            rxArmed_ = true;   // someone read from the queue: report what is left again
    }
    if (txPending_.load()) {
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) {
            txPending_.store(false);
            mask |= EV_TXEMPTY;
        }
    }
    if (modemLines_) {
        int bits = 0;
        if (::ioctl(fd, TIOCMGET, &bits) == 0) {
            if ((bits ^ modemBits_) & TIOCM_CTS)
                mask |= EV_CTS;
            if ((bits ^ modemBits_) & TIOCM_DSR)
                mask |= EV_DSR;
            modemBits_ = bits;
        } else {
            modemLines_ = false;
        }
    }
    if (TakeLineError(fd))
        mask |= EV_ERR;
    return mask;
}

void TSerialDevice::TImpl::DeliverPending()
{
    std::unique_lock lock(lock_);
    if (taken_ || done_ == posted_)
        return;   // already being handled further up this thread's stack
    taken_ = true;
    const std::uint64_t ticket = posted_;
    const bool live = !terminated_ && running_ && generation_ == postedGeneration_;
    const bool lost = lost_;
    const std::uint32_t mask = eventMask_;
    lock.unlock();

    bool consumed = false;
    if (live) {
        const std::uint32_t before = listener.ReceivedTotal();
        if (lost)
            listener.DeviceLost();
        else
            listener.CommEvent(mask);
        consumed = listener.ReceivedTotal() != before;
    }

    lock.lock();
    rxConsumed_ = consumed;
    done_ = ticket;
    // Woken after the unlock, the event thread does not wake only to wait for the lock.
    lock.unlock();
    changed_.notify_all();
}

void TSerialDevice::TImpl::ClearError() const
{
    const int fd = handle.load();
    std::lock_guard lock(errorLock);
    if (!errorCounts || fd < 0)
        return;
    serial_icounter_struct ic {};
    if (::ioctl(fd, TIOCGICOUNT, &ic) == 0)
        errorSeen = ErrorSum(ic);
}

bool TSerialDevice::TImpl::ErrorCountsKnown() const
{
    std::lock_guard lock(errorLock);
    return errorCounts;
}

bool TSerialDevice::TImpl::TakeLineError(int fd)
{
    std::lock_guard lock(errorLock);
    if (!errorCounts)
        return false;
    serial_icounter_struct ic {};
    if (::ioctl(fd, TIOCGICOUNT, &ic) != 0) {
        errorCounts = false;
        return false;
    }
    const std::uint64_t sum = ErrorSum(ic);
    if (sum == errorSeen)
        return false;
    errorSeen = sum;
    return true;
}

std::uint32_t TSerialDevice::TImpl::QueueCount(unsigned long request) const
{
    const int fd = handle.load();
    if (fd < 0)
        return 0;
    ClearError();
    int queued = 0;
    if (::ioctl(fd, request, &queued) != 0 || queued < 0)
        return 0;
    return std::uint32_t(queued);
}

void TSerialDevice::TImpl::ReleaseHandle()
{
    const int fd = handle.exchange(-1);
    {
        std::lock_guard lock(errorLock);
        errorCounts = false;
        errorSeen = 0;
    }
    txQueueSize = 0;
    path.clear();
    if (fd < 0)
        return;
    // Output held up by CTS would make close() wait up to half a minute.
    ::tcflush(fd, TCOFLUSH);
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

// ---------------------------------------------------------------------------
// TSerialDevice

TSerialDevice::TSerialDevice(TSerialListener& listener)
    : impl_(std::make_unique<TImpl>(listener))
{
}

TSerialDevice::~TSerialDevice()
{
    Close();
    impl_->Terminate();
    impl_.reset();   // joins: nothing is delivered after this
}

bool TSerialDevice::Open(int slot)
{
    if (IsOpen())
        return true;
    const std::string devicePath = SlotName(slot);
    int fd = devicePath.empty() ? -1 : ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && (!::isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0)) {
        // Not a terminal, or another program of ours holds it: same as missing.
        ::close(fd);
        fd = -1;
    }
    if (fd < 0)
        return false;
    // TIOCEXCL keeps other users out; root ignores it, hence the flock above.
    ::ioctl(fd, TIOCEXCL);
    // Every open starts with an empty input queue, as on Windows: what the
    // device buffered before (the rest of an earlier program's picture) is no
    // answer to anything of ours.
    ::tcflush(fd, TCIFLUSH);
    impl_->handle.store(fd);
    impl_->path = devicePath;
    return true;
}

bool TSerialDevice::Apply(const TLineSettings& settings)
{
    const int fd = impl_->handle.load();
    if (fd < 0)
        return false;
    // What a write's time bound counts with, also when the device refuses it.
    impl_->settings = settings;
    // Queue sizes: the kernel sizes its tty queues itself, nothing to recommend.
    termios tio {};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    if (!FillLineSettings(tio, settings))
        return false;
    // A pseudo-terminal keeps only the bit rate, stop bits and flow control bit;
    // it always reports 8 data bits without parity.
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        return false;
    // DTR and RTS raised while open; a pseudo-terminal has no modem lines.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines);
    // Read time-outs are applied by Read itself.
    return true;
}

bool TSerialDevice::EnableEvents()
{
    const int fd = impl_->handle.load();
    if (fd < 0)
        return false;
    {
        std::lock_guard lock(impl_->errorLock);
        serial_icounter_struct ic {};
        impl_->errorCounts = ::ioctl(fd, TIOCGICOUNT, &ic) == 0;
        impl_->errorSeen = impl_->errorCounts ? ErrorSum(ic) : 0;
    }
    impl_->txQueueSize = QueueSize;
    return true;
}

void TSerialDevice::Close()
{
    if (!IsOpen())
        return;
    // Thread first, then the descriptor: the body must not wait on a closing one.
    impl_->Suspend();
    impl_->ReleaseHandle();
}

bool TSerialDevice::IsOpen() const
{
    return impl_->handle.load() >= 0;
}

const std::string& TSerialDevice::Path() const
{
    return impl_->path;
}

std::uint32_t TSerialDevice::TxQueueSize() const
{
    return impl_->txQueueSize;
}

std::uint32_t TSerialDevice::InQueue() const
{
    // On a pseudo-terminal FIONREAD stops at 4095 while more is queued.
    return impl_->QueueCount(FIONREAD);
}

std::uint32_t TSerialDevice::OutQueue() const
{
    return impl_->QueueCount(TIOCOUTQ);
}

void TSerialDevice::ClearErrors() const
{
    impl_->ClearError();
}

void TSerialDevice::Watch(std::uint32_t target)
{
    impl_->Watch(target);
}

void TSerialDevice::EndWatch()
{
    impl_->watching_.store(false);
}

void TSerialDevice::ResumeEvents()
{
    impl_->Resume();
}

bool TSerialDevice::EventsSuspended() const
{
    std::lock_guard lock(impl_->lock_);
    return !impl_->running_;
}

std::uint32_t TSerialDevice::EventMask() const
{
    std::lock_guard lock(impl_->lock_);
    return impl_->eventMask_;
}

std::intptr_t TSerialDevice::NativeHandle() const
{
    return impl_->handle.load();
}

bool FillLineSettings(termios& tio, const TLineSettings& settings)
{
    const auto rate = std::find_if(std::begin(Rates), std::end(Rates),
                                   [&](const TRate& r) { return r.bits == settings.bitsPerSecond; });
    if (rate == std::end(Rates))
        return false;
    tcflag_t size = 0;
    switch (settings.dataBits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return false;   // termios has no 4-bit characters; serial drivers refuse them too
    }
    termios out = tio;
    ::cfmakeraw(&out);
    // Binary, no XON/XOFF, no character replacement; received parity is not checked.
    out.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | ISTRIP | IGNBRK | BRKINT
                             | ICRNL | INLCR | IGNCR);
    out.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // CLOCAL: a dropped carrier is no hang-up. HUPCL lowers DTR and RTS at close.
    out.c_cflag |= size | CREAD | CLOCAL | HUPCL;
    switch (settings.parity) {
    case 0: break;
    case 1: out.c_cflag |= PARENB | PARODD; break;
    case 2: out.c_cflag |= PARENB; break;
    case 3: out.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 4: out.c_cflag |= PARENB | CMSPAR; break;
    default: return false;
    }
    switch (settings.stopBits) {
    case 0: break;
    // termios has no one and a half stop bits: two is the nearest that every
    // receiver set to one and a half still accepts.
    case 1:
    case 2: out.c_cflag |= CSTOPB; break;
    default: return false;
    }
    // CTS output flow control. Linux couples RTS to it (RTS drops while our input
    // queue is full); the Windows comm API kept RTS raised. That is the closest we get.
    if (settings.ctsFlow)
        out.c_cflag |= CRTSCTS;
    // VMIN 1: an empty non-blocking read gives EAGAIN, never a false end of file.
    out.c_cc[VMIN] = 1;
    out.c_cc[VTIME] = 0;
    out.c_cc[VSTART] = 0x11;
    out.c_cc[VSTOP] = 0x13;
    ::cfsetispeed(&out, rate->speed);
    ::cfsetospeed(&out, rate->speed);
    tio = out;
    return true;
}

std::uint32_t TSerialDevice::Write(const void* Buffer, std::uint16_t Count)
{
    const int fd = impl_->handle.load();
    if (fd < 0 || Count == 0 || !Buffer)
        return 0;
    const TLineSettings& s = impl_->settings;

    // Bound the wait: twice the time the bytes take on the line, plus a margin.
    const std::uint32_t bitsPerByte = 1 + std::uint32_t(s.dataBits) + (s.parity == 0 ? 0 : 1) + (s.stopBits == 0 ? 1 : 2);
    // A rate the device refused leaves it at its last one; bound as for 9600.
    const std::uint32_t rate = s.bitsPerSecond ? s.bitsPerSecond : 9600;
    const std::uint64_t lineMs = (std::uint64_t(Count) * bitsPerByte * 1000 + rate - 1) / rate;
    const auto deadline = Clock::now() + std::chrono::milliseconds(2 * lineMs + WriteMarginMs);

    const auto* bytes = static_cast<const std::uint8_t*>(Buffer);
    std::uint32_t done = 0;
    bool failed = false;
    while (done < Count) {
        const ssize_t n = ::write(fd, bytes + done, Count - done);
        if (n > 0) {
            done += std::uint32_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            failed = true;   // EIO: the device went away
            break;
        }
        const int wait = MsUntil(deadline);
        if (wait <= 0)
            break;
        pollfd p {fd, POLLOUT, 0};
        if (::poll(&p, 1, wait) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            failed = true;
            break;
        }
    }
    if (done > 0)
        impl_->TransmitStarted();

    // "Done" means sent: wait for the output queue to drain, within the same bound.
    std::uint32_t unsent = 0;
    while (!failed && done > 0) {
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0)
            break;
        const int wait = MsUntil(deadline);
        if (wait <= 0) {
            unsent = std::uint32_t(queued);
            break;
        }
        // Sleep about as long as the queue needs, in small steps.
        const std::uint64_t needMs = std::uint64_t(queued) * bitsPerByte * 1000 / rate;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp<std::int64_t>(std::int64_t(needMs), 1, std::min(wait, 5))));
    }
    if (unsent > 0) {
        // Never sent: drop it, so it cannot leave later at another bit rate.
        ::tcflush(fd, TCOFLUSH);
        done = done > unsent ? done - unsent : 0;
    }
    return done;
}

std::uint32_t TSerialDevice::Read(void* Buffer, std::uint16_t Count)
{
    const int fd = impl_->handle.load();
    if (fd < 0 || Count == 0 || !Buffer)
        return 0;
    auto* bytes = static_cast<std::uint8_t*>(Buffer);
    const auto start = Clock::now();
    const auto totalEnd = start + std::chrono::milliseconds(ReadTotalConstantMs + ReadTotalPerByteMs * int(Count));
    Clock::time_point lastByte {};
    std::uint32_t got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, bytes + got, Count - got);
        if (n > 0) {
            got += std::uint32_t(n);
            if (got >= Count)
                break;
            lastByte = Clock::now();
            continue;
        }
        if (n == 0)
            break;   // hang-up
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            break;
        int wait = MsUntil(totalEnd);
        if (got > 0)
            wait = std::min(wait, MsUntil(lastByte + std::chrono::milliseconds(ReadIntervalMs)));
        if (wait <= 0)
            break;
        pollfd p {fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLIN))
            break;
    }
    return got;
}

} // namespace platform
