/*
 * Overlays the attributes of one skin element on a style that starts out holding the in-class
 * defaults. Three small lambdas, for numbers, colours and strings, tie each attribute name to its
 * field, so a new setting needs a default in the struct and one line here.
 */
#include "UIControl/Tray/KXSkinTrayMenuStyle.h"

#include "UIControl/KXSkinNode.h"
#include "UIControl/KXSkinParse.h"

KXSkinTrayMenuStyle KXSkinTrayMenuStyle::FromNode(const KXSkinNode& node)
{
    KXSkinTrayMenuStyle s;
    // The field's present value doubles as the fallback. Nothing is clamped, so a maxVisibleItems
    // of 0 gets through with its meaning of no limit.
    auto num = [&](const char* name, int& field) { field = node.GetIntAttr(name, field); };
    auto color = [&](const char* name, uint32_t& field) { field = KXSkinParseColor(node.GetAttr(name), field); };
    // An empty attribute counts as absent: leftClickAction="" still gives "restore".
    auto text = [&](const char* name, std::wstring& field) {
        std::wstring v = node.GetAttr(name);
        if (!v.empty())
            field = std::move(v);
    };
    num("designItemHeight", s.designItemHeight);
    num("designItemWidth", s.designItemWidth);
    num("designIconSize", s.designIconSize);
    num("designFontSize", s.designFontSize);
    num("designPaddingTop", s.designPaddingTop);
    num("designPaddingBottom", s.designPaddingBottom);
    num("designPaddingLeft", s.designPaddingLeft);
    num("designPaddingRight", s.designPaddingRight);
    num("designCapTop", s.designCapTop);
    num("designCapBottom", s.designCapBottom);
    num("designSeparatorHeight", s.designSeparatorHeight);
    num("designIconMarginLeft", s.designIconMarginLeft);
    num("designIconTextGap", s.designIconTextGap);
    num("maxVisibleItems", s.maxVisibleItems);
    color("textColor", s.textColor);
    color("textColorDisabled", s.textColorDisabled);
    color("hoverColor", s.hoverColor);
    color("separatorColor", s.separatorColor);
    color("bgColor", s.bgColor);
    text("bgTop", s.bgTop);
    text("bgMiddle", s.bgMiddle);
    text("bgBottom", s.bgBottom);
    text("layeredPng", s.layeredPng);
    text("leftClickAction", s.leftClickAction);
    return s;
}
