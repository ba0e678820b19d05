// pixwell-serve end to end: every endpoint with curl and ffprobe, several
// bands, capture on demand, a device that goes away and comes back.
#include "tests/tools/pixwell-serve/ServeFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

using namespace servetest;

namespace {

// JPEG at quality 90 of camsim's smooth pictures stays well within this.
constexpr double JpegTolerance = 4.0;

// Bytes that do not decode leave the image null, and nothing is reported here, so a bad body shows
// up only in the comparison the caller makes.
QImage Decode(const QByteArray& bytes, const char* format)
{
    QImage i;
    i.loadFromData(bytes, format);
    return i;
}

// Adds nothing to ServeTest. TEST_F takes the suite name from the class, so these tests are listed
// and filtered under a name of their own.
class PixwellServeTest : public ServeTest {};

TEST_F(PixwellServeTest, EveryEndpointServesCamsimsPicture)
{
    StartSim(3);
    // With an hour between pictures the server takes just one by itself during the test. The exact
    // counts of 1 in the status and serial 2 for the requested capture rest on that. The band has
    // to be the one camsim was started on, or no picture would come.
    ASSERT_TRUE(StartServer({"--band", "3", "--interval", "3600", "--allow-control"}));
    ASSERT_TRUE(WaitForPictures(1)) << server.Stderr().toStdString();
    const QImage expected = Expected(1);
    // Makes sure there is a real picture to measure against, since a reply that fails to decode
    // gives a null image as well.
    ASSERT_FALSE(expected.isNull());

    // The PNG is exact, the JPEG close.
    THttpReply png = Curl({server.Url("/snapshot.png")});
    EXPECT_EQ(png.status, 200);
    EXPECT_EQ(png.headers.value("content-type"), "image/png");
    EXPECT_EQ(png.headers.value("cache-control"), "no-store");
    EXPECT_EQ(png.headers.value("x-content-type-options"), "nosniff");
    EXPECT_TRUE(SamePixels(Decode(png.body, "PNG"), expected));
    // The page under each band too.
    const THttpReply bandPage = Curl({server.Url("/band/3/")});
    EXPECT_EQ(bandPage.status, 200);
    EXPECT_EQ(bandPage.headers.value("content-type"), "text/html; charset=utf-8");
    THttpReply jpg = Curl({server.Url("/band/3/snapshot.jpg")});
    EXPECT_EQ(jpg.status, 200);
    EXPECT_EQ(jpg.headers.value("content-type"), "image/jpeg");
    EXPECT_LT(MeanDifference(Decode(jpg.body, "JPG"), expected), JpegTolerance);

    // status.json says what happened.
    const QJsonObject s = Status();
    EXPECT_TRUE(s["connected"].toBool());
    EXPECT_EQ(s["device"].toString(), DevicePath());
    EXPECT_EQ(s["picturesTaken"].toInt(), 1);
    EXPECT_EQ(s["complete"].toInt(), 1);
    EXPECT_EQ(s["incomplete"].toInt(), 0);
    EXPECT_FALSE(s["lastPicture"].toString().isEmpty());
    // The status request is itself a client, so the count cannot be below 1. A lower bound leaves
    // room for a connection that is not yet gone.
    EXPECT_GE(s["clients"].toInt(), 1);
    EXPECT_EQ(s["bands"].toArray()[0].toObject()["band"].toInt(), 3);

    // The stream: a capture asked for over HTTP arrives as frames while it
    // builds and as the finished picture; its last part is capture 2.
    QByteArray streamed;
    {
        // The stream does not end by itself, so curl's limit of four seconds ends it and thereby
        // the thread. The thread writes to streamed by reference, so nobody may read it before the
        // join.
        std::thread reader([&] {
            streamed = Curl({"--max-time", "4", server.Url("/stream.mjpg")}, 10000).raw;
        });
        // Gives the stream client time to connect and receive picture 1 before the capture starts.
        // If it came later, its first part could already belong to picture 2, and the check of the
        // first part's state would fail.
        QThread::msleep(500);
        THttpReply cap = Curl({"-X", "POST", server.Url("/capture")});
        // Checks between the start of the thread and its join are EXPECTs. An ASSERT would return
        // from the test, and destroying a std::thread that is still joinable terminates the whole
        // program.
        EXPECT_EQ(cap.status, 200) << cap.body.toStdString();
        const QJsonObject info = QJsonDocument::fromJson(cap.body).object();
        EXPECT_TRUE(info["complete"].toBool());
        EXPECT_EQ(info["serial"].toInt(), 2);
        reader.join();
    }
    const THttpReply stream = ParseHttpReply(streamed);
    EXPECT_EQ(stream.status, 200);
    EXPECT_EQ(stream.headers.value("content-type"), "multipart/x-mixed-replace; boundary=pixwellframe");
    const std::vector<TPart> parts = ParseMultipart(stream.body, "pixwellframe");
    // Three is the least the sequence can have: picture 1 as the greeting, one building frame of
    // picture 2, and picture 2 complete. It is an ASSERT because front() and back() below need a
    // vector that is not empty.
    ASSERT_GE(parts.size(), 3u) << "a building picture shows as it grows";
    EXPECT_EQ(parts.front().state, "complete") << "a new client first gets the last picture";
    int building = 0;
    for (const TPart& p : parts)
        building += p.state == "building";
    EXPECT_GE(building, 1);
    EXPECT_EQ(parts.back().state, "complete");
    EXPECT_EQ(parts.back().serial, 2);
    // Serial 2 is also camsim's second picture here, because both captures went to the band that
    // answers. JPEG loses detail, so the mean difference is bounded instead of comparing pixels
    // exactly.
    EXPECT_LT(MeanDifference(parts.back().image, Expected(2)), JpegTolerance);

    // A text to the camera comes back with its replies (camsim echoes).
    THttpReply sent = Curl({"--data-binary", "Hello#33", "-H", "Content-Type: text/plain", server.Url("/band/3/send")});
    // "#33" stands for the character with decimal code 33, the exclamation mark, so "Hello#33"
    // comes back as "Hello!". curl turns the request into a POST because it has a body.
    EXPECT_EQ(sent.status, 200) << sent.body.toStdString();
    const QJsonObject answer = QJsonDocument::fromJson(sent.body).object();
    EXPECT_EQ(answer["replies"].toArray().first().toString(), "Hello!") << sent.body.toStdString();
    // The reply is in the answer to the sender and is also kept in the status, where a client that
    // sent nothing can read it.
    EXPECT_EQ(Status()["replies"].toArray().first().toObject()["text"].toString(), "Hello!");

    // The page carries its policy; nothing else is there.
    THttpReply page = Curl({server.Url("/")});
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.headers.value("content-security-policy").startsWith("default-src 'none'"));
    EXPECT_TRUE(page.body.contains("<img id=\"live\""));
    EXPECT_EQ(Curl({server.Url("/band/4/snapshot.png")}).status, 404);
    EXPECT_EQ(Curl({server.Url("/index.html")}).status, 404);

