// A plain Win32 serial client for the Wine harness's own test:
//   serial-probe DEVICE BAUD CTS HEX-TO-SEND COUNT-TO-READ
// opens DEVICE ("COM1:") for overlapped I/O as a serial program does, sets
// BAUD 8N1 with CTS output flow control when CTS is 1, enables the events
// 0x9D, writes the bytes, waits for EV_RXCHAR until COUNT bytes came and
// prints "read HEX". Exit codes: 0 done, 2 bad arguments, 3 open failed,
// 4 a comm call failed, 5 fewer bytes than asked within 5 s.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool FromHex(const char* text, std::string& out)
{
    const std::string s(text);
    if (s.size() % 2 != 0)
        return false;
    for (size_t k = 0; k < s.size(); k += 2) {
        char* end = nullptr;
        const std::string pair = s.substr(k, 2);
        const long v = std::strtol(pair.c_str(), &end, 16);
        if (*end != '\0')
            return false;
        out.push_back(static_cast<char>(v));
    }
    return true;
}

int Fail(int code, const char* what)
{
    std::printf("%s failed: error %lu\n", what, GetLastError());
    return code;
}

// Starts an overlapped transfer and waits for it: the bytes moved, or -1.
long Finish(HANDLE h, BOOL started, OVERLAPPED& ov)
{
    DWORD n = 0;
    if (!started && GetLastError() != ERROR_IO_PENDING)
        return -1;
    if (!GetOverlappedResult(h, &ov, &n, TRUE))
        return -1;
    ResetEvent(ov.hEvent);
    return static_cast<long>(n);
}

} // namespace

int main(int argc, char** argv)
{
    std::string send;
    if (argc != 6 || !FromHex(argv[4], send)) {
        std::printf("usage: serial-probe DEVICE BAUD CTS HEX-TO-SEND COUNT-TO-READ\n");
        return 2;
    }
    const DWORD baud = std::strtoul(argv[2], nullptr, 10);
    const bool cts = std::atoi(argv[3]) != 0;
    const long want = std::atol(argv[5]);

    HANDLE h = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return Fail(3, "CreateFileA");
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    if (!SetupComm(h, 40960, 40960) || !BuildCommDCBA("baud=9600 parity=N data=8 stop=1", &dcb))
        return Fail(4, "SetupComm/BuildCommDCBA");
    dcb.BaudRate = baud;
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = cts;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(h, &dcb))
        return Fail(4, "SetCommState");
    COMMTIMEOUTS t {};
    t.ReadIntervalTimeout = MAXDWORD;   // a read returns what is waiting
    if (!SetCommTimeouts(h, &t))
        return Fail(4, "SetCommTimeouts");
    // EV_RXCHAR | EV_TXEMPTY | EV_CTS | EV_DSR | EV_ERR, as a serial port's event thread asks.
    if (!SetCommMask(h, 0x9D))
        return Fail(4, "SetCommMask");

    OVERLAPPED wr {}, rd {}, ev {};
    wr.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    rd.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ev.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD written = 0;
    if (Finish(h, WriteFile(h, send.data(), static_cast<DWORD>(send.size()), &written, &wr), wr)
        != static_cast<long>(send.size()))
        return Fail(4, "WriteFile");

    std::string got;
    const DWORD start = GetTickCount();
    while (static_cast<long>(got.size()) < want && GetTickCount() - start < 5000) {
        DWORD mask = 0;
        if (!WaitCommEvent(h, &mask, &ev)) {
            if (GetLastError() != ERROR_IO_PENDING)
                return Fail(4, "WaitCommEvent");
            if (WaitForSingleObject(ev.hEvent, 5000) != WAIT_OBJECT_0)
                break;
            DWORD n = 0;
            if (!GetOverlappedResult(h, &ev, &n, FALSE))
                return Fail(4, "WaitCommEvent result");
            ResetEvent(ev.hEvent);
        }
        if (!(mask & EV_RXCHAR))
            continue;
        char buf[256];
        DWORD n = 0;
        const long r = Finish(h, ReadFile(h, buf, sizeof buf, &n, &rd), rd);
        if (r < 0)
            return Fail(4, "ReadFile");
        got.append(buf, static_cast<size_t>(r));
    }
    std::printf("read ");
    for (unsigned char c : got)
        std::printf("%02x", c);
    std::printf("\n");
    CloseHandle(h);
    return static_cast<long>(got.size()) >= want ? 0 : 5;
}
