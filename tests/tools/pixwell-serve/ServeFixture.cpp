/*
 * Runs the server and its helper programs as child processes, talks to the server through curl or
 * bare sockets, and takes the replies apart for the tests. SetUp registers the control first, then
 * a test calls StartSim and after it StartServer, since the server opens the device link that
 * StartSim makes. The server's first output line gives the address on which Url, Status and
 * WaitForPictures depend. Registry, settings, pictures and device link all live in the test's
 * temporary directory, to which Env points the children. Waiting is done in short polls against a
 * deadline.
 */
#include "tests/tools/pixwell-serve/ServeFixture.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Pty.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace servetest {

namespace {

// program with args, stdout and stderr on the given descriptors; the
// environment is set in the child only.
pid_t Spawn(const QString& program, const QStringList& args, const QProcessEnvironment& env, int outFd, int errFd)
{
    return pid_t(testsupport::SpawnProgram(QStringList {program} + args, env.toStringList(), outFd, errFd));
}

} // namespace

QString BinDir()
{
    // Empty when the variable is not set; program paths then start at the root directory and the
    // programs are not found there.
    return qEnvironmentVariable("SKYLOOM_BIN_DIR");
}

// The code is -1 when the program could not be spawned. Output read before a time-out is kept.
TRun RunProgram(const QString& program, const QStringList& args, int timeoutMs, const QProcessEnvironment& env)
{
    TRun r;
    int out[2], err[2];
    // Close-on-exec matters because tests run programs from two threads at once: a child that
    // inherited another's write end would hold back the end of that output.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return r;
    // The parent gives up its write ends right after this, or the reads below would never see the
    // end of the output.
    const pid_t pid = Spawn(program, args, env, out[1], err[1]);
    ::close(out[1]);
    ::close(err[1]);
    QElapsedTimer t;
    t.start();
    bool outOpen = true, errOpen = true;
    // Both pipes are drained together. Reading one to its end first could block forever, with the
    // child stuck on a full second pipe.
    while ((outOpen || errOpen) && t.elapsed() < timeoutMs) {
        pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        if (::poll(p, 2, 50) <= 0)
            continue;
        char buf[65536];
        for (int i = 0; i < 2; ++i) {
            // A hang-up may come without POLLIN; the read that follows then returns 0 and marks
            // the pipe as ended.
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
            if (n > 0)
                (i == 0 ? r.out : r.err).append(buf, n);
            else if (n == 0 || errno != EINTR)
                (i == 0 ? outOpen : errOpen) = false;
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    // A child that still holds a pipe open at the deadline gets a wait of 0. One that closed both
    // gets up to timeoutMs to exit, so the call can last about twice that.
    r.code = pid > 0 ? testsupport::WaitProgram(pid, outOpen || errOpen ? 0 : timeoutMs) : -1;
    return r;
}

// Status stays 0 if there is no complete header. The body is whatever follows the header, neither
// checked against Content-Length nor unchunked.
THttpReply ParseHttpReply(const QByteArray& raw)
{
    THttpReply r;
    r.raw = raw;
    QByteArray rest = raw;
    // curl -i shows a 100 Continue before the real answer.
    for (;;) {
        const qsizetype end = rest.indexOf("\r\n\r\n");
        // If only a 100 arrived and the real answer is missing, this returns status 100 with an
        // empty body.
        if (end < 0 || !rest.startsWith("HTTP/"))
            return r;
        const QList<QByteArray> lines = rest.left(end).split('\n');
        // "HTTP/1.1 404 Not Found" gives 404; a line without a second word gives 0.
        r.status = lines[0].split(' ').value(1).toInt();
        r.headers.clear();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Header names are case-insensitive in HTTP, so they are stored in lower case and must
            // be looked up that way. Of repeated headers the last one wins.
            if (colon > 0)
                r.headers[QString::fromLatin1(line.left(colon)).toLower()] = QString::fromLatin1(line.mid(colon + 1).trimmed());
        }
        rest = rest.mid(end + 4);
        if (r.status != 100)
            break;
    }
    r.body = rest;
    return r;
}

THttpReply Curl(const QStringList& args, int timeoutMs)
{
    // The -i option puts the headers into the output for the parser, and --noproxy keeps proxy
    // settings in the environment from diverting local requests. curl's exit code is dropped: a
    // failed connection shows as status 0.
    const TRun run = RunProgram("/usr/bin/curl", QStringList {"-s", "-i", "--noproxy", "*"} + args, timeoutMs);
    return ParseHttpReply(run.out);
}

// The caller owns the descriptor and closes it; -1 means no connection.
int ConnectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QByteArray RawExchange(int port, const QByteArray& request, int timeoutMs)
{
    const int fd = ConnectLoopback(port);
    if (fd < 0)
        return {};
    qsizetype sent = 0;
    // send may take only part of a large request, so the rest is offered again from where it
    // stopped.
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.constData() + sent, static_cast<size_t>(request.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;   // the server may answer and close before taking it all
        sent += n;
    }
    const QByteArray got = ReadFrom(fd, timeoutMs);
    ::close(fd);
    return got;
}

// Returns what has arrived when the marker is seen, the peer closes, an error occurs or time runs
// out. The result may run past the marker. The closed flag tells an ended connection, errors
// included, from a time-out.
QByteArray ReadFrom(int fd, int timeoutMs, const QByteArray& until, bool* closed)
{
    QByteArray got;
    QElapsedTimer t;
    t.start();
    if (closed)
        *closed = false;
    while (t.elapsed() < timeoutMs && (until.isEmpty() || !got.contains(until))) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buf[8192];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            if (closed)
                *closed = true;
            break;
        }
        got.append(buf, n);
    }
    return got;
}

