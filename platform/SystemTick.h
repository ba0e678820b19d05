#pragma once
// The platform's own millisecond tick behind GetTickCount (32 bits, wrapping).
#include <cstdint>

namespace platform {

std::uint32_t SystemTickCount();

} // namespace platform
