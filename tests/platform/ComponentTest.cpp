// Owners destroy what they own, last made first; guards go null with their component.
#include "platform/Component.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The name is logged in the destructor body, which runs before the base class destructor, so an
// owner logs itself ahead of what its base destroys. The log is held by reference and must outlive
// the component.
struct TNamed : platform::TComponent {
    TNamed(platform::TComponent* owner, std::string name, std::string& log)
        : platform::TComponent(owner), name_(std::move(name)), log_(log) {}
    ~TNamed() override { log_ += name_; }
    std::string name_;
    std::string& log_;
};

TEST(ComponentTest, OwnerDestroysOwnedLastMadeFirstAndGuardsGoNull)
{
    std::string log;
    auto* owner = new TNamed(nullptr, "o", log);
    auto* a = new TNamed(owner, "a", log);
    auto* b = new TNamed(owner, "b", log);
    auto* c = new TNamed(owner, "c", log);
    platform::TGuard<TNamed> ga(a), gb(b), go(owner);
    delete b;   // leaves its owner's list
    EXPECT_EQ(gb.data(), nullptr);
    EXPECT_EQ(ga.data(), a);
    EXPECT_EQ(c->Owner(), owner);
    delete owner;
    // "b" comes from the direct delete, then the owner logs "o" and its base destroys c before a.
    EXPECT_EQ(log, "boca");
    EXPECT_EQ(ga.data(), nullptr);
    EXPECT_EQ(go.data(), nullptr);
    EXPECT_EQ(platform::TGuard<TNamed>().data(), nullptr);
}

} // namespace
