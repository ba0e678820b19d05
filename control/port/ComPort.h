#pragma once
// The camera link's serial port: reference-counted open of one of eight
// devices, line settings on termios, reads and writes that block the main
// thread until done, and an event thread that hands each communication event
// to the main thread and waits until it has been handled there.
#include "platform/Component.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Event.h"
#include "platform/MainThread.h"

enum class TComPort : std::uint8_t { poCOM1, poCOM2, poCOM3, poCOM4, poCOM5, poCOM6, poCOM7, poCOM8 };
enum class TBaudrate : std::uint8_t {
    br300, br600, br1200, br2400, br4800, br9600, br19200,
    br38400, br57600, br115200, br230400, br460800, br921600
};
enum class TDataBits : std::uint8_t { db4, db5, db6, db7, db8 };
enum class TStopBits : std::uint8_t { sb10, sb15, sb20 };
enum class TParity : std::uint8_t { paNONE, paODD, paEVEN, paMARK, paSPACE };
enum class TFlowCtrl : std::uint8_t { fcNONE, fcHARDWARE };

// Communication events the port waits for (the values of the Windows comm API).
constexpr std::uint32_t EV_RXCHAR = 0x0001;   // a byte was received
constexpr std::uint32_t EV_TXEMPTY = 0x0004;  // the output queue ran empty
constexpr std::uint32_t EV_CTS = 0x0008;      // CTS changed
constexpr std::uint32_t EV_DSR = 0x0010;      // DSR changed
constexpr std::uint32_t EV_ERR = 0x0080;      // framing, overrun or parity error
constexpr std::uint32_t ComEventMask = EV_RXCHAR | EV_TXEMPTY | EV_CTS | EV_DSR | EV_ERR;  // 0x9D

// Device table: poCOM1..poCOM8 are /dev/ttyUSB0../dev/ttyUSB7 unless the
// environment variable PIXWELL_COM1..PIXWELL_COM8 names another device.
// The environment is read at every open, so a slot can be re-pointed at run time.
std::string DefaultComDevice(TComPort port);
std::string ComDevicePath(TComPort port);

// Bits per second of each TBaudrate (300 .. 921600); 0 for a value out of range.
std::uint32_t BaudrateValue(TBaudrate rate);

// Turns line settings into raw-mode termios flags (what ApplySettings sends);
// false for settings termios cannot express (4 data bits, values out of range).
struct termios;
bool FillLineSettings(struct termios& tio, TBaudrate rate, TDataBits dataBits, TStopBits stopBits,
                      TParity parity, TFlowCtrl flowCtrl);

class TOCComPort;

// A pause on the line seen by the event thread: the byte with the running
// number `index` (as ReceivedTotal counts) came after `quietMs` without bytes.
struct TComPause {
    std::uint32_t index = 0;
    std::uint32_t quietMs = 0;
};

using TOnReceive = platform::TEvent<platform::TObject*, std::uint16_t>;  // Count = bytes waiting
using TOnScan = platform::TEvent<platform::TObject*, char&>;             // declared, never fired
using TNotifyEvent = platform::TEvent<platform::TObject*>;

// The event thread. Created paused with its port; it waits on the device only
// while the port has it open, and hands every completed wait to the main
// thread through the port's CommEvent, blocking until that has run.
class TOCComTask {
public:
    explicit TOCComTask(TOCComPort* port);
    virtual ~TOCComTask();   // Terminate, then join: nothing is delivered afterwards
    TOCComTask(const TOCComTask&) = delete;
    TOCComTask& operator=(const TOCComTask&) = delete;

    void Resume();      // start waiting on the port's current handle
    void Suspend();     // stop waiting; safe inside a notification, never waits for one
    void Terminate();   // end the body; wakes any wait at once
    bool Terminated() const;
    bool Suspended() const;
    std::uint32_t EventMask() const;   // events of the last completed wait

