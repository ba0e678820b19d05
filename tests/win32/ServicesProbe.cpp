// The Win32 platform services, for the Wine tests:
//   services-probe FOLDER
// checks the timers, the message wait, the waker, file writing (FOLDER is a
// scratch folder), the clipboard, the message box handler and the shutdown routines, one line per
// check ("ok NAME" or "fail NAME: what"), and exits 0 when all passed, 1 otherwise.
#include "platform/Application.h"
#include "platform/Bitmap.h"
#include "platform/Clipboard.h"
#include "platform/FileWrite.h"
#include "platform/MainThread.h"
#include "platform/MessageBox.h"
#include "platform/MessageLoop.h"
#include "platform/Timer.h"
#include "platform/win32/Shutdown.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// Check raises this on each failed check and main turns it into the exit code, so a failure
// doesn't stop the checks after it.
int failures = 0;

// The detail text is printed on a failure alone, so callers pass their measured values or the last
// error text without testing first.
void Check(const char* name, bool ok, const std::string& what = {})
{
    if (ok) {
        std::printf("ok %s\n", name);
    } else {
        std::printf("fail %s: %s\n", name, what.c_str());
        ++failures;
    }
}

// Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
// string, which then fails the caller's comparison.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The handlers capture locals of this function by reference, so each part waits here until its
// ticks are over before it looks at the counters.
void Timers()
{
    platform::TTimer once;
    int onceTicks = 0;
    once.SetSingleShot(true);
    once.SetHandler([&] { ++onceTicks; });
    once.Start(30);
    Check("timer active", once.Active() && once.RemainingMs() > 0 && once.RemainingMs() <= 30);
    const DWORD start = GetTickCount();
    platform::WaitMessages(2000, [&] { return onceTicks > 0; });
    const DWORD took = GetTickCount() - start;
    // The predicate stays false, so this wait runs for its whole 100 ms, more than three periods
    // of the 30 ms timer.
    platform::WaitMessages(100, [] { return false; });   // a second tick would come now
    Check("single shot ticks once", onceTicks == 1 && !once.Active() && once.RemainingMs() == -1,
          "ticks " + std::to_string(onceTicks));
    // The lower bound is 20 rather than 30 because GetTickCount moves in coarse steps of some 10
    // to 16 ms. The upper one leaves room for a slow machine.
    Check("single shot waits its time", took >= 20 && took < 1000, std::to_string(took) + " ms");

    platform::TTimer every;
    int ticks = 0;
    every.SetHandler([&] {
        if (++ticks == 3)
            every.Stop();   // from its own handler
    });
    every.Start(20);
    platform::WaitMessages(3000, [&] { return ticks >= 3; });
    // Five more periods of 20 ms pass here. A timer that ignored Stop would push the count past 3
    // and fail the exact comparison below.
    platform::WaitMessages(100, [] { return false; });
    Check("repeating timer stops from its handler", ticks == 3 && !every.Active(), "ticks " + std::to_string(ticks));

    // A handler that destroys its own timer.
    auto* doomed = new platform::TTimer;
    bool ran = false;
    // The flag is set before the delete, and nothing follows the delete, because the closure
    // itself may go away with the timer that holds it.
    doomed->SetHandler([&] {
        ran = true;
        delete doomed;
    });
    doomed->Start(10);
    platform::WaitMessages(2000, [&] { return ran; });
    Check("timer destroyed by its handler", ran);

    platform::TTimer fired;
    int firedTicks = 0;
    fired.SetSingleShot(true);
    fired.SetHandler([&] { ++firedTicks; });
    // Ten seconds is far longer than the check takes and no messages are waited for here, so the
    // one tick counted must come from Fire itself, before it returns.
    fired.Start(10000);
    fired.Fire();
    Check("fire ticks now and stops a single shot", firedTicks == 1 && !fired.Active());
}

void Wait()
{
    const DWORD start = GetTickCount();
    // A predicate that never holds must give false after the full time. 140 instead of 150 allows
    // for the coarse tick counter.
    const bool done = platform::WaitMessages(150, [] { return false; });
    const DWORD took = GetTickCount() - start;
    Check("wait ends at its time", !done && took >= 140 && took < 1000, std::to_string(took) + " ms");
}

void Waker()
{
    const DWORD mainThread = GetCurrentThreadId();
    std::atomic<int> runs {0};
    bool onMain = true;
    platform::TMainThreadWaker waker([&] {
        onMain = onMain && GetCurrentThreadId() == mainThread;
        ++runs;
    });
    // The hundred wakes are made and the thread is joined before this thread waits for messages.
    // How many of them merge isn't fixed, so the check accepts 1 to 100 runs.
    std::thread other([&] {
        for (int i = 0; i < 100; ++i)
            waker.Wake();
    });
    other.join();
    platform::WaitMessages(2000, [&] { return runs > 0; });
    // Lets leftover runs finish before the count is sampled below. A late one would otherwise be
    // taken for the answer to the next wake and break the before + 1 comparison.
    platform::WaitMessages(50, [] { return false; });
    Check("wakes run on the main thread, coalesced", onMain && runs >= 1 && runs <= 100,
          "runs " + std::to_string(runs));
    const int before = runs;
    waker.Wake();
    platform::WaitMessages(2000, [&] { return runs > before; });
    Check("a later wake runs again", runs == before + 1);
}

