#include "tools/pixwell-capture/CaptureSession.h"

#include "tools/host/HostValues.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>

namespace {

volatile std::sig_atomic_t gStop = 0;

// A picture is 1936 frames, 0.6 s at the line rate. Packets that go on far
// longer without completing it come from something else talking on the band;
// the picture counts as incomplete then.
constexpr int LongestPictureMs = 30000;

void WriteOut(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string Seconds(double s, int decimals = -1)
{
    char buf[64];
    if (decimals >= 0)
        std::snprintf(buf, sizeof buf, "%.*f", decimals, s);
    else
        std::snprintf(buf, sizeof buf, "%.6g", s);   // 1.5, 30, 0.25
    return buf;
}

std::string N(long long v)
{
    return std::to_string(v);
}

} // namespace

void TCaptureSession::RequestStop()
{
    gStop = 1;
}

TCaptureSession::TCaptureSession(const TCaptureOptions& options, TCaptureHost& host)
    : FOptions(options), FHost(host)
{
    // Pictures on standard output leave it to them alone.
    FTerminal = FHost.StdoutIsTerminal() && !FOptions.toStdout;
}

std::int64_t TCaptureSession::MsSince(TClock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - t).count();
}

int TCaptureSession::Run()
{
    int code = OpenPort();
    if (code == ceOk && FOptions.sendText)
        code = SendText();
    if (code == ceOk && FOptions.takePictures) {
        const TClock::time_point series = TClock::now();
        for (int n = 1; n <= FOptions.count && code == ceOk; ++n) {
            // A series is single requests rather than the control's automatic
            // capture: its timer is fixed at 3.5 s and a picture it asked for
            // cannot be told from the next, while one request per picture keeps
            // the time-out and the end of each picture its own. Start to start:
            // a picture that took longer than the interval is followed at once.
            const std::int64_t due = static_cast<std::int64_t>((n - 1) * FOptions.intervalSec * 1000.0);
            if (!WaitUntil([&] {
                    const std::int64_t left = due - MsSince(series);
                    if (left > 0)
                        Progress("[" + N(n) + "/" + N(FOptions.count) + "] next picture in "
                                 + Seconds(left / 1000.0, 1) + " s");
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

int TCaptureSession::Fail(int code, const std::string& message)
{
    ClearProgress();
    std::fprintf(stderr, "pixwell-capture: %s\n", message.c_str());
    return code;
}

std::string TCaptureSession::PortLabel() const
{
    if (!FOptions.devicePath.empty())
        return FPort.device;
    return "Port " + N(FPort.slot) + " (" + FPort.device + ")";
}

int TCaptureSession::PortFailure(const TPortCheck& check)
{
    const TPortProblemText problem = DescribePortProblemText(check, PortLabel());
    return Fail(problem.exitCode, problem.message);
}

int TCaptureSession::OpenPort()
{
    FPort = FHost.ChoosePort(FOptions.slot, FOptions.devicePath);
    // The control says only "not connected"; look first so the user learns why.
    const TPortCheck before = FHost.CheckPort(FPort.device);
    if (before.state != TPortState::Usable)
        return PortFailure(before);

    int code = ceOk;
    std::string message;
    if (!FHost.CreateControl(*this, code, message))
        return Fail(code, message);
    FCreated = true;
    try {
        FHost.StopCapture();
        FHost.OpenPort(FPort.slot - 1);
        if (!FHost.IsConnected())
            return PortFailure(FHost.CheckPort(FPort.device));   // someone may have taken it meanwhile
        FHost.SelectChannel(FOptions.band - 1);
    } catch (const std::exception& e) {
        return Fail(cePortFailed, PortLabel() + ": " + e.what());
    }
    return ceOk;
}

void TCaptureSession::ClosePort()
{
    if (!FCreated)
        return;
    try {
        FHost.StopCapture();
        // Every open of the control took a usage reference; give them all back.
        for (int i = 0; i < 16 && FHost.IsConnected(); ++i)
            FHost.ClosePort();
    } catch (const std::exception&) {
        // Leaving anyway; the device closes with the process.
    }
}

int TCaptureSession::SendText()
{
    FReplies = 0;
    const TClock::time_point since = TClock::now();
    const std::string band = N(FOptions.band);
    Progress("sending the text on band " + band);
    try {
        FHost.SendString(*FOptions.sendText);
    } catch (const std::exception& e) {
        return Fail(cePortFailed, std::string("the text was not sent: ") + e.what());
    }
    const std::int64_t timeoutMs = static_cast<std::int64_t>(FOptions.timeoutSec * 1000.0);
    bool gone = false;
    if (!WaitUntil([&] {
            if (!FHost.IsConnected())
                return gone = true;
            if (FReplies == 0) {
                Progress("waiting for a reply on band " + band);
                return MsSince(since) >= timeoutMs;
            }
            return MsSince(FLastReply) >= ReplyQuietMs;
        }))
        return ceInterrupted;
    if (gone)
        return Fail(cePortMissing, PortLabel() + " went away");
    if (FReplies == 0)
        return Fail(ceNoAnswer, "no answer on band " + band + ": the camera did not reply within "
                                    + Seconds(FOptions.timeoutSec) + " s");
    return ceOk;
}

void TCaptureSession::Received(const std::u16string& message)
{
    ++FReplies;
    FLastReply = TClock::now();
    if (FOptions.toStdout)
        std::fprintf(stderr, "%s\n", PrintableText(message).c_str());
    else
        PrintLine(PrintableText(message));
}

void TCaptureSession::PictureEnded(bool complete, int missingCells)
{
    FEnded = true;
    FComplete = complete;
    FMissing = missingCells;
}

int TCaptureSession::TakePicture(int number)
{
    const std::string name = ExpandNamePattern(FOptions.pattern, number, LocalTimeNow());
    FEnded = false;
    const TClock::time_point since = TClock::now();   // the time-out counts from the request
    try {
        FHost.SingleCapture();   // returns after the command's own wait; packets may be in already
    } catch (const std::exception& e) {
        return Fail(cePortFailed, std::string("the request was not sent: ") + e.what());
    }
    // Done now, getting the writer ready overlaps the picture's arrival.
    if (number == 1)
        FHost.PrepareWriter(PictureFormatFor(FOptions, name));
    if (int code = WaitForPicture(number, since); code != ceOk)
        return code;
    return Save(name);
}

// The control says when the picture it was asked for ends: complete at its
// last cell, or incomplete once the camera went quiet part-way. A request
// nothing answered ends with every cell missing soon after its command; we
// ask again until the time-out for the first packet has passed.
int TCaptureSession::WaitForPicture(int number, TClock::time_point since)
{
    const int allCells = FHost.PictureCells();
    TClock::time_point firstPacket;
    bool packetSeen = false;
    const std::int64_t timeoutMs = static_cast<std::int64_t>(FOptions.timeoutSec * 1000.0);
    const std::string head = "[" + N(number) + "/" + N(FOptions.count) + "]";
    enum { Waiting, Ended, TooLong, NoAnswer, Gone } state = Waiting;
    int cells = 0;
    if (!WaitUntil([&] {
            if (FEnded && FMissing >= allCells && MsSince(since) < timeoutMs) {
                FEnded = false;
                try {
                    FHost.SingleCapture();
                } catch (const std::exception&) {
                    // Seen as a lost port or the time-out below.
                }
            }
            if (FEnded) {
                state = FMissing >= allCells ? NoAnswer : Ended;
                return true;
            }
            cells = FHost.CellsArrived();
            if (!FHost.IsConnected()) {
                state = Gone;
            } else if (cells == 0) {
                Progress(head + " waiting for band " + N(FOptions.band) + ", " + Seconds(MsSince(since) / 1000.0, 1)
                         + " s");
                if (MsSince(since) >= timeoutMs)
                    state = NoAnswer;
            } else {
                if (!packetSeen) {
                    packetSeen = true;
                    firstPacket = TClock::now();
                }
                Progress(head + " receiving, " + N(cells) + " of " + N(allCells) + " cells");
                if (MsSince(firstPacket) >= LongestPictureMs)
                    state = TooLong;
            }
            return state != Waiting;
        }))
        return ceInterrupted;
    switch (state) {
    case Gone:
        return Fail(cePortMissing, PortLabel() + " went away during the picture");
    case NoAnswer:
        return Fail(ceNoAnswer, "no answer on band " + N(FOptions.band) + ": no picture came within "
                                    + Seconds(FOptions.timeoutSec) + " s");
    case TooLong:
        FComplete = false;
        FMissing = allCells - cells;
        break;
    default:
        break;
    }
    if (!FComplete) {
        const std::string what = "picture incomplete: " + N(FMissing) + " of " + N(allCells) + " cells missing";
        if (!FOptions.keepIncomplete)
            return Fail(ceIncomplete, what);
        ClearProgress();
        std::fprintf(stderr, "pixwell-capture: %s (kept)\n", what.c_str());
    }
    return ceOk;
}

// Encoded from the pixels by the extension's writer, in one step: the final
// file appears complete or not at all.
int TCaptureSession::Save(const std::string& name)
{
    std::vector<std::uint8_t> rgb;
    try {
        rgb = FHost.Pixels();
    } catch (const std::exception& e) {
        return Fail(cePortFailed, std::string("the picture cannot be read: ") + e.what());
    }
    const std::string format = PictureFormatFor(FOptions, name);
    std::string why;
    if (FOptions.toStdout) {
        if (!FHost.WritePictureToStdout(rgb, format, why))
            return Fail(ceSaveFailed, "the picture cannot be written to standard output: " + why);
        return ceOk;
    }
    const auto fail = [&](const std::string& why) { return Fail(ceSaveFailed, name + " cannot be saved: " + why); };
    if (FHost.IsDirectory(name))
        return fail("it is a folder");
    if (!FHost.SavePicture(rgb, name, format, why))
        return fail(why);
    PrintLine(name);
    return ceOk;
}

bool TCaptureSession::WaitUntil(const std::function<bool()>& done)
{
    while (!gStop) {
        if (done())
            return true;
        FHost.WaitForEvents();
    }
    return false;
}

void TCaptureSession::Progress(const std::string& text)
{
    if (!FTerminal)
        return;
    // Every handled event comes through here; the terminal needs far fewer.
    if (FProgressShown && MsSince(FProgressAt) < ProgressEveryMs)
        return;
    FProgressAt = TClock::now();
    WriteOut("\r\033[K" + text);
    FProgressShown = true;
}

void TCaptureSession::ClearProgress()
{
    if (!FProgressShown)
        return;
    WriteOut("\r\033[K");
    FProgressShown = false;
}

void TCaptureSession::PrintLine(const std::string& line)
{
    ClearProgress();
    WriteOut(line + '\n');
}
