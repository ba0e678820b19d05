#pragma once
// Tells the service manager how the server is doing, as a unit with
// Type=notify expects: one datagram "READY=1" (or "STOPPING=1") to the
// socket named in NOTIFY_SOCKET. Without that variable it does nothing, so
// the program behaves the same outside systemd.
#include <string_view>

// False when NOTIFY_SOCKET is set but the message could not be sent.
bool NotifyServiceManager(std::string_view state);