    EXPECT_EQ(server.Stop(), 0) << server.Stderr().toStdString();
}

TEST_F(PixwellServeTest, ATextGoesOutWholeOrNotAtAllAndTheAnswerSaysWhatWentOut)
{
    StartSim(1);
    ASSERT_TRUE(StartServer({"--interval", "3600", "--allow-control"}));
    ASSERT_TRUE(WaitForPictures(1)) << server.Stderr().toStdString();
    // Each row has a body, the status it must get and a piece of the message that names the cause.
    // Length is counted after the escapes are resolved: 24 letters and "#13#10" are 30 characters
    // but 26 bytes. Texts that are too long get 413, while a code out of range or a raw control
    // character gets 400.
    const struct {
        QString body;
        int status;
        const char* says;
    } refused[] = {
        {QString(1000, 'A'), 413, "1000 bytes"},
        {QString(24, 'A') + "#13#10", 413, "26 bytes"},
        {"#999", 400, "#999"},
        {"a\x7f", 400, "U+007F"},
        {QString::fromUtf8("a\u0085"), 400, "U+0085"},
        {"hi\n", 400, "U+000A"},
    };
    for (const auto& r : refused) {
        const THttpReply a = Curl({"--data-binary", r.body, server.Url("/send")});
        EXPECT_EQ(a.status, r.status) << r.body.left(30).toStdString();
        EXPECT_TRUE(a.body.contains(r.says)) << a.body.toStdString();
    }
    // Has to come before the first accepted text, which puts a type=text line of its own in the
    // log.
    EXPECT_TRUE(sim.LogLinesWith({"type=text"}).isEmpty()) << "a refused text reached the camera";

    // Blanks go out too; "sent" is the bytes on the wire, in the replies' notation.
    const THttpReply sent = Curl({"--data-binary", QString::fromUtf8(" a#b#035\u00e9 "), server.Url("/send")});
    EXPECT_EQ(sent.status, 200) << sent.body.toStdString();
    // A "#" with no digits after it goes out as byte 0 and is written back as "#000", while "#035"
    // is the "#" character itself. The wire thus carries blank, a, byte 0, b, "#", é and blank.
    // That makes the 7 bytes expected in camsim's log, with é as a single byte.
    EXPECT_EQ(QJsonDocument::fromJson(sent.body).object()["sent"].toString(), QString::fromUtf8(" a#000b#035\u00e9 "));
    EXPECT_TRUE(sim.WaitForLog({"type=text", "len=7", "heard=yes"})) << sim.LogLinesWith({"type=text"}).join('\n').toStdString();
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(PixwellServeTest, FfprobeReadsTheStreamAsMjpegAndCompletePicturesOnly)
{
    StartSim(1);
    ASSERT_TRUE(StartServer({}));   // as fast as the line allows
    ASSERT_TRUE(WaitForPictures(1));
    // The read interval stops ffprobe after two seconds of a stream that would otherwise go on.
    // Naming the mpjpeg format makes it parse the multipart framing as such instead of guessing
    // the container.
    const TRun probe = RunProgram("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,width,height",
                                                        "-of", "default=noprint_wrappers=1", "-read_intervals", "%+2",
                                                        "-f", "mpjpeg", server.Url("/stream.mjpg")}, 30000);
    EXPECT_EQ(probe.code, 0) << probe.err.toStdString();
    EXPECT_TRUE(probe.out.contains("codec_name=mjpeg")) << probe.out.toStdString();
    EXPECT_TRUE(probe.out.contains("width=192")) << probe.out.toStdString();
    EXPECT_TRUE(probe.out.contains("height=120"));

    const THttpReply stream = Curl({"--max-time", "3", server.Url("/stream.mjpg?complete=1")}, 10000);
    const std::vector<TPart> parts = ParseMultipart(stream.body, "pixwellframe");
    // Two parts show that the stream goes on after the picture a new client is greeted with.
    ASSERT_GE(parts.size(), 2u);
    for (const TPart& p : parts)
        EXPECT_EQ(p.state, "complete");
    // Captures follow one another without a pause, so how many there are depends on the machine.
    // The last part's own serial selects the picture to compare with.
    const int last = parts.back().serial;
    EXPECT_LT(MeanDifference(parts.back().image, Expected(last)), JpegTolerance);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(PixwellServeTest, BandsTakeTurnsAndASilentBandSaysNoAnswer)
{
    StartSim(2);
    ASSERT_TRUE(StartServer({"--band", "1,2"}));
    ASSERT_TRUE(WaitForPictures(1, 20000, 1));
    const QJsonObject s = Status();
    const QJsonArray bands = s["bands"].toArray();
    ASSERT_EQ(bands.size(), 2);
    // Compared with a JSON false and not through toBool(), which also gives false for a missing or
    // null value and would hide a field that is not there.
    EXPECT_EQ(bands[0].toObject()["answering"], QJsonValue(false)) << QJsonDocument(s).toJson().toStdString();
    EXPECT_EQ(bands[0].toObject()["pictures"].toInt(), 0);
    EXPECT_EQ(bands[1].toObject()["answering"], QJsonValue(true));
    // Serials count the control's pictures, those of the silent band too;
    // the picture is one of those camsim sent.
    const QImage png = Decode(Curl({server.Url("/band/2/snapshot.png")}).body, "PNG");
    bool known = false;
    // Tries camsim's first six pictures and stops at the first match, as the server's serial
    // cannot tell which one it is. A picture later than the sixth would not be recognised.
    for (int n = 1; n <= 6 && !known; ++n)
        known = SamePixels(png, Expected(n));
    EXPECT_TRUE(known);
    // Band 1 never had a picture: its snapshot waits, then says so.
    EXPECT_EQ(Curl({server.Url("/band/1/snapshot.png")}).status, 503);
    EXPECT_EQ(server.Stop(), 0);
    // The journal says so once, however often the band is asked again;
    // the band that answers is not mentioned.
    const QByteArray err = server.Stderr();
    EXPECT_EQ(err.count("band 1 does not answer"), 1) << err.toStdString();
    EXPECT_EQ(err.count("band 2"), 0) << err.toStdString();
}

TEST_F(PixwellServeTest, OnDemandCapturesOnlyWhileSomeoneWatches)
{
    StartSim(1);
    ASSERT_TRUE(StartServer({"--on-demand", "--interval", "1"}));
    // Longer than the interval of one second, so a server that ignored --on-demand would have
    // asked the camera by now.
    QThread::msleep(1500);
    EXPECT_EQ(sim.LogLinesWith({"answer", "type=image"}).size(), 0) << "captured while nobody looked";
    // Asking for the status does not count as watching, so it must not start the camera.
    EXPECT_FALSE(Status()["capturing"].toBool());

    // A snapshot waits for a picture of its own.
    const THttpReply png = Curl({server.Url("/snapshot.png")});
    ASSERT_EQ(png.status, 200);
    // The serial comes from the reply's own header, since the number of pictures taken by then is
    // not fixed. With one band that answers, it is camsim's number as well.
    EXPECT_TRUE(SamePixels(Decode(png.body, "PNG"), Expected(png.headers.value("x-picture-serial").toInt())));

    // Once the interval has passed without a look, it stops.
    QThread::msleep(2500);
    // The first wait lets the interval run out and a capture under way finish, and only then is
    // the count taken. The second wait spans two more intervals, in which the count must not move.
    const qsizetype asked = sim.LogLinesWith({"answer", "type=image"}).size();
    QThread::msleep(2000);
    EXPECT_EQ(sim.LogLinesWith({"answer", "type=image"}).size(), asked);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(PixwellServeTest, DeviceLostAndBackWithoutARestart)
{
    StartSim(1);
    ASSERT_TRUE(StartServer({}));
    ASSERT_TRUE(WaitForPictures(1));

    // A stream client stays connected through it all.
    QByteArray streamed;
    std::thread reader([&] { streamed = Curl({"--max-time", "12", server.Url("/stream.mjpg?complete=1")}, 20000).raw; });
    QThread::msleep(300);

    ASSERT_TRUE(sim.Stop());
    QElapsedTimer t;
    t.start();
    QJsonObject s;
    // The assignment inside the condition keeps the last status read, so the checks below look at
    // the very reading that ended the loop, or at the last one before the time ran out.
    while (t.elapsed() < 5000 && !(s = Status())["deviceLost"].toBool())
        QThread::msleep(100);
    EXPECT_TRUE(s["deviceLost"].toBool());
    EXPECT_FALSE(s["connected"].toBool());
    EXPECT_EQ(s["bands"].toArray()[0].toObject()["answering"], QJsonValue(false)) << "answers through a lost device";
    EXPECT_FALSE(s["deviceLostSince"].toString().isEmpty());
    THttpReply page = Curl({server.Url("/")});
    EXPECT_TRUE(page.body.contains("device lost since"));
    // Taken while the device is gone. The server's count goes on across the loss, so reaching one
    // more than this needs a complete picture from the new camsim.
    const int before = s["complete"].toInt();

    // Back under the same path, a new camsim (its pictures count from 1 again).
    StartSim(1);
    t.restart();
    while (t.elapsed() < 8000 && !(s = Status())["connected"].toBool())
        QThread::msleep(100);
    EXPECT_TRUE(s["connected"].toBool()) << server.Stderr().toStdString();
    EXPECT_TRUE(WaitForPictures(before + 1));
    // Waits for curl to finish, after which streamed may be read.
    reader.join();
    const std::vector<TPart> parts = ParseMultipart(ParseHttpReply(streamed).body, "pixwellframe");
    ASSERT_FALSE(parts.empty());
    EXPECT_GT(parts.back().serial, before) << "no picture after the device came back";
    EXPECT_TRUE(server.Running());
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(PixwellServeTest, ThePortAndBandSkyloomStoredAreUsedAndNamed)
{
    StartSim(6);
    QProcessEnvironment env = Env();
    env.insert("PIXWELL_COM2", DevicePath());
    const QString settings = dir.filePath("config/Wendmoor/PixwellApp.conf");
    // QFile does not create missing directories, so the path has to exist before the settings file
    // is opened.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).absolutePath()));
    QFile f(settings);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Both values are stored counting from zero: 1 is Port 2, which the variable PIXWELL_COM2
    // points at the simulated device, and 5 is band 6, where camsim listens.
    f.write("[General]\nUSBPort=1\nRFChannel=5\n");   // Port 2, band 6
    // Closing writes out the buffered text, which the server must find when it starts.
    f.close();
    // Neither port nor band is on the command line, so they have to come from the settings. Port 0
    // lets the system choose a free port to listen on.
    ASSERT_TRUE(server.Start({"--listen", "127.0.0.1:0"}, env));
    EXPECT_TRUE(WaitForPictures(1)) << server.Stderr().toStdString();
    const QJsonObject s = Status();
    EXPECT_TRUE(s["connected"].toBool());
    ASSERT_EQ(s["bands"].toArray().size(), 1);
    EXPECT_EQ(s["bands"].toArray()[0].toObject()["band"].toInt(), 6);
    EXPECT_TRUE(server.Stderr().contains(
        ("pixwell-serve: Port 2 (" + DevicePath() + ") and band 6 as stored by skyloom in " + settings).toLocal8Bit()))
        << server.Stderr().toStdString();
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(PixwellServeTest, StartFailuresHaveTheirExitCodes)
{
    struct TCase {
        QStringList args;
        int code;
        const char* message;
    };
    // With nothing at the device path, the --port case gets its code 3. The cases with code 1 or
    // 11 also show that options and the password file are checked before the device.
    QFile::remove(DevicePath());
    const TCase cases[] = {
        {{"--band", "17"}, 1, "not a band"},
        {{"--frobnicate"}, 1, "unknown option --frobnicate"},
        {{"--port", DevicePath()}, 3, "no such device"},
        {{"--port", "/dev/null"}, 8, "/dev/null: not a serial device"},
        {{"--listen", "0.0.0.0:0"}, 1, "needs --auth-file"},
        {{"--listen", "127.0.0.1:99999"}, 1, "is not HOST:PORT"},
        {{"--auth-file", dir.filePath("missing")}, 11, "missing"},
        {{"--no-auth", "--auth-file", "x"}, 1, "exclude each other"},
        {{"--allow-embed", "ftp://ha.example.org"}, 1, "is not an origin"},
        {{"--allow-embed", "https://ha.example.org/lovelace"}, 1, "is not an origin"},
        {{"--allow-embed", "ha.example.org"}, 1, "is not an origin"},
        {{"--change-threshold", "255"}, 1, "is not a score 0..255"},
        {{"--change-threshold", "-1"}, 1, "is not a score 0..255"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // The case's arguments follow a standing --port, so the /dev/null case gives that option
        // twice and relies on the later one to count.
        const TRun r = RunProgram(BinDir() + "/pixwell-serve", QStringList {"--port", DevicePath()} + c.args, 20000, Env());
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
    }
    // regsvr32 is not on the search path: the way out names it where it is.
    QProcessEnvironment unregistered = Env();
    unregistered.insert("SKYLOOM_CLASS_REGISTRY", dir.filePath("empty.ini"));
    // The device is there again, so the missing registration is what stops this start, with code 2
    // and not 3.
    StartSim(1);
    const TRun r = RunProgram(BinDir() + "/pixwell-serve", {"--port", DevicePath(), "--listen", "127.0.0.1:0"}, 20000,
                              unregistered);
    // The message gives the directory with links and dots resolved, so the expected text has to be
    // built from the canonical path.
    const QString bin = QFileInfo(BinDir()).canonicalFilePath();
    EXPECT_EQ(r.code, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(("Register it with: " + bin + "/regsvr32 " + bin + "/pixwellcontrol.ocx\n").toLocal8Bit()))
        << r.err.toStdString();

    const TRun help = RunProgram(BinDir() + "/pixwell-serve", {"--help"}, 10000, Env());
    EXPECT_EQ(help.code, 0);
    // The last entry is not an option but the heading of the list of codes, which the help must
    // have as well.
    for (const char* option : {"--port", "--band", "--listen", "--interval", "--on-demand", "--auth-file", "--no-auth",
                               "--allow-control", "--max-clients", "--allow-embed", "--change-threshold", "Exit codes"})
        EXPECT_TRUE(help.out.contains(option)) << option;
}

} // namespace
