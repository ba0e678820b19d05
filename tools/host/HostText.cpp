/*
 * Wraps the toolkit-free text helpers for Qt and picks the message for a failed control creation
 * by its error code.
 */
#include "tools/host/HostText.h"

#include "app/Registration.h"
#include "platform/com/HResult.h"
#include "tools/host/HostValues.h"

QString Printable(const std::u16string& message)
{
    return QString::fromStdString(PrintableText(message));
}

QString PrintableBytes(const QByteArray& bytes)
{
    std::u16string text;
    text.reserve(std::size_t(bytes.size()));
    // Without the step through unsigned char, a signed 0xE9 would widen to 0xFFE9 instead of
    // 0x00E9.
    for (char c : bytes)
        text += char16_t(static_cast<unsigned char>(c));
    return Printable(text);
}

QString ControlCreationProblem(const EOleError& e)
{
    if (e.ErrorCode == platform::com::REGDB_E_CLASSNOTREG)
        return QString::fromStdString(ControlNotRegisteredText(e.what(), RegistrationCommand().toStdString()));
    return QString::fromStdString(ControlNotCreatedText(e.what()));
}
