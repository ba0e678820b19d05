#pragma once
// The main thread's hidden message-only window: timer ticks, wakes from other
// threads and calls that another thread makes and waits for all arrive there.
// Made on first use, by the thread that is then the main thread.
#include <windows.h>

#include <functional>
#include <string>

namespace platform::win32 {

HWND MessageWindow();

// A target that timers (WM_TIMER, id as the timer id) and wakes reach by id;
// main thread only. A message that comes after RemoveTarget finds nothing.
UINT_PTR AddTarget(std::function<void()> handler);
void RemoveTarget(UINT_PTR id);

// Any thread: the target `id` runs soon on the main thread.
void PostToTarget(UINT_PTR id);

// Any thread: runs fn on the main thread and returns when it has run
// (SendMessage: the main thread runs it when it next handles messages, also
// inside a wait that handles sent messages only).
void CallOnMainThread(const std::function<void()>& fn);

// UTF-8 and UTF-16.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);
// The system's text for an error code, without the line break at its end.
std::string ErrorText(DWORD error);

} // namespace platform::win32
