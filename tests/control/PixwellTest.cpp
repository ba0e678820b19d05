// The camera view panel: geometry, zoom, the shared port's references,
// texts, saving, the clipboard and the redraw after the last packet.
#include "tests/support/BitmapImage.h"
#include "control/About.h"
#include "control/Pixwell.h"
#include "tests/support/CamSim.h"
#include "tests/support/Pty.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <memory>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

TPixwellLinks& Links()
{
    TPixwellLinks* links = TPixwellLinks::Instance();
    if (!links)
        throw std::runtime_error("no link components");
    return *links;
}

// An image packet whose twelve pixels all have one colour.
TDataBlock ImagePacket(int segment, int row, QRgb rgb)
{
    TDataBlock d{};
    d[0] = static_cast<std::uint8_t>(0x40 | segment);
    d[1] = static_cast<std::uint8_t>(row);
    for (int g = 0; g < 6; ++g) {
        d[2 + 4 * g] = static_cast<std::uint8_t>(qGreen(rgb));
        d[3 + 4 * g] = static_cast<std::uint8_t>(qRed(rgb));
        d[4 + 4 * g] = static_cast<std::uint8_t>(qGreen(rgb));
        d[5 + 4 * g] = static_cast<std::uint8_t>(qBlue(rgb));
    }
    return d;
}

TDataBlock ConsolePacket(std::uint8_t seq, const std::string& text)
{
    TDataBlock d{};
    d[0] = static_cast<std::uint8_t>(0xA0 | text.size());
    d[1] = seq;
    std::copy(text.begin(), text.end(), d.begin() + 2);
    return d;
}

void FeedImage(const TDataBlock& d) { Links().Image()->ImageData(Links().Filter(), d, 26); }
void FeedConsole(const TDataBlock& d) { Links().Image()->ConsoleData(Links().Filter(), d, 26); }

constexpr QRgb Orange = qRgb(200, 100, 50);

QRgb Pixel(const QImage& img, int x, int y) { return img.pixel(x, y) | 0xFF000000u; }

// What the panel put into its window's backing store, without painting anew.
QImage OnScreen(QWidget& w)
{
    return w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Gives the shared port back all its references and closes it.
void ResetPort()
{
    Links().Port()->SetRequests(0);
    Links().Port()->ClosePort();
    Links().Port()->SetComPort(TComPort::poCOM1);
}

class PixwellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetPort();
        Links().Image()->ClearImage();
    }
    void TearDown() override
    {
        qunsetenv("PIXWELL_COM1");
        qunsetenv("PIXWELL_COM2");
        ResetPort();
    }
};

// ---------------------------------------------------------------------------
// Geometry and zoom

struct GeometryCase {
    int width, height, bevelWidth, borderWidth;
    std::uint16_t zoom;
    int inset;
    QRect inner, picture;
};

TEST_F(PixwellTest, GeometryFollowsTheInsetCentringAndStretchRules)
{
    const GeometryCase cases[] = {
        {386, 240, 1, 0, 0, 2, QRect(QPoint(2, 2), QPoint(383, 237)), QRect(97, 60, 192, 120)},
        {196, 124, 1, 0, 0, 2, QRect(2, 2, 192, 120), QRect(2, 2, 192, 120)},
        {191, 124, 1, 0, 0, 2, QRect(2, 2, 187, 120), QRect(0, 2, 192, 120)},
        {190, 124, 1, 0, 0, 2, QRect(2, 2, 186, 120), QRect(-1, 2, 192, 120)},
        {100, 124, 1, 0, 0, 2, QRect(2, 2, 96, 120), QRect(-46, 2, 192, 120)},
        {386, 240, 3, 2, 0, 8, QRect(QPoint(8, 8), QPoint(377, 231)), QRect(97, 60, 192, 120)},
        {386, 240, 1, 0, 50, 2, QRect(2, 2, 382, 236), QRect(97, 60, 192, 120)},
        {386, 240, 1, 0, 51, 2, QRect(2, 2, 382, 236), QRect(2, 2, 382, 236)},
        {386, 240, 1, 0, 65535, 2, QRect(2, 2, 382, 236), QRect(2, 2, 382, 236)},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " bevel " << c.bevelWidth
                                        << " border " << c.borderWidth << " zoom " << c.zoom);
        TPixwellGeometry g = ComputePixwellGeometry(c.width, c.height, c.bevelWidth, c.borderWidth, c.zoom);
        EXPECT_EQ(g.inset, c.inset);
        EXPECT_EQ(g.inner, c.inner);
        EXPECT_EQ(g.picture, c.picture);
        EXPECT_EQ(g.stretched, c.zoom > 50);
    }
}

