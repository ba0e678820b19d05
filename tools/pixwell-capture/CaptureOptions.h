#pragma once
// Command line of pixwell-capture: the options, their checks, the output name
// pattern with its placeholders, and the help text. No toolkit and no system
// header: the Linux and the Windows program read their command lines here.
// Texts are UTF-8.
#include <ctime>
#include <optional>
#include <string>
#include <vector>

// Exit codes; each failure has its own so scripts can tell them apart.
enum TCaptureExit : int {
    ceOk = 0,
    ceUsage = 1,          // bad option or value
    ceNotRegistered = 2,  // the camera control is not registered or cannot be created
    cePortMissing = 3,    // no such device, or it went away
    cePortBusy = 4,       // another program holds the device
    cePermission = 5,     // no read/write access to the device
    ceNoAnswer = 6,       // nothing came back on the band
    ceSaveFailed = 7,     // the picture could not be written
    cePortFailed = 8,     // the device exists and is free, yet did not open (or is not a serial device)
    ceIncomplete = 9,     // the camera cut the picture off part-way
    ceInterrupted = 130,  // SIGINT or SIGTERM (Ctrl+C or Ctrl+Break on Windows)
};

struct TCaptureOptions {
    int slot = 1;             // 1..8
    std::string devicePath;   // set when --port named a device instead of a slot
    int band = 1;             // 1..16
    bool portGiven = false;   // without --port and --band the stored ones count
    bool bandGiven = false;
    int count = 1;
    double intervalSec = 0;   // start to start within a series
    double timeoutSec = 5;    // the longest wait for the first packet
    std::string pattern;      // output name pattern; see ExpandNamePattern
    bool toStdout = false;    // the name "-": the pictures go to standard output
    std::string format;       // --format ("bmp", "png", "jpg"); empty: by the name's extension
    bool takePictures = true;
    std::optional<std::u16string> sendText;   // Latin-1 characters only
    bool keepIncomplete = false;   // save a picture the camera cut off part-way
    bool help = false;
    bool version = false;
};

// The default name: local date and time of the request.
inline const std::string DefaultNamePattern = "pixwell-%Y%m%d-%H%M%S.png";

// Parses the arguments (without the program name). On failure returns
// nullopt and sets error to a one-line reason. With comNames, --port also
// takes the Windows names COM1..COM8 (with or without ':') for slots 1..8.
std::optional<TCaptureOptions> ParseCaptureOptions(const std::vector<std::string>& args, std::string& error,
                                                   bool comNames = false);

// Placeholders: %n picture number (from 1), %Nn or %0Nn the number zero-padded
// to N digits, %Y %m %d %H %M %S local year, month, day, hour, minute, second,
// %% a percent sign. Returns an empty string and sets error for anything else.
std::string ExpandNamePattern(const std::string& pattern, int number, const std::tm& when,
                              std::string* error = nullptr);
// The local time now, for ExpandNamePattern.
std::tm LocalTimeNow();

// True when the pattern contains a picture-number placeholder.
bool PatternHasNumber(const std::string& pattern);

// The writer for a file name by its extension ("bmp", "png", "jpg"), empty
// when the extension is not one we write.
std::string PictureFormatOf(const std::string& fileName);

// The writer a picture is saved with: --format, else the name's extension
// (PNG for standard output).
std::string PictureFormatFor(const TCaptureOptions& options, const std::string& fileName);

// What each platform's program says of itself: its port example and where
// skyloom stores the user's port and band (both for --help), and whether
// --port takes COM1..COM8.
struct TCapturePlatform {
    std::string portExample;
    std::string storedAt;
    bool comNames = false;
};
// The command line as a program reads it: the options, or the exit code once
// --help, --version or a usage error has been answered on stdout or stderr.
std::optional<TCaptureOptions> ReadCommandLine(const std::vector<std::string>& args, const TCapturePlatform& platform,
                                               const char* version, int& exitCode);

// The --help text; portExample is a device of the platform ("/dev/ttyUSB1"),
// storedAt where skyloom stores the user's port and band.
std::string CaptureUsage(const std::string& portExample, const std::string& storedAt);
