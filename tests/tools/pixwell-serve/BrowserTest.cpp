// The live page in a real browser: headless Chromium shows camsim's picture,
// the camera's state, and sends a text through the page, all without a
// single console error (a blocked script or style, a failed load, an
// exception would show there).
#include "tests/tools/pixwell-serve/Chromium.h"
#include "tests/tools/pixwell-serve/ServeFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <cmath>

using namespace servetest;

namespace {

class BrowserTest : public ServeTest {};

// Screenshots go where a person can look at them after the run.
QString OutputDir()
{
    const QString dir = BinDir() + "/../tests/output/BrowserTest";
    QDir().mkpath(dir);
    return QDir(dir).canonicalPath();
}

// The picture's box, what limits it, and what else the page shows.
const char* const Layout = R"JS((() => {
    const $ = (id) => document.getElementById(id);
    const img = $('live');
    if (img.naturalWidth !== 192 || $('lastcomplete').textContent === '-') return null;
    const r = img.getBoundingClientRect();
    return { w: r.width, h: r.height, left: r.left, top: r.top, avail: $('frame').parentElement.clientWidth,
             vw: innerWidth, vh: innerHeight, scrollW: document.documentElement.scrollWidth,
             rendering: getComputedStyle(img).imageRendering, fit: getComputedStyle(img).objectFit,
             full: document.fullscreenElement ? document.fullscreenElement.id : '',
             bandline: $('bandline').innerText, last: $('lastcomplete').textContent,
             links: [$('png').href, $('jpeg').href, $('stream').href] };
})())JS";

TEST_F(BrowserTest, TheLivePageShowsCamsimsPictureWithoutErrors)
{
    StartSim(2);
    ASSERT_TRUE(StartServer({"--band", "2", "--interval", "3600", "--allow-control"}));
    ASSERT_TRUE(WaitForPictures(1));

    TChromium browser;
    QString error;
    ASSERT_TRUE(browser.Start(&error)) << error.toStdString();
    ASSERT_TRUE(browser.Open(server.Url("/"), &error)) << error.toStdString();

    // The picture as the page shows it, drawn from its <img> onto a canvas.
    const QString look = R"JS((() => {
        const img = document.getElementById('live');
        if (!img || img.naturalWidth !== 192 || !document.getElementById('bands').rows.length) return null;
        const c = document.createElement('canvas');
        c.width = 192; c.height = 120;
        c.getContext('2d').drawImage(img, 0, 0);
        return { picture: c.toDataURL('image/png'), conn: document.getElementById('conn').textContent,
                 bands: document.getElementById('bands').textContent,
                 control: !document.getElementById('control').hidden };
    })())JS";
    QJsonObject seen;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 15000 && seen.isEmpty()) {
        seen = browser.Evaluate(look, &error).toObject();
        if (seen.isEmpty())
            QThread::msleep(200);
    }
    ASSERT_FALSE(seen.isEmpty()) << error.toStdString() << "\n"
                                 << browser.Evaluate("JSON.stringify({ w: document.getElementById('live').naturalWidth, "
                                                     "src: document.getElementById('live').src, "
                                                     "conn: document.getElementById('conn').textContent, "
                                                     "rows: document.getElementById('bands').rows.length })", &error)
                                        .toString().toStdString()
                                 << "\n" << browser.Errors().join('\n').toStdString()
                                 << "\nstreams " << Status()["streams"].toInt() << " clients " << Status()["clients"].toInt();
    const QByteArray png = QByteArray::fromBase64(seen["picture"].toString().section(',', 1).toLatin1());
    QImage shown;
    ASSERT_TRUE(shown.loadFromData(png, "PNG"));
    EXPECT_LT(MeanDifference(shown, Expected(1)), 4.0);
    EXPECT_TRUE(seen["conn"].toString().startsWith("Camera connected on")) << seen["conn"].toString().toStdString();
    EXPECT_TRUE(seen["bands"].toString().contains("Band 2")) << seen["bands"].toString().toStdString();
    EXPECT_TRUE(seen["control"].toBool());

    // A text through the page's own form: the browser's same-origin POST passes.
    EXPECT_EQ(SendThroughLivePage(browser, "Ping#33").toStdString(), "replies: Ping!");
    QThread::msleep(1200);   // a status poll or two more
    EXPECT_TRUE(browser.Errors().isEmpty()) << browser.Errors().join('\n').toStdString();
    browser.Stop();
    EXPECT_EQ(server.Stop(), 0);
}