// A part counts only once the delimiter after it has arrived, so the last one in a cut-off stream
// is left out. A body that does not begin with the boundary gives no parts.
std::vector<TPart> ParseMultipart(const QByteArray& body, const QByteArray& boundary)
{
    std::vector<TPart> parts;
    const QByteArray first = "--" + boundary + "\r\n";
    const QByteArray delimiter = "\r\n--" + boundary + "\r\n";
    if (!body.startsWith(first))
        return parts;
    qsizetype pos = first.size();
    for (;;) {
        const qsizetype headersEnd = body.indexOf("\r\n\r\n", pos);
        if (headersEnd < 0)
            break;
        const qsizetype end = body.indexOf(delimiter, headersEnd + 4);
        if (end < 0)
            break;   // the part the reading stopped in
        TPart part;
        for (const QByteArray& line : body.mid(pos, headersEnd - pos).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                part.headers[QString::fromLatin1(line.left(colon)).trimmed().toLower()] =
                    QString::fromLatin1(line.mid(colon + 1).trimmed());
        }
        // The line break before the boundary belongs to the delimiter, not the picture. With
        // headersEnd 60 and end 160, the body starts at 64 and is 96 bytes long.
        part.body = body.mid(headersEnd + 4, end - headersEnd - 4);
        part.image.loadFromData(part.body, "JPG");
        // The picture carries its own state as text: "serial=7 state=complete" gives 7 and
        // "complete". If the JPEG does not load, the text is empty and both fields keep their
        // defaults.
        for (const QString& word : part.image.text("pixwell").split(' ')) {
            if (word.startsWith("serial="))
                part.serial = word.mid(7).toInt();
            else if (word.startsWith("state="))
                part.state = word.mid(6);
        }
        parts.push_back(part);
        pos = end + delimiter.size();
    }
    return parts;
}

double MeanDifference(const QImage& a, const QImage& b)
{
    // Pictures that cannot be compared get 255, the largest possible mean, so they fail any check
    // for closeness.
    if (a.isNull() || a.size() != b.size())
        return 255;
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        // Rows are fetched one by one because QImage pads each to a multiple of 4 bytes; the
        // padding is not counted.
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 3; ++i)
            sum += std::abs(int(p[i]) - int(q[i]));
    }
    return sum / (x.width() * x.height() * 3.0);
}

// Both are brought to one format first, so a difference in storage alone does not count. Two null
// pictures are not the same.
bool SamePixels(const QImage& a, const QImage& b)
{
    return !a.isNull() && a.size() == b.size()
           && a.convertToFormat(QImage::Format_RGB32) == b.convertToFormat(QImage::Format_RGB32);
}

TServer::~TServer()
{
    // A test that leaves early through ASSERT_ would otherwise leave its server running.
    Stop(3000);
}

