/*
 * Checks the arithmetic that fits a skin to the screen, mostly as tables of inputs and results.
 * The screen size gives a scale in thousandths, the scale turns a design size into a client size,
 * and control rectangles and font heights follow from the ratio of client to design. The results
 * depend on the rounding of MulDiv, so that is pinned down first. Only the check for a changed
 * display mode needs a window system, and it uses the headless one.
 */
#include <gtest/gtest.h>

#include <climits>

#include "UIControl/KXSkinScale.h"
#include "platform/window/KXHeadlessBackend.h"
#include "platform/window/KXWindowSystem.h"

// A result of 1.5 becomes 2 and -1.5 becomes -2, whichever operand carries the sign. Division by
// zero and a result too large for int both give -1. INT_MAX * INT_MAX / INT_MAX must still
// succeed, so the product has to be formed in more than 32 bits.
TEST(KXSkinScale, MulDivRoundsHalvesAwayFromZero)
{
    struct Case {
        int a, b, c, expected;
    } cases[] = {
        {1280, 1000, 1920, 667},
        {1024, 1000, 1080, 948},
        {3, 1, 2, 2},
        {-3, 1, 2, -2},
        {3, 1, -2, -2},
        {-3, -1, 2, 2},
        {5, 1, 0, -1},
        {INT_MAX, 2, 1, -1},
        {INT_MIN, 1, 1, INT_MIN},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
        {25, 565, 424, 33},
        {0, 5, 7, 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(MulDiv(k.a, k.b, k.c), k.expected) << k.a << "*" << k.b << "/" << k.c;
}

// The scale is the smaller of width to 1920 and height to 1080. For 1280 x 1024 these are 667 and
// 948, so 667 is used and the dialog fits both ways.
TEST(KXSkinScale, ScalePerMilleOfTheScreen)
{
    struct Case {
        int w, h, expected;
    } cases[] = {
        {1920, 1080, 1000}, {2560, 1440, 1333}, {1366, 768, 711},
        {3840, 2160, 2000}, {1920, 1200, 1000}, {1280, 1024, 667},
    };
    for (const Case& k : cases)
        EXPECT_EQ(KXSkinScalePermilleFor({k.w, k.h}), k.expected) << k.w << "x" << k.h;

    // Read afresh from the display mode at every use.
    ASSERT_TRUE(KXWindowSystem::Initialize(KXWindowBackendKind::kHeadless));
    // The backend must be initialized before Active() is used.
    KXHeadlessBackend::Active()->SetScreenSize({1280, 1024});
    EXPECT_EQ(KXSkinGetScreenSize(), (KXSize{1280, 1024}));
    EXPECT_EQ(KXSkinGetScalePermille(), 667);
    KXHeadlessBackend::Active()->SetScreenSize({2560, 1440});
    EXPECT_EQ(KXSkinGetScalePermille(), 1333);
}

TEST(KXSkinScale, ResolutionTiers)
{
    // Each tier pairs a screen size with the dialog size to use on it. The last one repeats 1920 x
    // 1080 with an absurd 1 x 1, so a search that took the last match would show at once.
    const std::vector<KXSkinResolutionTier> launcher = {
        {1920, 1080, 1207, 676}, {2560, 1440, 1024, 573}, {3840, 2160, 994, 556}, {1920, 1080, 1, 1}};
    EXPECT_EQ(KXSkinFindResolutionTier(launcher, {1920, 1080}, 1024, 573), (KXSize{1207, 676})) << "first match wins";
    EXPECT_EQ(KXSkinFindResolutionTier(launcher, {3840, 2160}, 1024, 573), (KXSize{994, 556}));
    EXPECT_EQ(KXSkinFindResolutionTier(launcher, {1920, 1200}, 1024, 573), (KXSize{1024, 573})) << "exact sizes only";
    // Width and height fall back separately: a zero or negative number in a tier takes the
    // caller's value for that side only.
    EXPECT_EQ(KXSkinFindResolutionTier({{1920, 1080, 0, 500}}, {1920, 1080}, 760, 424), (KXSize{760, 500}));
    EXPECT_EQ(KXSkinFindResolutionTier({{1920, 1080, 900, -3}}, {1920, 1080}, 760, 424), (KXSize{900, 424}));
    EXPECT_EQ(KXSkinFindResolutionTier({}, {1920, 1080}, 760, 424), (KXSize{760, 424}));
}

TEST(KXSkinScale, DesignSizeOfADialog)
{
    const KXSize screen{1920, 1080};
    // designWidth given, designHeight missing: the default 768 applies before the image step.
    EXPECT_EQ(KXSkinResolveDesignSize(760, 768, true, 760, 424, true, {}, screen), (KXSize{760, 768}));
    EXPECT_EQ(KXSkinResolveDesignSize(1280, 768, true, 760, 424, true, {}, screen), (KXSize{1280, 768}));
    // No skin element: the virtual defaults, filled from the background.
    EXPECT_EQ(KXSkinResolveDesignSize(0, 0, true, 400, 200, false, {}, screen), (KXSize{400, 200}));
    // The missing height follows the background's proportions: 300 * 200 / 400 = 150.
    EXPECT_EQ(KXSkinResolveDesignSize(300, 0, true, 400, 200, false, {}, screen), (KXSize{300, 150}));
    // A background without width offers no proportions, so the width stays 0 and only the height
    // is taken over.
    EXPECT_EQ(KXSkinResolveDesignSize(0, 0, true, 0, 200, false, {}, screen), (KXSize{0, 200}));
    EXPECT_EQ(KXSkinResolveDesignSize(-5, -5, false, 0, 0, false, {}, screen), (KXSize{0, 0}));
    // Tiers apply only with an element.
    const std::vector<KXSkinResolutionTier> tiers = {{1920, 1080, 0, 500}};
    // The tier's width of 0 keeps 760, and its height of 500 replaces 424.
    EXPECT_EQ(KXSkinResolveDesignSize(760, 424, true, 760, 424, true, tiers, screen), (KXSize{760, 500}));
    EXPECT_EQ(KXSkinResolveDesignSize(760, 424, true, 760, 424, false, tiers, screen), (KXSize{760, 424}));
}

TEST(KXSkinScale, ControlRectangles)
{
    // 1920 x 1080: a 760 x 424 design is shown at its own size.
    const int client = MulDiv(760, KXSkinScalePermilleFor({1920, 1080}), 1000);
    const int clientH = MulDiv(424, KXSkinScalePermilleFor({1920, 1080}), 1000);
    EXPECT_EQ(KXSkinScaleRect({720, 10, 25, 25}, client, clientH, 760, 424), (KXRect{720, 10, 25, 25}));
    // 2560 x 1440.
    const int s = KXSkinScalePermilleFor({2560, 1440});
    EXPECT_EQ(KXSkinScaleRect({720, 10, 25, 25}, MulDiv(760, s, 1000), MulDiv(424, s, 1000), 760, 424),
              (KXRect{960, 13, 33, 33}));
    // A design size that is zero or negative gives an empty rectangle instead of a division by it.
    EXPECT_EQ(KXSkinScaleRect({720, 10, 25, 25}, 760, 424, 0, 424), (KXRect{}));
    EXPECT_EQ(KXSkinScaleRect({720, 10, 25, 25}, 760, 424, 760, -1), (KXRect{}));
}

TEST(KXSkinScale, FontHeights)
{
    // A 25-pixel caption in a 424-high design at 2560 x 1440 (client height 565).
    EXPECT_EQ(KXSkinButtonFontPx(25, true, 565, 424, 1333, 1.0), 33);
    EXPECT_EQ(KXSkinButtonFontPx(25, true, 565, 424, 1333, 1.05), 34) << "33 x 1.05 truncated";
    // 18 * 565 / 424 rounds to 24, and 24 x 1.2 = 28.8 is then cut to 28. The factor is applied
    // last and does not round up.
    EXPECT_EQ(KXSkinButtonFontPx(18, true, 565, 424, 1333, 1.2), 28);
    EXPECT_EQ(KXSkinButtonFontPx(0, true, 0, 424, 1333, 1.0), 12) << "design size but no parent";
    // 20 * 1333 / 1000 = 26.66, rounded to 27.
    EXPECT_EQ(KXSkinButtonFontPx(20, false, 565, 424, 1333, 1.0), 27) << "no design size: by the scale";
    EXPECT_EQ(KXSkinButtonFontPx(4, true, 424, 424, 1000, 1.0), 8) << "at least 8";

    EXPECT_EQ(KXSkinTextFontPx(16, true, 565, 424), 21);
    EXPECT_EQ(KXSkinTextFontPx(0, true, 424, 424), 20) << "missing size gives 20";
    EXPECT_EQ(KXSkinTextFontPx(16, false, 565, 424), 16) << "no design size: unscaled";
    // The scaled value would be 3, so the lower limit of 8 applies after scaling.
    EXPECT_EQ(KXSkinTextFontPx(5, true, 212, 424), 8);

    // Segments scale as plain text does, but a missing size takes the last argument instead of a
    // fixed number.
    EXPECT_EQ(KXSkinSegmentFontPx(16, true, 565, 424, 30), 21);
    EXPECT_EQ(KXSkinSegmentFontPx(0, false, 565, 424, 30), 30) << "the control's current size";
    EXPECT_EQ(KXSkinSegmentFontPx(3, false, 0, 0, 30), 8);

    EXPECT_EQ(KXSkinTrayFontPx(14, 1333), 19);
    // 12 * 711 / 1000 would give 9, which is raised to 12.
    EXPECT_EQ(KXSkinTrayFontPx(12, 711), 12) << "at least 12";
}
