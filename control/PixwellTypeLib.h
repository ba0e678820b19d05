#pragma once
// The type library that the control module carries: attributes, types,
// enumerations, IPixwell's members and IPixwellEvents' events, and the
// class registration values. Registration writes it out; the control's
// IDispatch finds DISPIDs by name in it.
#include "control/PixwellControl_TLB.h"

#include <QImage>
#include <QString>
#include <cstdint>
#include <span>
#include <string>

namespace pixwelltlb {

// Member kinds (a property has one entry per access).
enum : std::uint8_t { kMethod = 1, kGet = 2, kPut = 4, kPutRef = 8 };
// Parameter flags.
enum : std::uint8_t { kIn = 1, kOut = 2, kRetval = 8 };

struct Param {
    const char* name;
    const char* type;
    std::uint8_t flags;
};

struct Member {
    const char* name;
    DISPID dispid;
    std::uint8_t access;   // kMethod, or kGet / kPut / kPutRef combined
    bool hidden;
    const char* type;      // of the property, or "void" for a method
    std::span<const Param> params;   // of a method or an event
};

struct Enumeration {
    const char* name;
    GUID guid;
    std::span<const char* const> members;   // values 0, 1, 2, ...
};

struct TypeInfo {
    const char* name;
    const char* kind;      // "dual interface", "dispinterface", "coclass", "enum"
    const char* flags;
    GUID guid;
    const char* helpString;   // empty when none
};

struct Library {
    const char* name;
    GUID libid;
    std::uint16_t major, minor;
    std::uint32_t lcid;
    const char* flags;
    const char* helpString;
    const char* importedLibrary;
    const char* importedVersion;
    std::span<const TypeInfo> types;
    std::span<const Enumeration> enumerations;
    std::span<const Member> interfaceMembers;   // IPixwell, after IDispatch's seven
    std::span<const Member> events;             // IPixwellEvents
};

const Library& PixwellControlLibrary();

// DISPID of an IPixwell member by name (case-insensitive), or DISPID_UNKNOWN.
DISPID FindDispId(std::u16string_view name);
// The member entry for a DISPID, or null.
const Member* FindMember(DISPID id);

// Class registration values.
inline constexpr const char* ClassName = "Pixwell Control";
inline constexpr const char* ThreadingModel = "Apartment";
// OLEMISC_SIMPLEFRAME + OLEMISC_ACTSLIKELABEL, with the standard control bits
// (set client site first, activate when visible, inside-out, cannot link
// inside, recompose on resize).
inline constexpr std::uint32_t OwnMiscStatus = 0x12000;
inline constexpr std::uint32_t StandardMiscStatus = 0x20191;
inline constexpr std::uint32_t MiscStatus = OwnMiscStatus | StandardMiscStatus;   // 0x32191

// Version block of the module.
inline constexpr const char* FileVersion = "1.0.2.0";
inline constexpr const char* ProductVersion = "1.0.2.0";
inline constexpr const char* ProductName = "Pixwell Control Library";
inline constexpr bool OleSelfRegister = true;

// The toolbox bitmap: 16 x 15 pixels in 16 colours; registration writes it
// out as a bitmap file and registers its path.
QImage ToolboxBitmap();

// The whole library as a JSON document, as registration writes it.
QByteArray TypeLibraryJson();
// Where registration writes it: beside the class registry,
// typelib/{LIBID}-1.0.json.
std::string TypeLibraryPath();

} // namespace pixwelltlb
