#pragma once
// Texts the host programs print or send on for the camera and its control.
#include "app/OleControl.h"

#include <QString>
#include <string>

// A camera text on one line: control characters and '#' as #nnn, the
// notation texts are sent in, so nothing of it can steer a terminal.
QString Printable(const std::u16string& message);
// The same for bytes (a text as it goes on the wire), each byte one Latin-1 character.
QString PrintableBytes(const QByteArray& bytes);

// Why the camera control could not be created, with the way out when it is
// not registered.
QString ControlCreationProblem(const EOleError& e);
