// The manual tool: it lays out the real manual source, draws the band
// pictures itself and takes in whatever screenshots exist.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class ManualTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp_.isValid()); }

    // Runs the tool; returns its exit code.
    int Make(const QString& source, const QString& shots)
    {
        QProcess p;
        QStringList args {"--source", source, "--out", Pdf(), "--png", tmp_.filePath("pages"), "--version", "9.8.7"};
        if (!shots.isEmpty())
            args << "--screenshots" << shots;
        p.start(QStringLiteral(SKYLOOM_MKDOC), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        output_ = p.readAllStandardOutput() + p.readAllStandardError();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QString Pdf() const { return tmp_.filePath("out/SkyloomDoc.pdf"); }

    QList<QImage> Pages() const
    {
        QList<QImage> pages;
        const QDir dir(tmp_.filePath("pages"));
        for (const QString& name : dir.entryList({"page-*.png"}, QDir::Files, QDir::Name))
            pages << QImage(dir.filePath(name));
        return pages;
    }

    // Pages (1-based) with a block of at least 4x4 pixels of exactly this colour.
    static QList<int> PagesWith(const QList<QImage>& pages, QRgb colour)
    {
        QList<int> found;
        for (int i = 0; i < pages.size(); ++i) {
            const QImage img = pages[i].convertToFormat(QImage::Format_RGB32);
            bool hit = false;
            for (int y = 0; y + 4 < img.height() && !hit; y += 2)
                for (int x = 0; x + 4 < img.width() && !hit; x += 2)
                    if (img.pixel(x, y) == colour && img.pixel(x + 3, y) == colour && img.pixel(x, y + 3) == colour &&
                        img.pixel(x + 3, y + 3) == colour)
                        hit = true;
            if (hit)
                found << i + 1;
        }
        return found;
    }

    void Shot(const QString& dir, const QString& name, QColor colour, QSize size)
    {
        QImage img(size, QImage::Format_RGB32);
        img.fill(colour);
        ASSERT_TRUE(img.save(QDir(dir).filePath(name)));
    }

    QTemporaryDir tmp_;
    QByteArray output_;
};

const QString Source = QStringLiteral(SKYLOOM_MANUAL_SOURCE);
const QRgb Magenta = qRgb(255, 0, 255);
const QRgb Cyan = qRgb(0, 255, 255);

TEST_F(ManualTest, BuildsWithoutScreenshotsAndDrawsTheBandPictures)
{
    ASSERT_EQ(Make(Source, tmp_.filePath("no-such-folder")), 0) << output_.toStdString();
    QFile pdf(Pdf());
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF-"));
    const QList<QImage> pages = Pages();
    EXPECT_GE(pages.size(), 8);
    EXPECT_EQ(bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r") + bytes.count("/Type /Page "),
              pages.size()) << "PDF pages and page pictures differ";
    // Red and silver jumper blocks on the band page (and the title page).
    const QList<int> red = PagesWith(pages, qRgb(255, 0, 0));
    const QList<int> silver = PagesWith(pages, qRgb(192, 192, 192));
    EXPECT_GE(red.size(), 2);
    EXPECT_FALSE(silver.isEmpty());
    EXPECT_TRUE(PagesWith(pages, Magenta).isEmpty());
}

TEST_F(ManualTest, TakesInTheScreenshotsThatExist)
{
    const QString shots = tmp_.filePath("shots");
    QDir().mkpath(shots);
    Shot(shots, "main-window.png", Magenta, {398, 336});   // named in the source
    Shot(shots, "zz-extra.png", Cyan, {300, 200});         // only in the folder
    ASSERT_EQ(Make(Source, shots), 0) << output_.toStdString();
    const QList<QImage> pages = Pages();
    const QList<int> magenta = PagesWith(pages, Magenta);
    const QList<int> cyan = PagesWith(pages, Cyan);
    ASSERT_EQ(magenta.size(), 1);
    ASSERT_EQ(cyan.size(), 1);
    // The named one in its chapter, the other one with the rest at the end.
    EXPECT_LT(magenta.first(), cyan.first());
    EXPECT_EQ(cyan.first(), pages.size());
}

TEST_F(ManualTest, AMissingSourceFailsTheBuildAndWritesNothing)
{
    EXPECT_NE(Make(tmp_.filePath("missing.html"), QString()), 0);
    EXPECT_FALSE(QFile::exists(Pdf()));
}

} // namespace
