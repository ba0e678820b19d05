/*
 * Turns a picture of 32-bit pixels into an uncompressed 24-bit Windows bitmap, either as bare
 * header and pixels or as a complete file. Both encoders share PutDib, which appends to a byte
 * vector; the file form only puts 14 more bytes in front.
 */
#include "platform/Bitmap.h"

namespace platform {
namespace {

constexpr std::uint32_t FileHeaderSize = 14;
constexpr std::uint32_t InfoHeaderSize = 40;
// 96 dots per inch, what a picture without a screen of its own says.
constexpr std::int32_t DotsPerMeter = 3780;

// Low byte first whatever the machine's own order; bits above the sixteenth are dropped.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Rows are padded to a multiple of four bytes, as the format requires: width 5 gives 15 + 3 = 18,
// masked down to 16.
std::uint32_t RowBytes(const TBitmap& b)
{
    return (std::uint32_t(b.width) * 3 + 3) & ~3u;
}

void PutDib(std::vector<std::uint8_t>& out, const TBitmap& b)
{
    const std::uint32_t rowBytes = RowBytes(b);
    Put32(out, InfoHeaderSize);
    Put32(out, std::uint32_t(b.width));
    Put32(out, std::uint32_t(b.height));
    Put16(out, 1);    // planes
    Put16(out, 24);   // bits per pixel
    Put32(out, 0);    // BI_RGB
    Put32(out, rowBytes * std::uint32_t(b.height));
    Put32(out, std::uint32_t(DotsPerMeter));
    Put32(out, std::uint32_t(DotsPerMeter));
    Put32(out, 0);    // colours used
    Put32(out, 0);    // important colours
    // The positive height in the header means bottom-up rows, so the last row goes first. Each
    // pixel's top byte is left out.
    for (int y = b.height - 1; y >= 0; --y) {
        const std::uint32_t* row = b.Row(y);
        for (int x = 0; x < b.width; ++x) {
            out.push_back(std::uint8_t(row[x]));         // blue
            out.push_back(std::uint8_t(row[x] >> 8));    // green
            out.push_back(std::uint8_t(row[x] >> 16));   // red
        }
        for (std::uint32_t pad = std::uint32_t(b.width) * 3; pad < rowBytes; ++pad)
            out.push_back(0);
    }
}

} // namespace

std::vector<std::uint8_t> EncodeDib(const TBitmap& bitmap)
{
    std::vector<std::uint8_t> out;
    out.reserve(InfoHeaderSize + RowBytes(bitmap) * std::size_t(bitmap.height));
    PutDib(out, bitmap);
    return out;
}

std::vector<std::uint8_t> EncodeBmp(const TBitmap& bitmap)
{
    const std::uint32_t imageBytes = RowBytes(bitmap) * std::uint32_t(bitmap.height);
    std::vector<std::uint8_t> out;
    out.reserve(FileHeaderSize + InfoHeaderSize + imageBytes);
    out.push_back('B');
    out.push_back('M');
    Put32(out, FileHeaderSize + InfoHeaderSize + imageBytes);
    Put32(out, 0);   // reserved
    // Pixels start at byte 54, right behind both headers, because no colour table is written.
    Put32(out, FileHeaderSize + InfoHeaderSize);
    PutDib(out, bitmap);
    return out;
}

} // namespace platform
