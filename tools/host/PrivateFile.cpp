/*
 * Reads a small file in one go after checking its type, permissions and size on the open
 * descriptor. The first check that fails fills error and leaves content untouched; past a
 * successful open, both outcomes reach the one close at the end.
 */
#include "tools/host/PrivateFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool ReadPrivateFile(const QString& path, std::size_t maxBytes, QByteArray* content, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking, so a FIFO put in its place cannot hang the start.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    } else if (!S_ISREG(st.st_mode)) {
        *error = QStringLiteral("%1: not a regular file").arg(path);
        ok = false;
    } else if (st.st_mode & (S_IROTH | S_IWOTH | S_IWGRP)) {
        *error = QStringLiteral("%1 is readable or writable by others, or writable by its group; let only its owner "
                                "write it (its group may read it), e.g. chmod 600 %1").arg(path);
        ok = false;
    } else if (static_cast<std::size_t>(st.st_size) > maxBytes) {
        *error = QStringLiteral("%1: larger than %2 bytes").arg(path).arg(maxBytes);
        ok = false;
    }
    if (ok) {
        // The buffer takes the size fstat reported, already held to maxBytes, so a file that grows
        // meanwhile is still read only up to that size.
        content->resize(qsizetype(st.st_size));
        qsizetype got = 0;
        while (got < content->size()) {
            const ssize_t n = ::read(fd, content->data() + got, std::size_t(content->size() - got));
            // A signal interrupted the read before any byte arrived, so it is simply repeated.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        // A file that became shorter after fstat ends the loop early; this cuts off the part of
        // the buffer that was never filled.
        content->truncate(got);
    }
    ::close(fd);
    return ok;
}