TEST_F(PixwellTest, DrawsThePictureAtItsOwnSizeCentredOnBlack)
{
    FeedImage(ImagePacket(0, 120, Orange));   // picture line 0, columns 0..11
    TOCPixwell panel;
    panel.resize(386, 240);
    QImage shot = panel.grab().toImage();
    EXPECT_EQ(Pixel(shot, 97, 60), Orange);
    EXPECT_EQ(Pixel(shot, 108, 60), Orange);
    EXPECT_EQ(Pixel(shot, 109, 60), qRgb(0, 0, 0));   // column 12 is still black
    EXPECT_EQ(Pixel(shot, 96, 60), qRgb(0, 0, 0));    // the inner rectangle is filled black
    EXPECT_EQ(Pixel(shot, 2, 2), qRgb(0, 0, 0));
    EXPECT_NE(Pixel(shot, 1, 1), qRgb(0, 0, 0));      // the bevel stays
    EXPECT_NE(Pixel(shot, 0, 0), qRgb(0, 0, 0));

    // A default-bevelled 196 x 124 panel is exactly filled at (2, 2).
    panel.resize(196, 124);
    shot = panel.grab().toImage();
    EXPECT_EQ(Pixel(shot, 2, 2), Orange);
    EXPECT_NE(Pixel(shot, 1, 1), Orange);
}

TEST_F(PixwellTest, NarrowPanelShowsThePictureOverItsBevels)
{
    FeedImage(ImagePacket(3, 120, Orange));   // columns 36..47
    TOCPixwell panel;
    panel.resize(100, 124);
    QImage shot = panel.grab().toImage();
    // x = -46: panel column 0 shows picture column 46, over the bevel.
    EXPECT_EQ(Pixel(shot, 0, 2), Orange);
    EXPECT_EQ(Pixel(shot, 1, 2), Orange);
    EXPECT_EQ(Pixel(shot, 2, 2), qRgb(0, 0, 0));
}

TEST_F(PixwellTest, ZoomAbove50StretchesByNearestPixelAndBackAgain)
{
    FeedImage(ImagePacket(0, 120, Orange));
    TOCPixwell panel;
    panel.resize(386, 240);

    panel.SetZoom(50);
    EXPECT_EQ(Pixel(panel.grab().toImage(), 97, 60), Orange);

    panel.SetZoom(51);
    QImage shot = panel.grab().toImage();
    EXPECT_EQ(Pixel(shot, 2, 2), Orange);
    EXPECT_NE(Pixel(shot, 97, 60), Orange);
    // Twelve pixels of 192 stretched to 382: about 24 columns, and only the
    // two colours that are there, never a blend at the edge.
    int orange = 0;
    for (int x = 2; x < 384; ++x) {
        QRgb p = Pixel(shot, x, 2);
        ASSERT_TRUE(p == Orange || p == qRgb(0, 0, 0)) << "blended pixel at " << x;
        orange += p == Orange;
    }
    EXPECT_NEAR(orange, 24, 1);

    panel.SetZoom(0);
    EXPECT_EQ(Pixel(panel.grab().toImage(), 97, 60), Orange);
}

