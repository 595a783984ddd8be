/*
 * Checks which points of a window's client area can drag it. Reported rectangles mark areas as
 * draggable or not, and their common extent gives the logical size. A client point is scaled to
 * that size before it is tested, and fixed exclusion zones refuse it even where a draggable
 * rectangle covers it.
 */
#include "cef/VTDragRegion.h"

#include <gtest/gtest.h>

namespace {

TEST(VTDragRegion, MulDivRoundsToNearest)
{
    // Halves round away from zero: 5*1/2 = 2.5 gives 3, and -2.5 gives -3. A zero divisor gives
    // -1. In the last case the product is 4000000000, which does not fit in 32 bits, so it has to
    // be formed in a wider type.
    EXPECT_EQ(VTDragRegion::MulDiv(80, 1420, 1420), 80);
    EXPECT_EQ(VTDragRegion::MulDiv(80, 710, 1420), 40);
    EXPECT_EQ(VTDragRegion::MulDiv(5, 1, 2), 3);
    EXPECT_EQ(VTDragRegion::MulDiv(-5, 1, 2), -3);
    EXPECT_EQ(VTDragRegion::MulDiv(7, 1, 3), 2);
    EXPECT_EQ(VTDragRegion::MulDiv(1, 1, 0), -1);
    EXPECT_EQ(VTDragRegion::MulDiv(2000000000, 2, 4), 1000000000);
}

TEST(VTDragRegion, ExclusionZones)
{
    // The zones scale with the logical width: at 710 the strip is 80*710/1420 = 40 wide, so x=39
    // is inside and x=40 outside. At height 100 the block's top would be 100-324-40 = -264, so
    // there is no block.
    struct Case {
        int x, y, lw, lh;
        bool excluded;
    };
    // 1420 x 795: strip x < 80; block 140 <= x < 620, 795-324-40=431 <= y < 755.
    const Case cases[] = {
        {0, 10, 1420, 795, true},
        {79, 500, 1420, 795, true},
        {80, 10, 1420, 795, false},
        {140, 431, 1420, 795, true},
        {619, 754, 1420, 795, true},
        {620, 500, 1420, 795, false},
        {139, 500, 1420, 795, false},
        {300, 430, 1420, 795, false},
        {300, 755, 1420, 795, false},
        {39, 10, 710, 400, true},
        {40, 10, 710, 400, false},
        // Too low for the block: lh - b - a < 0.
        {300, 10, 1420, 100, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VTDragRegion::InExclusionZone(c.x, c.y, c.lw, c.lh), c.excluded)
            << c.x << "," << c.y << " " << c.lw << "x" << c.lh;
}

TEST(VTDragRegion, HeaderWithAButtonAndTheZones)
{
    VTDragRegion region;
    // The last rectangle is not draggable but still counts for the extent: 60+735 gives the height
    // of 795.
    ASSERT_TRUE(region.Rebuild({{0, 0, 1420, 60, true}, {1300, 10, 100, 40, false}, {0, 60, 1420, 735, false}}));
    EXPECT_EQ(region.LogicalSize().width, 1420);
    EXPECT_EQ(region.LogicalSize().height, 795);
    EXPECT_TRUE(region.HitTest(700, 30, 1420, 795));
    EXPECT_FALSE(region.HitTest(1350, 30, 1420, 795)) << "the button";
    EXPECT_FALSE(region.HitTest(40, 30, 1420, 795)) << "the left strip";
    EXPECT_FALSE(region.HitTest(700, 100, 1420, 795));
    // A client twice as large scales points down.
    EXPECT_TRUE(region.HitTest(1400, 60, 2840, 1590));
    // Halves to (1350, 30), which lies on the button.
    EXPECT_FALSE(region.HitTest(2700, 60, 2840, 1590));
}

TEST(VTDragRegion, LogicalSizeFallbacksAndFitting)
{
    VTDragRegion region;
    // Only a header reported: its extent is the logical size until fitted.
    ASSERT_TRUE(region.Rebuild({{0, 0, 800, 50, true}}));
    EXPECT_EQ(region.LogicalSize().width, 800);
    EXPECT_EQ(region.LogicalSize().height, 50);
    region.FitToClient(1000, 600); // 800 >= 500 stays; 50 < 300 becomes 600
    EXPECT_EQ(region.LogicalSize().width, 800);
    EXPECT_EQ(region.LogicalSize().height, 600);
    region.FitToClient(0, 600); // no client: unchanged
    EXPECT_EQ(region.LogicalSize().width, 800);

    // This rectangle ends at -5, so it adds nothing to the extent and the logical width is 0.
    // Rebuild still succeeds, as a rectangle was reported; the empty list below is what makes it
    // fail.
    ASSERT_TRUE(region.Rebuild({{-10, -10, 5, 5, false}}));
    EXPECT_EQ(region.LogicalSize().width, 0);
    region.FitToClient(640, 480);
    EXPECT_EQ(region.LogicalSize().width, 640);
    EXPECT_FALSE(region.HitTest(300, 20, 640, 480)) << "nothing draggable";

    EXPECT_FALSE(region.Rebuild({}));
    EXPECT_FALSE(region.Exists());
    EXPECT_FALSE(region.HitTest(300, 20, 640, 480));
}

} // namespace
