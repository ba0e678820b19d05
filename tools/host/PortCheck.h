#pragma once
// What the control cannot tell us: the control opens its port quietly and
// reports a failure only as "not connected", so the device is looked at here,
// before the open and again after a failed one, to say why.
#include "tools/host/PortProblem.h"

#include <QString>
#include <string>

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

// DescribePortProblemText for the Qt programs.
struct TPortProblem {
    int exitCode = PortExitFailed;
    QString message;
};
TPortProblem DescribePortProblem(const TPortCheck& check, const QString& label);
