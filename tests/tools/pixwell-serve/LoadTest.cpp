// 200 stream clients for a minute while pictures stream at the line rate:
// none of them stalls, and the server's memory stays flat.
#include "tests/support/StreamClients.h"
#include "tests/tools/pixwell-serve/ServeFixture.h"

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
    RecordProperty("rss_start_kb", static_cast<int>(rssStart));
    RecordProperty("rss_end_kb", static_cast<int>(rssEnd));
    clients.CloseAll();
    EXPECT_EQ(server.Stop(), 0) << server.Stderr().toStdString();
}

} // namespace
