// The live page in a real browser: headless Chromium shows camsim's picture,
// the camera's state, and sends a text through the page, all without a
// single console error (a blocked script or style, a failed load, an
// exception would show there).
#include "tests/tools/pixwell-serve/Chromium.h"
#include "tests/tools/pixwell-serve/ServeFixture.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QThread>

using namespace servetest;

namespace {

class BrowserTest : public ServeTest {};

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
    browser.Evaluate("document.getElementById('text').value = 'Ping#33';"
                     "document.getElementById('sendform').requestSubmit(); true", &error);
    QString answer;
    t.restart();
    while (t.elapsed() < 10000 && !answer.startsWith("replies")) {
        answer = browser.Evaluate("document.getElementById('answer').textContent", &error).toString();
        QThread::msleep(100);
    }
    EXPECT_EQ(answer, "replies: Ping!");
    QThread::msleep(1200);   // a status poll or two more
    EXPECT_TRUE(browser.Errors().isEmpty()) << browser.Errors().join('\n').toStdString();
    browser.Stop();
    EXPECT_EQ(server.Stop(), 0);
}

} // namespace
