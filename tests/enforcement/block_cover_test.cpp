// The cover over a browser window whose tab goes to the block page: when it shows, is held and fades.

#include "enforcement/block_cover.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

using namespace morvane;

namespace {

// Each Panel writes what is asked of it into the Panels it was made with, so a test can still read
// the record after the cover has dropped the panel.
struct Panels {
    struct Panel : CoverPanel {
        Panel(Panels& log, ScreenRect frame) : log(log), frame(frame) { log.made.push_back(frame); }
        void setOpaque() override { ++log.opaqued; }
        void fadeOut(std::function<void()> done) override {
            log.fadeTimes.push_back(RunLoop::main().now());
            // The callback is kept rather than run, so a fade stays unfinished until the test
            // calls it.
            log.pendingFades.push_back(std::move(done));
        }
        Panels& log;
        ScreenRect frame;
    };
    std::vector<ScreenRect> made;
    std::vector<Date> fadeTimes;
    std::vector<std::function<void()>> pendingFades;
    int opaqued = 0;
};

}  // namespace

class BlockCoverTest : public test::WorldTest {
protected:
    BlockCover cover;
    // Destroyed before cover, being declared after it, so a Panel destructor must not touch its
    // log.
    Panels panels;
    bool hasScreen = true;
    void SetUp() override {
        cover.setPanelFactory([this](const ScreenRect& frame) -> std::unique_ptr<CoverPanel> {
            // Read at each request, so a test can take the display away midway.
            if (!hasScreen) return nullptr;
            return std::make_unique<Panels::Panel>(panels, frame);
        });
    }
    double since(Date start, std::size_t fade) { return panels.fadeTimes.at(fade) - start; }
};

TEST_F(BlockCoverTest, TinyWindowsAndMissingDisplaysAreNotCovered) {
    cover.cover({0, 0, 40, 600});
    cover.cover({0, 0, 600, 40});
    EXPECT_TRUE(panels.made.empty());
    cover.cover({0, 0, 41, 41});
    EXPECT_EQ(panels.made.size(), 1u);
    hasScreen = false;
    cover.cover({500, 500, 800, 600});
    // The one frame left is the 41 by 41 one; a request that got no panel leaves no entry behind.
    EXPECT_EQ(cover.coveredFrames().size(), 1u);
}

TEST_F(BlockCoverTest, ACoverFades105SecondsAfterItsLastRequest) {
    const Date start = RunLoop::main().now();
    cover.cover({100, 50, 800, 600});
    world.advance(0.5);
    cover.cover({100, 50, 800, 600});
    EXPECT_EQ(panels.made.size(), 1u);
    EXPECT_EQ(panels.opaqued, 1);
    world.advance(1.0);  // the first look finds it held
    EXPECT_TRUE(panels.fadeTimes.empty());
    world.advance(0.1);
    ASSERT_EQ(panels.fadeTimes.size(), 1u);
    // The request at 0.5 restarts the wait: 0.5 + 1.05 = 1.55. The clock already stands at 1.6
    // here, hence the time noted when the fade began.
    EXPECT_NEAR(since(start, 0), 1.55, 1e-6);
    EXPECT_TRUE(cover.coveredFrames().empty());
    EXPECT_EQ(cover.fadingCount(), 1u);

    cover.cover({100, 50, 800, 600});  // during the fade: a new panel, the fading one is not reused
    EXPECT_EQ(panels.made.size(), 2u);
    panels.pendingFades[0]();
    EXPECT_EQ(cover.fadingCount(), 0u);
}

TEST_F(BlockCoverTest, AWindowThatMovedFourPointsGetsASecondCover) {
    cover.cover({100, 50, 800, 600});
    cover.cover({103, 47, 797, 603});  // within 4 points: the same cover, left where it was
    EXPECT_EQ(panels.made.size(), 1u);
    EXPECT_EQ(cover.coveredFrames().front(), (ScreenRect{100, 50, 800, 600}));
    // Four points from the original x of 100 is already too far. Had the cover taken on the frame
    // requested before, x would differ by 1 and the other values by 3, and no second panel would
    // be made.
    cover.cover({104, 50, 800, 600});
    EXPECT_EQ(panels.made.size(), 2u);
}
