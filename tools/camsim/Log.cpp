/*
 * Writes event lines to stderr or to the end of a file, each stamped with milliseconds from a
 * steady clock that starts when the program loads. Log hands out one shared instance, whose target
 * changes through Open and Close.
 */
#include "tools/camsim/Log.h"

#include <QFile>
#include <chrono>

namespace camsim {

namespace {
const auto startTime = std::chrono::steady_clock::now();
}

qint64 NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - startTime).count();
}

TLog& Log()
{
    static TLog log;
    return log;
}

bool TLog::Open(const QString& path)
{
    Close();
    if (path.isEmpty())
        return true;
    // Close has already run, so after a failed open the log goes to stderr.
    std::FILE* f = std::fopen(QFile::encodeName(path).constData(), "a");
    if (!f)
        return false;
    out_ = f;
    own_ = true;
    return true;
}

void TLog::Close()
{
    // stderr is not ours to close; own_ is true only for a file from Open.
    if (own_)
        std::fclose(out_);
    out_ = stderr;
    own_ = false;
}

void TLog::Line(const QByteArray& text)
{
    // Line-buffered by hand: a test may read the file while we run.
    const QByteArray line = text + " t=" + QByteArray::number(NowNs() / 1000000) + '\n';
    std::fwrite(line.constData(), 1, line.size(), out_);
    std::fflush(out_);
}

QByteArray TLog::Quote(const QByteArray& bytes)
{
    QByteArray out = "\"";
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u == '"' || u == '\\') {
            out += '\\';
            out += c;
        } else if (u > 0x20 && u < 0x7F) {   // a space too is escaped: fields split at spaces
            out += c;
        } else {
            // A newline, 0x0A, becomes \x0a; the padding keeps two digits.
            out += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
        }
    }
    return out + '"';
}

} // namespace camsim
