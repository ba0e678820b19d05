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

#include <unistd.h>

using namespace servetest;

namespace {


// nginx with the given lines in its http block, run from dir; its pid.
long StartNginx(const QString& dir, const QString& http)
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
@HTTP@
}
)";
    if (::geteuid() == 0)   // a master run by root would hand the workers to nobody
        conf.prepend("user root;\n");
    QFile file(dir + "/nginx.conf");
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    file.write(conf.replace("@HTTP@", http).replace("@DIR@", dir).toUtf8());
    file.close();
    return testsupport::StartProgram({"/usr/sbin/nginx", "-p", dir, "-c", dir + "/nginx.conf", "-g", "daemon off;"});
}

// The manual's configuration, with this test's paths and ports.
QString ProxyConfig(int port, int serverPort)
{
    return QString(R"(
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
)").replace("@PORT@", QString::number(port)).replace("@SERVER@", QString::number(serverPort));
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
    const int port = testsupport::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    const long nginx = StartNginx(ngx, ProxyConfig(port, server.Port()));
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
    const QJsonObject seen = browser.WaitFor(R"JS((() => {
        const $ = (id) => document.getElementById(id);
        if ($('live').naturalWidth !== 192 || !$('bands').rows.length) return null;
        return { conn: $('conn').textContent, live: $('live').src, png: $('png').href, control: !$('control').hidden };
    })())JS");
    ASSERT_FALSE(seen.isEmpty()) << browser.Errors().join('\n').toStdString();
    EXPECT_TRUE(seen["conn"].toString().startsWith("Camera connected")) << seen["conn"].toString().toStdString();
    EXPECT_EQ(seen["live"].toString(), base + "band/4/stream.mjpg");
    EXPECT_EQ(seen["png"].toString(), base + "band/4/snapshot.png");
    EXPECT_TRUE(seen["control"].toBool());

    // A text from the page, through the proxy: the page's own origin passes.
    EXPECT_EQ(SendThroughLivePage(browser, "Ping#33").toStdString(), "replies: Ping!");
    EXPECT_TRUE(browser.Errors().isEmpty()) << browser.Errors().join('\n').toStdString();
    browser.Stop();

    // Another site's page cannot send through the proxy either.
    const THttpReply foreign = Curl({"-k", "--max-time", "5", "-H", "Origin: https://elsewhere.example",
                                     "--data-binary", "Ping", base + "band/4/send"});
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(testsupport::StopProgram(nginx), 0);
    EXPECT_EQ(server.Stop(), 0);
}

// --allow-embed: a page of the origin named shows the snapshot and may read
// it; a page of any other site may not. Both pages come from nginx, on
// "localhost", another site than the server's 127.0.0.1.
TEST_F(ProxyTest, OnlyTheOriginsAllowedToEmbedShowThePictures)
{
    StartSim(1);
    const int allowed = testsupport::FreeLoopbackPort(), other = testsupport::FreeLoopbackPort();
    ASSERT_TRUE(allowed > 0 && other > 0 && allowed != other);
    const QString origin = QString("http://localhost:%1").arg(allowed);
    ASSERT_TRUE(StartServer({"--band", "1", "--interval", "3600", "--allow-embed", origin}));
    ASSERT_TRUE(WaitForPictures(1));

    const QString ngx = dir.filePath("nginx");
    ASSERT_TRUE(QDir().mkpath(ngx + "/site"));
    QFile page(ngx + "/site/embed.html");
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write(QString("<!DOCTYPE html><title>dashboard</title><img id=\"pic\" src=\"%1\">")
                   .arg(server.Url("/snapshot.png")).toUtf8());
    page.close();
    const long nginx = StartNginx(ngx, QString("  server { listen 127.0.0.1:%1; root %3/site; }\n"
                                               "  server { listen 127.0.0.1:%2; root %3/site; }\n")
                                           .arg(allowed).arg(other).arg(ngx));
    ASSERT_GT(nginx, 0);

    // What the page got: the <img> drawn, and a fetch of the picture readable.
    const QString look = QString(R"JS((async () => {
        const img = document.getElementById('pic');
        if (!img.complete) return null;
        let read = 'refused';
        try { const r = await fetch('%1'); read = r.status + ' ' + (await r.blob()).size; } catch (e) {}
        return { width: img.naturalWidth, read: read };
    })())JS").arg(server.Url("/snapshot.jpg"));
    struct Case {
        const char* what;
        int port;
        bool shown;
    };
    for (const Case& c : {Case {"the origin allowed", allowed, true}, Case {"another site", other, false}}) {
        SCOPED_TRACE(c.what);
        TChromium browser;
        QString error;
        ASSERT_TRUE(browser.Start(&error)) << error.toStdString();
        ASSERT_TRUE(browser.Open(QString("http://localhost:%1/embed.html").arg(c.port), &error)) << error.toStdString();
        const QJsonObject seen = browser.WaitFor(look);
        ASSERT_FALSE(seen.isEmpty()) << browser.Errors().join('\n').toStdString();
        EXPECT_EQ(seen["width"].toInt(), c.shown ? 192 : 0);
        EXPECT_EQ(seen["read"].toString().startsWith("200 "), c.shown) << seen["read"].toString().toStdString();
        browser.Stop();
    }

    // The headers that let it: readable and framable by that origin alone.
    const THttpReply embedded = Curl({"-H", "Origin: " + origin, server.Url("/stream.mjpg"), "--max-time", "2"});
    EXPECT_EQ(embedded.headers.value("access-control-allow-origin"), origin);
    EXPECT_EQ(embedded.headers.value("cross-origin-resource-policy"), "cross-origin");
    EXPECT_EQ(embedded.headers.value("content-security-policy"), "frame-ancestors 'self' " + origin);
    EXPECT_FALSE(embedded.headers.contains("x-frame-options"));
    const THttpReply plain = Curl({server.Url("/snapshot.png")});
    EXPECT_EQ(plain.headers.value("cross-origin-resource-policy"), "same-origin");
    EXPECT_EQ(plain.headers.value("x-frame-options"), "DENY");
    EXPECT_FALSE(plain.headers.contains("access-control-allow-origin"));
    EXPECT_EQ(testsupport::StopProgram(nginx), 0);
    EXPECT_EQ(server.Stop(), 0);
}

} // namespace