TEST_F(PixwellTest, WideBevelAndBorderGiveInsetEightEvenWithoutBevels)
{
    TOCPixwell panel;
    panel.resize(386, 240);
    panel.SetBevelWidth(3);
    panel.SetBorderWidth(2);
    panel.SetBevelInner(TBevelCut::bvNone);
    panel.SetBevelOuter(TBevelCut::bvNone);
    TPixwellGeometry g = panel.Geometry();
    EXPECT_EQ(g.inset, 8);
    QImage shot = panel.grab().toImage();
    EXPECT_EQ(Pixel(shot, 8, 8), qRgb(0, 0, 0));
    EXPECT_NE(Pixel(shot, 7, 7), qRgb(0, 0, 0));
}

// Counts the paint events a widget gets.
struct TPaintCounter : QObject {
    int paints = 0;
    explicit TPaintCounter(QWidget& w) { w.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override
    {
        paints += e->type() == QEvent::Paint;
        return false;
    }
};

// A panel on screen that has finished the paints of its showing: none for 100 ms.
void ShowSettled(TOCPixwell& panel)
{
    panel.resize(196, 124);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    TPaintCounter counter(panel);
    for (int i = 0; i < 50; ++i) {
        const int before = counter.paints;
        testsupport::WaitUntil([] { return false; }, 100);
        if (counter.paints == before)
            return;
    }
}

TEST_F(PixwellTest, DrawImageIgnoresSendersOtherThanTheImage)
{
    TOCPixwell panel;
    ShowSettled(panel);
    TPaintCounter counter(panel);
    FeedImage(ImagePacket(0, 120, Orange));   // same segment: no change signalled
    panel.DrawImage(nullptr);
    panel.DrawImage(Links().Filter());
    testsupport::WaitUntil([] { return false; }, 50);
    EXPECT_EQ(counter.paints, 0);
    EXPECT_NE(Pixel(OnScreen(panel), 2, 2), Orange);
    panel.DrawImage(Links().Image());
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Pixel(OnScreen(panel), 2, 2) == Orange; }));
}

// Every change is shown, but by one paint for all the changes that came
// since the last: a burst of changes paints once, and the last one lands
// also when it follows a paint closely.
TEST_F(PixwellTest, ChangesShareOnePaintAndTheLastAlwaysLands)
{
    TOCPixwell panel;
    ShowSettled(panel);
    TPaintCounter counter(panel);
    for (int i = 0; i < 100; ++i)
        FeedImage(ImagePacket(i % 16, 120 - i % 100, qRgb(i, 255 - i, 7)));   // a new segment each time
    auto shown = [&] {
        return OnScreen(panel).copy(2, 2, 192, 120) == ToQImage(Links().Image()->Bitmap()).convertToFormat(QImage::Format_RGB32);
    };
    ASSERT_TRUE(testsupport::WaitUntil(shown));
    EXPECT_EQ(counter.paints, 1);

    FeedImage(ImagePacket(1, 60, Orange));   // right after that paint
    FeedImage(ImagePacket(2, 60, Orange));
    EXPECT_TRUE(testsupport::WaitUntil(shown));
    EXPECT_EQ(counter.paints, 2);
}

// ---------------------------------------------------------------------------
// The shared port

TEST_F(PixwellTest, QuietOpenFailedAtConstructionSoTwoClosesAreNeeded)
{
    testsupport::TCamSim sim;
    ASSERT_TRUE(sim.Start({})) << sim.Error().toStdString();
    qputenv("PIXWELL_COM1", "/nonexistent/ttyPixwell");
    qputenv("PIXWELL_COM2", QByteArray::fromStdString(sim.SlavePath()));

    TOCPixwell panel;
    EXPECT_FALSE(panel.Connected());
    EXPECT_EQ(Links().Port()->Requests(), 1);
    panel.OpenPort(TComPort::poCOM2);
    EXPECT_TRUE(panel.Connected());
    EXPECT_EQ(Links().Port()->Requests(), 2);
    EXPECT_FALSE(panel.ClosePort());
    EXPECT_TRUE(panel.Connected());
    EXPECT_TRUE(panel.ClosePort());
    EXPECT_FALSE(panel.Connected());
}

