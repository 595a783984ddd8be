#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "UIControl/Tray/KXSkinTrayMenuItem.h"
#include "UIControl/Tray/KXSkinTrayMenuStyle.h"
#include "platform/draw/KXImage.h"
#include "platform/window/KXPointerGrab.h"
#include "platform/window/KXWindow.h"

class IKXSkinClickHandler;
class KXCanvas;

// The skinned notification-area menu: a top-most layered pop-up drawn from three
// background slices and a row per item. While shown it holds the pointer, so a press
// anywhere outside it closes it. Message thread only.
class CKXSkinTrayMenuPopup {
public:
    struct Row {
        KXSkinTrayMenuItem item;
        KXRect rect; // client coordinates
    };

    CKXSkinTrayMenuPopup() = default;
    ~CKXSkinTrayMenuPopup();
    CKXSkinTrayMenuPopup(const CKXSkinTrayMenuPopup&) = delete;
    CKXSkinTrayMenuPopup& operator=(const CKXSkinTrayMenuPopup&) = delete;

    // The hidden pop-up window; true when it exists.
    bool Create();
    void Destroy();
    HWND GetHwnd() const { return m_hwnd; }

    void SetStyle(const KXSkinTrayMenuStyle& style);
    const KXSkinTrayMenuStyle& GetStyle() const { return m_style; }
    void SetItems(std::vector<KXSkinTrayMenuItem> items);
    void SetClickHandler(IKXSkinClickHandler* handler) { m_handler = handler; }

    // An asset's image (empty when the name is empty or unknown); logged when a label is given.
    KXImage LoadStyleImage(const std::wstring& assetName, const char* label);

    bool RecalcLayout();
    void ShowAtCursor();
    bool Render();
    void Close();
    void OnItemClicked(int row);

    const std::vector<Row>& GetRows() const { return m_rows; }
    int GetHoveredRow() const { return m_hovered; }
    KXSize GetPopupSize() const { return {m_width, m_height}; }
    int GetCapTopPx() const { return m_capTopPx; }
    int GetCapBottomPx() const { return m_capBottomPx; }
    bool IsShown() const;
    // What was last drawn, the popup's size.
    const KXImage& GetBackBuffer() const { return m_backBuffer; }

private:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    int CapPx(const KXImage& slice, int designCap, int width) const;
    void DrawBackground(KXCanvas& canvas, int width, int height);
    void DrawItem(KXCanvas& canvas, const Row& row, bool hovered);
    const KXImage& IconOf(const KXSkinTrayMenuItem& item, int size);

    HWND m_hwnd;
    KXSkinTrayMenuStyle m_style;
    KXImage m_bgTop;
    KXImage m_bgMiddle;
    KXImage m_bgBottom;
    KXImage m_layeredPng;
    int m_bgDesignWidth = 0;
    std::vector<KXSkinTrayMenuItem> m_items;
    std::vector<Row> m_rows;
    IKXSkinClickHandler* m_handler = nullptr;
    int m_hovered = -1;
    int m_width = 0;
    int m_height = 0;
    int m_capTopPx = 0;
    int m_capBottomPx = 0;
    KXImage m_backBuffer;
    KXSize m_loggedClient{-1, -1};
    std::map<std::wstring, KXImage> m_icons; // by asset name, or "#id" at a size
    KXPointerGrab m_grab;
    bool m_closing = false;
};
