/*
 * Counts steady-clock milliseconds, unaffected by wall-clock changes; the 32-bit result wraps
 * about every 49.7 days.
 */
#include "platform/SystemTick.h"

#include <chrono>

namespace platform {

std::uint32_t SystemTickCount()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(ms.count());
}

} // namespace platform
