#pragma once
// pixwell-serve as a user runs it: the built control module registered in a
// private class registry, camsim on a pseudo-terminal as the camera, the
// server on a free loopback port (port 0, read back from its first line), and
// real clients (curl, ffprobe, raw sockets). Every process is started with
// fork and exec and stopped by the test.
#include "tests/support/CamSim.h"

#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/types.h>

#include <vector>

namespace servetest {

struct TRun {
    int code = -1;   // -1: did not end by itself (killed at the time-out) or crashed
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end (killed after timeoutMs), stdin from input.
TRun RunProgram(const QString& program, const QStringList& args, int timeoutMs = 30000,
                const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

struct THttpReply {
    int status = 0;
    QMap<QString, QString> headers;   // lower-case names
    QByteArray body;
    QByteArray raw;
};
THttpReply ParseHttpReply(const QByteArray& raw);

// curl -s -i with the given arguments (the URL among them).
THttpReply Curl(const QStringList& args, int timeoutMs = 20000);

// One request written as given to 127.0.0.1:port; what came back until the
// server closed or timeoutMs passed.
QByteArray RawExchange(int port, const QByteArray& request, int timeoutMs = 5000);
// What came on fd until the peer closed (closed set), `until` came, or timeoutMs passed.
QByteArray ReadFrom(int fd, int timeoutMs, const QByteArray& until = {}, bool* closed = nullptr);
// A connected socket to 127.0.0.1:port (-1 on failure).
int ConnectLoopback(int port);

struct TPart {
    QMap<QString, QString> headers;
    QByteArray body;
    QImage image;
    int serial = 0;   // from the JPEG's comment "serial=N state=S"
    QString state;
};
// The parts of a multipart/x-mixed-replace body (those followed by the next
// boundary), decoded.
std::vector<TPart> ParseMultipart(const QByteArray& body, const QByteArray& boundary);

// Mean absolute difference per channel, 0..255; 255 for a size mismatch.
double MeanDifference(const QImage& a, const QImage& b);
bool SamePixels(const QImage& a, const QImage& b);

class TServer {
public:
    ~TServer();
    // Starts pixwell-serve; false (and a test failure) when it does not say its address.
    bool Start(const QStringList& args, const QProcessEnvironment& env);
    // SIGTERM and wait; the exit code (-1 when it had to be killed).
    int Stop(int timeoutMs = 10000);
    bool Running();
    pid_t Pid() const { return pid_; }
    int Port() const { return port_; }
    QString Url(const QString& path = "/") const;
    QByteArray Stderr() const;
    long RssKb() const;

private:
    pid_t pid_ = 0;
    int port_ = 0;
    QString url_;
    QString errFile_;
    QTemporaryDir dir_;
};

class ServeTest : public ::testing::Test {
protected:
    void SetUp() override;
    // The environment of every program: a private registry and home, and
    // port slots on devices that do not exist.
    QProcessEnvironment Env() const;
    // camsim on `band` with pictures made for this test; the expected
    // pictures are dumped as exp<n>.png.
    void StartSim(int band, QStringList args = {});
    QString SimPath() const { return QString::fromStdString(sim.SlavePath()); }
    QImage Expected(int n) const;
    // The server on the simulator (through a symbolic link, so the device can
    // come back under the same path), on 127.0.0.1 port 0, plus args.
    bool StartServer(const QStringList& args);
    QString DevicePath() const { return dir.filePath("camera"); }
    void PointDeviceAtSim();
    // Waits until status.json says the server has this many complete pictures.
    bool WaitForPictures(int complete, int timeoutMs = 15000, int bandIndex = 0);
    QJsonObject Status();

    QTemporaryDir dir;
    testsupport::TCamSim sim;
    TServer server;
};

QString BinDir();

} // namespace servetest
