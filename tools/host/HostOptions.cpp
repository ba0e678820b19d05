/*
 * Bridges Qt strings to the toolkit-free value parsers, words the command-line parser's failures,
 * and fills in a port or band the user did not give. The parsing functions leave their outputs
 * alone on failure, so a caller's defaults survive a refused value. UseStoredDevice needs to know
 * what was given, so it belongs after the options are read.
 */
#include "tools/host/HostOptions.h"

#include "app/StoredDevice.h"
#include "tools/host/PortCheck.h"

#include <QCommandLineParser>
#include <QStringList>

bool ParseIntOption(const QString& text, int low, int high, int& out)
{
    return ParseIntValue(text.toStdString(), low, high, out);
}

bool ParseSecondsOption(const QString& text, double low, double& out)
{
    return ParseSecondsValue(text.toStdString(), low, out);
}

bool ParsePortOption(const QString& text, int& slot, QString& devicePath)
{
    std::string path;
    // The path travels in the local 8-bit encoding both ways. A slot number leaves path empty,
    // which clears devicePath.
    if (!ParsePortValue(text.toLocal8Bit().toStdString(), slot, path))
        return false;
    devicePath = QString::fromLocal8Bit(path.c_str());
    return true;
}

QString ParserError(const QCommandLineParser& p, const QStringList& args)
{
    const QStringList unknown = p.unknownOptionNames();
    if (!unknown.isEmpty()) {
        // The parser gives names without dashes: "x" is shown as "-x", "bnad" as "--bnad".
        const QString& name = unknown.first();
        return QStringLiteral("unknown option %1%2 (see --help)")
            .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name);
    }
    if (!args.isEmpty() && args.last().startsWith(u'-') && !args.last().contains(u'='))
        // The parser takes any next argument as the value, so only the last can lack one.
        return QStringLiteral("%1 needs a value").arg(args.last());
    return p.errorText() + QStringLiteral(" (see --help)");
}

QString UseStoredDevice(bool portGiven, int& slot, bool bandGiven, int& band)
{
    const TStoredDevice stored = ReadStoredDevice();
    const bool usePort = !portGiven && stored.portStored;
    const bool useBand = !bandGiven && stored.channelStored;
    // Stored numbers count from 0, slots and bands from 1: a stored USBPort of 2 becomes slot 3.
    if (usePort)
        slot = stored.USBPort + 1;
    if (useBand)
        band = stored.RFChannel + 1;
    QStringList taken;
    if (usePort)
        taken << QStringLiteral("Port %1 (%2)").arg(slot).arg(QString::fromLocal8Bit(SlotDevicePath(slot).c_str()));
    if (useBand)
        taken << QStringLiteral("band %1").arg(band);
    if (taken.isEmpty())
        return {};
    return QStringLiteral("%1 as stored by skyloom in %2 (%3 to choose another)")
        .arg(taken.join(QStringLiteral(" and ")), StoredDeviceFile(),
             usePort && useBand ? QStringLiteral("--port, --band") : usePort ? QStringLiteral("--port") : QStringLiteral("--band"));
}
