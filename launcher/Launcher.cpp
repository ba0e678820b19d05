#include "launcher/Launcher.h"

#include "platform/MessageBox.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

namespace {

QString InDir(const QString& dir, const char* name)
{
    return QDir(dir).absoluteFilePath(QString::fromLatin1(name));
}

void Show(const char* text)
{
    platform::ShowMessageBox(platform::TMessageKind::Information, QString::fromLatin1(launcher::kTitle),
                             QString::fromLatin1(text));
}

// The counterpart of starting a command line: true once the program runs.
// No shell is involved, so blanks or shell characters in the directory are
// just part of the path.
bool StartDetached(const QString& path, const QStringList& args, bool hidden)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isExecutable())
        return false;
    QProcess process;
    process.setProgram(info.absoluteFilePath());
    process.setArguments(args);
    process.setStandardInputFile(QProcess::nullDevice());
    if (hidden) {
        // "Hidden": the tool gets no display to put a window on.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
    }
    return process.startDetached();
}

} // namespace

bool RegisterControl(const QString& dir)
{
    const QString control = InDir(dir, launcher::kControlFile);
    if (!QFileInfo(control).isFile()) {
        Show(launcher::kControlMissing);
        return false;
    }
    if (StartDetached(InDir(dir, launcher::kRegistrationTool),
                      {QString::fromLatin1(launcher::kRegistrationSilent), control}, true))
        return true;
    Show(launcher::kToolMissing);
    return false;
}

void StartApplication(const QString& dir)
{
    if (!StartDetached(InDir(dir, launcher::kApplication), {}, false))
        Show(launcher::kApplicationMissing);
}

int RunLauncher(const QString& dir)
{
    if (RegisterControl(dir))
        StartApplication(dir);
    return 0;
}
