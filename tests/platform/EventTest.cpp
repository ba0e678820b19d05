/*
 * Checks that an event calls the handler last bound to it, that the tick counter can run on a test
 * clock, and that message boxes can go to a handler. TListener records calls as counts and values.
 * The tick source and message box handler outlast a test, so both are reset before their tests
 * end.
 */
#include "platform/Event.h"
#include "platform/MessageBox.h"
#include "platform/Tick.h"

#include <gtest/gtest.h>

namespace {

struct TListener {
    int calls = 0;
    int last = 0;
    void Take(int v) { ++calls; last = v; }
    void Double(int& v) { v *= 2; }
};

TEST(Event, RaisingWithoutHandlerDoesNothingAndAssigningReplaces)
{
    platform::TEvent<int> ev;
    ev(1);
    EXPECT_FALSE(ev.Assigned());

    TListener a, b;
    ev.Bind(&a, &TListener::Take);
    EXPECT_TRUE(ev.IsBoundTo(&a));
    ev(5);
    ev.Bind(&b, &TListener::Take);
    ev(7);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(a.last, 5);
    EXPECT_EQ(b.calls, 1);
    EXPECT_EQ(b.last, 7);
    EXPECT_FALSE(ev.IsBoundTo(&a));
    EXPECT_EQ(ev.Target(), &b);

    ev.Clear();
    ev(9);
    EXPECT_EQ(b.calls, 1);
    EXPECT_EQ(ev.Target(), nullptr);
}

TEST(Event, ReferenceArgumentsComeBackAndHandlerMayReplaceItself)
{
    platform::TEvent<int&> ev;
    TListener l;
    ev.Bind(&l, &TListener::Double);
    int v = 21;
    ev(v);
    EXPECT_EQ(v, 42);

    platform::TEvent<> self;
    int runs = 0;
    // The handler clears the event while it is itself running; the second raise then finds nothing
    // bound, so runs stays 1.
    self.Set(nullptr, [&] { ++runs; self.Clear(); });
    self();
    self();
    EXPECT_EQ(runs, 1);
}

TEST(Tick, ReplaceableAndWraps)
{
    std::uint32_t now = 0xFFFFFFF0u;
    platform::SetTickSource([&] { return now; });
    EXPECT_EQ(platform::GetTickCount(), 0xFFFFFFF0u);
    // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits.
    now += 0x20;
    EXPECT_EQ(platform::GetTickCount(), 0x10u);
    // The source refers to the local now, so it must go before the test returns.
    platform::SetTickSource(nullptr);
    const auto a = platform::GetTickCount();
    EXPECT_LE(platform::GetTickCount() - a, 1000u);
}

TEST(MessageBox, HandlerSeesTheText)
{
    std::string seen;
    auto old = platform::SetMessageBoxHandler(
        [&](platform::TMessageKind, const std::string& title, const std::string& text) { seen = title + "|" + text; });
    platform::ShowMessageBox(platform::TMessageKind::Warning, "T", "Text");
    platform::SetMessageBoxHandler(old);
    EXPECT_EQ(seen, "T|Text");
}

} // namespace
