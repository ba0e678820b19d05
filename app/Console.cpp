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
#include <cerrno>
#include <cstring>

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

std::string SystemReason(int err)
{
    return err ? std::strerror(err) : "write failed";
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

    lines_.assign(1, std::string(TextLineWidth, ' '));
    line_ = lines_[0];
    cursorX_ = 1;
    cursorY_ = 0;
    active_ = true;
    UpdateMetrics();
}

TOCConsole::~TOCConsole()
{
    if (log_.IsOpen) {
        try {
            CloseLog();
        } catch (const std::exception& e) {
            qWarning("%s", e.what());
        }
    }
}

void TOCConsole::Write(const std::string& S)
{
    if (!active_)
        return;
    line_ = lines_[cursorY_];
    if (hexMode_)
        WriteHex(S);
    else
        WriteText(S);
    RaiseLogError();
}

void TOCConsole::WriteText(const std::string& S)
{
    HideCursor();
    for (unsigned char c : S) {
        switch (c) {
        case 7:
            QApplication::beep();
            break;
        case 8:
            if (cursorX_ > 1) {
                --cursorX_;
                line_[cursorX_ - 1] = ' ';
            }
            break;
        case 10:
            NewLine();
            break;
        case 12:
            DoClearScreen();
            line_ = lines_[cursorY_];
            break;
        case 13:
            cursorX_ = 1;
            if (crToCrLf_)
                NewLine();
            break;
        default:
            line_[cursorX_ - 1] = char(c);
            if (++cursorX_ > TextLineWidth) {
                NextRow(TextLineWidth);
                cursorX_ = 1;
            }
            break;
        }
    }
    StoreLine();
    if (hasFocus())
        ShowCursor();
}

void TOCConsole::WriteHex(const std::string& S)
{
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned char b : S) {
        line_[cursorX_ - 1] = digits[b >> 4];
        line_[cursorX_] = digits[b & 0x0F];
        line_.push_back(b < 32 ? '.' : char(b));
        cursorX_ += 3;
        if (cursorX_ > 48) {
            NextRow(HexLineWidth);
            cursorX_ = 1;
        }
    }
    StoreLine();
}

void TOCConsole::StoreLine()
{
    lines_[cursorY_] = line_;
    // Synchronous, and only this row: one draw per changed line.
    repaint(0, cursorY_ * lineHeight_ + 1, width(), lineHeight_);
}

void TOCConsole::NewLine()
{
    NextRow(TextLineWidth);
}

void TOCConsole::NextRow(int width)
{
    StoreLine();
    // A hidden widget gets its resize event only when shown; text may come
    // before that (the console area starts hidden).
    if (height() != metricsHeight_)
        UpdateMetrics();
    ++cursorY_;
    while (cursorY_ > lastRow_)
        ScrollUp();
    // ScrollUp may have cleared the screen instead; the cursor row stays the last line.
    lines_.resize(cursorY_ + 1, std::string(width, ' '));
    line_ = lines_[cursorY_];
}

void TOCConsole::ScrollUp()
{
    if (lines_.size() < 2) {
        DoClearScreen();
        return;
    }
    scroll(0, -lineHeight_);
    if (log_.IsOpen)
        LogLine(lines_.front());
    lines_.erase(lines_.begin());
    --cursorY_;
}

void TOCConsole::ClearScreen()
{
    DoClearScreen();
    RaiseLogError();
}

void TOCConsole::DoClearScreen()
{
    HideCursor();
    if (log_.IsOpen)
        FlushLog();
    lines_.assign(1, std::string(hexMode_ ? HexLineWidth : TextLineWidth, ' '));
    line_ = lines_[0];
    cursorY_ = 0;
    cursorX_ = 1;
    update();
    ShowCursor();
}

void TOCConsole::SetHexMode(bool Value)
{
    if (Value == hexMode_)
        return;
    hexMode_ = Value;
    if (Value)
        HideCursor();
    else
        ShowCursor();
    DoClearScreen();
    RaiseLogError();
}

