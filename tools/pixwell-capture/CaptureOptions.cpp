#include "tools/pixwell-capture/CaptureOptions.h"

#include "tools/host/CameraText.h"
#include "tools/host/HostOptions.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <cmath>

namespace {

constexpr int MaxCount = 1000000;

// The options, declared once for the parser and the help text.
void AddOptions(QCommandLineParser& p)
{
    p.setApplicationDescription(QStringLiteral("Takes pictures with the Pixwell camera and saves them."));
    p.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("This text.")});
    p.addOption({QStringLiteral("version"), QStringLiteral("The version.")});
    p.addOption({QStringLiteral("port"),
                 QStringLiteral("Port slot 1..8, or a device path such as /dev/ttyUSB1 (default: the port "
                                "skyloom stored, else 1)."),
                 QStringLiteral("P")});
    p.addOption({QStringLiteral("band"),
                 QStringLiteral("Radio band 1..16, as jumpered on the camera (default: the band skyloom "
                                "stored, else 1)."),
                 QStringLiteral("N")});
    p.addOption({QStringLiteral("count"), QStringLiteral("Pictures to take (default 1)."), QStringLiteral("N")});
    p.addOption({QStringLiteral("interval"),
                 QStringLiteral("Seconds from one request to the next in a series (default 0: the next "
                                "request follows the saved picture at once)."),
                 QStringLiteral("S")});
    p.addOption({QStringLiteral("timeout"),
                 QStringLiteral("Seconds to wait for the camera's first packet (default 5)."), QStringLiteral("S")});
    p.addOption({QStringLiteral("send"),
                 QStringLiteral("Send TEXT to the camera first and print its replies; takes no picture unless "
                                "NAME or --count is given as well. TEXT is printable Latin-1, #nnn is the byte "
                                "nnn (0..255), and it holds 25 bytes at most."),
                 QStringLiteral("TEXT")});
    p.addOption({QStringLiteral("format"),
                 QStringLiteral("bmp, png or jpg: the pictures' format (default: by the name's extension; "
                                "png for -)."),
                 QStringLiteral("F")});
    p.addOption({QStringLiteral("keep-incomplete"),
                 QStringLiteral("Also save a picture the camera cut off part-way.")});
    p.addOption({{QStringLiteral("o"), QStringLiteral("output")}, QStringLiteral("The same as NAME."),
                 QStringLiteral("NAME")});
    p.addPositionalArgument(QStringLiteral("NAME"),
                            QStringLiteral("Where the pictures go (default pixwell-%Y%m%d-%H%M%S.png); "
                                           "- for standard output."),
                            QStringLiteral("[NAME]"));
}

} // namespace

QString CaptureUsage()
{
    QCommandLineParser p;
    AddOptions(p);
    // Qt's first line names the program as it was called; ours is the same everywhere.
    QString text = p.helpText();
    text.replace(0, text.indexOf(u'\n'), QStringLiteral("Usage: pixwell-capture [options] [NAME]"));
    return text + QStringLiteral(
        "\n"
        "NAME is a pattern:\n"
        "  %n  picture number from 1; %3n or %03n pads it to 3 digits\n"
        "  %Y %m %d %H %M %S  local year, month, day, hour, minute, second of the request\n"
        "  %%  a percent sign\n"
        "A series whose NAME has no %n gets -%n before the extension.\n"
        "The extension picks the format: .bmp, .png, .jpg or .jpeg (--format overrides it).\n"
        "NAME - writes each picture to standard output instead (PNG unless --format).\n"
        "\n"
        "Without --port or --band, the port and band skyloom stored for you\n"
        "(~/.config/Wendmoor/PixwellApp.conf) are used, and stderr says so.\n"
        "\n"
        "Output: the name of every saved picture and every reply of the camera, one\n"
        "per line (control characters and # of a reply as #nnn). On a terminal a\n"
        "progress line shows meanwhile. With NAME - the replies go to stderr.\n"
        "\n"
        "Exit codes: 0 done, 1 bad usage (a --send text the camera cannot take whole\n"
        "among them: nothing is sent), 2 camera control not registered, 3 port\n"
        "missing, 4 port busy, 5 permission denied, 6 no answer on the band,\n"
        "7 picture not saved, 8 port did not open (also: not a serial device),\n"
        "9 picture incomplete, 130 interrupted.\n");
}

