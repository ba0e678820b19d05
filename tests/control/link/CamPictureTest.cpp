// When a picture goes quiet: its packets' times come from a fake tick, its
// single timer runs in real time and checks them when it fires.
#include "control/link/CamPicture.h"

#include "platform/Tick.h"

#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

// Every operator new of this test program is counted.
namespace {
std::atomic<std::uint64_t> gAllocations {0};
}
void* operator new(std::size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

class TEnds final : public TOCCamPicture::TListener {
public:
    std::vector<int> missing;   // one per incomplete end
    void PictureChange(int) override {}
    void PictureEnd(bool complete, int missingCells) override { missing.push_back(complete ? 0 : missingCells); }
};

// Advance the tick by `advance` ms, send `packets` image packets, let the
// real timer fire at least once, then expect the picture open or ended.
struct TStep {
    std::uint32_t advance;
    int packets;
    bool open;
};

struct TCase {
    const char* name;
    std::vector<TStep> steps;
};

TEST(CamPictureTest, ThePictureEndsOnlyAfterQuietMsWithoutAPacket)
{
    constexpr int Q = TOCCamPicture::QuietMs;
    const std::vector<TCase> cases = {
        {"quiet from the command's end", {{Q - 1, 0, true}, {1, 0, false}}},
        {"packets within the quiet time keep it open",
         {{Q - 50, 1, true}, {Q - 50, 2, true}, {Q - 1, 0, true}, {1, 0, false}}},
        {"each packet counts from its own time",
         {{100, 1, true}, {Q - 1, 1, true}, {Q - 1, 0, true}, {1, 0, false}}},
        {"a late packet after the quiet time opens nothing", {{Q, 0, false}, {10, 1, false}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t now = 0xFFFFFF00u;   // wraps during the case
        platform::SetTickSource([&] { return now; });
        TOCCamPicture picture;
        TEnds ends;
        picture.AddListener(&ends);
        picture.RequestSent();
        picture.RequestDone();
        int cells = 0;
        for (const TStep& s : c.steps) {
            now += s.advance;
            for (int i = 0; i < s.packets; ++i, ++cells)
                picture.ImagePacket(cells / TOCCamPicture::Segments, cells % TOCCamPicture::Segments);
            QTest::qWait(Q + 60);
            EXPECT_EQ(picture.Open(), s.open) << "after " << s.advance << " ms";
        }
        ASSERT_EQ(ends.missing.size(), 1u);
        EXPECT_EQ(ends.missing[0], TOCCamPicture::Cells - picture.CellsArrived());
        picture.RemoveListener(&ends);
        platform::SetTickSource(nullptr);
    }
}

// Counts what it is told, and may change the listeners while it is told.
class TCounting final : public TOCCamPicture::TListener {
public:
    int changes = 0, ends = 0;
    std::function<void()> onChange;
    void PictureChange(int) override
    {
        ++changes;
        if (onChange)
            onChange();
    }
    void PictureEnd(bool, int) override { ++ends; }
};

// A whole picture in row order (every packet a segment change) with a request
// open and a listener: no allocation, as without a request.
TEST(CamPictureTest, APictureCostsNoAllocation)
{
    TOCCamPicture picture;
    TCounting counting;
    picture.AddListener(&counting);
    for (const bool requested : {false, true}) {
        SCOPED_TRACE(requested ? "request open" : "no request");
        if (requested) {
            picture.RequestSent();
            picture.RequestDone();
        }
        const std::uint64_t before = gAllocations.load();
        for (int row = TOCCamPicture::Rows - 1; row >= 0; --row)
            for (int segment = 0; segment < TOCCamPicture::Segments; ++segment)
                picture.ImagePacket(row, segment);
        EXPECT_EQ(gAllocations.load() - before, 0u);
    }
    EXPECT_EQ(counting.changes, TOCCamPicture::Cells);
    EXPECT_EQ(counting.ends, 1);
    picture.RemoveListener(&counting);
}

// Listeners that change the list while they are told.
TEST(CamPictureTest, ListenersChangedWhileTold)
{
    struct TCase {
        const char* name;
        int actor;          // which of the three changes the list at its first change
        int removes;        // -1: none
        bool addsFourth;
        int toldAtFirst[4];   // how often each was told of the first change
    };
    const TCase cases[] = {
        {"removes itself", 0, 0, false, {1, 1, 1, 0}},
        {"removes a later one", 0, 2, false, {1, 1, 0, 0}},
        {"removes an earlier one", 2, 0, false, {1, 1, 1, 0}},
        {"adds one", 1, -1, true, {1, 1, 1, 0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TOCCamPicture picture;
        TCounting l[4];
        for (int i = 0; i < 3; ++i)
            picture.AddListener(&l[i]);
        bool changed = false;
        l[c.actor].onChange = [&] {
            if (std::exchange(changed, true))
                return;
            if (c.removes >= 0)
                picture.RemoveListener(&l[c.removes]);
            if (c.addsFourth)
                picture.AddListener(&l[3]);
        };
        picture.RequestSent();
        picture.ImagePacket(0, 0);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(l[i].changes, c.toldAtFirst[i]) << "listener " << i;
        picture.ImagePacket(0, 1);   // the next change reaches exactly the listeners left
        for (int i = 0; i < 4; ++i) {
            const bool listed = (i < 3 && i != c.removes) || (i == 3 && c.addsFourth);
            EXPECT_EQ(l[i].changes, c.toldAtFirst[i] + (listed ? 1 : 0)) << "listener " << i;
        }
        for (TCounting& x : l)
            picture.RemoveListener(&x);
    }
}

} // namespace
