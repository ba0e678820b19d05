/*
 * Decides whether a text can be sent to the camera, and converts it on the way.
 * CheckCameraTextRule turns UTF-8 into characters, then into Latin-1 with one byte for each, then
 * into the final bytes with the # escapes resolved. The first test that fails ends the check with
 * a message for the user. A text that passes comes back in both forms, escaped and decoded.
 */
#include "tools/host/CameraRule.h"

#include "platform/HashEscapes.h"

#include <cstdio>
#include <vector>

namespace {

// The gap from 0x7F to 0x9F holds control codes.
bool PrintableLatin1(char32_t c)
{
    return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF);
}

TCameraTextCheck Refuse(TCameraTextProblem problem, const std::string& error)
{
    TCameraTextCheck t;
    t.problem = problem;
    t.error = error;
    return t;
}

// Strict UTF-8 (no overlong forms, no surrogates); false when it is not.
bool DecodeUtf8(const std::string& s, std::vector<char32_t>& out)
{
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // n is the number of continuation bytes to follow. A stray continuation byte (0x80..0xBF)
        // in first place gives -1.
        int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (n < 0 || (n > 0 && i + size_t(n) >= s.size()))
            return false;
        // The mask keeps the payload of the lead byte: 0x1F, 0x0F or 0x07 for n = 1, 2 or 3. C3 A9
        // gives 3, then 3 << 6 | 0x29 = 0xE9.
        char32_t v = n == 0 ? c : c & (0x3F >> n);
        for (int k = 1; k <= n; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((d & 0xC0) != 0x80)
                return false;
            v = (v << 6) | (d & 0x3F);
        }
        static const char32_t least[] = {0, 0x80, 0x800, 0x10000};
        // C0 AF would decode to 0x2F, below the 0x80 that two bytes must reach, so it is refused
        // as overlong.
        if (v < least[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
            return false;
        out.push_back(v);
        i += size_t(n) + 1;
    }
    return true;
}

} // namespace

TCameraTextCheck CheckCameraTextRule(const std::string& utf8)
{
    using P = TCameraTextProblem;
    if (utf8.empty())
        return Refuse(P::Empty, "the text is empty");
    std::vector<char32_t> chars;
    if (!DecodeUtf8(utf8, chars))
        return Refuse(P::NotUtf8, "the text is not UTF-8");
    std::string latin1;
    for (size_t i = 0; i < chars.size(); ++i) {
        if (!PrintableLatin1(chars[i])) {
            char buf[160];
            std::snprintf(buf, sizeof buf,
                          "character %zu (U+%04X) is not printable Latin-1; write a control byte as #nnn, e.g. #13 "
                          "for a carriage return",
                          i + 1, unsigned(chars[i]));
            return Refuse(P::NotPrintable, buf);
        }
        latin1 += static_cast<char>(chars[i]);
    }
    std::size_t above = 0;
    const std::string bytes = platform::DecodeHashEscapes(latin1, &above);
    if (above != std::string::npos) {
        // Takes in up to three digits for the message, so "#3000" is quoted as "#300".
        std::size_t end = above + 1;
        while (end < latin1.size() && end < above + 4 && latin1[end] >= '0' && latin1[end] <= '9')
            ++end;
        std::string escape;
        for (std::size_t k = above; k < end; ++k)   // '#' and digits: ASCII
            escape += latin1[k];
        return Refuse(P::NotAByte, escape + " at character " + std::to_string(above + 1)
                                       + " is not a byte: an escape is # and a number up to 255 (# itself is #35)");
    }
    // The length counts decoded bytes, so "#13" adds one and not three.
    if (bytes.size() > std::size_t(CameraTextMaxBytes))
        return Refuse(P::TooLong, "the text is " + std::to_string(bytes.size())
                                      + " bytes once its escapes are decoded; the camera takes "
                                      + std::to_string(CameraTextMaxBytes) + " at most");
    TCameraTextCheck t;
    t.latin1 = latin1;
    t.bytes = bytes;
    return t;
}
