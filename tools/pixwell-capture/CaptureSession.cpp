#include "tools/pixwell-capture/CaptureSession.h"

#include "app/PixwellControl_TLB.h"
#include "app/PixwellPicture.h"
#include "tools/host/HostText.h"
#include "tools/host/PortCheck.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t gStop = 0;

// A picture is 1936 frames, 0.6 s at the line rate. Packets that go on far
// longer without completing it come from something else talking on the band;
// the picture counts as incomplete then.
constexpr int LongestPictureMs = 30000;

void WriteOut(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

void TCaptureSession::RequestStop()
{
    gStop = 1;
}

TCaptureSession::TCaptureSession(const TCaptureOptions& options)
    : FOptions(options)
{
    // Pictures on standard output leave it to them alone.
    FTerminal = ::isatty(STDOUT_FILENO) == 1 && !FOptions.toStdout;
    FTick.setInterval(50);
    FTick.start();
}

TCaptureSession::~TCaptureSession()
{
    FPicture.reset();
    FHost.reset();
}

int TCaptureSession::Run()
{
    int code = OpenPort();
    if (code == ceOk && FOptions.sendText)
        code = SendText();
    if (code == ceOk && FOptions.takePictures) {
        QElapsedTimer series;
        series.start();
        for (int n = 1; n <= FOptions.count && code == ceOk; ++n) {
            // A series is single requests rather than the control's automatic
            // capture: its timer is fixed at 3.5 s and a picture it asked for
            // cannot be told from the next, while one request per picture keeps
            // the time-out and the end of each picture its own. Start to start:
            // a picture that took longer than the interval is followed at once.
            const qint64 due = static_cast<qint64>((n - 1) * FOptions.intervalSec * 1000.0);
            if (!WaitUntil([&] {
                    const qint64 left = due - series.elapsed();
                    if (left > 0)
                        Progress(QStringLiteral("[%1/%2] next picture in %3 s")
                                     .arg(n).arg(FOptions.count).arg(left / 1000.0, 0, 'f', 1));
                    return left <= 0;
                }))
                code = ceInterrupted;
            else
                code = TakePicture(n);
        }
    }
    ClearProgress();
    ClosePort();
    if (code == ceInterrupted)
        std::fprintf(stderr, "pixwell-capture: interrupted\n");
    return code;
}

int TCaptureSession::Fail(int code, const QString& message)
{
    ClearProgress();
    const QByteArray bytes = message.toLocal8Bit();
    std::fprintf(stderr, "pixwell-capture: %s\n", bytes.constData());
    return code;
}

QString TCaptureSession::PortLabel() const
{
    const QString device = QString::fromLocal8Bit(FDevice.c_str());
    if (!FOptions.devicePath.isEmpty())
        return device;
    return QStringLiteral("Port %1 (%2)").arg(FSlot).arg(device);
}

int TCaptureSession::PortFailure(int checkState, const std::string& reason)
{
    const TPortProblem problem = DescribePortProblem({static_cast<TPortState>(checkState), reason}, PortLabel());
    return Fail(problem.exitCode, problem.message);
}

int TCaptureSession::CreateControl()
{
    try {
        FHost = std::make_unique<TPixwell>(nullptr);
    } catch (const EOleError& e) {
        return Fail(ceNotRegistered, ControlCreationProblem(e));
    }
    try {
        FPicture = std::make_unique<TPixwellPicture>(*FHost);
    } catch (const EOleError& e) {
        return Fail(ceNotRegistered, QStringLiteral("the registered camera control is too old: %1")
                                         .arg(QString::fromUtf8(e.what())));
    }
    FHost->OnReceive().Set(this, [this](QObject*, const std::u16string& m) { Received(m); });
    // The pixels come through the picture interface: no window needs to be
    // shown or painted for them.
    FPicture->OnPictureEnd().Set(this, [this](QObject*, std::int32_t, bool complete, std::int32_t missing) {
        FEnded = true;
        FComplete = complete;
        FMissing = missing;
    });
    return ceOk;
}

int TCaptureSession::OpenPort()
{
    const TPortChoice port = ChoosePort(FOptions.slot, FOptions.devicePath);
    FSlot = port.slot;
    FDevice = port.device;
    // The control says only "not connected"; look first so the user learns why.
    const TPortCheck before = CheckPort(FDevice);
    if (before.state != TPortState::Usable)
        return PortFailure(static_cast<int>(before.state), before.reason);

    if (int code = CreateControl(); code != ceOk)
        return code;
    try {
        FHost->StopCapture();
        FHost->OpenPort(static_cast<TxVirtualPort>(FSlot - 1));
        if (FHost->IsConnected() == 0) {
            const TPortCheck after = CheckPort(FDevice);   // someone may have taken it meanwhile
            return PortFailure(static_cast<int>(after.state), after.reason);
        }
        FHost->SelectChannel(static_cast<TxVirtualChannel>(FOptions.band - 1));
    } catch (const EOleError& e) {
        return Fail(cePortFailed, QStringLiteral("%1: %2").arg(PortLabel(), QString::fromUtf8(e.what())));
    }
    return ceOk;
}

void TCaptureSession::ClosePort()
{
    if (!FHost)
        return;
    try {
        FHost->StopCapture();
        // Every open of the control took a usage reference; give them all back.
        for (int i = 0; i < 16 && FHost->IsConnected() != 0; ++i)
            FHost->ClosePort();
    } catch (const EOleError&) {
        // Leaving anyway; the device closes with the process.
    }
}

int TCaptureSession::SendText()
{
    FReplies = 0;
    QElapsedTimer since;
    since.start();
    Progress(QStringLiteral("sending the text on band %1").arg(FOptions.band));
    try {
        FHost->SendString(FOptions.sendText->toStdU16String());
    } catch (const EOleError& e) {
        return Fail(cePortFailed, QStringLiteral("the text was not sent: %1").arg(QString::fromUtf8(e.what())));
    }
    const qint64 timeoutMs = static_cast<qint64>(FOptions.timeoutSec * 1000.0);
    bool gone = false;
    if (!WaitUntil([&] {
            if (FHost->IsConnected() == 0)
                return gone = true;
            if (FReplies == 0) {
                Progress(QStringLiteral("waiting for a reply on band %1").arg(FOptions.band));
                return since.elapsed() >= timeoutMs;
            }
            return FLastReply.elapsed() >= ReplyQuietMs;
        }))
        return ceInterrupted;
    if (gone)
        return Fail(cePortMissing, QStringLiteral("%1 went away").arg(PortLabel()));
    if (FReplies == 0)
        return Fail(ceNoAnswer, QStringLiteral("no answer on band %1: the camera did not reply within %2 s")
                                    .arg(FOptions.band).arg(FOptions.timeoutSec));
    return ceOk;
}

void TCaptureSession::Received(const std::u16string& message)
{
    ++FReplies;
    FLastReply.start();
    if (FOptions.toStdout)
        std::fprintf(stderr, "%s\n", Printable(message).toLocal8Bit().constData());
    else
        PrintLine(Printable(message));
}

int TCaptureSession::TakePicture(int number)
{
    const QDateTime when = QDateTime::currentDateTime();
    const QString name = ExpandNamePattern(FOptions.pattern, number, when);
    FEnded = false;
    QElapsedTimer since;   // the time-out counts from the request
    since.start();
    try {
        FHost->SingleCapture();   // returns after the command's own wait; packets may be in already
    } catch (const EOleError& e) {
        return Fail(cePortFailed, QStringLiteral("the request was not sent: %1").arg(QString::fromUtf8(e.what())));
    }
    // Qt looks through its image format plugins the first time it makes a
    // writer (13 ms, measured); done now, that overlaps the picture's arrival.
    if (number == 1)
        QImageWriter(&FWriterProbe, PictureFormatFor(FOptions, name).toLatin1()).canWrite();
    if (int code = WaitForPicture(number, since); code != ceOk)
        return code;
    QImage picture;
    try {
        picture = FPicture->Image();
    } catch (const EOleError& e) {
        return Fail(cePortFailed, QStringLiteral("the picture cannot be read: %1").arg(QString::fromUtf8(e.what())));
    }
    return Save(name, picture);
}

// The control says when the picture it was asked for ends: complete at its
// last cell, or incomplete once the camera went quiet part-way. A request
// nothing answered ends with every cell missing soon after its command; we
// ask again until the time-out for the first packet has passed.
int TCaptureSession::WaitForPicture(int number, const QElapsedTimer& since)
{
    QElapsedTimer firstPacket;
    const qint64 timeoutMs = static_cast<qint64>(FOptions.timeoutSec * 1000.0);
    const QString head = QStringLiteral("[%1/%2]").arg(number).arg(FOptions.count);
    enum { Waiting, Ended, TooLong, NoAnswer, Gone } state = Waiting;
    int cells = 0;
    if (!WaitUntil([&] {
            if (FEnded && FMissing >= PixwellPictureCells && since.elapsed() < timeoutMs) {
                FEnded = false;
                try {
                    FHost->SingleCapture();
                } catch (const EOleError&) {
                    // Seen as a lost port or the time-out below.
                }
            }
            if (FEnded) {
                state = FMissing >= PixwellPictureCells ? NoAnswer : Ended;
                return true;
            }
            cells = FPicture->CellsArrived();
            if (FHost->IsConnected() == 0) {
                state = Gone;
            } else if (cells == 0) {
                Progress(QStringLiteral("%1 waiting for band %2, %3 s").arg(head).arg(FOptions.band)
                             .arg(since.elapsed() / 1000.0, 0, 'f', 1));
                if (since.elapsed() >= timeoutMs)
                    state = NoAnswer;
            } else {
                if (!firstPacket.isValid())
                    firstPacket.start();
                Progress(QStringLiteral("%1 receiving, %2 of %3 cells").arg(head).arg(cells).arg(PixwellPictureCells));
                if (firstPacket.elapsed() >= LongestPictureMs)
                    state = TooLong;
            }
            return state != Waiting;
        }))
        return ceInterrupted;
    switch (state) {
    case Gone:
        return Fail(cePortMissing, QStringLiteral("%1 went away during the picture").arg(PortLabel()));
    case NoAnswer:
        return Fail(ceNoAnswer, QStringLiteral("no answer on band %1: no picture came within %2 s")
                                    .arg(FOptions.band).arg(FOptions.timeoutSec));
    case TooLong:
        FComplete = false;
        FMissing = PixwellPictureCells - cells;
        break;
    default:
        break;
    }
    if (!FComplete) {
        const QString what = QStringLiteral("picture incomplete: %1 of %2 cells missing").arg(FMissing).arg(PixwellPictureCells);
        if (!FOptions.keepIncomplete)
            return Fail(ceIncomplete, what);
        ClearProgress();
        std::fprintf(stderr, "pixwell-capture: %s (kept)\n", what.toLocal8Bit().constData());
    }
    return ceOk;
}

// Encoded from the pixels by the extension's writer, in one step: the final
// file appears complete or not at all.
int TCaptureSession::Save(const QString& name, const QImage& picture)
{
    const QByteArray format = PictureFormatFor(FOptions, name).toLatin1();
    const int quality = format == "jpg" ? PictureJpegQuality : -1;
    if (FOptions.toStdout) {
        QFile out;
        if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
            return Fail(ceSaveFailed, QStringLiteral("standard output: %1").arg(out.errorString()));
        QImageWriter writer(&out, format);
        if (quality >= 0)
            writer.setQuality(quality);
        if (!writer.write(picture))
            return Fail(ceSaveFailed, QStringLiteral("the picture cannot be written to standard output: %1")
                                          .arg(out.error() != QFileDevice::NoError ? out.errorString() : writer.errorString()));
        return ceOk;
    }
    const QFileInfo target(name);
    auto fail = [&](const QString& why) {
        return Fail(ceSaveFailed, QStringLiteral("%1 cannot be saved: %2").arg(name, why));
    };
    if (target.isDir())
        return fail(QStringLiteral("it is a folder"));
    QString why;
    if (!WritePictureFile(picture, target.absoluteFilePath(), format.constData(), quality, &why))
        return fail(why);
    PrintLine(name);
    return ceOk;
}

bool TCaptureSession::WaitUntil(const std::function<bool()>& done)
{
    while (!gStop) {
        if (done())
            return true;
        // FTick wakes this at least every 50 ms.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return false;
}

void TCaptureSession::Progress(const QString& text)
{
    if (!FTerminal)
        return;
    // Every handled event comes through here; the terminal needs far fewer.
    if (FProgressShown && FProgressAge.isValid() && FProgressAge.elapsed() < ProgressEveryMs)
        return;
    FProgressAge.start();
    WriteOut(QStringLiteral("\r\033[K") + text);
    FProgressShown = true;
}

void TCaptureSession::ClearProgress()
{
    if (!FProgressShown)
        return;
    WriteOut(QStringLiteral("\r\033[K"));
    FProgressShown = false;
}

void TCaptureSession::PrintLine(const QString& line)
{
    ClearProgress();
    WriteOut(line + u'\n');
}
