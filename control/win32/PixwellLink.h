#pragma once
// What the Windows control object asks of the library's shared camera link
// (port, filter, image, command component): the panel's commands and the
// current picture.
#include "platform/win32com/Win32Com.h"

#include <cstdint>
#include <functional>
#include <string>

class TWinPixwell;

// The panel takes a port reference and the image's bindings (console
// texts go to onMessage); released when the panel goes.
void LinkAttachPanel(TWinPixwell* panel, std::function<void(const std::string&)> onMessage);
void LinkDetachPanel(TWinPixwell* panel);

void LinkOpenPort(int port);
bool LinkClosePort();
void LinkSelectChannel(int channel);
void LinkSingleCapture();
void LinkAutoCapture();
void LinkStopCapture();
void LinkSendString(const std::string& text);
bool LinkConnected();
// Both throw std::runtime_error with what failed.
void LinkCopyToClipboard(HWND owner);
void LinkSaveToFile(const std::string& fileName);

// The picture as 192 x 120 R, G, B bytes, rows top-down.
void LinkPicturePixels(std::uint8_t* out);
std::int64_t LinkRequestTime();
long LinkCellsArrived();
std::uint32_t LinkPicturesFinished();
