#include "UIControl/KXSkinImage.h"

#include "common/KXStringUtil.h"
#include "platform/draw/KXCanvas.h"
#include "platform/resources/KXResourceTable.h"

KXImage KXSkinLoadPngResource(uint32_t resourceId, const std::wstring& resourceType)
{
    if (resourceId == 0)
        return {};
    const auto bytes = KXFindResource(resourceId, resourceType.empty() ? std::wstring(KX_RT_PNG) : resourceType);
    if (bytes.empty())
        return {};
    return KXImage::FromPngBytes(bytes.data(), bytes.size());
}

KXImage KXSkinLoadImageFile(const std::wstring& path)
{
    if (path.empty())
        return {};
    std::wstring native = path;
    // Skin paths may use backslashes; they are turned into slashes before the path is converted to
    // UTF-8.
    for (wchar_t& c : native)
        if (c == L'\\')
            c = L'/';
    return KXImage::FromPngFile(CStringToUtf8(native));
}

KXRegion KXSkinRegionFromAlpha(const KXImage& image)
{
    return KXRegion::FromAlpha(image, 9);
}

KXImage KXSkinStretchImage(const KXImage& image, int width, int height)
{
    KXImage out = KXImage::Create(width, height);
    // An empty source gives back the new image with nothing drawn on it, still width by height in
    // size.
    if (out.IsEmpty() || image.IsEmpty())
        return out;
    KXCanvas c(out);
    c.DrawImage(image, {0, 0, width, height});
    return out;
}
