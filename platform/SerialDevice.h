#pragma once
// The serial device under the camera link's port: exclusive open of one of
// eight slots, line settings, reads and writes that block until done, the
// counts of the two queues, and an event thread that waits for the device's
// communication events and hands each one to the main thread, waiting there
// until it has been handled.
//
// Everything but the listener's NoteArrived/ReceivedTotal runs on the main
// thread (the thread that made the device; it must run a message loop).
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Communication events (the values of the Windows comm API).
constexpr std::uint32_t EV_RXCHAR = 0x0001;   // a byte was received
constexpr std::uint32_t EV_TXEMPTY = 0x0004;  // the output queue ran empty
constexpr std::uint32_t EV_CTS = 0x0008;      // CTS changed
constexpr std::uint32_t EV_DSR = 0x0010;      // DSR changed
constexpr std::uint32_t EV_ERR = 0x0080;      // framing, overrun or parity error
constexpr std::uint32_t ComEventMask = EV_RXCHAR | EV_TXEMPTY | EV_CTS | EV_DSR | EV_ERR;   // 0x9D

constexpr int SerialSlots = 8;

struct TLineSettings {
    std::uint32_t bitsPerSecond = 921600;
    std::uint8_t dataBits = 8;   // 4..8
    std::uint8_t stopBits = 0;   // 0 one, 1 one and a half, 2 two
    std::uint8_t parity = 0;     // 0 none, 1 odd, 2 even, 3 mark, 4 space (sent, never checked)
    bool ctsFlow = false;        // CTS output flow control; DTR and RTS stay raised
};

// What the event thread reports; the port implements it.
class TSerialListener {
public:
    // Main thread, one at a time; the event thread waits until it returns.
    virtual void CommEvent(std::uint32_t mask) = 0;
    // Main thread: the open device went away (unplugged); the listener closes it.
    virtual void DeviceLost() = 0;
    // Any thread: bytes read through Read since the device was made (wrapping).
    virtual std::uint32_t ReceivedTotal() const = 0;
    // Any thread: at least `total` bytes (counted as ReceivedTotal) have
    // arrived by now; `full`: the input queue is full, more may wait behind it.
    virtual void NoteArrived(std::uint32_t total, bool full) = 0;
    // Event thread: between its look at ReceivedTotal and at the input queue
    // (a test can widen that window).
    virtual void QueueLook() {}

protected:
    ~TSerialListener() = default;
};

class TSerialDevice {
public:
    explicit TSerialDevice(TSerialListener& listener);
    ~TSerialDevice();   // closes; ends the event thread; nothing is delivered afterwards
    TSerialDevice(const TSerialDevice&) = delete;
    TSerialDevice& operator=(const TSerialDevice&) = delete;

    // Name of slot 0..7 as the platform knows it ("COM1:".. on Windows); empty out of range.
    static std::string SlotName(int slot);

    // Opens slot 0..7 for exclusive reading and writing, with an empty input
    // queue (what the device received before is dropped); false when missing or in use.
    bool Open(int slot);
    // Queue sizes, line settings and read time-outs; false when closed or refused.
    bool Apply(const TLineSettings& settings);
    // Enables the communication events and reads the transmit queue size.
    bool EnableEvents();
    // Stops the event thread (never waits for a hand-over in progress: this
    // may run inside one), disables the events, closes. Nothing while closed.
    void Close();
    bool IsOpen() const;
    // Of the current open: its device path or name; empty while closed.
    const std::string& Path() const;
    // Transmit queue size the device reported at open; 0 while closed.
    std::uint32_t TxQueueSize() const;

    // Writes and waits until the bytes are sent; returns the bytes written.
    std::uint32_t Write(const void* buffer, std::uint16_t count);
    // Reads up to count bytes: returns when count bytes came, 40 ms passed
    // between two bytes, or 10 ms + 1 ms x count in all.
    std::uint32_t Read(void* buffer, std::uint16_t count);
    // Bytes in the input / output queue; each also clears the line error state.
    std::uint32_t InQueue() const;
    std::uint32_t OutQueue() const;
    // Discards the line errors seen so far.
    void ClearErrors() const;

    // Someone waits until `target` bytes (counted as ReceivedTotal counts,
    // read or waiting) have arrived: until EndWatch, received bytes are
    // handed over as they come, and once they are in the main thread is
    // woken, also while it is inside a notification nothing can be handed to.
    void Watch(std::uint32_t target);
    void EndWatch();

    // The event thread: resumed at every successful open (after EnableEvents),
    // suspended by Close, told to end by the destructor.
    void ResumeEvents();
    bool EventsSuspended() const;
    std::uint32_t EventMask() const;   // events of the last completed wait

    // For inspection: the open descriptor or handle as a number, -1 while closed.
    std::intptr_t NativeHandle() const;

    struct TImpl;

private:
    std::unique_ptr<TImpl> impl_;
};

} // namespace platform
