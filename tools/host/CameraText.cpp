/*
 * Runs texts from Qt programs, as a QString or as raw UTF-8 bytes, through CheckCameraTextRule and
 * converts the result to Qt types.
 */
#include "tools/host/CameraText.h"

namespace {

TCameraText FromRule(const TCameraTextCheck& c)
{
    TCameraText t;
    // Holds only while both enums list the same problems in the same order.
    t.problem = static_cast<TCameraText::TProblem>(c.problem);
    t.error = QString::fromStdString(c.error);
    t.bytes = QByteArray(c.bytes.data(), qsizetype(c.bytes.size()));
    return t;
}

} // namespace

TCameraText CheckCameraText(const QString& text)
{
    return FromRule(CheckCameraTextRule(text.toStdString()));
}

TCameraText CheckCameraTextUtf8(const QByteArray& utf8)
{
    return FromRule(CheckCameraTextRule(utf8.toStdString()));
}
