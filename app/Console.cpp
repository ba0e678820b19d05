#include "app/Console.h"

#include "platform/MessageBox.h"

#include <QApplication>
#include <QDateTime>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>

namespace {

// Characters that are drawn after every line, so a shorter line wipes what
// stood to its right.
constexpr int kTrailBlanks = 16;

QWidget* RequireOwner(QWidget* owner)
{
    if (!owner)
        throw std::invalid_argument("TOCConsole needs a parent widget as its owner");
    return owner;
}

void RegisterFontSubstitutes()
{
    static const bool done = [] {
        // Without a fontconfig alias Qt would pick any monospace font; this one
        // has the metrics of the Windows font Courier New.
        QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"));
        return true;
    }();
    (void)done;
}

// The log is 8-bit text; characters the locale adds beyond Latin-1
// (narrow no-break spaces and the like) become blanks.
std::string Latin1(const QString& s)
{
    std::string out;
    out.reserve(s.size());
    for (QChar c : s)
        out.push_back(c.unicode() <= 0xFF ? char(c.unicode()) : ' ');
    return out;
}

// The locale's long time format without its time zone: the time with
// seconds, as the Windows long time format has it ("HH:mm:ss", "h:mm:ss AP").
QString TimeWithSeconds(const QLocale& locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
        } else if (!quoted && c == QLatin1Char('t')) {
            while (i + 1 < format.size() && format[i + 1] == QLatin1Char('t'))
                ++i;
            while (!out.isEmpty() && out.back().isSpace())
                out.chop(1);
            continue;
        }
        out += c;
    }
    return out.trimmed();
}

} // namespace

TOCConsole::TOCConsole(QWidget* owner)
    : QWidget(RequireOwner(owner))
{
    RegisterFontSubstitutes();
    // Every pixel is painted by paintEvent, which also lets scroll() move
    // the pixels instead of repainting everything.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(185, 41);
    setFocusPolicy(Qt::TabFocus);

    QFont f(QStringLiteral("Courier New"), 10);
    f.setStyleHint(QFont::TypeWriter);
    setFont(f);
    QPalette pal = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Window, QColor(0, 0, 128));
        pal.setColor(group, QPalette::WindowText, Qt::white);
    }
    setPalette(pal);

    UpdateMetrics();
}

TOCConsole::~TOCConsole()
{
    if (Log().IsOpen) {
        try {
            CloseLog();
        } catch (const std::exception& e) {
            qWarning("%s", e.what());
        }
    }
}

void TOCConsole::DrawRow(int row)
{
    repaint(0, row * LineHeight() + 1, width(), LineHeight());
}

void TOCConsole::ScrollOneLine()
{
    scroll(0, -LineHeight());
}

void TOCConsole::Redraw()
{
    update();
}

void TOCConsole::Beep()
{
    QApplication::beep();
}

bool TOCConsole::Focused() const
{
    return hasFocus();
}

void TOCConsole::CheckMetrics()
{
    // A hidden widget gets its resize event only when shown; text may come
    // before that (the console area starts hidden).
    if (height() != metricsHeight_)
        UpdateMetrics();
}

void TOCConsole::UpdateMetrics()
{
    SetMetrics(QFontMetrics(font()).height(), height());
    metricsHeight_ = height();
}

bool TOCConsole::CaretVisible() const
{
    return caretCreated_ && caretHide_ == 0;
}

QRect TOCConsole::CaretRect() const
{
    return QRect(caretPos_, QSize(2, LineHeight()));
}

void TOCConsole::HideCursor()
{
    if (!caretCreated_)
        return;
    if (caretHide_++ == 0)
        update(CaretRect());
}

void TOCConsole::ShowCursor()
{
    if (!caretCreated_)
        return;
    const std::string& row = Lines()[CursorY()];
    const std::string head = row.substr(0, std::min<std::size_t>(row.size(), CursorX() - 1));
    const QPoint pos(QFontMetrics(font()).horizontalAdvance(DisplayText(head)) + 1, CursorY() * LineHeight() + 1);
    if (CaretVisible())
        update(CaretRect());
    caretPos_ = pos;
    if (caretHide_ > 0)
        --caretHide_;
    if (CaretVisible())
        update(CaretRect());
}

