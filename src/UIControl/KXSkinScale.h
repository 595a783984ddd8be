#pragma once

#include <vector>

#include "platform/window/KXGeometry.h"

// a x b / c in 64 bits, rounded to the nearest integer with halves away from zero; -1 when
// c is 0 or the result does not fit an int (the desktop toolkits' MulDiv).
int MulDiv(int a, int b, int c);

// One resolution_tier of a dialog: the design size to use on a screen of exactly this size.
struct KXSkinResolutionTier {
    int screenWidth = 0;
    int screenHeight = 0;
    int designWidth = 0;
    int designHeight = 0;
};

// Pixel size of the current display mode, read afresh each time.
KXSize KXSkinGetScreenSize();
// Scale in per mille of 1920 x 1080.
int KXSkinGetScalePermille();
int KXSkinScalePermilleFor(KXSize screen);
KXSize KXSkinFindResolutionTier(const std::vector<KXSkinResolutionTier>& tiers, KXSize screen, int designWidth,
                                int designHeight);
// A control's design rectangle in its parent's client pixels; all zero without a design size.
KXRect KXSkinScaleRect(const KXRect& design, int clientWidth, int clientHeight, int designWidth, int designHeight);

// Steps 2 to 4 of a dialog's design size, from its start values (the element's
// designWidth/designHeight, else the dialog's defaults): the background image fills a
// missing side (height keeping its aspect), negatives become 0, then the tiers apply.
KXSize KXSkinResolveDesignSize(int width, int height, bool imageLoaded, int imageWidth, int imageHeight,
                               bool hasElement, const std::vector<KXSkinResolutionTier>& tiers, KXSize screen);

// Font pixel heights.
// Button caption; zoom applies while hovered with hover zoom on (pass 1.0 otherwise).
int KXSkinButtonFontPx(int size, bool hasDesignSize, int parentClientHeight, int designHeight, int scalePermille,
                       double zoom);
// Text control: unscaled without a design size.
int KXSkinTextFontPx(int size, bool hasDesignSize, int parentClientHeight, int designHeight);
// Text segment: size of 0 or less takes the control's current pixel size.
int KXSkinSegmentFontPx(int size, bool hasDesignSize, int parentClientHeight, int designHeight, int currentPx);
int KXSkinTrayFontPx(int designFontSize, int scalePermille);
