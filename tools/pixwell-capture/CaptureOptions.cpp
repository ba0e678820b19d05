#include "tools/pixwell-capture/CaptureOptions.h"

#include <QFileInfo>
#include <cmath>

namespace {

// Longer waits are surely typing mistakes; they would also overflow timers.
constexpr double MaxSeconds = 86400.0 * 7;
constexpr int MaxCount = 1000000;

bool ParseInt(const QString& text, int low, int high, int& out)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    if (!ok || v < low || v > high)
        return false;
    out = v;
    return true;
}

bool ParseSeconds(const QString& text, double low, double& out)
{
    bool ok = false;
    const double v = text.toDouble(&ok);   // always the C locale's '.'
    if (!ok || !std::isfinite(v) || v < low || v > MaxSeconds)
        return false;
    out = v;
    return true;
}

} // namespace

QString CaptureUsage()
{
    return QStringLiteral(
        "Usage: pixwell-capture [options] [NAME]\n"
        "Takes pictures with the Pixwell camera and saves them.\n"
        "\n"
        "  --port P          port slot 1..8, or a device path such as /dev/ttyUSB1 (default 1)\n"
        "  --band N          radio band 1..16, as jumpered on the camera (default 1)\n"
        "  --count N         pictures to take (default 1)\n"
        "  --interval S      seconds from one request to the next in a series (default 0:\n"
        "                    the next request follows the saved picture at once)\n"
        "  --timeout S       seconds to wait for the camera's first packet (default 5)\n"
        "  --send TEXT       send TEXT to the camera first (#nnn is the byte nnn, up to 25\n"
        "                    bytes) and print its replies; takes no picture unless NAME or\n"
        "                    --count is given as well\n"
        "  -o, --output NAME the same as NAME\n"
        "  -h, --help        this text\n"
        "      --version     the version\n"
        "\n"
        "NAME is a pattern (default pixwell-%Y%m%d-%H%M%S.png):\n"
        "  %n  picture number from 1; %3n or %03n pads it to 3 digits\n"
        "  %Y %m %d %H %M %S  local year, month, day, hour, minute, second of the request\n"
        "  %%  a percent sign\n"
        "A series whose NAME has no %n gets -%n before the extension.\n"
        "The extension picks the format: .bmp, .png, .jpg or .jpeg.\n"
        "\n"
        "Output: the name of every saved picture and every reply of the camera, one\n"
        "per line (control characters and # of a reply as #nnn). On a terminal a\n"
        "progress line shows meanwhile.\n"
        "\n"
        "Exit codes: 0 done, 1 bad usage, 2 camera control not registered, 3 port\n"
        "missing, 4 port busy, 5 permission denied, 6 no answer on the band,\n"
        "7 picture not saved, 8 port did not open, 130 interrupted.\n");
}

