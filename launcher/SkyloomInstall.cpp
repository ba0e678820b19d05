// SkyloomInstall: registers the camera control, then starts skyloom.
#include "launcher/Launcher.h"

#include "platform/MessageBox.h"

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <memory>
#include <vector>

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

void PrintBox(platform::TMessageKind, const std::string& title, const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    QByteArray platform;
    int count = argc;
    std::unique_ptr<QCoreApplication> app;
    if (HaveVisibleDisplay()) {
        // A display that does not answer must not end the launcher with Qt's
        // fatal error (and a nonzero exit code): offscreen is the fallback,
        // chosen for this process only, not for the programs it starts.
        platform = qgetenv("QT_QPA_PLATFORM");
        if (platform.isEmpty())
            platform = qgetenv("DISPLAY").isEmpty() ? "wayland" : "xcb";
        platform += ";offscreen";
        static char option[] = "-platform";
        args.insert(args.begin() + 1, {option, platform.data()});
        count = static_cast<int>(args.size());
        args.push_back(nullptr);
        app = std::make_unique<QApplication>(count, args.data());
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            platform::SetMessageBoxHandler(PrintBox);
        else
            platform::SetMessageBoxHandler([](platform::TMessageKind kind, const std::string& title, const std::string& text) {
                SimpleMessageBox(kind, QString::fromStdString(title), QString::fromStdString(text));
            });
    } else {
        app = std::make_unique<QCoreApplication>(count, argv);
    }
    // The launcher's own directory, symbolic links resolved: an installed
    // bin/SkyloomInstall link still finds its companions.
    RunLauncher(QCoreApplication::applicationDirPath());
    return 0;
}