TEST_F(PixwellTest, QuietOpenSucceededAtConstructionSoOneCloseIsEnough)
{
    testsupport::TCamSim sim;
    ASSERT_TRUE(sim.Start({})) << sim.Error().toStdString();
    qputenv("PIXWELL_COM1", QByteArray::fromStdString(sim.SlavePath()));

    TOCPixwell panel;
    EXPECT_TRUE(panel.Connected());
    panel.OpenPort(TComPort::poCOM1);
    EXPECT_EQ(Links().Port()->Requests(), 1);
    EXPECT_TRUE(panel.ClosePort());
    EXPECT_FALSE(panel.Connected());
}

TEST_F(PixwellTest, OutOfRangePortAndChannelAreRefused)
{
    qputenv("PIXWELL_COM1", "/nonexistent/ttyPixwell");
    TOCPixwell panel;
    int before = Links().Port()->Requests();
    EXPECT_THROW(panel.OpenPort(static_cast<TComPort>(8)), std::invalid_argument);
    EXPECT_THROW(panel.OpenPort(static_cast<TComPort>(255)), std::invalid_argument);
    EXPECT_EQ(Links().Port()->Requests(), before);   // nothing was taken
    EXPECT_EQ(Links().Port()->ComPort(), TComPort::poCOM1);

    panel.SelectChannel(TOCChannel::ch15);
    EXPECT_THROW(panel.SelectChannel(static_cast<TOCChannel>(16)), std::invalid_argument);
    EXPECT_EQ(Links().Control()->Channel(), TOCChannel::ch15);
    panel.SelectChannel(TOCChannel::ch0);
}

// ---------------------------------------------------------------------------
// Texts and bindings

TEST_F(PixwellTest, OnlyThePanelCreatedLastReceivesTexts)
{
    TOCPixwell first;
    auto second = std::make_unique<TOCPixwell>();
    std::vector<std::string> toFirst, toSecond;
    platform::TObject* sender = nullptr;
    first.OnMessage().Set(&first, [&](platform::TObject*, const std::string& m) { toFirst.push_back(m); });
    second->OnMessage().Set(second.get(), [&](platform::TObject* s, const std::string& m) {
        sender = s;
        toSecond.push_back(m);
    });

    FeedConsole(ConsolePacket(41, std::string("a\0b", 3)));
    FeedConsole(ConsolePacket(42, "hello"));
    EXPECT_TRUE(toFirst.empty());
    ASSERT_FALSE(toSecond.empty());
    EXPECT_EQ(toSecond.back(), "hello");
    EXPECT_EQ(sender, second.get());   // the panel, not the image

    // Both show the shared picture when they repaint.
    FeedImage(ImagePacket(0, 120, Orange));
    first.resize(196, 124);
    second->resize(196, 124);
    EXPECT_EQ(Pixel(first.grab().toImage(), 2, 2), Orange);
    EXPECT_EQ(Pixel(second->grab().toImage(), 2, 2), Orange);

    // Going away, the last panel lets go of the image's two events; the
    // earlier panel is not bound again.
    second.reset();
    EXPECT_FALSE(Links().Image()->OnChange().Assigned());
    EXPECT_FALSE(Links().Image()->OnMessage().Assigned());
    FeedConsole(ConsolePacket(43, "nobody"));
    FeedImage(ImagePacket(1, 120, Orange));   // a segment change
    EXPECT_TRUE(toFirst.empty());
}

TEST_F(PixwellTest, DestroyingAnEarlierPanelKeepsTheLastOnesBindings)
{
    auto first = std::make_unique<TOCPixwell>();
    TOCPixwell second;
    int texts = 0;
    second.OnMessage().Set(&second, [&](platform::TObject*, const std::string&) { ++texts; });
    first.reset();
    EXPECT_TRUE(Links().Image()->OnMessage().IsBoundTo(&second));
    FeedConsole(ConsolePacket(51, "x"));
    FeedConsole(ConsolePacket(52, "y"));
    EXPECT_GE(texts, 1);
}