std::optional<TCaptureOptions> ParseCaptureOptions(const QStringList& args, QString& error)
{
    TCaptureOptions o;
    bool countGiven = false;
    bool nameGiven = false;

    for (int i = 0; i < args.size(); ++i) {
        QString a = args[i];
        QString value;
        bool inlineValue = false;
        if (a.startsWith(QLatin1String("--")) && a.contains(u'=')) {
            value = a.mid(a.indexOf(u'=') + 1);
            a = a.left(a.indexOf(u'='));
            inlineValue = true;
        }
        auto needValue = [&](QString& out) {
            if (inlineValue) {
                out = value;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = QStringLiteral("%1 needs a value").arg(a);
                return false;
            }
            out = args[++i];
            return true;
        };
        auto bad = [&](const QString& what) {
            error = QStringLiteral("%1: %2").arg(a, what);
            return std::nullopt;
        };

        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            o.help = true;
        } else if (a == QLatin1String("--version")) {
            o.version = true;
        } else if (a == QLatin1String("--port")) {
            QString v;
            if (!needValue(v))
                return std::nullopt;
            if (v.contains(u'/')) {
                o.devicePath = v;
            } else if (!ParseInt(v, 1, 8, o.slot)) {
                return bad(QStringLiteral("\"%1\" is neither a slot 1..8 nor a device path").arg(v));
            } else {
                o.devicePath.clear();
            }
        } else if (a == QLatin1String("--band")) {
            QString v;
            if (!needValue(v))
                return std::nullopt;
            if (!ParseInt(v, 1, 16, o.band))
                return bad(QStringLiteral("\"%1\" is not a band 1..16").arg(v));
        } else if (a == QLatin1String("--count")) {
            QString v;
            if (!needValue(v))
                return std::nullopt;
            if (!ParseInt(v, 1, MaxCount, o.count))
                return bad(QStringLiteral("\"%1\" is not a count 1..%2").arg(v).arg(MaxCount));
            countGiven = true;
        } else if (a == QLatin1String("--interval")) {
            QString v;
            if (!needValue(v))
                return std::nullopt;
            if (!ParseSeconds(v, 0, o.intervalSec))
                return bad(QStringLiteral("\"%1\" is not a number of seconds").arg(v));
        } else if (a == QLatin1String("--timeout")) {
            QString v;
            if (!needValue(v))
                return std::nullopt;
            if (!ParseSeconds(v, 0, o.timeoutSec) || o.timeoutSec <= 0)
                return bad(QStringLiteral("\"%1\" is not a number of seconds above 0").arg(v));
        } else if (a == QLatin1String("--send")) {
            QString v;
            if (!needValue(v))
                return std::nullopt;
            for (QChar c : v)
                if (c.unicode() > 0xFF)
                    return bad(QStringLiteral("the text can only hold Latin-1 characters (use #nnn for a byte)"));
            o.sendText = v;
        } else if (a == QLatin1String("-o") || a == QLatin1String("--output")) {
            QString v;
            if (!needValue(v))
                return std::nullopt;
            if (nameGiven)
                return bad(QStringLiteral("only one output name can be given"));
            o.pattern = v;
            nameGiven = true;
        } else if (a.startsWith(u'-') && a.size() > 1) {
            error = QStringLiteral("unknown option %1 (see --help)").arg(a);
            return std::nullopt;
        } else {
            if (nameGiven) {
                error = QStringLiteral("only one output name can be given (\"%1\" is another)").arg(a);
                return std::nullopt;
            }
            o.pattern = a;
            nameGiven = true;
        }
    }
    if (o.help || o.version)
        return o;

    o.takePictures = !o.sendText || countGiven || nameGiven;
    if (!nameGiven)
        o.pattern = DefaultNamePattern;
    if (o.pattern.isEmpty()) {
        error = QStringLiteral("the output name is empty");
        return std::nullopt;
    }
    if (o.count > 1 && !PatternHasNumber(o.pattern)) {
        // Without a number a series could overwrite its own pictures.
        const QFileInfo fi(o.pattern);
        const QString suffix = fi.suffix();
        o.pattern = suffix.isEmpty() ? o.pattern + QStringLiteral("-%n")
                                     : o.pattern.left(o.pattern.size() - suffix.size() - 1) + QStringLiteral("-%n.")
                                           + suffix;
    }
    QString patternError;
    const QString first = ExpandNamePattern(o.pattern, 1, QDateTime::currentDateTime(), &patternError);
    if (first.isEmpty()) {
        error = patternError;
        return std::nullopt;
    }
    if (o.takePictures && PictureFormatOf(first).isEmpty()) {
        error = QStringLiteral("\"%1\": the name must end in .bmp, .png, .jpg or .jpeg").arg(first);
        return std::nullopt;
    }
    return o;
}

QString ExpandNamePattern(const QString& pattern, int number, const QDateTime& when, QString* error)
{
    QString out;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c != u'%') {
            out += c;
            continue;
        }
        qsizetype j = i + 1;
        int width = 0;
        while (j < pattern.size() && pattern[j].isDigit() && width < 100)
            width = width * 10 + pattern[j++].digitValue();
        const QChar p = j < pattern.size() ? pattern[j] : QChar();
        if (p == u'n') {
            out += QStringLiteral("%1").arg(number, std::min(width, 9), 10, QLatin1Char('0'));
        } else if (j == i + 1 && p == u'%') {
            out += u'%';
        } else if (j == i + 1 && QStringLiteral("YmdHMS").contains(p) && !p.isNull()) {
            static const char* const formats[] = {"yyyy", "MM", "dd", "HH", "mm", "ss"};
            out += when.toString(QLatin1String(formats[QStringLiteral("YmdHMS").indexOf(p)]));
        } else {
            if (error)
                *error = QStringLiteral("unknown placeholder \"%1\" in the name \"%2\" (see --help)")
                             .arg(pattern.mid(i, j - i + (p.isNull() ? 0 : 1)), pattern);
            return {};
        }
        i = j;
    }
    return out;
}

bool PatternHasNumber(const QString& pattern)
{
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != u'%')
            continue;
        qsizetype j = i + 1;
        while (j < pattern.size() && pattern[j].isDigit())
            ++j;
        if (j < pattern.size() && pattern[j] == u'n')
            return true;
        // The letter (or the second '%' of "%%", so "%%n" stays text) is skipped.
        i = j;
    }
    return false;
}

QString PictureFormatOf(const QString& fileName)
{
    const QString ext = QFileInfo(fileName).suffix().toLower();
    if (ext == QLatin1String("bmp"))
        return QStringLiteral("bmp");
    if (ext == QLatin1String("png"))
        return QStringLiteral("png");
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        return QStringLiteral("jpg");
    return {};
}
