#pragma once
// The per-user class registry: which library serves which class.
// One INI file, $XDG_CONFIG_HOME/skyloom/classes.ini (default
// ~/.config/skyloom/classes.ini); SKYLOOM_CLASS_REGISTRY names another file.
// A section per class, "[{CLSID}]", with the keys of ClassRecord.
#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

#include <cstdint>
#include <string>

namespace platform::com {

struct ClassRecord {
    GUID clsid;
    std::string name;                        // "Pixwell Control"
    std::string library;                     // absolute path of the module
    std::string threadingModel = "Apartment";
    std::uint32_t miscStatus = 0;
    GUID typeLib;                            // null when the class has none
    std::string typeLibVersion;              // "1.0"
    std::string toolboxBitmap;               // "<library>,1"
    std::string version;                     // "1.0.2.0"
};

std::string ClassRegistryPath();

// Each failure stores its message as error information (ErrorMessage):
// REGDB_E_CLASSNOTREG for an unknown class, REGDB_E_READREGDB for a file
// that cannot be read or is damaged (the message names file and line),
// REGDB_E_WRITEREGDB when it cannot be written. A damaged file is never
// overwritten, so the other entries in it are not lost.
HRESULT ReadClassRecord(const GUID& clsid, ClassRecord& out);
// Adds or replaces the class; the library path must be absolute.
HRESULT WriteClassRecord(const ClassRecord& record);
// S_OK also when the class was not registered.
HRESULT RemoveClassRecord(const GUID& clsid);

} // namespace platform::com
