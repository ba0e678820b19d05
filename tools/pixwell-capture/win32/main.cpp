// pixwell-capture.exe: pictures from the command line on Windows, with the
// options, messages and exit codes of the Linux program. A host of the
// camera control like any other Windows program: COM creates it by its
// class identifier.
#include "tools/pixwell-capture/CaptureOptions.h"
#include "tools/pixwell-capture/CaptureSession.h"
#include "tools/pixwell-capture/win32/Win32CaptureHost.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

namespace {

BOOL WINAPI OnConsoleEvent(DWORD)
{
    TCaptureSession::RequestStop();
    return TRUE;   // the run ends by itself, with no temporary picture left
}

std::vector<std::string> Arguments()
{
    std::vector<std::string> out;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; argv && i < argc; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string a(n > 0 ? n - 1 : 0, '\0');
        if (n > 1)
            WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, a.data(), n, nullptr, nullptr);
        out.push_back(a);
    }
    LocalFree(argv);
    return out;
}

// Without --port or --band, the ones skyloom stored for this user (its
// registry values, as the Windows program keeps them).
std::string UseStoredDevice(TCaptureOptions& o)
{
    const auto read = [](const wchar_t* name, DWORD& value) {
        DWORD size = sizeof value;
        return RegGetValueW(HKEY_CURRENT_USER, L"Software\\Wendmoor\\PixwellApp", name, RRF_RT_REG_DWORD, nullptr,
                            &value, &size) == ERROR_SUCCESS;
    };
    DWORD port = 0, channel = 0;
    const bool usePort = !o.portGiven && read(L"USBPort", port) && port <= 7;
    const bool useBand = !o.bandGiven && read(L"RFChannel", channel) && channel <= 15;
    std::string taken;
    if (usePort) {
        o.slot = int(port) + 1;
        o.devicePath.clear();
        taken = "Port " + std::to_string(o.slot) + " (COM" + std::to_string(o.slot) + ")";
    }
    if (useBand) {
        o.band = int(channel) + 1;
        taken += (taken.empty() ? "" : " and ") + std::string("band ") + std::to_string(o.band);
    }
    if (taken.empty())
        return {};
    return taken + " as stored by skyloom in HKEY_CURRENT_USER\\Software\\Wendmoor\\PixwellApp ("
           + (usePort && useBand ? "--port, --band" : usePort ? "--port" : "--band") + " to choose another)";
}

} // namespace

int main()
{
    // Our texts are UTF-8 throughout.
    SetConsoleOutputCP(CP_UTF8);
    int exitCode = ceOk;
    const std::optional<TCaptureOptions> options = ReadCommandLine(
        Arguments(), {"COM2", "HKEY_CURRENT_USER\\Software\\Wendmoor\\PixwellApp", true}, SKYLOOM_VERSION, exitCode);
    if (!options)
        return exitCode;
    // The control is apartment-threaded: this thread is its apartment and
    // runs the message loop it needs.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        std::fprintf(stderr, "pixwell-capture: COM cannot be started\n");
        return ceNotRegistered;
    }
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    TCaptureOptions chosen = *options;
    if (const std::string note = UseStoredDevice(chosen); !note.empty())
        std::fprintf(stderr, "pixwell-capture: %s\n", note.c_str());
    int code = ceOk;
    {
        TWin32CaptureHost host;
        TCaptureSession session(chosen, host);
        code = session.Run();
    }
    CoUninitialize();
    std::fflush(stdout);
    return code;
}
