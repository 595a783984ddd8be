#include "UIControl/Tray/CKXSkinTrayManager.h"

#include <algorithm>

#include "UIControl/CKXSkinDialog.h"
#include "UIControl/IKXSkinClickHandler.h"
#include "UIControl/KXSkinConfig.h"
#include "UIControl/KXSkinMessages.h"
#include "common/KXLog.h"
#include "common/KXStringUtil.h"
#include "platform/draw/KXImage.h"
#include "platform/window/KXWindowTypes.h"

namespace {

constexpr const char* kTag = "tray_menu";
// Leaves room for the terminator that Init writes behind the cut text, 128 characters in all.
constexpr size_t kTipChars = 127;

bool IsHighSurrogate(wchar_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

} // namespace

CKXSkinTrayManager::~CKXSkinTrayManager()
{
    Shutdown();
}

std::wstring CKXSkinTrayManager::CutTip(const std::wstring& tip, size_t maxChars)
{
    if (tip.size() <= maxChars)
        return tip;
    std::wstring cut = tip.substr(0, maxChars);
    // Text that still carries UTF-16 pairs must not end on half of one.
    if (!cut.empty() && IsHighSurrogate(cut.back()))
        cut.pop_back();
    return cut;
}

bool CKXSkinTrayManager::Init(CKXSkinDialog* owner, const KXImage& icon, const std::wstring& tip,
                              IKXSkinClickHandler* handler)
{
    // The arguments are checked before Shutdown, so a call with bad ones leaves an existing icon
    // and menu alone.
    if (!owner || !IsWindow(owner->GetHwnd()) || icon.IsEmpty())
        return false;
    // Removes the icon and popup of an earlier Init, so the icon is not registered twice.
    Shutdown();
    m_owner = owner;
    m_handler = handler;
    m_callbackMessage = WM_KXSKIN_TRAY_NOTIFY;
    if (!m_popup.Create()) {
        KX_LOG_ERROR("[TrayMenu] popup window could not be created");
        return false;
    }
    m_popup.SetClickHandler(handler);
    m_initialized = true;

    m_iconData = NOTIFYICONDATAW{};
    m_iconData.hWnd = owner->GetHwnd();
    m_iconData.uID = 0;
    m_iconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    m_iconData.uCallbackMessage = m_callbackMessage;
    m_iconData.hIcon = &icon;
    if (!tip.empty()) {
        const std::wstring cut = CutTip(tip, kTipChars);
        std::copy(cut.begin(), cut.end(), m_iconData.szTip);
        m_iconData.szTip[cut.size()] = L'\0';
    }
    m_iconAdded = Shell_NotifyIconW(NIM_ADD, &m_iconData);
    m_iconData.hIcon = nullptr; // the icon was copied; the caller's image may go
    if (!m_iconAdded)
        KX_LOG_WARN("[TrayMenu] notification icon could not be added");
    else if (!IsIconShown())
        KX_LOG_WARN("[TrayMenu] no tray host runs yet; the icon shows when one starts");
    // The popup stays alive even when the icon was refused; Shutdown destroys it.
    return m_iconAdded;
}

bool CKXSkinTrayManager::LoadStaticItemsFromXml()
{
    const KXSkinConfig& config = KXSkinConfig::Instance();
    // An unloaded configuration and a missing element both end as an empty node, and the previous
    // style and items then stay in place.
    const KXSkinNode node = config.IsLoaded() ? config.GetRootNode().GetChild(kTag) : KXSkinNode{};
    if (node.IsEmpty()) {
        KX_LOG_WARN("[TrayMenu] LoadStaticItemsFromXml tag=%s failed", kTag);
        return false;
    }
    m_style = KXSkinTrayMenuStyle::FromNode(node);
    m_popup.SetStyle(m_style);
    m_staticItems.clear();
    for (const KXSkinNode& child : node.GetChildren("item"))
        m_staticItems.push_back(KXSkinTrayMenuItem::FromNode(child));
    RebuildMenuItems();
    KX_LOG_INFO("[TrayMenu] LoadStaticItemsFromXml tag=%s staticItems=%d bgTop=%s bgMiddle=%s bgBottom=%s", kTag,
                static_cast<int>(m_staticItems.size()), CStringToUtf8(m_style.bgTop).c_str(),
                CStringToUtf8(m_style.bgMiddle).c_str(), CStringToUtf8(m_style.bgBottom).c_str());
    return true;
}

// Two passes move the placeLast items to the end while keeping document order within each group:
// A, B (placeLast), C becomes A, C, B. Invisible items are dropped. OnTrayNotify calls this before
// each showing of the menu.
void CKXSkinTrayManager::RebuildMenuItems()
{
    m_menuItems.clear();
    for (const auto& item : m_staticItems)
        if (item.visible && !item.placeLast)
            m_menuItems.push_back(item);
    for (const auto& item : m_staticItems)
        if (item.visible && item.placeLast)
            m_menuItems.push_back(item);
    m_popup.SetItems(m_menuItems);
}

void CKXSkinTrayManager::OnTrayNotify(LPARAM lParam)
{
    // lParam carries the mouse message that happened on the icon.
    switch (static_cast<UINT>(lParam)) {
    case WM_LBUTTONDOWN:
        // The style chooses the left click: "showMenu" opens the menu, "none" does nothing, and
        // other text, even empty, sends trayRestore with control id 0.
        if (StrEqualsNoCase(m_style.leftClickAction, L"showMenu")) {
            RebuildMenuItems();
            m_popup.ShowAtCursor();
        } else if (!StrEqualsNoCase(m_style.leftClickAction, L"none") && m_handler && m_owner) {
            m_handler->OnSkinClick(m_owner->GetHwnd(), 0, L"trayRestore", L"");
        }
        break;
    case WM_RBUTTONUP:
        RebuildMenuItems();
        m_popup.ShowAtCursor();
        break;
    default:
        break;
    }
}

bool CKXSkinTrayManager::IsIconShown() const
{
    // Being added is not enough: the icon can be registered while no host displays it, and
    // HideToTray depends on that difference.
    return m_iconAdded && KXNotifyIconIsShown(m_iconData.hWnd, m_iconData.uID);
}

void CKXSkinTrayManager::HideToTray(HWND window)
{
    if (IsIconShown()) {
        ShowWindow(window, SW_HIDE);
        return;
    }
    KX_LOG_INFO("[TrayMenu] no tray host shows the icon, minimising instead of hiding");
    ShowWindow(window, SW_MINIMIZE);
}

// Can be called repeatedly, and on an object that was never initialised; Init and the destructor
// both rely on this. The style is kept.
void CKXSkinTrayManager::Shutdown()
{
    // The removal identifies the icon by the window and id in m_iconData, so it must come before
    // the reset below.
    if (m_iconAdded)
        Shell_NotifyIconW(NIM_DELETE, &m_iconData);
    m_iconAdded = false;
    m_iconData = NOTIFYICONDATAW{};
    if (IsWindow(m_popup.GetHwnd()))
        m_popup.Destroy();
    // The popup holds its own copy of the handler pointer, which must not outlive the handler.
    m_popup.SetClickHandler(nullptr);
    m_owner = nullptr;
    m_handler = nullptr;
    m_staticItems.clear();
    m_menuItems.clear();
    m_popup.SetItems({});
    m_initialized = false;
}
