#pragma once
// A library on Windows has no application object whose end it could follow,
// and at DLL_PROCESS_DETACH no thread may be waited for. The library runs
// the shutdown routines itself while it can (when DllCanUnloadNow finds no
// object left, or from the host's last call), on the main thread. A host
// that makes objects again before it unloads the library starts afresh:
// RunningApplication() names a new application from then on.

namespace platform::win32 {

void RunShutdownRoutines();

} // namespace platform::win32
