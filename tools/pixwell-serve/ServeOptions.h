#pragma once
// Command line of pixwell-serve: the options and their checks.
#include "tools/pixwell-serve/MqttBridge.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// Exit codes; the port's and the control's are those of pixwell-capture.
enum TServeExit : int {
    seOk = 0,               // stopped by SIGINT, SIGTERM or SIGHUP
    seUsage = 1,            // bad option or value, or an unsafe combination
    seNotRegistered = 2,    // the camera control is not registered or cannot be created
    sePortMissing = 3,      // no such device
    sePortBusy = 4,         // another program holds the device
    sePermission = 5,       // no read/write access to the device
    sePortFailed = 8,       // the device exists and is free, yet did not open (or is not a serial device)
    seListenFailed = 10,    // the address cannot be listened on (in use, not ours)
    seAuthFile = 11,        // the auth file cannot be read, is malformed or is readable by others
    seBrokerFailed = 12,    // --band none: the broker took not all of the removals in time
};

struct TServeOptions {
    int slot = 1;                  // 1..8
    QString devicePath;            // set when --port named a device instead of a slot
    std::vector<int> bands {1};    // 1..16 each, distinct, in the order given; none only to remove
                                   // the Home Assistant cameras (--band none --ha-discovery)
    bool portGiven = false;        // without --port and --band the stored ones count
    bool bandGiven = false;
    bool http = true;              // false: --listen none, MQTT alone
    QString listenHost = QStringLiteral("127.0.0.1");
    int listenPort = 8080;         // 0: any free port (the one taken is printed)
    double intervalSec = 0;        // start to start per band; 0: as fast as the line allows
    bool onDemand = false;         // capture only while someone watches
    QString authFile;
    bool noAuth = false;           // listening off loopback without users, on purpose
    QStringList allowHosts;        // --allow-host: Host names answered without users
    QStringList embedOrigins;      // --allow-embed: "scheme://host[:port]", lower case, no default port
    bool allowControl = false;
    int maxClients = 64;
    // Over this change score (0..255) a band counts as moving: the "motion"
    // of status.json and of Home Assistant.
    std::optional<double> changeThreshold;
    std::optional<MqttOptions> mqtt;   // --mqtt and its companions
    bool help = false;
    bool version = false;
};

// Parses the arguments (without the program name). On failure returns
// nullopt and sets error to a one-line reason.
std::optional<TServeOptions> ParseServeOptions(const QStringList& args, QString& error);

QString ServeUsage();
