#pragma once

#include "UIControl/CKXSkinControlT.h"
#include "platform/draw/KXImage.h"

// A push button or check box drawn from up to four state images, with an optional caption.
class CKXSkinButton : public CKXSkinControlT {
public:
    CKXSkinButton();

    bool Create(HWND parent, uint32_t controlId, const KXRect& designRect, int designWidth, int designHeight,
                HWND owner);
    bool Apply(const KXSkinControlDesc& desc, HWND parent);
    bool SetImages(uint32_t normal, uint32_t hover, uint32_t pressed, uint32_t disabled, const std::wstring& type);
    bool SetImageFiles(const std::wstring& normal, const std::wstring& hover, const std::wstring& pressed,
                       const std::wstring& disabled);
    bool IsCheckBox() const { return m_checkBox; }
    bool GetCheck() const { return m_checked; }
    void SetCheck(bool checked);
    bool UpdateLayout() override;
    void Refresh() override;

    // Which of the four images the current state shows (null when none).
    const KXImage* GetStateImage() const;
    bool IsHovered() const { return m_hovered; }
    bool IsPressed() const { return m_pressed; }
    // The caption's pixel height in the current state.
    int CaptionPixelHeight() const;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnClicked();
    void UpdateRegion();
    void Paint();

    KXImage m_normal;
    KXImage m_hover;
    KXImage m_pressedImage;
    KXImage m_disabled;
    bool m_hovered = false;
    bool m_pressed = false;
    bool m_tracked = false;
    bool m_pressStarted = false;
    bool m_fullRect = false;
    bool m_hoverZoom = true;
    float m_zoomFactor = 1.2f;
    bool m_checkBox = false;
    bool m_checked = false;
};
