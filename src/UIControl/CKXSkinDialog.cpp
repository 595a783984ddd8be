/*
 * Runs a skinned modal dialog: it reads the layout from the skin configuration, sizes and draws
 * the background and builds the controls. Two windows work together. The dialog window carries the
 * background, and a separate overlay, the container, carries the controls and is cut to their
 * shapes. DoModal creates the window and calls OnInitDialog, which loads the layout, then the
 * background, then the controls, because each step needs the sizes from the one before. Later
 * moves, size and scale changes arrive in WindowProc, which keeps the container in place and has
 * the controls laid out again.
 */
#include "UIControl/CKXSkinDialog.h"

#include <cstdlib>

#include "Shell/KXProcessUtil.h"
#include "UIControl/CKXSkinButton.h"
#include "UIControl/CKXSkinPanel.h"
#include "UIControl/CKXSkinPicture.h"
#include "UIControl/CKXSkinProgressCtrl.h"
#include "UIControl/CVTSkinText.h"
#include "UIControl/KXSkinConfig.h"
#include "UIControl/KXSkinImage.h"
#include "UIControl/KXSkinMessages.h"
#include "UIControl/KXSkinParse.h"
#include "common/KXLog.h"
#include "common/KXStringUtil.h"
#include "platform/draw/KXCanvas.h"
#include "platform/shell/KXUri.h"
#include "platform/window/KXWindowSystem.h"

std::unordered_map<HWND, CKXSkinDialog*, KXHwndHash>& CKXSkinDialog::Registry()
{
    static std::unordered_map<HWND, CKXSkinDialog*, KXHwndHash> registry;
    return registry;
}

CKXSkinDialog* CKXSkinDialog::FromHwnd(HWND window)
{
    auto it = Registry().find(window);
    return it == Registry().end() ? nullptr : it->second;
}

CKXSkinDialog::CKXSkinDialog(uint32_t templateId, HWND parent) : m_templateId(templateId), m_parent(parent) {}

// Takes things down from the inside out: controls, container, dialog window. The window gets a
// plain procedure before it is destroyed, so its last messages no longer reach this half-destroyed
// object. After a normal modal run WM_NCDESTROY has cleared the handles and little is left to do.
CKXSkinDialog::~CKXSkinDialog()
{
    DestroyControls();
    if (m_container && IsWindow(m_container))
        DestroyWindow(m_container);
    if (m_hwnd) {
        Registry().erase(m_hwnd);
        if (IsWindow(m_hwnd)) {
            KXSubclassWindow(m_hwnd, [](HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProc(w, m, wp, lp); });
            DestroyWindow(m_hwnd);
        }
    }
}

// Returns -1 if the window already exists, cannot be created or disappears during initialisation;
// otherwise it returns the value given by the modal loop.
intptr_t CKXSkinDialog::DoModal()
{
    if (m_hwnd)
        return -1;
    KXWindowSpec s;
    const KXRect work = KXWindowSystem::WorkArea();
    // The template's place: centred on the work area until the dialog places itself.
    s.rect = {work.x + (work.width - m_templateSize.width) / 2, work.y + (work.height - m_templateSize.height) / 2,
              m_templateSize.width, m_templateSize.height};
    s.parent = m_parent;
    s.layered = IsLayeredWindow();
    s.dialog = true;
    s.toolWindow = true;
    s.title = L"";
    m_hwnd = KXCreateWindow(s, [this](HWND, UINT m, WPARAM w, LPARAM l) { return WindowProc(m, w, l); });
    if (!m_hwnd)
        return -1;
    // Must come before OnInitDialog, because the controls created there look up their dialog by
    // its window handle.
    Registry()[m_hwnd] = this;
    // Remembers whether this call disabled the parent. A parent that was already disabled, perhaps
    // by another dialog, is left that way at the end.
    const bool disableParent = m_parent && IsWindowEnabled(m_parent);
    if (disableParent)
        EnableWindow(m_parent, false);
    OnInitDialog();
    // Initialisation may already have destroyed the window, and then there is nothing to run a
    // loop on.
    const intptr_t result = IsWindow(m_hwnd) ? KXRunModal(m_hwnd) : -1;
    // The parent is enabled again before this window is destroyed; a disabled parent could not
    // take the activation, which might then pass to some unrelated window.
    if (disableParent && IsWindow(m_parent)) {
        EnableWindow(m_parent, true);
        SetForegroundWindow(m_parent);
    }
    if (m_hwnd && IsWindow(m_hwnd))
        DestroyWindow(m_hwnd);
    return result;
}

