/*
 * Draws a skin button or check box from its state images and turns mouse input into a click event.
 * Apply takes over a parsed description, loads the images and lays the window out; after that,
 * window messages change the hover, press and check flags and ask for a repaint. Paint reads those
 * flags again through GetStateImage and CaptionPixelHeight, so no picture of the current state is
 * stored. The normal image has two further roles: its alpha gives the window its shape, and its
 * size stands in for a missing design size. A completed click ends in OnClicked, which calls the
 * handler through FireClick.
 */
#include "UIControl/CKXSkinButton.h"

#include "UIControl/CKXSkinDialog.h"
#include "UIControl/KXSkinFonts.h"
#include "UIControl/KXSkinImage.h"
#include "UIControl/KXSkinScale.h"
#include "platform/draw/KXCanvas.h"

// These defaults last only until Apply, because ApplyCommon overwrites both the font size and the
// font name with those of the description.
CKXSkinButton::CKXSkinButton() : CKXSkinControlT(Kind::kButton)
{
    m_fontSize = 12;
    m_fontName = g_defaultFontFace;
}

// Leaves the window at the unscaled design rectangle; UpdateLayout later fits it to the parent's
// client area.
bool CKXSkinButton::Create(HWND parent, uint32_t controlId, const KXRect& designRect, int designWidth, int designHeight,
                           HWND owner)
{
    if (!CreateControlWindow(parent, controlId, designRect, designWidth, designHeight, owner))
        return false;
    ShowWindow(m_hwnd, SW_SHOW);
    return true;
}

// Needs the window from Create, since layout and region both work on m_hwnd. On false the common
// attributes and images have already been replaced, and the caller is expected to drop the button,
// as CreateControlFromNode does.
bool CKXSkinButton::Apply(const KXSkinControlDesc& d, HWND parent)
{
    ApplyCommon(d, parent);
    m_checkBox = d.checkBox;
    // A check box keeps its check when it is applied again; a plain button must not carry one
    // over, as GetStateImage and GetCheck would still be reading an old flag.
    if (!m_checkBox)
        m_checked = false;
    // Has to be set before the images load, because loading ends in UpdateRegion, which reads it.
    m_fullRect = d.hitTestFullRect;
    bool loaded;
    // One file path is enough to take all four images from files; the resource ids are then
    // ignored, so the two sources are not mixed.
    if (!d.normalPngPath.empty() || !d.hoverPngPath.empty() || !d.pressedPngPath.empty() || !d.disabledPngPath.empty())
        loaded = SetImageFiles(d.normalPngPath, d.hoverPngPath, d.pressedPngPath, d.disabledPngPath);
    else
        loaded = SetImages(d.normalResId, d.hoverResId, d.pressedResId, d.disabledResId,
                           d.resType.empty() ? L"PNG" : d.resType);
    if (!loaded)
        return false;
    // ApplyCommon has copied the size unchecked, so a size of zero or less is replaced by 18 here.
    m_fontSize = d.fontSize <= 0 ? 18 : d.fontSize;
    if (m_fontName.empty())
        m_fontName = g_defaultFontFace;
    m_hoverZoom = d.hoverZoom;
    m_zoomFactor = d.hoverZoomFactor <= 0 ? 1.0f : d.hoverZoomFactor;
    // Runs after the images are loaded, because the normal image supplies a width or height the
    // design leaves out.
    UpdateLayout();
    ShowWindow(m_hwnd, SW_SHOW);
    return true;
}

// Succeeds when the normal image and each requested state image could be loaded. An id of 0 means
// the state has no image, which is no failure. The old images are replaced even when the result is
// false.
bool CKXSkinButton::SetImages(uint32_t normal, uint32_t hover, uint32_t pressed, uint32_t disabled,
                              const std::wstring& type)
{
    m_normal = KXSkinLoadPngResource(normal, type);
    m_hover = KXSkinLoadPngResource(hover, type);
    m_pressedImage = KXSkinLoadPngResource(pressed, type);
    m_disabled = KXSkinLoadPngResource(disabled, type);
    // The window's shape comes from the normal image, so a new image needs a new region even if
    // the size stays the same.
    UpdateRegion();
    Refresh();
    return !m_normal.IsEmpty() && (hover == 0 || !m_hover.IsEmpty()) && (pressed == 0 || !m_pressedImage.IsEmpty()) &&
           (disabled == 0 || !m_disabled.IsEmpty());
}

