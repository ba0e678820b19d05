/*
 * Drives many HTTP clients of a multipart JPEG stream from one thread. Connect opens each socket,
 * sends the request and registers it with epoll under its index in clients_; Run waits for
 * readable sockets and hands their bytes to Parse, which skips the headers once and then cuts the
 * stream at each delimiter, counting frames and the gaps between them. CloseAll closes the sockets
 * but leaves the counters readable.
 */
#include "tests/support/StreamClients.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {
// Everything that stands between two JPEGs, so one hit marks the end of a frame and the start of
// the next. It must match the server byte for byte, or no frame is counted.
const QByteArray Delimiter = "\r\n--pixwellframe\r\nContent-Type: image/jpeg\r\n\r\n";
constexpr int HeadBytes = 160;
}

TStreamClients::~TStreamClients()
{
    CloseAll();
    if (epoll_ >= 0)
        ::close(epoll_);
}

std::int64_t TStreamClients::NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool TStreamClients::Connect(int port, const QByteArray& path, int count, QString* error)
{
    if (epoll_ < 0)
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    startUs_ = NowUs();
    const QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n";
    for (int i = 0; i < count; ++i) {
        TClient c;
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (c.fd < 0 || ::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
            || ::send(c.fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL) != request.size()) {
            *error = QString("client %1 cannot connect: %2").arg(i).arg(std::strerror(errno));
            if (c.fd >= 0)
                ::close(c.fd);
            // The clients connected before this one stay in clients_ until CloseAll.
            return false;
        }
        // The first gap counts from the start of the batch, so it includes the time spent
        // connecting.
        c.lastFrameUs = startUs_;
        epoll_event ev {};
        ev.events = EPOLLIN;
        // An index and not a pointer, since push_back may move the clients.
        ev.data.u32 = static_cast<uint32_t>(clients_.size());
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &ev);
        clients_.push_back(c);
    }
    return true;
}

void TStreamClients::Run(int ms, const TFrameHandler& onFrame, const std::function<void()>& onTick)
{
    const std::int64_t end = NowUs() + ms * 1000LL;
    std::vector<epoll_event> events(256);
    std::vector<char> buf(1 << 16);
    while (NowUs() < end) {
        // The timeout of 1 ms keeps onTick running while no stream has data.
        const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 1);
        const std::int64_t now = NowUs();
        for (int i = 0; i < n; ++i) {
            const int index = static_cast<int>(events[i].data.u32);
            TClient& c = clients_[index];
            // One read of at most 64 KiB per client and round lets the other streams have their
            // turn; epoll is level-triggered and reports what is left again.
            const ssize_t got = ::recv(c.fd, buf.data(), buf.size(), MSG_DONTWAIT);
            if (got <= 0) {
                // 0 is the server's orderly close. The client leaves the epoll set, or it would be
                // reported as readable without end.
                if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    c.closed = true;
                    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
                }
                continue;
            }
            c.bytes += got;
            c.pending.append(buf.data(), got);
            Parse(index, now, onFrame);
        }
        if (onTick)
            onTick();
    }
}

void TStreamClients::Parse(int index, std::int64_t now, const TFrameHandler& onFrame)
{
    TClient& c = clients_[index];
    if (!c.headersDone) {
        const qsizetype end = c.pending.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // In "HTTP/1.1 200 OK" the status is the three characters from offset 9.
        c.status = c.pending.mid(9, 3).toInt();
        // The opening boundary and part headers follow the response headers.
        const qsizetype first = c.pending.indexOf("Content-Type: image/jpeg\r\n\r\n", end + 4);
        if (first < 0)
            return;
        // 28 is the length of the text searched for: 24 for the type and 4 for the two line ends.
        c.pending.remove(0, first + 28);
        c.headersDone = true;
    }
    for (;;) {
        if (c.head.size() < HeadBytes)
            c.head += c.pending.left(HeadBytes - c.head.size());
        const qsizetype end = c.pending.indexOf(Delimiter);
        if (end < 0) {
            // Keep only what could begin a delimiter.
            const qsizetype keep = std::min<qsizetype>(c.pending.size(), Delimiter.size() - 1);
            // The delimiter has 46 bytes, so at most 45 of them can be waiting for the rest. Of
            // 1000 bytes without a hit 955 go, which keeps pending small however large the picture
            // is.
            c.pending.remove(0, c.pending.size() - keep);
            return;
        }
        ++c.frames;
        c.longestGapUs = std::max(c.longestGapUs, now - c.lastFrameUs);
        c.lastFrameUs = now;
        // The handler gets a reference to head, which is cleared below, so it must copy what it
        // wants to keep.
        if (onFrame)
            onFrame(index, now, c.head);
        c.pending.remove(0, end + Delimiter.size());
        c.head.clear();
    }
}

void TStreamClients::CloseAll()
{
    for (TClient& c : clients_)
        if (c.fd >= 0) {
            ::close(c.fd);
            c.fd = -1;
        }
}

void TStreamClients::FrameInfo(const QByteArray& head, int* serial, QByteArray* state)
{
    *serial = 0;
    state->clear();
    const qsizetype at = head.indexOf("pixwell: serial=");
    if (at < 0)
        return;
    // 16 is the length of "pixwell: serial=". With at = 0 and serial 42 the space is at 18, and
    // mid(16, 2) gives "42".
    const qsizetype space = head.indexOf(' ', at + 16);
    *serial = head.mid(at + 16, space - at - 16).toInt();
    const qsizetype s = head.indexOf("state=", at);
    qsizetype e = s + 6;
    while (e < head.size() && head[e] >= 'a' && head[e] <= 'z')
        ++e;
    *state = head.mid(s + 6, e - s - 6);
}

} // namespace testsupport
