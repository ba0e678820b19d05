#pragma once
// Runs the camera simulator (SKYLOOM_BIN_DIR/camsim) for a test: the code
// under test opens SlavePath(); the test reads camsim's log lines.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <string>

namespace testsupport {

class TCamSim {
public:
    TCamSim() = default;
    // Starts at once; check Started() (or use Start()).
    explicit TCamSim(const QStringList& args);
    ~TCamSim();   // Stop()
    TCamSim(const TCamSim&) = delete;
    TCamSim& operator=(const TCamSim&) = delete;

    // Starts camsim with these options (plus its own --log) and waits for the
    // slave path. Returns false, with Error() set, if it does not come up.
    // camsim ends when the thread that started it ends (the test's main thread).
    bool Start(const QStringList& args, int timeoutMs = 10000);
    bool Started() const { return !slavePath_.empty(); }
    const std::string& SlavePath() const { return slavePath_; }
    QString Error() const { return error_; }
    QString LogPath() const { return logPath_; }   // the log file, for readers of their own
    static QString Program();   // SKYLOOM_BIN_DIR/camsim

    // Every log line so far ("event key=value ... t=ms").
    QStringList LogLines() const;
    // Lines that contain every one of the given words (e.g. {"done", "type=image"}).
    QStringList LogLinesWith(const QStringList& words) const;
    // Waits, spinning the Qt event loop, until `count` lines contain all the words.
    bool WaitForLog(const QStringList& words, int count = 1, int timeoutMs = 5000) const;
    // Value of key=value in a log line ("" when absent).
    static QString Field(const QString& line, const QString& key);

    // SIGTERM and wait; true when camsim ended by itself with exit code 0.
    bool Stop(int timeoutMs = 5000);
    bool Running() const;
    qint64 ProcessId() const { return pid_; }
    // Waits until camsim ends by itself (e.g. after --vanish-after).
    bool WaitForExit(int timeoutMs = 5000);
    int ExitCode() const { return exitCode_; }
    QProcess::ExitStatus ExitStatus() const { return crashed_ ? QProcess::CrashExit : QProcess::NormalExit; }

private:
    bool Reap(bool block) const;   // true once the process has ended
    bool EndedCleanly() const { return !crashed_ && exitCode_ == 0; }

    // Started with fork and exec, not QProcess: QProcess starts children with
    // vfork semantics, and a child that shares our memory while it runs
    // instrumented code leaves ThreadSanitizer's view of this process broken.
    mutable qint64 pid_ = 0;
    mutable int exitCode_ = 0;
    mutable bool crashed_ = false;
    QTemporaryDir dir_;
    QString logPath_;
    std::string slavePath_;
    QString error_;
};

} // namespace testsupport
