/*
 * Encodes a bitmap as a DIB, copies it into global memory and hands that block to the clipboard.
 * Once opened, the clipboard is closed again whether or not the copy succeeds.
 */
#include "platform/Clipboard.h"

#include "platform/win32/MessageWindow.h"

#include <cstring>

namespace platform {

bool CopyBitmapToClipboard(const TBitmap& bitmap, std::string& error)
{
    // Another program may hold the clipboard for a moment.
    bool opened = false;
    // Ten tries with 10 ms after each failure, so a clipboard that stays held blocks the caller
    // for about 100 ms.
    for (int attempt = 0; attempt < 10 && !(opened = OpenClipboard(win32::MessageWindow())); ++attempt)
        Sleep(10);
    if (!opened) {
        error = win32::ErrorText(GetLastError());
        return false;
    }
    const std::vector<std::uint8_t> dib = EncodeDib(bitmap);
    bool ok = false;
    // Emptying also makes the message window the clipboard's owner, which SetClipboardData needs.
    if (EmptyClipboard()) {
        if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, dib.size())) {
            if (void* p = GlobalLock(memory)) {
                std::memcpy(p, dib.data(), dib.size());
                GlobalUnlock(memory);
                ok = SetClipboardData(CF_DIB, memory) != nullptr;   // the clipboard owns it now
            }
            if (!ok)
                GlobalFree(memory);
        }
    }
    if (!ok)
        error = win32::ErrorText(GetLastError());
    CloseClipboard();
    return ok;
}

} // namespace platform
