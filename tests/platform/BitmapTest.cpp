// The BMP bytes every platform writes are those Qt's BMP writer makes of the
// same picture; the clipboard's DIB is the same without the file header.
#include "platform/Bitmap.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

namespace {

QByteArray QtBmp(const platform::TBitmap& b)
{
    const QImage image(reinterpret_cast<const uchar*>(b.pixels.data()), b.width, b.height, b.width * 4,
                       QImage::Format_RGB32);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "BMP"));
    return bytes;
}

TEST(BitmapTest, BmpAndDibBytesAreWhatQtWrites)
{
    // Row lengths 576 (no padding), 3 (one byte), 6 (two) and 9 (three) bytes.
    const struct { int w, h; } sizes[] = {{192, 120}, {1, 1}, {2, 3}, {3, 2}, {5, 1}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s.w << " x " << s.h);
        platform::TBitmap b(s.w, s.h);
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x)
                b.Row(y)[x] = 0xFF000000u | ((std::uint32_t(x) * 2654435761u + std::uint32_t(y) * 40503u) & 0xFFFFFF);
        const std::vector<std::uint8_t> bmp = platform::EncodeBmp(b);
        const QByteArray qt = QtBmp(b);
        ASSERT_EQ(bmp.size(), std::size_t(qt.size()));
        EXPECT_EQ(0, std::memcmp(bmp.data(), qt.constData(), bmp.size()));
        const std::vector<std::uint8_t> dib = platform::EncodeDib(b);
        EXPECT_EQ(dib, std::vector<std::uint8_t>(bmp.begin() + 14, bmp.end()));
    }
}

} // namespace
