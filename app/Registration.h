#pragma once
// How a user registers the camera control from where a program was started.
#include <QString>

// The command to type: the registration tool and the control module beside
// the running program, by full path (regsvr32 lives in the program folder,
// not on the search path); SkyloomInstall when only that is at hand; the
// bare "regsvr32 pixwellcontrol.ocx" when neither is.
QString RegistrationCommand();

// The same for a program in programDir, with the search path given (as $PATH).
QString RegistrationCommandFor(const QString& programDir, const QString& searchPath);
