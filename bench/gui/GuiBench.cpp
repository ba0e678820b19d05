// Whole-program figures of skyloom: the main window with the real control
// module (created by class identifier, as the program does) and camsim on a
// pseudo-terminal behind port slot 2, on the platform QT_QPA_PLATFORM names
// (offscreen by default).
//
//   bench_gui latency [N] [ORDER]
//                             request to whole picture on screen, vs 0.588 s, and
//                             how long after the picture was assembled the
//                             screen showed it (ORDER: camsim's frame order)
//   bench_gui cpu [N] [ORDER] main thread's and whole process's processor time
//                             per picture
//   bench_gui startup [N]     start to a shown window, and resident memory, of
//                             skyloom and of a bare Qt window
//   bench_gui soak MINUTES [camsim options...]
//                             automatic capture for MINUTES with resident
//                             memory samples; every picture sent must be shown
//
// Every mode prints "figure name=value" lines (bench/run collects them).
#include "app/PixwellControl_TLB.h"
#include "app/View.h"
#include "platform/MessageBox.h"
#include "platform/com/Creation.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double LineLimitS = 1936.0 * 28 * 10 / 921600;   // 0.588 s, the picture
// Before it, the line carries the transceiver's answer as camsim plays it: ten
// bytes at 9600 bit/s, then its default 10 ms until the picture starts.
constexpr double AnswerS = 10.0 * 10 / 9600 + 0.010;
constexpr double RequestLimitS = AnswerS + LineLimitS;   // 0.609 s
const QRect PictureRect((386 - 192) / 2, (240 - 120) / 2, 192, 120);

double Now()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double ThreadCpu()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double ProcessCpu()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

long RssKb()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void Figure(const char* name, double value, const char* unit = "")
{
    std::printf("figure %s=%.6g%s%s\n", name, value, *unit ? " " : "", unit);
    std::fflush(stdout);
}

// Runs the event loop, sleeping between events, until pred holds or ms pass.
bool Wait(const std::function<bool()>& pred, int ms, int stepMs = 10)
{
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() >= ms)
            return pred();
        QEventLoop loop;
        QTimer::singleShot(stepMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

QString BinDir()
{
    const QString env = qEnvironmentVariable("SKYLOOM_BIN_DIR");
    if (!env.isEmpty())
        return env;
    // bench_gui lives in <build>/bench, the programs in <build>/bin.
    return QDir(QCoreApplication::applicationDirPath() + "/../bin").absolutePath();
}

// Settings, class registry and port slots of this run in a private folder.
struct TPrivateHome {
    QTemporaryDir dir {QDir::tempPath() + "/skyloom-bench-XXXXXX"};
    TPrivateHome()
    {
        const QByteArray d = dir.path().toLocal8Bit();
        setenv("HOME", d.constData(), 1);
        setenv("XDG_CONFIG_HOME", (d + "/config").constData(), 1);
        setenv("SKYLOOM_CLASS_REGISTRY", (d + "/classes.ini").constData(), 1);
        for (int k = 1; k <= 8; ++k)
            setenv(("PIXWELL_COM" + std::to_string(k)).c_str(), (d + "/no-device").constData(), 1);
    }
};

bool RegisterModule()
{
    const std::string module = (BinDir() + "/pixwellcontrol.ocx").toStdString();
    const platform::com::ServerModule* m = nullptr;
    if (platform::com::LoadServerModule(module, &m) != platform::com::S_OK || !m->registerServer
        || m->registerServer() != platform::com::S_OK) {
        std::fprintf(stderr, "cannot register %s\n", module.c_str());
        return false;
    }
    return true;
}

// camsim on a pseudo-terminal, with its log in a file we read as it grows.
class TSim {
public:
    bool Start(const QStringList& options, const QString& dir)
    {
        logPath_ = dir + "/camsim.log";
        expected_ = dir + "/exp%1.png";
        QStringList args = options;
        args << "--log" << logPath_ << "--dump-expected" << dir + "/exp%n.png";
        proc_.setProgram(BinDir() + "/camsim");
        proc_.setArguments(args);
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc_.start();
        if (!proc_.waitForStarted(5000))
            return false;
        if (!Wait([&] { return proc_.canReadLine(); }, 10000))
            return false;
        slave_ = QString::fromLocal8Bit(proc_.readLine()).trimmed();
        return !slave_.isEmpty();
    }
    ~TSim()
    {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.terminate();
            proc_.waitForFinished(5000);
        }
    }
    QString Slave() const { return slave_; }
    QImage Expected(int capture) const
    {
        return QImage(expected_.arg(capture)).convertToFormat(QImage::Format_RGB32);
    }
    // New log lines since the last call.
    QStringList NewLines()
    {
        QFile f(logPath_);
        QStringList out;
        if (!f.open(QIODevice::ReadOnly) || !f.seek(read_))
            return out;
        const QByteArray chunk = f.readAll();
        const qsizetype end = chunk.lastIndexOf('\n');
        if (end < 0)
            return out;
        read_ += end + 1;
        for (const QByteArray& l : chunk.left(end).split('\n'))
            out << QString::fromLatin1(l);
        return out;
    }
    static int Field(const QString& line, const QString& key)
    {
        for (const QString& part : line.split(' '))
            if (part.startsWith(key + "="))
                return part.mid(key.size() + 1).toInt();
        return -1;
    }

private:
    QProcess proc_;
    QString logPath_, expected_, slave_;
    qint64 read_ = 0;
};

