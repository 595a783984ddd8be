#include "UIControl/Tray/CKXSkinTrayMenuPopup.h"

#include <algorithm>

#include "UIControl/IKXSkinClickHandler.h"
#include "UIControl/KXSkinConfig.h"
#include "UIControl/KXSkinFonts.h"
#include "UIControl/KXSkinImage.h"
#include "UIControl/KXSkinMessages.h"
#include "UIControl/KXSkinScale.h"
#include "UIControl/Tray/KXSkinTrayPlacement.h"
#include "common/KXLog.h"
#include "common/KXStringUtil.h"
#include "platform/draw/KXCanvas.h"
#include "platform/msg/KXMessageCore.h"
#include "platform/window/KXNotifyIcon.h"
#include "platform/window/KXWindowSystem.h"
#include "platform/window/KXWindowTypes.h"

namespace {

int Px(int v, int scale)
{
    return MulDiv(v, scale, 1000);
}

std::string U8(const std::wstring& text)
{
    return CStringToUtf8(text);
}

// The checks run in the order in which loading can fail, so the message names the first step that
// did: no name, no id, no image.
void LogTrayBgAsset(const char* label, const std::wstring& name, uint32_t id, const KXImage& image)
{
    if (name.empty())
        KX_LOG_DEBUG("[TrayMenu] %s asset=(empty) loaded=0", label);
    else if (id == 0)
        KX_LOG_DEBUG("[TrayMenu] %s asset=%s resId=0 (not in KXSkin_asset_map? rebuild KXLauncher)", label,
                     U8(name).c_str());
    else if (image.IsEmpty())
        KX_LOG_DEBUG("[TrayMenu] %s asset=%s resId=%u FromResource failed", label, U8(name).c_str(), id);
    else
        KX_LOG_DEBUG("[TrayMenu] %s asset=%s resId=%u size=%ux%u ok", label, U8(name).c_str(), id,
                     static_cast<unsigned>(image.Width()), static_cast<unsigned>(image.Height()));
}

bool HasSize(const KXImage& image)
{
    return !image.IsEmpty() && image.Width() >= 1 && image.Height() >= 1;
}

} // namespace

CKXSkinTrayMenuPopup::~CKXSkinTrayMenuPopup()
{
    Destroy();
}

// A living window is reused. The 100 x 100 size is only a start value, which RecalcLayout
// replaces.
bool CKXSkinTrayMenuPopup::Create()
{
    if (IsWindow(m_hwnd))
        return true;
    KXWindowSpec spec;
    spec.kind = KXWindowKind::kTopLevel;
    spec.rect = {0, 0, 100, 100};
    spec.layered = true;
    spec.topmost = true;
    spec.toolWindow = true;
    // The callback captures this, so the object must stay at its address while the window lives,
    // and Destroy has to detach the callback.
    m_hwnd = KXCreateWindow(spec, [this](HWND, UINT m, WPARAM w, LPARAM l) { return WindowProc(m, w, l); });
    return static_cast<bool>(m_hwnd);
}

void CKXSkinTrayMenuPopup::Destroy()
{
    m_grab.Release();
    if (IsWindow(m_hwnd)) {
        const HWND h = m_hwnd;
        ShowWindow(h, SW_HIDE);
        // Messages sent during destruction now go to the default handler and no longer reach this
        // object.
        KXSetWindowProc(h, [](HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProc(w, m, wp, lp); });
        DestroyWindow(h);
    }
    m_hwnd = HWND{};
    m_hovered = -1;
}

bool CKXSkinTrayMenuPopup::IsShown() const
{
    return IsWindow(m_hwnd) && IsWindowVisible(m_hwnd);
}

// A null label loads without logging, as IconOf does for row icons. An empty name gives an empty
// image.
KXImage CKXSkinTrayMenuPopup::LoadStyleImage(const std::wstring& assetName, const char* label)
{
    if (assetName.empty()) {
        if (label)
            LogTrayBgAsset(label, assetName, 0, {});
        return {};
    }
    const uint32_t id = KXSkinConfig::Instance().FindAssetId(assetName);
    KXImage image = KXSkinLoadPngResource(id, L"PNG");
    if (label)
        LogTrayBgAsset(label, assetName, id, image);
    return image;
}

