#pragma once
// The link's pictures as QImage, for comparisons with what Qt draws and reads.
#include <QImage>

#include "platform/Bitmap.h"

inline QImage ToQImage(const platform::TBitmap& b)
{
    return QImage(reinterpret_cast<const uchar*>(b.pixels.data()), b.width, b.height, b.width * 4,
                  QImage::Format_RGB32)
        .copy();
}
