// Builds the user manual SkyloomDoc.pdf from docs/manual.html.
//
// The source is plain HTML for QTextDocument with a few directives that this
// tool replaces before layout:
//   @VERSION@                   the program version (--version)
//   <!--toc-->                  the table of contents with page numbers
//   <!--bands-->                the sixteen band pictures with their jumpers
//   <!--jumper-key-->           a large picture explaining one jumper setting
//   <!--shot FILE Caption-->    a screenshot from --screenshots, left out when
//                               the file is not there
//   <!--more-shots-->           every other screenshot found there
// --png DIR also writes each page as a picture, to look at without a PDF viewer;
// --layout prints how the text fell onto the pages (for the tests).
// A word with a hyphen never breaks inside a heading.
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextTable>
#include <QMap>
#include <QTextLayout>
#include <QTextDocument>
#include <QAbstractTextDocumentLayout>
#include <QUrl>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// Layout happens in pixels at 96 per inch; painting scales to the device.
constexpr double LayoutDpi = 96.0;
constexpr double MmToPx = LayoutDpi / 25.4;
const QSizeF PagePx(210 * MmToPx, 297 * MmToPx);   // A4
const double MarginX = 22 * MmToPx;
const double MarginTop = 20 * MmToPx;
const double MarginBottom = 24 * MmToPx;
const QSizeF BodyPx(PagePx.width() - 2 * MarginX, PagePx.height() - MarginTop - MarginBottom);

void Fail(const QString& text)
{
    std::fprintf(stderr, "skyloom_mkdoc: %s\n", qPrintable(text));
    std::exit(1);
}

// The band picture of the Channel menu: four jumper blocks, block k silver
// where bit k of (band - 1) is set, red where it is clear, each crossed by two
// black bars, on white.
QImage BandPicture(int band)
{
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(Qt::white);
    const unsigned bits = static_cast<unsigned>(band - 1);
    for (int k = 0; k < 4; ++k) {
        const QRgb block = (bits >> k) & 1u ? qRgb(192, 192, 192) : qRgb(255, 0, 0);
        for (int x = 1 + 4 * k; x <= 2 + 4 * k; ++x)
            for (int y = 2; y <= 13; ++y)
                img.setPixel(x, y, (y == 4 || y == 5 || y == 10 || y == 11) ? qRgb(0, 0, 0) : block);
    }
    return img;
}

