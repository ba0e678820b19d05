#pragma once
// Writing a whole file at once: what was there is replaced only when every
// byte has been written (a failed write leaves the old file as it was).
#include <cstdint>
#include <span>
#include <string>

namespace platform {

enum class TFileWrite { Done, CannotCreate, CannotWrite };

// path is UTF-8. Anything but Done comes with the platform's reason in error.
TFileWrite WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error);

} // namespace platform
