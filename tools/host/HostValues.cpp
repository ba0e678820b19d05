/*
 * Reads numbers and port values strictly and builds texts the hosts share. Both number parsers
 * trim the text, drop one leading '+' and demand that from_chars use up all that is left; out is
 * written only after every check has passed.
 */
#include "tools/host/HostValues.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

std::string Trimmed(const std::string& text)
{
    const char* blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

bool ParseIntValue(const std::string& text, int low, int high, int& out)
{
    std::string t = Trimmed(text);
    // from_chars itself accepts no leading '+'.
    if (!t.empty() && t[0] == '+')
        t.erase(0, 1);
    int v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 10);
    // "12x" stops before the x, so end falls short and the text is refused; a number too large for
    // int comes back as an error in ec.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || v < low || v > high)
        return false;
    out = v;
    return true;
}

bool ParseSecondsValue(const std::string& text, double low, double& out)
{
    std::string t = Trimmed(text);
    if (!t.empty() && t[0] == '+')
        t.erase(0, 1);
    double v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // from_chars also reads "inf" and "nan", and a NaN would slip through both range comparisons,
    // so isfinite has to catch it.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v) || v < low
        || v > MaxOptionSeconds)
        return false;
    out = v;
    return true;
}

bool ParsePortValue(const std::string& text, int& slot, std::string& devicePath)
{
    if (text.find('/') != std::string::npos) {
        // slot keeps its old value here; a filled devicePath is what tells the caller that a path
        // was given.
        devicePath = text;
        return true;
    }
    if (!ParseIntValue(text, 1, 8, slot))
        return false;
    devicePath.clear();
    return true;
}

std::string PrintableText(const std::u16string& message)
{
    std::string out;
    for (char16_t c : message) {
        // A line feed becomes #010. Characters above 0xFF get their full decimal number: U+20AC
        // becomes #8364.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == u'#' || c > 0xFF) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "#%03d", int(c));
            out += buf;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Two UTF-8 bytes cover 0xA0 to 0xFF: 0xE9 becomes 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string ControlNotRegisteredText(const std::string& detail, const std::string& command)
{
    return "the camera control is not registered: " + detail + ". Register it with: " + command;
}

std::string ControlNotCreatedText(const std::string& detail)
{
    return "the camera control cannot be created: " + detail;
}
