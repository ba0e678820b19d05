#include "control/link/CamImage.h"

#include "platform/Tick.h"

#include <algorithm>

namespace {

// Unit state: kept while the library is loaded, ClearImage leaves it alone.
std::uint8_t LastSegment = 0;
std::uint8_t LastConsoleSeq = 0;

constexpr int PacketBytes = 26;
constexpr std::int32_t StaleAfterMs = 6000;   // stale from 6001 ms on

} // namespace

TOCCamImage::TOCCamImage(platform::TComponent* owner)
    : platform::TComponent(owner)
    , FImage(ImageWidth, ImageHeight)
{
    ClearImage();
}

TOCCamImage::~TOCCamImage()
{
    // Nothing of ours may be called once we are gone.
    if (FDataFilter) {
        if (FDataFilter->OnImageData().IsBoundTo(this))
            FDataFilter->OnImageData().Clear();
        if (FDataFilter->OnConsoleData().IsBoundTo(this))
            FDataFilter->OnConsoleData().Clear();
    }
}

void TOCCamImage::SetDataFilter(TOCDataFilter* filter)
{
    if (FDataFilter) {
        FDataFilter->OnImageData().Clear();
        FDataFilter->OnConsoleData().Clear();
    }
    FDataFilter = filter;
    if (filter) {
        filter->OnImageData().Bind(this, &TOCCamImage::ImageData);
        filter->OnConsoleData().Bind(this, &TOCCamImage::ConsoleData);
    }
}

void TOCCamImage::ClearImage()
{
    FCellStamps.fill(0);
    std::fill(FImage.pixels.begin(), FImage.pixels.end(), 0xFF000000u);
    DoChange();
}

std::uint32_t TOCCamImage::CellStamp(int row, int segment) const
{
    if (row < 0 || row >= StampRows || segment < 0 || segment >= StampSegments)
        return 0;
    return FCellStamps[row * StampSegments + segment];
}

void TOCCamImage::DrawSegment(std::uint8_t row, std::uint8_t segment, const TDataBlock& packet)
{
    // Rows count from the bottom; row 0 lands one line below the picture.
    const int y = FImage.height - row;
    if (y >= 0 && y < FImage.height) {
        std::uint32_t* line = FImage.Row(y);
        const int x0 = 12 * segment;
        for (int k = 0; k < 12; ++k) {
            const int x = x0 + k;
            if (x >= FImage.width)
                break;
            // Pairs share red and blue; each pixel has its own green.
            const int pair = 2 + 4 * (k / 2);
            const std::uint8_t g = packet[2 + 2 * k];
            const std::uint8_t r = packet[pair + 1];
            const std::uint8_t b = packet[pair + 3];
            line[x] = 0xFF000000u | std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | b;
        }
    }
    FCellStamps[row * StampSegments + segment] = platform::GetTickCount();
}

void TOCCamImage::ImageData(platform::TObject* /*Sender*/, const TDataBlock& Data, std::uint16_t /*count*/)
{
    const std::uint8_t s = Data[0] & 0x0F;
    const std::uint8_t r = Data[1];
    if (r > MaxRow)
        return;
    const std::uint32_t now = platform::GetTickCount();
    DrawSegment(r, s, Data);

    // Fill up to two stale rows below, so a new picture shows without gaps
    // while it is still coming in from the top.
    const int lower = r >= 2 ? r - 2 : 0;
    for (int i = int(r) - 1; i >= lower; --i) {
        const auto age = static_cast<std::int32_t>(now - FCellStamps[i * StampSegments + s]);
        if (age <= StaleAfterMs)
            break;
        DrawSegment(static_cast<std::uint8_t>(i), s, Data);
    }

    // Redraw once per segment change, not per packet.
    if (s != LastSegment)
        DoChange();
    LastSegment = s;
}

void TOCCamImage::ConsoleData(platform::TObject* /*Sender*/, const TDataBlock& Data, std::uint16_t /*count*/)
{
    const std::uint8_t q = Data[1];
    if (q == LastConsoleSeq)
        return;   // the camera repeats its texts
    LastConsoleSeq = q;
    // A length of 25..31 asks for more than the packet holds: take its 24 bytes.
    int n = Data[0] & 0x1F;
    if (n > MaxConsoleText)
        n = MaxConsoleText;
    static_assert(2 + MaxConsoleText <= PacketBytes);
    const std::string text(reinterpret_cast<const char*>(&Data[2]), std::size_t(n));
    DoMessage(text);
}

void TOCCamImage::DoChange()
{
    FOnChange(this);
}

void TOCCamImage::DoMessage(const std::string& Msg)
{
    FOnMessage(this, Msg);
}
