// pixwell-capture: pictures from the command line. A host of the camera
// control like skyloom: it creates the control by its class identifier and
// never links the camera code.
#include "tools/pixwell-capture/CaptureOptions.h"
#include "tools/pixwell-capture/CaptureSession.h"

#include "platform/MessageBox.h"

#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// Our own messages say what went wrong; the toolkit's chatter about the
// session (runtime folders, fonts) would only bury them.
void QuietQt(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtCriticalMsg || type == QtFatalMsg || qEnvironmentVariableIsSet("PIXWELL_CAPTURE_DEBUG"))
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

void OnSignal(int)
{
    TCaptureSession::RequestStop();
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QString error;
    const std::optional<TCaptureOptions> options = ParseCaptureOptions(args, error);
    if (!options) {
        std::fprintf(stderr, "pixwell-capture: %s\n", error.toLocal8Bit().constData());
        return ceUsage;
    }
    if (options->help) {
        std::fputs(CaptureUsage().toLocal8Bit().constData(), stdout);
        return ceOk;
    }
    if (options->version) {
        std::printf("pixwell-capture %s\n", SKYLOOM_VERSION);
        return ceOk;
    }

    // A command-line tool shows no window: the panel paints on the offscreen
    // platform, with or without a display, unless the user picks a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(QuietQt);
    QApplication app(argc, argv);

    // Nobody could close a box on the offscreen platform.
    platform::SetMessageBoxHandler([](platform::TMessageKind, const QString& title, const QString& text) {
        std::fprintf(stderr, "pixwell-capture: %s: %s\n", title.toLocal8Bit().constData(), text.toLocal8Bit().constData());
    });

    // Stop cleanly so no temporary picture stays behind.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);

    int code = ceOk;
    {
        TCaptureSession session(*options);
        code = session.Run();
    }
    return code;
}
