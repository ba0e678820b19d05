#include "platform/SerialDevice.h"

#include "platform/win32/MessageWindow.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace platform {
namespace {

constexpr DWORD QueueSize = 40960;
// Read interval 40 ms, read total 1 ms per byte + 10 ms; no write time-outs.
constexpr COMMTIMEOUTS TimeOuts = {40, 1, 10, 0, 0};
constexpr const char* DefaultDcb = "baud=9600 parity=N data=8 stop=1";
// A write held up by CTS gives up after twice its line time plus this (the
// Windows comm API would wait for ever with write time-outs of 0).
constexpr DWORD WriteMarginMs = 250;
// After a failed wait, before the next one (a vanished device fails at once).
constexpr DWORD RetryPauseMs = 10;

const char* const SlotNames[SerialSlots] = {"COM1:", "COM2:", "COM3:", "COM4:", "COM5:", "COM6:", "COM7:", "COM8:"};

} // namespace

std::string TSerialDevice::SlotName(int slot)
{
    return slot >= 0 && slot < SerialSlots ? SlotNames[slot] : std::string();
}

// The device handle, the two transfer records and the event thread, which
// waits in WaitCommEvent and hands each completed wait to the main thread
// with SendMessage, blocking until it has been handled there.
struct TSerialDevice::TImpl {
    explicit TImpl(TSerialListener& l);
    ~TImpl();

    void Resume();
    void Suspend();     // leaves the handle alone before it closes; never waits for a hand-over
    void Terminate();   // main thread: ends the body and waits for it, handling sent messages meanwhile
    static DWORD WINAPI Body(LPVOID self);
    void Execute();
    bool Wait(HANDLE h, DWORD& mask);   // one WaitCommEvent; false when it failed or was stopped
    void HandOver(std::uint32_t mask, bool lost, std::uint64_t generation);
    std::uint32_t Transfer(bool write, void* buffer, std::uint16_t count);

    TSerialListener& listener;
    std::atomic<HANDLE> handle {INVALID_HANDLE_VALUE};
    std::string path;
    DWORD txQueueSize = 0;
    TLineSettings settings;
    OVERLAPPED writeRecord {};
    OVERLAPPED readRecord {};
    HANDLE waitEvent = nullptr;   // the thread's own WaitCommEvent record
    HANDLE stopEvent = nullptr;   // ends a wait in progress (suspend, terminate)

    mutable std::mutex lock;
    std::condition_variable changed;
    bool terminated = false;
    bool running = false;
    bool busy = false;                // the body is using the handle
    std::uint64_t generation = 0;     // bumped at every resume and suspend
    std::uint32_t eventMask = 0;
    HANDLE thread = nullptr;
};

TSerialDevice::TImpl::TImpl(TSerialListener& l)
    : listener(l)
{
    win32::MessageWindow();   // the hand-overs' target, made on the main thread
    writeRecord.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    readRecord.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    waitEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

TSerialDevice::TImpl::~TImpl()
{
    Terminate();
    for (HANDLE e : {writeRecord.hEvent, readRecord.hEvent, waitEvent, stopEvent})
        if (e)
            CloseHandle(e);
}

void TSerialDevice::TImpl::Resume()
{
    std::lock_guard guard(lock);
    if (terminated)
        return;
    running = true;
    ++generation;
    ResetEvent(stopEvent);
    // Made at the first open: a port that is never opened has no thread.
    if (!thread)
        thread = CreateThread(nullptr, 0, &TImpl::Body, this, 0, nullptr);
    changed.notify_all();
}

void TSerialDevice::TImpl::Suspend()
{
    std::unique_lock guard(lock);
    running = false;
    ++generation;
    SetEvent(stopEvent);
    changed.notify_all();
    // A mask of 0 ends a wait in progress: Wine does not complete a cancelled
    // WaitCommEvent, so the thread would never leave its wait otherwise.
    if (const HANDLE h = handle.load(); h != INVALID_HANDLE_VALUE && busy) {
        guard.unlock();
        SetCommMask(h, 0);
        guard.lock();
    }
    changed.wait(guard, [this] { return !busy; });
}

void TSerialDevice::TImpl::Terminate()
{
    {
        std::lock_guard guard(lock);
        terminated = true;
        running = false;
        ++generation;
        SetEvent(stopEvent);
        changed.notify_all();
    }
    if (!thread)
        return;
    // The body may be handing an event over: let its SendMessage through
    // (it finds the device terminated and delivers nothing) until it ends.
    while (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_SENDMESSAGE) != WAIT_OBJECT_0) {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    CloseHandle(thread);
    thread = nullptr;
}

DWORD WINAPI TSerialDevice::TImpl::Body(LPVOID self)
{
    static_cast<TImpl*>(self)->Execute();
    return 0;
}

bool TSerialDevice::TImpl::Wait(HANDLE h, DWORD& mask)
{
    OVERLAPPED record {};
    record.hEvent = waitEvent;
    ResetEvent(waitEvent);
    mask = 0;
    if (WaitCommEvent(h, &mask, &record))
        return true;
    if (GetLastError() != ERROR_IO_PENDING)
        return false;
    const HANDLE events[2] = {waitEvent, stopEvent};
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
        // Stopped: the record must be done with before the handle closes.
        // Setting the mask ends a wait in progress (Wine does not cancel it).
        CancelIoEx(h, &record);
        SetCommMask(h, ComEventMask);
    }
    DWORD unused = 0;
    return GetOverlappedResult(h, &record, &unused, TRUE) != FALSE;
}

