#include "control/link/CamCtrl.h"

#include "platform/HashEscapes.h"
#include "platform/MessageLoop.h"

#include <algorithm>
#include <stdexcept>

const TChannelTable TransmitChannelTable = {
    16, 22, 28, 34, 40, 46, 52, 58, 64, 70, 76, 82, 88, 94, 100, 106};
const TChannelTable ReceiveChannelTable = {
    1, 7, 13, 19, 25, 31, 37, 43, 49, 55, 61, 67, 73, 79, 85, 91};

const char* const ConfigTemplate = "#211#1#142#8#28#64#224#0#0#0#0#231#0#0#0#0#231#35#239";
const char* const RequestTemplate =
    "#222#2#231#3#50#1#2#3#4#5#6#7#8#9#10#11#12#13#14#15#16#17#18#19#20#21#22#23#24#25#26";

namespace {

// Numbers the text messages; shared by the library, wraps from 255 to 0.
std::uint8_t MessageCounter = 0;

constexpr int FrameLength = 31;
constexpr int LeadingZeros = 15;
constexpr int ImageRepeats = 4;
constexpr int MessageRepeats = 5;

} // namespace

std::string DecodeEscapes(const std::string& S)
{
    return platform::DecodeHashEscapes(S);
}

TOCCamControl::TOCCamControl(platform::TComponent* owner)
    : platform::TComponent(owner)
{
    FCaptureTimer.SetInterval(CaptureIntervalMs);
    FCaptureTimer.SetSingleShot(false);
    // A coarse timer may fire 5 % early (3325 ms measured).
    FCaptureTimer.SetPrecise(true);
    FCaptureTimer.SetHandler([this] { CaptureTick(this); });
}

TOCCamControl::~TOCCamControl() = default;

void TOCCamControl::SetChannel(TOCChannel channel)
{
    // The channel tables have 16 entries; a wider value would index past them.
    if (static_cast<std::uint8_t>(channel) > static_cast<std::uint8_t>(TOCChannel::ch15))
        return;
    FChannel = channel;
}

void TOCCamControl::SendConfig(const TChannelTable& table, const std::string& tmpl)
{
    std::string word = DecodeEscapes(tmpl);
    word.push_back(static_cast<char>(table[static_cast<std::uint8_t>(FChannel) & 0x0F]));
    if (FComPort)
        FComPort->WriteText(word);
}

void TOCCamControl::EnterTransmitMode()
{
    if (!FComPort)
        return;
    FComPort->SetFlowCtrl(TFlowCtrl::fcHARDWARE);
    FComPort->SetBaudrate(TBaudrate::br9600);
    FComPort->WriteText(std::string(LeadingZeros, '\0'));
    SendConfig(TransmitChannelTable, ConfigTemplate);
}

void TOCCamControl::EnterReceiveMode()
{
    SendConfig(ReceiveChannelTable, ConfigTemplate);

    const platform::TGuard<TOCCamControl> self(this);
    const platform::TGuard<TOCComPort> port(FComPort);
    // Bytes the receive path has read plus those still waiting: the receive
    // notification keeps reading during the wait, so the input queue alone
    // may never grow by ten. The total wraps; only differences count.
    const auto arrived = [port] {
        return port ? port->ReceivedTotal() + port->RxBufferCount() : 0u;
    };
    const std::uint32_t start = arrived();
    const auto done = [&] { return std::uint32_t(arrived() - start) >= ReceiveWaitBytes; };
    if (port)
        port->WatchArrivals(start + ReceiveWaitBytes);   // bytes reach us as they come
    if (!done()) {
        // Handle messages while waiting, but sleep in between: the wait ends
        // on the deadline or as soon as the bytes have come in.
        platform::WaitMessages(ReceiveWaitMs, [&] { return !self || done(); });
        if (!self) {
            if (port)
                port->EndWatch();
            return;   // destroyed by something handled during the wait
        }
    }
    if (port)
        port->EndWatch();

    if (FComPort) {
        FComPort->SetFlowCtrl(TFlowCtrl::fcNONE);
        FComPort->SetBaudrate(TBaudrate::br921600);
    }
}

