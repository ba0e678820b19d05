#pragma once
// The main thread's message loop, seen from code that must keep it running
// while it waits (a command waiting for the camera's answer).
#include <functional>

namespace platform {

// Handles the messages (events, timer ticks, notifications) already pending, then returns.
void ProcessMessages();

// Handles messages as they come until done() is true or ms milliseconds have
// passed, sleeping while none come. done() is asked at the start and whenever
// the loop has handled what was pending (and at least every 10 ms); it may
// turn true from within a handled message. Returns done()'s last answer.
bool WaitMessages(int ms, const std::function<bool()>& done);

} // namespace platform
