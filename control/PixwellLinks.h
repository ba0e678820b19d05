#pragma once
// The library's shared link components, and what a camera view panel does
// with them on every platform: its commands, its port reference and the
// image's two bindings. The panel's window is the platform's.
#include "control/link/CamCtrl.h"
#include "control/link/CamImage.h"
#include "control/link/CamPicture.h"
#include "control/link/ComFilter.h"
#include "control/port/ComPort.h"
#include "platform/Bitmap.h"
#include "platform/Timer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// The one port, filter, image and command component of the loaded library.
// Created in that order and wired as they are created; destroyed in reverse
// order while the application shuts down (the port's destruction closes the device).
// The port's OnError also ends automatic capture when the device vanished.
class TPixwellLinks {
public:
    // Creates the four components on first use; null while no application runs.
    static TPixwellLinks* Instance();
    // The components if they exist now; never creates them.
    static TPixwellLinks* Existing();
    // Destroys them now, and for the rest of this application's life (its
    // shutdown does this by itself).
    static void Destroy();

    TOCComPort* Port() const { return FPort; }
    TOCDataFilter* Filter() const { return FFilter; }
    TOCCamImage* Image() const { return FImage; }
    TOCCamControl* Control() const { return FControl; }
    // Which cells came since the last image request, and when a picture ends.
    TOCCamPicture* Picture() const { return FPicture; }

    // A picture sent segment by segment ends without a segment change, so no
    // change is signalled for its last segment; this redraw follows the last
    // image packet by half to all of this (longer than the port lets a stream gather).
    static constexpr int SettleRedrawMs = 10;

private:
    TPixwellLinks();
    ~TPixwellLinks();
    void ImagePacket(platform::TObject* Sender, const TDataBlock& Data, std::uint16_t count);
    void SettleRedraw();

    TOCComPort* FPort = nullptr;
    TOCDataFilter* FFilter = nullptr;
    TOCCamImage* FImage = nullptr;
    TOCCamControl* FControl = nullptr;
    TOCCamPicture* FPicture = nullptr;
    platform::TTimer FSettleTimer;
    std::chrono::steady_clock::time_point FSettleDue {};
    std::uint8_t FLastSegment = 0;
};

// A panel's side of the link. Made with the panel: takes one usage reference
// on the port (a quiet open) and binds the image's OnChange and OnMessage to
// the panel (the panel made last holds them); at destruction lets go of the
// bindings that are still the panel's, and of nothing else.
class TPixwellPanelLink {
public:
    using TChange = std::function<void(platform::TObject* Sender)>;
    using TMessage = std::function<void(platform::TObject* Sender, const std::string& Msg)>;

    // panel: the object the bindings name (what IsBoundTo asks about).
    TPixwellPanelLink(const void* panel, TChange onChange, TMessage onMessage);
    ~TPixwellPanelLink();
    TPixwellPanelLink(const TPixwellPanelLink&) = delete;
    TPixwellPanelLink& operator=(const TPixwellPanelLink&) = delete;

    // Port index 0..7 and channel 0..15; other values throw std::invalid_argument.
    void OpenPort(TComPort Port);
    bool ClosePort();
    void SelectChannel(TOCChannel Channel);
    void SingleCapture();
    void AutoCapture();
    void StopCapture();
    // Throws std::runtime_error when too many texts wait.
    void SendString(const std::string& Text);
    // Both throw std::runtime_error with a message that says what failed.
    // FileName is in the host's 8-bit code page (Latin-1).
    void CopyToClipboard();
    void SaveToFile(const std::string& FileName);
    bool Connected() const;

    // The current picture; null while no application runs.
    static const platform::TBitmap* Picture();
    // Tells whether Sender is the image component (a change worth a paint).
    static bool IsImage(const platform::TObject* Sender);

private:
    const void* FPanel;
};
