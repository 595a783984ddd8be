#pragma once

#include <cstdint>
#include <string>

class KXSkinNode;

// The look of the notification-area menu: metrics in design pixels at scale 1000, colours
// as COLORREF, background slices as asset names.
struct KXSkinTrayMenuStyle {
    int designItemHeight = 35;
    int designItemWidth = 180;
    int designIconSize = 16;
    int designFontSize = 14;
    int designPaddingTop = 6;
    int designPaddingBottom = 6;
    int designPaddingLeft = 4;
    int designPaddingRight = 4;
    int designCapTop = 8;
    int designCapBottom = 8;
    int designSeparatorHeight = 1;
    int designIconMarginLeft = 8;
    int designIconTextGap = 8;
    int maxVisibleItems = 12; // below 1: every visible item
    uint32_t textColor = 0xFFFFFF;
    uint32_t textColorDisabled = 0x808080;
    uint32_t hoverColor = 0x202020;
    uint32_t separatorColor = 0x3A3A3A;
    uint32_t bgColor = 0x2D2D2D;
    std::wstring bgTop;
    std::wstring bgMiddle;
    std::wstring bgBottom;
    std::wstring layeredPng;
    std::wstring leftClickAction = L"restore";

    // The tray_menu element's attributes over the defaults.
    static KXSkinTrayMenuStyle FromNode(const KXSkinNode& node);
};
