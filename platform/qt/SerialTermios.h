#pragma once
// Linux side of the serial device: the slot table and the termios settings.
#include <string>

#include "platform/SerialDevice.h"

struct termios;

namespace platform {

// Slots 0..7 are /dev/ttyUSB0../dev/ttyUSB7 unless the environment variable
// PIXWELL_COM1..PIXWELL_COM8 names another device (read at every open, so a
// slot can be re-pointed at run time). Empty out of range.
std::string DefaultSerialPath(int slot);

// Turns line settings into raw-mode termios flags (what Apply sends); false
// for settings termios cannot express (4 data bits, values out of range).
bool FillLineSettings(struct termios& tio, const TLineSettings& settings);

} // namespace platform
