/*
 * Opens a serial device by request count, passes its events on as notifications, and keeps a
 * record of when received bytes came in. Control runs from OpenPort through ApplySettings to the
 * resumed event thread, whose completed waits come back through CommEvent to the Do… methods and
 * their listeners. Data leaves through WriteBuffer and comes in through ReadBuffer, which advances
 * receivedTotal_. NoteArrived, fed by both the device and ReadBuffer, keeps the arrival total and
 * a ring of pauses under arrivalLock_, and FindPause hands these pauses to a reader in byte order.
 */
#include "control/port/ComPort.h"

#include <iterator>

#include "platform/MessageBox.h"
#include "platform/Tick.h"

namespace {

const char* const OpenFailedText =
    "Die angegebene Schnittstelle konnte nicht ge\xc3\xb6" "ffnet werden!\n\r"
    "Bitte pr\xc3\xbc" "fen Sie, ob eine andere Anwendung bereits auf \n\r"
    "dieses Ger\xc3\xa4t zugreift.";

// Indexed by the value of TBaudrate, so the order must match the enum: br9600 has the value 5 and
// finds 9600.
constexpr std::uint32_t Rates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600,
                                   115200, 230400, 460800, 921600};

} // namespace

std::uint32_t BaudrateValue(TBaudrate rate)
{
    const auto index = std::size_t(rate);
    return index < std::size(Rates) ? Rates[index] : 0;
}

platform::TLineSettings MakeLineSettings(TBaudrate rate, TDataBits dataBits, TStopBits stopBits, TParity parity,
                                         TFlowCtrl flowCtrl)
{
    platform::TLineSettings s;
    s.bitsPerSecond = BaudrateValue(rate);
    // The enum starts at db4 = 0, so adding 4 gives the real number of bits: db8 is 4 and becomes
    // 8.
    s.dataBits = std::uint8_t(std::uint8_t(dataBits) + 4);
    s.stopBits = std::uint8_t(stopBits);
    s.parity = std::uint8_t(parity);
    s.ctsFlow = flowCtrl == TFlowCtrl::fcHARDWARE;
    return s;
}

// ---------------------------------------------------------------------------
// TOCComTask

TOCComTask::TOCComTask(TOCComPort* port)
    : port_(port)
{
}

bool TOCComTask::Suspended() const
{
    return port_->device_->EventsSuspended();
}

std::uint32_t TOCComTask::EventMask() const
{
    return port_->device_->EventMask();
}

// ---------------------------------------------------------------------------
// TOCComPort

TOCComPort::TOCComPort(platform::TComponent* owner)
    : platform::TComponent(owner)
    , device_(std::make_unique<platform::TSerialDevice>(static_cast<platform::TSerialListener&>(*this)))
    , task_(this)
{
}

TOCComPort::~TOCComPort()
{
    // With the count at zero, ClosePort goes on to close the device however many requests were
    // still held.
    requests_ = 0;
    ClosePort();
    device_.reset();   // ends the event thread: nothing is delivered after this
}

bool TOCComPort::OpenPort(bool Quiet)
{
    // Counted before the outcome is known, so a failed open also needs its ClosePort.
    ++requests_;
    if (Open())
        return true;

    bool ok = device_->Open(int(comPort_));
    if (ok) {
        ok = ApplySettings() && device_->EnableEvents();
        if (ok) {
            // The new open count and the fresh arrival record must be in place before events
            // resume: TOCDataFilter compares Opens() on its next receive to drop a frame cut by
            // the close.
            ++opens_;
            ResetArrivals();
            device_->ResumeEvents();
        } else {
            device_->Close();
        }
    }
    if (!ok && !Quiet)
        platform::ShowMessageBox(platform::TMessageKind::Warning, platform::ApplicationName(), OpenFailedText);
    return ok;
}

bool TOCComPort::ClosePort()
{
    // A surplus ClosePort leaves the count at zero, so the next OpenPort still counts from one.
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
    // The device stops its thread first, then lets go of the handle.
    device_->Close();
}

