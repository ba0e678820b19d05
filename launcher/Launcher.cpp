#include "launcher/Launcher.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

QString InDir(const QString& dir, const char* name)
{
    return QDir(dir).absoluteFilePath(QString::fromLatin1(name));
}

void Show(const char* text)
{
    platform::ShowMessageBox(platform::TMessageKind::Information, QString::fromLatin1(launcher::kTitle).toStdString(),
                             QString::fromLatin1(text).toStdString());
}

// The counterpart of starting a command line: true once the program runs.
// No shell is involved, so blanks or shell characters in the directory are
// just part of the path.
bool StartDetached(const QString& path, const QStringList& args, bool hidden, qint64* pid = nullptr)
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
    return process.startDetached(pid);
}

// A detached program is not our child: it has ended once its process is gone
// or a zombie waiting for its new parent.
bool Running(qint64 pid)
{
    if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        const qsizetype end = line.lastIndexOf(')');   // the name may hold blanks and parentheses
        if (end >= 0 && end + 2 < line.size() && line[end + 2] == 'Z')
            return false;
    }
    return true;
}

// WinExec, which this stands in for, returned only once the started program
// asked for its first window message or ended; the silent registration tool
// never asks, so the registration had in effect finished before the
// application started. Without this wait the application races the
// registry entry and may fail at its very first start. Its result is still
// not looked at, and a tool that hangs does not hold the launcher for long.
void WaitForEnd(qint64 pid, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Running(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace

bool RegisterControl(const QString& dir)
{
    const QString control = InDir(dir, launcher::kControlFile);
    if (!QFileInfo(control).isFile()) {
        Show(launcher::kControlMissing);
        return false;
    }
    qint64 pid = 0;
    if (StartDetached(InDir(dir, launcher::kRegistrationTool),
                      {QString::fromLatin1(launcher::kRegistrationSilent), control}, true, &pid)) {
        WaitForEnd(pid, launcher::kRegistrationWait);
        return true;
    }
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

void SimpleMessageBox(platform::TMessageKind, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok);
    if (QAbstractButton* ok = box.button(QMessageBox::Ok))
        ok->setIcon(QIcon());   // some styles put a picture on it
    box.exec();
}
