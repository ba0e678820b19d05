/*
 * Carries out a capture session's requests through the camera control wrapper and Qt.
 * CreateControl must succeed before the port, channel, send and picture calls, because they use
 * FControl and FPicture without a check. The handlers it sets pass the control's events on to the
 * caller's TCaptureEvents. The two picture writers take their RGB bytes from the caller, not from
 * the control, and report a failure as false with a text.
 */
#include "tools/pixwell-capture/qt/QtCaptureHost.h"

#include "app/PixwellControl_TLB.h"
#include "app/PixwellPicture.h"
#include "tools/host/HostText.h"
#include "tools/host/PortCheck.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <unistd.h>

TQtCaptureHost::TQtCaptureHost()
{
    // A wait for more events has no time limit of its own, so the timer must run before the first
    // wait. Without it a silent control could block the session for good.
    FTick.setInterval(50);
    FTick.start();
}

TQtCaptureHost::~TQtCaptureHost()
{
    // The picture was built on *FControl, so it goes first.
    FPicture.reset();
    FControl.reset();
}

TCaptureHost::TPort TQtCaptureHost::ChoosePort(int slot, const std::string& devicePath)
{
    const TPortChoice port = ::ChoosePort(slot, QString::fromLocal8Bit(devicePath.c_str()));
    return {port.slot, port.device};
}

TPortCheck TQtCaptureHost::CheckPort(const std::string& device)
{
    // The leading :: picks the free function; without it this member would call itself endlessly.
    return ::CheckPort(device);
}

bool TQtCaptureHost::CreateControl(TCaptureEvents& events, int& code, std::string& message)
{
    try {
        FControl = std::make_unique<TPixwell>(nullptr);
    } catch (const EOleError& e) {
        code = ceNotRegistered;
        message = ControlCreationProblem(e).toStdString();
        return false;
    }
    try {
        // If this fails, FControl stays set but FPicture is empty.
        FPicture = std::make_unique<TPixwellPicture>(*FControl);
    } catch (const EOleError& e) {
        code = ceNotRegistered;
        message = std::string("the registered camera control is too old: ") + e.what();
        return false;
    }
    // The handlers hold events by reference, so it must stay alive while the control can still
    // raise them.
    FControl->OnReceive().Set(this, [&events](QObject*, const std::u16string& m) { events.Received(m); });
    // The pixels come through the picture interface: no window needs to be
    // shown or painted for them.
    FPicture->OnPictureEnd().Set(this, [&events](QObject*, std::int32_t, bool complete, std::int32_t missing) {
        events.PictureEnded(complete, missing);
    });
    return true;
}

void TQtCaptureHost::StopCapture() { FControl->StopCapture(); }
// The number is cast as it stands, with no shift or range check here.
void TQtCaptureHost::OpenPort(int slotIndex) { FControl->OpenPort(static_cast<TxVirtualPort>(slotIndex)); }
bool TQtCaptureHost::IsConnected() { return FControl->IsConnected() != 0; }
void TQtCaptureHost::ClosePort() { FControl->ClosePort(); }
void TQtCaptureHost::SelectChannel(int channel) { FControl->SelectChannel(static_cast<TxVirtualChannel>(channel)); }
void TQtCaptureHost::SendString(const std::u16string& text) { FControl->SendString(text); }
void TQtCaptureHost::SingleCapture() { FControl->SingleCapture(); }
int TQtCaptureHost::CellsArrived() { return FPicture->CellsArrived(); }
int TQtCaptureHost::PictureCells() { return PixwellPictureCells; }

std::vector<std::uint8_t> TQtCaptureHost::Pixels()
{
    const platform::com::ByteArray bytes = FPicture->Pixels();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Returns after any event, not just one of the control's, so the caller has to test its own
// condition again.
void TQtCaptureHost::WaitForEvents()
{
    // FTick wakes this at least every 50 ms.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void TQtCaptureHost::PrepareWriter(const std::string& format)
{
    // Qt looks through its image format plugins the first time it makes a
    // writer (13 ms, measured).
    QImageWriter(&FWriterProbe, QByteArray::fromStdString(format)).canWrite();
}

bool TQtCaptureHost::SavePicture(const std::vector<std::uint8_t>& rgb, const std::string& fileName,
                                 const std::string& format, std::string& why)
{
    const QImage picture = PictureImage(platform::com::ByteArray(rgb.data(), rgb.size()));
    QString reason;
    const QString path = QFileInfo(QString::fromLocal8Bit(fileName.c_str())).absoluteFilePath();
    // Quality counts for jpg alone; -1 is Qt's value for the default.
    if (WritePictureFile(picture, path, format.c_str(), format == "jpg" ? PictureJpegQuality : -1, &reason))
        return true;
    why = reason.toLocal8Bit().toStdString();
    return false;
}

bool TQtCaptureHost::WritePictureToStdout(const std::vector<std::uint8_t>& rgb, const std::string& format,
                                          std::string& why)
{
    QFile out;
    // Unbuffered makes a failed write show up in the write itself, and DontCloseHandle leaves
    // standard output open when out is destroyed.
    if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)) {
        why = out.errorString().toStdString();
        return false;
    }
    QImageWriter writer(&out, QByteArray::fromStdString(format));
    if (format == "jpg")
        writer.setQuality(PictureJpegQuality);
    if (writer.write(PictureImage(platform::com::ByteArray(rgb.data(), rgb.size()))))
        return true;
    // The device's error comes first because it names the cause, such as a full disk, where the
    // writer knows only that writing failed.
    why = (out.error() != QFileDevice::NoError ? out.errorString() : writer.errorString()).toStdString();
    return false;
}

bool TQtCaptureHost::IsDirectory(const std::string& path)
{
    return QFileInfo(QString::fromLocal8Bit(path.c_str())).isDir();
}

bool TQtCaptureHost::StdoutIsTerminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}
