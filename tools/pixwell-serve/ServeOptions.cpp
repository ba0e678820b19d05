/*
 * Turns the arguments of pixwell-serve into one TServeOptions, or into an error text for the user,
 * and holds the usage text. QCommandLineParser splits the arguments, then each value given is
 * checked and stored, and the rules that join several options come last, once their fields are
 * settled. An option that is not given mostly leaves its field as TServeOptions initialises it, so
 * the defaults live there and not here. The first fault ends the parse, so the caller gets either
 * a full set of options or one message.
 */
#include "tools/pixwell-serve/ServeOptions.h"

#include "tools/host/HostOptions.h"

#include <QCommandLineParser>
#include <QSysInfo>
#include <QUrl>
#include <algorithm>

namespace {

// Each client costs a socket and a little memory; beyond this the process
// would run into the usual limit of 1024 open files.
constexpr int MaxClientsLimit = 900;

// HOST:PORT, [IPV6]:PORT; the host stays a name here, it is resolved when listening.
bool ParseListen(const QString& text, QString& host, int& port)
{
    // The last colon parts host and port, since an IPv6 host has colons of its own: "[::1]:8080"
    // splits into "[::1]" and "8080".
    const qsizetype colon = text.lastIndexOf(u':');
    // Refuses both a text without a colon (-1) and an empty host such as ":8080" (0).
    if (colon <= 0)
        return false;
    QString h = text.left(colon);
    if (h.startsWith(u'[')) {
        if (!h.endsWith(u']') || h.size() < 3)
            return false;
        // The brackets are only notation and are dropped: "[::1]" has 5 characters, so the 3 from
        // index 1 remain, "::1". The size test above has already refused "[]".
        h = h.mid(1, h.size() - 2);
    } else if (h.contains(u':')) {
        // Without this, "::1:8080" would pass as host "::1", though the whole could equally be
        // meant as an address without a port.
        return false;   // an IPv6 address needs its brackets
    }
    if (!ParseIntOption(text.mid(colon + 1), 0, 65535, port))
        return false;
    // Assigned only once the port has parsed, so a refused text leaves the caller's host as it
    // was.
    host = h;
    return true;
}

} // namespace

