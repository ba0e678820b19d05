// From a picture's last packet on the line to the retained picture at an MQTT
// subscriber: camsim as the camera, pixwell-serve --listen none --mqtt, a
// mosquitto on loopback and a libmosquitto subscriber, all real processes.
//
//   bench_mqtt [PICTURES]    (default 40) prints "figure name=value" lines
//
// camsim stamps its log lines in milliseconds since it started; its start
// line is read here the moment it is written, which ties its clock to ours
// to within about a millisecond.
#include "tests/support/Broker.h"
#include "tests/support/CamSim.h"
#include "tests/support/Pty.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

using testsupport::MonotonicS;

namespace {

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const double at = p * double(v.size() - 1);
    const auto lo = std::size_t(at);
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (at - double(lo));
}

void Figure(const char* name, double value, const char* unit)
{
    std::printf("figure %s=%.6g %s\n", name, value, unit);
    std::fflush(stdout);
}

QString BinDir()
{
    const QString env = qEnvironmentVariable("SKYLOOM_BIN_DIR");
    return env.isEmpty() ? QDir(QCoreApplication::applicationDirPath() + "/../bin").absolutePath() : env;
}

int Fail(const char* what, const QString& detail = {})
{
    std::fprintf(stderr, "bench_mqtt: %s %s\n", what, detail.toLocal8Bit().constData());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int pictures = argc > 1 ? std::max(3, std::atoi(argv[1])) : 40;
    QTemporaryDir home(QDir::tempPath() + "/skyloom-bench-mqtt-XXXXXX");
    const QByteArray h = home.path().toLocal8Bit();
    setenv("HOME", h.constData(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/config").constData(), 1);
    setenv("SKYLOOM_CLASS_REGISTRY", (h + "/classes.ini").constData(), 1);
    setenv("SKYLOOM_BIN_DIR", BinDir().toLocal8Bit().constData(), 0);
    if (testsupport::RunProgram({ BinDir() + "/regsvr32", "/s", BinDir() + "/pixwellcontrol.ocx" }) != 0)
        return Fail("cannot register the control");

    testsupport::TBroker broker;
    if (!broker.Start())
        return Fail("no broker:", broker.Error());
    testsupport::TCamSim sim;
    if (!sim.Start({ "--band", "1" }))
        return Fail("no camsim:", sim.Error());
    const double startedS = MonotonicS();
    // camsim says its path before its first log line is written.
    sim.WaitForLog({ "start" });
    const QStringList start = sim.LogLinesWith({ "start" });
    if (start.isEmpty())
        return Fail("camsim logged no start");
    const double simZeroS = startedS - testsupport::TCamSim::Field(start.first(), "t").toDouble() / 1000.0;

    testsupport::TMqttClient subscriber;
    if (!subscriber.Connect(broker.Port()) || !subscriber.Subscribe("bench/band1/#"))
        return Fail("subscriber cannot connect");

    QProcess serve;   // its stderr is shown only when something went wrong
    serve.start(BinDir() + "/pixwell-serve", { "--port", QString::fromStdString(sim.SlavePath()), "--band", "1", "--listen",
                                               "none", "--mqtt", broker.Url(), "--mqtt-prefix", "bench" });
    if (!serve.waitForStarted(10000))
        return Fail("pixwell-serve did not start");

    // Picture n (serial n) is camsim's capture n.
    std::vector<double> latencyMs;
    std::size_t seen = 0;
    const double deadline = MonotonicS() + 30.0 + pictures * 2.0;
    while (int(latencyMs.size()) < pictures && MonotonicS() < deadline && serve.state() == QProcess::Running) {
        testsupport::WaitUntil([&] { return subscriber.On("bench/band1/picture/info").size() > seen; }, 5000);
        const auto shots = subscriber.On("bench/band1/picture");
        const auto infos = subscriber.On("bench/band1/picture/info");
        std::map<int, double> doneS;
        for (const QString& line : sim.LogLinesWith({ "done", "type=image" }))
            doneS[testsupport::TCamSim::Field(line, "capture").toInt()] =
                simZeroS + testsupport::TCamSim::Field(line, "t").toDouble() / 1000.0;
        for (; seen < infos.size() && seen < shots.size(); ++seen) {
            const QJsonObject info = QJsonDocument::fromJson(infos[seen].payload).object();
            const auto done = doneS.find(info.value("serial").toInt());
            // The first picture warms the encoder and the connections up.
            if (seen == 0 || !info.value("complete").toBool() || done == doneS.end())
                continue;
            latencyMs.push_back((shots[seen].receivedS - done->second) * 1000.0);
        }
    }
    serve.terminate();
    serve.waitForFinished(10000);
    if (int(latencyMs.size()) < pictures)
        return Fail("too few pictures arrived:",
                    QString::number(latencyMs.size()) + "\n" + QString::fromLocal8Bit(serve.readAllStandardError()));
    Figure("mqtt_latency_median_ms", Percentile(latencyMs, 0.5), "ms");
    Figure("mqtt_latency_p99_ms", Percentile(latencyMs, 0.99), "ms");
    Figure("mqtt_pictures", double(latencyMs.size()), "pictures");
    return 0;
}