void TOCCamControl::DoSendMessage(const std::string& m)
{
    const std::string t = DecodeEscapes(m);
    const std::size_t L = std::min<std::size_t>(t.size(), MaxMessageLength);
    std::uint8_t frame[FrameLength] = {222, 2, 231, 1};
    frame[4] = static_cast<std::uint8_t>(L);
    frame[5] = MessageCounter++;
    std::copy_n(t.begin(), L, frame + 6);

    EnterTransmitMode();
    for (int i = 0; i < MessageRepeats; ++i)
        if (FComPort)
            FComPort->WriteBuffer(frame, FrameLength);
    EnterReceiveMode();
}

void TOCCamControl::DoRequestImage()
{
    const platform::TGuard<TOCCamControl> self(this);
    FOnImageRequestSent(this);
    if (!self)
        return;
    EnterTransmitMode();
    for (int i = 0; i < ImageRepeats; ++i)
        if (FComPort)
            FComPort->WriteText(DecodeEscapes(RequestTemplate));
    EnterReceiveMode();
    if (self)
        FOnImageRequestDone(this);
}

void TOCCamControl::Run(const TCommand& cmd)
{
    if (FBusy) {
        // The running command is waiting and handling events; its bytes must
        // not be mixed with ours, so ours waits its turn.
        if (cmd.image) {
            // One picture on its way is enough: the camera is sending it at the
            // fast rate, and switching the line again would cut it off.
            auto queued = std::find_if(FPending.begin(), FPending.end(), [](const TCommand& c) { return c.image; });
            if (queued != FPending.end() && queued->fromTimer && !cmd.fromTimer) {
                queued->fromTimer = false;   // goes out for the caller now: a stop no longer takes it back
                return;
            }
            if (queued == FPending.end() && !FCurrentIsImage) {
                FPending.push_back(cmd);
                return;
            }
            // Dropped: a caller is told, so nobody waits for this request's picture.
            if (!cmd.fromTimer)
                FOnImageRequestDropped(this);
            return;
        }
        // A user's text is never lost without a word.
        const auto texts = std::count_if(FPending.begin(), FPending.end(), [](const TCommand& c) { return !c.image; });
        if (static_cast<std::size_t>(texts) >= MaxPendingTexts)
            throw std::runtime_error("The text was not sent: " + std::to_string(MaxPendingTexts)
                                     + " texts are already waiting for the camera link. Send it again once they have gone out.");
        FPending.push_back(cmd);
        return;
    }

    const platform::TGuard<TOCCamControl> self(this);
    FBusy = true;
    TCommand next = cmd;
    for (;;) {
        FCurrentIsImage = next.image;
        if (next.image)
            DoRequestImage();
        else
            DoSendMessage(next.text);
        if (!self)
            return;
        if (next.image && FArmAfterImage) {
            // The request a tick stood for has ended: the interval starts now.
            FArmAfterImage = false;
            if (FAutoCapture) {
                FCaptureTimer.SetInterval(CaptureIntervalMs);
                FCaptureTimer.Start();
            }
        }
        if (FPending.empty())
            break;
        next = std::move(FPending.front());
        FPending.pop_front();
    }
    FCurrentIsImage = false;
    FBusy = false;
}

void TOCCamControl::SendMessage(const std::string& m)
{
    Run(TCommand {false, false, m});
}

void TOCCamControl::RequestImage()
{
    Run(TCommand {true, false, {}});
}

void TOCCamControl::StartAutoCapture()
{
    FAutoCapture = true;
    FCaptureTimer.SetInterval(1);
    FCaptureTimer.Start();
}

void TOCCamControl::StopAutoCapture()
{
    FAutoCapture = false;
    FArmAfterImage = false;
    FCaptureTimer.Stop();
    // A capture the timer queued behind a running text would still change the
    // picture after the user stopped: take it back.
    std::erase_if(FPending, [](const TCommand& c) { return c.fromTimer; });
}

void TOCCamControl::CaptureTick(platform::TObject* /*Sender*/)
{
    FCaptureTimer.Stop();
    // On a closed port the request sends nothing and takes its full wait; the
    // ticks go on, so sending resumes once the port is open again. A vanished
    // device ends automatic capture where the port reports it (the panel's
    // wiring of the shared components).
    //
    // The timer is armed again when this tick's request has ended; one that
    // waits behind a text, or is dropped for a picture already on its way,
    // counts from the end of that command. A stop handled meanwhile sticks.
    FArmAfterImage = true;
    Run(TCommand {true, true, {}});
}
