// pixwell-serve: the camera over HTTP and MQTT. A host of the camera control like
// skyloom: it creates the control by its class identifier and never links the
// camera code. The control lives on this (the main) thread; the HTTP
// library's connections are driven by the library's own thread, which only
// reads what this thread publishes; so does the MQTT client's thread.
#include "tools/host/Headless.h"
#include "tools/host/HostOptions.h"
#include "tools/pixwell-serve/AuthFile.h"
#include "tools/pixwell-serve/HttpServer.h"
#include "tools/pixwell-serve/MqttBridge.h"
#include "tools/pixwell-serve/ServeOptions.h"
#include "tools/pixwell-serve/ServeSession.h"
#include "tools/pixwell-serve/ServiceNotify.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

int gSignalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &c, 1);
}

void Say(const QString& message)
{
    std::fprintf(stderr, "pixwell-serve: %s\n", message.toLocal8Bit().constData());
}

int Fail(int code, const QString& message)
{
    Say(message);
    return code;
}

void SayMqtt(const QString& line)
{
    Say(QStringLiteral("mqtt: ") + line);
}

// --band none --ha-discovery: removes this prefix's cameras from Home
// Assistant and ends once the broker has taken the removals.
int RemoveDiscovery(const MqttOptions& options)
{
    MqttBridge mqtt;
    mqtt.onLog = SayMqtt;
    QString error;
    if (!mqtt.Start(options, {}, &error))
        return Fail(seUsage, error);
    QElapsedTimer clock;
    clock.start();
    while (!mqtt.Idle() && clock.elapsed() < 15000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    if (!mqtt.Idle())
        return Fail(seBrokerFailed, QStringLiteral("the broker %1 did not take the removals in time").arg(options.url));
    return seOk;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QString error;
    std::optional<TServeOptions> options = ParseServeOptions(args, error);
    if (!options)
        return Fail(seUsage, error);
    if (options->help) {
        std::fputs(ServeUsage().toLocal8Bit().constData(), stdout);
        return seOk;
    }
    if (options->version) {
        std::printf("pixwell-serve %s\n", SKYLOOM_VERSION);
        return seOk;
    }

    PrepareHeadless("PIXWELL_SERVE_DEBUG");
    QApplication app(argc, argv);
    BoxesToStderr(QStringLiteral("pixwell-serve"));
    // A client that goes away mid-answer must not end the server.
    std::signal(SIGPIPE, SIG_IGN);

    if (options->bands.empty())
        return RemoveDiscovery(*options->mqtt);
    int storedBand = options->bands.front();
    if (const QString note = UseStoredDevice(options->portGiven, options->slot, options->bandGiven, storedBand);
        !note.isEmpty())
        Say(note);
    if (!options->bandGiven)
        options->bands = {storedBand};
    if (options->mqtt && !MqttBridge::Check(*options->mqtt, options->bands, &error))
        return Fail(seUsage, error);

    std::unique_ptr<TAuthUsers> users;
    if (!options->authFile.isEmpty()) {
        users = TAuthUsers::Load(options->authFile, error);
        if (!users)
            return Fail(seAuthFile, error);
    }

    TServeState state(options->bands);
    THttpConfig config;
    config.maxClients = options->maxClients;
    config.allowControl = options->allowControl;
    config.onDemand = options->onDemand;
    config.intervalMs = static_cast<int>(options->intervalSec * 1000.0);
    config.users = users.get();
    config.allowHosts = options->allowHosts;
    config.embedOrigins = options->embedOrigins;
    THttpServer server(state, config);
    if (options->http && !server.Listen(options->listenHost, options->listenPort, error))
        return Fail(seListenFailed, error);
    // Safe by default: the camera is shown beyond this machine only to users
    // who log in, or when that is waived on purpose.
    if (options->http && !server.Loopback() && !users && !options->noAuth)
        return Fail(seUsage, QStringLiteral("listening on %1 (not loopback) needs --auth-file, or --no-auth to allow "
                                            "anyone who can reach it").arg(options->listenHost));

    TServeSession session(*options, state);
    if (const int code = session.Open(); code != seOk)
        return code;
    if (options->http && !server.Start(error))
        return Fail(seListenFailed, error);

    // The broker gets what the session publishes; its commands go to the
    // session as the HTTP ones do (the text to the first band, as POST /send).
    MqttBridge mqtt;
    if (options->mqtt) {
        mqtt.onLog = SayMqtt;
        if (!mqtt.Start(*options->mqtt, options->bands, &error))
            return Fail(seUsage, error);
        session.onStatus = [&mqtt](const QByteArray& json) { mqtt.PublishStatus(json); };
        session.onPicture = [&mqtt](int band, std::shared_ptr<const QByteArray> jpeg, const QByteArray& info) {
            mqtt.PublishPicture(band, std::move(jpeg), info);
        };
        session.onReply = [&mqtt](const QString& printable) { mqtt.PublishReply(printable); };
        session.onChange = [&mqtt](int band, double score) { mqtt.PublishChange(band, score); };
        session.onSendFailed = [&mqtt](const QString& text, const QString& error) {
            mqtt.PublishCommandError(QStringLiteral("send"), text.toUtf8(), error);
        };
        mqtt.onCapture = [&](std::optional<int> band) {
            session.RequestCapture(band ? std::optional<int>(state.BandIndex(*band)) : std::nullopt);
        };
        mqtt.onSend = [&session](const QString& text) { session.RequestSend(0, text); };
    }

    // Signals end the event loop through a pipe: nothing else is safe in a handler.
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return Fail(seListenFailed, QStringLiteral("cannot set up signal handling"));
    QSocketNotifier stop(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);

    if (options->http) {
        std::printf("%s\n", server.Url().toLocal8Bit().constData());
        std::fflush(stdout);
    }
    session.Start();
    // Listening, with the camera's port open: what the unit's dependants
    // wait for.
    if (!NotifyServiceManager("READY=1"))
        Say(QStringLiteral("cannot tell the service manager that the server is ready (NOTIFY_SOCKET=%1)")
                .arg(qEnvironmentVariable("NOTIFY_SOCKET")));
    app.exec();
    NotifyServiceManager("STOPPING=1");
    server.Stop();
    session.Close();
    mqtt.Stop();
    return seOk;
}