// The program as skyloom runs it, connected to camsim through slot 2.
struct TProgram {
    TPrivateHome home;
    TSim sim;
    std::unique_ptr<TMainForm> form;

    bool Start(const QStringList& simOptions)
    {
        platform::SetMessageBoxHandler([](platform::TMessageKind, const std::string&, const std::string& text) {
            std::fprintf(stderr, "message: %s\n", text.c_str());
        });
        if (!RegisterModule() || !sim.Start(simOptions, home.dir.path()))
            return false;
        setenv("PIXWELL_COM2", sim.Slave().toLocal8Bit().constData(), 1);
        form = std::make_unique<TMainForm>();
        form->show();
        Wait([&] { return form->windowHandle() && form->windowHandle()->isExposed(); }, 5000);
        form->USBPort = 1;
        form->ConnectBtn->click();
        if (form->PixwellCtrl->IsConnected() == 0) {
            std::fprintf(stderr, "not connected to %s\n", qPrintable(sim.Slave()));
            return false;
        }
        return true;
    }
    ~TProgram()
    {
        if (form) {
            form->PixwellCtrl->StopCapture();
            while (form->PixwellCtrl->IsConnected() != 0)
                form->PixwellCtrl->ClosePort();
        }
        form.reset();
    }
    QImage Shown() const
    {
        return form->PixwellCtrl->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(PictureRect);
    }
};

// The picture where the window shows it: what was last flushed to the
// screen (the offscreen platform's backing store, or the X server's window).
QImage OnScreen(const TProgram& p)
{
    const QPoint at = p.form->PixwellCtrl->mapTo(p.form.get(), PictureRect.topLeft());
    return p.form->screen()->grabWindow(p.form->winId()).toImage().convertToFormat(QImage::Format_RGB32)
        .copy(QRect(at, PictureRect.size()));
}

int Latency(int n, const QString& order)
{
    TProgram p;
    if (!p.Start({"--order", order}))
        return 1;
    std::vector<double> times, lags;
    for (int k = 1; k <= n; ++k) {
        const QImage want = p.sim.Expected(k);
        const double t0 = Now();
        p.form->SingleCaptureBtn->click();
        // Assembled: the panel renders it when asked (grab paints anew);
        // shown: the window on screen has it.
        double assembled = 0, shown = 0;
        if (!Wait([&] {
                if (assembled == 0 && p.Shown() == want)
                    assembled = Now();
                if (shown == 0 && OnScreen(p) == want)
                    shown = Now();
                return assembled != 0 && shown != 0;
            }, 5000, 1)) {
            std::fprintf(stderr, "capture %d never showed\n", k);
            return 1;
        }
        times.push_back(shown - t0);
        lags.push_back(std::max(0.0, shown - assembled));
        Wait([] { return false; }, 300);   // the line goes quiet
    }
    Figure("request_to_picture_s", Median(times), "s");
    Figure("request_to_picture_worst_s", *std::max_element(times.begin(), times.end()), "s");
    Figure("line_limit_s", RequestLimitS, "s");
    Figure("picture_vs_limit", Median(times) / RequestLimitS, "x");
    Figure("screen_after_assembled_s", Median(lags), "s");
    Figure("screen_after_assembled_worst_s", *std::max_element(lags.begin(), lags.end()), "s");
    return 0;
}

