#pragma once

#include "UIControl/CKXSkinControlT.h"
#include "platform/draw/KXImage.h"

// A progress bar drawn from a shape, a background, a progress and a head image.
class CKXSkinProgressCtrl : public CKXSkinControlT {
public:
    struct Images {
        uint32_t shape = 0;
        uint32_t background = 0;
        uint32_t progress = 0;
        uint32_t head = 0;
    };

    CKXSkinProgressCtrl();
    bool Create(HWND parent, uint32_t controlId, const KXRect& designRect, int designWidth, int designHeight,
                HWND owner);
    bool Apply(const KXSkinControlDesc& desc, const Images& images, int lower, int upper, int position, HWND parent);
    void SetRange(int lower, int upper);
    void SetPos(int position);
    int GetPos() const { return m_position; }
    int GetLower() const { return m_lower; }
    int GetUpper() const { return m_upper; }
    bool UpdateLayout() override;
    void Refresh() override;
    // The width the filled part takes at the current client width.
    int FilledWidth() const;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void UpdateRegion();
    void Paint();
    int Clamp(int position) const;

    KXImage m_shape;
    KXImage m_background;
    KXImage m_progress;
    KXImage m_head;
    int m_lower = 0;
    int m_upper = 100;
    int m_span = 100;
    int m_position = 0;
};