    // Called by the port after each write so an emptied output queue is reported.
    void TransmitStarted();

protected:
    virtual void Execute();          // the thread body
    virtual void DoCommEvent();      // runs on the main thread: port's CommEvent(EventMask())

private:
    friend class TOCComPort;
    std::uint32_t WaitForEvent(int fd);
    void Gather();                   // lets the next bytes collect while these are handled
    bool WaitHandled(std::unique_lock<std::mutex>& lock, std::uint64_t ticket, int fd, std::uint64_t generation);
    void DeliverPending();           // main thread side of the hand-over
    void ResetDeviceState();

    TOCComPort* port_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool terminated_ = false;
    bool running_ = false;
    bool busy_ = false;              // the body is using the handle (poll, ioctl)
    std::uint64_t generation_ = 0;   // bumped at every resume and suspend
    std::uint64_t posted_ = 0;       // last hand-over posted
    std::uint64_t postedGeneration_ = 0;
    std::uint64_t done_ = 0;         // last hand-over handled
    bool taken_ = false;             // the main thread is running the posted one
    bool lost_ = false;              // the posted hand-over reports a vanished device
    bool rxConsumed_ = true;         // the last receive notification read something
    std::uint32_t eventMask_ = 0;
    std::atomic<bool> txPending_ {false};
    int wakeFd_ = -1;                // wakes the body's poll
    std::unique_ptr<platform::TMainThreadWaker> notifier_;   // hands over to the main thread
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

// The serial port component. Everything runs on the thread that created it
// (the main thread); its notifications need that thread's Qt event loop.
class TOCComPort : public platform::TComponent {
public:
    explicit TOCComPort(platform::TComponent* owner = nullptr);
    ~TOCComPort() override;   // closes the device whatever the count, ends the thread

    // Takes one request (also when the open fails); true when the device is open afterwards.
    // A loud failure (Quiet false) shows the German warning box.
    bool OpenPort(bool Quiet);
    // Gives back one request; closes when none is left. True when no request is left.
    bool ClosePort();
    // Applies line settings to the open device; false when closed or refused.
    virtual bool ApplySettings();

    // True when all bytes of S were written (an empty S is always true).
    bool WriteText(const std::string& S);
    // Writes Count bytes and waits until they have left the output queue; returns the
    // bytes written, 0 while closed. A write held up by CTS gives up after a time
    // computed from Count and the bit rate (twice the line time plus 250 ms); the
    // bytes not yet sent are then discarded and not counted.
    std::uint32_t WriteBuffer(const void* Buffer, std::uint16_t Count);
    // Reads up to Count bytes: returns when Count bytes came, 40 ms passed between
    // two bytes, or 10 ms + 1 ms x Count passed in all; 0 while closed.
    std::uint32_t ReadBuffer(void* Buffer, std::uint16_t Count);

    // Runs on the main thread for every completed wait; fires one notification:
    // the first of receive, transmit, error, CTS, DSR whose bit is set.
    void CommEvent(std::uint32_t Mask);

    // Properties.
    TComPort ComPort() const { return comPort_; }
    void SetComPort(TComPort value);   // reopens quietly on the new device when requests > 0
    TBaudrate Baudrate() const { return baudrate_; }
    void SetBaudrate(TBaudrate value);
    TDataBits Databits() const { return dataBits_; }
    void SetDatabits(TDataBits value);
    TStopBits StopBits() const { return stopBits_; }
    void SetStopBits(TStopBits value);
    TParity Parity() const { return parity_; }
    void SetParity(TParity value);
    TFlowCtrl FlowCtrl() const { return flowCtrl_; }
    void SetFlowCtrl(TFlowCtrl value);

    std::uint32_t RxBufferCount() const;   // bytes waiting in the input queue; 0 while closed
    std::uint32_t TxBufferCount() const;   // bytes waiting in the output queue; 0 while closed
    std::uint32_t TxBufferFree() const;    // queue size minus TxBufferCount; 0 while closed
    std::int32_t Requests() const { return requests_; }
    void SetRequests(std::int32_t value) { requests_ = value; }
    bool Open() const { return handle_.load() >= 0; }

    // Running count of the bytes read through ReadBuffer since construction
    // (wraps at 2^32). The input queue's count alone cannot tell that bytes came
    // in while a receive listener was reading them away; this can.
    std::uint32_t ReceivedTotal() const { return receivedTotal_.load(std::memory_order_relaxed); }
    // Successful opens since construction: what is read after an open does not
    // continue what was read before it.
    std::uint32_t Opens() const { return opens_; }

