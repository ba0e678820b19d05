// pixwell-serve under a service manager: with NOTIFY_SOCKET set (as systemd
// sets it for Type=notify) the server says READY=1 once it listens and
// STOPPING=1 when it ends, on a path socket and on an abstract one.
#include "tests/tools/pixwell-serve/ServeFixture.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <string>

using namespace servetest;

namespace {

class ServiceTest : public ServeTest {};

// A bound datagram socket, as the service manager holds one.
int BindNotifySocket(const std::string& name)
{
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, name.data(), name.size());
    if (name[0] == '@')
        a.sun_path[0] = '\0';
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), offsetof(sockaddr_un, sun_path) + name.size()) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string Receive(int fd, int timeoutMs)
{
    pollfd p {fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1)
        return {};
    char buf[256];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

TEST_F(ServiceTest, TellsTheServiceManagerWhenItListensAndWhenItStops)
{
    StartSim(1);
    const std::string path = dir.filePath("notify").toStdString();
    const std::string abstract = "@skyloom-notify-" + std::to_string(::getpid());
    for (const std::string& name : {path, abstract}) {
        SCOPED_TRACE(name);
        const int fd = BindNotifySocket(name);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        QProcessEnvironment env = Env();
        env.insert("NOTIFY_SOCKET", QString::fromStdString(name));
        TServer s;
        ASSERT_TRUE(s.Start({"--port", DevicePath(), "--listen", "127.0.0.1:0", "--band", "1"}, env));
        EXPECT_EQ(Receive(fd, 15000), "READY=1") << s.Stderr().toStdString();
        // Ready means the port answers.
        const int c = ConnectLoopback(s.Port());
        EXPECT_GE(c, 0);
        if (c >= 0)
            ::close(c);
        EXPECT_EQ(s.Stop(), 0);
        EXPECT_EQ(Receive(fd, 5000), "STOPPING=1");
        EXPECT_EQ(Receive(fd, 100), "") << "one message each";
        ::close(fd);
    }
}

} // namespace
