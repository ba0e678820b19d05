// When a picture goes quiet: its packets' times come from a fake tick, its
// single timer runs in real time and checks them when it fires.
#include "control/link/CamPicture.h"

#include "platform/Tick.h"

#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

} // namespace