// Background images are loaded here once, so Render only draws them. Rows already laid out keep
// their old sizes until the next RecalcLayout.
void CKXSkinTrayMenuPopup::SetStyle(const KXSkinTrayMenuStyle& style)
{
    m_style = style;
    m_bgTop = LoadStyleImage(m_style.bgTop, "bgTop");
    m_bgMiddle = LoadStyleImage(m_style.bgMiddle, "bgMiddle");
    m_bgBottom = LoadStyleImage(m_style.bgBottom, "bgBottom");
    m_layeredPng = LoadStyleImage(m_style.layeredPng, "layeredPng");
    // Used only in the layout log line.
    m_bgDesignWidth = m_bgTop.IsEmpty() ? 0 : m_bgTop.Width();
    m_icons.clear();
}

// A menu already on screen goes on showing its old rows, since m_rows holds copies; the new items
// appear after the next layout.
void CKXSkinTrayMenuPopup::SetItems(std::vector<KXSkinTrayMenuItem> items)
{
    m_items = std::move(items);
    m_icons.clear();
}

// For example, a 200 x 20 slice in a 300 wide menu becomes 30 high. Without a usable slice, the
// style's design height is scaled by the screen instead.
int CKXSkinTrayMenuPopup::CapPx(const KXImage& slice, int designCap, int width) const
{
    // A slice keeps its aspect at the menu's width.
    if (HasSize(slice))
        return MulDiv(slice.Height(), width, slice.Width());
    return Px(designCap, KXSkinGetScalePermille());
}