bool TServer::Start(const QStringList& args, const QProcessEnvironment& env)
{
    Stop();
    errFile_ = dir_.filePath("stderr.txt");
    // Errors go to a file, not a pipe: nobody has to drain it, and Stderr() can read it while the
    // server runs or after it ended.
    const int err = ::open(QFile::encodeName(errFile_).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int out[2];
    if (err < 0 || ::pipe2(out, O_CLOEXEC) != 0)
        return false;
    pid_ = Spawn(BinDir() + "/pixwell-serve", args, env, out[1], err);
    ::close(out[1]);
    ::close(err);
    QByteArray first;
    QElapsedTimer t;
    t.start();
    // Ends at the first full line, at 20 s, or when the server exits and its output closes.
    while (!first.contains('\n') && t.elapsed() < 20000) {
        pollfd p {out[0], POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buf[512];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        first.append(buf, n);
    }
    ::close(out[0]);
    url_ = QString::fromLocal8Bit(first.left(first.indexOf('\n'))).trimmed();
    port_ = url_.section(':', -1).remove('/').toInt();
    if (port_ <= 0) {
        ADD_FAILURE() << "pixwell-serve said no address; stderr: " << Stderr().toStdString();
        Stop();
        return false;
    }
    return true;
}

int TServer::Stop(int timeoutMs)
{
    if (pid_ <= 0)
        return -1;
    const int code = testsupport::StopProgram(pid_, timeoutMs);
    // Clearing the id makes a second Stop return -1 instead of signalling a process that may by
    // then be another.
    pid_ = 0;
    return code;
}

bool TServer::Running()
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    // waitpid gives 0 only while the child has not ended.
    return ::waitpid(pid_, &status, WNOHANG) == 0;
}

QString TServer::Url(const QString& path) const
{
    // The address ends in a slash and the path begins with one, so one of the two is dropped.
    return url_.left(url_.size() - 1) + path;
}

QByteArray TServer::Stderr() const
{
    QFile f(errFile_);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

long TServer::RssKb() const
{
    QFile f(QString("/proc/%1/status").arg(pid_));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmRSS:   5124 kB" gives 5124.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

void ServeTest::SetUp()
{
    ASSERT_TRUE(dir.isValid());
    // Registration runs with Env(), so it writes the class registry in this test's directory, the
    // same one the server reads later.
    const TRun reg = RunProgram(BinDir() + "/regsvr32", {"/s", BinDir() + "/pixwellcontrol.ocx"}, 30000, Env());
    ASSERT_EQ(reg.code, 0) << reg.err.toStdString();
}

QProcessEnvironment ServeTest::Env() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SKYLOOM_CLASS_REGISTRY", dir.filePath("classes.ini"));
    env.insert("HOME", dir.path());
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.remove("QT_QPA_PLATFORM");   // the program picks offscreen by itself
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("PIXWELL_COM1");
    for (int k = 2; k <= 8; ++k)
        env.insert(QString("PIXWELL_COM%1").arg(k), dir.filePath(QString("no-device-%1").arg(k)));
    return env;
}

void ServeTest::StartSim(int band, QStringList args)
{
    for (int i = 1; i <= 3; ++i) {
        QImage pic(192, 120, QImage::Format_RGB32);
        // The offsets depend on i, so the three pictures differ everywhere: the top left pixel is
        // (40, 17, 90) in the first and (120, 51, 14) in the third, where 270 wraps to 14.
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 192; ++x)
                pic.setPixel(x, y, qRgb((x * 2 + 40 * i) & 255, (y * 2 + 17 * i) & 255, ((x + y) / 2 + 90 * i) & 255));
        const QString file = dir.filePath(QString("src%1.png").arg(i));
        ASSERT_TRUE(pic.save(file));
        args << "--image" << file;
    }
    args << "--band" << QString::number(band) << "--dump-expected" << dir.filePath("exp%n.png");
    ASSERT_TRUE(sim.Start(args)) << sim.Error().toStdString();
    PointDeviceAtSim();
}

void ServeTest::PointDeviceAtSim()
{
    // QFile::link fails if the name exists, so the old link goes first. The server keeps one
    // device name even when the simulator's own path changes.
    QFile::remove(DevicePath());
    ASSERT_TRUE(QFile::link(SimPath(), DevicePath()));
}

QImage ServeTest::Expected(int n) const
{
    return QImage(dir.filePath(QString("exp%1.png").arg(n)));
}

bool ServeTest::StartServer(const QStringList& args)
{
    // The test's own options come after the fixed ones, and port 0 avoids clashes between servers.
    return server.Start(QStringList {"--port", DevicePath(), "--listen", "127.0.0.1:0"} + args, Env());
}

QJsonObject ServeTest::Status()
{
    const THttpReply r = Curl({"--max-time", "5", server.Url("/status.json")});
    // A failed request or a body that is not JSON gives an empty object.
    return QJsonDocument::fromJson(r.body).object();
}

bool ServeTest::WaitForPictures(int complete, int timeoutMs, int bandIndex)
{
    QElapsedTimer t;
    t.start();
    // The deadline is looked at between requests only, and one request may take up to 5 s, so the
    // wait can overrun by that much.
    while (t.elapsed() < timeoutMs) {
        const QJsonObject s = Status();
        if (s["bands"].toArray()[bandIndex].toObject()["complete"].toInt() >= complete)
            return true;
        QThread::msleep(100);
    }
    return false;
}

} // namespace servetest
