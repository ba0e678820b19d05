// The main window under a window manager that frames it (openbox on Xvfb,
// started by with_wm.sh): the designed sizes are outer sizes, and the help
// bubble opens beside the frame. The geometry is asked of the X server and
// the window manager with the X tools, not of Qt.
#include "tests/app/ViewFixture.h"

#include <QProcess>
#include <QRegularExpression>
#include <QScreen>

#include <optional>

using namespace viewtest;

void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << "x" << s.height(); }
void PrintTo(const QPoint& p, std::ostream* os) { *os << "(" << p.x() << ", " << p.y() << ")"; }

namespace {

// Runs an X tool and returns what it printed; empty when it failed.
QString RunTool(const QString& tool, const QStringList& args)
{
    QProcess p;
    p.start(tool, args);
    if (!p.waitForFinished(5000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

int Field(const QString& text, const QString& label)
{
    const QRegularExpression re(QRegularExpression::escape(label) + QStringLiteral(":\\s*(-?\\d+)"));
    const auto m = re.match(text);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// A window's place on the screen: its client area as the X server has it,
// and around it the frame the window manager states (_NET_FRAME_EXTENTS).
struct TOnScreen {
    QRect client;
    QMargins frame;
    QRect Outer() const { return client.marginsAdded(frame); }
};

std::optional<TOnScreen> OnScreen(const QWidget& w)
{
    const QString id = QString::number(w.winId());
    const QString info = RunTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    if (info.isEmpty() || !info.contains(QStringLiteral("IsViewable")))
        return std::nullopt;
    TOnScreen s;
    s.client = QRect(Field(info, QStringLiteral("Absolute upper-left X")),
                     Field(info, QStringLiteral("Absolute upper-left Y")), Field(info, QStringLiteral("Width")),
                     Field(info, QStringLiteral("Height")));
    const QString prop = RunTool(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")});
    const auto m = QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)")).match(prop);
    if (m.hasMatch())   // left, right, top, bottom
        s.frame = QMargins(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(2).toInt(), m.captured(4).toInt());
    return s;
}

std::string Describe(const std::optional<TOnScreen>& s)
{
    if (!s)
        return "not on the screen";
    const QRect o = s->Outer();
    return QStringLiteral("outer %1,%2 %3x%4, client %5x%6")
        .arg(o.x()).arg(o.y()).arg(o.width()).arg(o.height()).arg(s->client.width()).arg(s->client.height())
        .toStdString();
}

class WindowManagerTest : public ViewTest {
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display with a window manager: run through with_wm.sh";
    }

    // Waits until the window's outer size is `size` and the program knows
    // where its window is (the window manager has done its part); then what
    // the screen shows.
    std::optional<TOnScreen> WaitForOuterSize(const QWidget& w, QSize size)
    {
        std::optional<TOnScreen> s;
        WaitUntil([&] {
            s = OnScreen(w);
            return s && s->Outer().size() == size && s->client == w.geometry();
        }, 5000);
        return s;
    }
};

TEST_F(WindowManagerTest, DesignedSizesAreOuterSizes)
{
    TMainForm& f = MakeForm();
    auto s = WaitForOuterSize(f, QSize(398, 336));
    ASSERT_TRUE(s) << "the window is not shown";
    ASSERT_GT(s->frame.top(), 0) << "the window manager gave no frame";
    EXPECT_EQ(s->Outer().size(), QSize(398, 336)) << Describe(s);
    EXPECT_LT(s->client.height(), 336);
    // Centred, frame included.
    const QPoint offset = s->Outer().center() - f.screen()->availableGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 2) << Describe(s);

    // The console area adds its height to the outer size and takes it back.
    f.ConsoleBtn->click();
    EXPECT_EQ(WaitForOuterSize(f, QSize(398, 557))->Outer().height(), 557);
    f.ConsoleBtn->click();
    EXPECT_EQ(WaitForOuterSize(f, QSize(398, 336))->Outer().height(), 336);

    // The largest size is an outer size: 660 x 789, also when the console grows.
    const QMargins frame = s->frame;
    f.resize(f.width(), 700 - frame.top() - frame.bottom());
    ASSERT_EQ(WaitForOuterSize(f, QSize(398, 700))->Outer().height(), 700);
    f.ShowConsole(true);
    EXPECT_EQ(WaitForOuterSize(f, QSize(398, 789))->Outer().height(), 789);
    f.resize(2000, 2000);
    s = WaitForOuterSize(f, QSize(660, 789));
    EXPECT_EQ(s->Outer().size(), QSize(660, 789)) << Describe(s);
    const QString hints = RunTool(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(f.winId()),
                                                            QStringLiteral("WM_NORMAL_HINTS")});
    EXPECT_TRUE(hints.contains(QStringLiteral("maximum size: %1 by %2")
                                   .arg(660 - frame.left() - frame.right())
                                   .arg(789 - frame.top() - frame.bottom())))
        << hints.toStdString();
}

TEST_F(WindowManagerTest, HelpBubbleTenPixelsRightOfTheFrame)
{
    // Where the window was first shown, in the middle: the bubble fits beside it.
    TMainForm& f = MakeForm();
    auto main = WaitForOuterSize(f, QSize(398, 336));
    ASSERT_TRUE(main && main->frame.left() + main->frame.right() > 0) << Describe(main);

    f.HelpBtn->click();
    ASSERT_NE(BubbleForm, nullptr);
    const QPoint want(main->Outer().x() + main->Outer().width() + 10, main->Outer().y() + 25);
    std::optional<TOnScreen> bubble;
    WaitUntil([&] {
        bubble = OnScreen(*BubbleForm);
        return bubble && bubble->Outer().topLeft() == want;
    }, 3000);
    ASSERT_TRUE(bubble) << "the bubble is not shown";
    EXPECT_EQ(bubble->Outer().topLeft(), want) << Describe(bubble) << "; main window " << Describe(main);
    EXPECT_EQ(bubble->Outer().size(), QSize(279, 281));   // frameless
    BubbleForm->close();
}

} // namespace
