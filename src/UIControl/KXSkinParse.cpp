#include "UIControl/KXSkinParse.h"

#include <algorithm>
#include <cstdlib>

#include "common/KXStringUtil.h"

namespace {

// One decimal integer as swscanf's %d reads it: optional blanks, sign, digits (clamped to
// the int range so a huge value cannot overflow).
bool ReadInt(const std::wstring& s, size_t& i, long long& out)
{
    while (i < s.size() && (s[i] == L' ' || s[i] == L'\t' || s[i] == L'\r' || s[i] == L'\n'))
        ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == L'+' || s[i] == L'-')) {
        neg = s[i] == L'-';
        ++i;
    }
    // A sign without a digit behind it fails here, with i already moved past the blanks and the
    // sign.
    if (i >= s.size() || s[i] < L'0' || s[i] > L'9')
        return false;
    long long v = 0;
    while (i < s.size() && s[i] >= L'0' && s[i] <= L'9') {
        // The cap keeps v small enough that the next v * 10 + 9 still fits a long long, however
        // many digits follow. The remaining digits are still consumed, so i ends behind the whole
        // number.
        v = std::min<long long>(v * 10 + (s[i] - L'0'), 1LL << 40);
        ++i;
    }
    out = neg ? -v : v;
    return true;
}

} // namespace

// Text in neither list, blank text included, gives def, so each caller decides what an unset
// switch means.
bool KXSkinParseBool(const std::wstring& text, bool def)
{
    const std::wstring t = TrimmedCopy(text);
    for (const wchar_t* yes : {L"1", L"true", L"yes", L"on"})
        if (StrEqualsNoCase(t, yes))
            return true;
    for (const wchar_t* no : {L"0", L"false", L"no", L"off"})
        if (StrEqualsNoCase(t, no))
            return false;
    return def;
}

// Text after the third number is ignored, while a missing number or comma rejects the whole colour
// rather than one channel.
uint32_t KXSkinParseColor(const std::wstring& text, uint32_t def)
{
    const std::wstring t = TrimmedCopy(text);
    size_t i = 0;
    long long rgb[3];
    for (int k = 0; k < 3; ++k) {
        if (!ReadInt(t, i, rgb[k]))
            return def;
        if (k < 2) {
            // The comma must follow the number directly, as "%d,%d,%d" demands.
            if (i >= t.size() || t[i] != L',')
                return def;
            ++i;
        }
    }
    auto clamp = [](long long v) { return static_cast<uint32_t>(std::clamp<long long>(v, 0, 255)); };
    // Red goes into the lowest byte: "255,128,0" gives 0x0080FF, and "300,-5,16" is clamped to
    // 255, 0, 16 and gives 0x1000FF.
    return clamp(rgb[0]) | (clamp(rgb[1]) << 8) | (clamp(rgb[2]) << 16);
}

int KXSkinParseTextAlign(const std::wstring& text)
{
    const std::wstring t = TrimmedCopy(text);
    struct Entry {
        const wchar_t* name;
        int value;
    } table[] = {{L"left", 0x21}, {L"center", 0x22}, {L"right", 0x24},
                 {L"top", 0x11},  {L"bottom", 0x41}, {L"autocenter", 0xA2}};
    for (const Entry& e : table)
        if (StrEqualsNoCase(t, e.name))
            return e.value;
    return 0x21;
}

int KXSkinParseEllipsisType(const std::wstring& text)
{
    const std::wstring t = TrimmedCopy(text);
    if (StrEqualsNoCase(t, L"end"))
        return 1;
    if (StrEqualsNoCase(t, L"word"))
        return 2;
    return 0;
}

// The name is checked first, so on failure the other fields of d keep what they held.
bool KXSkinParseCommonAttributes(const KXSkinNode& node, KXSkinControlDesc& d)
{
    d.name = node.GetAttr("name");
    if (d.name.empty())
        return false;
    d.posx = node.GetIntAttr("posx", 0);
    d.posy = node.GetIntAttr("posy", 0);
    d.width = node.GetIntAttr("width", 0);
    d.height = node.GetIntAttr("height", 0);
    // The design size is written only when the attribute has text, so a value already in d
    // survives its absence. Text that is present but not a number stores 0.
    if (!node.GetAttr("designWidth").empty())
        d.designWidth = node.GetIntAttr("designWidth", 0);
    if (!node.GetAttr("designHeight").empty())
        d.designHeight = node.GetIntAttr("designHeight", 0);
    d.text = node.GetLocalTextAttr(L"");
    d.fontName = node.GetAttr("fontName");
    d.fontSize = node.GetIntAttr("FontSize", 0);
    d.bold = KXSkinParseBool(node.GetAttr("fontBold"), false);
    d.textColor = KXSkinParseColor(node.GetAttr("textColor"), 0xFFFFFF);
    d.textAlign = KXSkinParseTextAlign(node.GetAttr("textAlign"));
    d.singleLineEllipsis = KXSkinParseBool(node.GetAttr("singleLineEllipsis"), false);
    d.ellipsisType = KXSkinParseEllipsisType(node.GetAttr("ellipsisType"));
    d.eventType = node.GetAttr("eventType");
    d.eventParams = node.GetAttr("eventParams");
    d.displayGroup = node.GetDisplayGroup();
    return true;
}

bool KXSkinParseButtonAttributes(const KXSkinNode& node, KXSkinControlDesc& d)
{
    if (!KXSkinParseCommonAttributes(node, d))
        return false;
    const std::wstring type = TrimmedCopy(node.GetAttr("type"));
    d.checkBox = node.GetName() == "CheckBox"
                     ? (type.empty() || StrEqualsNoCase(type, L"check") || StrEqualsNoCase(type, L"checkbox"))
                     : (StrEqualsNoCase(type, L"check") || StrEqualsNoCase(type, L"checkbox"));
    d.normalResId = node.GetAssetAttr("normalResID");
    d.hoverResId = node.GetAssetAttr("hoverResID");
    d.pressedResId = node.GetAssetAttr("pressedResID");
    d.disabledResId = node.GetAssetAttr("disabledResID");
    d.normalPngPath = node.GetAttr("normalPngPath");
    d.hoverPngPath = node.GetAttr("hoverPngPath");
    d.pressedPngPath = node.GetAttr("pressedPngPath");
    d.disabledPngPath = node.GetAttr("disabledPngPath");
    const std::wstring resType = node.GetAttr("resType");
    d.resType = resType.empty() ? L"PNG" : resType;
    std::wstring full = node.GetAttr("hitTestFullRect");
    if (full.empty())
        full = node.GetAttr("hitTestFullClientRect");
    d.hitTestFullRect = KXSkinParseBool(full, false);
    d.hoverZoom = KXSkinParseBool(node.GetAttr("hoverZoom"), true);
    const std::wstring factor = TrimmedCopy(node.GetAttr("hoverZoomFactor"));
    if (!factor.empty()) {
        wchar_t* end = nullptr;
        const double f = std::wcstod(factor.c_str(), &end);
        d.hoverZoomFactor = (end != factor.c_str() && f > 0) ? static_cast<float>(f) : 1.0f;
    }
    return d.normalResId != 0 || !d.normalPngPath.empty();
}
