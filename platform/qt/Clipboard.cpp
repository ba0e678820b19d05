#include "platform/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

namespace platform {

bool CopyBitmapToClipboard(const TBitmap& bitmap, std::string& error)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        error = "no application is running";
        return false;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        error = "no clipboard";
        return false;
    }
    // Qt offers it in every image format the desktop asks for, BMP among them.
    const QImage image(reinterpret_cast<const uchar*>(bitmap.pixels.data()), bitmap.width, bitmap.height,
                       bitmap.width * 4, QImage::Format_RGB32);
    clipboard->setImage(image.copy());
    return true;
}

} // namespace platform
