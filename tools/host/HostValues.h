#pragma once
// Option values and texts the host programs read and print alike, without
// any toolkit, so the Windows hosts share them.
#include <string>

// Longer waits are surely typing mistakes; they would also overflow timers.
inline constexpr double MaxOptionSeconds = 86400.0 * 7;

// A decimal integer within [low, high]; blanks around it are allowed.
bool ParseIntValue(const std::string& text, int low, int high, int& out);
// Seconds ('.' whatever the locale) within [low, MaxOptionSeconds].
bool ParseSecondsValue(const std::string& text, double low, double& out);
// --port: a slot 1..8, or a device path (anything with a '/'). False when it is neither.
bool ParsePortValue(const std::string& text, int& slot, std::string& devicePath);

// A camera text on one line (UTF-8): control characters and '#' as #nnn, the
// notation texts are sent in, so nothing of it can steer a terminal.
std::string PrintableText(const std::u16string& message);

// Why the camera control could not be created: not registered (with the way
// out, the command that registers it), or another reason; detail is the
// system's message.
std::string ControlNotRegisteredText(const std::string& detail, const std::string& command);
std::string ControlNotCreatedText(const std::string& detail);
