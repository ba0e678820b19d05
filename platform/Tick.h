#pragma once
// A 32-bit millisecond tick that wraps, from a steady clock; tests can replace it.
#include <cstdint>
#include <functional>

namespace platform {

std::uint32_t GetTickCount();

// Replaces the clock behind GetTickCount; an empty function restores the real one.
void SetTickSource(std::function<std::uint32_t()> source);

} // namespace platform
