// The manual tool: it lays out the real manual source, draws the band
// pictures itself and takes in whatever screenshots exist.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Runs the manual tool as a separate process and judges it by what it leaves behind: the exit
// code, the PDF, one picture per page and the report it prints. A test calls Make first; Pages,
// Pdf and `output_` then refer to that run. The pages go to a temporary folder that is new for
// each test, so pictures of different tests cannot mix.
class ManualTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp_.isValid()); }

    // Runs the tool; returns its exit code.
    int Make(const QString& source, const QString& shots, const QStringList& more = {})
    {
        QProcess p;
        QStringList args {"--source", source, "--out", Pdf(), "--png", tmp_.filePath("pages"), "--version", "9.8.7"};
        // An empty `shots` leaves the option out altogether, which is not the same as naming a
        // folder that does not exist.
        if (!shots.isEmpty())
            args << "--screenshots" << shots;
        args << more;
        p.start(QStringLiteral(SKYLOOM_MKDOC), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        // Standard output first, then the errors. The tests pick report lines out of it by their
        // prefix, and it also serves as the message when a check fails.
        output_ = p.readAllStandardOutput() + p.readAllStandardError();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // The folder "out" is not made here, so the tool has to create it.
    QString Pdf() const { return tmp_.filePath("out/SkyloomDoc.pdf"); }

    QList<QImage> Pages() const
    {
        QList<QImage> pages;
        // Sorted as text, so the numbers in the names must sort that way too. The page numbers of
        // PagesWith rest on this order.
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
            // Gives the pixels full alpha, as qRgb does, so that plain equality works.
            const QImage img = pages[i].convertToFormat(QImage::Format_RGB32);
            bool hit = false;
            // The limits keep x + 3 and y + 3 inside the picture. Just the four corners of a 4x4
            // block are compared, on a grid of two pixels; away from the right and bottom edges, a
            // filled 5x5 area is found wherever it starts.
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

    // One flat colour keeps its exact value inside the picture even when the tool scales it, so
    // PagesWith can find it again. The folder must exist already.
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
// Marker colours for the screenshots made here. The first test shows that the manual has no
// magenta of its own.
const QRgb Magenta = qRgb(255, 0, 255);
const QRgb Cyan = qRgb(0, 255, 255);

TEST_F(ManualTest, BuildsWithoutScreenshotsAndDrawsTheBandPictures)
{
    // A screenshot folder that does not exist must not fail the build.
    ASSERT_EQ(Make(Source, tmp_.filePath("no-such-folder")), 0) << output_.toStdString();
    QFile pdf(Pdf());
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF-"));
    const QList<QImage> pages = Pages();
    EXPECT_GE(pages.size(), 8);
    // The character after "Page" keeps the page tree's "/Type /Pages" out of the count. This needs
    // the page objects to stand in the file as plain text.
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
    // Asserted and not just expected, because first() below must not be called on an empty list.
    ASSERT_EQ(magenta.size(), 1);
    ASSERT_EQ(cyan.size(), 1);
    // The named one in its chapter, the other one with the rest at the end.
    EXPECT_LT(magenta.first(), cyan.first());
    // Page numbers start at 1, so the last page equals the number of pages.
    EXPECT_EQ(cyan.first(), pages.size());
}

// The manual as it is built: every page with a screenshot also has text of
// its own, and no heading breaks inside a word.
TEST_F(ManualTest, PagesAndHeadingsOfTheManual)
{
    ASSERT_EQ(Make(Source, QStringLiteral(SKYLOOM_MANUAL_SHOTS), {"--layout"}), 0) << output_.toStdString();
    // A line such as "page 3: 1200 characters, 1 screenshots" yields 3, 1200 and 1; the plural
    // stands even for one.
    const QRegularExpression pageLine(QStringLiteral("^page (\\d+): (\\d+) characters, (\\d+) screenshots$"));
    int pages = 0;
    int shots = 0;
    QStringList headings;
    for (const QString& line : QString::fromUtf8(output_).split('\n')) {
        if (const auto m = pageLine.match(line); m.hasMatch()) {
            ++pages;
            shots += m.captured(3).toInt();
            const int chars = m.captured(2).toInt();
            EXPECT_GT(chars, 0) << "page " << m.captured(1).toStdString() << " is empty";
            if (m.captured(3).toInt() > 0) {
                EXPECT_GE(chars, 300) << "page " << m.captured(1).toStdString() << " holds little more than a screenshot";
            }
        } else if (line.startsWith("heading: ")) {
            // "heading: " is 9 characters long, so what is left is the heading's own text.
            headings << line.mid(9);
        }
    }
    EXPECT_EQ(pages, Pages().size());
    // The sum over the pages must match the number of files, so a screenshot that is left out or
    // placed twice shows up.
    EXPECT_EQ(shots, QDir(QStringLiteral(SKYLOOM_MANUAL_SHOTS)).entryList({"*.png"}, QDir::Files).size());
    EXPECT_GE(headings.size(), 12);
    // No page left with a line or two of what the page before could not hold.
    const QStringList lines = QString::fromUtf8(output_).split('\n');
    // A second pass, since the total is known only after the first. The last page is exempt, as
    // the text may end anywhere on it.
    for (const QString& line : lines)
        if (const auto m = pageLine.match(line); m.hasMatch() && m.captured(1).toInt() < pages) {
            EXPECT_GE(m.captured(2).toInt(), 200) << "page " << m.captured(1).toStdString() << " is nearly empty";
        }
    // Code lines do not wrap by themselves; none may be cut at the edge.
    EXPECT_TRUE(lines.filter(QRegularExpression("^wide: ")).isEmpty())
        << lines.filter(QRegularExpression("^wide: ")).join('\n').toStdString();
    // The toolbar table sends the help button's reader to the help chapter.
    QFile source(Source);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    // The number is read from the source, so the check follows when chapters are renumbered.
    const auto ref = QRegularExpression("help bubble \\(chapter (\\d+)\\)").match(QString::fromUtf8(source.readAll()));
    ASSERT_TRUE(ref.hasMatch());
    // The blank after the number keeps out subsections and longer numbers: for 9, "9 Help" matches
    // but "9.1 Start" does not.
    const QStringList chapter = headings.filter(QRegularExpression("^" + ref.captured(1) + " "));
    ASSERT_EQ(chapter.size(), 1) << ref.captured(0).toStdString();
    EXPECT_TRUE(chapter[0].contains("Help")) << ref.captured(0).toStdString() << " is " << chapter[0].toStdString();
    // The report writes " | " where a heading goes on to the next line. A hyphen right before it,
    // be it the plain one, U+2010 or U+2011, means that the break fell inside a word, as in
    // "pixwell- | capture".
    for (const QString& h : headings)
        EXPECT_FALSE(h.contains(QRegularExpression(QStringLiteral("[-\u2010\u2011] \\|"))))
            << "breaks inside a word: " << h.toStdString();
    // The name must reach the layout with the non-breaking hyphen, in exactly one heading.
    EXPECT_TRUE(headings.filter("pixwell\u2011capture").size() == 1) << headings.join('\n').toStdString();
}

TEST_F(ManualTest, HeadingsBreakBetweenWordsOnly)
{
    // A long heading made of hyphenated words must break somewhere.
    const QString source = tmp_.filePath("words.html");
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QString words;
    for (int i = 0; i < 12; ++i)
        words += QStringLiteral(" word-%1 pix-well").arg(i);
    // The marker %1 stands in both headings and arg() fills both. `words` begins with a blank, so
    // the first one reads "1 word-0 pix-well word-1 ...".
    f.write(QStringLiteral("<html><body><h1>Contents</h1><!--toc--><h1>1%1</h1><h2>1.1 <tt>a-b</tt>%1</h2>"
                           "<p>text-with-hyphens</p></body></html>")
                .arg(words)
                .toUtf8());
    f.close();
    ASSERT_EQ(Make(source, QString(), {"--layout"}), 0) << output_.toStdString();
    QStringList headings;
    for (const QString& line : QString::fromUtf8(output_).split('\n'))
        if (line.startsWith("heading: "))
            headings << line.mid(9);
    // The source has three headings, but "Contents" is not among those reported.
    ASSERT_EQ(headings.size(), 2) << output_.toStdString();
    for (const QString& h : headings) {
        EXPECT_TRUE(h.contains(" | ")) << "did not break: " << h.toStdString();
        // Both sides of a break are checked: a part ending in a hyphen was cut after it, and a
        // part starting with "well" is the second half of "pix-well".
        for (const QString& part : h.split(" | "))
            EXPECT_FALSE(part.endsWith(QChar(0x2011)) || part.endsWith('-') || part.startsWith("well"))
                << h.toStdString();
    }
}

TEST_F(ManualTest, ACodeLineWiderThanThePageWraps)
{
    const QString source = tmp_.filePath("code.html");
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QString words, solid;
    // Two kinds of long line: "command" with its options comes to 357 characters with blanks to
    // break at, while the address comes to 302 without a blank, so it has to break inside.
    for (int i = 0; i < 30; ++i) {
        words += QStringLiteral(" --option-%1").arg(i);
        solid += QStringLiteral("segment%1/").arg(i);
    }
    f.write(QStringLiteral("<html><body><h1>Contents</h1><!--toc--><h1>1 Code</h1>"
                           "<pre>short line\ncommand%1\nhttp://host/%2\nshort again</pre></body></html>")
                .arg(words, solid)
                .toUtf8());
    f.close();
    ASSERT_EQ(Make(source, QString(), {"--layout"}), 0) << output_.toStdString();
    const QStringList lines = QString::fromUtf8(output_).split('\n');
    // The tool reports a code line that runs past the edge as "wide: ", so no such line means that
    // both were wrapped.
    EXPECT_TRUE(lines.filter(QRegularExpression("^wide: ")).isEmpty()) << output_.toStdString();
}

TEST_F(ManualTest, AMissingSourceFailsTheBuildAndWritesNothing)
{
    EXPECT_NE(Make(tmp_.filePath("missing.html"), QString()), 0);
    // The temporary folder is new, so a PDF found here could only come from this run.
    EXPECT_FALSE(QFile::exists(Pdf()));
}

} // namespace
