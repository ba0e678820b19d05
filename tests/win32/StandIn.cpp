// A stand-in program for the launcher's Wine test: appends one line
// "<own file name>|<arguments>|show=<wShowWindow or ->" to the file that
// SKYLOOM_STANDIN_LOG names, so the test sees what was started and how.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

int main()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    const char* name = std::strrchr(path, '\\');
    name = name ? name + 1 : path;

    // The arguments: the command line after the program's own name.
    const char* line = GetCommandLineA();
    if (*line == '"') {
        line = std::strchr(line + 1, '"');
        line = line ? line + 1 : "";
    } else {
        while (*line != '\0' && *line != ' ')
            ++line;
    }
    while (*line == ' ')
        ++line;

    STARTUPINFOA info {};
    info.cb = sizeof info;
    GetStartupInfoA(&info);
    std::string show = "-";
    if (info.dwFlags & STARTF_USESHOWWINDOW)
        show = std::to_string(info.wShowWindow);

    char log[MAX_PATH] = {};
    if (GetEnvironmentVariableA("SKYLOOM_STANDIN_LOG", log, MAX_PATH) == 0)
        return 1;
    FILE* f = std::fopen(log, "ab");
    if (!f)
        return 1;
    std::fprintf(f, "%s|%s|show=%s\n", name, line, show.c_str());
    std::fclose(f);
    return 0;
}
