// pixwell-serve's safety rules against real clients: logins, control only
// when allowed and only from its own page, malformed and slow requests, the
// client limit.
#include "tests/tools/pixwell-serve/ServeFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <atomic>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace servetest;

namespace {

// Each test starts its own simulator and server through the base class and looks only at exit
// codes, messages and HTTP statuses, so the rules are checked from outside the process.
class SecurityTest : public ServeTest {
protected:
    // An auth file with user "ann", password "s3cret", hashed as the manual says.
    QString AuthFile(QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
    {
        // The fixed salt gives the same hash on every run. The server gets only this hash; the
        // clear password goes to curl when a test logs in.
        const TRun hash = RunProgram("/usr/bin/openssl", {"passwd", "-6", "-salt", "pixwelltest", "s3cret"});
        EXPECT_EQ(hash.code, 0) << hash.err.toStdString();
        const QString path = dir.filePath("users");
        QFile f(path);
        // All calls in one test write the same path, so a later call replaces both the contents
        // and the permissions that an earlier one left. Truncate keeps old lines from surviving.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("# users of the camera\nann:" + hash.out.trimmed() + "\n");
        f.close();
        // The mode is set last and in full. Owner read and write are in all the sets used here, so
        // the next call can open the file again.
        f.setPermissions(permissions);
        return path;
    }
    // Gives 0 when the bytes hold no complete HTTP header, which is how the tests tell a silent
    // close from a refusal.
    static int StatusOf(const QByteArray& raw) { return ParseHttpReply(raw).status; }
};

TEST_F(SecurityTest, LoginsAreRequiredOffLoopbackAndChecked)
{
    StartSim(1);
    // Off loopback without users: refused at start.
    const TRun open = RunProgram(BinDir() + "/pixwell-serve", {"--port", DevicePath(), "--listen", "0.0.0.0:0"}, 20000, Env());
    // Leaving out the user file on an open address ends with code 1; a user file that is given but
    // unacceptable ends with 11. A server that started by mistake would hold its pipes open until
    // the 20 s limit.
    EXPECT_EQ(open.code, 1);
    EXPECT_TRUE(open.err.contains("needs --auth-file")) << open.err.toStdString();
    // An auth file that others can read: refused.
    const QString loose = AuthFile(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    const TRun refused = RunProgram(BinDir() + "/pixwell-serve", {"--port", DevicePath(), "--auth-file", loose}, 20000, Env());
    EXPECT_EQ(refused.code, 11);
    EXPECT_TRUE(refused.err.contains("readable or writable by others")) << refused.err.toStdString();
    // One its group may write: any member could add a user.
    const QString shared = AuthFile(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
    const TRun groupWritable = RunProgram(BinDir() + "/pixwell-serve", {"--port", DevicePath(), "--auth-file", shared}, 20000, Env());
    EXPECT_EQ(groupWritable.code, 11);
    EXPECT_TRUE(groupWritable.err.contains("writable by its group")) << groupWritable.err.toStdString();
    // A plain password in it: refused, with the way to a hash.
    {
        QFile f(dir.filePath("plain"));
        // The entry has its own file with owner-only permissions, so neither of the permission
        // checks above can be the cause of this refusal.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("ann:s3cret\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        const TRun plain = RunProgram(BinDir() + "/pixwell-serve", {"--port", DevicePath(), "--auth-file", f.fileName()}, 20000, Env());
        EXPECT_EQ(plain.code, 11);
        EXPECT_TRUE(plain.err.contains("openssl passwd -6")) << plain.err.toStdString();
    }

    // AuthFile() runs again with its default mode and so undoes the group-writable one. Port 0
    // lets the system choose a free port, which Port() then reports.
    ASSERT_TRUE(server.Start({"--port", DevicePath(), "--listen", "0.0.0.0:0", "--auth-file", AuthFile()}, Env()));
    const QString url = QString("http://127.0.0.1:%1/status.json").arg(server.Port());
    THttpReply none = Curl({url});
    EXPECT_EQ(none.status, 401);
    EXPECT_TRUE(none.headers.value("www-authenticate").startsWith("Basic realm=\"pixwell-serve\""));
    EXPECT_EQ(Curl({"-u", "ann:wrong", url}).status, 401);
    // An unknown user gets the same status as a wrong password.
    EXPECT_EQ(Curl({"-u", "bob:s3cret", url}).status, 401);
    EXPECT_EQ(Curl({"-u", "ann:s3cret", url}).status, 200);
    // The stream has no end of its own, so curl stops after a second. Its exit code is not looked
    // at, and the status was already in the header it printed.
    EXPECT_EQ(Curl({"-u", "ann:s3cret", QString("http://127.0.0.1:%1/stream.mjpg").arg(server.Port()), "--max-time", "1"}).status, 200);
    EXPECT_EQ(server.Stop(), 0);

    // Waived on purpose.
    ASSERT_TRUE(server.Start({"--port", DevicePath(), "--listen", "0.0.0.0:0", "--no-auth"}, Env()));
    EXPECT_EQ(Curl({QString("http://127.0.0.1:%1/status.json").arg(server.Port())}).status, 200);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(SecurityTest, ControlOnlyWhenAllowedAndOnlyFromTheSameSite)
{
    StartSim(1);
    ASSERT_TRUE(StartServer({"--interval", "3600"}));
    ASSERT_TRUE(WaitForPictures(1));
    // With control off, both POST and GET give 404, as for a path that does not exist. With
    // control on, the GET below gives 405 instead.
    for (const char* path : {"/send", "/capture", "/band/1/send"}) {
        EXPECT_EQ(Curl({"--data-binary", "x", server.Url(path)}).status, 404) << path;
        EXPECT_EQ(Curl({server.Url(path)}).status, 404) << path;
    }
    EXPECT_EQ(server.Stop(), 0);

    ASSERT_TRUE(StartServer({"--interval", "3600", "--allow-control"}));
    ASSERT_TRUE(WaitForPictures(1));
    const QString send = server.Url("/send");
    // An origin includes the port, so the header that stands for the server's own page has to
    // carry the port chosen at start.
    const QString host = QString("127.0.0.1:%1").arg(server.Port());
    EXPECT_EQ(Curl({send}).status, 405);
    // Each of the two headers is tried alone: a foreign Origin or a cross-site Sec-Fetch-Site is
    // enough for a refusal.
    EXPECT_EQ(Curl({"-H", "Origin: http://evil.example", "--data-binary", "hi", send}).status, 403);
    EXPECT_EQ(Curl({"-H", "Sec-Fetch-Site: cross-site", "--data-binary", "hi", send}).status, 403);
    EXPECT_EQ(Curl({"-H", "Origin: http://" + host, "--data-binary", "", send}).status, 400) << "empty text";
    // The e with acute accent (U+00E9) is still within Latin-1; the euro sign (U+20AC) is what
    // makes this text unacceptable.
    EXPECT_EQ(Curl({"-H", "Origin: http://" + host, "--data-binary", "h\xc3\xa9llo \xe2\x82\xac", send}).status, 400) << "beyond Latin-1";
    const THttpReply same = Curl({"-H", "Origin: http://" + host, "-H", "Sec-Fetch-Site: same-origin", "--data-binary", "hi", send});
    EXPECT_EQ(same.status, 200) << same.body.toStdString();
    // Exactly one text may arrive, the accepted "hi". The count would show a request that was
    // answered with an error but passed on all the same.
    EXPECT_TRUE(sim.LogLinesWith({"answer", "type=text"}).size() == 1) << "the refused texts reached the camera";
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(SecurityTest, MalformedRequestsGetFourHundreds)
{
    StartSim(1);
    ASSERT_TRUE(StartServer({"--allow-control"}));
    ASSERT_TRUE(WaitForPictures(1));
    const QByteArray host = "Host: 127.0.0.1\r\n";
    struct TCase {
        const char* what;
        QByteArray request;
    };
    // The size cases reach their limits in different ways. "body too large" declares 100000 bytes
    // but sends 2000, so the answer cannot wait for the whole body. The chunked one declares no
    // total: its single chunk is hexadecimal 800, 2048 bytes. "huge header" is one long line,
    // "many headers" 2000 short ones.
    const TCase cases[] = {
        {"unknown method", "BREW /snapshot.png HTTP/1.1\r\n" + host + "\r\n"},
        {"DELETE", "DELETE /snapshot.png HTTP/1.1\r\n" + host + "\r\n"},
        {"huge header", "GET /snapshot.png HTTP/1.1\r\n" + host + "X-Big: " + QByteArray(40000, 'a') + "\r\n\r\n"},
        {"many headers", "GET / HTTP/1.1\r\n" + host + QByteArray("X-A: bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\r\n").repeated(2000) + "\r\n"},
        {"huge URL", "GET /" + QByteArray(60000, 'x') + " HTTP/1.1\r\n" + host + "\r\n"},
        {"no Host in 1.1", "GET / HTTP/1.1\r\n\r\n"},
        {"not HTTP", "hello there\r\n\r\n"},
        {"another site's name (rebinding)", "GET /snapshot.png HTTP/1.1\r\nHost: evil.example\r\n\r\n"},
        {"traversal", "GET /../../etc/passwd HTTP/1.1\r\n" + host + "\r\n"},
        {"traversal in a band", "GET /band/1/../../../etc/passwd HTTP/1.1\r\n" + host + "\r\n"},
        {"encoded traversal", "GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n" + host + "\r\n"},
        {"double slash", "GET //etc/passwd HTTP/1.1\r\n" + host + "\r\n"},
        {"NUL in the path", "GET /snapshot.png%00.txt HTTP/1.1\r\n" + host + "\r\n"},
        {"band out of range", "GET /band/99999999999/snapshot.png HTTP/1.1\r\n" + host + "\r\n"},
        {"body too large", "POST /send HTTP/1.1\r\n" + host + "Content-Length: 100000\r\n\r\n" + QByteArray(2000, 'a')},
        {"chunked body too large", "POST /send HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n800\r\n"
                                       + QByteArray(2048, 'a') + "\r\n0\r\n\r\n"},
        {"bad chunk", "POST /send HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"},
        {"bad length", "POST /send HTTP/1.1\r\n" + host + "Content-Length: -5\r\n\r\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A connection closed without any answer gives status 0 and fails the first check, so each
        // case needs a real 4xx reply.
        const int status = StatusOf(RawExchange(server.Port(), c.request, 8000));
        EXPECT_GE(status, 400);
        EXPECT_LT(status, 500);
    }
    // A body that stops short: the request never completes, so nothing is
    // sent to the camera, and the connection is dropped at the time-out.
    {
        const int fd = ConnectLoopback(server.Port());
        // The body is 10 bytes of the 50 declared.
        const QByteArray head = "POST /send HTTP/1.1\r\n" + host + "Content-Length: 50\r\n\r\nonly ten..";
        ASSERT_EQ(::send(fd, head.constData(), head.size(), MSG_NOSIGNAL), head.size());
        QElapsedTimer t;
        t.start();
        QByteArray got;
        char buf[1024];
        ssize_t n = 0;
        // The loop may run to 12 s, beyond the 9 s allowed below, so a late drop shows as a failed
        // check and not as a hang. An orderly close and a reset both end it through n <= 0.
        while (t.elapsed() < 12000) {
            pollfd p {fd, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                got.append(buf, n);
            }
        }
        ::close(fd);
        EXPECT_LT(t.elapsed(), 9000) << "the truncated request held its connection";
        const int status = StatusOf(got);
        // Unlike in the table above, closing without a reply (status 0) is accepted here; a
        // success status is not.
        EXPECT_TRUE(status == 0 || (status >= 400 && status < 500)) << got.toStdString();
        EXPECT_EQ(sim.LogLinesWith({"answer", "type=text"}).size(), 0);
    }
    // Asked before Stop, because a crash in any case above would otherwise show only as a failed
    // request or an odd exit code.
    EXPECT_TRUE(server.Running());
    EXPECT_EQ(Curl({server.Url("/status.json")}).status, 200);
    EXPECT_EQ(server.Stop(), 0) << server.Stderr().toStdString();
}

TEST_F(SecurityTest, ASlowSenderIsDroppedWhileAStreamGoesOn)
{
    StartSim(1);
    ASSERT_TRUE(StartServer({"--max-clients", "4"}));
    ASSERT_TRUE(WaitForPictures(1));

    std::atomic<bool> done {false};
    QByteArray streamed;
    // The thread writes streamed, so it may be read only after join. Up to that point the test
    // uses no ASSERT_: an early return would destroy a joinable thread and end the process. The
    // outer 15 s limit leaves curl room to finish by its own 9 s limit.
    std::thread reader([&] { streamed = Curl({"--max-time", "9", server.Url("/stream.mjpg")}, 15000).raw; });

    // Slow loris: a header line a second, never the end of the request.
    const int fd = ConnectLoopback(server.Port());
    // The blank line that would end the header is left out on purpose.
    const QByteArray start = "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    ::send(fd, start.constData(), start.size(), MSG_NOSIGNAL);
    QElapsedTimer t;
    t.start();
    bool dropped = false;
    while (t.elapsed() < 12000 && !dropped) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would kill the test program.
        if (::send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL) < 0)
            dropped = true;
        // The wait of up to a second also paces the sending. If the server sends an error text
        // first, the loop reads it and goes on until the close itself.
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) > 0) {
            char buf[256];
            if (::recv(fd, buf, sizeof buf, 0) <= 0)
                dropped = true;
        }
    }
    const qint64 droppedAfter = t.elapsed();
    ::close(fd);
    EXPECT_TRUE(dropped);
    // Something arrives every second, so a limit on silence longer than that would never run out.
    // The drop has to come from a limit on the request as a whole.
    EXPECT_LT(droppedAfter, 8000) << "dropped only after " << droppedAfter << " ms";
    reader.join();
    done = true;
    const std::vector<TPart> parts = ParseMultipart(ParseHttpReply(streamed).body, "pixwellframe");
    // At the line rate a picture is 0.6 s: the stream kept going all along.
    int complete = 0;
    // Nine seconds at 0.6 s a picture is 15 at best; asking for 8 leaves room for the start and a
    // busy machine. The part that curl cut off is not in the list.
    for (const TPart& p : parts)
        complete += p.state == "complete";
    EXPECT_GE(complete, 8) << parts.size() << " parts";

    // Over the limit: 503. Four connections held open, the fifth is refused.
    std::vector<int> held;
    // The stream and the slow connection are both finished by now, so these four fill the limit of
    // 4 by themselves.
    for (int i = 0; i < 4; ++i)
        held.push_back(ConnectLoopback(server.Port()));
    // connect can succeed before the server has accepted the connection, so it gets a moment to
    // count all four.
    QThread::msleep(200);
    const THttpReply busy = ParseHttpReply(RawExchange(server.Port(), "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(busy.status, 503);
    for (int h : held)
        ::close(h);
    // The server needs time to notice the closes and free the places before the next client is let
    // in.
    QThread::msleep(300);
    EXPECT_EQ(Curl({server.Url("/status.json")}).status, 200);
    EXPECT_EQ(server.Stop(), 0);
}

} // namespace
