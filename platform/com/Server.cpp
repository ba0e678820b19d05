#include "platform/com/Server.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

namespace platform::com {

std::string ModulePathOf(const void* address)
{
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname)
        return {};
    // dli_fname is the name given to dlopen, possibly relative.
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved))
        return {};
    return resolved;
}

HRESULT ServerCanUnloadNow() { return ServerObjectCount() == 0 ? S_OK : S_FALSE; }

} // namespace platform::com
