#pragma once
// TOCConsole: a small teletype-like terminal. A screen of fixed-width lines
// (80 blanks in text mode, 49 in hex mode), a cursor, BEL/BS/LF/FF/CR, a
// hex-dump view, scrolling without scroll-back and an optional log file that
// receives the lines leaving the screen.
//
// Look: white "Courier New" 10 pt on navy. On Linux "Courier New" resolves
// to the metric-compatible Liberation Mono (fonts-liberation); the unit also
// registers that substitution with Qt in case fontconfig has no alias.
//
// Log errors: opening or writing the log throws EInOutError (a
// std::runtime_error) whose what() names the file and the system's reason.
// A failing write closes the log (IsOpen becomes false, so the error is
// reported once), the screen operation still completes so the screen stays
// consistent, and then the public call (Write, ClearScreen, SetHexMode,
// OpenLog, CloseLog) throws. The destructor never throws: a failure while
// closing there is printed as a warning.
#include "platform/Event.h"

#include <QWidget>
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

class TOCConsole : public QWidget {
    Q_OBJECT
public:
    static constexpr int TextLineWidth = 80;
    static constexpr int HexLineWidth = 49;

    // owner becomes the parent; a null owner throws std::invalid_argument.
    explicit TOCConsole(QWidget* owner);
    ~TOCConsole() override;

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

    // Recomputes LineHeight and LastRow; run on creation, resize and font change.
    virtual void UpdateMetrics();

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
    bool CaretVisible() const;                 // focused, caret created, not hidden

    // Fired for every typed character (twice for CR with AutoLF: CR, then LF);
    // the handler may change the key.
    platform::TEvent<QObject*, char&>& OnKeyPress() { return onKeyPress_; }

protected:
    virtual void KeyPress(char& Key);

    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    void WriteText(const std::string& S);
    void WriteHex(const std::string& S);
    void StoreLine();
    void NewLine();
    void NextRow(int width);
    void ScrollUp();
    void DoClearScreen();
    void HideCursor();
    void ShowCursor();
    void FlushLog();
    void LogLine(const std::string& text);
    void CloseLogFile(bool endLine);
    void RaiseLogError();
    QRect CaretRect() const;
    QString DisplayText(const std::string& line) const;

    TBorderStyle borderStyle_ = TBorderStyle::bsNone;
    std::vector<std::string> lines_;
    TLogDesc log_;
    bool active_ = false;
    bool echo_ = false;
    bool hexMode_ = false;
    bool crToCrLf_ = false;
    bool autoLF_ = false;
    int cursorX_ = 1;
    int cursorY_ = 0;
    int lineHeight_ = 1;
    int lastRow_ = 1;
    int metricsHeight_ = -1;       // height LastRow was computed for

    std::string line_;             // working copy of the cursor row
    bool caretCreated_ = false;
    int caretHide_ = 0;            // hides need as many shows
    QPoint caretPos_;
    std::string logError_;         // first failure of the current operation
    platform::TEvent<QObject*, char&> onKeyPress_;
};
