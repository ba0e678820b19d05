#pragma once
// One line per event, "event key=value ... t=ms", so tests can grep for them.
#include <QByteArray>
#include <QString>
#include <cstdio>

namespace camsim {

class TLog {
public:
    // Empty path: stderr. Returns false when the file cannot be opened.
    bool Open(const QString& path);
    void Close();
    void Line(const QByteArray& text);   // appends " t=<ms since start>"

    // Text as the log shows it: quoted, spaces and non-printable bytes as \xHH.
    static QByteArray Quote(const QByteArray& bytes);

private:
    std::FILE* out_ = stderr;
    bool own_ = false;
};

TLog& Log();
qint64 NowNs();   // monotonic, since the program started

} // namespace camsim
