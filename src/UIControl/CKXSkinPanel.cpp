#include "UIControl/CKXSkinPanel.h"

#include <algorithm>

#include "UIControl/CKXSkinButton.h"
#include "UIControl/CKXSkinDialog.h"
#include "UIControl/CKXSkinProgressCtrl.h"
#include "UIControl/KXSkinImage.h"
#include "UIControl/KXSkinMessages.h"
#include "platform/draw/KXCanvas.h"

CKXSkinPanel::CKXSkinPanel() : CKXSkinControlT(Kind::kPanel) {}

CKXSkinPanel::~CKXSkinPanel()
{
    DestroyChildren();
}

// Closes the windows while the control objects still exist, so that messages sent during
// destruction find a live object. Both WM_DESTROY and the destructor come here; the second call
// finds an empty list and does nothing.
void CKXSkinPanel::DestroyChildren()
{
    for (auto& c : m_children)
        c->DestroyControlWindow();
    m_children.clear();
}

bool CKXSkinPanel::Create(HWND parent, uint32_t controlId, const KXRect& designRect, int designWidth, int designHeight,
                          HWND owner)
{
    if (!CreateControlWindow(parent, controlId, designRect, designWidth, designHeight, owner))
        return false;
    SetWindowText(m_hwnd, L"KXSkinPanel");
    return true;
}

// Needs the window made by Create. When the background cannot be loaded it returns false before
// the panel is laid out or shown.
bool CKXSkinPanel::Apply(const KXSkinControlDesc& d, const KXSkinNode& node, HWND parent)
{
    ApplyCommon(d, parent);
    int pw = node.GetIntAttr("panelDesignWidth", 0);
    int ph = node.GetIntAttr("panelDesignHeight", 0);
    // A missing or non-positive panel design size falls back to the panel's own design rectangle,
    // and then to 1, so the children never get a zero design size to scale by. With no attribute
    // and a design width of 320 the result is 320; with a design width of 0 it is 1.
    if (pw <= 0)
        pw = m_designRect.width;
    if (ph <= 0)
        ph = m_designRect.height;
    m_panelDesignWidth = std::max(pw, 1);
    m_panelDesignHeight = std::max(ph, 1);
    // Two attribute names are accepted; the second is read only when the first yields 0.
    uint32_t id = node.GetAssetAttr("bgResID");
    if (id == 0)
        id = node.GetAssetAttr("backgroundResID");
    m_background = KXSkinLoadPngResource(id, d.resType.empty() ? L"PNG" : d.resType);
    if (m_background.IsEmpty())
        return false;
    // Laid out before it is shown, so the panel first appears at its final place and shape.
    // SW_SHOWNA shows it without taking activation from the current window.
    UpdateLayout();
    ShowWindow(m_hwnd, SW_SHOWNA);
    return true;
}

void CKXSkinPanel::CreateChildren(const KXSkinNode& node)
{
    CKXSkinDialog* dlg = m_ownerDialog;
    if (!dlg)
        return;
    for (const KXSkinNode& child : node.GetChildren("")) {
        const std::string name = child.GetName();
        if (name != "Button" && name != "CheckBox" && name != "Text" && name != "Image" && name != "Progress")
            continue;
        std::unique_ptr<CKXSkinControlT> c = dlg->CreateControlFromNode(
            child, m_hwnd, m_nextChildId, {m_panelDesignWidth, m_panelDesignHeight}, m_clickHandler, m_hwnd, true);
        if (!c)
            continue;
        ++m_nextChildId;
        const int g = c->GetDisplayGroup();
        ShowWindow(c->GetHwnd(), (g == 0 || g == -1 || g == m_displayGroup) ? SW_SHOWNA : SW_HIDE);
        m_children.push_back(std::move(c));
    }
}