// The ranges in this text are typed by hand: a change to MaxClientsLimit, to the band range or to
// the set of options in ParseServeOptions has to be repeated here.
QString ServeUsage()
{
    return QStringLiteral(
        "Usage: pixwell-serve [options]\n"
        "Serves the Pixwell camera over HTTP: a live page, snapshots and an MJPEG stream.\n"
        "\n"
        "  --port P           port slot 1..8, or a device path such as /dev/ttyUSB1\n"
        "                     (default: the port skyloom stored, else 1)\n"
        "  --band N[,N...]    radio band(s) 1..16, as jumpered on the camera(s) (default:\n"
        "                     the band skyloom stored, else 1); several bands take turns\n"
        "                     on the one transceiver\n"
        "  --listen HOST:PORT address to listen on (default 127.0.0.1:8080; [::1]:8080 for\n"
        "                     IPv6; port 0 picks a free one). Any address other than\n"
        "                     loopback needs --auth-file or --no-auth\n"
        "  --interval S       seconds from one picture's request to the next on a band\n"
        "                     (default 0: as fast as the line allows)\n"
        "  --on-demand        capture only while someone watches: a stream is open, or a\n"
        "                     snapshot was asked for within the interval (at least 1 s)\n"
        "  --auth-file FILE   HTTP Basic users, one \"user:hash\" a line (hash from\n"
        "                     \"openssl passwd -6\"); the file must not be readable by others\n"
        "  --no-auth          allow listening off loopback without users; the Host a\n"
        "                     client asks for must then be an IP address or localhost\n"
        "  --allow-embed ORIGIN\n"
        "                     pages of ORIGIN (e.g. https://ha.example.org) may show the\n"
        "                     snapshots and streams; repeatable\n"
        "  --allow-host NAME  without --auth-file, also answer to the Host name NAME\n"
        "                     (repeatable); other names are refused (DNS rebinding)\n"
        "  --allow-control    enable POST /send (a text to the camera) and POST /capture\n"
        "  --max-clients N    connections served at once, 1..900 (default 64; more get 503)\n"
        "  --change-threshold T\n"
        "                     a band whose change score (0..255: how much its picture\n"
        "                     changed since the one before) is over T shows motion\n"
        "  --listen none      no HTTP at all: MQTT alone\n"
        "  --mqtt URL         also publish to an MQTT broker, mqtt://HOST[:PORT] or\n"
        "                     mqtts://HOST[:PORT] (TLS); commands from it with --allow-control\n"
        "  --mqtt-ca FILE     the CA of an mqtts:// broker (default: the system's)\n"
        "  --mqtt-prefix P    topic prefix (default skyloom/<host name>)\n"
        "  --mqtt-user U      user name at the broker\n"
        "  --mqtt-password-file FILE\n"
        "                     its password: the file's first line; the file must not be\n"
        "                     readable by others\n"
        "  --ha-discovery     Home Assistant discovery: one MQTT camera per band; with\n"
        "                     --band none it removes this prefix's cameras and ends\n"
        "  -h, --help         this text\n"
        "      --version      the version\n"
        "\n"
        "Endpoints: / (live page), /snapshot.jpg, /snapshot.png, /stream.mjpg\n"
        "(?complete=1: complete pictures only), /status.json, and with --allow-control\n"
        "POST /send and POST /capture. With several bands each band N also has them\n"
        "under /band/N/; the plain ones are those of the first band.\n"
        "\n"
        "MQTT topics under the prefix: status (retained JSON, \"offline\" when gone),\n"
        "band<N>/picture (retained JPEG) and band<N>/picture/info (retained JSON),\n"
        "reply, and with --allow-control command/capture (a band or empty),\n"
        "command/send (a text with # escapes), answered on command/error when\n"
        "malformed or not sent.\n"
        "\n"
        "The first line on stdout is the address served, e.g. http://127.0.0.1:8080/\n"
        "(nothing with --listen none).\n"
        "\n"
        "Exit codes: 0 stopped by a signal, 1 bad usage, 2 camera control not\n"
        "registered, 3 port missing, 4 port busy, 5 permission denied, 8 port did\n"
        "not open (also: not a serial device), 10 cannot listen on the address,\n"
        "11 auth file refused, 12 the broker did not take the removals of --band\n"
        "none in time.\n");
}