void TOCComPort::DeviceLost()
{
    if (!Open())
        return;
    // The requests stay counted; the next OpenPort tries the device again.
    CloseDevice();
    DoError();
}

bool TOCComPort::ApplySettings()
{
    if (!Open())
        return false;
    return device_->Apply(MakeLineSettings(baudrate_, dataBits_, stopBits_, parity_, flowCtrl_));
}

bool TOCComPort::WriteText(const std::string& S)
{
    const auto count = std::uint16_t(S.size());
    // An empty text counts as written even while the port is closed, where WriteBuffer returns 0.
    if (S.empty())
        return true;
    return WriteBuffer(S.data(), count) == S.size();
}

std::uint32_t TOCComPort::WriteBuffer(const void* Buffer, std::uint16_t Count)
{
    if (!Open() || Count == 0 || !Buffer)
        return 0;
    device_->ClearErrors();
    return device_->Write(Buffer, Count);
}

std::uint32_t TOCComPort::ReadBuffer(void* Buffer, std::uint16_t Count)
{
    if (!Open() || Count == 0 || !Buffer)
        return 0;
    const std::uint32_t got = device_->Read(Buffer, Count);
    // fetch_add returns the old value, so adding got again gives the running total after this
    // read.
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
    // Makes the next arrival count as following endless silence, so its first byte is always
    // marked as a pause.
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
        // Bytes are numbered from zero, so the old total is the number of the first new byte:
        // going from 100 to 105 after 12 ms stores {100, 12}.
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

// The range is half open and the pause found stays in the ring. With a pause at 100, a call for
// 100 to 105 returns it; the next call has to start at 101, which drops it, or it would be found
// again.
bool TOCComPort::FindPause(std::uint32_t from, std::uint32_t to, TComPause& pause) const
{
    std::lock_guard lock(arrivalLock_);
    while (pauseCount_ > 0) {
        const TComPause& first = pauses_[pauseFirst_];
        if (std::int32_t(first.index - from) >= 0) {
            // Lies beyond the range, so it is kept for a later read; the ring is in arrival order,
            // so no later entry can match either.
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
        // OpenPort and ClosePort work on the count themselves. Zero forces the close, the reopen
        // makes it 1, and the saved value then restores the holders' requests, even if the new
        // device did not open.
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
    // Stored even while closed, when ApplySettings does nothing but return false; the next
    // OpenPort applies it.
    setting = value;
    ApplySettings();
}

void TOCComPort::SetBaudrate(TBaudrate value) { ChangeSetting(baudrate_, value); }
void TOCComPort::SetDatabits(TDataBits value) { ChangeSetting(dataBits_, value); }
void TOCComPort::SetStopBits(TStopBits value) { ChangeSetting(stopBits_, value); }
void TOCComPort::SetParity(TParity value) { ChangeSetting(parity_, value); }
void TOCComPort::SetFlowCtrl(TFlowCtrl value) { ChangeSetting(flowCtrl_, value); }

std::uint32_t TOCComPort::RxBufferCount() const
{
    return Open() ? device_->InQueue() : 0;
}

std::uint32_t TOCComPort::TxBufferCount() const
{
    return Open() ? device_->OutQueue() : 0;
}

std::uint32_t TOCComPort::TxBufferFree() const
{
    if (!Open())
        return 0;
    return device_->TxQueueSize() - TxBufferCount();
}

void TOCComPort::DoReceive()
{
    const std::uint32_t waiting = RxBufferCount();   // also clears the error state
    // The count is only a snapshot and can be 0; the listener fetches the bytes itself through
    // ReadBuffer.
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

// Reached from CommEvent for a line error and from DeviceLost, where the device is already closed
// when the listener is told.
void TOCComPort::DoError()
{
    device_->ClearErrors();
    if (onError_.Assigned())
        onError_(this);
}