void TSerialDevice::TImpl::Execute()
{
    std::unique_lock guard(lock);
    // Bytes that came while the last notification read are in the queue
    // before the next wait starts, and a wait for "a byte was received"
    // reports only bytes after that: those are handed over without waiting
    // when the last notification read something (so nobody reading is no loop).
    bool unread = false;
    for (;;) {
        changed.wait(guard, [this] { return terminated || (running && handle.load() != INVALID_HANDLE_VALUE); });
        if (terminated)
            return;
        const HANDLE h = handle.load();   // read anew for every wait
        const std::uint64_t seen = generation;
        busy = true;
        guard.unlock();

        DWORD mask = EV_RXCHAR;
        bool ok = unread || Wait(h, mask);
        bool lost = false;
        if (ok && (mask & EV_RXCHAR)) {
            // Note when the bytes came, however late the main thread reads them.
            // The read total first: a read in between makes the sum smaller, never too large.
            const std::uint32_t read = listener.ReceivedTotal();
            COMSTAT stat {};
            DWORD errors = 0;
            if (ClearCommError(h, &errors, &stat))
                listener.NoteArrived(read + stat.cbInQue, false);
        } else if (!ok) {
            // A device that answers nothing any more has gone (unplugged).
            DWORD errors = 0;
            lost = !ClearCommError(h, &errors, nullptr);
        }
        unread = false;

        guard.lock();
        busy = false;
        changed.notify_all();
        if (terminated)
            return;
        if (!running || seen != generation)
            continue;
        if (!ok && !lost) {
            // Retried after a pause, so a failing device cannot make the thread spin.
            guard.unlock();
            WaitForSingleObject(stopEvent, RetryPauseMs);
            guard.lock();
            continue;
        }
        eventMask = mask;
        guard.unlock();
        const std::uint32_t before = listener.ReceivedTotal();
        HandOver(mask, lost, seen);
        if ((mask & EV_RXCHAR) && !lost && listener.ReceivedTotal() != before) {
            guard.lock();
            const bool live = running && !terminated && seen == generation;
            busy = live;   // the handle is used again: Suspend waits for this look
            guard.unlock();
            if (live) {
                COMSTAT stat {};
                DWORD errors = 0;
                unread = ClearCommError(h, &errors, &stat) && stat.cbInQue > 0;
                guard.lock();
                busy = false;
                changed.notify_all();
                guard.unlock();
            }
        }
        guard.lock();
    }
}

void TSerialDevice::TImpl::HandOver(std::uint32_t mask, bool lost, std::uint64_t seen)
{
    win32::CallOnMainThread([&] {
        {
            std::lock_guard guard(lock);
            if (terminated || !running || generation != seen)
                return;   // closed or reopened meanwhile: this event is old news
        }
        if (lost)
            listener.DeviceLost();
        else
            listener.CommEvent(mask);
    });
}

std::uint32_t TSerialDevice::TImpl::Transfer(bool write, void* buffer, std::uint16_t count)
{
    const HANDLE h = handle.load();
    OVERLAPPED& record = write ? writeRecord : readRecord;
    record.Offset = record.OffsetHigh = 0;
    DWORD moved = 0;
    const BOOL done = write ? WriteFile(h, buffer, count, &moved, &record) : ReadFile(h, buffer, count, &moved, &record);
    if (done)
        return moved;
    if (GetLastError() != ERROR_IO_PENDING)
        return 0;
    if (write) {
        // Bound the wait: twice the time the bytes take on the line, plus a margin.
        const DWORD bitsPerByte = 1 + settings.dataBits + (settings.parity ? 1 : 0) + (settings.stopBits ? 2 : 1);
        const DWORD rate = settings.bitsPerSecond ? settings.bitsPerSecond : 9600;
        const DWORD lineMs = DWORD((std::uint64_t(count) * bitsPerByte * 1000 + rate - 1) / rate);
        if (WaitForSingleObject(record.hEvent, 2 * lineMs + WriteMarginMs) == WAIT_TIMEOUT) {
            // Never sent: dropped, so it cannot leave later at another bit rate.
            PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR);
        }
    }
    moved = 0;
    const BOOL finished = GetOverlappedResult(h, &record, &moved, TRUE);
    if (finished)
        ResetEvent(record.hEvent);
    return finished || write ? moved : 0;
}

// ---------------------------------------------------------------------------

TSerialDevice::TSerialDevice(TSerialListener& listener)
    : impl_(std::make_unique<TImpl>(listener))
{
}