std::optional<TCaptureOptions> ParseCaptureOptions(const QStringList& args, QString& error)
{
    QCommandLineParser p;
    AddOptions(p);
    if (!p.parse(QStringList {QStringLiteral("pixwell-capture")} + args)) {
        error = ParserError(p, args);
        return std::nullopt;
    }

    TCaptureOptions o;
    o.help = p.isSet(QStringLiteral("help"));
    o.version = p.isSet(QStringLiteral("version"));
    if (o.help || o.version)
        return o;

    // A repeated option counts with its last value, as the toolkit's own parser does.
    const auto bad = [&error](const char* option, const QString& what) {
        error = QStringLiteral("--%1: %2").arg(QLatin1String(option), what);
        return std::nullopt;
    };
    o.portGiven = p.isSet(QStringLiteral("port"));
    o.bandGiven = p.isSet(QStringLiteral("band"));
    if (p.isSet(QStringLiteral("port"))) {
        const QString v = p.value(QStringLiteral("port"));
        if (!ParsePortOption(v, o.slot, o.devicePath))
            return bad("port", QStringLiteral("\"%1\" is neither a slot 1..8 nor a device path").arg(v));
    }
    if (p.isSet(QStringLiteral("band"))) {
        const QString v = p.value(QStringLiteral("band"));
        if (!ParseIntOption(v, 1, 16, o.band))
            return bad("band", QStringLiteral("\"%1\" is not a band 1..16").arg(v));
    }
    const bool countGiven = p.isSet(QStringLiteral("count"));
    if (countGiven) {
        const QString v = p.value(QStringLiteral("count"));
        if (!ParseIntOption(v, 1, MaxCount, o.count))
            return bad("count", QStringLiteral("\"%1\" is not a count 1..%2").arg(v).arg(MaxCount));
    }
    if (p.isSet(QStringLiteral("interval"))) {
        const QString v = p.value(QStringLiteral("interval"));
        if (!ParseSecondsOption(v, 0, o.intervalSec))
            return bad("interval", QStringLiteral("\"%1\" is not a number of seconds").arg(v));
    }
    if (p.isSet(QStringLiteral("timeout"))) {
        const QString v = p.value(QStringLiteral("timeout"));
        if (!ParseSecondsOption(v, 0, o.timeoutSec) || o.timeoutSec <= 0)
            return bad("timeout", QStringLiteral("\"%1\" is not a number of seconds above 0").arg(v));
    }
    if (p.isSet(QStringLiteral("send"))) {
        const QString v = p.value(QStringLiteral("send"));
        // Refused whole, as the server does: the control would cut it without a word.
        if (const TCameraText checked = CheckCameraText(v); !checked)
            return bad("send", checked.error);
        o.sendText = v;
    }
    o.keepIncomplete = p.isSet(QStringLiteral("keep-incomplete"));
    if (p.isSet(QStringLiteral("format"))) {
        const QString v = p.value(QStringLiteral("format"));
        o.format = PictureFormatOf(QStringLiteral("x.") + v);
        if (o.format.isEmpty() || v.contains(u'.'))
            return bad("format", QStringLiteral("\"%1\" is not one of bmp, png, jpg").arg(v));
    }

    const QStringList names = p.values(QStringLiteral("output")) + p.positionalArguments();
    if (names.size() > 1) {
        error = QStringLiteral("only one output name can be given (\"%1\" is another)").arg(names[1]);
        return std::nullopt;
    }
    const bool nameGiven = !names.isEmpty();

    o.takePictures = !o.sendText || countGiven || nameGiven;
    o.pattern = nameGiven ? names.first() : DefaultNamePattern;
    if (o.pattern.isEmpty()) {
        error = QStringLiteral("the output name is empty");
        return std::nullopt;
    }
    o.toStdout = o.pattern == QLatin1String("-");
    if (o.toStdout)
        return o;   // one picture after the other, each whole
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
    if (o.takePictures && PictureFormatFor(o, first).isEmpty()) {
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

QString PictureFormatFor(const TCaptureOptions& options, const QString& fileName)
{
    if (!options.format.isEmpty())
        return options.format;
    return options.toStdout ? QStringLiteral("png") : PictureFormatOf(fileName);
}
