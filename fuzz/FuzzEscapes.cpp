// '#' notation from users' messages, as the control decodes it and as the
// host programs check it.
#include "control/link/CamCtrl.h"
#include "platform/HashEscapes.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string bytes = DecodeEscapes(text);
    // Every '#' with its digits stands for one byte, so the result never grows.
    if (bytes.size() > text.size())
        __builtin_trap();
    std::size_t above = 0;
    // The check sees the same bytes, and names a '#' of the text.
    if (platform::DecodeHashEscapes(text, &above) != bytes || (above != std::string::npos && (above >= size || text[above] != '#')))
        __builtin_trap();
    return 0;
}
