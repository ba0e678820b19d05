// Stored component state: whatever the file holds, reading it either gives an
// object or a StreamError; what the writer makes of an object reads back to
// the same bytes (the writer picks the smallest integer tag, so the first
// write may differ from the input).
#include "platform/com/ComponentStream.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace platform::com;
    StreamObject object;
    try {
        object = ReadComponentStream(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const StreamError&) {
        return 0;
    }
    std::string written;
    try {
        written = WriteComponentStream(object);
    } catch (const StreamError&) {
        return 0;   // names the reader takes but the writer refuses
    }
    if (WriteComponentStream(ReadComponentStream(written)) != written)
        __builtin_trap();
    return 0;
}
