/*
 * Turns '#' escapes into bytes in one pass: a '#' opens an escape, digits build its number, and
 * finish() emits the byte.
 */
#include "platform/HashEscapes.h"

#include <cstdint>

namespace platform {

std::string DecodeHashEscapes(std::string_view text, std::size_t* aboveByte)
{
    std::string out;
    out.reserve(text.size());
    if (aboveByte)
        *aboveByte = std::string_view::npos;
    bool escape = false;
    int digits = 0;
    int value = 0;
    std::size_t start = 0;
    const auto finish = [&] {
        // Only the first number above 255 is recorded; its byte is still emitted, so "#300" gives
        // 300 - 256 = 44.
        if (value > 255 && aboveByte && *aboveByte == std::string_view::npos)
            *aboveByte = start;
        out.push_back(static_cast<char>(static_cast<std::uint8_t>(value)));
        escape = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (escape) {
            if (c >= '0' && c <= '9' && digits < 3) {
                value = value * 10 + (c - '0');
                ++digits;
                continue;
            }
            // The character that ended the escape is still handled below: "#0655" gives byte 65,
            // then '5'.
            finish();
        }
        if (c == '#') {
            escape = true;
            digits = 0;
            value = 0;
            start = i;
        } else {
            out.push_back(c);
        }
    }
    // An escape still open at the end of the text has not been emitted yet.
    if (escape)
        finish();
    return out;
}

} // namespace platform
