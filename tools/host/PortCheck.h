#pragma once
// What the control cannot tell us: the control opens its port quietly and
// reports a failure only as "not connected", so the device is looked at here,
// before the open and again after a failed one, to say why.
#include <QString>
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

// The device a slot 1..8 names: $PIXWELL_COMn, else /dev/ttyUSB0../dev/ttyUSB7
// (the control's documented slot table).
std::string SlotDevicePath(int slot);

// A slot for a device path: one whose variable already names it, else the
// first slot without a variable (set to the path here), so the user's own
// slots keep their meaning. Must run before the control is created.
int MapDeviceToSlot(const std::string& path);

// The slot and device a host opens: the given path mapped to a slot, or the
// slot's own device when no path is given.
struct TPortChoice {
    int slot = 1;
    std::string device;
};
TPortChoice ChoosePort(int slot, const QString& devicePath);

// Opens the device without blocking, takes and drops the lock the control
// takes (flock, since root ignores TIOCEXCL) and closes it again.
TPortCheck CheckPort(const std::string& path);

// The message and exit code for a port that is not usable; label names the
// port as the user gave it ("Port 1 (/dev/ttyUSB0)" or a path).
struct TPortProblem {
    int exitCode = PortExitFailed;
    QString message;
};
TPortProblem DescribePortProblem(const TPortCheck& check, const QString& label);
