// The Win32 platform services under Wine for each architecture: timers,
// the message wait, the waker, file writing, the clipboard (CF_DIB), the
// message box handler and the shutdown routines, each checked by
// services-probe.exe.
#include "tests/wine/Wine.h"

#include <gtest/gtest.h>

using namespace winetest;

namespace {

class ServicesWineTest : public ::testing::TestWithParam<TArch> {};

TEST_P(ServicesWineTest, EveryCheckPasses)
{
    TWinePrefix wine(GetParam());
    const TWineRun r = wine.Run({wine.Exe("services-probe.exe"), TWinePrefix::WinPath(wine.Scratch())}, 60000);
    EXPECT_EQ(r.code, 0) << r.Describe();
    EXPECT_FALSE(r.out.contains("fail")) << r.Describe();
    EXPECT_EQ(r.out.count("ok "), 16) << r.Describe();
}

INSTANTIATE_TEST_SUITE_P(Arch, ServicesWineTest, ::testing::Values(TArch::Win32, TArch::Win64),
                         [](const auto& info) { return std::string(ArchName(info.param)); });

} // namespace
