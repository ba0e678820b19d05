// pixwell-capture: pictures from the command line. A host of the camera
// control like skyloom: it creates the control by its class identifier and
// never links the camera code.
#include "tools/pixwell-capture/CaptureOptions.h"
#include "tools/pixwell-capture/CaptureSession.h"
#include "tools/pixwell-capture/qt/QtCaptureHost.h"

#include "tools/host/Headless.h"
#include "tools/host/HostOptions.h"

#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

void OnSignal(int)
{
    TCaptureSession::RequestStop();
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    int exitCode = ceOk;
    const std::optional<TCaptureOptions> options =
        ReadCommandLine(args, {"/dev/ttyUSB1", "~/.config/Wendmoor/PixwellApp.conf"}, SKYLOOM_VERSION, exitCode);
    if (!options)
        return exitCode;

    // A command-line tool shows no window: the panel paints on the offscreen
    // platform, with or without a display, unless the user picks a platform.
    PrepareHeadless("PIXWELL_CAPTURE_DEBUG");
    QApplication app(argc, argv);
    BoxesToStderr(QStringLiteral("pixwell-capture"));

    TCaptureOptions chosen = *options;
    if (const QString note = UseStoredDevice(chosen.portGiven, chosen.slot, chosen.bandGiven, chosen.band); !note.isEmpty())
        std::fprintf(stderr, "pixwell-capture: %s\n", note.toLocal8Bit().constData());

    // Stop cleanly so no temporary picture stays behind.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);

    int code = ceOk;
    {
        TQtCaptureHost host;
        TCaptureSession session(chosen, host);
        code = session.Run();
    }
#ifndef PIXWELL_CAPTURE_FULL_TEARDOWN
    // The pictures are saved and the port is closed. Qt's own teardown would
    // now load the whole font configuration only to free it again (45 ms of
    // a 0.65 s run, measured); a tool that scripts call in a loop ends here.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
#endif
    return code;
}