TSerialDevice::~TSerialDevice()
{
    Close();
    impl_.reset();   // ends the thread: nothing is delivered after this
}

bool TSerialDevice::Open(int slot)
{
    if (IsOpen())
        return true;
    const std::string name = SlotName(slot);
    if (name.empty())
        return false;
    const HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    impl_->handle.store(h);
    impl_->path = name;
    return true;
}

bool TSerialDevice::Apply(const TLineSettings& settings)
{
    const HANDLE h = impl_->handle.load();
    if (h == INVALID_HANDLE_VALUE)
        return false;
    impl_->settings = settings;
    if (!SetupComm(h, QueueSize, QueueSize))
        return false;
    DCB dcb {};
    dcb.DCBlength = sizeof(DCB);   // 28
    if (BuildCommDCBA(DefaultDcb, &dcb)) {
        dcb.BaudRate = settings.bitsPerSecond;
        dcb.ByteSize = settings.dataBits;
        dcb.Parity = settings.parity;
        dcb.StopBits = settings.stopBits;
        // Flag word 0x1 + 0x4 (CTS) + 0x10 (DTR enabled) + 0x1000 (RTS enabled); every other flag off.
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;   // the parity bit is sent, received parity is not checked
        dcb.fOutxCtsFlow = settings.ctsFlow ? TRUE : FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fTXContinueOnXoff = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.fAbortOnError = FALSE;
        dcb.fDummy2 = 0;
        dcb.wReserved = 0;
        dcb.XonLim = 400;
        dcb.XoffLim = 1600;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        dcb.ErrorChar = 0x00;
        dcb.EofChar = 0x1A;
        dcb.EvtChar = 0x0D;
        if (!SetCommState(h, &dcb))
            return false;
    }
    COMMTIMEOUTS timeOuts = TimeOuts;
    return SetCommTimeouts(h, &timeOuts) != FALSE;
}

bool TSerialDevice::EnableEvents()
{
    const HANDLE h = impl_->handle.load();
    if (h == INVALID_HANDLE_VALUE || !SetCommMask(h, ComEventMask))
        return false;
    COMMPROP prop {};
    if (!GetCommProperties(h, &prop))
        return false;
    impl_->txQueueSize = prop.dwCurrentTxQueue;
    return true;
}

void TSerialDevice::Close()
{
    const HANDLE h = impl_->handle.load();
    if (h == INVALID_HANDLE_VALUE)
        return;
    // Thread first, then the mask (it ends a wait in progress), then the handle.
    impl_->Suspend();
    SetCommMask(h, 0);
    impl_->handle.store(INVALID_HANDLE_VALUE);
    CloseHandle(h);
    impl_->path.clear();
    impl_->txQueueSize = 0;
}

bool TSerialDevice::IsOpen() const
{
    return impl_->handle.load() != INVALID_HANDLE_VALUE;
}

const std::string& TSerialDevice::Path() const
{
    return impl_->path;
}

std::uint32_t TSerialDevice::TxQueueSize() const
{
    return impl_->txQueueSize;
}

std::uint32_t TSerialDevice::Write(const void* buffer, std::uint16_t count)
{
    if (!IsOpen() || count == 0 || !buffer)
        return 0;
    return impl_->Transfer(true, const_cast<void*>(buffer), count);
}

std::uint32_t TSerialDevice::Read(void* buffer, std::uint16_t count)
{
    if (!IsOpen() || count == 0 || !buffer)
        return 0;
    return impl_->Transfer(false, buffer, count);
}

std::uint32_t TSerialDevice::InQueue() const
{
    COMSTAT stat {};
    DWORD errors = 0;
    const HANDLE h = impl_->handle.load();
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    ClearCommError(h, &errors, &stat);   // the result is not examined
    return stat.cbInQue;
}

std::uint32_t TSerialDevice::OutQueue() const
{
    COMSTAT stat {};
    DWORD errors = 0;
    const HANDLE h = impl_->handle.load();
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    ClearCommError(h, &errors, &stat);
    return stat.cbOutQue;
}

void TSerialDevice::ClearErrors() const
{
    DWORD errors = 0;
    const HANDLE h = impl_->handle.load();
    if (h != INVALID_HANDLE_VALUE)
        ClearCommError(h, &errors, nullptr);
}

// The comm API's event thread hands every received byte over at once and
// does not gather, so a waiter has nothing more to ask for here.
void TSerialDevice::Watch(std::uint32_t) {}
void TSerialDevice::EndWatch() {}

void TSerialDevice::ResumeEvents()
{
    impl_->Resume();
}

bool TSerialDevice::EventsSuspended() const
{
    std::lock_guard guard(impl_->lock);
    return !impl_->running;
}

std::uint32_t TSerialDevice::EventMask() const
{
    std::lock_guard guard(impl_->lock);
    return impl_->eventMask;
}

std::intptr_t TSerialDevice::NativeHandle() const
{
    const HANDLE h = impl_->handle.load();
    return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(h);
}

} // namespace platform
