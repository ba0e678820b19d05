// SkyloomInstall.exe: registers the camera control with the system's
// registration tool, then starts skyloom.exe. No window of its own, only
// message boxes; the exit code is 0 in every case.
//
// The command lines name no folder: WinExec's program search looks in the
// launcher's own folder first, so the three files are found when they sit
// beside it. The control file itself is looked for in the current folder.
#include "launcher/LauncherText.h"

#include <windows.h>

#include <string>

namespace {

void Show(const char* text)
{
    MessageBoxA(nullptr, text, launcher::kTitle, MB_OK);
}

// WinExec reports a started program with a value above 31.
bool Started(UINT result)
{
    return result > 31;
}

bool RegisterControl()
{
    const DWORD attributes = GetFileAttributesA(launcher::kControlFile);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        Show(launcher::kControlMissing);
        return false;
    }
    const std::string command = std::string(launcher::kRegistrationTool) + " " + launcher::kRegistrationSilent + " " +
                                launcher::kControlFile;
    if (Started(WinExec(command.c_str(), SW_HIDE)))
        return true;
    Show(launcher::kToolMissing);
    return false;
}

void StartApplication()
{
    const std::string command = std::string(launcher::kApplication) + ".exe";
    if (!Started(WinExec(command.c_str(), SW_SHOWNORMAL)))
        Show(launcher::kApplicationMissing);
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    if (RegisterControl())
        StartApplication();
    return 0;
}