// Processor time of one whole picture (request, streaming, painting), with
// the main thread doing nothing else: it waits in one event loop for a fixed
// time and the outcome is checked afterwards.
int Cpu(int n, const QString& order)
{
    TProgram p;
    if (!p.Start({"--order", order}))
        return 1;
    std::vector<double> gui, proc;
    for (int k = 1; k <= n; ++k) {
        Wait([] { return false; }, 300, 300);
        p.sim.NewLines();
        const double c0 = ThreadCpu(), p0 = ProcessCpu();
        p.form->SingleCaptureBtn->click();
        {
            QEventLoop loop;
            QTimer::singleShot(1400, &loop, &QEventLoop::quit);
            loop.exec();
        }
        const double c1 = ThreadCpu(), p1 = ProcessCpu();
        bool done = false;
        for (const QString& l : p.sim.NewLines())
            done = done || l.startsWith("done type=image");
        if (!done || p.Shown() != p.sim.Expected(k)) {
            std::fprintf(stderr, "capture %d did not arrive whole within 1.4 s\n", k);
            return 1;
        }
        gui.push_back(c1 - c0);
        proc.push_back(p1 - p0);
    }
    Figure("gui_cpu_per_picture_s", Median(gui), "s");
    Figure("process_cpu_per_picture_s", Median(proc), "s");
    Figure("gui_cpu_share_of_line_time", Median(gui) / LineLimitS * 100, "%");
    Figure("process_cpu_share_of_line_time", Median(proc) / LineLimitS * 100, "%");
    return 0;
}

// A child process: its start to its window shown (first paint done), then
// its resident memory once it has settled. The parent passes its clock.
int StartupChild(bool skyloom)
{
    const double t0 = qEnvironmentVariable("BENCH_T0").toDouble();
    std::unique_ptr<QMainWindow> w;
    if (skyloom) {
        auto form = std::make_unique<TMainForm>();
        w = std::move(form);
    } else {
        w = std::make_unique<QMainWindow>();
        w->setWindowTitle("bare");
        w->setCentralWidget(new QLabel("a bare Qt window"));
        w->resize(398, 557);
    }
    bool painted = false;
    struct TPaintWatch : QObject {
        bool* flag;
        explicit TPaintWatch(bool* f) : flag(f) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                QTimer::singleShot(0, [f = flag] { *f = true; });   // after this paint is done
            return false;
        }
    } watch(&painted);
    w->installEventFilter(&watch);
    w->show();
    Wait([&] { return painted; }, 10000, 1);
    const double shown = Now() - t0;
    Wait([] { return false; }, 500);
    std::printf("%.6f %ld\n", shown, RssKb());
    return 0;
}

int Startup(int n, char* self)
{
    TPrivateHome home;
    if (!RegisterModule())
        return 1;
    for (const char* kind : {"bare", "skyloom"}) {
        std::vector<double> times, rss;
        for (int k = 0; k < n; ++k) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("BENCH_T0", QString::number(Now(), 'f', 6));
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QString::fromLocal8Bit(self), {QString("startup-child-%1").arg(kind)});
            if (!child.waitForFinished(30000) || child.exitCode() != 0) {
                std::fprintf(stderr, "%s start-up failed\n", kind);
                return 1;
            }
            const QList<QByteArray> out = child.readAllStandardOutput().trimmed().split(' ');
            times.push_back(out.value(0).toDouble());
            rss.push_back(out.value(1).toDouble());
        }
        Figure(qPrintable(QString("startup_%1_s").arg(kind)), Median(times), "s");
        Figure(qPrintable(QString("rss_%1_mb").arg(kind)), Median(rss) / 1024, "MB");
    }
    return 0;
}

