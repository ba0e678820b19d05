/*
 * Cuts the PC's byte stream into config units, command units and runs of ignored bytes. Feed
 * appends to buf_ and takes units off its front; an incomplete unit stays there for the next call.
 * Flush gives up such a waiting start and parses what follows its first byte anew.
 */
#include "tools/camsim/PcParser.h"

namespace camsim {

namespace {

const unsigned char ConfigHead[ConfigLength - 1] = {211, 1, 142, 8, 28, 64, 224, 0, 0, 0, 0, 231, 0, 0, 0, 0, 231, 35, 239};
const unsigned char CommandHead[3] = {222, 2, 231};

// 1: complete unit of `len` bytes, 0: could still become one, -1: cannot.
int Match(const QByteArray& buf, const unsigned char* head, int headLen, int len)
{
    // Checks as much of the head as has arrived, so 211, 1 waits while 211, 2 fails at the second
    // byte. Bytes past the head are not checked.
    const int n = std::min<int>(static_cast<int>(buf.size()), headLen);
    for (int i = 0; i < n; ++i)
        if (static_cast<unsigned char>(buf[i]) != head[i])
            return -1;
    return buf.size() >= len ? 1 : 0;
}

void AddIgnored(std::vector<TPcUnit>& out, char c)
{
    if (out.empty() || out.back().kind != TPcUnit::Kind::Ignored)
        out.push_back({TPcUnit::Kind::Ignored, {}});
    out.back().bytes += c;
}

} // namespace

std::vector<TPcUnit> TPcParser::Feed(const QByteArray& bytes)
{
    buf_ += bytes;
    std::vector<TPcUnit> out;
    while (!buf_.isEmpty()) {
        int m = -1;
        TPcUnit::Kind kind = TPcUnit::Kind::Ignored;
        int len = 1;
        if (static_cast<unsigned char>(buf_[0]) == ConfigHead[0]) {
            m = Match(buf_, ConfigHead, ConfigLength - 1, ConfigLength);
            kind = TPcUnit::Kind::Config;
            len = ConfigLength;
        } else if (static_cast<unsigned char>(buf_[0]) == CommandHead[0]) {
            m = Match(buf_, CommandHead, 3, CommandLength);
            kind = TPcUnit::Kind::Command;
            len = CommandLength;
        }
        if (m == 0)
            break;   // wait for the rest
        if (m == 1) {
            out.push_back({kind, buf_.left(len)});
            buf_.remove(0, len);
        } else {
            // One byte goes at a time, so a real head right after a false start is still found.
            AddIgnored(out, buf_[0]);
            buf_.remove(0, 1);
        }
    }
    return out;
}

std::vector<TPcUnit> TPcParser::Flush()
{
    std::vector<TPcUnit> out;
    if (buf_.isEmpty())
        return out;
    // Only the first byte is surely noise; the rest may hold a real start.
    QByteArray rest = buf_.mid(1);
    out.push_back({TPcUnit::Kind::Ignored, buf_.left(1)});
    // Feed appends to buf_, so it must be empty first. Feed may leave a new unfinished start
    // there, so buf_ can hold bytes after Flush.
    buf_.clear();
    for (auto& u : Feed(rest)) {
        if (u.kind == TPcUnit::Kind::Ignored && out.back().kind == TPcUnit::Kind::Ignored)
            out.back().bytes += u.bytes;
        else
            out.push_back(std::move(u));
    }
    return out;
}

} // namespace camsim