// Counts the texts that reach the panel, then lets the panel handle them.
class TCountingPanel : public TOCPixwell {
public:
    int arrived = 0;

protected:
    void DoMessage(platform::TObject* Sender, const std::string& Msg) override
    {
        ++arrived;
        TOCPixwell::DoMessage(Sender, Msg);
    }
};

TEST_F(PixwellTest, TextsWithoutAHandlerAreDropped)
{
    TOCPixwell earlier;
    int toEarlier = 0;
    earlier.OnMessage().Set(&earlier, [&](platform::TObject*, const std::string&) { ++toEarlier; });
    TCountingPanel panel;
    FeedConsole(ConsolePacket(61, "dropped"));
    FeedConsole(ConsolePacket(62, "dropped too"));
    // They reached the last panel, which has no handler, and went nowhere else.
    EXPECT_EQ(panel.arrived, 2);
    EXPECT_EQ(toEarlier, 0);
    // Dropped, not held back: a handler assigned now sees only the next text.
    std::vector<std::string> seen;
    panel.OnMessage().Set(&panel, [&](platform::TObject*, const std::string& m) { seen.push_back(m); });
    FeedConsole(ConsolePacket(63, "kept"));
    EXPECT_EQ(seen, std::vector<std::string>{"kept"});
}

TEST_F(PixwellTest, EnabledIsThePanelsOwnFlag)
{
    QWidget host;
    auto* panel = new TOCPixwell(&host);
    host.setEnabled(false);
    EXPECT_FALSE(panel->isEnabled());
    EXPECT_TRUE(panel->Enabled());   // a disabled host does not change the stored flag
    panel->SetEnabled(false);
    host.setEnabled(true);
    EXPECT_FALSE(panel->Enabled());
    EXPECT_FALSE(panel->isEnabled());
    panel->SetEnabled(true);
    EXPECT_TRUE(panel->Enabled());
    EXPECT_TRUE(panel->isEnabled());
}

// ---------------------------------------------------------------------------
// Saving and the clipboard

TEST_F(PixwellTest, SavesABitmapWhateverTheExtension)
{
    FeedImage(ImagePacket(5, 60, Orange));
    TOCPixwell panel;
    QTemporaryDir dir;
    QString name = dir.filePath("picture.jpg");
    panel.SaveToFile(name.toStdString());

    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    // The Windows bitmap file header and info header, field by field.
    auto le = [&](int at, int size) {
        std::uint32_t v = 0;
        for (int i = size - 1; i >= 0; --i)
            v = v << 8 | static_cast<std::uint8_t>(bytes[at + i]);
        return v;
    };
    ASSERT_GE(bytes.size(), 54);
    EXPECT_TRUE(bytes.startsWith("BM"));
    EXPECT_EQ(le(2, 4), std::uint32_t(bytes.size()));   // file size
    EXPECT_EQ(le(6, 4), 0u);                            // reserved
    EXPECT_EQ(le(10, 4), 54u);                          // pixels right after the headers
    EXPECT_EQ(le(14, 4), 40u);                          // BITMAPINFOHEADER
    EXPECT_EQ(le(18, 4), 192u);
    EXPECT_EQ(le(22, 4), 120u);                         // positive: bottom-up rows
    EXPECT_EQ(le(26, 2), 1u);                           // planes
    EXPECT_EQ(le(28, 2), 24u);                          // bits per pixel
    EXPECT_EQ(le(30, 4), 0u);                           // BI_RGB, no compression
    EXPECT_EQ(bytes.size(), 54 + 120 * 192 * 3);        // rows of 576 bytes need no padding
    // Every pixel as blue, green, red, the bottom line first.
    const QImage picture = ToQImage(Links().Image()->Bitmap());
    int wrong = 0, orange = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 192; ++x) {
            const int at = 54 + (119 - y) * 576 + 3 * x;
            const QRgb want = picture.pixel(x, y);
            wrong += le(at, 3) != (want & 0xFFFFFFu);
            orange += (want | 0xFF000000u) == Orange;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(orange, 0);   // not a blank picture
    QImage back;
    ASSERT_TRUE(back.loadFromData(bytes, "BMP"));
    EXPECT_EQ(back.size(), QSize(192, 120));
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32),
              ToQImage(Links().Image()->Bitmap()).convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"picture.jpg"});
}