// Enlarged without smoothing, so the printed picture keeps its sharp pixels.
QImage Enlarged(const QImage& img, int factor)
{
    return img.scaled(img.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// One setting drawn large with the value of each jumper written below it.
QImage JumperKey(int band)
{
    const int cell = 12;   // pixels per picture pixel
    QImage img(16 * cell + 2 * 120, 16 * cell + 130, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    const QPoint origin(120, 10);
    p.drawImage(QRect(origin, QSize(16 * cell, 16 * cell)), BandPicture(band));
    p.setPen(QColor(90, 90, 90));
    p.drawRect(QRect(origin, QSize(16 * cell, 16 * cell)).adjusted(0, 0, -1, -1));
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(22);
    p.setFont(font);
    p.setPen(Qt::black);
    const unsigned bits = static_cast<unsigned>(band - 1);
    for (int k = 0; k < 4; ++k) {
        const int cx = origin.x() + (1 + 4 * k) * cell + cell;
        const QRect label(cx - 60, origin.y() + 16 * cell + 6, 120, 28);
        p.drawText(label, Qt::AlignCenter, QStringLiteral("J%1").arg(k + 1));
        p.drawText(label.translated(0, 30), Qt::AlignCenter, QString::number(1 << k));
        p.drawText(label.translated(0, 60), Qt::AlignCenter,
                   (bits >> k) & 1u ? QStringLiteral("silver") : QStringLiteral("red"));
    }
    return img;
}

QString Escaped(const QString& s)
{
    return s.toHtmlEscaped();
}

struct TShots {
    QDir dir;
    QStringList available;   // file names, sorted
    QStringList used;
};

// "main-window.png" -> "Main window"
QString CaptionFromName(const QString& file)
{
    QString s = QFileInfo(file).completeBaseName();
    s.replace(QRegularExpression(QStringLiteral("^[0-9]+[-_ ]*")), QString());
    s.replace('-', ' ').replace('_', ' ');
    if (!s.isEmpty())
        s[0] = s[0].toUpper();
    return s;
}

class TManual {
public:
    TManual(QString source, QString version, TShots shots)
        : source_(std::move(source)), version_(std::move(version)), shots_(std::move(shots))
    {
    }

    // Lays the manual out until the page numbers in the contents stop moving.
    void Build()
    {
        QList<int> pages;
        for (int pass = 0; pass < 12; ++pass) {
            Compose(pages);
            const QList<int> found = HeadingPages();
            const bool figuresMoved = KeepFiguresWhole();
            if (found == pages && !figuresMoved) {
                // A few entries alone on a page of their own: set the
                // contents closer until they fit or fill that page better.
                if (!ContentsSpill() || contentsTight_ == MaxContentsTight)
                    break;
                ++contentsTight_;
            }
            pages = found;
        }
        pageCount_ = std::max(1, static_cast<int>(std::ceil((doc_->documentLayout()->documentSize().height() - 0.5) /
                                                             BodyPx.height())));
    }

    int PageCount() const { return pageCount_; }

    // Paints page `index` (0-based) with `p` scaled to layout pixels.
    void PaintPage(QPainter& p, int index) const
    {
        p.save();
        p.translate(MarginX, MarginTop - index * BodyPx.height());
        doc_->drawContents(&p, QRectF(QPointF(0, index * BodyPx.height()), BodyPx));
        p.restore();
        if (index == 0)
            return;   // the title page has no foot line
        QFont foot(QStringLiteral("Liberation Sans"));
        foot.setPixelSize(11);
        p.setFont(foot);
        p.setPen(QColor(110, 110, 110));
        const double y = PagePx.height() - MarginBottom + 10 * MmToPx;
        p.drawLine(QPointF(MarginX, y - 14), QPointF(PagePx.width() - MarginX, y - 14));
        const QRectF line(MarginX, y - 10, BodyPx.width(), 16);
        p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Skyloom %1 user manual").arg(version_));
        p.drawText(line, Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("page %1 of %2").arg(index + 1).arg(pageCount_));
    }

    const TShots& Shots() const { return shots_; }

    // How the text fell onto the pages: per page "page N: C characters, S
    // screenshots", the characters counted outside the screenshots' captions;
    // then per chapter and section "heading: " and its lines, separated by " | ".
    QStringList Layout() const
    {
        QList<int> chars(pageCount_, 0);
        QList<int> shots(pageCount_, 0);
        QStringList headings;
        bool afterContents = false;
        for (QTextBlock b = doc_->begin(); b.isValid(); b = b.next()) {
            const QTextLayout* layout = b.layout();
            const double top = doc_->documentLayout()->blockBoundingRect(b).top();
            const bool caption = captions_.contains(b.text().trimmed());
            QStringList lines;
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                const QString text = b.text().mid(line.textStart(), line.textLength());
                lines << text.trimmed();
                const int page = static_cast<int>((top + line.y() + 0.5) / BodyPx.height());
                if (!caption && page >= 0 && page < pageCount_)
                    chars[page] += static_cast<int>(text.trimmed().size());
            }
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat f = it.fragment().charFormat();
                const int page = PageOf(b);
                if (f.isImageFormat() && f.toImageFormat().name().startsWith(QStringLiteral("shot:")) && page >= 0 &&
                    page < pageCount_)
                    ++shots[page];
            }
            const int level = b.blockFormat().headingLevel();
            if (level == 1 && !afterContents)
                afterContents = b.text().trimmed() == QStringLiteral("Contents");
            else if (afterContents && (level == 1 || level == 2))
                headings << QStringLiteral("heading: ") + lines.join(QStringLiteral(" | "));
        }
        QStringList report;
        for (int i = 0; i < pageCount_; ++i)
            report << QStringLiteral("page %1: %2 characters, %3 screenshots").arg(i + 1).arg(chars[i]).arg(shots[i]);
        return report + headings + ContentsReport() + WideLines();
    }

    // Lines that reach past the right edge of the text area (code lines do
    // not wrap): "wide: page N: W px of B: text".
    QStringList WideLines() const
    {
        QStringList wide;
        for (QTextBlock b = doc_->begin(); b.isValid(); b = b.next()) {
            const QTextLayout* layout = b.layout();
            // In document coordinates, also for a block inside a table cell.
            const QRectF box = doc_->documentLayout()->blockBoundingRect(b);
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                const double right = box.x() + line.x() + line.naturalTextWidth();
                if (right <= BodyPx.width() + 0.5 || b.text().mid(line.textStart(), line.textLength()).trimmed().isEmpty())
                    continue;
                const int page = static_cast<int>((box.y() + line.y() + 0.5) / BodyPx.height());
                wide << QStringLiteral("wide: page %1: %2 px of %3: %4")
                            .arg(page + 1)
                            .arg(qRound(right))
                            .arg(qRound(BodyPx.width()))
                            .arg(b.text().mid(line.textStart(), line.textLength()).trimmed());
            }
        }
        return wide;
    }

    // How many entries of the contents fell onto each of its pages:
    // "contents: page N: E entries".
    QStringList ContentsReport() const
    {
        QStringList report;
        for (auto [page, entries] : ContentsEntriesPerPage().asKeyValueRange())
            report << QStringLiteral("contents: page %1: %2 entries").arg(page + 1).arg(entries);
        return report;
    }

private:
    struct THeading {
        int level;
        QString text;
    };

    void Compose(const QList<int>& pages)
    {
        QString html = source_;
        html.replace(QStringLiteral("@VERSION@"), Escaped(version_));
        html.replace(QStringLiteral("<!--bands-->"), BandTable());
        html.replace(QStringLiteral("<!--jumper-key-->"),
                     QStringLiteral("<p align=\"center\"><img src=\"jumper:key\" width=\"288\" height=\"215\"></p>"));
        shots_.used.clear();
        captions_.clear();
        static const QRegularExpression shot(QStringLiteral("<!--shot\\s+(\\S+)\\s*(.*?)-->"),
                                             QRegularExpression::DotMatchesEverythingOption);
        QString out;
        qsizetype last = 0;
        for (auto it = shot.globalMatch(html); it.hasNext();) {
            const auto m = it.next();
            out += html.mid(last, m.capturedStart() - last);
            out += Screenshot(m.captured(1), m.captured(2).trimmed());
            last = m.capturedEnd();
        }
        out += html.mid(last);
        out.replace(QStringLiteral("<!--more-shots-->"), MoreShots());
        out = HyphensKeptInHeadings(out);
        out.replace(QStringLiteral("<!--toc-->"), Contents(pages));

        doc_ = std::make_unique<QTextDocument>();
        QFont base(QStringLiteral("Liberation Sans"));
        base.setPointSizeF(10.5);
        doc_->setDefaultFont(base);
        doc_->setDocumentMargin(0);
        doc_->setDefaultStyleSheet(QStringLiteral(
            "h1 { font-size: 20pt; color: #1d3f6e; margin-top: 0px; margin-bottom: 10px; page-break-before: always; }"
            "h2 { font-size: 13.5pt; color: #1d3f6e; margin-top: 16px; margin-bottom: 6px; }"
            "h3 { font-size: 11pt; margin-top: 12px; margin-bottom: 4px; }"
            "p, li { margin-top: 3px; margin-bottom: 5px; }"
            "code, pre, tt { font-family: 'Liberation Mono'; }"
            "pre { background-color: #f0f0f0; margin-left: 10px; font-size: 9pt; }"
            "table.grid { border-style: solid; border-color: #b0b0b0; }"
            "th { background-color: #e4eaf2; text-align: left; }"
            ".caption { font-style: italic; color: #404040; }"
            ".note { background-color: #fff7d6; }"));
        AddResources();
        doc_->setPageSize(BodyPx);
        doc_->setHtml(out);
        doc_->documentLayout()->documentSize();   // forces the layout
        WrapWideCodeLines();
    }

    // Code lines do not wrap, so one wider than the text area would be cut at
    // its edge. Such a line wraps instead, at a blank where it has one, and
    // its continuation is indented, so it cannot pass for a line of its own.
    void WrapWideCodeLines()
    {
        constexpr double hang = 4 * 7.2;   // four characters of the code font
        bool changed = false;
        for (QTextBlock b = doc_->begin(); b.isValid(); b = b.next()) {
            if (!b.blockFormat().nonBreakableLines() || !Wide(b))
                continue;
            QTextBlockFormat f = b.blockFormat();
            f.setNonBreakableLines(false);
            f.setLeftMargin(f.leftMargin() + hang);
            f.setTextIndent(-hang);
            QTextCursor(b).setBlockFormat(f);
            changed = true;
        }
        if (changed)
            doc_->documentLayout()->documentSize();
    }

    // Whether a line of the block reaches past the text area's right edge.
    bool Wide(const QTextBlock& b) const
    {
        const QTextLayout* layout = b.layout();
        const QRectF box = doc_->documentLayout()->blockBoundingRect(b);
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const QString text = b.text().mid(line.textStart(), line.textLength());
            if (!text.trimmed().isEmpty() && box.x() + line.x() + line.naturalTextWidth() > BodyPx.width() + 0.5)
                return true;
        }
        return false;
    }

    void AddResources()
    {
        for (int band = 1; band <= 16; ++band)
            doc_->addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("band:%1").arg(band)),
                              Enlarged(BandPicture(band), 8));
        doc_->addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("jumper:key")), JumperKey(6));
        for (const QString& name : shots_.used) {
            const QImage img(shots_.dir.filePath(name));
            doc_->addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("shot:") + name), img);
        }
    }

    QString BandTable() const
    {
        QString t = QStringLiteral("<table class=\"grid\" border=\"1\" cellspacing=\"0\" cellpadding=\"5\" "
                                   "align=\"center\" width=\"100%\">");
        for (int row = 0; row < 4; ++row) {
            t += QStringLiteral("<tr>");
            for (int col = 0; col < 4; ++col) {
                const int band = row * 4 + col + 1;
                const unsigned bits = static_cast<unsigned>(band - 1);
                QString jumpers;
                for (int k = 0; k < 4; ++k)
                    jumpers += (bits >> k) & 1u ? QStringLiteral("S") : QStringLiteral("R");
                t += QStringLiteral("<td align=\"center\"><img src=\"band:%1\" width=\"48\" height=\"48\"><br>"
                                    "<b>Band %1</b><br><tt>%2</tt></td>")
                         .arg(band)
                         .arg(jumpers);
            }
            t += QStringLiteral("</tr>");
        }
        return t + QStringLiteral("</table>");
    }

    QString Figure(const QString& name, const QString& caption)
    {
        const QImage img(shots_.dir.filePath(name));
        if (img.isNull())
            return {};
        shots_.used << name;
        captions_ << (caption.isEmpty() ? CaptionFromName(name) : caption);
        QSizeF size = img.size();
        const double widest = BodyPx.width() * 0.92;
        const double highest = BodyPx.height() * 0.6;
        const double scale = std::min({1.0, widest / size.width(), highest / size.height()});
        size *= scale;
        const QString style = newPage_.contains(name) ? QStringLiteral(" style=\"page-break-before: always;\"") : QString();
        return QStringLiteral("<p align=\"center\"%5><img src=\"shot:%1\" width=\"%2\" height=\"%3\"></p>"
                              "<p align=\"center\" class=\"caption\">%4</p>")
            .arg(Escaped(name))
            .arg(qRound(size.width()))
            .arg(qRound(size.height()))
            .arg(Escaped(caption.isEmpty() ? CaptionFromName(name) : caption))
            .arg(style);
    }

    // Hyphens between letters in headings become non-breaking ones
    // (U+2011, which the Liberation fonts have): a heading breaks between words.
    static QString HyphensKeptInHeadings(const QString& html)
    {
        static const QRegularExpression heading(QStringLiteral("<(h[1-6])\\b([^>]*)>(.*?)</\\1>"),
                                                QRegularExpression::DotMatchesEverythingOption |
                                                    QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression hyphen(QStringLiteral("(?<=\\w)-(?=\\w)"));
        QString out;
        qsizetype last = 0;
        for (auto it = heading.globalMatch(html); it.hasNext();) {
            const auto m = it.next();
            QString inner = m.captured(3);
            // Only the text: tags and entities keep their hyphens.
            QString text;
            qsizetype pos = 0;
            static const QRegularExpression markup(QStringLiteral("<[^>]*>|&[#\\w]+;"));
            for (auto t = markup.globalMatch(inner); t.hasNext();) {
                const auto tm = t.next();
                text += inner.mid(pos, tm.capturedStart() - pos).replace(hyphen, QStringLiteral("\u2011"));
                text += tm.captured(0);
                pos = tm.capturedEnd();
            }
            text += inner.mid(pos).replace(hyphen, QStringLiteral("\u2011"));
            out += html.mid(last, m.capturedStart() - last);
            out += QStringLiteral("<%1%2>%3</%1>").arg(m.captured(1), m.captured(2), text);
            last = m.capturedEnd();
        }
        return out + html.mid(last);
    }

    QString Screenshot(const QString& name, const QString& caption)
    {
        if (!shots_.available.contains(name))
            return {};
        return Figure(name, caption);
    }

    QString MoreShots()
    {
        QString figures;
        for (const QString& name : shots_.available)
            if (!shots_.used.contains(name))
                figures += Figure(name, QString());
        if (figures.isEmpty())
            return {};
        return QStringLiteral("<h2>More screenshots</h2>") + figures;
    }

    QString Contents(const QList<int>& pages) const
    {
        // From roomy to close: cell padding, space above a chapter, type size.
        struct TSpacing {
            int padding;
            int chapterTop;
            double points;
        };
        static constexpr TSpacing spacing[MaxContentsTight + 1] = {{2, 6, 10.5}, {1, 4, 10.5}, {1, 2, 10}, {0, 2, 9.5}};
        const TSpacing& sp = spacing[contentsTight_];
        QString t = QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"%1\" style=\"font-size: %2pt;\">")
                        .arg(sp.padding)
                        .arg(sp.points);
        int i = 0;
        for (const THeading& h : Headings()) {
            const QString page = i < pages.size() ? QString::number(pages[i]) : QStringLiteral("00");
            ++i;
            const bool chapter = h.level == 1;
            const QString chapterStyle = QStringLiteral(" font-weight: bold; padding-top: %1px;").arg(sp.chapterTop);
            t += QStringLiteral("<tr><td style=\"padding-left: %1px;%2\">%3</td><td align=\"right\"%4>%5</td></tr>")
                     .arg(chapter ? 0 : 22)
                     .arg(chapter ? chapterStyle : QString())
                     .arg(Escaped(h.text))
                     .arg(chapter ? QStringLiteral(" style=\"%1\"").arg(chapterStyle.trimmed()) : QString())
                     .arg(page);
        }
        return t + QStringLiteral("</table>");
    }

    // The entries of the contents per page (0-based), in page order.
    QMap<int, int> ContentsEntriesPerPage() const
    {
        QMap<int, int> perPage;
        bool inContents = false;
        for (QTextBlock b = doc_->begin(); b.isValid(); b = b.next()) {
            if (b.blockFormat().headingLevel() == 1) {
                if (inContents)
                    break;
                inContents = b.text().trimmed() == QStringLiteral("Contents");
                continue;
            }
            if (!inContents || b.text().trimmed().isEmpty())
                continue;
            const QTextCursor at(b);
            if (QTextTable* table = at.currentTable(); table && table->cellAt(at).column() == 0) {
                const double top = doc_->documentLayout()->blockBoundingRect(b).top();
                ++perPage[static_cast<int>((top + 0.5) / BodyPx.height())];
            }
        }
        return perPage;
    }

    // The contents' last page holds only a few entries.
    bool ContentsSpill() const
    {
        const QMap<int, int> perPage = ContentsEntriesPerPage();
        return perPage.size() > 1 && perPage.last() < MinEntriesOnAContentsPage;
    }

    // The chapters and sections after the contents, in order.
    QList<THeading> Headings() const
    {
        QList<THeading> list;
        if (!doc_)
            return list;
        bool afterContents = false;
        for (QTextBlock b = doc_->begin(); b.isValid(); b = b.next()) {
            const int level = b.blockFormat().headingLevel();
            if (level == 1 && !afterContents) {
                afterContents = b.text().trimmed() == QStringLiteral("Contents");
                continue;
            }
            if (afterContents && (level == 1 || level == 2))
                list.push_back({level, b.text().trimmed()});
        }
        return list;
    }

    // The page (0-based) of a block's first line. The line, not the block: a
    // page break before the block moves its lines but not the top of its
    // frame; and a block that starts a page sits right on the boundary.
    static int PageOf(const QTextBlock& b)
    {
        const QTextLayout* layout = b.layout();
        double top = layout->position().y();
        if (layout->lineCount() > 0)
            top += layout->lineAt(0).y();
        return static_cast<int>((top + 0.5) / BodyPx.height());
    }

    // A screenshot whose caption fell onto the next page starts a page of its
    // own in the next pass. True when that happened.
    bool KeepFiguresWhole()
    {
        bool moved = false;
        for (QTextBlock b = doc_->begin(); b.isValid() && b.next().isValid(); b = b.next()) {
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat f = it.fragment().charFormat();
                if (!f.isImageFormat())
                    continue;
                const QString src = f.toImageFormat().name();
                if (!src.startsWith(QStringLiteral("shot:")))
                    continue;
                const QString name = src.mid(5);
                if (!newPage_.contains(name) && PageOf(b) != PageOf(b.next())) {
                    newPage_ << name;
                    moved = true;
                }
            }
        }
        return moved;
    }

    QList<int> HeadingPages() const
    {
        QList<int> pages;
        bool afterContents = false;
        for (QTextBlock b = doc_->begin(); b.isValid(); b = b.next()) {
            const int level = b.blockFormat().headingLevel();
            if (level == 1 && !afterContents) {
                afterContents = b.text().trimmed() == QStringLiteral("Contents");
                continue;
            }
            if (afterContents && (level == 1 || level == 2)) {
                pages << PageOf(b) + 1;
            }
        }
        return pages;
    }

    QString source_;
    QString version_;
    TShots shots_;
    std::unique_ptr<QTextDocument> doc_;
    QStringList newPage_;   // screenshots that start a new page
    QStringList captions_;  // the screenshots' captions
    int pageCount_ = 0;
    static constexpr int MaxContentsTight = 3;
    static constexpr int MinEntriesOnAContentsPage = 8;
    int contentsTight_ = 0;   // how closely the contents are set, 0..MaxContentsTight
};

} // namespace

