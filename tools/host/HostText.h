#pragma once
// Texts the host programs print or send on for the camera and its control.
#include "app/OleControl.h"

#include <QString>
#include <string>

// A camera text on one line: control characters and '#' as #nnn, the
// notation texts are sent in, so nothing of it can steer a terminal.
QString Printable(const std::u16string& message);

// Why the camera control could not be created, with the way out when it is
// not registered.
QString ControlCreationProblem(const EOleError& e);
