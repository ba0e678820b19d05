// SkyloomInstall: registers the camera control, then starts skyloom.
#include "launcher/Launcher.h"

#include <QApplication>
#include <QCoreApplication>
#include <cstdlib>
#include <memory>

namespace {

// A message box needs a screen the user can see. Without one (a console
// login, or the offscreen platform where a modal box would wait forever)
// the boxes go to stderr instead.
bool HaveVisibleDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen") || platform.startsWith("minimal"))
        return false;
    if (!platform.isEmpty())
        return true;
    return !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

} // namespace

int main(int argc, char** argv)
{
    std::unique_ptr<QCoreApplication> app;
    if (HaveVisibleDisplay())
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    // The launcher's own directory, symbolic links resolved: an installed
    // bin/SkyloomInstall link still finds its companions.
    RunLauncher(QCoreApplication::applicationDirPath());
    return 0;
}
