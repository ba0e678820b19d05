/*
 * Defines the 128-bit identifier used for classes and interfaces, with its text form, ordering and
 * hash. Parse does the reading both at run time and, through MakeGuid, at compile time, so both
 * accept the same text.
 */
#pragma once
// GUIDs in the registry form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::com {

struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::array<std::uint8_t, 8> Data4{};

    friend constexpr bool operator==(const GUID&, const GUID&) = default;
    // Compares the fields in the order declared, which lets a GUID be a std::map key.
    friend constexpr auto operator<=>(const GUID&, const GUID&) = default;

    // Exactly 38 characters with braces; hex digits in either case.
    static constexpr std::optional<GUID> Parse(std::string_view text);
    // Upper-case hex with braces, as the registry writes it.
    std::string ToString() const;
    bool IsNull() const { return *this == GUID{}; }
};

using IID = GUID;
using CLSID = GUID;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

// For identifiers written in the source: a malformed literal fails to compile.
consteval GUID MakeGuid(std::string_view text)
{
    // A throw reached during constant evaluation is a compile error, so nothing is thrown at run
    // time.
    auto g = GUID::Parse(text);
    if (!g)
        throw "malformed GUID literal";
    return *g;
}

constexpr std::optional<GUID> GUID::Parse(std::string_view s)
{
    // The length is tested first, which keeps the fixed indexes after it in range.
    if (s.size() != 38 || s.front() != '{' || s.back() != '}' || s[9] != '-' || s[14] != '-'
        || s[19] != '-' || s[24] != '-')
        return std::nullopt;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::uint64_t digits[32] = {};
    int n = 0;
    // Positions 1 to 36 less the four hyphens leave exactly the 32 entries of digits.
    for (std::size_t i = 1; i < 37; ++i) {
        if (i == 9 || i == 14 || i == 19 || i == 24)
            continue;
        int v = hex(s[i]);
        if (v < 0)
            return std::nullopt;
        digits[n++] = static_cast<std::uint64_t>(v);
    }
    // Joins count hex digits, first one highest: digits 1, 2 give 0x12.
    auto take = [&digits](int from, int count) {
        std::uint64_t v = 0;
        for (int i = 0; i < count; ++i)
            v = (v << 4) | digits[from + i];
        return v;
    };
    GUID g;
    g.Data1 = static_cast<std::uint32_t>(take(0, 8));
    g.Data2 = static_cast<std::uint16_t>(take(8, 4));
    g.Data3 = static_cast<std::uint16_t>(take(12, 4));
    // Two digits make a byte: digits 16 and 17 fill Data4[0], digits 30 and 31 fill Data4[7].
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = static_cast<std::uint8_t>(take(16 + 2 * i, 2));
    return g;
}

} // namespace platform::com

template <>
struct std::hash<platform::com::GUID> {
    std::size_t operator()(const platform::com::GUID& g) const noexcept
    {
        // Built from the same fields that operator== compares, so equal GUIDs hash alike.
        std::size_t h = g.Data1 ^ (std::size_t(g.Data2) << 16) ^ g.Data3;
        for (auto b : g.Data4)
            h = h * 131 + b;
        return h;
    }
};