// Without a design size the design rectangle is taken as it stands. A width or height of zero or
// less is replaced by the image's own pixel size, each on its own.
bool CKXSkinPanel::UpdateLayout()
{
    KXRect r = m_designRect;
    if (m_hasDesignSize && !GetScaledRect(&r))
        return false;
    if (r.width <= 0)
        r.width = m_background.Width();
    if (r.height <= 0)
        r.height = m_background.Height();
    // SWP_NOCOPYBITS drops the old pixels, which would not fit an image stretched to a new size.
    // SWP_NOZORDER makes the empty insert-after handle irrelevant.
    SetWindowPos(m_hwnd, HWND{}, r.x, r.y, std::max(r.width, 1), std::max(r.height, 1),
                 SWP_NOZORDER | SWP_NOCOPYBITS | SWP_NOACTIVATE);
    UpdateRegion();
    // Sent only after the panel has its new size, because children measure themselves against
    // their parent's client area. SendMessage returns once each child has handled it.
    for (HWND child : KXGetChildWindows(m_hwnd))
        SendMessage(child, WM_KXSKIN_RELAYOUT, 0, 0);
    Refresh();
    return true;
}

// The image is stretched to the client size before its alpha is read, so the outline matches what
// WM_PAINT draws. The region clips the child windows too. If there is no client area or no image,
// the earlier region stays.
void CKXSkinPanel::UpdateRegion()
{
    KXRect c;
    if (!m_hwnd || !GetClientRect(m_hwnd, &c) || c.IsEmpty() || m_background.IsEmpty())
        return;
    SetWindowRgn(m_hwnd, KXSkinRegionFromAlpha(KXSkinStretchImage(m_background, c.width, c.height)), true);
}

void CKXSkinPanel::Refresh()
{
    if (m_hwnd)
        InvalidateRect(m_hwnd, nullptr, false);
}

bool CKXSkinPanel::PaintChildBackground(KXCanvas& canvas, const CKXSkinControlT& child, int width, int height) const
{
    KXRect client;
    if (m_background.IsEmpty() || !child.GetHwnd() || width <= 0 || height <= 0 || !GetClientRect(m_hwnd, &client) ||
        client.IsEmpty())
        return false;
    KXRect r;
    GetWindowRect(child.GetHwnd(), &r);
    const KXPoint p = ScreenToClient(m_hwnd, {r.x, r.y});
    const double sx = static_cast<double>(m_background.Width()) / client.width;
    const double sy = static_cast<double>(m_background.Height()) / client.height;
    canvas.DrawImagePart(m_background, p.x * sx, p.y * sy, r.width * sx, r.height * sy, {0, 0, width, height});
    return true;
}

// Calls visit on the controls in list order until one call returns true; controls without a window
// are skipped. The comparison of names is left to visit, which also does the descent into panels,
// so among duplicates the first one met wins.
template <class F>
static bool VisitNamed(const std::vector<std::unique_ptr<CKXSkinControlT>>& list, F&& visit)
{
    for (const auto& c : list) {
        if (!c->GetHwnd())
            continue;
        if (visit(*c))
            return true;
    }
    return false;
}

// A control of another kind with the same name does not end the search; a later text or button can
// still match.
bool CKXSkinPanel::SetControlText(const Controls& list, const std::wstring& name, const std::wstring& text)
{
    return VisitNamed(list, [&](CKXSkinControlT& c) {
        if ((c.GetKind() == Kind::kText || c.GetKind() == Kind::kButton) && c.GetName() == name) {
            c.SetText(text.c_str());
            return true;
        }
        return c.GetKind() == Kind::kPanel && SetControlText(static_cast<CKXSkinPanel&>(c).m_children, name, text);
    });
}

bool CKXSkinPanel::SetProgressPos(const Controls& list, const std::wstring& name, int position)
{
    return VisitNamed(list, [&](CKXSkinControlT& c) {
        if (c.GetKind() == Kind::kProgress && c.GetName() == name) {
            static_cast<CKXSkinProgressCtrl&>(c).SetPos(position);
            return true;
        }
        return c.GetKind() == Kind::kPanel && SetProgressPos(static_cast<CKXSkinPanel&>(c).m_children, name, position);
    });
}

