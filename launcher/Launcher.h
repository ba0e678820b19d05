#pragma once
// SkyloomInstall: registers the control module, then starts the desktop
// program. All three files are taken from one directory (the launcher's own)
// and started by absolute path, so neither the current directory nor the
// search path can put a different program in their place.
#include "launcher/LauncherText.h"
#include "platform/MessageBox.h"

#include <QString>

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
