#pragma once
// The camera link's serial port: reference-counted open of one of eight
// devices, line settings, reads and writes that block the main thread until
// done, and an event thread that hands each communication event to the main
// thread and waits until it has been handled there. The device itself is the
// platform's (platform/SerialDevice.h).
#include "platform/Component.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Event.h"
#include "platform/SerialDevice.h"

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
using platform::EV_RXCHAR;
using platform::EV_TXEMPTY;
using platform::EV_CTS;
using platform::EV_DSR;
using platform::EV_ERR;
using platform::ComEventMask;   // 0x9D

// Bits per second of each TBaudrate (300 .. 921600); 0 for a value out of range.
std::uint32_t BaudrateValue(TBaudrate rate);
// The line settings as the device takes them.
platform::TLineSettings MakeLineSettings(TBaudrate rate, TDataBits dataBits, TStopBits stopBits, TParity parity,
                                         TFlowCtrl flowCtrl);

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
// thread through the port's CommEvent, blocking until that has run. The
// platform's serial device runs it; this is the port's view of it.
class TOCComTask {
public:
    explicit TOCComTask(TOCComPort* port);
    TOCComTask(const TOCComTask&) = delete;
    TOCComTask& operator=(const TOCComTask&) = delete;

    bool Suspended() const;
    std::uint32_t EventMask() const;   // events of the last completed wait

private:
    TOCComPort* port_;
};

// The serial port component. Everything runs on the thread that created it
// (the main thread); its notifications need that thread's message loop.
class TOCComPort : public platform::TComponent, private platform::TSerialListener {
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
    void CommEvent(std::uint32_t Mask) override;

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
    bool Open() const { return device_->IsOpen(); }

    // Running count of the bytes read through ReadBuffer since construction
    // (wraps at 2^32). The input queue's count alone cannot tell that bytes came
    // in while a receive listener was reading them away; this can.
    std::uint32_t ReceivedTotal() const override { return receivedTotal_.load(std::memory_order_relaxed); }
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
    // Someone waits until `target` bytes (counted as ReceivedTotal counts,
    // read or waiting) have arrived: until EndWatch, received bytes reach the
    // main thread as they come, and it is woken when they are in.
    void WatchArrivals(std::uint32_t target) { device_->Watch(target); }
    void EndWatch() { device_->EndWatch(); }
    // The first pause before a byte numbered from..to-1 (wrapping); pauses
    // before `from` are forgotten. False when there is none.
    bool FindPause(std::uint32_t from, std::uint32_t to, TComPause& pause) const;

    // The open device's descriptor or handle, -1 while closed (for inspection only).
    std::intptr_t Handle() const { return device_->NativeHandle(); }
    // Device path of the current open (empty while closed).
    const std::string& DevicePath() const { return device_->Path(); }

    // Events.
    TOnReceive& OnReceive() { return onReceive_; }
    TOnScan& OnScan() { return onScan_; }
    TNotifyEvent& OnTransmit() { return onTransmit_; }
    TNotifyEvent& OnCTSChanged() { return onCTSChanged_; }
    TNotifyEvent& OnDSRChanged() { return onDSRChanged_; }
    TNotifyEvent& OnError() { return onError_; }

    TOCComTask& Task() { return task_; }

protected:
    virtual void DoReceive();
    virtual void DoTransmit();
    virtual void DoScan(char& Ch);
    virtual void DoCTSChanged();
    virtual void DoDSRChanged();
    virtual void DoError();
    // On the event thread, between its look at the read total and at the
    // input queue (a test can widen that window).
    void QueueLook() override {}

private:
    friend class TOCComTask;
    template <class T>
    void ChangeSetting(T& setting, T value);
    void CloseDevice();
    void DeviceLost() override;   // main thread: the device vanished
    // Either thread: at least `total` bytes had arrived by now (`full`: the input
    // queue is full, so more may be arriving behind it).
    void NoteArrived(std::uint32_t total, bool full) override;
    void ResetArrivals();

    std::unique_ptr<platform::TSerialDevice> device_;
    TOCComTask task_;
    std::int32_t requests_ = 0;
    TStopBits stopBits_ = TStopBits::sb10;
    TDataBits dataBits_ = TDataBits::db8;
    TBaudrate baudrate_ = TBaudrate::br921600;
    TParity parity_ = TParity::paNONE;
    TFlowCtrl flowCtrl_ = TFlowCtrl::fcNONE;
    TComPort comPort_ = TComPort::poCOM1;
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

    TOnReceive onReceive_;
    TOnScan onScan_;
    TNotifyEvent onTransmit_;
    TNotifyEvent onCTSChanged_;
    TNotifyEvent onDSRChanged_;
    TNotifyEvent onError_;
};