    // When bytes arrived on the line, as the event thread saw them: a busy main
    // thread reads late, but silence is judged by the line's clock (ticks of
    // platform::GetTickCount). Pauses shorter than PauseMarkMs are not kept.
    static constexpr std::uint32_t PauseMarkMs = 10;
    // Bytes known to have arrived since construction (counted like ReceivedTotal,
    // so ArrivedTotal() - ReceivedTotal() have arrived and wait unread).
    std::uint32_t ArrivedTotal() const;
    // Tick of the latest sign of bytes arriving.
    std::uint32_t LastArrivalTick() const;
    // The first pause before a byte numbered from..to-1 (wrapping); pauses
    // before `from` are forgotten. False when there is none.
    bool FindPause(std::uint32_t from, std::uint32_t to, TComPause& pause) const;

    // The open device's descriptor, -1 while closed (for inspection only).
    int Handle() const { return handle_.load(); }
    // Device path of the current open (empty while closed).
    const std::string& DevicePath() const { return devicePath_; }

    // Events.
    TOnReceive& OnReceive() { return onReceive_; }
    TOnScan& OnScan() { return onScan_; }
    TNotifyEvent& OnTransmit() { return onTransmit_; }
    TNotifyEvent& OnCTSChanged() { return onCTSChanged_; }
    TNotifyEvent& OnDSRChanged() { return onDSRChanged_; }
    TNotifyEvent& OnError() { return onError_; }

    TOCComTask& Task() { return *task_; }

protected:
    virtual void DoReceive();
    virtual void DoTransmit();
    virtual void DoScan(char& Ch);
    virtual void DoCTSChanged();
    virtual void DoDSRChanged();
    virtual void DoError();

private:
    friend class TOCComTask;
    template <class T>
    void ChangeSetting(T& setting, T value);
    void CloseDevice();
    void ReleaseHandle();
    void DeviceLost();          // main thread: the body saw a hang-up
    void ClearError() const;    // discards line errors seen so far
    bool errorCountsKnown() const;
    bool TakeLineError(int fd); // event thread: new line errors since the last look
    // Either thread: at least `total` bytes had arrived by now (`full`: the input
    // queue is full, so more may be arriving behind it).
    void NoteArrived(std::uint32_t total, bool full);
    void ResetArrivals();
    std::uint32_t QueueCount(unsigned long request) const;

    std::unique_ptr<TOCComTask> task_;
    std::atomic<int> handle_ {-1};
    std::int32_t requests_ = 0;
    std::uint32_t txQueueSize_ = 0;
    TStopBits stopBits_ = TStopBits::sb10;
    TDataBits dataBits_ = TDataBits::db8;
    TBaudrate baudrate_ = TBaudrate::br921600;
    TParity parity_ = TParity::paNONE;
    TFlowCtrl flowCtrl_ = TFlowCtrl::fcNONE;
    TComPort comPort_ = TComPort::poCOM1;
    std::string devicePath_;
    std::atomic<std::uint32_t> receivedTotal_ {0};
    std::uint32_t opens_ = 0;

    // Arrival record, written by the event thread and by reads.
    static constexpr std::size_t PauseCapacity = 16;
    mutable std::mutex arrivalLock_;
    std::uint32_t arrivedTotal_ = 0;
    std::uint32_t lastArrival_ = 0;
    bool arrivalSeen_ = false;
    mutable std::array<TComPause, PauseCapacity> pauses_ {};
    mutable std::size_t pauseFirst_ = 0;
    mutable std::size_t pauseCount_ = 0;

    // Line error counters (TIOCGICOUNT) seen so far; both threads look at them.
    mutable std::mutex errorLock_;
    mutable bool errorCounts_ = false;
    mutable std::uint64_t errorSeen_ = 0;

    TOnReceive onReceive_;
    TOnScan onScan_;
    TNotifyEvent onTransmit_;
    TNotifyEvent onCTSChanged_;
    TNotifyEvent onDSRChanged_;
    TNotifyEvent onError_;
};
