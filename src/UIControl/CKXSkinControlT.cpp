/*
 * Ties each skin control object to its window and gives the control types their common ground:
 * creation, teardown, design scaling, ownership and click events. A registry maps window handles
 * to objects, and dialogs and panels use it to get from a window to its control.
 * CreateControlWindow makes the window, registers it and finds the owner; ApplyCommon then fills
 * in the described attributes, and GetScaledRect turns the design rectangle into parent pixels.
 * The free functions at the end search for the owning dialog and paint the background that lies
 * behind a control.
 */
#include "UIControl/CKXSkinControlT.h"

#include "UIControl/CKXSkinDialog.h"
#include "UIControl/CKXSkinPanel.h"
#include "UIControl/IKXSkinClickHandler.h"
#include "UIControl/KXSkinMessages.h"
#include "UIControl/KXSkinScale.h"
#include "platform/draw/KXCanvas.h"

// The map is built on first use, so it exists no matter when the first control is created.
std::unordered_map<HWND, CKXSkinControlT*, KXHwndHash>& CKXSkinControlT::Registry()
{
    static std::unordered_map<HWND, CKXSkinControlT*, KXHwndHash> registry;
    return registry;
}

CKXSkinControlT::CKXSkinControlT(Kind kind) : m_kind(kind) {}

// The derived part of the object is already gone here, so the window must not call back into it;
// DestroyControlWindow sees to that and does nothing if the window has gone before.
CKXSkinControlT::~CKXSkinControlT()
{
    DestroyControlWindow();
}

CKXSkinControlT* CKXSkinControlT::FromHwnd(HWND window)
{
    auto it = Registry().find(window);
    return it == Registry().end() ? nullptr : it->second;
}

// The window procedure captures this, so the object has to stay at its address while the window
// lives; copying is deleted for the class.
bool CKXSkinControlT::CreateControlWindow(HWND parent, uint32_t controlId, const KXRect& designRect, int designWidth,
                                          int designHeight, HWND owner)
{
    KXWindowSpec s;
    s.kind = KXWindowKind::kChild;
    s.parent = parent;
    s.rect = designRect;
    s.visible = true;
    m_controlId = controlId;
    m_hwnd = KXCreateWindow(s, [this](HWND, UINT m, WPARAM w, LPARAM l) { return WindowProc(m, w, l); });
    if (!m_hwnd)
        return false;
    Registry()[m_hwnd] = this;
    SetDesign(designRect, designWidth, designHeight);
    // Comes after m_hwnd is set, because SetOwner asks for the window's parent and invalidates the
    // window.
    SetOwner(owner ? owner : parent);
    return true;
}

// Can be called repeatedly. The registry entry and m_hwnd are cleared before DestroyWindow, so any
// code that runs during the destruction no longer finds this control through FromHwnd.
void CKXSkinControlT::DestroyControlWindow()
{
    if (!m_hwnd)
        return;
    const HWND h = m_hwnd;
    Registry().erase(h);
    m_hwnd = HWND{};
    if (IsWindow(h)) {
        // Nothing of this object may run once it is being torn down.
        KXSubclassWindow(h, [](HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProc(w, m, wp, lp); });
        DestroyWindow(h);
    }
}

LRESULT CKXSkinControlT::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_ERASEBKGND:
        return 1; // every control paints its own background
    case WM_KXSKIN_RELAYOUT:
        // The dialog sends this to the container's children when its size or scale changes; a
        // control type takes part by overriding UpdateLayout.
        UpdateLayout();
        return 0;
    // Reached when the window is destroyed from outside, for example along with its parent. The
    // object lives on without a window, and a later DestroyControlWindow returns at once.
    case WM_NCDESTROY:
        Registry().erase(m_hwnd);
        m_hwnd = HWND{};
        return 0;
    default:
        return Default(message, wParam, lParam);
    }
}

void CKXSkinControlT::SetFontSize(int size)
{
    m_fontSize = size;
    Refresh();
}

void CKXSkinControlT::SetText(const wchar_t* text)
{
    m_text = text ? text : L"";
    Refresh();
}

// A design size counts only when both sides are at least 1, which keeps zero divisors out of the
// scaling: 1280 by 0 is treated as no design size.
void CKXSkinControlT::SetDesign(const KXRect& rect, int designWidth, int designHeight)
{
    m_designRect = rect;
    m_designWidth = designWidth;
    m_designHeight = designHeight;
    m_hasDesignSize = designWidth >= 1 && designHeight >= 1;
}

