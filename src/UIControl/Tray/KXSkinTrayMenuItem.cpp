/*
 * Builds a menu entry from one skin element, with every flag passing through ParseFlag together
 * with the default that applies when its text is not recognised.
 */
#include "UIControl/Tray/KXSkinTrayMenuItem.h"

#include "UIControl/KXSkinNode.h"
#include "common/KXStringUtil.h"

bool KXSkinTrayMenuItem::ParseFlag(const std::wstring& text, bool def)
{
    if (text == L"1" || StrEqualsNoCase(text, L"true"))
        return true;
    if (text == L"0" || StrEqualsNoCase(text, L"false"))
        return false;
    return def;
}

KXSkinTrayMenuItem KXSkinTrayMenuItem::FromNode(const KXSkinNode& node)
{
    KXSkinTrayMenuItem item;
    item.id = static_cast<uint32_t>(node.GetIntAttr("id", 0));
    item.text = node.GetAttr("text");
    item.localeKey = node.GetAttr("localeKey");
    // localeKey ends up empty only when both attributes are.
    if (item.localeKey.empty())
        item.localeKey = item.text;
    item.iconAsset = node.GetAttr("iconAsset");
    item.iconResId = static_cast<uint32_t>(node.GetIntAttr("iconResId", 0));
    item.eventType = node.GetAttr("eventType");
    item.eventParams = node.GetAttr("eventParams");
    // ParseFlag does not trim, so "yes" or " true" leaves an entry enabled and visible but does
    // not make it a separator.
    item.enabled = ParseFlag(node.GetAttr("enabled"), true);
    item.visible = ParseFlag(node.GetAttr("visible"), true);
    item.separator = ParseFlag(node.GetAttr("separator"), false);
    item.placeLast = StrEqualsNoCase(node.GetAttr("placement"), L"append");
    return item;
}