int main(int argc, char** argv)
{
    // Only fonts and painting are needed, never a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QCommandLineParser args;
    args.addHelpOption();
    args.addOption({"source", "The manual's HTML source.", "file"});
    args.addOption({"screenshots", "Folder with the program's screenshots (may be missing).", "dir"});
    args.addOption({"out", "The PDF to write.", "file"});
    args.addOption({"version", "The program version printed in the manual.", "text", "1.0"});
    args.addOption({"png", "Also write every page as page-NN.png into this folder.", "dir"});
    args.addOption({"layout", "Print how the text fell onto the pages and how the headings broke."});
    args.process(app);
    if (!args.isSet("source") || !args.isSet("out"))
        Fail(QStringLiteral("--source and --out are required"));

    QFile src(args.value("source"));
    if (!src.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("cannot read %1: %2").arg(src.fileName(), src.errorString()));
    const QString html = QString::fromUtf8(src.readAll());

    TShots shots;
    if (args.isSet("screenshots")) {
        shots.dir = QDir(args.value("screenshots"));
        if (shots.dir.exists())
            shots.available = shots.dir.entryList({"*.png", "*.jpg", "*.jpeg"}, QDir::Files, QDir::Name);
    }

    TManual manual(html, args.value("version"), shots);
    manual.Build();

    const QString outPath = args.value("out");
    QDir().mkpath(QFileInfo(outPath).absolutePath());
    const QString partial = outPath + QStringLiteral(".part");
    {
        QPdfWriter pdf(partial);
        pdf.setTitle(QStringLiteral("Skyloom user manual"));
        pdf.setCreator(QStringLiteral("Skyloom ") + args.value("version"));
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
        QPainter p;
        if (!p.begin(&pdf))
            Fail(QStringLiteral("cannot write %1").arg(outPath));
        const double scale = pdf.resolution() / LayoutDpi;
        for (int i = 0; i < manual.PageCount(); ++i) {
            if (i > 0)
                pdf.newPage();
            p.save();
            p.scale(scale, scale);
            manual.PaintPage(p, i);
            p.restore();
        }
        if (!p.end())
            Fail(QStringLiteral("cannot write %1").arg(outPath));
    }
    QFile::remove(outPath);
    if (!QFile::rename(partial, outPath))
        Fail(QStringLiteral("cannot write %1").arg(outPath));

    if (args.isSet("png")) {
        const QDir pngDir(args.value("png"));
        QDir().mkpath(pngDir.absolutePath());
        const double scale = 1.25;
        for (int i = 0; i < manual.PageCount(); ++i) {
            QImage page((PagePx * scale).toSize(), QImage::Format_RGB32);
            page.fill(Qt::white);
            QPainter p(&page);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(scale, scale);
            manual.PaintPage(p, i);
            p.end();
            page.save(pngDir.filePath(QStringLiteral("page-%1.png").arg(i + 1, 2, 10, QChar('0'))));
        }
    }
    if (args.isSet("layout"))
        for (const QString& line : manual.Layout())
            std::printf("%s\n", qPrintable(line));
    std::printf("%s: %d pages, %lld screenshots\n", qPrintable(outPath), manual.PageCount(),
                static_cast<long long>(manual.Shots().used.size()));
    return 0;
}