// Ends the modal loop with this result; DoModal destroys the window after the loop has returned.
void CKXSkinDialog::EndDialog(intptr_t result)
{
    if (m_hwnd)
        ::EndDialog(m_hwnd, result);
}

// Gives an empty node when the dialog uses no configuration, has no tag or the configuration is
// not loaded. LoadSkinLayout takes an empty node to mean no layout.
KXSkinNode CKXSkinDialog::GetSkinNode()
{
    const char* tag = GetSkinTag();
    if (!HasSkinConfig() || !tag || !*tag || !KXSkinConfig::Instance().IsLoaded())
        return {};
    return KXSkinConfig::Instance().GetSkinControlsNode().GetChild(tag);
}

void CKXSkinDialog::LoadSkinLayout()
{
    m_skinNode = GetSkinNode();
    m_tiers.clear();
    // Clears the values of an earlier layout, so that GetDesignSize falls back to the dialog's own
    // defaults.
    if (m_skinNode.IsEmpty()) {
        m_hasLayout = false;
        m_designWidth = 0;
        m_designHeight = 0;
        m_backgroundAssetId = 0;
        return;
    }
    m_hasLayout = true;
    m_designWidth = m_skinNode.GetIntAttr("designWidth", 1280);
    m_designHeight = m_skinNode.GetIntAttr("designHeight", 768);
    m_backgroundAssetId = m_skinNode.GetAssetAttr("layeredPng");
    for (const KXSkinNode& t : m_skinNode.GetChildren("resolution_tier")) {
        KXSkinResolutionTier tier{t.GetIntAttr("screenWidth", 0), t.GetIntAttr("screenHeight", 0),
                                  t.GetIntAttr("designWidth", 0), t.GetIntAttr("designHeight", 0)};
        // A tier is kept only with a positive screen size. Its design size is not checked here and
        // may be 0.
        if (tier.screenWidth > 0 && tier.screenHeight > 0)
            m_tiers.push_back(tier);
    }
}

// Worked out anew on each call, since the result depends on the current screen size and on whether
// the background has been loaded.
KXSize CKXSkinDialog::GetDesignSize()
{
    int w = m_hasLayout ? m_designWidth : GetDefaultDesignWidth();
    int h = m_hasLayout ? m_designHeight : GetDefaultDesignHeight();
    return KXSkinResolveDesignSize(w, h, m_backgroundLoaded, m_background.Width(), m_background.Height(), m_hasLayout,
                                   m_tiers, KXSkinGetScreenSize());
}