// The second content is shorter than the first, 2 bytes after 5, so a rewrite that left the old
// tail in place would show up in the comparison.
void Files(const std::string& folder)
{
    const std::string path = folder + "\\out.bin";
    const std::vector<std::uint8_t> first = {1, 2, 3, 4, 5}, second = {9, 8};
    std::string error;
    Check("file written", platform::WriteWholeFile(path, first, error) == platform::TFileWrite::Done, error);
    Check("file replaced", platform::WriteWholeFile(path, second, error) == platform::TFileWrite::Done
                               && ReadAll(path) == std::string("\x09\x08", 2),
          error);
    const auto missing = platform::WriteWholeFile(folder + "\\no-such-folder\\x.bmp", first, error);
    Check("file in a missing folder cannot be created", missing == platform::TFileWrite::CannotCreate && !error.empty(),
          error);
    // Counts the entries that aren't directories, which also skips "." and "..". The folder must
    // start without files: out.bin is the one expected, and a temporary file left by the writer
    // would make it two.
    WIN32_FIND_DATAA found;
    int files = 0;
    if (HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &found); h != INVALID_HANDLE_VALUE) {
        do
            files += (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : 1;
        while (FindNextFileA(h, &found));
        FindClose(h);
    }
    Check("no file left beside", files == 1, std::to_string(files) + " files");
}

void Clipboard()
{
    platform::TBitmap b(3, 2);
    b.Row(0)[0] = 0xFF102030u;
    b.Row(1)[2] = 0xFFA0B0C0u;
    std::string error;
    const bool copied = platform::CopyBitmapToClipboard(b, error);
    std::vector<std::uint8_t> got;
    // The handle from GetClipboardData stays the clipboard's property, so the bytes are copied out
    // before CloseClipboard and the handle isn't freed here.
    if (copied && OpenClipboard(nullptr)) {
        if (HANDLE data = GetClipboardData(CF_DIB)) {
            const auto* p = static_cast<const std::uint8_t*>(GlobalLock(data));
            got.assign(p, p + GlobalSize(data));
            GlobalUnlock(data);
        }
        CloseClipboard();
    }
    // The expected bytes come from EncodeDib, so this tests the way through the clipboard, not the
    // encoding. GlobalSize may round a block up, hence the comparison over the wanted length
    // alone.
    const std::vector<std::uint8_t> want = platform::EncodeDib(b);
    Check("clipboard holds the picture as CF_DIB",
          copied && got.size() >= want.size() && std::memcmp(got.data(), want.data(), want.size()) == 0, error);
}

void Boxes()
{
    std::string seen;
    // The handler writes into a local, so the old one is put back before this function returns.
    auto old = platform::SetMessageBoxHandler(
        [&](platform::TMessageKind, const std::string& title, const std::string& text) { seen = title + "|" + text; });
    platform::ShowMessageBox(platform::TMessageKind::Warning, platform::ApplicationName(), "Ger\xc3\xa4t");
    platform::SetMessageBoxHandler(old);
    Check("message box handler and application name", seen == "services-probe|Ger\xc3\xa4t", seen);
}

// The routines are passed as plain function pointers and can't capture anything, so they record
// their order in this shared string.
std::string shutdownOrder;
void First() { shutdownOrder += "1"; }
void Second() { shutdownOrder += "2"; }
void Cancelled() { shutdownOrder += "x"; }

// Registered as 1, x, 2 with x cancelled, the routines must leave "21". A second run that repeated
// them would give "2121".
void Shutdown()
{
    const void* before = platform::RunningApplication();
    platform::AtApplicationShutdown(&First);
    platform::AtApplicationShutdown(&Cancelled);
    platform::AtApplicationShutdown(&Second);
    platform::CancelAtApplicationShutdown(&Cancelled);
    platform::win32::RunShutdownRoutines();
    platform::win32::RunShutdownRoutines();   // nothing left to run
    const void* after = platform::RunningApplication();
    Check("shutdown runs each routine once, last first, then a new application starts",
          shutdownOrder == "21" && before && after && after != before, shutdownOrder);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    Timers();
    Wait();
    Waker();
    Files(argv[1]);
    Clipboard();
    Boxes();
    // Runs last because it ends the running application object that was there during the other
    // checks.
    Shutdown();
    return failures == 0 ? 0 : 1;
}
