#include "tools/host/PortProblem.h"

TPortProblemText DescribePortProblemText(const TPortCheck& check, const std::string& label)
{
    switch (check.state) {
    case TPortState::Missing:
        return {PortExitMissing, label + ": no such device; is the transceiver plugged in?"};
    case TPortState::NotSerial:
        // The wrong device, not a missing one: a script told to wait for the
        // adapter would wait for ever.
        return {PortExitFailed, label + ": not a serial device"};
    case TPortState::Busy:
        return {PortExitBusy, label + " is busy: another program has it open"};
    case TPortState::Denied:
        return {PortExitPermission, label + ": permission denied (your user needs read and write access, "
                                            "on Debian through the dialout group)"};
    case TPortState::Other:
        return {PortExitFailed, label + " cannot be opened: " + check.reason};
    case TPortState::Usable:
        break;
    }
    return {PortExitFailed, label + " did not open"};
}
