/*
 * Converts strings both ways between UTF-16 and two 8-bit forms. The Latin-1 pair walks the code
 * units by hand, since each byte equals its code point, while the UTF-8 pair goes through QString.
 */
#include "platform/com/Text.h"

#include <QString>

namespace platform::com {

std::u16string Latin1ToU16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    // The unsigned type keeps byte 0xE9 as U+00E9; a signed char would sign-extend it to 0xFFE9.
    for (unsigned char c : text)
        out.push_back(c);
    return out;
}

std::string U16ToLatin1(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        // A surrogate pair is one character, so one '?'.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            ++i;
        out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    }
    return out;
}

std::u16string Utf8ToU16(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdU16String();
}

std::string U16ToUtf8(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())).toUtf8().toStdString();
}

} // namespace platform::com