bool CKXSkinButton::SetImageFiles(const std::wstring& normal, const std::wstring& hover, const std::wstring& pressed,
                                  const std::wstring& disabled)
{
    m_normal = KXSkinLoadImageFile(normal);
    m_hover = KXSkinLoadImageFile(hover);
    m_pressedImage = KXSkinLoadImageFile(pressed);
    m_disabled = KXSkinLoadImageFile(disabled);
    UpdateRegion();
    Refresh();
    return !m_normal.IsEmpty() && (hover.empty() || !m_hover.IsEmpty()) &&
           (pressed.empty() || !m_pressedImage.IsEmpty()) && (disabled.empty() || !m_disabled.IsEmpty());
}

// Sets the state without firing a click event. On a plain button the call has no effect, so
// m_checked stays false there.
void CKXSkinButton::SetCheck(bool checked)
{
    if (!m_checkBox)
        return;
    m_checked = checked;
    Refresh();
}

// Tests the states in order of precedence: disabled, checked, pressed, hovered, normal. An empty
// image counts as missing and the next choice takes its place. The pointer refers to a member, so
// it is valid only as long as the button keeps that image.
const KXImage* CKXSkinButton::GetStateImage() const
{
    auto pick = [](const KXImage& img) { return img.IsEmpty() ? nullptr : &img; };
    if (m_hwnd && !IsWindowEnabled(m_hwnd))
        return pick(m_disabled) ? pick(m_disabled) : pick(m_normal);
    // The pressed image doubles as the checked look. Under the pointer the hover image wins, and
    // holding the mouse button down on a checked box does not change its image.
    if (m_checkBox && m_checked) {
        if (m_hovered && pick(m_hover))
            return pick(m_hover);
        return pick(m_pressedImage) ? pick(m_pressedImage) : pick(m_normal);
    }
    if (m_pressed && pick(m_pressedImage))
        return pick(m_pressedImage);
    // A pressed button without a pressed image lands here too and borrows the hover image, then
    // the normal one.
    if (m_pressed || m_hovered)
        return pick(m_hover) ? pick(m_hover) : (pick(m_normal) ? pick(m_normal) : pick(m_pressedImage));
    return pick(m_normal) ? pick(m_normal) : pick(m_pressedImage);
}

// Returns false and leaves the window where it is when there is no design size, no window or no
// parent client area.
bool CKXSkinButton::UpdateLayout()
{
    KXRect r;
    if (!GetScaledRect(&r))
        return false;
    KXRect client;
    GetClientRect(GetParent(m_hwnd), &client);
    // Width and height are filled in separately. The image's size is scaled like the design: a
    // normal image 200 wide, in a parent 640 wide with a design width of 1280, gives 200 * 640 /
    // 1280 = 100. The divisors are at least 1, because GetScaledRect has already refused a missing
    // design size.
    if (r.width <= 0 || r.height <= 0) {
        if (!m_normal.IsEmpty()) {
            if (r.width <= 0)
                r.width = MulDiv(m_normal.Width(), client.width, m_designWidth);
            if (r.height <= 0)
                r.height = MulDiv(m_normal.Height(), client.height, m_designHeight);
        }
        // Last resort when there is no normal image or its scaled size rounds to 0; these pixels
        // are not scaled.
        if (r.width <= 0)
            r.width = 100;
        if (r.height <= 0)
            r.height = 30;
    }
    SetWindowPos(m_hwnd, HWND{}, r.x, r.y, r.width, r.height, SWP_NOZORDER | SWP_NOCOPYBITS | SWP_NOACTIVATE);
    // Must follow SetWindowPos, as the region is built for the new client size.
    UpdateRegion();
    Refresh();
    return true;
}

// The region limits both drawing and mouse hits, so hover, pressed and disabled images, and the
// caption too, are cut to the outline of the normal image.
void CKXSkinButton::UpdateRegion()
{
    if (!m_hwnd)
        return;
    KXRect client;
    GetClientRect(m_hwnd, &client);
    if (m_fullRect || m_normal.IsEmpty() || client.IsEmpty()) {
        // Without a region the whole rectangle is drawn and takes clicks.
        SetWindowRgn(m_hwnd, std::nullopt, true);
        return;
    }
    SetWindowRgn(m_hwnd, KXSkinRegionFromAlpha(KXSkinStretchImage(m_normal, client.width, client.height)), true);
}

