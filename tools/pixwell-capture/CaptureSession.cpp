#include "tools/pixwell-capture/CaptureSession.h"

#include "app/PixwellControl_TLB.h"
#include "tools/host/HostText.h"
#include "tools/host/PortCheck.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QWidget>
#include <QWindow>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t gStop = 0;

constexpr int ExposeWaitMs = 5000;
// A picture is 1936 frames, 0.6 s at the line rate. Redraws that go on far
// longer come from something else talking on the band; the picture is taken as it is then.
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
    FTerminal = ::isatty(STDOUT_FILENO) == 1;
    FTick.setInterval(50);
    FTick.start();
}

TCaptureSession::~TCaptureSession()
{
    if (FPanel)
        FPanel->removeEventFilter(this);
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
    FPanel = FHost->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    if (!FPanel)
        return Fail(ceNotRegistered, QStringLiteral("the camera control has no picture panel"));
    FPanel->installEventFilter(this);
    FHost->OnReceive().Set(this, [this](QObject*, const std::u16string& m) { Received(m); });

    // The panel only paints while its window is shown and exposed; on the
    // offscreen platform nothing appears anywhere.
    FHost->setWindowTitle(QStringLiteral("pixwell-capture"));
    FHost->show();
    QElapsedTimer t;
    t.start();
    if (!WaitUntil([&] { return (FHost->windowHandle() && FHost->windowHandle()->isExposed()) || t.elapsed() > ExposeWaitMs; }))
        return ceInterrupted;
    return ceOk;
}

int TCaptureSession::OpenPort()
{
    FSlot = FOptions.slot;
    if (!FOptions.devicePath.isEmpty()) {
        FDevice = FOptions.devicePath.toLocal8Bit().toStdString();
        // The control reads its slot table at every open, and opens slot 1
        // quietly when it is created: map the path first.
        FSlot = MapDeviceToSlot(FDevice);
    } else {
        FDevice = SlotDevicePath(FSlot);
    }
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
    PrintLine(Printable(message));
}

bool TCaptureSession::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FPanel && event->type() == QEvent::Paint) {
        ++FRedraws;
        FLastRedraw.start();
    }
    return QObject::eventFilter(watched, event);
}

int TCaptureSession::TakePicture(int number)
{
    const QDateTime when = QDateTime::currentDateTime();
    const QString name = ExpandNamePattern(FOptions.pattern, number, when);
    FRedraws = 0;
    QElapsedTimer since;   // the time-out counts from the request
    since.start();
    try {
        FHost->SingleCapture();   // returns after the command's own wait; packets may be in already
    } catch (const EOleError& e) {
        return Fail(cePortFailed, QStringLiteral("the request was not sent: %1").arg(QString::fromUtf8(e.what())));
    }
    if (int code = WaitForPicture(number, since); code != ceOk)
        return code;
    return Save(name);
}

// The control's surface tells a host nothing about the picture's progress,
// but its panel draws the picture at once whenever the segment changes, and
// once more shortly after the last packet. So the panel's paint events are
// the packets' pulse: the first redraw after the request says the camera
// answers, and a panel quiet for SettleMs after that says the picture is
// complete (whatever order the camera sends its frames in). No redraw at all
// within the time-out means nobody answers on this band.
int TCaptureSession::WaitForPicture(int number, const QElapsedTimer& since)
{
    QElapsedTimer firstRedraw;
    const qint64 timeoutMs = static_cast<qint64>(FOptions.timeoutSec * 1000.0);
    const QString head = QStringLiteral("[%1/%2]").arg(number).arg(FOptions.count);
    enum { Waiting, Complete, NoAnswer, Gone } state = Waiting;
    if (!WaitUntil([&] {
            if (FHost->IsConnected() == 0) {
                state = Gone;
            } else if (FRedraws == 0) {
                Progress(QStringLiteral("%1 waiting for band %2, %3 s").arg(head).arg(FOptions.band)
                             .arg(since.elapsed() / 1000.0, 0, 'f', 1));
                if (since.elapsed() >= timeoutMs)
                    state = NoAnswer;
            } else {
                if (!firstRedraw.isValid())
                    firstRedraw.start();
                Progress(QStringLiteral("%1 receiving, %2 updates").arg(head).arg(FRedraws));
                if (FLastRedraw.elapsed() >= SettleMs || firstRedraw.elapsed() >= LongestPictureMs)
                    state = Complete;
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
    default:
        return ceOk;
    }
}

// The control writes only BMP. It writes beside the target under a hidden
// name; the final file appears by rename, complete or not at all.
int TCaptureSession::Save(const QString& name)
{
    const QFileInfo target(name);
    const QString folder = target.absolutePath();
    auto fail = [&](const QString& why) {
        return Fail(ceSaveFailed, QStringLiteral("%1 cannot be saved: %2").arg(name, why));
    };
    if (target.isDir())
        return fail(QStringLiteral("it is a folder"));

    QTemporaryFile bmp(QDir(folder).filePath(QStringLiteral(".%1.XXXXXX.bmp").arg(target.fileName())));
    if (!bmp.open())
        return fail(QStringLiteral("cannot write in %1: %2").arg(folder, bmp.errorString()));
    bmp.close();
    try {
        FHost->SaveToFile(QDir::toNativeSeparators(bmp.fileName()).toStdU16String());
    } catch (const EOleError& e) {
        return fail(QString::fromUtf8(e.what()));
    }

    const QString format = PictureFormatOf(name);
    if (format == QLatin1String("bmp")) {
        // The temporary's private mode would stick after the rename.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        const QByteArray from = QFile::encodeName(bmp.fileName());
        const QByteArray to = QFile::encodeName(target.absoluteFilePath());
        if (::chmod(from.constData(), 0666 & ~mask) != 0 || std::rename(from.constData(), to.constData()) != 0)
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
        bmp.setAutoRemove(false);
    } else {
        const QImage picture(bmp.fileName(), "BMP");
        if (picture.isNull())
            return fail(QStringLiteral("the control's picture cannot be read back"));
        QSaveFile out(target.absoluteFilePath());
        if (!out.open(QIODevice::WriteOnly))
            return fail(out.errorString());
        QImageWriter writer(&out, format.toLatin1());
        if (format == QLatin1String("jpg"))
            writer.setQuality(95);
        if (!writer.write(picture)) {
            const QString why = out.error() != QFileDevice::NoError ? out.errorString() : writer.errorString();
            out.cancelWriting();
            return fail(why);
        }
        if (!out.commit())
            return fail(out.errorString());
    }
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
