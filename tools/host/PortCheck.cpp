#include "tools/host/PortCheck.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

std::string SlotVariable(int slot)
{
    return "PIXWELL_COM" + std::to_string(slot);
}

TPortState StateOfErrno(int e)
{
    switch (e) {
    case ENOENT: case ENXIO: case ENODEV: case ENOTDIR: return TPortState::Missing;
    case EACCES: case EPERM: case EROFS: return TPortState::Denied;
    case EBUSY: case EWOULDBLOCK: return TPortState::Busy;
    default: return TPortState::Other;
    }
}

} // namespace

std::string SlotDevicePath(int slot)
{
    if (const char* v = std::getenv(SlotVariable(slot).c_str()); v && *v)
        return v;
    return "/dev/ttyUSB" + std::to_string(slot - 1);
}

int MapDeviceToSlot(const std::string& path)
{
    for (int slot = 1; slot <= 8; ++slot)
        if (const char* v = std::getenv(SlotVariable(slot).c_str()); v && path == v)
            return slot;
    int slot = 8;   // every slot taken: this process's last one gives way
    for (int k = 1; k <= 8; ++k) {
        const char* v = std::getenv(SlotVariable(k).c_str());
        if (!v || !*v) {
            slot = k;
            break;
        }
    }
    ::setenv(SlotVariable(slot).c_str(), path.c_str(), 1);
    return slot;
}

TPortCheck CheckPort(const std::string& path)
{
    TPortCheck r;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        r.state = StateOfErrno(errno);
        r.reason = std::strerror(errno);
        return r;
    }
    if (!S_ISCHR(st.st_mode)) {
        r.state = TPortState::NotSerial;
        return r;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        r.state = StateOfErrno(errno);
        r.reason = std::strerror(errno);
        return r;
    }
    if (!::isatty(fd)) {
        r.state = TPortState::NotSerial;
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        r.state = errno == EWOULDBLOCK ? TPortState::Busy : TPortState::Other;
        r.reason = std::strerror(errno);
    }
    ::close(fd);   // drops the lock as well
    return r;
}

TPortProblem DescribePortProblem(const TPortCheck& check, const QString& label)
{
    switch (check.state) {
    case TPortState::Missing:
        return {PortExitMissing, QStringLiteral("%1: no such device; is the transceiver plugged in?").arg(label)};
    case TPortState::NotSerial:
        // The wrong device, not a missing one: a script told to wait for the
        // adapter would wait for ever.
        return {PortExitFailed, QStringLiteral("%1: not a serial device").arg(label)};
    case TPortState::Busy:
        return {PortExitBusy, QStringLiteral("%1 is busy: another program has it open").arg(label)};
    case TPortState::Denied:
        return {PortExitPermission, QStringLiteral("%1: permission denied (your user needs read and write access, "
                                                   "on Debian through the dialout group)").arg(label)};
    case TPortState::Other:
        return {PortExitFailed, QStringLiteral("%1 cannot be opened: %2").arg(label, QString::fromLocal8Bit(check.reason.c_str()))};
    case TPortState::Usable:
        break;
    }
    return {PortExitFailed, QStringLiteral("%1 did not open").arg(label)};
}

TPortChoice ChoosePort(int slot, const QString& devicePath)
{
    if (devicePath.isEmpty())
        return {slot, SlotDevicePath(slot)};
    std::string device = devicePath.toLocal8Bit().toStdString();
    // The control reads its slot table at every open, and opens slot 1
    // quietly when it is created: map the path first.
    const int mapped = MapDeviceToSlot(device);
    return {mapped, std::move(device)};
}
