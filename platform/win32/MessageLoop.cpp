#include "platform/MessageLoop.h"

#include <windows.h>

#include <algorithm>

namespace platform {
namespace {
// done() is asked at least this often, whatever comes.
constexpr DWORD WaitPollMs = 10;

// False when the program was told to quit (the quit message is put back for the outer loop).
bool HandlePending()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(int(msg.wParam));
            return false;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return true;
}
} // namespace

void ProcessMessages()
{
    HandlePending();
}

bool WaitMessages(int ms, const std::function<bool()>& done)
{
    const DWORD start = GetTickCount();
    const DWORD total = DWORD(std::max(ms, 0));
    for (;;) {
        if (done())
            return true;
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= total)
            return false;
        // Sleeps until a message comes, the poll interval passes or the time is up.
        MsgWaitForMultipleObjectsEx(0, nullptr, std::min(total - elapsed, WaitPollMs), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
        if (!HandlePending())
            return done();
    }
}

} // namespace platform
