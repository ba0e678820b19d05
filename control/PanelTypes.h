#pragma once
// The panel's look as values, the same on every platform: the standard
// panel's enumerations, colour values and cursor identifiers.
#include <algorithm>
#include <cstdint>

enum class TAlignment : std::uint8_t { taLeftJustify, taRightJustify, taCenter };
enum class TBevelCut : std::uint8_t { bvNone, bvLowered, bvRaised, bvSpace };
enum class TBorderStyle : std::uint8_t { bsNone, bsSingle };
enum class TDragMode : std::uint8_t { dmManual, dmAutomatic };

// Colour value: 0x00BBGGRR, or the high bit and a system colour index.
using TColor = std::uint32_t;
constexpr TColor clBtnFace = 0x8000000F;
constexpr TColor clBlack = 0x00000000;

using TCursor = std::int16_t;
constexpr TCursor crDefault = 0;
constexpr TCursor crDrag = -12;

// A new size within the constraints the resize negotiation settled on (0:
// no limit), then within 0..limit (what the platform's windows can take).
inline void ConstrainSize(int& w, int& h, int minW, int minH, int maxW, int maxH, int limit)
{
    if (maxW > 0 && w > maxW)
        w = maxW;
    if (minW > 0 && w < minW)
        w = minW;
    if (maxH > 0 && h > maxH)
        h = maxH;
    if (minH > 0 && h < minH)
        h = minH;
    w = std::clamp(w, 0, limit);
    h = std::clamp(h, 0, limit);
}
