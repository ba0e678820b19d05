#pragma once
// The running application, as the library's shared components see it.

namespace platform {

// Identifies the application that runs now; null while none runs (the
// shared components are made only inside one).
const void* RunningApplication();
// fn runs once when that application shuts down, while its services still work.
void AtApplicationShutdown(void (*fn)());
void CancelAtApplicationShutdown(void (*fn)());

} // namespace platform