void TOCConsole::UpdateMetrics()
{
    lineHeight_ = std::max(1, QFontMetrics(font()).height());
    lastRow_ = std::max(1, height() / lineHeight_ - 1);
    metricsHeight_ = height();
}

bool TOCConsole::CaretVisible() const
{
    return caretCreated_ && caretHide_ == 0;
}

QRect TOCConsole::CaretRect() const
{
    return QRect(caretPos_, QSize(2, lineHeight_));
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
    const std::string& row = lines_[cursorY_];
    const std::string head = row.substr(0, std::min<std::size_t>(row.size(), cursorX_ - 1));
    const QPoint pos(QFontMetrics(font()).horizontalAdvance(DisplayText(head)) + 1, cursorY_ * lineHeight_ + 1);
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
    const int first = std::max(0, (e->rect().top() - 1) / lineHeight_);
    const int last = std::min(int(lines_.size()) - 1, (e->rect().bottom() - 1) / lineHeight_);
    for (int i = first; i <= last; ++i)
        p.drawText(QPoint(1, i * lineHeight_ + 1 + ascent), DisplayText(lines_[i]) + trail);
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
    if (!hexMode_)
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
    if (echo_)
        Write(std::string(1, Key));
    onKeyPress_(this, Key);
    if (Key == '\r' && autoLF_) {
        Key = '\n';
        if (echo_)
            Write(std::string(1, Key));
        onKeyPress_(this, Key);
    }
}

void TOCConsole::mousePressEvent(QMouseEvent* e)
{
    QWidget::mousePressEvent(e);
    setFocus(Qt::MouseFocusReason);
}

void TOCConsole::OpenLog(const std::string& FileName)
{
    if (log_.IsOpen)
        CloseLog();
    // "e": the log is not inherited by programs we start.
    std::FILE* f = std::fopen(FileName.c_str(), "wbe");
    if (!f)
        throw EInOutError("Cannot create the console log \"" + FileName + "\": " + SystemReason(errno));
    log_.FileName = FileName;
    log_.Output = f;
    log_.IsOpen = true;
}

void TOCConsole::CloseLog()
{
    if (!log_.IsOpen)
        return;
    FlushLog();
    // Date and time as the platform writes them: the locale's short date and
    // its time with seconds (the program's locale is the system's).
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale;
    LogLine("--- Ende der Aufzeichnung: " + Latin1(locale.toString(now.date(), QLocale::ShortFormat)) + ' ' +
            Latin1(locale.toString(now.time(), TimeWithSeconds(locale))) + " ---");
    CloseLogFile(true);
    RaiseLogError();
}

void TOCConsole::FlushLog()
{
    for (const std::string& l : lines_)
        LogLine(l);
}

void TOCConsole::LogLine(const std::string& text)
{
    if (!log_.IsOpen)
        return;
    errno = 0;
    std::FILE* out = log_.Output;
    if (std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fwrite("\r\n", 1, 2, out) == 2 &&
        std::fflush(out) == 0)
        return;
    const int err = errno;
    if (logError_.empty())
        logError_ = "Cannot write the console log \"" + log_.FileName + "\": " + SystemReason(err);
    // A broken log is closed, so the error is raised once and the screen goes on.
    CloseLogFile(false);
}

void TOCConsole::CloseLogFile(bool checked)
{
    if (!log_.Output)
        return;
    errno = 0;
    const bool ok = std::fclose(log_.Output) == 0;
    const int err = errno;
    log_.Output = nullptr;
    log_.IsOpen = false;
    if (checked && !ok && logError_.empty())
        logError_ = "Cannot close the console log \"" + log_.FileName + "\": " + SystemReason(err);
}

void TOCConsole::RaiseLogError()
{
    if (logError_.empty())
        return;
    std::string message;
    message.swap(logError_);
    throw EInOutError(message);
}
