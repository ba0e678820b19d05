#pragma once
// pixwell-capture's host on Windows: the control created by CoCreateInstance
// and driven late-bound through IDispatch (names looked up with
// GetIDsOfNames), its events through connection points, as any Windows host
// does; the thread's message loop; the device looked at with CreateFileA;
// PNG and JPEG written by the Windows Imaging Component, BMP as on Linux.
#include "tools/pixwell-capture/CaptureSession.h"

#include <windows.h>
#include <ocidl.h>

class TWin32CaptureHost : public TCaptureHost {
public:
    TWin32CaptureHost();   // the thread has joined a single-threaded apartment
    ~TWin32CaptureHost() override;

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
    bool SavePicture(const std::vector<std::uint8_t>& rgb, const std::string& fileName, const std::string& format,
                     std::string& why) override;
    bool WritePictureToStdout(const std::vector<std::uint8_t>& rgb, const std::string& format,
                              std::string& why) override;
    bool IsDirectory(const std::string& path) override;
    bool StdoutIsTerminal() override;

private:
    struct TAdvised {
        IConnectionPoint* point = nullptr;
        DWORD cookie = 0;
    };
    static bool Advise(IUnknown* source, REFIID events, IDispatch* sink, TAdvised& out);
    static void Unadvise(TAdvised& a);

    IDispatch* FControl = nullptr;
    IDispatch* FPicture = nullptr;
    IDispatch* FSink = nullptr;          // IPixwellEvents
    IDispatch* FPictureSink = nullptr;   // IPixwellPictureEvents
    TAdvised FEvents, FPictureEvents;
    bool FTerminal = false;
};
