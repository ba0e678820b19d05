#pragma once
// The console area of skyloom.exe: a panel with the message field, the Send
// button and the terminal (TConsoleScreen drawn with GDI), and the console
// popup menu on a right click. The terminal shows its screen as its window
// text (WM_GETTEXT), lines joined by CR LF.
#include "app/ConsoleCore.h"

#include <windows.h>

#include <functional>
#include <string>

class TConsoleArea {
public:
    static constexpr int DesignedHeight = 219;

    // send runs for the Send button and for Enter in the field, with the field's text.
    TConsoleArea(HWND parent, std::function<void(const std::wstring&)> send);
    ~TConsoleArea();
    TConsoleArea(const TConsoleArea&) = delete;
    TConsoleArea& operator=(const TConsoleArea&) = delete;

    HWND Panel() const { return panel_; }
    HWND TerminalWindow() const;
    TConsoleScreen& Terminal();
    void Move(int x, int y, int w, int h);
    void Show(bool visible);
    bool Visible() const;

private:
    static LRESULT CALLBACK PanelProc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK EditProc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
    void Popup(int x, int y);
    void Send();

    class TTerminal;
    HWND panel_ = nullptr, edit_ = nullptr, sendBtn_ = nullptr;
    HFONT mono_ = nullptr;
    WNDPROC editProc_ = nullptr;
    TTerminal* terminal_ = nullptr;
    std::function<void(const std::wstring&)> send_;
};