// Automatic capture for a while: resident memory sampled every 5 s, and
// each picture camsim sends checked on screen before the next one starts.
int Soak(double minutes, const QStringList& simOptions)
{
    TProgram p;
    if (!p.Start(simOptions))
        return 1;
    const double warmup = std::min(120.0, minutes * 60 / 5);
    const double t0 = Now();
    int sent = 0, shown = 0, cut = 0, texts = 0, replies = 0;
    int pending = 0;   // capture sent and not yet seen on screen
    std::vector<std::pair<double, long>> samples;
    double nextSample = 0;
    p.form->AutoCaptureBtn->click();
    while (Now() - t0 < minutes * 60) {
        Wait([] { return false; }, 50, 50);
        for (const QString& l : p.sim.NewLines()) {
            if (l.startsWith("done type=image")) {
                ++sent;
                if (pending)
                    std::fprintf(stderr, "capture %d was not shown\n", pending);
                pending = TSim::Field(l, "capture");
                // A text now and then, while the next picture is due.
                if (sent % 5 == 0) {
                    p.form->MessageEdit->setText(QString("soak %1").arg(sent));
                    p.form->SendBtnClick();
                    ++texts;
                }
            } else if (l.startsWith("cut type=image")) {
                ++cut;
            } else if (l.startsWith("answer type=text")) {
                ++replies;
            }
        }
        if (pending && p.Shown() == p.sim.Expected(pending)) {
            ++shown;
            pending = 0;
        }
        const double t = Now() - t0;
        if (t >= nextSample) {
            samples.emplace_back(t, RssKb());
            if (int(nextSample) % 60 == 0) {   // a progress line each minute
                std::printf("sample t=%.0f rss_kb=%ld sent=%d shown=%d\n", t, samples.back().second, sent, shown);
                std::fflush(stdout);
            }
            nextSample += 5;
        }
    }
    p.form->StopCaptureBtn->click();
    if (pending && Wait([&] { return p.Shown() == p.sim.Expected(pending); }, 2000)) {
        ++shown;
        pending = 0;
    }
    long warm = -1, peakAfter = 0;
    for (const auto& [t, kb] : samples) {
        if (t >= warmup && warm < 0)
            warm = kb;
        if (t >= warmup)
            peakAfter = std::max(peakAfter, kb);
    }
    const long end = samples.empty() ? -1 : samples.back().second;
    Figure("soak_minutes", minutes, "min");
    Figure("soak_pictures_sent", sent);
    Figure("soak_pictures_shown", shown);
    Figure("soak_pictures_cut", cut);
    Figure("soak_texts_sent", texts);
    Figure("soak_text_replies", replies);
    Figure("soak_rss_start_mb", samples.empty() ? 0 : samples.front().second / 1024.0, "MB");
    Figure("soak_rss_after_warmup_mb", warm / 1024.0, "MB");
    Figure("soak_rss_end_mb", end / 1024.0, "MB");
    Figure("soak_rss_peak_after_warmup_mb", peakAfter / 1024.0, "MB");
    Figure("soak_rss_growth_kb", double(end - warm), "kB");
    const bool flat = warm >= 0 && end - warm < 1024;
    const bool all = sent > 0 && shown == sent && cut == 0;
    std::printf("soak %s: memory %s, %d of %d pictures shown\n", flat && all ? "PASSED" : "FAILED",
                flat ? "flat" : "GREW", shown, sent);
    return flat && all ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    char* self = argv[0];
    QApplication app(argc, argv);
    const int n = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : 5;
    const QString order = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("segments");
    if (mode == "latency")
        return Latency(n, order);
    if (mode == "cpu")
        return Cpu(n, order);
    if (mode == "startup")
        return Startup(n, self);
    if (mode == "startup-child-bare")
        return StartupChild(false);
    if (mode == "startup-child-skyloom")
        return StartupChild(true);
    if (mode == "soak" && argc > 2) {
        QStringList options;
        for (int i = 3; i < argc; ++i)
            options << QString::fromLocal8Bit(argv[i]);
        return Soak(QString::fromLocal8Bit(argv[2]).toDouble(), options);
    }
    std::fprintf(stderr, "usage: bench_gui latency|cpu [N] [segments|rows|rows-up] | startup [N] | soak MINUTES [camsim options]\n");
    return 2;
}
