#pragma once
// SkyloomInstall: registers the control module, then starts the desktop
// program. All three files are taken from one directory (the launcher's own)
// and started by absolute path, so neither the current directory nor the
// search path can put a different program in their place.
#include "platform/MessageBox.h"

#include <QString>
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

// Starts "regsvr32 /s <dir>/pixwellcontrol.ocx" without a window and lets it
// end (at most kRegistrationWait) without looking at its result. Fails (after
// one message box) when the control file is missing or the tool cannot be
// started.
bool RegisterControl(const QString& dir);

// Starts <dir>/skyloom without waiting for it; a message box when it cannot.
void StartApplication(const QString& dir);

// The launcher's main block; the result is the exit code, 0 in every case.
int RunLauncher(const QString& dir);

// The launcher's message box on a display: the class library's simple box,
// the text and an OK button under the title, no icon. Needs a QApplication.
void SimpleMessageBox(platform::TMessageKind kind, const QString& title, const QString& text);
