// The live page behind a reverse proxy, as the manual sets one up: Debian's
// nginx, started by the test without privileges on loopback, with TLS (a
// certificate made for the test) and the server under the path /camera/.
// Headless Chromium shows the picture through it and sends a text from the
// page; another site's request is still refused.
#include "tests/support/ChildProcess.h"
#include "tests/tools/pixwell-serve/Chromium.h"
#include "tests/tools/pixwell-serve/ServeFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace servetest;

namespace {

int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), size) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
        a.sin_port = 0;
    ::close(fd);
    return ntohs(a.sin_port);
}

// The manual's configuration, with this test's paths and ports.
QByteArray NginxConfig(const QString& dir, int port, int serverPort)
{
    QString conf = R"(worker_processes 1;
pid @DIR@/nginx.pid;
error_log @DIR@/error.log;
events { worker_connections 64; }
http {
  access_log @DIR@/access.log;
  client_body_temp_path @DIR@/body;
  proxy_temp_path @DIR@/proxy;
  fastcgi_temp_path @DIR@/fastcgi;
  uwsgi_temp_path @DIR@/uwsgi;
  scgi_temp_path @DIR@/scgi;
  # The browser's Origin is this proxy's own https one, which the server
  # cannot know: such a request goes on without it; any other Origin goes on
  # as it came, and the server refuses it.
  map "$http_origin|$scheme://$http_host" $skyloom_origin {
    "~^(?<origin>[^|]+)\|\k<origin>$" "";
    default $http_origin;
  }
  server {
    listen 127.0.0.1:@PORT@ ssl;
    ssl_certificate @DIR@/cert.pem;
    ssl_certificate_key @DIR@/key.pem;
    location /camera/ {
      proxy_pass http://127.0.0.1:@SERVER@/;
      proxy_http_version 1.1;
      proxy_buffering off;
      proxy_read_timeout 1h;
      proxy_set_header Origin $skyloom_origin;
    }
  }
}
)";
    if (::geteuid() == 0)   // a master run by root would hand the workers to nobody
        conf.prepend("user root;\n");
    return conf.replace("@DIR@", dir).replace("@PORT@", QString::number(port)).replace("@SERVER@", QString::number(serverPort)).toUtf8();
}

class ProxyTest : public ServeTest {};

TEST_F(ProxyTest, TheLivePageWorksBehindNginxWithTlsUnderASubPath)
{
    StartSim(4);
    ASSERT_TRUE(StartServer({"--band", "4", "--interval", "3600", "--allow-control"}));
    ASSERT_TRUE(WaitForPictures(1));

    const QString ngx = dir.filePath("nginx");
    ASSERT_TRUE(QDir().mkpath(ngx));
    const TRun cert = RunProgram("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
                                             "-keyout", ngx + "/key.pem", "-out", ngx + "/cert.pem"});
    ASSERT_EQ(cert.code, 0) << cert.err.toStdString();
    const int port = FreePort();
    ASSERT_GT(port, 0);
    QFile conf(ngx + "/nginx.conf");
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write(NginxConfig(ngx, port, server.Port()));
    conf.close();
    const long nginx = testsupport::StartProgram({"/usr/sbin/nginx", "-p", ngx, "-c", ngx + "/nginx.conf", "-g", "daemon off;"});
    ASSERT_GT(nginx, 0);
    const QString base = QString("https://localhost:%1/camera/").arg(port);
    THttpReply status;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000 && status.status != 200) {
        status = Curl({"-k", "--max-time", "5", base + "status.json"});
        if (status.status != 200)
            QThread::msleep(100);
    }
    QFile log(ngx + "/error.log");
    log.open(QIODevice::ReadOnly);
    ASSERT_EQ(status.status, 200) << log.readAll().toStdString();
    EXPECT_TRUE(status.body.contains("\"connected\":true"));

    TChromium browser;
    QString error;
    ASSERT_TRUE(browser.Start(&error, {"--ignore-certificate-errors"})) << error.toStdString();
    ASSERT_TRUE(browser.Open(base, &error)) << error.toStdString();
    QJsonObject seen;
    t.restart();
    while (t.elapsed() < 15000 && seen.isEmpty()) {
        seen = browser.Evaluate(R"JS((() => {
            const $ = (id) => document.getElementById(id);
            if ($('live').naturalWidth !== 192 || !$('bands').rows.length) return null;
            return { conn: $('conn').textContent, live: $('live').src, png: $('png').href, control: !$('control').hidden };
        })())JS", &error).toObject();
        if (seen.isEmpty())
            QThread::msleep(200);
    }
    ASSERT_FALSE(seen.isEmpty()) << browser.Errors().join('\n').toStdString();
    EXPECT_TRUE(seen["conn"].toString().startsWith("Camera connected")) << seen["conn"].toString().toStdString();
    EXPECT_EQ(seen["live"].toString(), base + "band/4/stream.mjpg");
    EXPECT_EQ(seen["png"].toString(), base + "band/4/snapshot.png");
    EXPECT_TRUE(seen["control"].toBool());

    // A text from the page, through the proxy: the page's own origin passes.
    browser.Evaluate("document.getElementById('text').value = 'Ping#33';"
                     "document.getElementById('sendform').requestSubmit(); true", &error);
    QString answer;
    t.restart();
    while (t.elapsed() < 10000 && !answer.startsWith("replies")) {
        answer = browser.Evaluate("document.getElementById('answer').textContent", &error).toString();
        QThread::msleep(100);
    }
    EXPECT_EQ(answer.toStdString(), "replies: Ping!");
    EXPECT_TRUE(browser.Errors().isEmpty()) << browser.Errors().join('\n').toStdString();
    browser.Stop();

    // Another site's page cannot send through the proxy either.
    const THttpReply foreign = Curl({"-k", "--max-time", "5", "-H", "Origin: https://elsewhere.example",
                                     "--data-binary", "Ping", base + "band/4/send"});
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(testsupport::StopProgram(nginx), 0);
    EXPECT_EQ(server.Stop(), 0);
}

} // namespace
