#include "UIControl/CKXSkinProgressCtrl.h"

#include <algorithm>
#include <cstdlib>

#include "UIControl/KXSkinImage.h"
#include "UIControl/KXSkinScale.h"
#include "platform/draw/KXCanvas.h"

CKXSkinProgressCtrl::CKXSkinProgressCtrl() : CKXSkinControlT(Kind::kProgress) {}

bool CKXSkinProgressCtrl::Create(HWND parent, uint32_t controlId, const KXRect& designRect, int designWidth,
                                 int designHeight, HWND owner)
{
    if (!CreateControlWindow(parent, controlId, designRect, designWidth, designHeight, owner))
        return false;
    return true;
}

bool CKXSkinProgressCtrl::Apply(const KXSkinControlDesc& d, const Images& ids, int lower, int upper, int position,
                                HWND parent)
{
    ApplyCommon(d, parent);
    const std::wstring type = d.resType.empty() ? L"PNG" : d.resType;
    m_shape = KXSkinLoadPngResource(ids.shape != 0 ? ids.shape : ids.background, type);
    m_background = KXSkinLoadPngResource(ids.background, type);
    m_progress = KXSkinLoadPngResource(ids.progress, type);
    m_head = KXSkinLoadPngResource(ids.head, type);
    if (m_background.IsEmpty() || m_progress.IsEmpty() || m_head.IsEmpty())
        return false;
    SetRange(lower, upper);
    SetPos(position);
    UpdateLayout();
    ShowWindow(m_hwnd, SW_SHOWNA);
    return true;
}

int CKXSkinProgressCtrl::Clamp(int position) const
{
    return std::clamp(position, m_lower, m_upper);
}

void CKXSkinProgressCtrl::SetRange(int lower, int upper)
{
    // A reversed range is taken in order rather than leaving every position outside it.
    if (lower > upper)
        std::swap(lower, upper);
    m_lower = lower;
    m_upper = upper;
    m_span = upper == lower ? 1
                            : static_cast<int>(std::min<long long>(static_cast<long long>(upper) - lower, 0x7FFFFFFF));
    m_position = Clamp(m_position);
    Refresh();
}

void CKXSkinProgressCtrl::SetPos(int position)
{
    m_position = Clamp(position);
    Refresh();
}

// Scales the distance from the lower bound to the client width: position 50 in 0 to 200 over 300
// pixels gives 75. Capping the distance at the span keeps the result within the width.
int CKXSkinProgressCtrl::FilledWidth() const
{
    KXRect c;
    if (!m_hwnd || !GetClientRect(m_hwnd, &c))
        return 0;
    const long long done = std::max<long long>(static_cast<long long>(m_position) - m_lower, 0);
    return MulDiv(c.width, static_cast<int>(std::min<long long>(m_span, done)), m_span);
}

// Returns false without a design size, where the panel and picture would use their rectangle
// unscaled.
bool CKXSkinProgressCtrl::UpdateLayout()
{
    KXRect r;
    if (!m_hasDesignSize || !GetScaledRect(&r))
        return false;
    KXRect parent;
    GetClientRect(GetParent(m_hwnd), &parent);
    const KXImage& basis = !m_shape.IsEmpty() ? m_shape : m_background;
    if (r.width <= 0)
        r.width = MulDiv(basis.Width(), parent.width, m_designWidth);
    if (r.height <= 0)
        r.height = MulDiv(basis.Height(), parent.height, m_designHeight);
    MoveWindow(m_hwnd, r.x, r.y, std::max(r.width, 1), std::max(r.height, 1), true);
    UpdateRegion();
    Refresh();
    return true;
}

void CKXSkinProgressCtrl::UpdateRegion()
{
    KXRect c;
    if (!m_hwnd || !GetClientRect(m_hwnd, &c) || c.IsEmpty() || m_shape.IsEmpty())
        return;
    KXRegion region = KXSkinRegionFromAlpha(KXSkinStretchImage(m_shape, c.width, c.height));
    // The head may reach beyond the shape's opaque part, so a centred band of its scaled height is
    // added to the region, across the full width it can travel. A head 40 high on a background 400
    // wide, shown 200 wide in a window 30 high, gives a band of 20 from y 5.
    if (!m_head.IsEmpty() && m_background.Width() > 0) {
        int band = MulDiv(m_head.Height(), c.width, m_background.Width());
        if (band <= 0 || band > c.height)
            band = c.height;
        region.Union(KXRect{0, (c.height - band) / 2, c.width, band});
    }
    SetWindowRgn(m_hwnd, region, true);
}

void CKXSkinProgressCtrl::Refresh()
{
    if (m_hwnd)
        InvalidateRect(m_hwnd, nullptr, false);
}

void CKXSkinProgressCtrl::Paint()
{
    KXPaintDC dc(m_hwnd);
    KXCanvas* cv = dc.Canvas();
    KXRect c;
    GetClientRect(m_hwnd, &c);
    if (!cv || c.IsEmpty() || m_background.IsEmpty())
        return;
    const int w = c.width;
    const int h = c.height;
    KXSkinPaintParentBackground(*cv, *this, w, h);
    // The track keeps its proportions at the current width: a 400 by 20 background drawn 200 wide
    // is 10 high. It is then limited to the window's height and centred.
    int barH = m_background.Width() > 0 ? MulDiv(m_background.Height(), w, m_background.Width()) : h;
    barH = std::clamp(barH, 1, h);
    const int barTop = (h - barH) / 2;
    cv->DrawImage(m_background, {0, barTop, w, barH});
    const int filled = FilledWidth();
    if (filled > 0 && !m_progress.IsEmpty()) {
        // Only the matching part of the fill image is drawn, so it is uncovered rather than
        // squeezed: with 50 of 200 pixels filled, an image 400 wide gives its first 100.
        const double srcW = std::max(1.0, static_cast<double>(m_progress.Width()) * filled / w);
        cv->DrawImagePart(m_progress, 0, 0, srcW, m_progress.Height(), {0, barTop, filled, barH});
    }
    if (!m_head.IsEmpty()) {
        int hw = MulDiv(m_head.Width(), w, m_background.Width());
        if (hw <= 0)
            hw = 1;
        int hh = MulDiv(m_head.Height(), w, m_background.Width());
        if (hh <= 0)
            hh = h;
        hh = std::min(hh, h);
        // The head is centred on the fill's edge but kept inside the window. With a width of 200
        // and a head of 20, an empty bar puts it at 0 and a full one at 180 instead of 190.
        int hx = std::max(filled - hw / 2, 0);
        if (hx + hw > w)
            hx = w - hw;
        // A head wider than the window makes the previous step negative, so it starts at the left
        // edge.
        hx = std::max(hx, 0);
        cv->DrawImage(m_head, {hx, (h - hh) / 2, hw, hh});
    }
}

LRESULT CKXSkinProgressCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        Paint();
        return 0;
    default:
        return CKXSkinControlT::WindowProc(message, wParam, lParam);
    }
}
