#include "platform/Application.h"

#include "platform/win32/Shutdown.h"

#include <algorithm>
#include <vector>

namespace platform {
namespace {
// The process is the application; what it shuts down with is run by the
// library when it lets go of its last object (see Shutdown.h).
const int process = 0;
std::vector<void (*)()> routines;
} // namespace

const void* RunningApplication()
{
    return &process;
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
}

} // namespace win32
} // namespace platform
