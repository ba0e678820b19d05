/*
 * Keeps a terminal screen as a vector of fixed-width strings and changes it byte by byte, as text
 * or as a hex dump. Write loads the cursor row into line_, the loops edit that copy, and StoreLine
 * puts it back and draws it; NextRow stores too before it moves down and lets rows scroll off the
 * top into the log. The failures of log writes and closes wait in logError_ until the screen work
 * is done, and RaiseLogError then throws them.
 */
#include "app/ConsoleCore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

std::string SystemReason(int err)
{
    return err ? std::strerror(err) : "write failed";
}

} // namespace

TConsoleScreen::TConsoleScreen()
{
    lines_.assign(1, std::string(TextLineWidth, ' '));
    line_ = lines_[0];
}

TConsoleScreen::~TConsoleScreen()
{
    // The derived window is already gone here, so the end line, which needs its EndLineTime,
    // cannot be written.
    if (log_.Output)
        std::fclose(log_.Output);
}

void TConsoleScreen::SetMetrics(int lineHeight, int clientHeight)
{
    lineHeight_ = std::max(1, lineHeight);
    // Example: 400 pixels at 16 per line hold 25 rows, so the last index is 24; the floor of 1
    // keeps two rows however small the window.
    lastRow_ = std::max(1, clientHeight / lineHeight_ - 1);
}

std::string TConsoleScreen::Text() const
{
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i)
            out += "\r\n";
        out += lines_[i];
    }
    return out;
}

void TConsoleScreen::Write(const std::string& S)
{
    if (!active_)
        return;
    line_ = lines_[cursorY_];
    if (hexMode_)
        WriteHex(S);
    else
        WriteText(S);
    RaiseLogError();
}

void TConsoleScreen::WriteText(const std::string& S)
{
    HideCursor();
    for (unsigned char c : S) {
        switch (c) {
        case 7:
            Beep();
            break;
        case 8:
            if (cursorX_ > 1) {
                --cursorX_;
                line_[cursorX_ - 1] = ' ';
            }
            break;
        case 10:
            NextRow(TextLineWidth);
            break;
        case 12:
            DoClearScreen();
            line_ = lines_[cursorY_];
            break;
        case 13:
            cursorX_ = 1;
            if (crToCrLf_)
                NextRow(TextLineWidth);
            break;
        default:
            line_[cursorX_ - 1] = char(c);
            // The 80th character wraps at once, so a CR LF right after it leaves an empty row.
            if (++cursorX_ > TextLineWidth) {
                NextRow(TextLineWidth);
                cursorX_ = 1;
            }
            break;
        }
    }
    StoreLine();
    if (Focused())
        ShowCursor();
}

void TConsoleScreen::WriteHex(const std::string& S)
{
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned char b : S) {
        // Digits overwrite the blanks while the character is appended behind column 49: a first
        // byte 0x41 puts "41" in columns 1 and 2 and "A" in column 50. Sixteen bytes move the
        // cursor from 1 to 49, which ends the row.
        line_[cursorX_ - 1] = digits[b >> 4];
        line_[cursorX_] = digits[b & 0x0F];
        line_.push_back(b < 32 ? '.' : char(b));
        cursorX_ += 3;
        if (cursorX_ > 48) {
            NextRow(HexLineWidth);
            cursorX_ = 1;
        }
    }
    StoreLine();
}

void TConsoleScreen::StoreLine()
{
    lines_[cursorY_] = line_;
    // Synchronous, and only this row: one draw per changed line.
    DrawRow(cursorY_);
}

void TConsoleScreen::NextRow(int width)
{
    // line_ is reloaded below, so edits not stored here would be lost.
    StoreLine();
    CheckMetrics();
    ++cursorY_;
    // Usually one pass: with lastRow_ 24, row 25 scrolls back to 24. A window made smaller takes
    // several.
    while (cursorY_ > lastRow_)
        ScrollUp();
    // ScrollUp may have cleared the screen instead; the cursor row stays the last line.
    lines_.resize(cursorY_ + 1, std::string(width, ' '));
    line_ = lines_[cursorY_];
}

void TConsoleScreen::ScrollUp()
{
    if (lines_.size() < 2) {
        DoClearScreen();
        return;
    }
    ScrollOneLine();
    if (log_.IsOpen)
        LogLine(lines_.front());
    lines_.erase(lines_.begin());
    --cursorY_;
}

void TConsoleScreen::ClearScreen()
{
    DoClearScreen();
    RaiseLogError();
}

void TConsoleScreen::DoClearScreen()
{
    HideCursor();
    if (log_.IsOpen)
        FlushLog();
    lines_.assign(1, std::string(hexMode_ ? HexLineWidth : TextLineWidth, ' '));
    line_ = lines_[0];
    cursorY_ = 0;
    cursorX_ = 1;
    Redraw();
    ShowCursor();
}

void TConsoleScreen::SetHexMode(bool Value)
{
    if (Value == hexMode_)
        return;
    hexMode_ = Value;
    // This hide stays unmatched until hex mode ends, since DoClearScreen pairs its own hide and
    // show.
    if (Value)
        HideCursor();
    else
        ShowCursor();
    DoClearScreen();
    RaiseLogError();
}

void TConsoleScreen::OpenLog(const std::string& FileName)
{
    if (log_.IsOpen)
        CloseLog();
#ifdef _WIN32
    std::FILE* f = std::fopen(FileName.c_str(), "wb");
#else
    // "e": the log is not inherited by programs we start.
    std::FILE* f = std::fopen(FileName.c_str(), "wbe");
#endif
    if (!f)
        throw EInOutError("Cannot create the console log \"" + FileName + "\": " + SystemReason(errno));
    log_.FileName = FileName;
    log_.Output = f;
    log_.IsOpen = true;
}

void TConsoleScreen::CloseLog()
{
    if (!log_.IsOpen)
        return;
    // A write that fails in here has already closed the log; the next two calls then do nothing
    // and the first error stands.
    FlushLog();
    LogLine("--- Ende der Aufzeichnung: " + EndLineTime() + " ---");
    CloseLogFile(true);
    RaiseLogError();
}

void TConsoleScreen::FlushLog()
{
    for (const std::string& l : lines_)
        LogLine(l);
}

void TConsoleScreen::LogLine(const std::string& text)
{
    if (!log_.IsOpen)
        return;
    // Cleared so that a short write without an errno is not blamed on an older error.
    errno = 0;
    std::FILE* out = log_.Output;
    if (std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fwrite("\r\n", 1, 2, out) == 2 &&
        std::fflush(out) == 0)
        return;
    const int err = errno;
    if (logError_.empty())
        logError_ = "Cannot write the console log \"" + log_.FileName + "\": " + SystemReason(err);
    // A broken log is closed, so the error is raised once and the screen goes on.
    CloseLogFile(false);
}

void TConsoleScreen::CloseLogFile(bool checked)
{
    if (!log_.Output)
        return;
    errno = 0;
    const bool ok = std::fclose(log_.Output) == 0;
    const int err = errno;
    // fclose ends the stream even when it fails, so the pointer is dropped either way.
    log_.Output = nullptr;
    log_.IsOpen = false;
    if (checked && !ok && logError_.empty())
        logError_ = "Cannot close the console log \"" + log_.FileName + "\": " + SystemReason(err);
}

void TConsoleScreen::RaiseLogError()
{
    if (logError_.empty())
        return;
    std::string message;
    message.swap(logError_);
    throw EInOutError(message);
}