bool CKXSkinTrayMenuPopup::RecalcLayout()
{
    m_rows.clear();
    m_hovered = -1;
    const int s = KXSkinGetScalePermille();
    const int padLeft = Px(m_style.designPaddingLeft, s);
    const int padRight = Px(m_style.designPaddingRight, s);
    const int padTop = Px(m_style.designPaddingTop, s);
    const int padBottom = Px(m_style.designPaddingBottom, s);
    const int itemWidth = Px(m_style.designItemWidth, s);
    const int itemHeight = Px(m_style.designItemHeight, s);
    const int sepHeight = Px(m_style.designSeparatorHeight, s);

    int visible = 0;
    for (const auto& item : m_items)
        visible += item.visible ? 1 : 0;
    // A maximum below 1 means no limit. Separators count towards the limit like other rows.
    const int limit = m_style.maxVisibleItems < 1 ? visible : m_style.maxVisibleItems;

    // The width has to be known before the caps, whose heights follow from it.
    m_width = itemWidth + padLeft + padRight;
    m_capTopPx = CapPx(m_bgTop, m_style.designCapTop, m_width);
    m_capBottomPx = CapPx(m_bgBottom, m_style.designCapBottom, m_width);

    int y = m_capTopPx + padTop;
    int rowsHeight = 0;
    for (const auto& item : m_items) {
        if (!item.visible)
            continue;
        if (static_cast<int>(m_rows.size()) >= limit)
            break;
        const int h = item.separator ? sepHeight : itemHeight;
        // Each row keeps a copy of its item together with its rectangle in client pixels, ready
        // for drawing and hit testing.
        m_rows.push_back({item, {padLeft, y, itemWidth, h}});
        y += h;
        rowsHeight += h;
    }
    // With caps of 10, paddings of 4 and three rows of 30 the height is 10 + 10 + 90 + 4 + 4 =
    // 118.
    m_height = m_capTopPx + m_capBottomPx + rowsHeight + padTop + padBottom;
    KX_LOG_INFO("[TrayMenu] RecalcLayout popup=%dx%d scale=%d rows=%d designItem=%dx%d scaledItem=%dx%d capTopPx=%d "
                "capBottomPx=%d midPx=%d bgDesignW=%d",
                m_width, m_height, s, static_cast<int>(m_rows.size()), m_style.designItemWidth,
                m_style.designItemHeight, itemWidth, itemHeight, m_capTopPx, m_capBottomPx,
                m_height - m_capTopPx - m_capBottomPx, m_bgDesignWidth);
    // Only the size changes here; ShowAtCursor sets the position once the final size is known.
    if (IsWindow(m_hwnd))
        SetWindowPos(m_hwnd, HWND{}, 0, 0, m_width, m_height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return m_width >= 1 && m_height >= 1;
}

void CKXSkinTrayMenuPopup::ShowAtCursor()
{
    if (!IsWindow(m_hwnd) || !RecalcLayout())
        return;
    KXPoint cursor;
    GetCursorPos(&cursor);
    KXTaskbarPos taskbar;
    // When the taskbar is unknown, the placement gets a null pointer and has the cursor and work
    // area to go by.
    const bool known = KXGetTaskbarPos(&taskbar);
    const KXPoint at = KXSkinTrayPlaceNearTaskbar(cursor, {m_width, m_height}, known ? &taskbar : nullptr,
                                                  Px(4, KXSkinGetScalePermille()), KXWindowSystem::WorkArea());
    // The final size must be set before Render, which takes its buffer size from the client
    // rectangle.
    SetWindowPos(m_hwnd, HWND_TOPMOST, at.x, at.y, m_width, m_height, SWP_NOOWNERZORDER | SWP_SHOWWINDOW);
    if (!Render())
        return;
    // The menu needs activation and focus: losing activation closes it through WM_ACTIVATE, and
    // Escape arrives as WM_KEYDOWN.
    SetForegroundWindow(m_hwnd);
    BringWindowToTop(m_hwnd);
    SetFocus(m_hwnd);
    PostMessage(m_hwnd, WM_NULL, 0, 0);
    // In place of a desktop-wide mouse hook: the grab brings every press to this window.
    m_closing = true;
    // Taking the grab may itself raise WM_CAPTURECHANGED. The flag around the call keeps that
    // message from closing the menu that is just opening.
    m_grab.Acquire(m_hwnd);
    m_closing = false;
}

void CKXSkinTrayMenuPopup::Close()
{
    // Marks the release as intended, so WM_CAPTURECHANGED does not post a second close request.
    m_closing = true;
    m_grab.Release();
    m_closing = false;
    // The window is hidden, not destroyed, and serves the next ShowAtCursor.
    if (IsWindow(m_hwnd))
        ShowWindow(m_hwnd, SW_HIDE);
    m_hovered = -1;
}

void CKXSkinTrayMenuPopup::OnItemClicked(int index)
{
    if (index < 0 || index >= static_cast<int>(m_rows.size()))
        return;
    // A copy, because the handler may cause a new layout that clears m_rows while the event
    // strings are still in use.
    const KXSkinTrayMenuItem item = m_rows[index].item;
    // A press on a disabled row or a separator leaves the menu open.
    if (!item.enabled || item.separator)
        return;
    // The handler runs while the menu is still visible and holds the grab. An item without an
    // event type only closes the menu.
    if (m_handler && !item.eventType.empty())
        m_handler->OnSkinClick(m_hwnd, item.id, item.eventType, item.eventParams);
    Close();
}

bool CKXSkinTrayMenuPopup::Render()
{
    KXRect client;
    if (!IsWindow(m_hwnd) || !GetClientRect(m_hwnd, &client) || client.IsEmpty())
        return false;
    // The buffer is kept between frames and replaced only when the client size changes, so hover
    // redraws need no new image.
    if (m_backBuffer.IsEmpty() || m_backBuffer.Width() != client.width || m_backBuffer.Height() != client.height)
        m_backBuffer = KXImage::Create(client.width, client.height);
    if (m_backBuffer.IsEmpty())
        return false;
    {
        // The inner scope ends the canvas before the buffer is passed to the window.
        KXCanvas canvas(m_backBuffer);
        if (!canvas.IsValid())
            return false;
        // The reused buffer still holds the previous frame.
        canvas.Clear();
        DrawBackground(canvas, client.width, client.height);
        for (size_t i = 0; i < m_rows.size(); ++i)
            DrawItem(canvas, m_rows[i], static_cast<int>(i) == m_hovered);
    }
    return UpdateLayeredWindow(m_hwnd, m_backBuffer, 255);
}

// Tries three backgrounds in turn: top and bottom slices with a middle, then the single layered
// image, then the plain colour. One missing cap is enough to leave the first form, while a missing
// middle is just filled with the colour.
void CKXSkinTrayMenuPopup::DrawBackground(KXCanvas& canvas, int width, int height)
{
    const KXColor bg = KXColor::FromColorRef(m_style.bgColor);
    if (!m_bgTop.IsEmpty() && !m_bgBottom.IsEmpty()) {
        const int top = CapPx(m_bgTop, m_style.designCapTop, width);
        const int bottom = CapPx(m_bgBottom, m_style.designCapBottom, width);
        const int middle = height - top - bottom;
        // Render runs on each hover change, so the sizes are logged only when they differ from the
        // last ones logged.
        if (m_loggedClient != KXSize{width, height}) {
            m_loggedClient = {width, height};
            KX_LOG_INFO("[TrayMenu] DrawBackground threeSlice client=%dx%d capTopPx=%d capBottomPx=%d midPx=%d "
                        "hasMiddle=%d",
                        width, height, top, bottom, middle, m_bgMiddle.IsEmpty() ? 0 : 1);
        }
        if (middle > 0) {
            // The middle reaches under both caps, so no seam shows where they meet.
            const KXRect mid{0, top - 2, width, middle + 4};
            if (!m_bgMiddle.IsEmpty())
                canvas.DrawImage(m_bgMiddle, mid, false);
            else
                canvas.FillRect(mid, bg);
        }
        // The caps are drawn after the middle and cover its overlap. At height 118 with caps of 10
        // the middle spans 8 to 110, and the bottom cap starts at 108.
        canvas.DrawImage(m_bgTop, {0, 0, width, top}, false);
        canvas.DrawImage(m_bgBottom, {0, height - bottom, width, bottom}, false);
        return;
    }
    if (!m_layeredPng.IsEmpty()) {
        // A static flag, so this warning appears once per process, not once per popup.
        static bool logged = false;
        if (!logged) {
            logged = true;
            KX_LOG_WARN("[TrayMenu] DrawBackground fallback png (top/bottom missing)");
        }
        canvas.DrawImage(m_layeredPng, {0, 0, width, height}, true);
        return;
    }
    static bool logged = false;
    if (!logged) {
        logged = true;
        KX_LOG_WARN("[TrayMenu] DrawBackground solid color only (bg assets not loaded) top=%p middle=%p bottom=%p",
                    static_cast<const void*>(m_bgTop.Surface()), static_cast<const void*>(m_bgMiddle.Surface()),
                    static_cast<const void*>(m_bgBottom.Surface()));
    }
    canvas.FillRect({0, 0, width, height}, bg);
}

// Finds or loads an icon, keyed by asset name, resource id and pixel size, so a changed scale
// loads a fresh entry. The reference points into m_icons and must not be kept across SetStyle or
// SetItems, which clear it.
const KXImage& CKXSkinTrayMenuPopup::IconOf(const KXSkinTrayMenuItem& item, int size)
{
    const std::wstring key = item.iconAsset + L"#" + std::to_wstring(item.iconResId) + L"@" + std::to_wstring(size);
    auto it = m_icons.find(key);
    if (it != m_icons.end())
        return it->second;
    KXImage image = LoadStyleImage(item.iconAsset, nullptr);
    // The resource id is only a fallback for an asset that gave no image. This version is
    // stretched to the icon size here, while an asset image is stored at its own size and fitted
    // when drawn.
    if (image.IsEmpty() && item.iconResId) {
        KXImage res = KXSkinLoadPngResource(item.iconResId, L"PNG");
        if (!res.IsEmpty())
            image = KXSkinStretchImage(res, size, size);
    }
    // Empty images are stored too, so an icon that failed to load is not tried again on each
    // redraw.
    return m_icons.emplace(key, std::move(image)).first->second;
}

void CKXSkinTrayMenuPopup::DrawItem(KXCanvas& canvas, const Row& row, bool hovered)
{
    const KXRect& r = row.rect;
    const KXSkinTrayMenuItem& item = row.item;
    if (item.separator) {
        const int mid = r.y + r.height / 2;
        canvas.DrawLine(r.x, mid, r.Right() - 1, mid, KXColor::FromColorRef(m_style.separatorColor));
        return;
    }
    // Hit testing also marks disabled rows as hovered; they are simply not highlighted.
    if (hovered && item.enabled)
        canvas.FillRect(r, KXColor::FromColorRef(m_style.hoverColor));
    const int s = KXSkinGetScalePermille();
    const int iconSize = Px(m_style.designIconSize, s);
    const int iconX = r.x + Px(m_style.designIconMarginLeft, s);
    // Centres the icon vertically: 16 in a row of 36 starts 10 below the top.
    const int iconY = r.y + (r.height - iconSize) / 2;
    const KXImage& icon = IconOf(item, iconSize);
    if (!icon.IsEmpty() && iconSize > 0)
        canvas.DrawImage(icon, {iconX, iconY, iconSize, iconSize}, true);

    std::wstring text = item.text;
    // The locale text replaces the item's own text, which serves as the default and also stays
    // when the lookup gives an empty string.
    if (!item.localeKey.empty()) {
        const std::wstring t = KXSkinConfig::Instance().GetLocalText(item.localeKey.c_str(), item.text);
        if (!t.empty())
            text = t;
    }
    if (text.empty())
        return;
    KXFontSpec font;
    font.face = g_defaultFontFace.empty() ? std::wstring(L"Microsoft YaHei") : g_defaultFontFace;
    font.cellHeight = KXSkinTrayFontPx(m_style.designFontSize, s);
    // The icon's space is reserved even when there is no icon, so the texts of all rows line up.
    const int textX = iconX + iconSize + Px(m_style.designIconTextGap, s);
    // A row too narrow for its icon and gaps would give a negative width, so it stops at 0.
    const KXRect textRect{textX, r.y, std::max(0, r.Right() - Px(4, s) - textX), r.height};
    KXTextFormat format;
    format.hAlign = KXTextFormat::kLeft;
    format.vAlign = KXTextFormat::kMiddle;
    format.wrap = false;
    canvas.DrawText(text, font, textRect,
                    KXColor::FromColorRef(item.enabled ? m_style.textColor : m_style.textColorDisabled), format);
}

LRESULT CKXSkinTrayMenuPopup::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        Render();
        return 0;
    case WM_MOUSEMOVE: {
        const KXPoint p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // -1 stands for no row, as over the padding or the caps.
        int hit = -1;
        for (size_t i = 0; i < m_rows.size(); ++i) {
            if (m_rows[i].rect.Contains(p.x, p.y)) {
                hit = static_cast<int>(i);
                break;
            }
        }
        // Redraws only when the row under the pointer changes, not on each move.
        if (hit != m_hovered) {
            m_hovered = hit;
            Render();
        }
        return 0;
    }
    case WM_LBUTTONDOWN: {
        const KXPoint p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        for (size_t i = 0; i < m_rows.size(); ++i) {
            if (m_rows[i].rect.Contains(p.x, p.y)) {
                OnItemClicked(static_cast<int>(i));
                return 0;
            }
        }
        // No row was hit, so the press fell on the menu's border area or, through the grab,
        // elsewhere on the screen; both close the menu.
        Close();
        return 0;
    }
    // Right and middle presses inside the menu do nothing. Outside ones post the close request, so
    // Close runs after this message has been handled.
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        // Presses elsewhere on the screen arrive here through the grab.
        if (KXPointerGrab::IsOutside(m_hwnd, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}))
            PostMessage(m_hwnd, WM_KXSKIN_TRAYMENU_CLOSE, 0, 0);
        return 0;
    case WM_CAPTURECHANGED:
        // Without the grab an outside press would no longer reach the menu.
        if (!m_closing && IsShown())
            PostMessage(m_hwnd, WM_KXSKIN_TRAYMENU_CLOSE, 0, 0);
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) {
            // The default handling runs first, while the window is still visible, because Close
            // hides it.
            DefWindowProc(m_hwnd, message, wParam, lParam);
            Close();
            return 0;
        }
        break;
    case WM_KEYDOWN:
        if (static_cast<int>(wParam) == VK_ESCAPE) {
            Close();
            return 0;
        }
        break;
    // Requests posted by the cases above arrive here. A late one for a menu already closed just
    // repeats the hiding.
    case WM_KXSKIN_TRAYMENU_CLOSE:
        Close();
        return 0;
    default:
        break;
    }
    return DefWindowProc(m_hwnd, message, wParam, lParam);
}
