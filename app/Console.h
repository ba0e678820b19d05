#pragma once
// TOCConsole: the console terminal as a Qt widget; the screen, its control
// codes and the log are TConsoleScreen's (app/ConsoleCore).
//
// Look: white "Courier New" 10 pt on navy. On Linux "Courier New" resolves
// to the metric-compatible Liberation Mono (fonts-liberation); the unit also
// registers that substitution with Qt in case fontconfig has no alias.
// The destructor never throws: a failure while closing the log there is
// printed as a warning.
#include "app/ConsoleCore.h"
#include "platform/Event.h"

#include <QWidget>

class TOCConsole : public QWidget, public TConsoleScreen {
    Q_OBJECT
public:
    // owner becomes the parent; a null owner throws std::invalid_argument.
    explicit TOCConsole(QWidget* owner);
    ~TOCConsole() override;

    // Recomputes LineHeight and LastRow; run on creation, resize and font change.
    virtual void UpdateMetrics();

    bool CaretVisible() const;                 // focused, caret created, not hidden

    // Fired for every typed character (twice for CR with AutoLF: CR, then LF);
    // the handler may change the key.
    platform::TEvent<QObject*, char&>& OnKeyPress() { return onKeyPress_; }

protected:
    virtual void KeyPress(char& Key);

    void DrawRow(int row) override;
    void ScrollOneLine() override;
    void Redraw() override;
    void Beep() override;
    void HideCursor() override;
    void ShowCursor() override;
    bool Focused() const override;
    void CheckMetrics() override;
    std::string EndLineTime() const override;

    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    QRect CaretRect() const;
    QString DisplayText(const std::string& line) const;

    int metricsHeight_ = -1;       // height LastRow was computed for
    bool caretCreated_ = false;
    int caretHide_ = 0;            // hides need as many shows
    QPoint caretPos_;
    platform::TEvent<QObject*, char&> onKeyPress_;
};
