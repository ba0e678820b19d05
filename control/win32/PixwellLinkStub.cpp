// Until the shared link sources build for Windows: a link with no device.
#include "control/win32/PixwellLink.h"

#include <cstring>
#include <stdexcept>

// The message callback is dropped, so the panel gets no console texts through this link.
void LinkAttachPanel(TWinPixwell*, std::function<void(const std::string&)>) {}
void LinkDetachPanel(TWinPixwell*) {}
void LinkOpenPort(int) {}
// Reports success, since there is no open port that could fail to close.
bool LinkClosePort() { return true; }
void LinkSelectChannel(int) {}
void LinkSingleCapture() {}
void LinkAutoCapture() {}
void LinkStopCapture() {}
void LinkSendString(const std::string&) {}
bool LinkConnected() { return false; }
void LinkCopyToClipboard(HWND) { throw std::runtime_error("Cannot open clipboard: no picture is available"); }
void LinkSaveToFile(const std::string& name)
{
    throw std::runtime_error("Cannot write file \"" + name + "\". No picture is available.");
}
// Clears all 192 * 120 * 3 = 69120 bytes, so the caller must supply a buffer of that size and gets
// a black picture.
void LinkPicturePixels(std::uint8_t* out) { std::memset(out, 0, 192 * 120 * 3); }
std::int64_t LinkRequestTime() { return 0; }
long LinkCellsArrived() { return 0; }
std::uint32_t LinkPicturesFinished() { return 0; }