// Does nothing until a background is loaded, so such a dialog keeps its template size. Since it
// ends by centring, a dialog the user has moved returns to the centre on a scale or display
// change.
void CKXSkinDialog::ApplyScaledSize()
{
    if (!m_hwnd || !m_backgroundLoaded)
        return;
    const KXSize design = GetDesignSize();
    if (design.width <= 0 || design.height <= 0)
        return;
    const int scale = KXSkinGetScalePermille();
    // The window has no frame: its size is its client size.
    const int w = MulDiv(design.width, scale, 1000);
    const int h = MulDiv(design.height, scale, 1000);
    SetWindowPos(m_hwnd, HWND{}, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    CenterOnParent();
}

// Uses the parent first, then the window's owner. With a parent at x = 100 that is 800 wide, a
// dialog 400 wide goes to x = 300.
void CKXSkinDialog::CenterOnParent()
{
    HWND on = m_parent && IsWindow(m_parent) ? m_parent : GetOwner(m_hwnd);
    KXRect p;
    KXRect r;
    // Without a parent or owner the dialog stays centred on the work area, where its
    // template placed it.
    if (!on || !IsWindow(on))
        p = KXWindowSystem::WorkArea();
    else
        GetWindowRect(on, &p);
    GetWindowRect(m_hwnd, &r);
    SetWindowPos(m_hwnd, HWND{}, p.x + (p.width - r.width) / 2, p.y + (p.height - r.height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Drops the old buffer first, so after a failure the buffer is empty and not one of an outdated
// size.
bool CKXSkinDialog::CreateBackBuffer()
{
    m_backBuffer = KXImage();
    KXRect c;
    if (!m_hwnd || !GetClientRect(m_hwnd, &c) || c.IsEmpty())
        return false;
    m_backBuffer = KXImage::Create(c.width, c.height);
    return !m_backBuffer.IsEmpty();
}

bool CKXSkinDialog::LoadBackgroundImage(uint32_t id)
{
    m_background = KXSkinLoadPngResource(id, GetBackgroundResType());
    // Set before ApplyScaledSize and DrawBackgroundImage run, as both test it. A failed load also
    // discards the previous background.
    m_backgroundLoaded = !m_background.IsEmpty();
    if (m_backgroundLoaded) {
        ApplyScaledSize();
        RenderLayered();
    }
    return m_backgroundLoaded;
}

// Does nothing while the user drags the window; WM_EXITSIZEMOVE draws once when the drag is over.
void CKXSkinDialog::RenderLayered()
{
    if (!m_hwnd || !m_layered || m_inSizeMove)
        return;
    // Each picture is drawn anew and handed to the window, which keeps it: the window and
    // the dialog share one buffer.
    if (!CreateBackBuffer())
        return;
    {
        // The inner block ends the canvas before the buffer is shared with the window.
        KXCanvas canvas(m_backBuffer);
        DrawBackgroundImage(canvas, {0, 0, m_backBuffer.Width(), m_backBuffer.Height()});
    }
    UpdateLayeredWindow(m_hwnd, m_backBuffer.Share(), m_constantAlpha);
}

void CKXSkinDialog::DrawBackgroundImage(KXCanvas& canvas, const KXRect& rect)
{
    if (m_backgroundLoaded)
        canvas.DrawImage(m_background, rect);
}

// The layout comes first because it supplies the background id and the design size; the controls
// come last because they are scaled to the final client area.
bool CKXSkinDialog::OnInitDialog()
{
    if (HasSkinConfig())
        LoadSkinLayout();
    // Cleared before anything is shown, because WM_WINDOWPOSCHANGING and FinishInitialShow both go
    // by this flag.
    if (IsInitiallyHidden())
        m_visible = false;
    // A layered dialog without a back buffer or a background id gets no container and so no
    // controls, yet the window itself is still shown. An id whose image fails to load does not
    // stop the controls.
    bool build = true;
    if (IsLayeredWindow()) {
        m_layered = true;
        if (!CreateBackBuffer()) {
            build = false;
        } else {
            const uint32_t id = HasSkinConfig() ? m_backgroundAssetId : GetBackgroundResId();
            if (id == 0) {
                build = false;
            } else {
                LoadBackgroundImage(id);
                ApplyScaledSize();
                RenderLayered();
            }
        }
    }
    if (build) {
        CreateControlContainer();
        if (m_container)
            PostMessage(m_hwnd, WM_KXSKIN_UPDATE_CONTAINER_RGN, 0, 0);
    }
    FinishInitialShow();
    return true;
}

// The controls get their places and the container its shape before either window appears. A dialog
// that starts hidden goes through the same steps without being shown.
void CKXSkinDialog::FinishInitialShow()
{
    if (m_container) {
        RelayoutControls();
        UpdateContainerRegion();
        if (m_visible)
            ShowWindow(m_container, SW_SHOWNA);
    }
    if (m_layered)
        RenderLayered();
    CenterOnParent();
    if (m_visible) {
        ShowWindow(m_hwnd, SW_SHOW);
        UpdateWindow(m_hwnd);
    }
}

// Works once per dialog object. The container is an overlay placed in screen coordinates, so it
// does not follow the dialog by itself; SyncContainerWindow has to move it.
void CKXSkinDialog::CreateControlContainer()
{
    if (m_containerCreated)
        return;
    KXRect c;
    GetClientRect(m_hwnd, &c);
    // Gives the container a usable size for creation when the dialog has no client area yet.
    if (c.IsEmpty())
        c = {0, 0, 100, 100};
    const KXPoint origin = ClientToScreen(m_hwnd, {0, 0});
    KXWindowSpec s;
    s.kind = KXWindowKind::kOverlay;
    s.parent = m_hwnd;
    s.rect = {origin.x, origin.y, c.width, c.height};
    s.title = L"Container";
    s.noActivate = true;
    m_container = KXCreateWindow(s, [](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); });
    if (!m_container)
        return;
    m_containerCreated = true;
    // Comes before the controls are created, since they scale themselves to the container's client
    // area.
    SyncContainerWindow();
    CreateSkinControls();
}

void CKXSkinDialog::CreateSkinControls()
{
    if (HasSkinConfig() && UsesConfigControls())
        CreateControlsFromXml();
}

// Builds one control from its node and returns null for an unknown name, unusable attributes or a
// failed step. Each type is first created, then applied, because Apply needs the window. When a
// step fails, the unique_ptr takes the half-built control and its window away.
std::unique_ptr<CKXSkinControlT> CKXSkinDialog::CreateControlFromNode(const KXSkinNode& node, HWND parent,
                                                                      uint32_t controlId, KXSize designSize,
                                                                      IKXSkinClickHandler* handler, HWND owner,
                                                                      bool inPanel)
{
    const std::string name = node.GetName();
    KXSkinControlDesc d;
    const bool isButton = name == "Button" || name == "CheckBox";
    if (isButton ? !KXSkinParseButtonAttributes(node, d) : !KXSkinParseCommonAttributes(node, d))
        return nullptr;
    d.clickHandler = handler;
    // Inside a panel every child takes the panel's design size.
    if (inPanel || !d.HasDesignSize()) {
        // Outside a panel, a design size given on the node itself wins over the one passed in.
        d.designWidth = designSize.width;
        d.designHeight = designSize.height;
    }
    d.controlId = controlId;
    const std::wstring resType = node.GetAttr("resType");
    d.resType = resType.empty() ? L"PNG" : resType;
    const KXRect rect{d.posx, d.posy, d.width, d.height};
    if (isButton) {
        auto c = std::make_unique<CKXSkinButton>();
        if (c->Create(parent, controlId, rect, d.designWidth, d.designHeight, owner) && c->Apply(d, parent))
            return c;
        return nullptr;
    }
    if (name == "Text") {
        auto c = std::make_unique<CVTSkinText>();
        if (!c->Create(parent, controlId, rect, d.designWidth, d.designHeight, owner))
            return nullptr;
        c->Apply(d, CVTSkinText::ParseSegments(node), parent);
        return c;
    }
    if (name == "Image") {
        // resID is asked first and pictureResID only when it yields nothing. An image with neither
        // an id nor a path is rejected before a window is made.
        uint32_t id = node.GetAssetAttr("resID");
        if (id == 0)
            id = node.GetAssetAttr("pictureResID");
        const std::wstring path = node.GetAttr("picturePath");
        if (id == 0 && path.empty())
            return nullptr;
        auto c = std::make_unique<CKXSkinPicture>();
        if (c->Create(parent, controlId, rect, d.designWidth, d.designHeight, owner) &&
            c->Apply(d, id, path, KXSkinParseBool(node.GetAttr("keepAspect"), true), parent))
            return c;
        return nullptr;
    }
    // Panels go one level deep: a Panel node inside a panel falls through to the null at the end.
    if (name == "Panel" && !inPanel) {
        auto c = std::make_unique<CKXSkinPanel>();
        if (!c->Create(parent, controlId, rect, d.designWidth, d.designHeight, owner) || !c->Apply(d, node, parent))
            return nullptr;
        c->CreateChildren(node);
        return c;
    }
    if (name == "Progress") {
        CKXSkinProgressCtrl::Images ids{node.GetAssetAttr("shapeResID"), node.GetAssetAttr("backgroundResID"),
                                        node.GetAssetAttr("progressResID"), node.GetAssetAttr("headResID")};
        // Background, progress and head images are required; the shape image may be missing.
        if (ids.background == 0 || ids.progress == 0 || ids.head == 0)
            return nullptr;
        auto c = std::make_unique<CKXSkinProgressCtrl>();
        if (c->Create(parent, controlId, rect, d.designWidth, d.designHeight, owner) &&
            c->Apply(d, ids, node.GetIntAttr("progressLower", 0), node.GetIntAttr("progressUpper", 100),
                     node.GetIntAttr("progressPos", 0), parent))
            return c;
        return nullptr;
    }
    return nullptr;
}

void CKXSkinDialog::CreateControlsFromXml()
{
    if (m_skinNode.IsEmpty())
        return;
    for (const KXSkinNode& child : m_skinNode.GetChildren("")) {
        // Resolution tiers are siblings of the controls in the node but describe sizes, and
        // LoadSkinLayout has read them.
        if (child.GetName() == "resolution_tier")
            continue;
        // Tested for each child, because WM_NCDESTROY clears the handle if the dialog is destroyed
        // in between.
        if (!m_container)
            return;
        std::unique_ptr<CKXSkinControlT> control = CreateControlFromNode(
            child, m_container, m_nextControlId, GetDesignSize(), GetClickHandler(), m_hwnd, false);
        if (!control)
            continue; // the window of a rejected control is already gone with it
        // Only an accepted control uses up an id, so a rejected node leaves no gap: if the second
        // of three fails, the other two get consecutive ids.
        ++m_nextControlId;
        AddSkinControl(std::move(control));
    }
}

// Takes ownership of the control and sets its visibility, overriding the showing done at creation.
// Group -1 belongs to every group; a control of group 2 stays hidden while the dialog shows group
// 0.
void CKXSkinDialog::AddSkinControl(std::unique_ptr<CKXSkinControlT> control)
{
    CKXSkinControlT* c = control.get();
    m_controls.push_back(std::move(control));
    const int g = c->GetDisplayGroup();
    ShowWindow(c->GetHwnd(), (g == -1 || g == m_displayGroup) ? SW_SHOWNA : SW_HIDE);
    UpdateContainerRegion();
}

// Looks only at the dialog's direct controls, not inside panels, and skips those whose window is
// gone. With duplicate names the first one wins.
CKXSkinControlT* CKXSkinDialog::FindControl(const std::wstring& name) const
{
    for (const auto& c : m_controls)
        if (c->GetHwnd() && c->GetName() == name)
            return c.get();
    return nullptr;
}

// A minimised window does not report its normal place, so the container is left alone until the
// dialog is restored.
void CKXSkinDialog::SyncContainerWindow()
{
    if (!m_container || !m_hwnd || IsIconic(m_hwnd))
        return;
    KXRect c;
    GetClientRect(m_hwnd, &c);
    const KXPoint origin = ClientToScreen(m_hwnd, {0, 0});
    SetWindowPos(m_container, HWND{}, origin.x, origin.y, c.width, c.height,
                 SWP_NOCOPYBITS | SWP_NOACTIVATE | SWP_NOZORDER);
}

// Shapes the container as the union of its visible children. Mouse input between the controls thus
// reaches the dialog below, which can be dragged there. Call it after any change to a control's
// place, shape or visibility, or the container stays cut to the old outline.
void CKXSkinDialog::UpdateContainerRegion()
{
    if (!m_container)
        return;
    KXRegion all;
    for (HWND child : KXGetChildWindows(m_container)) {
        if (!IsWindowVisible(child))
            continue;
        KXRect r;
        GetWindowRect(child, &r);
        const KXPoint p = ScreenToClient(m_container, {r.x, r.y});
        KXRegion own;
        if (GetWindowRgn(child, &own)) {
            // A window region is relative to its own window, so it is shifted to the child's place
            // in the container.
            own.Offset(p.x, p.y);
            all.Union(own);
        } else {
            // A child without a region adds its rectangle with a margin of one pixel: 100 by 30 at
            // (10, 10) becomes 102 by 32 at (9, 9).
            all.Union(KXRect{p.x - 1, p.y - 1, r.width + 2, r.height + 2});
        }
    }
    SetWindowRgn(m_container, all, true);
}

void CKXSkinDialog::RelayoutControls()
{
    if (!m_container)
        return;
    // Sent, not posted, so the children have moved by the time the region is computed from their
    // places.
    for (HWND child : KXGetChildWindows(m_container))
        SendMessage(child, WM_KXSKIN_RELAYOUT, 0, 0);
    UpdateContainerRegion();
    InvalidateRect(m_container, nullptr, true);
}

void CKXSkinDialog::ShowAsAppWindow()
{
    // Must be set before SetWindowPos, since WM_WINDOWPOSCHANGING strips the show flag as long as
    // m_visible is false.
    m_visible = true;
    KXSetToolWindow(m_hwnd, false);
    SetWindowPos(m_hwnd, HWND{}, 0, 0, 0, 0,
                 SWP_SHOWWINDOW | SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
}

void CKXSkinDialog::ShowSkinWindow()
{
    ShowAsAppWindow();
    ShowWindow(m_hwnd, SW_SHOW);
    ShowControlContainer();
    RenderLayered();
    UpdateWindow(m_hwnd);
}

void CKXSkinDialog::ShowControlContainer()
{
    if (!m_container)
        return;
    ShowWindow(m_container, SW_SHOWNA);
    // The container takes the dialog's current place and size first, because the controls are then
    // scaled to it.
    SyncContainerWindow();
    RelayoutControls();
    UpdateContainerRegion();
    InvalidateRect(m_container, nullptr, true);
}

// The flag is cleared first, so that a later SetWindowPos with the show flag cannot bring the
// dialog back. The container is a window of its own and is hidden separately.
void CKXSkinDialog::HideSkinWindow()
{
    m_visible = false;
    ShowWindow(m_hwnd, SW_HIDE);
    if (m_container)
        ShowWindow(m_container, SW_HIDE);
}

bool CKXSkinDialog::SetControlText(const std::wstring& name, const std::wstring& text)
{
    return !name.empty() && CKXSkinPanel::SetControlText(m_controls, name, text);
}

bool CKXSkinDialog::SetProgressPos(const std::wstring& name, int position)
{
    return !name.empty() && CKXSkinPanel::SetProgressPos(m_controls, name, position);
}

// An unknown name gives an empty string, which looks the same as a control with no text.
std::wstring CKXSkinDialog::GetControlText(const std::wstring& name)
{
    std::wstring text;
    CKXSkinPanel::GetControlText(m_controls, name, text);
    return text;
}

bool CKXSkinDialog::GetControlCheck(const std::wstring& name)
{
    bool checked = false;
    CKXSkinPanel::GetControlCheck(m_controls, name, checked);
    return checked;
}

// True only if both the call and the flag it fills in are true.
bool CKXSkinDialog::SetControlCheck(const std::wstring& name, bool checked)
{
    bool result = false;
    return CKXSkinPanel::SetControlCheck(m_controls, name, checked, result) && result;
}

bool CKXSkinDialog::ResetProgress(const std::wstring& name)
{
    return CKXSkinPanel::ResetProgress(m_controls, name);
}

// Searches in creation order and looks into a panel when it comes to one, so a match in an earlier
// panel wins over a later direct control.
bool CKXSkinDialog::ShowControl(const std::wstring& name, bool show)
{
    if (name.empty())
        return false;
    for (const auto& c : m_controls)
        if (c->GetHwnd() && c->GetName() == name) {
            ShowWindow(c->GetHwnd(), show ? SW_SHOWNA : SW_HIDE);
            UpdateContainerRegion();
            InvalidateRect(m_container, nullptr, true);
            return true;
        } else if (c->GetHwnd() && c->GetKind() == CKXSkinControlT::Kind::kPanel &&
                   static_cast<CKXSkinPanel*>(c.get())->ShowControl(name, show)) {
            return true;
        }
    return false;
}

// Sets the visibility of each direct control by its group, which overrides what ShowControl did to
// them before.
void CKXSkinDialog::SetDisplayGroup(int group)
{
    m_displayGroup = group;
    for (const auto& c : m_controls) {
        if (!c->GetHwnd())
            continue;
        const int g = KXSkinGetControlDisplayGroup(c->GetHwnd());
        ShowWindow(c->GetHwnd(), (g == -1 || g == group) ? SW_SHOWNA : SW_HIDE);
    }
    if (m_container) {
        UpdateContainerRegion();
        InvalidateRect(m_container, nullptr, true);
    }
}

// Destroys the windows while the control objects all still exist; clearing the list then deletes
// objects that have no window left.
void CKXSkinDialog::DestroyControls()
{
    for (auto& c : m_controls)
        c->DestroyControlWindow();
    m_controls.clear();
}

void CKXSkinDialog::OnDestroy()
{
    DestroyControls();
    m_backBuffer = KXImage();
}

// Carries out the event types built into the dialog, compared without regard to case. Any other
// type is ignored here.
void CKXSkinDialog::OnSkinControlClicked(HWND sender, uint32_t controlId, const std::wstring& eventType,
                                         const std::wstring& eventParams)
{
    if (StrEqualsNoCase(eventType, L"close")) {
        OnOK();
    } else if (StrEqualsNoCase(eventType, L"mini")) {
        ShowWindow(m_hwnd, SW_MINIMIZE);
    } else if (StrEqualsNoCase(eventType, L"openUrl")) {
        // A skin may open web addresses only, never files or programs.
        if (KXIsWebUrl(CStringToUtf8(TrimmedCopy(eventParams))))
            ShellOpen(eventParams.c_str());
        else
            KX_LOG_WARN("openUrl refused a target that is not an http or https address");
    } else if (StrEqualsNoCase(eventType, L"endDlg")) {
        // The dialog's result is the number in the event parameters, starting from 0.
        int result = 0;
        KXSkinNode::ParseInt(CStringToUtf8(eventParams).c_str(), result);
        // Told before the dialog ends. The message is posted, so closing does not wait for the
        // parent to handle it.
        HWND notify = m_parent && IsWindow(m_parent) ? m_parent : GetOwner(m_hwnd);
        if (notify)
            PostMessage(notify, WM_KXSKIN_BRING_TO_FRONT, 0, 0);
        EndDialog(result);
    }
}

LRESULT CKXSkinDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCHITTEST:
        // The whole dialog window acts as a title bar, so it can be dragged by its background.
        return HTCAPTION;
    case WM_PAINT:
        // A layered window gets its picture from RenderLayered instead.
        if (!m_layered) {
            KXPaintDC dc(m_hwnd);
            KXRect c;
            GetClientRect(m_hwnd, &c);
            if (dc.Canvas())
                DrawBackgroundImage(*dc.Canvas(), c);
        }
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_DESTROY:
        OnDestroy();
        return 0;
    case WM_NCDESTROY:
        // The handle is the registry key, so the entry is erased before m_hwnd is cleared. From
        // here on, calls that check m_hwnd do nothing.
        Registry().erase(m_hwnd);
        m_hwnd = HWND{};
        m_container = HWND{};
        return 0;
    case WM_DPICHANGED:
        // The window gets its new size and picture first; the controls are laid out last, against
        // the resulting client area.
        ApplyScaledSize();
        RenderLayered();
        OnDpiChanged(HIWORD(wParam));
        RelayoutControls();
        return 0;
    case WM_DISPLAYCHANGE:
        ApplyScaledSize();
        RenderLayered();
        OnDisplayChanged();
        RelayoutControls();
        return 0;
    case WM_WINDOWPOSCHANGING: {
        auto* wp = reinterpret_cast<WINDOWPOS*>(lParam);
        // Keeps a dialog meant to be hidden from being shown by a position change; ShowAsAppWindow
        // sets m_visible to let it through.
        if (wp && (wp->flags & SWP_SHOWWINDOW) && !m_visible)
            wp->flags &= ~SWP_SHOWWINDOW;
        return 0;
    }
    case WM_WINDOWPOSCHANGED: {
        auto* wp = reinterpret_cast<WINDOWPOS*>(lParam);
        // Skips only changes that neither move nor resize the window, such as a change of order
        // alone.
        if (m_container && wp && !((wp->flags & SWP_NOSIZE) && (wp->flags & SWP_NOMOVE)))
            SyncContainerWindow();
        return 0;
    }
    case WM_MOVE:
        SyncContainerWindow();
        return 0;
    case WM_SIZE:
        if (wParam != SIZE_MINIMIZED)
            SyncContainerWindow();
        return 0;
    case WM_ENTERSIZEMOVE:
        m_inSizeMove = true;
        return 0;
    case WM_EXITSIZEMOVE:
        // Cleared before RenderLayered, which would otherwise return without drawing.
        m_inSizeMove = false;
        SyncContainerWindow();
        if (m_layered)
            RenderLayered();
        UpdateContainerRegion();
        OnSizeMoveEnded();
        return 0;
    case WM_KXSKIN_UPDATE_CONTAINER_RGN:
        UpdateContainerRegion();
        return 0;
    case WM_KXSKIN_RELAYOUT:
        RelayoutControls();
        return 0;
    case WM_KXSKIN_BRING_TO_FRONT:
        BringWindowToTop(m_hwnd);
        SetForegroundWindow(m_hwnd);
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            OnOK();
            return 0;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            OnCancel();
            return 0;
        }
        return 0;
    case WM_CLOSE:
        // Closing through the window system counts as cancelling, while a skin control's close
        // event goes to OnOK.
        OnCancel();
        return 0;
    default:
        return DefWindowProc(m_hwnd, message, wParam, lParam);
    }
}
