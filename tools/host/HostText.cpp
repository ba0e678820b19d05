#include "tools/host/HostText.h"

#include "app/Registration.h"
#include "platform/com/HResult.h"

QString Printable(const std::u16string& message)
{
    QString out;
    for (char16_t c : message) {
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == u'#' || c > 0xFF)
            out += QStringLiteral("#%1").arg(int(c), 3, 10, QLatin1Char('0'));
        else
            out += QChar(c);
    }
    return out;
}

QString PrintableBytes(const QByteArray& bytes)
{
    std::u16string text;
    text.reserve(std::size_t(bytes.size()));
    for (char c : bytes)
        text += char16_t(static_cast<unsigned char>(c));
    return Printable(text);
}

QString ControlCreationProblem(const EOleError& e)
{
    if (e.ErrorCode == platform::com::REGDB_E_CLASSNOTREG)
        return QStringLiteral("the camera control is not registered: %1. Register it with: %2")
            .arg(QString::fromUtf8(e.what()), RegistrationCommand());
    return QStringLiteral("the camera control cannot be created: %1").arg(QString::fromUtf8(e.what()));
}
