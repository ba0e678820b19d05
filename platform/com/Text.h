#pragma once
// Text at the component boundary: wide strings there, 8-bit strings in the
// system's code page (Latin-1: each byte is the code point of that value).
#include <string>
#include <string_view>

namespace platform::com {

std::u16string Latin1ToU16(std::string_view text);
// Code units above 255 become '?', as a narrowing conversion does.
std::string U16ToLatin1(std::u16string_view text);

// For messages from the C and C++ runtime (dlerror, what()), which are UTF-8.
std::u16string Utf8ToU16(std::string_view text);
std::string U16ToUtf8(std::u16string_view text);

} // namespace platform::com
