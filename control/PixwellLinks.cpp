#include "control/PixwellLinks.h"

#include "platform/Application.h"
#include "platform/Clipboard.h"
#include "platform/FileWrite.h"

#include <stdexcept>
#include <vector>

// ---------------------------------------------------------------------------
// The shared link components

namespace {
TPixwellLinks* gLinks = nullptr;
// The application whose shutdown destroyed the components: while it is
// still being torn down, nothing may create them again.
const void* gShutDownApp = nullptr;
}

TPixwellLinks* TPixwellLinks::Instance()
{
    const void* app = platform::RunningApplication();
    if (!gLinks && app && app != gShutDownApp) {
        gLinks = new TPixwellLinks;
        platform::AtApplicationShutdown(&TPixwellLinks::Destroy);
    }
    return gLinks;
}

TPixwellLinks* TPixwellLinks::Existing()
{
    return gLinks;
}

void TPixwellLinks::Destroy()
{
    if (!gLinks)
        return;
    platform::CancelAtApplicationShutdown(&TPixwellLinks::Destroy);
    gShutDownApp = platform::RunningApplication();
    TPixwellLinks* links = gLinks;
    gLinks = nullptr;
    delete links;
}

TPixwellLinks::TPixwellLinks()
{
    FPort = new TOCComPort(nullptr);
    FFilter = new TOCDataFilter(nullptr);
    FFilter->SetComPort(FPort);
    FImage = new TOCCamImage(nullptr);
    FImage->SetDataFilter(FFilter);
    FControl = new TOCCamControl(nullptr);
    FControl->SetComPort(FPort);
    // A vanished device (the port closes itself and reports an error) ends
    // automatic capture now: the next tick could find a new connection open.
    FPort->OnError().Set(FControl, [this](platform::TObject*) {
        if (!FPort->Open())
            FControl->StopAutoCapture();
    });

    FPicture = new TOCCamPicture(nullptr);
    FControl->OnImageRequestSent().Set(FPicture, [this](platform::TObject*) { FPicture->RequestSent(); });
    FControl->OnImageRequestDone().Set(FPicture, [this](platform::TObject*) { FPicture->RequestDone(); });
    FControl->OnImageRequestDropped().Set(FPicture, [this](platform::TObject*) { FPicture->RequestNotSent(); });

    FSettleTimer.SetSingleShot(true);
    FSettleTimer.SetPrecise(true);
    FSettleTimer.SetHandler([this] { SettleRedraw(); });
    // Still the image's own handler, so the filter's binding reads as the image's.
    FFilter->OnImageData().Set(FImage, [this](platform::TObject* Sender, const TDataBlock& Data, std::uint16_t count) {
        ImagePacket(Sender, Data, count);
    });
}

TPixwellLinks::~TPixwellLinks()
{
    FSettleTimer.Stop();
    FPort->OnError().Clear();   // it calls the command component
    delete FControl;
    delete FPicture;
    delete FImage;
    delete FFilter;
    delete FPort;
}

void TPixwellLinks::ImagePacket(platform::TObject* Sender, const TDataBlock& Data, std::uint16_t count)
{
    FImage->ImageData(Sender, Data, count);
    // A packet that changes the segment is shown by the change it signals;
    // one that does not needs the settle redraw. Restarting a timer costs
    // more than a packet, and a timer that fires while the picture streams
    // wakes the main thread for nothing: it is pushed back only when half its
    // time has gone, so it fires between half and all of SettleRedrawMs after
    // the last packet.
    const std::uint8_t segment = Data[0] & 0x0F;
    const bool change = segment != FLastSegment;
    if (Data[1] <= TOCCamImage::MaxRow)
        FLastSegment = segment;   // as the image counts changes
    const auto now = std::chrono::steady_clock::now();
    if (!change && FSettleDue - now < std::chrono::milliseconds(SettleRedrawMs / 2)) {
        FSettleTimer.Start(SettleRedrawMs);
        FSettleDue = now + std::chrono::milliseconds(SettleRedrawMs);
    }
    // Last: its handlers may send a request or release a control.
    if (Data[1] <= TOCCamImage::MaxRow)
        FPicture->ImagePacket(Data[1], Data[0] & 0x0F);
}

void TPixwellLinks::SettleRedraw()
{
    FImage->OnChange()(FImage);
}


// ---------------------------------------------------------------------------
// A panel's side of the link

