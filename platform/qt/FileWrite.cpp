#include "platform/FileWrite.h"

#include <QSaveFile>

namespace platform {

TFileWrite WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error)
{
    // Written beside the target and renamed over it only when complete; in a
    // folder where no file can be created, a writable file there is
    // overwritten in place.
    QSaveFile file(QString::fromStdString(path));
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString().toStdString();
        return TFileWrite::CannotCreate;
    }
    if (file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size())) {
        error = file.errorString().toStdString();
        file.cancelWriting();
        return TFileWrite::CannotWrite;
    }
    if (!file.commit()) {
        error = file.errorString().toStdString();
        return TFileWrite::CannotWrite;
    }
    return TFileWrite::Done;
}

} // namespace platform
