#pragma once
// Version 1.1 of the type library: everything of 1.0 unchanged, plus
// IPixwellPicture and IPixwellPictureEvents (types of version 1.1) and the
// control class that offers them. Registration writes it beside the 1.0
// file, which stays as it was, so hosts that read 1.0 see no change.
#include "control/PixwellTypeLib.h"

namespace pixwelltlb {

// IPixwellPicture's members and IPixwellPictureEvents' events.
std::span<const Member> PictureMembers();
std::span<const Member> PictureEvents();

// The 1.1 library as a JSON document, and where registration writes it:
// typelib/{LIBID}-1.1.json beside the 1.0 file.
QByteArray PictureTypeLibraryJson();
std::string PictureTypeLibraryPath();

} // namespace pixwelltlb