TEST_F(PixwellTest, FailedSaveKeepsTheOldFileAndSaysWhy)
{
    TOCPixwell panel;
    QTemporaryDir dir;
    QString name = dir.filePath("old.bmp");
    {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old content");
    }
    // A file size limit makes the write fail part way, even for root.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        panel.SaveToFile(name.toStdString());
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);

    EXPECT_NE(message.find(name.toStdString()), std::string::npos) << message;
    EXPECT_GT(message.size(), name.size() + 20) << message;   // and a reason
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "old content");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"old.bmp"});   // no leftovers
}

// Switches this thread's file access to another user for as long as it lives;
// root's capability to ignore permissions goes with it (Linux fsuid).
class TFileUser {
public:
    explicit TFileUser(uid_t uid)
    {
        if (::geteuid() != 0)
            return;   // permissions hold for this user already
        ::setfsgid(uid);
        ::setfsuid(uid);
        active_ = static_cast<uid_t>(::setfsuid(uid)) == uid;
        if (!active_)
            Restore();
    }
    ~TFileUser() { Restore(); }
    // False when running as root and the switch did not take.
    bool Works() const { return active_ || ::geteuid() != 0; }

private:
    void Restore()
    {
        ::setfsuid(0);
        ::setfsgid(0);
    }
    bool active_ = false;
};

TEST_F(PixwellTest, SavesOverAWritableFileInAReadOnlyFolder)
{
    FeedImage(ImagePacket(5, 60, Orange));
    TOCPixwell panel;
    QTemporaryDir dir;
    const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();   // nobody, when root
    const QString writable = dir.filePath("writable.bmp"), locked = dir.filePath("locked.bmp");
    for (const QString& name : {writable, locked}) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old content");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0444), 0);
    ASSERT_EQ(::chown(QFile::encodeName(writable).constData(), user, gid_t(-1)), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);

    std::string lockedMessage;
    {
        TFileUser as(user);
        if (!as.Works()) {
            ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
            GTEST_SKIP() << "running as root without the capability to switch the file user: "
                            "a read-only folder cannot be shown to root";
        }
        // No temporary file can be made beside it: written in place.
        EXPECT_NO_THROW(panel.SaveToFile(writable.toStdString()));
        try {
            panel.SaveToFile(locked.toStdString());
        } catch (const std::runtime_error& e) {
            lockedMessage = e.what();
        }
    }
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);

    QFile f(writable);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QImage back;
    ASSERT_TRUE(back.loadFromData(f.readAll(), "BMP"));
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32),
              ToQImage(Links().Image()->Bitmap()).convertToFormat(QImage::Format_RGB32));
    // A file that cannot be written either: its name and the reason.
    EXPECT_NE(lockedMessage.find(locked.toStdString()), std::string::npos) << lockedMessage;
    EXPECT_NE(lockedMessage.find("ermission"), std::string::npos) << lockedMessage;
    QFile old(locked);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "old content");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"locked.bmp", "writable.bmp"}));
}

TEST_F(PixwellTest, SaveToAFolderThatDoesNotExistNamesTheFile)
{
    TOCPixwell panel;
    const std::string names[] = {"/nonexistent-folder/picture.bmp", "", std::string("a\0b.bmp", 7)};
    for (const std::string& n : names) {
        try {
            panel.SaveToFile(n);
            ADD_FAILURE() << "saved to " << n;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("Cannot create file"), std::string::npos) << e.what();
        }
    }
}

