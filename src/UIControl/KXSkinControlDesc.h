/*
 * Carries the settings of one control as plain data, with defaults for whatever is not filled in.
 */
#pragma once

#include <cstdint>
#include <string>

class IKXSkinClickHandler;

// The parsed form of one control element of the skin.
struct KXSkinControlDesc {
    std::wstring name;
    uint32_t controlId = 0;
    int posx = 0;
    int posy = 0;
    int width = 0;
    int height = 0;
    // Scaling needs both sides to be at least 1, which HasDesignSize tests.
    int designWidth = 0;
    int designHeight = 0;
    std::wstring text;
    std::wstring fontName;
    int fontSize = 0;
    bool bold = false;
    uint32_t textColor = 0xFFFFFF; // COLORREF
    // Alignment bits: CVTSkinText reads 0x21 as left and vertically centred.
    int textAlign = 0x21;
    bool singleLineEllipsis = false;
    // In CVTSkinText 0 puts the ellipsis in the middle and other values put it at the end.
    int ellipsisType = 0;
    std::wstring eventType;
    std::wstring eventParams;
    // A plain pointer that this struct does not delete.
    IKXSkinClickHandler* clickHandler = nullptr;
    int displayGroup = 0;

    // Buttons.
    bool checkBox = false;
    uint32_t normalResId = 0;
    uint32_t hoverResId = 0;
    uint32_t pressedResId = 0;
    uint32_t disabledResId = 0;
    std::wstring normalPngPath;
    std::wstring hoverPngPath;
    std::wstring pressedPngPath;
    std::wstring disabledPngPath;
    std::wstring resType = L"PNG";
    bool hitTestFullRect = false;
    bool hoverZoom = true;
    float hoverZoomFactor = 1.2f;

    bool HasDesignSize() const { return designWidth >= 1 && designHeight >= 1; }
};
