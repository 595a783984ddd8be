#pragma once

#include <cstdint>
#include <string>

class KXSkinNode;

// One entry of the notification-area menu (an item child of tray_menu).
struct KXSkinTrayMenuItem {
    uint32_t id = 0;
    std::wstring text;
    std::wstring localeKey; // the text when the element gives none
    std::wstring iconAsset;
    uint32_t iconResId = 0;
    std::wstring eventType;
    std::wstring eventParams;
    bool enabled = true;
    bool visible = true;
    bool separator = false;
    bool placeLast = false; // placement "append"

    static KXSkinTrayMenuItem FromNode(const KXSkinNode& node);
    // "true"/"1" and "false"/"0" (any case); anything else keeps def.
    static bool ParseFlag(const std::wstring& text, bool def);
};
