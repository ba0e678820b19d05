/* Loaded into Wine (LD_PRELOAD=.../$LIB/libskyloom_ttymodem.so) by the Wine
 * tests. A pseudo-terminal has no modem lines: TIOCMGET and its kin fail, and
 * Wine's WaitCommEvent then fails at once whenever EV_CTS or EV_DSR is in the
 * mask, so a serial program never sees EV_RXCHAR either. On a terminal whose
 * driver refuses them, these calls here keep DTR and RTS as set and report
 * CTS, DSR and DCD raised, as a transceiver's USB adapter does. Debian's
 * 32-bit glibc has 64-bit time_t, where ioctl is __ioctl_time64. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

typedef int (*ioctl_fn)(int, unsigned long, ...);

static int lines = TIOCM_DTR | TIOCM_RTS;

static int is_modem_request(unsigned long request)
{
    return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
}

static int answer(int fd, unsigned long request, int* arg)
{
    if (!isatty(fd)) {
        errno = ENOTTY;
        return -1;
    }
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    const int settable = TIOCM_DTR | TIOCM_RTS;
    switch (request) {
    case TIOCMGET:
        *arg = __atomic_load_n(&lines, __ATOMIC_SEQ_CST) | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
        return 0;
    case TIOCMSET:
        __atomic_store_n(&lines, *arg & settable, __ATOMIC_SEQ_CST);
        return 0;
    case TIOCMBIS:
        __atomic_fetch_or(&lines, *arg & settable, __ATOMIC_SEQ_CST);
        return 0;
    default: /* TIOCMBIC */
        __atomic_fetch_and(&lines, ~(*arg & settable), __ATOMIC_SEQ_CST);
        return 0;
    }
}

static int call(const char* name, ioctl_fn* real, int fd, unsigned long request, void* arg)
{
    if (!*real)
        *real = (ioctl_fn)dlsym(RTLD_NEXT, name);
    if (!*real) {
        errno = ENOSYS;
        return -1;
    }
    const int r = (*real)(fd, request, arg);
    if (r == 0 || !is_modem_request(request) || (errno != ENOTTY && errno != EINVAL))
        return r;
    return answer(fd, request, (int*)arg);
}

int ioctl(int fd, unsigned long request, ...)
{
    static ioctl_fn real;
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return call("ioctl", &real, fd, request, arg);
}

int __ioctl_time64(int fd, unsigned long request, ...)
{
    static ioctl_fn real;
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return call("__ioctl_time64", &real, fd, request, arg);
}
