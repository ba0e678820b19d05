/*
 * Finds out which device a port slot stands for and whether that device can be opened. The slot
 * table lives in the process environment, so MapDeviceToSlot changes what later SlotDevicePath
 * calls return for the slot it sets. CheckPort only probes: it keeps neither descriptor nor lock,
 * so another program may still take the device afterwards.
 */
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

// Sorts errno values into the states that DescribePortProblemText words differently; a path that
// leads through something other than a directory (ENOTDIR) counts as missing.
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
    // A variable set to an empty string counts as unset. Without a variable, slot 1 is
    // /dev/ttyUSB0.
    if (const char* v = std::getenv(SlotVariable(slot).c_str()); v && *v)
        return v;
    return "/dev/ttyUSB" + std::to_string(slot - 1);
}

int MapDeviceToSlot(const std::string& path)
{
    // Compares the exact text, so a link and the device it points to count as two paths.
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
    // Comes before the open, so a FIFO or a plain file is not opened at all.
    if (!S_ISCHR(st.st_mode)) {
        r.state = TPortState::NotSerial;
        return r;
    }
    // O_NONBLOCK keeps the open from waiting for a carrier signal; O_NOCTTY keeps the port from
    // becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        r.state = StateOfErrno(errno);
        r.reason = std::strerror(errno);
        return r;
    }
    // When both tests pass, state keeps its initial Usable.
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
    const TPortProblemText p = DescribePortProblemText(check, label.toStdString());
    return {p.exitCode, QString::fromStdString(p.message)};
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
