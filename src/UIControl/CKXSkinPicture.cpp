#include "UIControl/CKXSkinPicture.h"

#include <algorithm>

#include "UIControl/CKXSkinDialog.h"
#include "UIControl/KXSkinImage.h"
#include "UIControl/KXSkinScale.h"
#include "platform/draw/KXCanvas.h"

CKXSkinPicture::CKXSkinPicture() : CKXSkinControlT(Kind::kPicture) {}

bool CKXSkinPicture::Create(HWND parent, uint32_t controlId, const KXRect& designRect, int designWidth,
                            int designHeight, HWND owner)
{
    if (!CreateControlWindow(parent, controlId, designRect, designWidth, designHeight, owner))
        return false;
    return true;
}

// A path takes precedence over the resource id. When loading fails the control is neither laid out
// nor shown, though the common settings have been applied.
bool CKXSkinPicture::Apply(const KXSkinControlDesc& d, uint32_t resourceId, const std::wstring& path, bool keepAspect,
                           HWND parent)
{
    ApplyCommon(d, parent);
    // Set before loading, because the loaders rebuild the region and DrawingRect reads this flag.
    m_keepAspect = keepAspect;
    const bool ok = !path.empty() ? SetImageFile(path) : SetImageResource(resourceId, d.resType);
    if (!ok)
        return false;
    UpdateLayout();
    ShowWindow(m_hwnd, SW_SHOWNA);
    return true;
}

// The old image is replaced even when loading fails; the picture is then empty and UpdateRegion
// removes the window's shape.
bool CKXSkinPicture::SetImageFile(const std::wstring& path)
{
    m_image = KXSkinLoadImageFile(path);
    UpdateRegion();
    Refresh();
    return !m_image.IsEmpty();
}

bool CKXSkinPicture::SetImageResource(uint32_t id, const std::wstring& type)
{
    m_image = KXSkinLoadPngResource(id, type.empty() ? L"PNG" : type);
    UpdateRegion();
    Refresh();
    return !m_image.IsEmpty();
}

bool CKXSkinPicture::UpdateLayout()
{
    KXRect r = m_designRect;
    if (m_hasDesignSize && !GetScaledRect(&r))
        return false;
    KXRect parent;
    GetClientRect(GetParent(m_hwnd), &parent);
    // A missing width or height comes from the image, scaled by the parent's client size over the
    // design size: an image 200 wide in a design 800 wide gives 300 when the parent is 1200 wide.
    // Each axis is filled separately.
    if ((r.width <= 0 || r.height <= 0) && !m_image.IsEmpty()) {
        const int w = m_hasDesignSize ? MulDiv(m_image.Width(), parent.width, m_designWidth) : m_image.Width();
        const int h = m_hasDesignSize ? MulDiv(m_image.Height(), parent.height, m_designHeight) : m_image.Height();
        if (r.width <= 0)
            r.width = w;
        if (r.height <= 0)
            r.height = h;
    }
    SetWindowPos(m_hwnd, HWND{}, r.x, r.y, std::max(r.width, 1), std::max(r.height, 1),
                 SWP_NOZORDER | SWP_NOCOPYBITS | SWP_NOACTIVATE);
    UpdateRegion();
    Refresh();
    return true;
}

KXRect CKXSkinPicture::DrawingRect() const
{
    KXRect c;
    if (!m_hwnd || !GetClientRect(m_hwnd, &c) || m_image.IsEmpty())
        return {};
    if (!m_keepAspect)
        return c;
    const double f = std::min(static_cast<double>(c.height) / m_image.Height(),
                              static_cast<double>(c.width) / m_image.Width());
    const int w = std::max(1, static_cast<int>(m_image.Width() * f + 0.5));
    const int h = std::max(1, static_cast<int>(m_image.Height() * f + 0.5));
    return {(c.width - w) / 2, (c.height - h) / 2, w, h};
}

void CKXSkinPicture::UpdateRegion()
{
    KXRect c;
    // With nothing to shape by, an existing region is taken off so that an old outline does not
    // clip the window.
    if (!m_hwnd || !GetClientRect(m_hwnd, &c) || m_image.IsEmpty() || c.IsEmpty()) {
        if (m_hwnd)
            SetWindowRgn(m_hwnd, std::nullopt, true);
        return;
    }
    KXImage canvasImage = KXImage::Create(c.width, c.height);
    {
        // The image is drawn where painting will put it, so the margins around a fitted image are
        // taken into account. The inner scope ends the canvas before the pixels are read.
        KXCanvas cv(canvasImage);
        cv.DrawImage(m_image, DrawingRect());
    }
    SetWindowRgn(m_hwnd, KXSkinRegionFromAlpha(canvasImage), true);
}

void CKXSkinPicture::Refresh()
{
    if (m_hwnd)
        InvalidateRect(m_hwnd, nullptr, false);
}

LRESULT CKXSkinPicture::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        KXPaintDC dc(m_hwnd);
        KXRect c;
        GetClientRect(m_hwnd, &c);
        if (dc.Canvas()) {
            KXSkinPaintParentBackground(*dc.Canvas(), *this, c.width, c.height);
            if (!m_image.IsEmpty())
                dc.Canvas()->DrawImage(m_image, DrawingRect());
        }
        return 0;
    }
    case WM_LBUTTONDOWN: {
        // Pressing a picture moves the dialog.
        HWND target = m_ownerDialog ? m_ownerDialog->GetHwnd() : GetParent(m_hwnd);
        if (target) {
            // Non-client messages carry screen coordinates, so the point is converted first.
            // HTCAPTION makes Windows treat the press as one on the title bar and start its move
            // loop.
            const KXPoint s = ClientToScreen(m_hwnd, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            SendMessage(target, WM_NCLBUTTONDOWN, static_cast<WPARAM>(HTCAPTION), MAKELPARAM(s.x, s.y));
            return 0;
        }
        return Default(message, wParam, lParam);
    }
    case WM_LBUTTONUP:
        FireClick(m_eventType, m_eventParams);
        return 0;
    default:
        return CKXSkinControlT::WindowProc(message, wParam, lParam);
    }
}
