// '#' notation from users' messages.
#include "control/link/CamCtrl.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string bytes = DecodeEscapes(text);
    // Every '#' with its digits stands for one byte, so the result never grows.
    if (bytes.size() > text.size())
        __builtin_trap();
    return 0;
}
