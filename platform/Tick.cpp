/*
 * Answers from the installed source, or from the system tick when there is none.
 */
#include "platform/Tick.h"

#include "platform/SystemTick.h"

#include <mutex>

namespace platform {
namespace {
std::mutex sourceLock;
std::function<std::uint32_t()> tickSource;
} // namespace

std::uint32_t GetTickCount()
{
    {
        // Held while the source runs, so SetTickSource waits for that call to return.
        std::lock_guard lock(sourceLock);
        if (tickSource)
            return tickSource();
    }
    return SystemTickCount();
}

void SetTickSource(std::function<std::uint32_t()> source)
{
    std::lock_guard lock(sourceLock);
    tickSource = std::move(source);
}

} // namespace platform