QString TOCConsole::DisplayText(const std::string& line) const
{
    // Control codes placed as characters show as a box, as Courier New does
    // on Windows; QPainter would otherwise expand TAB and skip the others.
    QString s = QString::fromLatin1(line.data(), qsizetype(line.size()));
    for (QChar& c : s) {
        const ushort u = c.unicode();
        if (u < 32 || (u >= 127 && u < 160))
            c = QChar(0x25A1);
    }
    return s;
}

void TOCConsole::paintEvent(QPaintEvent* e)
{
    QPainter p(this);
    const QColor back = palette().color(QPalette::Window);
    p.fillRect(e->rect(), back);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(back);
    const int ascent = QFontMetrics(font()).ascent();
    const QString trail(kTrailBlanks, QLatin1Char(' '));
    const int first = std::max(0, (e->rect().top() - 1) / LineHeight());
    const int last = std::min(int(Lines().size()) - 1, (e->rect().bottom() - 1) / LineHeight());
    for (int i = first; i <= last; ++i)
        p.drawText(QPoint(1, i * LineHeight() + 1 + ascent), DisplayText(Lines()[i]) + trail);
    if (CaretVisible())
        p.fillRect(CaretRect(), palette().color(QPalette::WindowText));
}

void TOCConsole::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    UpdateMetrics();
}

void TOCConsole::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        UpdateMetrics();
        update();
    }
}

void TOCConsole::focusInEvent(QFocusEvent* e)
{
    QWidget::focusInEvent(e);
    caretCreated_ = true;
    caretHide_ = 1;   // a new caret starts hidden
    if (!HexMode())
        ShowCursor();
}

void TOCConsole::focusOutEvent(QFocusEvent* e)
{
    QWidget::focusOutEvent(e);
    if (CaretVisible())
        update(CaretRect());
    caretCreated_ = false;
    caretHide_ = 0;
}

bool TOCConsole::event(QEvent* e)
{
    // The arrow keys belong to the terminal, not to shortcuts or focus moves.
    if (e->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Left || key == Qt::Key_Up || key == Qt::Key_Right || key == Qt::Key_Down) {
            e->accept();
            return true;
        }
    }
    return QWidget::event(e);
}

void TOCConsole::keyPressEvent(QKeyEvent* e)
{
    const int key = e->key();
    if (key == Qt::Key_Left || key == Qt::Key_Up || key == Qt::Key_Right || key == Qt::Key_Down) {
        e->accept();
        return;
    }
    const QString text = e->text();
    if (text.size() != 1 || text[0].unicode() > 0xFF) {
        QWidget::keyPressEvent(e);
        return;
    }
    char k = char(text[0].unicode());
    // An error must not unwind through Qt's event loop: show it as the
    // general error display would.
    try {
        KeyPress(k);
    } catch (const std::exception& ex) {
        platform::ShowMessageBox(platform::TMessageKind::Error, QApplication::applicationName().toStdString(),
                                 QString::fromLocal8Bit(ex.what()).toStdString());
    }
    e->accept();
}

void TOCConsole::KeyPress(char& Key)
{
    if (Echo())
        Write(std::string(1, Key));
    onKeyPress_(this, Key);
    if (Key == '\r' && AutoLF()) {
        Key = '\n';
        if (Echo())
            Write(std::string(1, Key));
        onKeyPress_(this, Key);
    }
}

void TOCConsole::mousePressEvent(QMouseEvent* e)
{
    QWidget::mousePressEvent(e);
    setFocus(Qt::MouseFocusReason);
}

std::string TOCConsole::EndLineTime() const
{
    // Date and time as the platform writes them: the locale's short date and
    // its time with seconds (the program's locale is the system's).
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale;
    return Latin1(locale.toString(now.date(), QLocale::ShortFormat)) + ' ' +
           Latin1(locale.toString(now.time(), TimeWithSeconds(locale)));
}
