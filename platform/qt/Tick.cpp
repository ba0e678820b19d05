#include "platform/Tick.h"

#include <chrono>
#include <mutex>

namespace platform {
namespace {
std::mutex sourceLock;
std::function<std::uint32_t()> tickSource;
} // namespace

std::uint32_t GetTickCount()
{
    {
        std::lock_guard lock(sourceLock);
        if (tickSource)
            return tickSource();
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(ms.count());
}

void SetTickSource(std::function<std::uint32_t()> source)
{
    std::lock_guard lock(sourceLock);
    tickSource = std::move(source);
}

} // namespace platform