namespace {

// File names come in the host's 8-bit code page (Latin-1); the platform takes UTF-8.
std::string Latin1ToUtf8(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (const unsigned char c : s) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

} // namespace

TPixwellPanelLink::TPixwellPanelLink(const void* panel, TChange onChange, TMessage onMessage)
    : FPanel(panel)
{
    if (TPixwellLinks* links = TPixwellLinks::Instance()) {
        links->Port()->OpenPort(true);
        links->Image()->OnChange().Set(panel, std::move(onChange));
        links->Image()->OnMessage().Set(panel, std::move(onMessage));
    }
}

TPixwellPanelLink::~TPixwellPanelLink()
{
    // The image must not call a panel that is gone.
    if (TPixwellLinks* links = TPixwellLinks::Existing()) {
        if (links->Image()->OnChange().IsBoundTo(FPanel))
            links->Image()->OnChange().Clear();
        if (links->Image()->OnMessage().IsBoundTo(FPanel))
            links->Image()->OnMessage().Clear();
    }
}

void TPixwellPanelLink::OpenPort(TComPort Port)
{
    auto index = static_cast<unsigned>(Port);
    if (index > 7)
        throw std::invalid_argument("Port index " + std::to_string(index) + " is outside 0..7");
    TPixwellLinks* links = TPixwellLinks::Instance();
    if (!links)
        return;
    if (!links->Port()->Open())
        links->Port()->OpenPort(true);
    links->Port()->SetComPort(Port);
}

bool TPixwellPanelLink::ClosePort()
{
    TPixwellLinks* links = TPixwellLinks::Instance();
    if (!links)
        return true;
    links->Control()->StopAutoCapture();
    return links->Port()->ClosePort();
}

void TPixwellPanelLink::SelectChannel(TOCChannel Channel)
{
    auto index = static_cast<unsigned>(Channel);
    if (index > 15)
        throw std::invalid_argument("Channel " + std::to_string(index) + " is outside 0..15");
    if (TPixwellLinks* links = TPixwellLinks::Instance())
        links->Control()->SetChannel(Channel);
}

void TPixwellPanelLink::SingleCapture()
{
    if (TPixwellLinks* links = TPixwellLinks::Instance())
        links->Control()->RequestImage();
}

void TPixwellPanelLink::AutoCapture()
{
    if (TPixwellLinks* links = TPixwellLinks::Instance())
        links->Control()->StartAutoCapture();
}

void TPixwellPanelLink::StopCapture()
{
    if (TPixwellLinks* links = TPixwellLinks::Instance())
        links->Control()->StopAutoCapture();
}

void TPixwellPanelLink::SendString(const std::string& Text)
{
    if (TPixwellLinks* links = TPixwellLinks::Instance())
        links->Control()->SendMessage(Text);
}

void TPixwellPanelLink::CopyToClipboard()
{
    TPixwellLinks* links = TPixwellLinks::Instance();
    if (!links)
        throw std::runtime_error("Cannot open clipboard: no application is running");
    std::string reason;
    if (!platform::CopyBitmapToClipboard(links->Image()->Bitmap(), reason))
        throw std::runtime_error("Cannot open clipboard: " + reason);
}

void TPixwellPanelLink::SaveToFile(const std::string& FileName)
{
    auto fail = [&](const char* what, const std::string& reason) {
        throw std::runtime_error(std::string(what) + " \"" + Latin1ToUtf8(FileName) + "\". " + reason);
    };
    if (FileName.empty())
        fail("Cannot create file", "No file name was given.");
    if (FileName.find('\0') != std::string::npos)
        fail("Cannot create file", "The name contains a zero byte.");
    TPixwellLinks* links = TPixwellLinks::Instance();
    if (!links)
        fail("Cannot write file", "No picture is available.");
    // Always a Windows bitmap, whatever the extension says.
    const std::vector<std::uint8_t> bytes = platform::EncodeBmp(links->Image()->Bitmap());
    std::string reason;
    switch (platform::WriteWholeFile(Latin1ToUtf8(FileName), bytes, reason)) {
    case platform::TFileWrite::Done: break;
    case platform::TFileWrite::CannotCreate: fail("Cannot create file", reason); break;
    case platform::TFileWrite::CannotWrite: fail("Cannot write file", reason); break;
    }
}

bool TPixwellPanelLink::Connected() const
{
    TPixwellLinks* links = TPixwellLinks::Instance();
    return links && links->Port()->Open();
}

const platform::TBitmap* TPixwellPanelLink::Picture()
{
    TPixwellLinks* links = TPixwellLinks::Instance();
    return links ? &links->Image()->Bitmap() : nullptr;
}

bool TPixwellPanelLink::IsImage(const platform::TObject* Sender)
{
    return dynamic_cast<const TOCCamImage*>(Sender) != nullptr;
}