TEST_F(PixwellTest, CopiesThePictureToTheClipboard)
{
    FeedImage(ImagePacket(7, 30, Orange));
    TOCPixwell panel;
    panel.CopyToClipboard();
    QImage clip = QGuiApplication::clipboard()->image();
    ASSERT_FALSE(clip.isNull());
    EXPECT_EQ(clip.convertToFormat(QImage::Format_RGB32),
              ToQImage(Links().Image()->Bitmap()).convertToFormat(QImage::Format_RGB32));
}

// ---------------------------------------------------------------------------
// The redraw after the last packet

// In either packet order the whole picture ends up on screen, with at most
// one paint per frame time while it streams (in row order every packet
// changes the segment).
TEST_F(PixwellTest, APictureEndsUpWholeOnScreenInEitherOrder)
{
    for (const char* order : {"segments", "rows"}) {
        SCOPED_TRACE(order);
        testsupport::TCamSim sim;
        ASSERT_TRUE(sim.Start({"--order", order})) << sim.Error().toStdString();
        qputenv("PIXWELL_COM1", QByteArray::fromStdString(sim.SlavePath()));
        ResetPort();
        Links().Image()->ClearImage();

        TOCPixwell panel;
        ASSERT_TRUE(panel.Connected());
        ShowSettled(panel);
        TPaintCounter counter(panel);
        QElapsedTimer clock;
        clock.start();
        panel.SingleCapture();
        ASSERT_TRUE(sim.WaitForLog({"done", "type=image"}, 1, 10000));
        // The last segment changes no segment number in segment order; the
        // screen must still show it shortly after the last packet.
        auto whole = [&] {
            QImage screen = OnScreen(panel).copy(2, 2, 192, 120);
            return screen == ToQImage(Links().Image()->Bitmap()).convertToFormat(QImage::Format_RGB32);
        };
        EXPECT_TRUE(testsupport::WaitUntil(whole, 2000));
        EXPECT_LE(counter.paints, clock.elapsed() / TOCPixwell::FrameMs + 2);
        EXPECT_GE(counter.paints, 2);
        // And the picture really has the last segment in it (not all black).
        QImage picture = ToQImage(Links().Image()->Bitmap());
        bool lastSegmentDrawn = false;
        for (int y = 0; y < 120 && !lastSegmentDrawn; ++y)
            lastSegmentDrawn = Pixel(picture, 186, y) != qRgb(0, 0, 0);
        EXPECT_TRUE(lastSegmentDrawn);
        ResetPort();
    }
}

// ---------------------------------------------------------------------------
// Look and size

TEST_F(PixwellTest, CanResizeCanRefuseOrCorrectAResize)
{
    TOCPixwell panel;
    panel.SetBounds(0, 0, 200, 100);
    int resized = 0;
    panel.OnResize().Set(&panel, [&](platform::TObject*) { ++resized; });
    panel.OnCanResize().Set(&panel, [](platform::TObject*, int& w, int&, bool& resize) {
        if (w == 300)
            resize = false;
        if (w == 400)
            w = 250;
    });
    panel.SetBounds(0, 0, 300, 100);
    EXPECT_EQ(panel.size(), QSize(200, 100));
    panel.SetBounds(0, 0, 400, 100);
    EXPECT_EQ(panel.size(), QSize(250, 100));

    panel.OnConstrainedResize().Set(&panel, [](platform::TObject*, int& minW, int&, int&, int& maxH) {
        minW = 220;
        maxH = 90;
    });
    panel.SetBounds(0, 0, 100, 120);
    EXPECT_EQ(panel.size(), QSize(220, 90));

    // A host resizing the shown widget directly meets the same checks.
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    resized = 0;
    panel.resize(300, 90);
    EXPECT_EQ(panel.size(), QSize(220, 90));
    panel.resize(260, 80);
    EXPECT_EQ(panel.size(), QSize(260, 80));
    EXPECT_GE(resized, 1);
}

