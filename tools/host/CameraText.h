#pragma once
// The one rule for a text a host program hands the camera (HTTP, MQTT, the
// command line): printable Latin-1 characters, '#' escapes whose numbers are
// bytes (up to 255), and no more than a text message frame holds once the
// escapes are decoded. The control itself would cut a longer text and wrap a
// larger number without a word; a host refuses such a text as a whole.
#include "tools/host/CameraRule.h"

#include <QByteArray>
#include <QString>

struct TCameraText {
    enum class TProblem { None, Empty, NotUtf8, NotPrintable, NotAByte, TooLong };
    TProblem problem = TProblem::None;
    QString error;      // one line saying why; empty when the text is fine
    QByteArray bytes;   // what goes on the wire
    explicit operator bool() const { return problem == TProblem::None; }
};

TCameraText CheckCameraText(const QString& text);
// A text that arrived as UTF-8 bytes (an HTTP body, an MQTT payload).
TCameraText CheckCameraTextUtf8(const QByteArray& utf8);
