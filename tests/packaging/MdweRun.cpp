// Runs a program as a unit with MemoryDenyWriteExecute=yes would: no memory
// may become both writable and executable, nor executable later
// (PR_SET_MDWE, Linux 6.3). The package test starts the installed server
// through it.
//   mdwe_run PROGRAM [ARGS...]
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef PR_SET_MDWE
#define PR_SET_MDWE 65
#endif
#ifndef PR_MDWE_REFUSE_EXEC_GAIN
#define PR_MDWE_REFUSE_EXEC_GAIN 1
#endif

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: mdwe_run PROGRAM [ARGS...]\n");
        return 2;
    }
    if (::prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0L, 0L, 0L) != 0) {
        std::fprintf(stderr, "mdwe_run: PR_SET_MDWE: %s\n", std::strerror(errno));
        return 77;
    }
    ::execvp(argv[1], argv + 1);
    std::fprintf(stderr, "mdwe_run: %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
