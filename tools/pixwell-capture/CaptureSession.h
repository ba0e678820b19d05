#pragma once
// One run of pixwell-capture, the same on every platform: opens the port,
// selects the band, sends a text and takes the pictures, with the same
// messages and exit codes. What differs (the control reached through the
// platform's component layer, the event loop, the device check, the picture
// writers) is the host's, behind TCaptureHost. No toolkit, no system header.
#include "tools/host/PortProblem.h"
#include "tools/pixwell-capture/CaptureOptions.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the session hears from the control.
class TCaptureEvents {
public:
    virtual void Received(const std::u16string& message) = 0;
    // The picture asked for last ended: complete, or with cells missing.
    virtual void PictureEnded(bool complete, int missingCells) = 0;

protected:
    ~TCaptureEvents() = default;
};

// The platform's part. Calls into the control throw std::exception with the
// control's message (what() in UTF-8).
class TCaptureHost {
public:
    virtual ~TCaptureHost() = default;

    struct TPort {
        int slot = 1;         // 1..8, what OpenPort gets
        std::string device;   // what the user knows it by (/dev/ttyUSB0, COM1)
    };
    // The slot and device for --port (a device path may be mapped to a slot).
    virtual TPort ChoosePort(int slot, const std::string& devicePath) = 0;
    // Looks at the device without keeping it open.
    virtual TPortCheck CheckPort(const std::string& device) = 0;
    // Creates the camera control and connects its events to events. On
    // failure returns false with the exit code and message set.
    virtual bool CreateControl(TCaptureEvents& events, int& code, std::string& message) = 0;

    virtual void StopCapture() = 0;
    virtual void OpenPort(int slotIndex) = 0;   // 0..7
    virtual bool IsConnected() = 0;
    virtual void ClosePort() = 0;
    virtual void SelectChannel(int channel) = 0;   // 0..15
    virtual void SendString(const std::u16string& text) = 0;
    virtual void SingleCapture() = 0;
    virtual int CellsArrived() = 0;
    virtual int PictureCells() = 0;   // cells of a whole picture
    // The current picture: R, G, B per pixel, 192 x 120, rows top-down.
    virtual std::vector<std::uint8_t> Pixels() = 0;

    // Handles pending events and waits for more, at most 50 ms.
    virtual void WaitForEvents() = 0;
    // Called once before the first picture is written (a writer may get ready meanwhile).
    virtual void PrepareWriter(const std::string& /*format*/) {}
    // Writes the picture to fileName in one step ("bmp", "png", "jpg"): false
    // with why set when it failed, and an existing file stays as it was.
    virtual bool SavePicture(const std::vector<std::uint8_t>& rgb, const std::string& fileName,
                             const std::string& format, std::string& why) = 0;
    // Writes the picture to standard output, whole; false with why set.
    virtual bool WritePictureToStdout(const std::vector<std::uint8_t>& rgb, const std::string& format,
                                      std::string& why) = 0;
    virtual bool IsDirectory(const std::string& path) = 0;
    virtual bool StdoutIsTerminal() = 0;
};

class TCaptureSession : private TCaptureEvents {
public:
    // Replies to a text are collected until none came for this long.
    static constexpr int ReplyQuietMs = 500;

    TCaptureSession(const TCaptureOptions& options, TCaptureHost& host);

    // Returns the exit code (TCaptureExit).
    int Run();

    // From a signal or console handler: the run ends at the next check.
    static void RequestStop();

private:
    using TClock = std::chrono::steady_clock;
    static std::int64_t MsSince(TClock::time_point t);

    void Received(const std::u16string& message) override;
    void PictureEnded(bool complete, int missingCells) override;

    int Fail(int code, const std::string& message);
    int PortFailure(const TPortCheck& check);
    int OpenPort();
    int SendText();
    int TakePicture(int number);
    int WaitForPicture(int number, TClock::time_point since);
    int Save(const std::string& name);
    void ClosePort();

    // Runs the host's event loop until done() holds; false when stopped.
    bool WaitUntil(const std::function<bool()>& done);
    void Progress(const std::string& text);
    void ClearProgress();
    void PrintLine(const std::string& line);
    std::string PortLabel() const;

    TCaptureOptions FOptions;
    TCaptureHost& FHost;
    TCaptureHost::TPort FPort;
    bool FCreated = false;
    bool FTerminal = false;
    bool FProgressShown = false;
    TClock::time_point FProgressAt;
    static constexpr int ProgressEveryMs = 100;

    // The end of the picture asked for last, as the control reports it.
    bool FEnded = false;
    bool FComplete = false;
    int FMissing = 0;
    int FReplies = 0;
    TClock::time_point FLastReply;
};
