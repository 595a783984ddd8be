#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/draw/KXCanvas.h"
#include "platform/draw/KXImage.h"
#include "platform/draw/KXPangoFont.h"
#include "platform/draw/KXRegion.h"
#include "platform/draw/KXTextMeasurer.h"
#include "support/KXTempDir.h"

namespace {

const std::filesystem::path kResDir = std::filesystem::path(KX_TEST_DATA_DIR) / "kxtest";

std::vector<uint8_t> ReadBytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream read;
    read << in.rdbuf();
    const std::string bytes = read.str();
    return {bytes.begin(), bytes.end()};
}

// An image whose pixel (x, y) has the alpha alphaOf(x, y), black.
template <typename F>
KXImage AlphaImage(int w, int h, F alphaOf)
{
    KXImage img = KXImage::Create(w, h);
    cairo_surface_t* s = img.Surface();
    // Cairo must finish pending drawing before the pixel memory is touched directly, and must be
    // told of the change afterwards through mark_dirty, or it may go on using stale contents.
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A pixel is a native-endian 32-bit value with alpha in the top byte, so alpha 200
            // becomes 0xC8000000. The colour bits stay zero, which is valid black at any alpha.
            const uint32_t p = static_cast<uint32_t>(alphaOf(x, y)) << 24;
            // Rows are stepped by the stride, which cairo may make larger than w * 4.
            std::memcpy(data + y * stride + x * 4, &p, 4);
        }
    cairo_surface_mark_dirty(s);
    return img;
}

// Counts pixels with any alpha above zero, so the faint edge pixels of smoothed text count as
// well. With countInside false it counts those outside the rectangle instead.
int CountOpaque(const KXImage& img, const KXRect& inside, bool countInside)
{
    int n = 0;
    for (int y = 0; y < img.Height(); ++y)
        for (int x = 0; x < img.Width(); ++x)
            if (img.AlphaAt(x, y) > 0 && inside.Contains(x, y) == countInside)
                ++n;
    return n;
}

// Gives predictable sizes: 10 pixels per character, the font's cell height, and one line whatever
// the text or the wrap width.
struct FixedMeasurer : KXTextMeasurer {
    KXTextExtent Measure(const std::wstring& text, const KXFontSpec& font, int) const override
    {
        return {static_cast<int>(text.size()) * 10, font.cellHeight, 1};
    }
};

class KXImageFile : public KXTempDirTest {};

} // namespace

TEST(KXImage, DecodesPngAndRejectsBrokenBytes)
{
    const std::vector<uint8_t> png = ReadBytes(kResDir / "item_test_bg.png");
    ASSERT_FALSE(png.empty());
    KXImage img = KXImage::FromPngBytes(png.data(), png.size());
    ASSERT_FALSE(img.IsEmpty());
    EXPECT_EQ(img.Width(), 120);
    EXPECT_EQ(img.Height(), 80);
    EXPECT_EQ(img.AlphaAt(0, 0), 0) << "rounded corner is transparent";
    // Pixel values read as 0xAARRGGBB. A position outside the image, as in the next check, reads
    // as transparent instead of failing.
    EXPECT_EQ(img.PixelAt(60, 30), 0xFF2060C0u);
    EXPECT_EQ(img.AlphaAt(500, 500), 0);

    // Half the file still starts with a valid PNG signature, so this fails later in decoding than
    // the junk text does. Either way the result must be an empty image, not a partly filled one.
    std::vector<uint8_t> truncated(png.begin(), png.begin() + png.size() / 2);
    EXPECT_TRUE(KXImage::FromPngBytes(truncated.data(), truncated.size()).IsEmpty());
    const uint8_t junk[] = "not a png at all, just text";
    EXPECT_TRUE(KXImage::FromPngBytes(junk, sizeof(junk)).IsEmpty());
    EXPECT_TRUE(KXImage::FromPngBytes(nullptr, 0).IsEmpty());
    EXPECT_TRUE(KXImage::Create(0, 10).IsEmpty());
    // An oversized width gives an empty image, just as a zero width does.
    EXPECT_TRUE(KXImage::Create(100000, 10).IsEmpty());
}

TEST_F(KXImageFile, SavesPngThatDecodesToTheSamePixels)
{
    KXImage img = KXImage::Create(8, 4);
    {
        KXCanvas c(img);
        // The rectangle is x, y, width, height, so it covers columns 2 to 4 and rows 1 to 2. Pixel
        // (3, 2) is therefore red and (0, 0) stays transparent.
        c.FillRect({2, 1, 3, 2}, {255, 0, 0, 255});
    }
    ASSERT_TRUE(img.SavePng(Root() / "out.png"));
    KXImage back = KXImage::FromPngFile(Root() / "out.png");
    ASSERT_FALSE(back.IsEmpty());
    EXPECT_EQ(back.PixelAt(3, 2), 0xFFFF0000u);
    EXPECT_EQ(back.PixelAt(0, 0), 0u);
    EXPECT_FALSE(KXImage().SavePng(Root() / "empty.png"));
}

