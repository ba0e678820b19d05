#pragma once
// The class registry: which library serves which class. INI files with a
// section per class, "[{CLSID}]", holding the keys of ClassRecord.
// As the Windows registry merges a user's classes over the machine's, a
// class is looked up in the per-user file first, then in the machine-wide
// ones that packages install; registration writes the per-user file only.
//   per-user:     $XDG_CONFIG_HOME/skyloom/classes.ini (default ~/.config)
//   machine-wide: skyloom/classes.ini in each folder of $XDG_DATA_DIRS, in
//                 order (default /usr/local/share, /usr/share)
// SKYLOOM_CLASS_REGISTRY names a file that stands alone in place of all of
// them, so a private registry is never mixed with the machine's.
#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::com {

struct ClassRecord {
    GUID clsid;
    std::string name;                        // "Pixwell Control"
    std::string library;                     // absolute path of the module
    std::string threadingModel = "Apartment";
    std::uint32_t miscStatus = 0;
    GUID typeLib;                            // null when the class has none
    std::string typeLibVersion;              // "1.0"
    std::string toolboxBitmap;               // path of the bitmap file written at registration
    std::string version;                     // "1.0.2.0"
};

// The per-user file, the one registration writes.
std::string ClassRegistryPath();
// The machine-wide files in lookup order; none under SKYLOOM_CLASS_REGISTRY.
std::vector<std::string> MachineClassRegistryPaths();

// Each failure stores its message as error information (ErrorMessage):
// REGDB_E_CLASSNOTREG for an unknown class, REGDB_E_READREGDB for a file
// read on the way to the class that cannot be read or is damaged (the
// message names file and line),
// REGDB_E_WRITEREGDB when it cannot be written. A damaged file is never
// overwritten, so the other entries in it are not lost.
HRESULT ReadClassRecord(const GUID& clsid, ClassRecord& out);
// Adds or replaces the class; the library path must be absolute.
HRESULT WriteClassRecord(const ClassRecord& record);
// S_OK also when the class was not registered.
HRESULT RemoveClassRecord(const GUID& clsid);

} // namespace platform::com
