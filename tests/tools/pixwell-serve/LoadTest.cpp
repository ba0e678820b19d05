// 200 stream clients for a minute while pictures stream at the line rate,
// and one more that never reads: none of the 200 stalls, the one that does
// not read is dropped, and the server's memory stays flat.
#include "tests/support/StreamClients.h"
#include "tests/tools/pixwell-serve/ServeFixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace servetest;
using testsupport::TStreamClients;

namespace {

constexpr int Clients = 200;

class LoadTest : public ServeTest {};

TEST_F(LoadTest, TwoHundredStreamsForAMinute)
{
    StartSim(1);
    ASSERT_TRUE(StartServer({"--max-clients", "250"}));
    ASSERT_TRUE(WaitForPictures(1));
    TStreamClients clients;
    QString error;
    ASSERT_TRUE(clients.Connect(server.Port(), "/stream.mjpg", Clients, &error)) << error.toStdString();
    // A small receive buffer, set before connecting so the window stays
    // small: the server notices the stall after seconds, not megabytes.
    const int stalled = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(server.Port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const QByteArray request = "GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(stalled, request.constData(), request.size(), MSG_NOSIGNAL), request.size());

    // Warm up, then the minute: memory is sampled after the warm-up and at the end.
    clients.Run(5000);
    const long rssStart = server.RssKb();
    for (TStreamClients::TClient& c : clients.Clients())
        c.longestGapUs = 0;
    long long framesBefore = 0;
    for (const auto& c : clients.Clients())
        framesBefore += c.frames;
    clients.Run(55000);
    const long rssEnd = server.RssKb();

    // At the line rate a picture ends every 0.6 s and frames come far more
    // often; a client that waited seconds for one was held up.
    long long frames = 0;
    for (int i = 0; i < Clients; ++i) {
        const TStreamClients::TClient& c = clients.Clients()[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(c.status, 200);
        EXPECT_FALSE(c.closed);
        EXPECT_LT(c.longestGapUs, 3000000) << "client " << i << " stalled";
        frames += c.frames;
    }
    frames -= framesBefore;
    EXPECT_GT(frames, Clients * 55LL) << "fewer than a frame a second per client";
    const long growthKb = rssEnd - rssStart;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed memory in quarantine, so its growth says nothing.
    (void)growthKb;
#else
    EXPECT_LT(growthKb, 4096) << "resident memory grew from " << rssStart << " KB to " << rssEnd << " KB";
#endif
    // The client that never read was dropped long ago: the server counts
    // the 200 streams (and this status request) only.
    const QJsonObject status = Status();
    EXPECT_EQ(status["streams"].toInt(), Clients) << "a client that takes nothing was kept";
    EXPECT_EQ(status["clients"].toInt(), Clients + 1);
    ::close(stalled);
    RecordProperty("rss_start_kb", static_cast<int>(rssStart));
    RecordProperty("rss_end_kb", static_cast<int>(rssEnd));
    clients.CloseAll();
    EXPECT_EQ(server.Stop(), 0) << server.Stderr().toStdString();
}

} // namespace
