#include "tools/host/CameraText.h"

#include "platform/HashEscapes.h"

#include <QList>
#include <QStringDecoder>

namespace {

bool PrintableLatin1(char32_t c)
{
    return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF);
}

TCameraText Refuse(TCameraText::TProblem problem, const QString& error)
{
    TCameraText t;
    t.problem = problem;
    t.error = error;
    return t;
}

} // namespace

TCameraText CheckCameraText(const QString& text)
{
    using P = TCameraText::TProblem;
    if (text.isEmpty())
        return Refuse(P::Empty, QStringLiteral("the text is empty"));
    const QList<uint> chars = text.toUcs4();
    for (qsizetype i = 0; i < chars.size(); ++i)
        if (!PrintableLatin1(chars[i]))
            return Refuse(P::NotPrintable, QStringLiteral("character %1 (U+%2) is not printable Latin-1; write a control "
                                                      "byte as #nnn, e.g. #13 for a carriage return")
                                           .arg(i + 1)
                                           .arg(QString::number(chars[i], 16).toUpper().rightJustified(4, QLatin1Char('0'))));
    const QByteArray latin1 = text.toLatin1();
    std::size_t above = 0;
    const std::string bytes = platform::DecodeHashEscapes(std::string_view(latin1.constData(), std::size_t(latin1.size())), &above);
    if (above != std::string::npos) {
        qsizetype end = qsizetype(above) + 1;
        while (end < latin1.size() && end < qsizetype(above) + 4 && latin1[end] >= '0' && latin1[end] <= '9')
            ++end;
        return Refuse(P::NotAByte, QStringLiteral("%1 at character %2 is not a byte: an escape is # and a number up to 255 "
                                                  "(# itself is #35)")
                                       .arg(QString::fromLatin1(latin1.mid(qsizetype(above), end - qsizetype(above))))
                                       .arg(above + 1));
    }
    if (bytes.size() > std::size_t(CameraTextMaxBytes))
        return Refuse(P::TooLong, QStringLiteral("the text is %1 bytes once its escapes are decoded; the camera takes %2 at most")
                                      .arg(bytes.size())
                                      .arg(CameraTextMaxBytes));
    TCameraText t;
    t.bytes = QByteArray(bytes.data(), qsizetype(bytes.size()));
    return t;
}

TCameraText CheckCameraTextUtf8(const QByteArray& utf8)
{
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decode(utf8);
    if (decode.hasError())
        return Refuse(TCameraText::TProblem::NotUtf8, QStringLiteral("the text is not UTF-8"));
    return CheckCameraText(text);
}
