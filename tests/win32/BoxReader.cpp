// message-box-reader.exe TITLE WAIT-MS: waits up to WAIT-MS for a message box
// titled TITLE, prints its text, closes it with OK and exits 0; exits 1 when
// no box came. Lets the Wine tests read another program's boxes.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const DWORD wait = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
    const DWORD start = GetTickCount();
    do {
        if (HWND box = FindWindowA("#32770", argv[1])) {
            char text[1024] = {};
            // A message box's text is the static control with id 0xFFFF.
            GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
            std::printf("%s\n", text);
            std::fflush(stdout);
            SendMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            return 0;
        }
        Sleep(20);
    } while (GetTickCount() - start < wait);
    return 1;
}
