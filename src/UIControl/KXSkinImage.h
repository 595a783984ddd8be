#pragma once

#include <cstdint>
#include <string>

#include "platform/draw/KXImage.h"
#include "platform/draw/KXRegion.h"

// Image services of the skin controls.
// The compiled-in image of that id and type ("PNG" when empty); empty on any failure.
KXImage KXSkinLoadPngResource(uint32_t resourceId, const std::wstring& resourceType);
KXImage KXSkinLoadImageFile(const std::wstring& path);
// Runs of pixels with alpha 9 or more.
KXRegion KXSkinRegionFromAlpha(const KXImage& image);
// The image stretched to w x h (smooth, edges padded), for regions and state pictures.
KXImage KXSkinStretchImage(const KXImage& image, int width, int height);
