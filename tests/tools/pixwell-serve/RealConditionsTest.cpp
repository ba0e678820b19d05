// pixwell-serve under real conditions: viewers who leave while nothing comes,
// floods of connections, stopping under load, slow password hashes, control
// requests that give up, other sites' names and requests, request framing
// and the documented limits. Real server, raw sockets and curl.
#include "tests/tools/pixwell-serve/ServeFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QThread>

#include <crypt.h>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace servetest;

namespace {

// What came on fd until the end of the answer's head (or a close, or the time).
QByteArray ReadHead(int fd, int timeoutMs)
{
    return ReadFrom(fd, timeoutMs, "\r\n\r\n");
}

// True when the server closes fd within timeoutMs (whatever it sent before).
bool ClosedByServer(int fd, int timeoutMs)
{
    bool closed = false;
    ReadFrom(fd, timeoutMs, {}, &closed);
    return closed;
}

int SendRequest(int port, const QByteArray& request)
{
    const int fd = ConnectLoopback(port);
    if (fd >= 0)
        ::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL);
    return fd;
}

QByteArray Get(const char* path)
{
    return QByteArray("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

class RealConditionsTest : public ServeTest {
protected:
    // The distinct texts camsim saw on the line (heard or not).
    QSet<QString> TextsOnTheLine() const
    {
        QSet<QString> texts;
        for (const QString& line : sim.LogLinesWith({"frame", "type=text"}))
            texts << testsupport::TCamSim::Field(line, "text");
        return texts;
    }
};

TEST_F(RealConditionsTest, ViewersWhoLeaveWhileNoPictureComesAreFreed)
{
    // The camera answers on band 1, the server asks on band 6: no picture
    // ever comes, so every stream waits.
    StartSim(1);
    ASSERT_TRUE(StartServer({"--band", "6", "--max-clients", "4", "--on-demand"}));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 4; ++i) {
            const int fd = SendRequest(server.Port(), Get("/stream.mjpg"));
            EXPECT_EQ(ParseHttpReply(ReadHead(fd, 3000)).status, 200) << "stream " << i;
            ::close(fd);   // a reloaded page, curl -m1
        }
        // Gone within a few seconds: everybody is served again, no ghost
        // counts, and the camera stops.
        QElapsedTimer t;
        t.start();
        QJsonObject s;
        while (t.elapsed() < 8000) {
            s = Status();
            if (s["streams"].toInt() == 0 && s["clients"].toInt() == 1 && !s["capturing"].toBool())
                break;
            QThread::msleep(200);
        }
        EXPECT_EQ(s["streams"].toInt(), 0);
        EXPECT_EQ(s["clients"].toInt(), 1);
        EXPECT_FALSE(s["capturing"].toBool()) << "the ghosts keep the camera capturing";
    }
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(RealConditionsTest, BeyondTheLimitEveryClientGetsA503AndIdleConnectionsGo)
{
    StartSim(1);
    ASSERT_TRUE(StartServer({"--max-clients", "4"}));
    ASSERT_TRUE(WaitForPictures(1));
    // Far more idle connections than the limit (and the library's own margin).
    std::vector<int> idle;
    for (int i = 0; i < 60; ++i)
        idle.push_back(ConnectLoopback(server.Port()));
    QThread::msleep(300);
    for (int i = 0; i < 10; ++i) {
        const int fd = SendRequest(server.Port(), Get("/status.json"));
        const THttpReply r = ParseHttpReply(ReadHead(fd, 3000));
        EXPECT_EQ(r.status, 503) << "request " << i << ": " << r.raw.toStdString();
        EXPECT_EQ(r.headers.value("cache-control"), "no-store");
        ::close(fd);
    }
    // Idle connections that send no request go within the request time-out.
    int closed = 0;
    for (int fd : idle) {
        closed += ClosedByServer(fd, closed == 0 ? 9000 : 500);
        ::close(fd);
    }
    EXPECT_EQ(closed, 60);
    EXPECT_EQ(Curl({server.Url("/status.json")}).status, 200);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(RealConditionsTest, StoppingUnderSnapshotLoadOnASilentBandEndsCleanly)
{
    StartSim(1);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(StartServer({"--band", "6", "--on-demand"}));
        // Snapshots keep coming, before and while it stops; each waits for
        // a picture that never comes.
        std::atomic<bool> stop {false};
        std::vector<int> waiting[3];
        std::vector<std::thread> load;
        for (std::vector<int>& fds : waiting)
            load.emplace_back([&] {
                const int port = server.Port();
                // Two at a time on a connection: the second comes up as the first is answered.
                while (!stop && fds.size() < 100) {
                    fds.push_back(SendRequest(port, Get("/snapshot.jpg") + Get("/snapshot.png")));
                    QThread::msleep(1);
                }
            });
        QThread::msleep(150 + 20 * (round % 5));
        EXPECT_EQ(server.Stop(), 0) << server.Stderr().toStdString();
        stop = true;
        for (std::thread& t : load)
            t.join();
        int answered = 0;
        for (const std::vector<int>& fds : waiting)
            for (int fd : fds) {
                const int status = ParseHttpReply(ReadHead(fd, 50)).status;
                EXPECT_TRUE(status == 503 || status == 0) << status;
                answered += status == 503;
                ::close(fd);
            }
        EXPECT_GT(answered, 0) << "what waited was not told";
    }
}

TEST_F(RealConditionsTest, ASlowPasswordHashDoesNotStallOtherClients)
{
    StartSim(1);
    // ann: a quick hash; slow: one that takes about a second to check.
    auto hash = [](const char* password, const char* setting) {
        crypt_data data {};
        return QByteArray(crypt_r(password, setting, &data));
    };
    QElapsedTimer t;
    t.start();
    const QByteArray slow = hash("right", "$6$rounds=1000000$pixwelltest$");
    const qint64 slowMs = t.elapsed();
    const QString users = dir.filePath("users");
    {
        QFile f(users);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("ann:" + hash("s3cret", "$6$pixwelltest$") + "\nslow:" + slow + "\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    ASSERT_TRUE(StartServer({"--auth-file", users}));
    const QString status = server.Url("/status.json");
    ASSERT_EQ(Curl({"-u", "ann:s3cret", status}).status, 200);

    // Wrong guesses for the slow user from several connections at once.
    std::vector<std::thread> guessers;
    std::atomic<int> refused {0};
    for (int i = 0; i < 4; ++i)
        guessers.emplace_back([&, i] {
            if (Curl({"-u", QString("slow:guess%1").arg(i), status}, 60000).status == 401)
                ++refused;
        });
    QThread::msleep(100);
    // Meanwhile a logged-in client is answered at once, every time.
    qint64 worst = 0;
    for (int i = 0; i < 5; ++i) {
        t.restart();
        EXPECT_EQ(Curl({"-u", "ann:s3cret", status}).status, 200);
        worst = std::max(worst, t.elapsed());
        QThread::msleep(200);
    }
    for (std::thread& g : guessers)
        g.join();
    EXPECT_EQ(refused, 4);
    EXPECT_LT(worst, std::max<qint64>(slowMs / 2, 300)) << "a check of " << slowMs << " ms held the others";
    // The right password still works (after the back-off of the failures).
    EXPECT_EQ(Curl({"-u", "slow:right", status}, 60000).status, 200);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(RealConditionsTest, AControlRequestThatGivesUpTakesItsTextAlong)
{
    // A silent band: each text waits its full reply time, so they queue.
    StartSim(1);
    ASSERT_TRUE(StartServer({"--band", "6", "--allow-control", "--interval", "3600"}));
    std::vector<std::thread> askers;
    for (int i = 0; i < 5; ++i) {
        askers.emplace_back([this, i] {
            Curl({"--max-time", "1", "--data-binary", QString("text %1").arg(i), server.Url("/send")});
        });
        QThread::msleep(50);
    }
    for (std::thread& a : askers)
        a.join();
    // Long enough for all five to have gone out had they stayed queued.
    QThread::msleep(5 * 3000);
    const QSet<QString> sent = TextsOnTheLine();
    EXPECT_LE(sent.size(), 2) << "texts of clients that gave up were still sent: " << sent.values().join(' ').toStdString();
    EXPECT_GE(sent.size(), 1);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(RealConditionsTest, WithoutUsersOnlyAddressesAndAllowedNamesAreAnswered)
{
    StartSim(1);
    ASSERT_TRUE(server.Start({"--port", DevicePath(), "--listen", "0.0.0.0:0", "--no-auth", "--allow-control",
                              "--allow-host", "Cam.Example", "--interval", "3600"}, Env()));
    ASSERT_TRUE(WaitForPictures(1));
    const QString port = QString::number(server.Port());
    const QString url = "http://127.0.0.1:" + port;
    struct TCase {
        const char* host;
        int status;
    };
    const TCase cases[] = {
        {"evil.example", 403},
        {"evil.example:80", 403},
        {"cam.example", 200},
        {"localhost", 200},
        {"192.0.2.7", 200},
        {"[::1]", 200},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(Curl({"-H", QString("Host: %1").arg(c.host), url + "/snapshot.jpg"}).status, c.status);
    }
    // The rebinding page sends a text through a name of its own: refused, not sent.
    EXPECT_EQ(Curl({"-H", "Host: evil.example", "-H", "Origin: http://evil.example", "--data-binary", "rebound",
                    url + "/send"}).status, 403);
    EXPECT_FALSE(TextsOnTheLine().contains("rebound"));
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(RealConditionsTest, CrossSitePictureRequestsWakeNoOnDemandCamera)
{
    StartSim(1);
    ASSERT_TRUE(StartServer({"--on-demand", "--interval", "1"}));
    QThread::msleep(1500);
    const int asked = sim.LogLinesWith({"frame", "type=image"}).size();
    for (const char* path : {"/snapshot.jpg", "/snapshot.png", "/stream.mjpg"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Curl({"--max-time", "3", "-H", "Sec-Fetch-Site: cross-site", "-H", "Sec-Fetch-Mode: no-cors",
                        server.Url(path)}).status, 403);
        EXPECT_EQ(Curl({"--max-time", "3", "-H", "Sec-Fetch-Site: same-site", "-H", "Sec-Fetch-Mode: cors",
                        server.Url(path)}).status, 403);
    }
    QThread::msleep(1500);
    EXPECT_EQ(sim.LogLinesWith({"frame", "type=image"}).size(), asked) << "a cross-site request made the camera capture";
    // Our own page, and a link followed from elsewhere, still get the picture.
    EXPECT_EQ(Curl({"--max-time", "8", "-H", "Sec-Fetch-Site: same-origin", server.Url("/snapshot.jpg")}).status, 200);
    EXPECT_EQ(Curl({"--max-time", "8", "-H", "Sec-Fetch-Site: cross-site", "-H", "Sec-Fetch-Mode: navigate",
                    server.Url("/snapshot.jpg")}).status, 200);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(RealConditionsTest, AmbiguousFramingIsA400WithTheUsualHeaders)
{
    StartSim(1);
    const QString users = dir.filePath("users");
    {
        const TRun hash = RunProgram("/usr/bin/openssl", {"passwd", "-6", "-salt", "pixwelltest", "s3cret"});
        QFile f(users);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("ann:" + hash.out.trimmed() + "\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    ASSERT_TRUE(StartServer({"--allow-control", "--auth-file", users}));
    const QByteArray host = "Host: 127.0.0.1\r\n";
    const QByteArray login = "Authorization: Basic " + QByteArray("ann:s3cret").toBase64() + "\r\n";
    struct TCase {
        const char* what;
        QByteArray request;
    };
    const TCase cases[] = {
        {"two lengths", "POST /send HTTP/1.1\r\n" + host + login + "Content-Length: 2\r\nContent-Length: 40\r\n\r\nhi"},
        {"length and chunks", "POST /send HTTP/1.1\r\n" + host + login
                                  + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n"},
        {"two Hosts", "GET /status.json HTTP/1.1\r\n" + host + login + "Host: evil.example\r\n\r\n"},
        {"raw NUL in the path", QByteArray("GET /snapshot.jpg\0.txt HTTP/1.1\r\n", 33) + host + login + "\r\n"},
        {"NUL in the password", "GET /status.json HTTP/1.1\r\n" + host + "Authorization: Basic "
                                    + QByteArray("ann:s3cret\0x", 12).toBase64() + "\r\n\r\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const THttpReply r = ParseHttpReply(RawExchange(server.Port(), c.request, 3000));
        EXPECT_EQ(r.status, c.what == std::string("NUL in the password") ? 401 : 400) << r.raw.toStdString();
        EXPECT_EQ(r.headers.value("cache-control"), "no-store");
        EXPECT_EQ(r.headers.value("x-content-type-options"), "nosniff");
    }
    // Lengths that are not numbers: refused by the library itself, with a status line.
    for (const char* length : {"abc", "-1", "0x10", "99999999999999999999999"}) {
        SCOPED_TRACE(length);
        const QByteArray raw = RawExchange(server.Port(), "POST /send HTTP/1.1\r\n" + host + login
                                                              + "Content-Length: " + length + "\r\n\r\nhi", 3000);
        const int status = ParseHttpReply(raw).status;
        EXPECT_TRUE(status == 400 || status == 413) << raw.toStdString();
    }
    EXPECT_TRUE(TextsOnTheLine().isEmpty());
    // The scheme's name in any case.
    EXPECT_EQ(Curl({"-H", "Authorization: basic " + QString::fromLatin1(QByteArray("ann:s3cret").toBase64()),
                    server.Url("/status.json")}).status, 200);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(RealConditionsTest, TheDocumentedLimitsAreTheOnesThatApply)
{
    StartSim(1);
    ASSERT_TRUE(StartServer({}));
    const QByteArray host = "Host: 127.0.0.1\r\n";
    struct TCase {
        const char* what;
        QByteArray request;
        int status;
    };
    const TCase cases[] = {
        {"450 short header lines", "GET /status.json HTTP/1.1\r\n" + host + QByteArray("X-A: bbbbb\r\n").repeated(450) + "\r\n", 200},
        {"30 KB of headers", "GET /status.json HTTP/1.1\r\n" + host + QByteArray("X-A: " + QByteArray(95, 'b') + "\r\n").repeated(300) + "\r\n", 200},
        {"a 2 KB query", "GET /status.json?" + QByteArray("a=b&").repeated(512) + " HTTP/1.1\r\n" + host + "\r\n", 200},
        {"headers over 32 KB", "GET /status.json HTTP/1.1\r\n" + host + QByteArray("X-A: " + QByteArray(95, 'b') + "\r\n").repeated(340) + "\r\n", 431},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = SendRequest(server.Port(), c.request);
        const THttpReply r = ParseHttpReply(ReadHead(fd, 5000));
        ::close(fd);
        EXPECT_EQ(r.status, c.status) << r.raw.left(300).toStdString();
        EXPECT_EQ(r.headers.value("cache-control"), "no-store");
    }
    EXPECT_EQ(server.Stop(), 0);
}

} // namespace