// The page at a phone's and a desktop's size and full screen: the picture
// as large as the width (and 70 % of the height) allow, in 8:5, its pixels
// as blocks; one band line with two bands; links to the band's snapshot and
// stream that answer; the time of the last complete picture. Screenshots of
// each go to tests/output/BrowserTest/ in the build.
TEST_F(BrowserTest, TheLivePageFitsPhoneAndDesktopAndGoesFullScreen)
{
    StartSim(2);
    ASSERT_TRUE(StartServer({"--band", "2,5", "--interval", "3600"}));
    ASSERT_TRUE(WaitForPictures(1));

    TChromium browser;
    QString error;
    ASSERT_TRUE(browser.Start(&error)) << error.toStdString();
    ASSERT_TRUE(browser.Open(server.Url("/"), &error)) << error.toStdString();
    const QString out = OutputDir();

    struct Size {
        const char* name;
        int width, height;
        double scale;
        bool mobile;
    };
    const Size sizes[] = {{"phone", 390, 844, 3.0, true}, {"desktop", 1280, 800, 1.0, false}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.name);
        ASSERT_TRUE(browser.SetViewport(size.width, size.height, size.scale, size.mobile, &error)) << error.toStdString();
        QThread::msleep(300);
        const QJsonObject l = browser.WaitFor(Layout);
        ASSERT_FALSE(l.isEmpty()) << browser.Errors().join('\n').toStdString();
        const double w = l["w"].toDouble(), h = l["h"].toDouble();
        EXPECT_EQ(l["vw"].toInt(), size.width);
        const double expected = std::min(l["avail"].toDouble(), 1.12 * l["vh"].toDouble());
        EXPECT_NEAR(w, expected, 1.0) << "the picture does not fill the width it has";
        EXPECT_GT(w, 192.0 * 1.5);
        EXPECT_NEAR(w / h, 1.6, 0.01) << w << " x " << h;
        EXPECT_LE(l["scrollW"].toInt(), size.width) << "the page scrolls sideways";
        EXPECT_EQ(l["rendering"].toString(), "pixelated");
        const QString line = l["bandline"].toString();
        EXPECT_EQ(line.count("Band"), 1) << line.toStdString();
        EXPECT_NE(l["last"].toString(), "-");
        const QByteArray shot = browser.Screenshot(&error);
        QImage image;
        ASSERT_TRUE(image.loadFromData(shot, "PNG")) << error.toStdString();
        EXPECT_EQ(image.width(), std::lround(size.width * size.scale));
        EXPECT_TRUE(image.save(out + "/" + size.name + ".png"));
        // The links of the band shown: snapshot as PNG and JPEG, and its stream.
        const QJsonArray links = l["links"].toArray();
        const QString base = server.Url("/band/2/");
        EXPECT_EQ(links[0].toString(), base + "snapshot.png");
        EXPECT_EQ(links[1].toString(), base + "snapshot.jpg");
        EXPECT_EQ(links[2].toString(), base + "stream.mjpg");
    }
    const QJsonValue types = browser.Evaluate(R"JS(Promise.all(['png', 'jpeg', 'stream'].map(async (id) => {
        const r = await fetch(document.getElementById(id).href);
        const type = r.status + ' ' + r.headers.get('content-type');
        r.body.cancel();
        return type;
    })).then((t) => t.join(', ')))JS", &error);
    EXPECT_TRUE(types.toString().startsWith("200 image/png, 200 image/jpeg, 200 multipart/x-mixed-replace"))
        << types.toString().toStdString() << error.toStdString();

    // Full screen, from the page's button as a click: the picture fills the screen's width or height.
    ASSERT_TRUE(browser.Evaluate("document.getElementById('full').click(); true", &error, 10000, true).toBool())
        << error.toStdString();
    const QJsonObject f = browser.WaitFor(QString("(() => { const l = %1; return l && l.full ? l : null; })()").arg(Layout));
    ASSERT_FALSE(f.isEmpty()) << "no full screen: " << browser.Errors().join('\n').toStdString();
    EXPECT_EQ(f["full"].toString(), "frame");
    const double fw = f["w"].toDouble(), fh = f["h"].toDouble();
    EXPECT_NEAR(fw, std::min(f["vw"].toDouble(), 1.6 * f["vh"].toDouble()), 1.0);
    EXPECT_NEAR(fw / fh, 1.6, 0.01);
    QImage full;
    ASSERT_TRUE(full.loadFromData(browser.Screenshot(&error), "PNG")) << error.toStdString();
    EXPECT_TRUE(full.save(out + "/fullscreen.png"));

    // The page of the second band, at /band/5/: it starts on that band, and
    // its addresses still lead to the server's own.
    ASSERT_TRUE(browser.Open(server.Url("/band/5/"), &error)) << error.toStdString();
    const QJsonObject second = browser.WaitFor(R"JS((() => {
        const $ = (id) => document.getElementById(id);
        if (!$('bands').rows.length) return null;
        return { live: $('live').src, png: $('png').href, pick: $('pick').value };
    })())JS");
    EXPECT_EQ(second["live"].toString(), server.Url("/band/5/stream.mjpg"));
    EXPECT_EQ(second["png"].toString(), server.Url("/band/5/snapshot.png"));
    EXPECT_EQ(second["pick"].toString(), "5");
    EXPECT_TRUE(browser.Errors().isEmpty()) << browser.Errors().join('\n').toStdString();
    browser.Stop();
    EXPECT_EQ(server.Stop(), 0);
}

} // namespace
