#pragma once
// The link's pictures as QImage and back, for comparisons with what Qt draws and reads.
#include <QImage>

#include "platform/Bitmap.h"

inline QImage ToQImage(const platform::TBitmap& b)
{
    return QImage(reinterpret_cast<const uchar*>(b.pixels.data()), b.width, b.height, b.width * 4,
                  QImage::Format_RGB32)
        .copy();
}

inline platform::TBitmap FromQImage(const QImage& picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    platform::TBitmap b(rgb.width(), rgb.height());
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            b.Row(y)[x] = rgb.pixel(x, y) | 0xFF000000u;
    return b;
}
