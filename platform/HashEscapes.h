#pragma once
// The '#' notation of camera texts, shared by the control (its fixed frames
// and the users' messages) and the host programs that check a text before
// they hand it on.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// A '#' and up to three decimal digits stand for the byte of that value; a
// '#' without digits is the byte 0; the escape ends after its third digit or
// at the first other character, which then counts as itself. Numbers above
// 255 wrap modulo 256. When aboveByte is given it gets the offset of the
// first '#' whose number was above 255, or npos.
std::string DecodeHashEscapes(std::string_view text, std::size_t* aboveByte = nullptr);

} // namespace platform