// Takes the arguments without the program name. On failure it returns nullopt with error set to a
// single line; with --help or --version it returns early, and only those two flags are then
// meaningful.
std::optional<TServeOptions> ParseServeOptions(const QStringList& args, QString& error)
{
    QCommandLineParser p;
    // Makes "-port 2" mean the same as "--port 2"; by default Qt would read it as the separate
    // short options p, o, r and t.
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList {"h", "help"});
    const QCommandLineOption version("version");
    const QCommandLineOption port("port", {}, "P");
    const QCommandLineOption band("band", {}, "N");
    const QCommandLineOption listen("listen", {}, "HOST:PORT");
    const QCommandLineOption interval("interval", {}, "S");
    const QCommandLineOption onDemand("on-demand");
    const QCommandLineOption authFile("auth-file", {}, "FILE");
    const QCommandLineOption noAuth("no-auth");
    const QCommandLineOption allowHost("allow-host", {}, "NAME");
    const QCommandLineOption allowEmbed("allow-embed", {}, "ORIGIN");
    const QCommandLineOption allowControl("allow-control");
    const QCommandLineOption maxClients("max-clients", {}, "N");
    const QCommandLineOption changeThreshold("change-threshold", {}, "T");
    const QCommandLineOption mqtt("mqtt", {}, "URL");
    const QCommandLineOption mqttCa("mqtt-ca", {}, "FILE");
    const QCommandLineOption mqttPrefix("mqtt-prefix", {}, "P");
    const QCommandLineOption mqttUser("mqtt-user", {}, "U");
    const QCommandLineOption mqttPasswordFile("mqtt-password-file", {}, "FILE");
    const QCommandLineOption haDiscovery("ha-discovery");
    p.addOptions({help, version, port, band, listen, interval, onDemand, authFile, noAuth, allowHost, allowEmbed, allowControl, maxClients, changeThreshold,
                  mqtt, mqttCa, mqttPrefix, mqttUser, mqttPasswordFile, haDiscovery});
    // parse() skips the first entry as the program's name, so one is put in front; otherwise the
    // user's first option would be lost. Unlike process(), parse() neither prints nor exits, which
    // leaves the message to the caller.
    if (!p.parse(QStringList {QStringLiteral("pixwell-serve")} + args)) {
        error = ParserError(p, args);
        return std::nullopt;
    }
    if (!p.positionalArguments().isEmpty()) {
        error = QStringLiteral("unexpected argument \"%1\" (see --help)").arg(p.positionalArguments().first());
        return std::nullopt;
    }
    TServeOptions o;
    o.help = p.isSet(help);
    o.version = p.isSet(version);
    // Comes before the value checks, so "--help --band 99" still shows the help. Unknown options
    // and stray arguments have been refused by now, even next to --help.
    if (o.help || o.version)
        return o;

    // Sets the message and yields nullopt in one go, so a check can end with "return bad(...)".
    // The option is named without dashes: "band" gives "--band: ...".
    auto bad = [&](const QString& option, const QString& what) {
        error = QStringLiteral("--%1: %2").arg(option, what);
        return std::nullopt;
    };
    // Tells a value the user typed from a default, since the usage text promises the stored port
    // and band when none is given.
    o.portGiven = p.isSet(port);
    o.bandGiven = p.isSet(band);
    if (p.isSet(port)) {
        const QString v = p.value(port);
        if (!ParsePortOption(v, o.slot, o.devicePath))
            return bad("port", QStringLiteral("\"%1\" is neither a slot 1..8 nor a device path").arg(v));
    }
    if (p.isSet(band)) {
        // The given list replaces the default bands instead of adding to them.
        o.bands.clear();
        // Only the exact word "none" gives an empty list, which the last check of this function
        // restricts. Empty parts are kept by split(), so the gap in "1,,2" reaches the number
        // check and does not vanish silently.
        const QStringList parts = p.value(band) == QLatin1String("none") ? QStringList() : p.value(band).split(u',');
        for (const QString& part : parts) {
            int b = 0;
            // Trimmed, so a quoted "1, 2" works too.
            if (!ParseIntOption(part.trimmed(), 1, 16, b))
                return bad("band", QStringLiteral("\"%1\" is not a band 1..16").arg(part));
            // Compares the parsed numbers, not the texts, so "3, 3" counts as a repeat in spite of
            // its space.
            if (std::find(o.bands.begin(), o.bands.end(), b) != o.bands.end())
                return bad("band", QStringLiteral("band %1 is given twice").arg(b));
            // The order typed is kept, and it matters: the plain endpoints are those of the first
            // band.
            o.bands.push_back(b);
        }
    }
    // Tested ahead of ParseListen, which would refuse "none" for want of a colon.
    if (p.isSet(listen) && p.value(listen) == QLatin1String("none"))
        o.http = false;
    else if (p.isSet(listen) && !ParseListen(p.value(listen), o.listenHost, o.listenPort))
        return bad("listen", QStringLiteral("\"%1\" is not HOST:PORT (IPv6 as [ADDRESS]:PORT)").arg(p.value(listen)));
    if (p.isSet(interval)) {
        if (!ParseSecondsOption(p.value(interval), 0, o.intervalSec))
            return bad("interval", QStringLiteral("\"%1\" is not a number of seconds").arg(p.value(interval)));
    }
    if (p.isSet(maxClients) && !ParseIntOption(p.value(maxClients), 1, MaxClientsLimit, o.maxClients))
        return bad("max-clients", QStringLiteral("\"%1\" is not a number 1..%2").arg(p.value(maxClients)).arg(MaxClientsLimit));
    if (p.isSet(changeThreshold)) {
        bool ok = false;
        const double t = p.value(changeThreshold).toDouble(&ok);
        if (!ok || !(t >= 0 && t < 255))
            return bad("change-threshold", QStringLiteral("\"%1\" is not a score 0..255").arg(p.value(changeThreshold)));
        o.changeThreshold = t;
    }
    o.onDemand = p.isSet(onDemand);
    o.authFile = p.value(authFile);
    // value() is empty both for an absent option and for --auth-file "", as an unset shell
    // variable would give. Refusing the second here lets the code below take an empty name to mean
    // that no file was given.
    if (p.isSet(authFile) && o.authFile.isEmpty())
        return bad("auth-file", QStringLiteral("the file name is empty"));
    o.noAuth = p.isSet(noAuth);
    if (o.noAuth && !o.authFile.isEmpty()) {
        error = QStringLiteral("--auth-file and --no-auth exclude each other");
        return std::nullopt;
    }
    o.allowControl = p.isSet(allowControl);
    for (const QString& name : p.values(allowHost)) {
        // A name as a Host header carries it: letters, digits, '-' and '.'.
        const bool ok = !name.isEmpty() && name.size() <= 253
                        && std::all_of(name.begin(), name.end(), [](QChar c) {
                               // The bound 0x80 is needed because isLetterOrNumber() also accepts
                               // letters such as "ä". A colon fails, so a name with a port,
                               // "barn:8080", is refused.
                               return c.isLetterOrNumber() && c.unicode() < 0x80 ? true : c == u'-' || c == u'.';
                           });
        if (!ok)
            return bad("allow-host", QStringLiteral("\"%1\" is not a host name").arg(name));
        // Stored in lower case because host names ignore case; whatever is compared with this list
        // has to be lowered as well.
        o.allowHosts << name.toLower();
    }
    for (const QString& origin : p.values(allowEmbed)) {
        // As a browser writes an Origin: scheme, host and a port other than the scheme's own.
        const QUrl url(origin, QUrl::StrictMode);
        // The checks below let through a lone "/" as path, as in a pasted address, but no user,
        // query or fragment, which an origin cannot carry.
        const QString scheme = url.scheme().toLower();
        const bool ok = url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty()
                        && url.userInfo().isEmpty() && (url.path().isEmpty() || url.path() == u"/") && !url.hasQuery()
                        && !url.hasFragment();
        if (!ok)
            return bad("allow-embed", QStringLiteral("\"%1\" is not an origin such as https://ha.example.org").arg(origin));
        const int port = url.port(-1);
        const bool defaultPort = port == -1 || port == (scheme == u"https" ? 443 : 80);
        // FullyEncoded gives an international name in its ASCII (xn--) form, the one browsers
        // send.
        QString host = url.host(QUrl::FullyEncoded).toLower();
        if (host.contains(u':'))
            host = u'[' + host + u']';   // IPv6, as an Origin writes it
        o.embedOrigins << scheme + QStringLiteral("://") + host + (defaultPort ? QString() : QStringLiteral(":%1").arg(port));
    }

    // The MQTT options; the bridge checks their values when it starts.
    for (const QCommandLineOption* companion : {&mqttCa, &mqttPrefix, &mqttUser, &mqttPasswordFile, &haDiscovery})
        if (p.isSet(*companion) && !p.isSet(mqtt))
            return bad(companion->names().first(), QStringLiteral("needs --mqtt"));
    // Has to follow the parsing of --allow-control and --change-threshold, whose results are
    // copied into the bridge's options below. Those two are not among the companions above, so
    // they may be given without --mqtt.
    if (p.isSet(mqtt)) {
        MqttOptions m;
        m.url = p.value(mqtt);
        m.caFile = p.value(mqttCa);
        // The host name can come back empty; "localhost" then keeps the default prefix from ending
        // in an empty topic level, "skyloom/".
        const QString host = QSysInfo::machineHostName();
        // Chosen by isSet, not by content: an empty --mqtt-prefix is passed on as it is and not
        // replaced by the default.
        m.prefix = p.isSet(mqttPrefix) ? p.value(mqttPrefix)
                                       : QStringLiteral("skyloom/%1").arg(host.isEmpty() ? QStringLiteral("localhost") : host);
        m.user = p.value(mqttUser);
        m.passwordFile = p.value(mqttPasswordFile);
        m.allowControl = o.allowControl;
        m.haDiscovery = p.isSet(haDiscovery);
        m.changeThreshold = o.changeThreshold;
        o.mqtt = m;
    }
    // With HTTP off the broker is the only way out for pictures and status.
    if (!o.http && !o.mqtt) {
        error = QStringLiteral("--listen none leaves nothing to serve: give --mqtt");
        return std::nullopt;
    }
    // An empty band list makes sense only to the bridge, which with discovery on takes it as the
    // order to remove this prefix's discovery configs. It is checked last because it depends on
    // the MQTT options built above.
    if (o.bands.empty() && !(o.mqtt && o.mqtt->haDiscovery))
        return bad("band", QStringLiteral("none is only for removing the Home Assistant cameras, with --mqtt and --ha-discovery"));
    return o;
}
