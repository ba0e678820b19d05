#pragma once
// pixwell-capture's host on Linux: the control through the program's host
// wrapper (TPixwell, TPixwellPicture: our component layer, by class
// identifier), Qt's event loop, the device checks of tools/host and Qt's
// picture writers.
#include "tools/pixwell-capture/CaptureSession.h"

#include <QBuffer>
#include <QTimer>
#include <memory>

class TPixwell;
class TPixwellPicture;

class TQtCaptureHost : public TCaptureHost {
public:
    TQtCaptureHost();   // needs a QApplication
    ~TQtCaptureHost() override;

    TPort ChoosePort(int slot, const std::string& devicePath) override;
    TPortCheck CheckPort(const std::string& device) override;
    bool CreateControl(TCaptureEvents& events, int& code, std::string& message) override;
    void StopCapture() override;
    void OpenPort(int slotIndex) override;
    bool IsConnected() override;
    void ClosePort() override;
    void SelectChannel(int channel) override;
    void SendString(const std::u16string& text) override;
    void SingleCapture() override;
    int CellsArrived() override;
    int PictureCells() override;
    std::vector<std::uint8_t> Pixels() override;
    void WaitForEvents() override;
    void PrepareWriter(const std::string& format) override;
    bool SavePicture(const std::vector<std::uint8_t>& rgb, const std::string& fileName, const std::string& format,
                     std::string& why) override;
    bool WritePictureToStdout(const std::vector<std::uint8_t>& rgb, const std::string& format,
                              std::string& why) override;
    bool IsDirectory(const std::string& path) override;
    bool StdoutIsTerminal() override;

private:
    std::unique_ptr<TPixwell> FControl;
    std::unique_ptr<TPixwellPicture> FPicture;
    QTimer FTick;            // wakes every wait, so signals and time-outs are seen
    QBuffer FWriterProbe;    // never written: a writer made early finds its plugins
};
