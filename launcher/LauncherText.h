#pragma once
// The launcher's fixed names and its message boxes' texts, shared by the
// Linux and the Windows launcher.
#include <chrono>

namespace launcher {

inline constexpr char kControlFile[] = "pixwellcontrol.ocx";
inline constexpr char kRegistrationTool[] = "regsvr32";
inline constexpr char kRegistrationSilent[] = "/s";
inline constexpr char kApplication[] = "skyloom";
// Message boxes are titled with the launcher's program name.
inline constexpr char kTitle[] = "SkyloomInstall";

inline constexpr char kControlMissing[] = "PixwellControl.ocx not found - installation cancelled!";
inline constexpr char kToolMissing[] = "RegServ32.exe not found - installation cancelled!";
inline constexpr char kApplicationMissing[] = "Skyloom.exe not found!";

// How long the application's start waits for the registration tool to end.
inline constexpr std::chrono::milliseconds kRegistrationWait {10000};

} // namespace launcher
