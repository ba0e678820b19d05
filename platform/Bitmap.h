#pragma once
// A 32-bit picture in memory (0xFFRRGGBB per pixel, rows top down) and its
// Windows bitmap file form, the same bytes on every platform.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct TBitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;   // width * height, row after row

    TBitmap() = default;
    TBitmap(int w, int h, std::uint32_t fill = 0xFF000000u)
        : width(w), height(h), pixels(std::size_t(w) * std::size_t(h), fill) {}
    std::uint32_t* Row(int y) { return pixels.data() + std::size_t(y) * std::size_t(width); }
    const std::uint32_t* Row(int y) const { return pixels.data() + std::size_t(y) * std::size_t(width); }
    std::uint32_t Pixel(int x, int y) const { return Row(y)[x]; }
};

// A BMP file of the picture: 24 bits per pixel, bottom-up rows padded to four
// bytes, BITMAPFILEHEADER + BITMAPINFOHEADER.
std::vector<std::uint8_t> EncodeBmp(const TBitmap& bitmap);
// The same without the 14-byte file header: a packed DIB, the clipboard's CF_DIB.
std::vector<std::uint8_t> EncodeDib(const TBitmap& bitmap);

} // namespace platform