void CKXSkinButton::Refresh()
{
    if (m_hwnd)
        InvalidateRect(m_hwnd, nullptr, false);
}

// The hover zoom enlarges only the caption, not the image. Without a window the parent height is
// passed on as 0.
int CKXSkinButton::CaptionPixelHeight() const
{
    KXRect parent;
    int parentHeight = 0;
    if (m_hwnd && GetClientRect(GetParent(m_hwnd), &parent))
        parentHeight = parent.height;
    const double zoom = (m_hovered && m_hoverZoom) ? m_zoomFactor : 1.0;
    return KXSkinButtonFontPx(m_fontSize, m_hasDesignSize, parentHeight, m_designHeight, KXSkinGetScalePermille(),
                              zoom);
}

void CKXSkinButton::Paint()
{
    KXPaintDC dc(m_hwnd);
    KXCanvas* c = dc.Canvas();
    KXRect r;
    GetClientRect(m_hwnd, &r);
    if (!c || r.IsEmpty())
        return;
    // WM_ERASEBKGND draws nothing for skin controls, so the background has to be laid down here
    // first; it shows through wherever the state image is transparent.
    KXSkinPaintParentBackground(*c, *this, r.width, r.height);
    if (const KXImage* img = GetStateImage())
        c->DrawImage(*img, r);
    if (!m_text.empty()) {
        KXTextFormat f;
        f.hAlign = KXTextFormat::kCenter;
        f.vAlign = KXTextFormat::kMiddle;
        KXRect tr = r;
        // Moves the caption one pixel right and down while pressed, which gives feedback even when
        // the images do not differ.
        if (m_pressed) {
            tr.x += 1;
            tr.y += 1;
        }
        c->DrawText(m_text, {KXSkinFontNameOrDefault(m_fontName), CaptionPixelHeight(), m_bold}, tr,
                    KXColor::FromColorRef(m_textColor), f);
    }
}

// The check flips before the event fires, so a handler that asks GetCheck sees the new state.
// FireClick comes last, so no member is used here after the handler has run.
void CKXSkinButton::OnClicked()
{
    m_pressed = false;
    if (m_checkBox)
        m_checked = !m_checked;
    Refresh();
    FireClick(m_eventType, m_eventParams);
}

LRESULT CKXSkinButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        Paint();
        return 0;
    case WM_MOUSEMOVE: {
        // Leave tracking is asked for once per stay of the pointer; WM_MOUSELEAVE clears the flag
        // so that the next entry asks again.
        if (!m_tracked) {
            m_tracked = true;
            m_hovered = true;
            KXTrackMouseLeave(m_hwnd);
            Refresh();
        }
        KXRect r;
        GetClientRect(m_hwnd, &r);
        const bool inside = r.Contains(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        // While the mouse button is held, the pressed look follows the pointer out of the
        // rectangle and back in. m_pressStarted keeps a drag that began elsewhere from pressing
        // this button.
        if (m_pressStarted && (wParam & MK_LBUTTON) && m_pressed != inside) {
            m_pressed = inside;
            Refresh();
        }
        return 0;
    }
    case WM_LBUTTONDOWN:
        m_pressed = true;
        m_pressStarted = true;
        // With the capture, the release reaches this window even when the pointer has left it.
        SetCapture(m_hwnd);
        Refresh();
        return 0;
    case WM_LBUTTONUP: {
        // Saved and cleared first, so the press is finished before any handler runs.
        const bool started = m_pressStarted;
        m_pressStarted = false;
        m_pressed = false;
        if (GetCapture() == m_hwnd)
            ReleaseCapture();
        KXRect r;
        GetClientRect(m_hwnd, &r);
        Refresh();
        // A click needs a press that began here, a release inside the client rectangle and an
        // enabled window. Dragging off the button before letting go cancels it.
        if (started && r.Contains(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)) && IsWindowEnabled(m_hwnd))
            OnClicked();
        return 0;
    }
    // m_pressStarted is kept, so a drag that comes back with the mouse button still down looks
    // pressed again.
    case WM_MOUSELEAVE:
        m_tracked = false;
        m_hovered = false;
        m_pressed = false;
        Refresh();
        return 0;
    case WM_KILLFOCUS:
        m_hovered = false;
        m_pressed = false;
        Refresh();
        return 0;
    default:
        return CKXSkinControlT::WindowProc(message, wParam, lParam);
    }
}
