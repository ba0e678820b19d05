#include "control/port/ComPort.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "platform/MessageBox.h"
#include "platform/Tick.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the port recommends for each queue; Linux sizes its tty queues itself,
// so this is also what TxBufferFree counts from.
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
// While the main thread is slow to take a hand-over, the line is still watched.
constexpr auto HandOverSample = std::chrono::milliseconds(5);
// What FIONREAD shows at most of a full input queue (N_TTY's buffer less one).
constexpr int FullQueue = 4095;

constexpr std::uint32_t LostMask = 0x80000000u;   // the device vanished (internal)

const char* const OpenFailedText =
    "Die angegebene Schnittstelle konnte nicht ge\xc3\xb6" "ffnet werden!\n\r"
    "Bitte pr\xc3\xbc" "fen Sie, ob eine andere Anwendung bereits auf \n\r"
    "dieses Ger\xc3\xa4t zugreift.";

struct TRate {
    std::uint32_t bits;
    speed_t speed;
};
constexpr TRate Rates[] = {
    {300, B300}, {600, B600}, {1200, B1200}, {2400, B2400}, {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};
constexpr int PortCount = 8;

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

std::string DefaultComDevice(TComPort port)
{
    const int index = int(port);
    if (index < 0 || index >= PortCount)
        return {};
    return "/dev/ttyUSB" + std::to_string(index);
}

std::string ComDevicePath(TComPort port)
{
    const int index = int(port);
    if (index < 0 || index >= PortCount)
        return {};
    const std::string name = "PIXWELL_COM" + std::to_string(index + 1);
    if (const char* value = std::getenv(name.c_str()); value && *value)
        return value;
    return DefaultComDevice(port);
}

std::uint32_t BaudrateValue(TBaudrate rate)
{
    const auto index = std::size_t(rate);
    return index < std::size(Rates) ? Rates[index].bits : 0;
}

// ---------------------------------------------------------------------------
// TOCComTask

TOCComTask::TOCComTask(TOCComPort* port)
    : port_(port)
{
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Hand-overs arrive on the creating (main) thread without a posted
    // event per notification, so nothing is allocated for them.
    notifier_ = std::make_unique<platform::TMainThreadWaker>([this] { DeliverPending(); });
}

TOCComTask::~TOCComTask()
{
    Terminate();
    if (thread_.joinable())
        thread_.join();
    notifier_.reset();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void TOCComTask::Resume()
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

void TOCComTask::Suspend()
{
    std::unique_lock lock(lock_);
    running_ = false;
    ++generation_;
    Poke(wakeFd_);
    changed_.notify_all();
    // Only the handle must be left alone before it closes; a hand-over that is
    // waiting for the main thread is not waited for (we may be inside it).
    changed_.wait(lock, [this] { return !busy_; });
}

void TOCComTask::Terminate()
{
    std::lock_guard lock(lock_);
    terminated_ = true;
    running_ = false;
    ++generation_;
    Poke(wakeFd_);
    changed_.notify_all();
}

bool TOCComTask::Terminated() const
{
    std::lock_guard lock(lock_);
    return terminated_;
}

bool TOCComTask::Suspended() const
{
    std::lock_guard lock(lock_);
    return !running_;
}

std::uint32_t TOCComTask::EventMask() const
{
    std::lock_guard lock(lock_);
    return eventMask_;
}

void TOCComTask::TransmitStarted()
{
    txPending_.store(true);
    Poke(wakeFd_);
}

void TOCComTask::Execute()
{
    std::unique_lock lock(lock_);
    bool parkRx = false;
    for (;;) {
        changed_.wait(lock, [this] { return terminated_ || (running_ && port_->handle_.load() >= 0); });
        if (terminated_)
            return;
        const int fd = port_->handle_.load();   // read anew for every wait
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
            if (::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0) {
                rxArmed_ = false;
                rxParked_ = std::min(std::uint32_t(queued), rxSeen_);
                rxParkedTotal_ = port_->ReceivedTotal();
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
        if (mask & EV_RXCHAR && !(mask & LostMask))
            Gather();
        lock.lock();
        if (!WaitHandled(lock, ticket, fd, generation))
            return;
        parkRx = (eventMask_ & EV_RXCHAR) && !rxConsumed_ && !lost_;
    }
}

bool TOCComTask::WaitHandled(std::unique_lock<std::mutex>& lock, std::uint64_t ticket, int fd,
                             std::uint64_t generation)
{
    for (;;) {
        if (changed_.wait_for(lock, HandOverSample, [&] { return terminated_ || done_ == ticket; }))
            return !terminated_;
        // The main thread is busy: keep noting what arrives meanwhile, unless
        // the handle is being closed (Suspend waits while we use it).
        if (!running_ || generation != generation_)
            continue;
        busy_ = true;
        lock.unlock();
        int queued = 0;
        if (::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0)
            port_->NoteArrived(port_->ReceivedTotal() + std::uint32_t(queued), queued >= FullQueue);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

void TOCComTask::Gather()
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

void TOCComTask::ResetDeviceState()
{
    rxArmed_ = true;
    rxParked_ = 0;
    rxParkedTotal_ = 0;
    modemLines_ = false;
    modemBits_ = 0;
}

std::uint32_t TOCComTask::WaitForEvent(int fd)
{
    int timeout = -1;
    auto shorten = [&timeout](int ms) { timeout = timeout < 0 ? ms : std::min(timeout, ms); };
    if (!rxArmed_)
        shorten(ParkedRxPollMs);
    if (txPending_.load())
        shorten(TxPollMs);
    if (modemLines_ || port_->errorCountsKnown())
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
        rxSeen_ = ::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0 ? std::uint32_t(queued) : 0;
        port_->NoteArrived(port_->ReceivedTotal() + rxSeen_, queued >= FullQueue);
    } else if (!rxArmed_) {
        int queued = 0;
        if (::ioctl(fd, FIONREAD, &queued) == 0) {
            if (std::uint32_t(queued) > rxParked_) {
                mask |= EV_RXCHAR;
                rxArmed_ = true;
                rxSeen_ = std::uint32_t(queued);
                port_->NoteArrived(port_->ReceivedTotal() + rxSeen_, queued >= FullQueue);
            } else {
                rxParked_ = std::uint32_t(std::max(queued, 0));
                if (queued <= 0)
                    rxArmed_ = true;
            }
        }
        if (port_->ReceivedTotal() != rxParkedTotal_)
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
    if (port_->TakeLineError(fd))
        mask |= EV_ERR;
    return mask;
}

void TOCComTask::DeliverPending()
{
    std::unique_lock lock(lock_);
    if (taken_ || done_ == posted_)
        return;   // already being handled further up this thread's stack
    taken_ = true;
    const std::uint64_t ticket = posted_;
    const bool live = !terminated_ && running_ && generation_ == postedGeneration_;
    const bool lost = lost_;
    lock.unlock();

    bool consumed = false;
    if (live) {
        const std::uint32_t before = port_->ReceivedTotal();
        if (lost)
            port_->DeviceLost();
        else
            DoCommEvent();
        consumed = port_->ReceivedTotal() != before;
    }

    lock.lock();
    rxConsumed_ = consumed;
    done_ = ticket;
    // Woken after the unlock, the event thread does not wake only to wait for the lock.
    lock.unlock();
    changed_.notify_all();
}

void TOCComTask::DoCommEvent()
{
    port_->CommEvent(EventMask());
}

// ---------------------------------------------------------------------------
// TOCComPort

TOCComPort::TOCComPort(platform::TComponent* owner)
    : platform::TComponent(owner)
    , task_(std::make_unique<TOCComTask>(this))
{
}

TOCComPort::~TOCComPort()
{
    requests_ = 0;
    ClosePort();
    task_->Terminate();
    task_.reset();   // joins: nothing is delivered after this
}

bool TOCComPort::OpenPort(bool Quiet)
{
    ++requests_;
    if (Open())
        return true;

    bool ok = false;
    const std::string path = ComDevicePath(comPort_);
    int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && (!::isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0)) {
        // Not a terminal, or another program of ours holds it: same as missing.
        ::close(fd);
        fd = -1;
    }
    if (fd >= 0) {
        // TIOCEXCL keeps other users out; root ignores it, hence the flock above.
        ::ioctl(fd, TIOCEXCL);
        handle_.store(fd);
        devicePath_ = path;
        ok = ApplySettings();
        if (ok) {
            {
                std::lock_guard lock(errorLock_);
                serial_icounter_struct ic {};
                errorCounts_ = ::ioctl(fd, TIOCGICOUNT, &ic) == 0;
                errorSeen_ = errorCounts_ ? ErrorSum(ic) : 0;
            }
            txQueueSize_ = QueueSize;
            ++opens_;
            ResetArrivals();
            task_->Resume();
        } else {
            ReleaseHandle();
        }
    }
    if (!ok && !Quiet)
        platform::ShowMessageBox(platform::TMessageKind::Warning, platform::ApplicationName(), OpenFailedText);
    return ok;
}

bool TOCComPort::ClosePort()
{
    if (requests_ > 0)
        --requests_;
    if (requests_ != 0)
        return false;
    if (Open())
        CloseDevice();
    return true;
}

void TOCComPort::CloseDevice()
{
    // Thread first, then the handle: the body must not wait on a closing handle.
    task_->Suspend();
    ReleaseHandle();
}

void TOCComPort::ReleaseHandle()
{
    const int fd = handle_.exchange(-1);
    {
        std::lock_guard lock(errorLock_);
        errorCounts_ = false;
        errorSeen_ = 0;
    }
    txQueueSize_ = 0;
    devicePath_.clear();
    if (fd < 0)
        return;
    // Output held up by CTS would make close() wait up to half a minute.
    ::tcflush(fd, TCOFLUSH);
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

void TOCComPort::DeviceLost()
{
    if (!Open())
        return;
    // The requests stay counted; the next OpenPort tries the device again.
    CloseDevice();
    DoError();
}

bool FillLineSettings(termios& tio, TBaudrate rate, TDataBits dataBits, TStopBits stopBits, TParity parity,
                      TFlowCtrl flowCtrl)
{
    const auto index = std::size_t(rate);
    if (index >= std::size(Rates))
        return false;
    tcflag_t size = 0;
    switch (dataBits) {
    case TDataBits::db5: size = CS5; break;
    case TDataBits::db6: size = CS6; break;
    case TDataBits::db7: size = CS7; break;
    case TDataBits::db8: size = CS8; break;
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
    switch (parity) {
    case TParity::paNONE: break;
    case TParity::paODD: out.c_cflag |= PARENB | PARODD; break;
    case TParity::paEVEN: out.c_cflag |= PARENB; break;
    case TParity::paMARK: out.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case TParity::paSPACE: out.c_cflag |= PARENB | CMSPAR; break;
    default: return false;
    }
    switch (stopBits) {
    case TStopBits::sb10: break;
    // termios has no one and a half stop bits: two is the nearest that every
    // receiver set to one and a half still accepts.
    case TStopBits::sb15:
    case TStopBits::sb20: out.c_cflag |= CSTOPB; break;
    default: return false;
    }
    // CTS output flow control. Linux couples RTS to it (RTS drops while our input
    // queue is full); the Windows comm API kept RTS raised. That is the closest we get.
    switch (flowCtrl) {
    case TFlowCtrl::fcNONE: break;
    case TFlowCtrl::fcHARDWARE: out.c_cflag |= CRTSCTS; break;
    default: return false;
    }
    // VMIN 1: an empty non-blocking read gives EAGAIN, never a false end of file.
    out.c_cc[VMIN] = 1;
    out.c_cc[VTIME] = 0;
    out.c_cc[VSTART] = 0x11;
    out.c_cc[VSTOP] = 0x13;
    ::cfsetispeed(&out, Rates[index].speed);
    ::cfsetospeed(&out, Rates[index].speed);
    tio = out;
    return true;
}

bool TOCComPort::ApplySettings()
{
    const int fd = handle_.load();
    if (fd < 0)
        return false;
    // Queue sizes: the kernel sizes its tty queues itself, nothing to recommend.
    termios tio {};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    if (!FillLineSettings(tio, baudrate_, dataBits_, stopBits_, parity_, flowCtrl_))
        return false;
    // A pseudo-terminal keeps only the bit rate, stop bits and flow control bit;
    // it always reports 8 data bits without parity.
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        return false;
    // DTR and RTS raised while open; a pseudo-terminal has no modem lines.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines);
    // Read time-outs are applied by ReadBuffer itself.
    return true;
}

bool TOCComPort::WriteText(const std::string& S)
{
    const auto count = std::uint16_t(S.size());
    if (S.empty())
        return true;
    return WriteBuffer(S.data(), count) == S.size();
}

std::uint32_t TOCComPort::WriteBuffer(const void* Buffer, std::uint16_t Count)
{
    const int fd = handle_.load();
    if (fd < 0 || Count == 0 || !Buffer)
        return 0;
    ClearError();

    // Bound the wait: twice the time the bytes take on the line, plus a margin.
    const std::uint32_t bitsPerByte = 1 + (std::uint32_t(dataBits_) + 4) + (parity_ == TParity::paNONE ? 0 : 1)
                                      + (stopBits_ == TStopBits::sb10 ? 1 : 2);
    // A rate the device refused leaves it at its last one; bound as for 9600.
    const std::uint32_t rate = BaudrateValue(baudrate_) ? BaudrateValue(baudrate_) : 9600;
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
        task_->TransmitStarted();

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

std::uint32_t TOCComPort::ReadBuffer(void* Buffer, std::uint16_t Count)
{
    const int fd = handle_.load();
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
    const std::uint32_t total = receivedTotal_.fetch_add(got, std::memory_order_relaxed) + got;
    // Bytes read before the event thread saw them arrived by now at the latest.
    if (got > 0)
        NoteArrived(total, false);
    return got;
}

void TOCComPort::ResetArrivals()
{
    std::lock_guard lock(arrivalLock_);
    // Unread bytes of the last open are gone: count on from what was read.
    arrivedTotal_ = receivedTotal_.load(std::memory_order_relaxed);
    arrivalSeen_ = false;
    pauseCount_ = 0;
}

void TOCComPort::NoteArrived(std::uint32_t total, bool full)
{
    const std::uint32_t now = platform::GetTickCount();
    std::lock_guard lock(arrivalLock_);
    // A read can race the event thread's look at the queue: a smaller total is old news.
    if (std::int32_t(total - arrivedTotal_) <= 0) {
        if (full)
            lastArrival_ = now;   // bytes may be waiting behind a full queue
        return;
    }
    const std::uint32_t quiet = arrivalSeen_ ? now - lastArrival_ : UINT32_MAX;
    if (quiet >= PauseMarkMs) {
        if (pauseCount_ == PauseCapacity) {   // nobody reads: the oldest goes
            pauseFirst_ = (pauseFirst_ + 1) % PauseCapacity;
            --pauseCount_;
        }
        pauses_[(pauseFirst_ + pauseCount_) % PauseCapacity] = {arrivedTotal_, quiet};
        ++pauseCount_;
    }
    arrivedTotal_ = total;
    lastArrival_ = now;
    arrivalSeen_ = true;
}

std::uint32_t TOCComPort::ArrivedTotal() const
{
    std::lock_guard lock(arrivalLock_);
    return arrivedTotal_;
}

std::uint32_t TOCComPort::LastArrivalTick() const
{
    std::lock_guard lock(arrivalLock_);
    return lastArrival_;
}

bool TOCComPort::FindPause(std::uint32_t from, std::uint32_t to, TComPause& pause) const
{
    std::lock_guard lock(arrivalLock_);
    while (pauseCount_ > 0) {
        const TComPause& first = pauses_[pauseFirst_];
        if (std::int32_t(first.index - from) >= 0) {
            if (first.index - from >= to - from)
                return false;
            pause = first;
            return true;
        }
        pauseFirst_ = (pauseFirst_ + 1) % PauseCapacity;
        --pauseCount_;
    }
    return false;
}

void TOCComPort::CommEvent(std::uint32_t Mask)
{
    if (Mask & EV_RXCHAR)
        DoReceive();
    else if (Mask & EV_TXEMPTY)
        DoTransmit();
    else if (Mask & EV_ERR)
        DoError();
    else if (Mask & EV_CTS)
        DoCTSChanged();
    else if (Mask & EV_DSR)
        DoDSRChanged();
}

void TOCComPort::SetComPort(TComPort value)
{
    if (value == comPort_)
        return;
    comPort_ = value;
    if (requests_ > 0) {
        const std::int32_t kept = requests_;
        requests_ = 0;
        ClosePort();
        OpenPort(true);
        requests_ = kept;
    }
}

// A new line setting applies at once while open; the same value again does nothing.
template <class T>
void TOCComPort::ChangeSetting(T& setting, T value)
{
    if (value == setting)
        return;
    setting = value;
    ApplySettings();
}

void TOCComPort::SetBaudrate(TBaudrate value) { ChangeSetting(baudrate_, value); }
void TOCComPort::SetDatabits(TDataBits value) { ChangeSetting(dataBits_, value); }
void TOCComPort::SetStopBits(TStopBits value) { ChangeSetting(stopBits_, value); }
void TOCComPort::SetParity(TParity value) { ChangeSetting(parity_, value); }
void TOCComPort::SetFlowCtrl(TFlowCtrl value) { ChangeSetting(flowCtrl_, value); }

std::uint32_t TOCComPort::QueueCount(unsigned long request) const
{
    const int fd = handle_.load();
    if (fd < 0)
        return 0;
    ClearError();
    int queued = 0;
    if (::ioctl(fd, request, &queued) != 0 || queued < 0)
        return 0;
    return std::uint32_t(queued);
}

std::uint32_t TOCComPort::RxBufferCount() const
{
    // On a pseudo-terminal FIONREAD stops at 4095 while more is queued.
    return QueueCount(FIONREAD);
}

std::uint32_t TOCComPort::TxBufferCount() const
{
    return QueueCount(TIOCOUTQ);
}

std::uint32_t TOCComPort::TxBufferFree() const
{
    if (!Open())
        return 0;
    return txQueueSize_ - TxBufferCount();
}

void TOCComPort::ClearError() const
{
    const int fd = handle_.load();
    std::lock_guard lock(errorLock_);
    if (!errorCounts_ || fd < 0)
        return;
    serial_icounter_struct ic {};
    if (::ioctl(fd, TIOCGICOUNT, &ic) == 0)
        errorSeen_ = ErrorSum(ic);
}

bool TOCComPort::errorCountsKnown() const
{
    std::lock_guard lock(errorLock_);
    return errorCounts_;
}

bool TOCComPort::TakeLineError(int fd)
{
    std::lock_guard lock(errorLock_);
    if (!errorCounts_)
        return false;
    serial_icounter_struct ic {};
    if (::ioctl(fd, TIOCGICOUNT, &ic) != 0) {
        errorCounts_ = false;
        return false;
    }
    const std::uint64_t sum = ErrorSum(ic);
    if (sum == errorSeen_)
        return false;
    errorSeen_ = sum;
    return true;
}

void TOCComPort::DoReceive()
{
    const std::uint32_t waiting = RxBufferCount();   // also clears the error state
    if (onReceive_.Assigned())
        onReceive_(this, std::uint16_t(waiting));
}

void TOCComPort::DoTransmit()
{
    if (onTransmit_.Assigned())
        onTransmit_(this);
}

void TOCComPort::DoScan(char& Ch)
{
    if (onScan_.Assigned())
        onScan_(this, Ch);
}

void TOCComPort::DoCTSChanged()
{
    if (onCTSChanged_.Assigned())
        onCTSChanged_(this);
}

void TOCComPort::DoDSRChanged()
{
    if (onDSRChanged_.Assigned())
        onDSRChanged_(this);
}

void TOCComPort::DoError()
{
    ClearError();
    if (onError_.Assigned())
        onError_(this);
}