TEST(KXRegion, FromAlphaKeepsRunsOfAlphaNineOrMore)
{
    // Row 0: alpha 8 everywhere (below the threshold); row 1: two runs; row 2: all 9.
    KXImage img = AlphaImage(6, 3, [](int x, int y) {
        if (y == 0)
            return 8;
        if (y == 1)
            return (x == 1 || x == 2 || x == 4) ? 200 : 0;
        return 9;
    });
    KXRegion r = KXRegion::FromAlpha(img);
    for (int x = 0; x < 6; ++x)
        EXPECT_FALSE(r.Contains(x, 0)) << x;
    EXPECT_FALSE(r.Contains(0, 1));
    EXPECT_TRUE(r.Contains(1, 1));
    EXPECT_TRUE(r.Contains(2, 1));
    EXPECT_FALSE(r.Contains(3, 1));
    EXPECT_TRUE(r.Contains(4, 1));
    EXPECT_FALSE(r.Contains(5, 1));
    for (int x = 0; x < 6; ++x)
        EXPECT_TRUE(r.Contains(x, 2)) << x;
    // Row 0 stays below the threshold and adds nothing, so the bounds start at y = 1 and span two
    // rows.
    EXPECT_EQ(r.Extents(), (KXRect{0, 1, 6, 2}));

    EXPECT_TRUE(KXRegion::FromAlpha(AlphaImage(4, 4, [](int, int) { return 0; })).IsEmpty());
    EXPECT_TRUE(KXRegion::FromAlpha(KXImage()).IsEmpty());
}

TEST(KXRegion, RoundRectCutsTheCornersOnly)
{
    const KXRect rect{10, 20, 100, 60};
    // The two 20s are the full width and height of the corner ellipse, so its radius is 10 and its
    // centre (20, 30). The middle of pixel (14, 24) is about 7.8 from there and inside; that of
    // (10, 20) is about 13.4 away and cut off.
    KXRegion r = KXRegion::RoundRect(rect, 20, 20);
    EXPECT_FALSE(r.Contains(10, 20));
    EXPECT_FALSE(r.Contains(109, 79));
    EXPECT_FALSE(r.Contains(109, 20));
    EXPECT_TRUE(r.Contains(60, 20)) << "top edge middle";
    EXPECT_TRUE(r.Contains(10, 50)) << "left edge middle";
    EXPECT_TRUE(r.Contains(109, 50));
    EXPECT_TRUE(r.Contains(60, 79));
    EXPECT_TRUE(r.Contains(14, 24)) << "inside the corner arc";
    EXPECT_EQ(r.Extents(), rect);
    // Without a corner size the result equals the plain rectangle, and a rectangle of zero width
    // gives an empty region.
    EXPECT_EQ(KXRegion::RoundRect(rect, 0, 0), KXRegion(rect));
    EXPECT_TRUE(KXRegion::RoundRect({0, 0, 0, 5}, 4, 4).IsEmpty());
}

