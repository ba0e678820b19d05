#pragma once
// Cuts the port's byte stream into 26-byte packets: hunts for the sync byte,
// collects a 28-byte frame behind it, drops a partial frame after 200 ms
// without new bytes, and routes complete packets by their kind bits.
#include "platform/Component.h"

#include <array>
#include <cstdint>

#include "control/port/ComPort.h"
#include "platform/Event.h"

#include "platform/Timer.h"

// Packet store and read buffer; a packet is its first 26 bytes.
using TDataBlock = std::array<std::uint8_t, 8193>;
// (Sender = the filter, Data = the packet store, count = PacketLength)
using TOnDataAvail = platform::TEvent<platform::TObject*, const TDataBlock&, std::uint16_t>;

class TOCDataFilter : public platform::TComponent {
public:
    static constexpr std::uint8_t SyncByte = 0xDB;
    static constexpr std::uint16_t PacketLength = 26;
    static constexpr std::uint16_t FrameLength = 1 + PacketLength + 1;
    static constexpr std::uint16_t ReadCap = 8193;
    static constexpr std::uint32_t PacketTimeout = 200;   // ms of silence that drop a partial frame
    static constexpr int RecheckMs = 10;   // a due time-out waits this long for bytes that continue the frame
    static_assert(PacketTimeout >= TOCComPort::PauseMarkMs, "the port keeps every pause that drops a frame");

    enum TFilterState : std::uint8_t { fsHunting = 0, fsCollecting = 1, fsComplete = 2 };

    explicit TOCDataFilter(platform::TComponent* owner = nullptr);
    ~TOCDataFilter() override;   // unbinds from its port if still bound there

    // Binding: clears the old port's OnReceive, takes the new port's single OnReceive.
    // nullptr only unbinds.
    TOCComPort* ComPort() const { return port_; }
    void SetComPort(TOCComPort* port);

    TOnDataAvail& OnImageData() { return onImageData_; }
    TOnDataAvail& OnConsoleData() { return onConsoleData_; }

    // The port's OnReceive handler: reads up to min(Count, 8193) bytes from the
    // filter's own port and frames them. Sender is not used. A partial frame
    // from before the port was last reopened is dropped first, and so is one
    // that the line's pauses (as the port saw them arrive) left 200 ms or more
    // without bytes, however late the main thread reads.
    void ComReceive(platform::TObject* Sender, std::uint16_t Count);
    // Frames bytes as if they had just arrived on the line (at most 8193).
    void ProcessBytes(const std::uint8_t* Data, std::uint16_t Count);
    // Drops any partial frame: collected 0, hunting, time-out no longer pending.
    void ResetPacket();

    TFilterState State() const { return state_; }
    std::uint16_t Collected() const { return collected_; }
    // True while a partial frame's time-out is pending (exactly while collecting).
    bool PacketTimerActive() const { return state_ == fsCollecting; }
    const TDataBlock& Packet() const { return packet_; }
    // The partial frame's time-out, for inspection.
    platform::TTimer& PacketTimer() { return packetTimer_; }

protected:
    // Called once for every complete packet; routes it by packet[0] AND 0xE0.
    virtual void DataAvail();

private:
    void Frame(const std::uint8_t* Data, std::uint16_t Count);
    void Append(const std::uint8_t* bytes, std::uint16_t count);
    void PacketTimerTick();
    void ArmTimer();
    void FramePaused(std::uint32_t first, const std::uint8_t* Data, std::uint16_t Count);

    platform::TGuard<TOCComPort> port_;
    platform::TTimer packetTimer_;
    TFilterState state_ = fsHunting;
    TDataBlock packet_ {};
    TOnDataAvail onImageData_;
    TOnDataAvail onConsoleData_;
    std::uint16_t collected_ = 0;
    std::uint32_t lastAppend_ = 0;   // tick at which the last bytes appended arrived
    std::uint32_t portOpens_ = 0;    // the port's Opens() the partial frame belongs to
};
