#pragma once

#include "UIControl/CKXSkinControlT.h"
#include "platform/draw/KXImage.h"

// An image control; pressing it drags its dialog.
class CKXSkinPicture : public CKXSkinControlT {
public:
    CKXSkinPicture();
    bool Create(HWND parent, uint32_t controlId, const KXRect& designRect, int designWidth, int designHeight,
                HWND owner);
    // resourceId, path and keepAspect come from the element (resID/pictureResID, picturePath).
    bool Apply(const KXSkinControlDesc& desc, uint32_t resourceId, const std::wstring& path, bool keepAspect,
               HWND parent);
    bool SetImageFile(const std::wstring& path);
    bool SetImageResource(uint32_t id, const std::wstring& type);
    bool UpdateLayout() override;
    void Refresh() override;
    KXRect DrawingRect() const;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void UpdateRegion();
    KXImage m_image;
    bool m_keepAspect = true;
};