TEST(KXRegion, UnionDifferenceAndOffset)
{
    KXRegion a(KXRect{0, 0, 10, 10});
    a.Union(KXRect{20, 0, 5, 5});
    EXPECT_TRUE(a.Contains(22, 2));
    // The bounds span both rectangles, but the gap between them, columns 10 to 19, is not part of
    // the region.
    EXPECT_FALSE(a.Contains(15, 2));
    EXPECT_EQ(a.Extents(), (KXRect{0, 0, 25, 10}));

    KXRegion hole(KXRect{2, 2, 3, 3});
    a.Subtract(hole);
    EXPECT_FALSE(a.Contains(3, 3));
    EXPECT_TRUE(a.Contains(1, 1));

    KXRegion copy = a;
    copy.Offset(100, 50);
    EXPECT_TRUE(copy.Contains(101, 51));
    EXPECT_FALSE(copy.Contains(1, 1));
    EXPECT_TRUE(a.Contains(1, 1)) << "a copy is independent";

    KXRegion empty;
    EXPECT_TRUE(empty.IsEmpty());
    // A rectangle without width adds nothing, so the region must still report itself empty.
    empty.Union(KXRect{5, 5, 0, 3});
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(KXCanvas, StretchesImagesWithoutFadingTheEdges)
{
    KXImage src = KXImage::Create(2, 2);
    {
        KXCanvas c(src);
        c.FillRect({0, 0, 2, 2}, {0, 255, 0, 255});
    }
    KXImage dst = KXImage::Create(20, 20);
    KXCanvas c(dst);
    // Enlarging 2x2 to 10x10 makes a smoothing filter sample past the source's edge. If that read
    // as transparent, the border pixels would fade, so both extreme corners, (5, 5) and (14, 14),
    // are checked for full alpha.
    c.DrawImage(src, {5, 5, 10, 10});
    EXPECT_EQ(dst.PixelAt(5, 5), 0xFF00FF00u) << "corner pixel keeps full alpha";
    EXPECT_EQ(dst.PixelAt(14, 14), 0xFF00FF00u);
    EXPECT_EQ(dst.PixelAt(4, 4), 0u);
    EXPECT_EQ(dst.PixelAt(15, 15), 0u);
    c.Clear();
    EXPECT_EQ(dst.PixelAt(10, 10), 0u);

    // Half of a 2-pixel-wide image (red left, blue right) cut, not squeezed.
    KXImage two = KXImage::Create(2, 1);
    {
        KXCanvas t(two);
        t.FillRect({0, 0, 1, 1}, {255, 0, 0, 255});
        t.FillRect({1, 0, 1, 1}, {0, 0, 255, 255});
    }
    // Only the left source pixel is stretched over 8x4. The far corner (7, 3) is where blue from
    // the neighbouring source pixel would bleed in first.
    c.DrawImagePart(two, 0, 0, 1, 1, {0, 0, 8, 4}, false);
    EXPECT_EQ(dst.PixelAt(7, 3), 0xFFFF0000u);
}

TEST(KXCanvas, TextStaysInsideItsRectangleAndIsNotMarkup)
{
    KXImage img = KXImage::Create(200, 60);
    KXCanvas c(img);
    const KXRect rect{20, 10, 100, 30};
    KXTextFormat f;
    f.hAlign = KXTextFormat::kCenter;
    f.vAlign = KXTextFormat::kMiddle;
    // The tags and the bare ampersand would be dropped or rejected if the string were parsed as
    // markup. Centred text that is too wide would spill on both sides, so pixels are counted all
    // round the rectangle.
    c.DrawText(L"<b>游戏 & Game</b> C:\\path", {L"\u5FAE\u8F6F\u96C5\u9ED1", 18, false}, rect, {255, 255, 255, 255}, f);
    EXPECT_GT(CountOpaque(img, rect, true), 50);
    EXPECT_EQ(CountOpaque(img, rect, false), 0);
}

TEST(KXTextMeasurer, PangoWrapsAndSizesByCellHeight)
{
    const KXTextMeasurer& m = KXTextMeasurer::Current();
    const KXFontSpec font{L"", 20, false};
    // A width of 0 means no wrapping.
    const KXTextExtent one = m.Measure(L"Ag 游戏", font, 0);
    EXPECT_EQ(one.lines, 1);
    EXPECT_NEAR(one.height, 20, 3) << "a cell height of 20 gives a line about 20 pixels high";
    const std::wstring long_text = L"a fairly long game name that cannot fit in a narrow box";
    const KXTextExtent wide = m.Measure(long_text, font, 0);
    const KXTextExtent wrapped = m.Measure(long_text, font, 120);
    EXPECT_EQ(wide.lines, 1);
    EXPECT_GE(wrapped.lines, 3);
    EXPECT_LE(wrapped.width, 120);
    EXPECT_GT(m.Measure(L"W", {L"", 20, true}, 0).width, 0);
    // Empty text has no lines at all, not one blank line.
    EXPECT_EQ(m.Measure(L"", font, 0).lines, 0);
    EXPECT_EQ(m.Measure(L"<i>x</i>", font, 0).width, m.Measure(L"<i>x</i>", font, 0).width);
    EXPECT_GT(m.Measure(L"<i>x</i>", font, 0).width, m.Measure(L"x", font, 0).width) << "tags are text";
}

TEST(KXTextMeasurer, InstalledMeasurerReplacesPango)
{
    KXTextMeasurer::Install(std::make_shared<FixedMeasurer>());
    EXPECT_EQ(KXTextMeasurer::Current().Measure(L"abc", {L"x", 14, false}, 0).width, 30);
    // Installing null brings the Pango measurer back. Without it, later tests in the same process
    // would measure with the fixed widths.
    KXTextMeasurer::Install(nullptr);
    EXPECT_NE(KXTextMeasurer::Current().Measure(L"abc", {L"x", 14, false}, 0).width, 30);
}

TEST(KXPangoFont, SkinDefaultFaceMapsToTheInstalledCjkFace)
{
    // The face's Chinese name, its English name in another case with blanks around it, and an
    // empty name all lead to the same installed face. A name without a mapping is passed through
    // unchanged.
    EXPECT_EQ(KXPangoFont::ResolveFamily(L"\u5FAE\u8F6F\u96C5\u9ED1"), "WenQuanYi Micro Hei");
    EXPECT_EQ(KXPangoFont::ResolveFamily(L" microsoft yahei "), "WenQuanYi Micro Hei");
    EXPECT_EQ(KXPangoFont::ResolveFamily(L""), "WenQuanYi Micro Hei");
    EXPECT_EQ(KXPangoFont::ResolveFamily(L"DejaVu Sans"), "DejaVu Sans");
}
