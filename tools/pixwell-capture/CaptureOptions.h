#pragma once
// Command line of pixwell-capture: the options, their checks, and the output
// name pattern with its placeholders.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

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
    ceInterrupted = 130,  // SIGINT or SIGTERM
};

struct TCaptureOptions {
    int slot = 1;             // 1..8
    QString devicePath;       // set when --port named a device instead of a slot
    int band = 1;             // 1..16
    bool portGiven = false;   // without --port and --band the stored ones count
    bool bandGiven = false;
    int count = 1;
    double intervalSec = 0;   // start to start within a series
    double timeoutSec = 5;    // the longest wait for the first packet
    QString pattern;          // output name pattern; see ExpandNamePattern
    bool toStdout = false;    // the name "-": the pictures go to standard output
    QString format;           // --format ("bmp", "png", "jpg"); empty: by the name's extension
    bool takePictures = true;
    std::optional<QString> sendText;
    bool keepIncomplete = false;   // save a picture the camera cut off part-way
    bool help = false;
    bool version = false;
};

// The default name: local date and time of the request.
inline const QString DefaultNamePattern = QStringLiteral("pixwell-%Y%m%d-%H%M%S.png");

// Parses the arguments (without the program name). On failure returns
// nullopt and sets error to a one-line reason.
std::optional<TCaptureOptions> ParseCaptureOptions(const QStringList& args, QString& error);

// Placeholders: %n picture number (from 1), %Nn or %0Nn the number zero-padded
// to N digits, %Y %m %d %H %M %S local year, month, day, hour, minute, second,
// %% a percent sign. Returns an empty string and sets error for anything else.
QString ExpandNamePattern(const QString& pattern, int number, const QDateTime& when, QString* error = nullptr);

// True when the pattern contains a picture-number placeholder.
bool PatternHasNumber(const QString& pattern);

// The writer for a file name by its extension ("bmp", "png", "jpg"), empty
// when the extension is not one we write.
QString PictureFormatOf(const QString& fileName);

// The writer a picture is saved with: --format, else the name's extension
// (PNG for standard output).
QString PictureFormatFor(const TCaptureOptions& options, const QString& fileName);

// The --help text.
QString CaptureUsage();
