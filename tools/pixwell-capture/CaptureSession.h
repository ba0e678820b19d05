#pragma once
// One run of pixwell-capture: creates the camera control by its class
// identifier through the program's host wrapper, opens the port, selects the
// band, sends a text and takes the pictures, saving each in one step.
#include "tools/pixwell-capture/CaptureOptions.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

class TPixwell;
class TPixwellPicture;

class TCaptureSession : public QObject {
public:
    // Replies to a text are collected until none came for this long.
    static constexpr int ReplyQuietMs = 500;

    explicit TCaptureSession(const TCaptureOptions& options);
    ~TCaptureSession() override;

    // Needs a QApplication; returns the exit code (TCaptureExit).
    int Run();

    // Set from a signal handler: the run ends at the next check.
    static void RequestStop();

private:
    int Fail(int code, const QString& message);
    int PortFailure(int checkState, const std::string& reason);
    int CreateControl();
    int OpenPort();
    int SendText();
    int TakePicture(int number);
    int WaitForPicture(int number, const QElapsedTimer& since);
    int Save(const QString& name, const QImage& picture);
    void ClosePort();

    // Runs the event loop until done() holds; false when stopped by a signal.
    bool WaitUntil(const std::function<bool()>& done);
    void Progress(const QString& text);
    void ClearProgress();
    void PrintLine(const QString& line);
    void Received(const std::u16string& message);
    QString PortLabel() const;

    TCaptureOptions FOptions;
    std::string FDevice;
    int FSlot = 1;
    std::unique_ptr<TPixwell> FHost;
    std::unique_ptr<TPixwellPicture> FPicture;
    QTimer FTick;   // wakes every wait, so signals and time-outs are seen
    bool FTerminal = false;
    bool FProgressShown = false;
    QElapsedTimer FProgressAge;
    static constexpr int ProgressEveryMs = 100;

    // The end of the picture asked for last, as the control reports it.
    bool FEnded = false;
    bool FComplete = false;
    int FMissing = 0;
    QBuffer FWriterProbe;   // never written: a writer made early finds its plugins
    int FReplies = 0;
    QElapsedTimer FLastReply;
};
