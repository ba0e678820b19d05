#pragma once
// The one rule for a text a host program hands the camera (HTTP, MQTT, the
// command line), without any toolkit: printable Latin-1 characters, '#'
// escapes whose numbers are bytes (up to 255), and no more than a text
// message frame holds once the escapes are decoded. The control itself
// would cut a longer text and wrap a larger number without a word; a host
// refuses such a text as a whole. CameraText.h is the same for Qt strings.
#include <string>

// What one text message frame carries.
inline constexpr int CameraTextMaxBytes = 25;

enum class TCameraTextProblem { None, Empty, NotUtf8, NotPrintable, NotAByte, TooLong };

struct TCameraTextCheck {
    TCameraTextProblem problem = TCameraTextProblem::None;
    std::string error;    // one line saying why (UTF-8); empty when the text is fine
    std::string latin1;   // the text itself, one byte a character
    std::string bytes;    // what goes on the wire
};

// A text as UTF-8.
TCameraTextCheck CheckCameraTextRule(const std::string& utf8);
