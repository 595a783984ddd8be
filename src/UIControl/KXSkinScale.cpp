#include "UIControl/KXSkinScale.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "platform/window/KXWindowSystem.h"

int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    // The product of two ints always fits 64 bits, so only the quotient needs a range check.
    const int64_t num = static_cast<int64_t>(a) * b;
    const bool negative = (num < 0) != (c < 0);
    const uint64_t n = num < 0 ? static_cast<uint64_t>(-num) : static_cast<uint64_t>(num);
    const uint64_t d = c < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(c)) : static_cast<uint64_t>(c);
    // Adding half the divisor to the magnitude rounds halves away from zero: 5 x 1 / 2 gives (5 +
    // 1) / 2 = 3, and -5 gives -3.
    const uint64_t q = (n + d / 2) / d;
    // A negative result may have a magnitude one larger, since INT_MIN has no positive
    // counterpart. As -1 can also be a true quotient, the result alone does not prove a failure.
    if (q > static_cast<uint64_t>(INT_MAX) + (negative ? 1 : 0))
        return -1;
    return negative ? static_cast<int>(-static_cast<int64_t>(q)) : static_cast<int>(q);
}

KXSize KXSkinGetScreenSize()
{
    return KXWindowSystem::ScreenSize();
}

int KXSkinScalePermilleFor(KXSize screen)
{
    // The tighter side decides, so a 1920 x 1080 layout fits both ways: 2560 x 1080 gives
    // min(1333, 1000) = 1000.
    return std::min(MulDiv(screen.width, 1000, 1920), MulDiv(screen.height, 1000, 1080));
}

int KXSkinGetScalePermille()
{
    return KXSkinScalePermilleFor(KXSkinGetScreenSize());
}

KXSize KXSkinFindResolutionTier(const std::vector<KXSkinResolutionTier>& tiers, KXSize screen, int designWidth,
                                int designHeight)
{
    for (const KXSkinResolutionTier& t : tiers) {
        if (t.screenWidth == screen.width && t.screenHeight == screen.height) {
            // The first exact match ends the search. A tier side of 0 or less keeps the value
            // passed in.
            if (t.designWidth > 0)
                designWidth = t.designWidth;
            if (t.designHeight > 0)
                designHeight = t.designHeight;
            break;
        }
    }
    return {designWidth, designHeight};
}

KXRect KXSkinScaleRect(const KXRect& design, int clientWidth, int clientHeight, int designWidth, int designHeight)
{
    if (designWidth <= 0 || designHeight <= 0)
        return {};
    // Position and size are rounded separately, so x + width can differ by a pixel from the scaled
    // right edge.
    return {MulDiv(design.x, clientWidth, designWidth), MulDiv(design.y, clientHeight, designHeight),
            MulDiv(design.width, clientWidth, designWidth), MulDiv(design.height, clientHeight, designHeight)};
}

KXSize KXSkinResolveDesignSize(int width, int height, bool imageLoaded, int imageWidth, int imageHeight,
                               bool hasElement, const std::vector<KXSkinResolutionTier>& tiers, KXSize screen)
{
    if (imageLoaded) {
        if (width <= 0)
            width = imageWidth;
        // Width is settled first because height derives from it: an 800 x 600 image with width 400
        // and no height gives 400 x 300.
        if (height <= 0)
            height = imageWidth <= 0 ? imageHeight : MulDiv(width, imageHeight, imageWidth);
    }
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (hasElement && !tiers.empty())
        return KXSkinFindResolutionTier(tiers, screen, width, height);
    return {width, height};
}

int KXSkinButtonFontPx(int size, bool hasDesignSize, int parentClientHeight, int designHeight, int scalePermille,
                       double zoom)
{
    int px;
    if (hasDesignSize && parentClientHeight > 0)
        px = MulDiv(size, parentClientHeight, designHeight);
    else if (hasDesignSize)
        px = size < 1 ? 12 : size;
    else
        px = MulDiv(size, scalePermille, 1000);
    // This floor also catches the -1 that MulDiv returns for a designHeight of 0. Zoom comes after
    // it and drops the fraction: 15 at 1.1 gives 16, and a zoom below 1 can go under 8.
    px = std::max(px, 8);
    if (zoom > 0 && zoom != 1.0)
        px = static_cast<int>(px * zoom);
    return px;
}

int KXSkinTextFontPx(int size, bool hasDesignSize, int parentClientHeight, int designHeight)
{
    // The default is set before scaling, so it shrinks too: size 0 in a 540 high client of a 1080
    // design gives 10.
    if (size < 1)
        size = 20;
    if (!hasDesignSize)
        return size;
    const int px = parentClientHeight > 0 ? MulDiv(size, parentClientHeight, designHeight) : size;
    return std::max(px, 8);
}

int KXSkinSegmentFontPx(int size, bool hasDesignSize, int parentClientHeight, int designHeight, int currentPx)
{
    if (hasDesignSize && parentClientHeight > 0)
        return std::max(MulDiv(size, parentClientHeight, designHeight), 8);
    return std::max(size > 0 ? size : currentPx, 8);
}

int KXSkinTrayFontPx(int designFontSize, int scalePermille)
{
    return std::max(MulDiv(designFontSize, scalePermille, 1000), 12);
}
