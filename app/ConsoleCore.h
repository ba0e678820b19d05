#pragma once
// TConsoleScreen: the console terminal's screen and log without any window
// code, shared by the Qt widget and the Win32 window. A screen of fixed-width
// lines (80 blanks in text mode, 49 in hex mode), a cursor, BEL/BS/LF/FF/CR,
// a hex-dump view, scrolling without scroll-back and an optional log file
// that receives the lines leaving the screen.
//
// The window side supplies drawing, scrolling, the beep, the caret and the
// end line's date and time through the virtual hooks.
//
// Log errors: opening or writing the log throws EInOutError (a
// std::runtime_error) whose what() names the file and the system's reason.
// A failing write closes the log (IsOpen becomes false, so the error is
// reported once), the screen operation still completes so the screen stays
// consistent, and then the public call (Write, ClearScreen, SetHexMode,
// OpenLog, CloseLog) throws. The destructor closes an open log without its
// end line; a window class closes it with CloseLog in its own destructor.
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

class EInOutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TBorderStyle : std::uint8_t { bsNone, bsSingle };

struct TLogDesc {
    std::string FileName;
    std::FILE* Output = nullptr;   // binary mode; lines end with CR LF
    bool IsOpen = false;
};

class TConsoleScreen {
public:
    static constexpr int TextLineWidth = 80;
    static constexpr int HexLineWidth = 49;

    TConsoleScreen();
    virtual ~TConsoleScreen();
    TConsoleScreen(const TConsoleScreen&) = delete;
    TConsoleScreen& operator=(const TConsoleScreen&) = delete;

    // Bytes in Latin-1; drawn once per changed line.
    void Write(const std::string& S);
    void ClearScreen();
    void SetHexMode(bool Value);
    bool HexMode() const { return hexMode_; }

    // Creates or replaces FileName and sets Log().IsOpen; an open log is
    // closed first (with its end line). Throws EInOutError when it cannot.
    void OpenLog(const std::string& FileName);
    // Flushes the screen, writes "--- Ende der Aufzeichnung: <date time> ---"
    // and closes; nothing when no log is open.
    void CloseLog();
    const TLogDesc& Log() const { return log_; }

    bool Active() const { return active_; }
    void SetActive(bool Value) { active_ = Value; }
    bool Echo() const { return echo_; }
    void SetEcho(bool Value) { echo_ = Value; }
    bool CRtoCRLF() const { return crToCrLf_; }
    void SetCRtoCRLF(bool Value) { crToCrLf_ = Value; }
    bool AutoLF() const { return autoLF_; }
    void SetAutoLF(bool Value) { autoLF_ = Value; }
    TBorderStyle BorderStyle() const { return borderStyle_; }   // always bsNone here

    const std::vector<std::string>& Lines() const { return lines_; }
    int CursorX() const { return cursorX_; }   // 1-based column
    int CursorY() const { return cursorY_; }   // 0-based row, always the last line
    int LineHeight() const { return lineHeight_; }
    int LastRow() const { return lastRow_; }   // at least 1

    // The screen's text, its lines joined by CR LF (the Win32 window's text).
    std::string Text() const;

protected:
    // lineHeight and clientHeight in pixels: LastRow is the number of whole
    // lines that fit, less one (at least 1).
    void SetMetrics(int lineHeight, int clientHeight);

    // Window hooks. DrawRow draws one row at once; ScrollOneLine moves the
    // pixels one line up; Redraw repaints everything later.
    virtual void DrawRow(int row) = 0;
    virtual void ScrollOneLine() = 0;
    virtual void Redraw() = 0;
    virtual void Beep() = 0;
    virtual void HideCursor() = 0;
    virtual void ShowCursor() = 0;
    virtual bool Focused() const = 0;
    // Before the screen grows a row: a window may not have its size yet.
    virtual void CheckMetrics() {}
    // "<date> <time>" for the log's end line, in the user's formats.
    virtual std::string EndLineTime() const = 0;

private:
    void WriteText(const std::string& S);
    void WriteHex(const std::string& S);
    void StoreLine();
    void NextRow(int width);
    void ScrollUp();
    void DoClearScreen();
    void FlushLog();
    void LogLine(const std::string& text);
    void CloseLogFile(bool checked);
    void RaiseLogError();

    TBorderStyle borderStyle_ = TBorderStyle::bsNone;
    std::vector<std::string> lines_;
    TLogDesc log_;
    bool active_ = true;
    bool echo_ = false;
    bool hexMode_ = false;
    bool crToCrLf_ = false;
    bool autoLF_ = false;
    int cursorX_ = 1;
    int cursorY_ = 0;
    int lineHeight_ = 1;
    int lastRow_ = 1;
    std::string line_;             // working copy of the cursor row
    std::string logError_;         // first failure of the current operation
};
