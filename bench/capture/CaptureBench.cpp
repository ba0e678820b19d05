// How long a picture takes to arrive: from the end of RequestImage to the
// last packet assembled, against the line-rate limit of
// 1936 frames x 28 bytes x 10 bits / 921600 bit/s = 0.588 s.
// camsim plays the camera on a pseudo-terminal (SKYLOOM_BIN_DIR/camsim).
#include "control/link/CamCtrl.h"
#include "control/link/CamImage.h"
#include "control/link/ComFilter.h"
#include "control/port/ComPort.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int kFrames = 121 * 16;
// From the end of the request (the answer's tenth byte) the picture starts
// after camsim's default 10 ms.
constexpr double kLineLimitS = kFrames * 28.0 * 10.0 / 921600.0 + 0.010;

QString CamSimProgram()
{
    QString dir = qEnvironmentVariable("SKYLOOM_BIN_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral(SKYLOOM_BUILD_BIN_DIR);
    return dir + "/camsim";
}

// Notes when each image packet has been handed to the picture.
class TTimedFilter : public TOCDataFilter {
public:
    QElapsedTimer clock;
    int images = 0;
    qint64 firstNs = -1;
    qint64 lastNs = -1;

protected:
    void DataAvail() override
    {
        TOCDataFilter::DataAvail();
        if ((Packet()[0] & 0xE0) == 0x40) {
            lastNs = clock.nsecsElapsed();
            if (images++ == 0)
                firstNs = lastNs;
        }
    }
};

// Counts receive notifications, to show how many bytes one of them brings.
class TCountingPort : public TOCComPort {
public:
    int notifications = 0;

protected:
    void DoReceive() override
    {
        ++notifications;
        TOCComPort::DoReceive();
    }
};

struct TLink {
    QProcess sim;
    TCountingPort port;
    TTimedFilter filter;
    TOCCamImage image;
    TOCCamControl control;

    bool Start(const QStringList& args, std::string* error)
    {
        sim.setProgram(CamSimProgram());
        sim.setArguments(QStringList(args) << "--log" << "/dev/null");
        sim.start();
        if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) {
            *error = "cannot start " + CamSimProgram().toStdString();
            return false;
        }
        const QByteArray path = sim.readLine().trimmed();
        setenv("PIXWELL_COM1", path.constData(), 1);
        filter.SetComPort(&port);
        image.SetDataFilter(&filter);
        control.SetComPort(&port);
        if (!port.OpenPort(true)) {
            *error = "cannot open " + path.toStdString();
            return false;
        }
        return true;
    }
    ~TLink()
    {
        port.SetRequests(0);
        port.ClosePort();
        sim.terminate();
        if (!sim.waitForFinished(3000))
            sim.kill();
    }

    // Runs the event loop, sleeping between events, until pred holds or ms pass.
    template <class Pred>
    bool WaitFor(Pred pred, int ms)
    {
        QElapsedTimer t;
        t.start();
        QTimer wake;   // WaitForMoreEvents alone could sleep past the limit
        wake.start(20);
        while (!pred() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return pred();
    }
};

void BM_CaptureToLastPacket(benchmark::State& state)
{
    const char* orders[] = {"segments", "rows"};
    TLink link;
    std::string error;
    if (!link.Start({"--order", orders[state.range(0)]}, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    link.filter.clock.start();
    double requestMs = 0, firstMs = 0, lastS = 0, worstS = 0, cpuMs = 0, notifications = 0;
    for (auto _ : state) {
        link.filter.images = 0;
        const int notified = link.port.notifications;
        timespec ca {}, cb {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ca);
        const qint64 begin = link.filter.clock.nsecsElapsed();
        link.control.RequestImage();
        const qint64 end = link.filter.clock.nsecsElapsed();
        if (!link.WaitFor([&] { return link.filter.images >= kFrames; }, 10000)) {
            state.SkipWithError("picture incomplete");
            break;
        }
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cb);
        notifications += link.port.notifications - notified;
        cpuMs += (cb.tv_sec - ca.tv_sec) * 1e3 + (cb.tv_nsec - ca.tv_nsec) / 1e6;
        const double s = (link.filter.lastNs - end) / 1e9;
        state.SetIterationTime(s);
        requestMs += (end - begin) / 1e6;
        firstMs += (link.filter.firstNs - end) / 1e6;
        lastS += s;
        worstS = std::max(worstS, s);
        // Let the line go quiet before the next request.
        link.WaitFor([] { return false; }, 100);
    }
    const double n = double(state.iterations());
    if (n > 0) {
        state.counters["request_ms"] = requestMs / n;
        state.counters["first_packet_ms"] = firstMs / n;
        state.counters["last_packet_s"] = lastS / n;
        state.counters["worst_s"] = worstS;
        state.counters["line_limit_s"] = kLineLimitS;
        state.counters["vs_limit"] = lastS / n / kLineLimitS;
        state.counters["main_cpu_ms"] = cpuMs / n;   // main thread, request + picture
        state.counters["notifications"] = notifications / n;
        state.counters["bytes_per_notification"] = notifications > 0 ? kFrames * 28.0 * n / notifications : 0;
    }
    state.SetLabel(orders[state.range(0)]);
}
BENCHMARK(BM_CaptureToLastPacket)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The answer wait with nobody answering: it runs its full 550 ms and should
// cost almost no processor time while nothing happens.
void BM_UnansweredWaitCpu(benchmark::State& state)
{
    TOCComPort port;   // never opened
    TOCCamControl control;
    control.SetComPort(&port);
    double cpuMs = 0;
    for (auto _ : state) {
        timespec a {}, b {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
        control.RequestImage();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
        cpuMs += (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
    }
    state.counters["cpu_ms_per_wait"] = cpuMs / double(state.iterations());
}
BENCHMARK(BM_UnansweredWaitCpu)->Iterations(3)->Unit(benchmark::kMillisecond);

// From the tenth byte of the transceiver's answer to the line back at 921600
// bit/s, as the transceiver sees it on its side of the pseudo-terminal: the
// picture follows the answer a fixed short time later, and whatever comes
// before the switch is lost on a real line. Cases (the argument):
//   0  the answer paced as a 9600 bit/s line sends it, one byte at a time
//   1  the answer in one piece, as a USB adapter may hand it on
//   2  as 0, the command started from inside a receive notification
class TSwitchPort : public TOCComPort {
public:
    std::function<void()> insideReceive;

protected:
    void DoReceive() override
    {
        TOCComPort::DoReceive();
        if (auto f = std::exchange(insideReceive, nullptr))
            f();
    }
};

void BM_TenthByteToLineBack(benchmark::State& state)
{
    int master = -1, slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        state.SkipWithError("openpty failed");
        return;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    termios raw {};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    setenv("PIXWELL_COM1", name, 1);
    TSwitchPort port;
    TOCDataFilter filter;
    TOCCamControl control;
    filter.SetComPort(&port);
    control.SetComPort(&port);
    if (!port.OpenPort(true)) {
        state.SkipWithError("port did not open");
        return;
    }
    const int mode = int(state.range(0));
    const auto lineRate = [&] {
        termios tio {};
        tcgetattr(master, &tio);
        return cfgetospeed(&tio);
    };
    std::vector<double> delays;
    for (auto _ : state) {
        // The transceiver: takes the command, answers its receive word, then
        // watches for the switch back.
        std::atomic<double> delay {-1};
        std::thread line([&] {
            QByteArray heard;
            const QByteArray receiveWord = QByteArray("\xE7\x23\xEF\x01", 4);   // end of the receive word, band 1
            const auto start = std::chrono::steady_clock::now();
            while (!heard.contains(receiveWord) && std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
                char buf[512];
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0)
                    heard.append(buf, n);
                else
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const char ack[10] = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6};
            if (mode == 1) {
                ::write(master, ack, 10);
            } else {
                for (int i = 0; i < 10; ++i) {
                    if (i)
                        std::this_thread::sleep_for(std::chrono::microseconds(1042));
                    ::write(master, ack + i, 1);
                }
            }
            const auto tenth = std::chrono::steady_clock::now();
            while (lineRate() != B921600 && std::chrono::steady_clock::now() - tenth < std::chrono::seconds(1)) {
            }
            delay = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tenth).count();
            char buf[512];
            while (::read(master, buf, sizeof buf) > 0) {
            }
        });
        if (mode == 2) {
            port.insideReceive = [&] { control.RequestImage(); };
            const char kick = 0x55;
            ::write(master, &kick, 1);
            QElapsedTimer t;
            t.start();
            while (port.insideReceive && t.elapsed() < 3000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        } else {
            control.RequestImage();
        }
        line.join();
        delays.push_back(delay);
        state.SetIterationTime(delay / 1000);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    std::sort(delays.begin(), delays.end());
    if (!delays.empty()) {
        state.counters["median_ms"] = delays[delays.size() / 2];
        state.counters["worst_ms"] = delays.back();
    }
    const char* labels[] = {"paced at 9600", "in one piece", "paced inside a notification"};
    state.SetLabel(labels[mode]);
    port.SetRequests(0);
    port.ClosePort();
    ::close(master);
    ::close(slave);
}
BENCHMARK(BM_TenthByteToLineBack)->Arg(0)->Arg(1)->Arg(2)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
