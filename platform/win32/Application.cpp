#include "platform/Application.h"

#include "platform/win32/Shutdown.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace platform {
namespace {
// What the library shuts down with is run when it lets go of its last object
// (see Shutdown.h). The process may then make objects again without loading
// the library anew: each such start is an application of its own.
std::uintptr_t generation = 1;
std::vector<void (*)()> routines;
} // namespace

const void* RunningApplication()
{
    // Compared, never followed.
    return reinterpret_cast<const void*>(generation);
}

void AtApplicationShutdown(void (*fn)())
{
    routines.push_back(fn);
}

void CancelAtApplicationShutdown(void (*fn)())
{
    routines.erase(std::remove(routines.begin(), routines.end(), fn), routines.end());
}

namespace win32 {

void RunShutdownRoutines()
{
    // Last registered first, as an application's own shutdown would.
    while (!routines.empty()) {
        void (*fn)() = routines.back();
        routines.pop_back();
        fn();
    }
    ++generation;
}

} // namespace win32
} // namespace platform
