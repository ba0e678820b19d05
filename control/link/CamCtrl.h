#pragma once
// Commands to the radio transceiver: configuration word, image request,
// text messages, and automatic capture.
#include "control/port/ComPort.h"
#include "platform/Event.h"
#include "platform/Timer.h"

#include "platform/Component.h"
#include <array>
#include <cstdint>
#include <deque>
#include <string>

enum class TOCChannel : std::uint8_t {
    ch0, ch1, ch2, ch3, ch4, ch5, ch6, ch7,
    ch8, ch9, ch10, ch11, ch12, ch13, ch14, ch15
};

using TChannelTable = std::array<std::uint8_t, 16>;

// Channel byte of the configuration word, indexed by channel.
extern const TChannelTable TransmitChannelTable;   // 16 + 6 * c
extern const TChannelTable ReceiveChannelTable;    // 1 + 6 * c

// Fixed frames in '#' notation.
extern const char* const ConfigTemplate;
extern const char* const RequestTemplate;

// '#' and up to three decimal digits stand for the byte of that value (mod 256).
std::string DecodeEscapes(const std::string& S);

class TOCCamControl : public platform::TComponent {
public:
    static constexpr int ReceiveWaitMs = 550;
    static constexpr int ReceiveWaitBytes = 10;
    static constexpr int CaptureIntervalMs = 3500;
    static constexpr int MaxMessageLength = 25;
    static constexpr std::size_t MaxPendingTexts = 16;

    explicit TOCCamControl(platform::TComponent* owner = nullptr);
    ~TOCCamControl() override;

    TOCComPort* ComPort() const { return FComPort; }
    void SetComPort(TOCComPort* port) { FComPort = port; }

    TOCChannel Channel() const { return FChannel; }
    // Values above ch15 are ignored: the channel keeps its previous value.
    void SetChannel(TOCChannel channel);

    // Commands. One that comes in while another one waits for its answer
    // (a timer tick or a click handled during that wait) never mixes its
    // bytes with the first: a text is queued and sent when the first has
    // ended; an image request is dropped while another image request runs or
    // is queued (that picture is on its way), otherwise queued once.
    // A text beyond MaxPendingTexts waiting ones throws std::runtime_error.
    void SendMessage(const std::string& m);
    void RequestImage();

    // First request at the timer's first tick, then 3500 ms after each one ends.
    void StartAutoCapture();
    // Sticks even when it comes during a tick's own request, and takes back a
    // capture that the timer queued (not one that a request joined).
    void StopAutoCapture();
    void CaptureTick(platform::TObject* Sender);

    // True while a command is on the line or waiting for its answer.
    bool Busy() const { return FBusy; }
    // Commands waiting for the current one to end.
    std::size_t PendingCommands() const { return FPending.size(); }
    bool AutoCaptureRunning() const { return FAutoCapture; }
    // The capture timer, for inspection.
    const platform::TTimer& CaptureTimer() const { return FCaptureTimer; }

    // An image request goes out (before its first byte), and its command has
    // ended (the line is back at the receive rate).
    platform::TEvent<platform::TObject*>& OnImageRequestSent() { return FOnImageRequestSent; }
    platform::TEvent<platform::TObject*>& OnImageRequestDone() { return FOnImageRequestDone; }
    // A caller's image request is dropped, not sent: another one is on its
    // way or waiting to go (a timer's own request is dropped without it).
    platform::TEvent<platform::TObject*>& OnImageRequestDropped() { return FOnImageRequestDropped; }

protected:
    void SendConfig(const TChannelTable& table, const std::string& tmpl);
    void EnterTransmitMode();
    void EnterReceiveMode();

private:
    struct TCommand {
        bool image = true;
        bool fromTimer = false;   // an automatic capture; a stop takes it back
        std::string text;         // message text, not yet decoded
    };

    void Run(const TCommand& cmd);
    void DoSendMessage(const std::string& m);
    void DoRequestImage();

    platform::TGuard<TOCComPort> FComPort;
    TOCChannel FChannel = TOCChannel::ch0;
    platform::TTimer FCaptureTimer;
    bool FBusy = false;
    bool FCurrentIsImage = false;
    bool FAutoCapture = false;
    bool FArmAfterImage = false;   // a tick waits for the end of an image request
    std::deque<TCommand> FPending;
    platform::TEvent<platform::TObject*> FOnImageRequestSent;
    platform::TEvent<platform::TObject*> FOnImageRequestDone;
    platform::TEvent<platform::TObject*> FOnImageRequestDropped;
};