// ---------------------------------------------------------------------------
// The shared components themselves

TEST_F(PixwellTest, TheFourComponentsAreWiredToEachOther)
{
    TPixwellLinks& l = Links();
    EXPECT_EQ(l.Filter()->ComPort(), l.Port());
    EXPECT_TRUE(l.Port()->OnReceive().IsBoundTo(l.Filter()));
    EXPECT_EQ(l.Image()->DataFilter(), l.Filter());
    EXPECT_TRUE(l.Filter()->OnImageData().IsBoundTo(l.Image()));
    EXPECT_TRUE(l.Filter()->OnConsoleData().IsBoundTo(l.Image()));
    EXPECT_EQ(l.Control()->ComPort(), l.Port());
    EXPECT_EQ(TPixwellLinks::Instance(), &l);   // one set per library
}

TEST_F(PixwellTest, AVanishedDeviceEndsAutomaticCaptureAtOnce)
{
    auto pty = std::make_unique<testsupport::TPty>();
    qputenv("PIXWELL_COM1", QByteArray::fromStdString(pty->SlavePath()));
    TOCPixwell panel;
    ASSERT_TRUE(panel.Connected());
    panel.AutoCapture();
    // The first request is done; the timer waits for the next one.
    const TOCCamControl& control = *Links().Control();
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return !control.Busy() && control.CaptureTimer().Active() && control.CaptureTimer().Interval() > 1; },
        3000));
    ASSERT_TRUE(control.AutoCaptureRunning());

    pty->CloseMaster();   // the adapter is pulled
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !panel.Connected(); }, 2000));
    // Not left to the next tick, which could find a new connection already open.
    EXPECT_FALSE(control.AutoCaptureRunning());
    EXPECT_FALSE(control.CaptureTimer().Active());
}

// Runs last: afterwards this process has no link components.
TEST(PixwellLinksShutdown, DestroyingTheComponentsClosesTheDeviceForGood)
{
    testsupport::TCamSim sim;
    ASSERT_TRUE(sim.Start({})) << sim.Error().toStdString();
    qputenv("PIXWELL_COM1", QByteArray::fromStdString(sim.SlavePath()));
    ResetPort();
    {
        TOCPixwell panel;
        ASSERT_TRUE(panel.Connected());
    }
    // The panel left its reference behind; only the components' end closes the device.
    auto lockable = [&] {
        int fd = ::open(sim.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return false;
        bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return ok;
    };
    EXPECT_FALSE(lockable());
    TPixwellLinks::Destroy();
    EXPECT_TRUE(lockable());
    EXPECT_EQ(TPixwellLinks::Instance(), nullptr);
    TOCPixwell late;   // a panel without components draws and answers nothing
    late.resize(196, 124);
    late.grab();
    EXPECT_FALSE(late.Connected());
    qunsetenv("PIXWELL_COM1");
}

} // namespace

// The About form's labels stay where they were designed but are never narrower
// than their text in this platform's fonts.
TEST(PixwellAboutForm, LabelsKeepTheirPlaceAndShowTheirWholeText)
{
    TPixwellAbout box;
    const struct {
        QLabel* label;
        QRect designed;
    } labels[] = {{box.NameLbl, {64, 16, 148, 16}}, {box.DescLbl, {64, 34, 139, 13}}, {box.NoticeLbl, {40, 72, 193, 13}}};
    for (const auto& [label, designed] : labels) {
        SCOPED_TRACE(label->objectName().toStdString());
        const QFontMetrics fm(label->font());
        EXPECT_EQ(label->pos(), designed.topLeft());
        EXPECT_GE(label->width(), std::max(designed.width(), fm.horizontalAdvance(label->text())));
        EXPECT_GE(label->height(), std::max(designed.height(), fm.height()));
        EXPECT_LE(label->geometry().right(), box.width() - 1) << "inside the form";
    }
    EXPECT_EQ(box.DescLbl->text(), "Interface for Wireless-Camera");
}
