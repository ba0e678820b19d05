#include "tests/support/CamSim.h"

#include "tests/support/Pty.h"

#include <QDir>
#include <algorithm>
#include <fcntl.h>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

namespace testsupport {

namespace {

// Descriptors the test holds (a pty master, say) must not live on in camsim:
// a master kept open there would stop the test's device from ever vanishing.
void KeepDescriptorsFromChildren()
{
    QDir fds("/proc/self/fd");
    for (const QString& name : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int fd = name.toInt(&ok);
        if (ok && fd > 2) {
            const int flags = fcntl(fd, F_GETFD);
            if (flags >= 0)
                fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
}

} // namespace

TCamSim::TCamSim(const QStringList& args)
{
    Start(args);
}

TCamSim::~TCamSim()
{
    Stop();
}

QString TCamSim::Program()
{
    // The build's own bin directory when the environment does not say.
    QString dir = qEnvironmentVariable("SKYLOOM_BIN_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral(SKYLOOM_DEFAULT_BIN_DIR);
    return dir + "/camsim";
}

bool TCamSim::Start(const QStringList& args, int timeoutMs)
{
    Stop();
    slavePath_.clear();
    error_.clear();
    if (!dir_.isValid()) {
        error_ = "no temporary directory";
        return false;
    }
    logPath_ = dir_.filePath(QString("camsim-%1.log").arg(reinterpret_cast<quintptr>(this)));
    QFile::remove(logPath_);
    proc_.setProgram(Program());
    proc_.setArguments(QStringList(args) << "--log" << logPath_);
    proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    KeepDescriptorsFromChildren();
    proc_.start();
    if (!proc_.waitForStarted(timeoutMs)) {
        error_ = "cannot start " + Program() + ": " + proc_.errorString();
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    while (!proc_.canReadLine() && clock.elapsed() < timeoutMs && proc_.state() == QProcess::Running)
        proc_.waitForReadyRead(50);
    if (!proc_.canReadLine()) {
        error_ = "camsim printed no path";
        Stop();
        return false;
    }
    slavePath_ = proc_.readLine().trimmed().toStdString();
    return true;
}

QStringList TCamSim::LogLines() const
{
    QFile f(logPath_);
    if (logPath_.isEmpty() || !f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromLocal8Bit(f.readAll()).split('\n');
    // A line is complete once its newline is there.
    lines.removeLast();
    return lines;
}

QStringList TCamSim::LogLinesWith(const QStringList& words) const
{
    QStringList out;
    for (const QString& line : LogLines()) {
        const QStringList have = line.split(' ');
        if (std::all_of(words.begin(), words.end(), [&](const QString& w) { return have.contains(w); }))
            out << line;
    }
    return out;
}

bool TCamSim::WaitForLog(const QStringList& words, int count, int timeoutMs) const
{
    return WaitUntil([&] { return LogLinesWith(words).size() >= count; }, timeoutMs);
}

QString TCamSim::Field(const QString& line, const QString& key)
{
    const QRegularExpression re("(?:^| )" + QRegularExpression::escape(key) + "=(\"(?:[^\"\\\\]|\\\\.)*\"|\\S*)");
    const auto m = re.match(line);
    return m.hasMatch() ? m.captured(1) : QString();
}

bool TCamSim::Stop(int timeoutMs)
{
    if (proc_.state() == QProcess::NotRunning)
        return proc_.exitStatus() == QProcess::NormalExit && proc_.exitCode() == 0;
    proc_.terminate();
    if (!proc_.waitForFinished(timeoutMs)) {
        proc_.kill();
        proc_.waitForFinished(timeoutMs);
        return false;
    }
    return proc_.exitStatus() == QProcess::NormalExit && proc_.exitCode() == 0;
}

bool TCamSim::WaitForExit(int timeoutMs)
{
    if (proc_.state() == QProcess::NotRunning)
        return true;
    return proc_.waitForFinished(timeoutMs);
}

} // namespace testsupport