// The output text is left untouched when nothing matches.
bool CKXSkinPanel::GetControlText(const Controls& list, const std::wstring& name, std::wstring& text)
{
    return VisitNamed(list, [&](CKXSkinControlT& c) {
        if ((c.GetKind() == Kind::kText || c.GetKind() == Kind::kButton) && c.GetName() == name) {
            text = c.GetText();
            return true;
        }
        return c.GetKind() == Kind::kPanel && GetControlText(static_cast<CKXSkinPanel&>(c).m_children, name, text);
    });
}

// The return value says whether a button was found, not whether it is checked. A plain button that
// is no check box counts as found and reports unchecked.
bool CKXSkinPanel::GetControlCheck(const Controls& list, const std::wstring& name, bool& checked)
{
    return VisitNamed(list, [&](CKXSkinControlT& c) {
        if (c.GetKind() == Kind::kButton && c.GetName() == name) {
            auto& b = static_cast<CKXSkinButton&>(c);
            checked = b.IsCheckBox() && b.GetCheck();
            return true;
        }
        return c.GetKind() == Kind::kPanel && GetControlCheck(static_cast<CKXSkinPanel&>(c).m_children, name, checked);
    });
}

bool CKXSkinPanel::SetControlCheck(const Controls& list, const std::wstring& name, bool checked, bool& result)
{
    return VisitNamed(list, [&](CKXSkinControlT& c) {
        if (c.GetKind() == Kind::kButton && c.GetName() == name) {
            auto& b = static_cast<CKXSkinButton&>(c);
            result = b.IsCheckBox();
            if (result)
                b.SetCheck(checked);
            return true;
        }
        return c.GetKind() == Kind::kPanel &&
               SetControlCheck(static_cast<CKXSkinPanel&>(c).m_children, name, checked, result);
    });
}

bool CKXSkinPanel::ResetProgress(const Controls& list, const std::wstring& name)
{
    return VisitNamed(list, [&](CKXSkinControlT& c) {
        if (c.GetKind() == Kind::kProgress && c.GetName() == name) {
            auto& p = static_cast<CKXSkinProgressCtrl&>(c);
            // The range has to come first. With an old range of 50 to 100, SetPos(0) would be
            // clamped to 50, and 50 would remain after the change of range.
            p.SetRange(0, 100);
            p.SetPos(0);
            return true;
        }
        return c.GetKind() == Kind::kPanel && ResetProgress(static_cast<CKXSkinPanel&>(c).m_children, name);
    });
}

// Matches a control of whatever kind, panels included. An empty name is refused because it would
// match the first unnamed control.
bool CKXSkinPanel::ShowControl(const std::wstring& name, bool show)
{
    if (name.empty())
        return false;
    const bool found = VisitNamed(m_children, [&](CKXSkinControlT& c) {
        if (c.GetName() == name) {
            ShowWindow(c.GetHwnd(), show ? SW_SHOWNA : SW_HIDE);
            return true;
        }
        return c.GetKind() == Kind::kPanel && static_cast<CKXSkinPanel&>(c).ShowControl(name, show);
    });
    if (found) {
        UpdateRegion();
        Refresh();
    }
    return found;
}

LRESULT CKXSkinPanel::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        KXPaintDC dc(m_hwnd);
        KXRect c;
        GetClientRect(m_hwnd, &c);
        if (dc.Canvas()) {
            // What lies behind the panel is painted first, so it shows through the translucent
            // parts of the image.
            KXSkinPaintParentBackground(*dc.Canvas(), *this, c.width, c.height);
            dc.Canvas()->DrawImage(m_background, c);
        }
        return 0;
    }
    // Windows sends WM_DESTROY to a parent before its child windows are destroyed, so the children
    // can still be closed through their own objects here.
    case WM_DESTROY:
        DestroyChildren();
        return 0;
    default:
        return CKXSkinControlT::WindowProc(message, wParam, lParam);
    }
}
