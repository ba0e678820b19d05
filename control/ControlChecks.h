#pragma once
// What the control object refuses at the COM boundary, with the messages a
// host shows, the same on every platform.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace controlchecks {

// An enumerated property's value outside 0..count-1.
inline void CheckEnum(std::int32_t value, int count, const char* type)
{
    if (value < 0 || value >= count)
        throw std::invalid_argument("Value " + std::to_string(value) + " is not a " + type + " value (0.."
                                    + std::to_string(count - 1) + ")");
}

inline void CheckPort(std::int32_t v)
{
    if (v < 0 || v > 7)
        throw std::invalid_argument("Port " + std::to_string(v)
                                    + " does not exist: the port index must be 0..7 (poUSB1..poUSB8)");
}

inline void CheckChannel(std::int32_t v)
{
    if (v < 0 || v > 15)
        throw std::invalid_argument("Channel " + std::to_string(v)
                                    + " does not exist: the channel must be 0..15 (chBand1..chBand16)");
}

// UTF-16 (char16_t or a 16-bit wchar_t) to UTF-8, for messages.
template <class Char>
std::string Utf16ToUtf8(std::basic_string_view<Char> s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::uint32_t c = static_cast<std::uint16_t>(s[i]);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) {
            const std::uint32_t low = static_cast<std::uint16_t>(s[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A file name for the panel, which takes 8-bit names (Latin-1): a character
// beyond would become "?" and the picture would land in another file.
template <class Char>
std::string Latin1FileName(std::basic_string_view<Char> name)
{
    for (const Char c : name)
        if (static_cast<std::uint16_t>(c) > 0xFF)
            throw std::invalid_argument("Cannot create file \"" + Utf16ToUtf8(name)
                                        + "\". The camera control takes file names in Latin-1 only, and \""
                                        + Utf16ToUtf8(std::basic_string_view<Char>(&c, 1)) + "\" is not part of it.");
    std::string out;
    for (const Char c : name)
        out += static_cast<char>(static_cast<std::uint16_t>(c));
    return out;
}

} // namespace controlchecks
