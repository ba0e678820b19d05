#pragma once
// A module's file version, where a Windows DLL has the FileVersion of its
// VERSIONINFO resource: an ELF note (owner "Skyloom", type 1) that the
// loader maps with the module, so a host reads the version of the very
// module it loaded, whichever registration named it.
//   SKYLOOM_VERSION_NOTE("1.0.2.0");   // once, in the module's sources
#include <cstdint>

namespace platform::com {

inline constexpr std::uint32_t kVersionNoteType = 1;
inline constexpr char kVersionNoteOwner[] = "Skyloom";

template <std::uint32_t N>
struct VersionNote {
    std::uint32_t ownerSize = sizeof kVersionNoteOwner;
    std::uint32_t versionSize = N;
    std::uint32_t type = kVersionNoteType;
    char owner[8] = {'S', 'k', 'y', 'l', 'o', 'o', 'm', '\0'};
    char version[(N + 3) / 4 * 4] = {};
};

} // namespace platform::com

// The section's name makes it a note, kept in the loaded image.
#define SKYLOOM_VERSION_NOTE(text)                                                    \
    [[gnu::section(".note.skyloom.version"), gnu::used, gnu::aligned(4)]] extern const \
        ::platform::com::VersionNote<sizeof(text)> skyloomVersionNote {.version = text}
