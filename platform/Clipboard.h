#pragma once
// The clipboard: a picture in the platform's standard bitmap format.
#include <string>

#include "platform/Bitmap.h"

namespace platform {

// Replaces the clipboard's content with the picture. False with a reason in
// error when the clipboard cannot be had.
bool CopyBitmapToClipboard(const TBitmap& bitmap, std::string& error);

} // namespace platform
