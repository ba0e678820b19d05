#include "control/link/ComFilter.h"

#include <QTimer>

#include <algorithm>
#include <cstring>

#include "control/port/ComPort.h"
#include "platform/Tick.h"

TOCDataFilter::TOCDataFilter(QObject* owner)
    : QObject(owner)
    , packetTimer_(new QTimer(this))
{
    packetTimer_->setSingleShot(true);
    packetTimer_->setInterval(int(PacketTimeout));
    connect(packetTimer_, &QTimer::timeout, this, &TOCDataFilter::PacketTimerTick);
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

void TOCDataFilter::ComReceive(QObject* /*Sender*/, std::uint16_t Count)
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
    const auto got = port_->ReadBuffer(buffer.data(), n);
    // Bytes that waited for this notification came before any time-out the
    // timer has not yet acted on: they continue the frame (only the tick drops it).
    Frame(buffer.data(), std::uint16_t(std::min<std::uint32_t>(got, n)));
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
    // starting a Qt timer for every frame would allocate on every notification.
    collected_ = 0;
    state_ = fsHunting;
}

void TOCDataFilter::ArmTimer()
{
    if (!packetTimer_->isActive())
        packetTimer_->start(int(PacketTimeout));
}

void TOCDataFilter::PacketTimerTick()
{
    if (state_ != fsCollecting)
        return;
    const std::uint32_t elapsed = platform::GetTickCount() - lastAppend_;
    if (elapsed < PacketTimeout) {
        packetTimer_->start(int(PacketTimeout - elapsed));
        return;
    }
    // The line was not silent if bytes wait for us: the receive notification
    // comes first, as Windows delivers a timer's message only when no other waits.
    if (port_ && port_->OnReceive().IsBoundTo(this) && port_->RxBufferCount() > 0) {
        packetTimer_->start(RecheckMs);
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
