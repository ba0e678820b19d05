#pragma once
// What a host says about a port that is not usable, on every platform: the
// control opens its port quietly and reports a failure only as "not
// connected", so each host looks at the device itself to say why. No toolkit
// and no system header; texts are UTF-8.
#include <string>

enum class TPortState { Usable, Missing, NotSerial, Busy, Denied, Other };

struct TPortCheck {
    TPortState state = TPortState::Usable;
    std::string reason;   // the system's text, for Other
};

// Exit codes every host program gives for a port that failed, so scripts
// see the same number from each.
inline constexpr int PortExitMissing = 3;      // nothing at that path, or the device went away
inline constexpr int PortExitBusy = 4;         // another program holds the device
inline constexpr int PortExitPermission = 5;   // no read/write access to the device
inline constexpr int PortExitFailed = 8;       // something is there and free, yet it did not open as a
                                               // serial port (not a serial device, such as /dev/null)

// The message and exit code for a port that is not usable; label names the
// port as the user gave it ("Port 1 (/dev/ttyUSB0)" or a path).
struct TPortProblemText {
    int exitCode = PortExitFailed;
    std::string message;
};
TPortProblemText DescribePortProblemText(const TPortCheck& check, const std::string& label);
