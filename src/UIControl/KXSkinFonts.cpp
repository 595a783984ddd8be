#include "UIControl/KXSkinFonts.h"

#include "platform/draw/KXMemoryFont.h"
#include "platform/resources/KXResourceTable.h"

namespace {

const wchar_t* const kYaHei = L"\u5FAE\u8F6F\u96C5\u9ED1";

} // namespace

std::wstring g_defaultFontFace = kYaHei;

std::wstring KXSkinDefaultFontName()
{
    return g_defaultFontFace;
}

std::wstring KXSkinFontNameOrDefault(const std::wstring& name)
{
    return name.empty() ? g_defaultFontFace : name;
}

bool KXSkinLoadLocaleFont(uint16_t resourceId, const std::wstring& faceName)
{
    // Reset first, so that each failure return below leaves the built-in face in place.
    g_defaultFontFace = kYaHei;
    if (resourceId == 0)
        return false;
    const auto bytes = KXFindResource(resourceId, KX_RT_RCDATA);
    if (bytes.empty())
        return false;
    KXMemoryFont::RemoveAdded();
    if (KXMemoryFont::Add(bytes.data(), bytes.size()) <= 0)
        return false;
    // Without a face name the font is still registered and the result is true, but the default
    // face stays.
    if (!faceName.empty())
        g_defaultFontFace = faceName;
    return true;
}
