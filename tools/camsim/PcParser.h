#pragma once
// Cuts what the PC sends into configuration words, command frames and
// everything else (the zero bytes ahead of a command, line noise).
#include <QByteArray>
#include <vector>

namespace camsim {

constexpr int ConfigLength = 20;   // 19 fixed bytes and the channel byte
constexpr int CommandLength = 31;  // 222, 2, 231, command, 27 bytes

struct TPcUnit {
    enum class Kind { Ignored, Config, Command } kind;
    QByteArray bytes;
};

class TPcParser {
public:
    // Appends bytes and returns every unit completed by them, in order.
    // Consecutive ignored bytes come as one unit.
    std::vector<TPcUnit> Feed(const QByteArray& bytes);
    // Gives up a half-received unit (its bytes become ignored).
    std::vector<TPcUnit> Flush();
    bool HasPartial() const { return !buf_.isEmpty(); }

private:
    QByteArray buf_;
};

} // namespace camsim