// Copies the values without checking or repainting; the control types correct and apply them
// afterwards. The control id is not taken from the description, since CreateControlWindow has set
// it.
void CKXSkinControlT::ApplyCommon(const KXSkinControlDesc& d, HWND parent)
{
    SetDesign({d.posx, d.posy, d.width, d.height}, d.designWidth, d.designHeight);
    m_clickHandler = d.clickHandler;
    m_eventType = d.eventType;
    m_eventParams = d.eventParams;
    m_name = d.name;
    m_displayGroup = d.displayGroup;
    m_text = d.text;
    m_fontName = d.fontName;
    m_fontSize = d.fontSize;
    m_bold = d.bold;
    m_textColor = d.textColor;
    m_textAlign = d.textAlign;
    m_singleLineEllipsis = d.singleLineEllipsis;
    m_ellipsisType = d.ellipsisType;
    // An owner found by SetOwner at creation has priority; the search is only a second chance.
    if (!m_ownerDialog)
        m_ownerDialog = KXSkinFindOwnerDialog(parent);
}

// Tries three cases in turn: a panel, whose dialog the control shares; a dialog; or some other
// window, in which case the parent chain is searched for a dialog.
void CKXSkinControlT::SetOwner(HWND window)
{
    CKXSkinControlT* ownerControl = FromHwnd(window);
    if (ownerControl && ownerControl->GetKind() == Kind::kPanel) {
        m_owningPanel = static_cast<CKXSkinPanel*>(ownerControl);
        m_ownerDialog = ownerControl->GetOwnerDialog();
    } else if (CKXSkinDialog* dlg = CKXSkinDialog::FromHwnd(window))
        m_ownerDialog = dlg;
    else
        m_ownerDialog = KXSkinFindOwnerDialog(GetParent(m_hwnd));
    InvalidateRect(m_hwnd, nullptr, false);
}

// On false, *out is left untouched. The size may come out as zero or less if the design gives
// none, so callers have to deal with that themselves.
bool CKXSkinControlT::GetScaledRect(KXRect* out) const
{
    if (!m_hasDesignSize || !m_hwnd || !out)
        return false;
    KXRect client;
    if (!GetClientRect(GetParent(m_hwnd), &client) || client.IsEmpty())
        return false;
    *out = KXSkinScaleRect(m_designRect, client.width, client.height, m_designWidth, m_designHeight);
    return true;
}

// A control without an event type is silent, even if it has a handler.
void CKXSkinControlT::FireClick(const std::wstring& eventType, const std::wstring& eventParams)
{
    if (m_hwnd && m_clickHandler && !eventType.empty())
        m_clickHandler->OnSkinClick(m_hwnd, m_controlId, eventType, eventParams);
}

// The value 0 is also an ordinary display group, so it does not tell a foreign window from a
// control in group 0.
int KXSkinGetControlDisplayGroup(HWND window)
{
    const CKXSkinControlT* c = CKXSkinControlT::FromHwnd(window);
    return c ? c->GetDisplayGroup() : 0;
}

CKXSkinDialog* KXSkinFindOwnerDialog(HWND window)
{
    // Climbs from the window itself through its parents. At the top it also tries the owner, which
    // covers windows that belong to a dialog without being its children.
    for (HWND w = window; w; w = GetParent(w)) {
        if (CKXSkinDialog* d = CKXSkinDialog::FromHwnd(w))
            return d;
        if (!GetParent(w)) {
            // An overlay or owned window: its owner.
            if (CKXSkinDialog* d = CKXSkinDialog::FromHwnd(GetOwner(w)))
                return d;
        }
    }
    return nullptr;
}

// A control in a panel with a background takes the panel's picture; otherwise the dialog's is
// used. When there is no dialog, background or area to paint from, it returns false and draws
// nothing.
bool KXSkinPaintParentBackground(KXCanvas& canvas, const CKXSkinControlT& control, int width, int height)
{
    if (CKXSkinPanel* panel = control.GetOwningPanel(); panel && panel->HasBackground())
        return panel->PaintChildBackground(canvas, control, width, height);
    CKXSkinDialog* dlg = control.GetOwnerDialog();
    if (!dlg || !dlg->IsBackgroundLoaded() || width <= 0 || height <= 0)
        return false;
    KXRect client;
    if (!GetClientRect(dlg->GetHwnd(), &client) || client.IsEmpty())
        return false;
    const KXImage& bg = dlg->GetBackgroundImage();
    KXRect r;
    GetWindowRect(control.GetHwnd(), &r);
    // Goes through screen coordinates because the control sits in a container or panel, so its
    // position there is not its position in the dialog.
    const KXPoint p = ScreenToClient(dlg->GetHwnd(), {r.x, r.y});
    // Converts client pixels to image pixels. A background 1280 wide in a client area 640 wide
    // gives sx = 2, so a control at x = 50 with width 100 takes 200 image pixels starting at 100.
    const double sx = static_cast<double>(bg.Width()) / client.width;
    const double sy = static_cast<double>(bg.Height()) / client.height;
    canvas.DrawImagePart(bg, p.x * sx, p.y * sy, r.width * sx, r.height * sy, {0, 0, width, height});
    return true;
}
