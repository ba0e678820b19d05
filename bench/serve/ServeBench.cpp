// pixwell-serve under load: camsim streams pictures at the line rate, and 1,
// 50 and 200 MJPEG clients read the server's stream. Measured per count:
// the server's processor time per picture and as a share of one core, the
// latency from a picture's last packet (camsim's "done" log line, seen
// within a millisecond) to the whole finished frame at each client (median
// and 99th percentile over every client and picture), and resident memory.
//   bench_serve [REPEATS]   (each count is measured for 4 s x REPEATS)
// Prints "figure name=value" lines.
#include "tests/support/CamSim.h"
#include "tests/support/StreamClients.h"
#include "tests/tools/pixwell-serve/ServeFixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using testsupport::TCamSim;
using testsupport::TStreamClients;

namespace {

double CpuSeconds(pid_t pid)
{
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = f.readAll();
    // Fields after the command name (which may hold spaces) in parentheses.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();   // utime, stime
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

// New "done type=image" lines of camsim's log, read as they come.
class TDoneWatcher {
public:
    explicit TDoneWatcher(const QString& path) : file_(path) {}
    int Poll()
    {
        if (!file_.isOpen() && !file_.open(QIODevice::ReadOnly))
            return 0;
        partial_ += file_.readAll();
        int done = 0;
        qsizetype nl;
        while ((nl = partial_.indexOf('\n')) >= 0) {
            if (partial_.startsWith("done type=image"))
                ++done;
            partial_.remove(0, nl + 1);
        }
        return done;
    }

private:
    QFile file_;
    QByteArray partial_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int measureMs = 4000 * repeats;

    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SKYLOOM_CLASS_REGISTRY", dir.filePath("classes.ini"));
    env.insert("HOME", dir.path());
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    const QString bin = servetest::BinDir();
    const servetest::TRun reg = servetest::RunProgram(bin + "/regsvr32", {"/s", bin + "/pixwellcontrol.ocx"}, 30000, env);
    if (reg.code != 0) {
        std::fprintf(stderr, "bench_serve: regsvr32 failed: %s\n", reg.err.constData());
        return 1;
    }
    TCamSim sim;
    if (!sim.Start({"--band", "1"})) {
        std::fprintf(stderr, "bench_serve: %s\n", qPrintable(sim.Error()));
        return 1;
    }
    servetest::TServer server;
    if (!server.Start({"--port", QString::fromStdString(sim.SlavePath()), "--listen", "127.0.0.1:0", "--max-clients", "250"}, env)) {
        std::fprintf(stderr, "bench_serve: the server did not start\n");
        return 1;
    }
    TDoneWatcher done(sim.LogPath());
    std::int64_t lastDoneUs = 0;
    long rssOne = 0;

    for (const int count : {1, 50, 200}) {
        TStreamClients clients;
        QString error;
        if (!clients.Connect(server.Port(), "/stream.mjpg", count, &error)) {
            std::fprintf(stderr, "bench_serve: %s\n", qPrintable(error));
            return 1;
        }
        // Per client: the done line its last finished frame was measured against.
        std::vector<std::int64_t> measured(static_cast<std::size_t>(count), 0);
        std::vector<double> latencies;
        int pictures = 0;
        bool counting = false;
        auto tick = [&] {
            const int n = done.Poll();
            if (n > 0) {
                lastDoneUs = TStreamClients::NowUs();
                if (counting)
                    pictures += n;
            }
        };
        auto frame = [&](int client, std::int64_t now, const QByteArray& head) {
            int serial = 0;
            QByteArray state;
            TStreamClients::FrameInfo(head, &serial, &state);
            if (!counting || state != "complete" || lastDoneUs == 0 || measured[client] == lastDoneUs)
                return;
            measured[client] = lastDoneUs;
            latencies.push_back(static_cast<double>(now - lastDoneUs) / 1000.0);
        };
        clients.Run(3000, frame, tick);   // warm-up
        counting = true;
        const double cpu0 = CpuSeconds(server.Pid());
        const std::int64_t t0 = TStreamClients::NowUs();
        clients.Run(measureMs, frame, tick);
        const double wall = static_cast<double>(TStreamClients::NowUs() - t0) / 1e6;
        const double cpu = CpuSeconds(server.Pid()) - cpu0;
        const long rss = server.RssKb();
        if (count == 1)
            rssOne = rss;
        long long frames = 0;
        for (const auto& c : clients.Clients())
            frames += c.frames;
        std::printf("figure serve_pictures_%d=%d\n", count, pictures);
        std::printf("figure serve_frames_per_client_s_%d=%.1f\n", count, static_cast<double>(frames) / count / wall);
        std::printf("figure serve_cpu_ms_per_picture_%d=%.2f\n", count, pictures ? cpu * 1000.0 / pictures : 0.0);
        std::printf("figure serve_cpu_share_%d=%.1f\n", count, cpu * 100.0 / wall);
        std::printf("figure serve_latency_median_ms_%d=%.2f\n", count, Percentile(latencies, 0.5));
        std::printf("figure serve_latency_p99_ms_%d=%.2f\n", count, Percentile(latencies, 0.99));
        std::printf("figure serve_rss_mb_%d=%.1f\n", count, rss / 1024.0);
        if (count == 200)
            std::printf("figure serve_rss_kb_per_client=%.1f\n", static_cast<double>(rss - rssOne) / 199.0);
        std::fflush(stdout);
        clients.CloseAll();
        QCoreApplication::processEvents();
        ::usleep(500000);
    }
    server.Stop();
    sim.Stop();
    return 0;
}
