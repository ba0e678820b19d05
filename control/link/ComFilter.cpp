#include "control/link/ComFilter.h"

#include <algorithm>
#include <cstring>

#include "control/port/ComPort.h"
#include "platform/Tick.h"

TOCDataFilter::TOCDataFilter(platform::TComponent* owner)
    : platform::TComponent(owner)
{
    packetTimer_.SetSingleShot(true);
    packetTimer_.SetInterval(int(PacketTimeout));
    packetTimer_.SetHandler([this] { PacketTimerTick(); });
}

TOCDataFilter::~TOCDataFilter()
{
    // The port may outlive us; it must not call into a dead filter.
    if (port_ && port_->OnReceive().IsBoundTo(this))
        port_->OnReceive().Clear();
}

void TOCDataFilter::SetComPort(TOCComPort* port)
{
    if (port_)
        port_->OnReceive().Clear();
    port_ = port;
    if (port_) {
        port_->OnReceive().Bind(this, &TOCDataFilter::ComReceive);
        portOpens_ = port_->Opens();
    }
}

void TOCDataFilter::ComReceive(platform::TObject* /*Sender*/, std::uint16_t Count)
{
    const std::uint16_t n = std::min<std::uint16_t>(Count, ReadCap);
    if (n == 0 || !port_)
        return;
    // A frame cut by a close is not continued with what comes after the next open.
    if (port_->Opens() != portOpens_) {
        portOpens_ = port_->Opens();
        ResetPacket();
    }
    TDataBlock buffer;   // uninitialised on purpose: only the bytes read are looked at
    const std::uint32_t first = port_->ReceivedTotal();
    const auto got = std::uint16_t(std::min<std::uint32_t>(port_->ReadBuffer(buffer.data(), n), n));
    FramePaused(first, buffer.data(), got);
    if (got > 0 && port_)
        lastAppend_ = port_->LastArrivalTick();
}

// Bytes numbered from `first` on, as the port counts them: a pause the port
// saw among them that is as long as the time-out ends the partial frame there.
// Only what arrived counts, not when the main thread got to read it.
void TOCDataFilter::FramePaused(std::uint32_t first, const std::uint8_t* Data, std::uint16_t Count)
{
    std::uint16_t pos = 0;
    std::uint32_t from = first;
    TComPause pause;
    // (A listener may have destroyed the port: then the rest is framed as it is.)
    while (port_ && port_->FindPause(from, first + Count, pause)) {
        const auto at = std::uint16_t(pause.index - first);
        Frame(Data + pos, std::uint16_t(at - pos));
        if (pause.quietMs >= PacketTimeout)
            ResetPacket();
        pos = at;
        from = pause.index + 1;
    }
    Frame(Data + pos, std::uint16_t(Count - pos));
}

void TOCDataFilter::ProcessBytes(const std::uint8_t* Data, std::uint16_t Count)
{
    // Bytes handed in directly arrive now: when the time-out has passed since
    // the last bytes appended, the partial frame is gone even if the timer's
    // tick has not been handled yet.
    if (Count && Data && state_ == fsCollecting && platform::GetTickCount() - lastAppend_ >= PacketTimeout)
        ResetPacket();
    Frame(Data, Count);
}

void TOCDataFilter::Frame(const std::uint8_t* Data, std::uint16_t Count)
{
    const std::uint16_t n = std::min<std::uint16_t>(Count, ReadCap);
    if (n == 0 || !Data)
        return;
    const std::uint32_t now = platform::GetTickCount();

    std::uint16_t pos = 0;
    while (pos < n || state_ == fsComplete) {
        switch (state_) {
        case fsHunting: {
            const void* hit = std::memchr(Data + pos, SyncByte, n - pos);
            if (!hit)
                return;
            const auto k = std::uint16_t(static_cast<const std::uint8_t*>(hit) - Data);
            lastAppend_ = now;
            Append(Data + k, 1);
            pos = std::uint16_t(k + 1);
            state_ = fsCollecting;
            break;
        }
        case fsCollecting: {
            const auto m = std::min<std::uint16_t>(std::uint16_t(n - pos), std::uint16_t(FrameLength - collected_));
            lastAppend_ = now;
            Append(Data + pos, m);
            pos = std::uint16_t(pos + m);
            if (collected_ >= FrameLength)
                state_ = fsComplete;
            break;
        }
        case fsComplete:
            ResetPacket();
            std::memmove(packet_.data(), packet_.data() + 1, PacketLength);
            DataAvail();
            break;
        }
    }
    if (state_ == fsCollecting)
        ArmTimer();
}

void TOCDataFilter::Append(const std::uint8_t* bytes, std::uint16_t count)
{
    std::memcpy(packet_.data() + collected_, bytes, count);
    collected_ = std::uint16_t(collected_ + count);
}

void TOCDataFilter::ResetPacket()
{
    // The timer is left running: its tick finds nothing to drop. Stopping and
    // starting a timer for every frame would allocate on every notification.
    collected_ = 0;
    state_ = fsHunting;
}

void TOCDataFilter::ArmTimer()
{
    if (!packetTimer_.Active())
        packetTimer_.Start(int(PacketTimeout));
}

void TOCDataFilter::PacketTimerTick()
{
    if (state_ != fsCollecting)
        return;
    if (port_ && port_->Open() && port_->OnReceive().IsBoundTo(this)) {
        // Bytes that arrived and wait unread: their own pause decides. A main
        // thread too busy to read them is no silence on the line.
        const std::uint32_t read = port_->ReceivedTotal();
        if (port_->ArrivedTotal() != read) {
            TComPause pause;
            if (port_->FindPause(read, read + 1, pause) && pause.quietMs >= PacketTimeout)
                ResetPacket();
            else
                packetTimer_.Start(RecheckMs);   // they continue the frame; their notification comes
            return;
        }
    }
    const std::uint32_t elapsed = platform::GetTickCount() - lastAppend_;
    if (elapsed < PacketTimeout) {
        packetTimer_.Start(int(PacketTimeout - elapsed));
        return;
    }
    ResetPacket();
}

void TOCDataFilter::DataAvail()
{
    switch (packet_[0] & 0xE0) {
    case 0x40:
        onImageData_(this, packet_, PacketLength);
        break;
    case 0xA0:
        onConsoleData_(this, packet_, PacketLength);
        break;
    default:
        break;   // other kinds are dropped
    }
}
