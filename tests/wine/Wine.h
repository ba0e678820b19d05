#pragma once
// The Wine harness: runs the Windows builds' programs under Wine, each test
// in a prefix of its own.
//
//   TWinePrefix wine(TArch::Win32);           // fresh prefix, no display
//   THeldTty line(camsim.SlavePath());        // the pty, in a session of its own
//   wine.SetComPort(1, line.Path());          // COM1 is that pty
//   TWineRun r = wine.Run({wine.Exe("serial-probe.exe"), "COM1:", ...});
//
// A prefix is a hard-linked copy of one template per build (wineboot -i, made
// once by make-template.sh, under a lock); the registry files are real copies.
// Wine processes get WINEDEBUG=-all (SKYLOOM_WINEDEBUG overrides it), no
// Mono/Gecko, no crash dialog, and the modem-line library for pseudo-terminals.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <map>
#include <utility>
#include <string>
#include <termios.h>

namespace winetest {

enum class TArch { Win32, Win64 };
// "win32" / "win64": test name suffixes and build folder names.
const char* ArchName(TArch arch);

// The Windows build's bin folder of an architecture (build-windows/win32/bin;
// SKYLOOM_WINDOWS_BUILD_DIR overrides build-windows).
QString WindowsBinDir(TArch arch);

struct TWineRun {
    int code = -1;        // exit code; -1 killed (time-out) or not started
    bool timedOut = false;
    QString out;          // stdout, CR LF turned into LF
    QString err;
    std::string Describe() const;   // for failure messages: code, out, err
};

// An X server for tests that open windows (Xvfb, 24-bit). DISPLAY must be
// fixed before a prefix's first Wine process: give it to TWinePrefix.
class TXvfb {
public:
    TXvfb(int width = 1024, int height = 768);   // throws std::runtime_error
    ~TXvfb();
    TXvfb(const TXvfb&) = delete;
    TXvfb& operator=(const TXvfb&) = delete;
    QString Display() const { return display_; }   // ":N"

private:
    long pid_ = -1;
    QString display_;
};

class TWinePrefix {
public:
    // Makes the prefix (throws std::runtime_error when it cannot). With an
    // X server the Wine processes use its display; without, none.
    explicit TWinePrefix(TArch arch, const TXvfb* display = nullptr);
    ~TWinePrefix();   // ends the prefix's wineserver and removes the prefix
    TWinePrefix(const TWinePrefix&) = delete;
    TWinePrefix& operator=(const TWinePrefix&) = delete;

    TArch Arch() const { return arch_; }
    QString Path() const { return path_; }          // WINEPREFIX
    QString Loader() const;                          // wine or /usr/lib/wine/wine64
    // A program of the Windows build of this architecture, as a Unix path.
    QString Exe(const QString& name) const { return WindowsBinDir(arch_) + "/" + name; }
    // Z:\... for a Unix path (Wine maps Z: to /).
    static QString WinPath(const QString& unixPath);
    // A scratch folder inside the test's own space (removed with the prefix).
    QString Scratch() const { return scratch_; }

    // COMn (1..8) is this device. Ports not set are missing devices (never the
    // machine's serial ports). Call before the first Run.
    void SetComPort(int n, const QString& device);

    // Runs a program under this prefix's loader: argv[0] is a Windows program
    // (Unix path or a name Wine finds, e.g. "regsvr32"). Waits up to timeoutMs.
    TWineRun Run(const QStringList& argv, int timeoutMs = 60000, const QStringList& extraEnv = {});
    // Starts it without waiting: the process id (stdout/stderr into files).
    long Start(const QStringList& argv, const QStringList& extraEnv = {});
    // Waits for a started process; SIGKILL after timeoutMs.
    TWineRun Wait(long pid, int timeoutMs = 60000);

    QStringList Environment(const QStringList& extraEnv = {}) const;

    // The current folder of the programs started from now on (a Unix path;
    // empty: the test's own).
    void SetWorkingDirectory(const QString& dir) { workingDir_ = dir; }

private:
    void WritePorts();
    TArch arch_;
    QString display_;
    QString path_, scratch_, root_;
    QString workingDir_;
    QString ports_[8];
    bool portsWritten_ = false;
    int runs_ = 0;
    std::map<long, std::pair<QString, QString>> outputs_;   // pid: stdout, stderr files
};

// A pseudo-terminal's slave held open by a child in a session of its own, as
// its controlling terminal: otherwise the wineserver adopts the pty as its own
// controlling terminal and dumps its object table when the master hangs up.
// Also keeps a descriptor for reading the line settings the Windows side set.
class THeldTty {
public:
    explicit THeldTty(const std::string& slavePath);   // throws std::runtime_error
    ~THeldTty();
    THeldTty(const THeldTty&) = delete;
    THeldTty& operator=(const THeldTty&) = delete;
    QString Path() const { return QString::fromStdString(path_); }

    struct TLine {
        speed_t speed = 0;    // B9600, B921600, ...
        bool cts = false;     // CRTSCTS
        bool valid = false;
    };
    TLine Line() const;   // tcgetattr now

private:
    std::string path_;
    long holder_ = -1;
    int fd_ = -1;
};

} // namespace winetest
