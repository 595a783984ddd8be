#pragma once

#include <string>
#include <vector>

#include "UIControl/Tray/CKXSkinTrayMenuPopup.h"
#include "UIControl/Tray/KXSkinTrayMenuItem.h"
#include "UIControl/Tray/KXSkinTrayMenuStyle.h"
#include "platform/window/KXNotifyIcon.h"

class CKXSkinDialog;
class IKXSkinClickHandler;
class KXImage;

// The launcher's notification-area icon and its skinned menu. Clicks on the icon come to
// the owner dialog as WM_KXSKIN_TRAY_NOTIFY, which the dialog hands to OnTrayNotify.
// Message thread only.
class CKXSkinTrayManager {
public:
    CKXSkinTrayManager() = default;
    ~CKXSkinTrayManager();
    CKXSkinTrayManager(const CKXSkinTrayManager&) = delete;
    CKXSkinTrayManager& operator=(const CKXSkinTrayManager&) = delete;

    // True when the icon was added (it shows once a tray host runs).
    bool Init(CKXSkinDialog* owner, const KXImage& icon, const std::wstring& tip, IKXSkinClickHandler* handler);
    bool LoadStaticItemsFromXml();
    void RebuildMenuItems();
    void OnTrayNotify(LPARAM lParam);
    void Shutdown();

    // A tray host shows the icon now.
    bool IsIconShown() const;
    // Hides the window into the tray, or minimises it while no tray host shows the icon,
    // so the window can always be found again.
    void HideToTray(HWND window);

    CKXSkinTrayMenuPopup& GetPopup() { return m_popup; }
    const KXSkinTrayMenuStyle& GetStyle() const { return m_style; }
    const std::vector<KXSkinTrayMenuItem>& GetStaticItems() const { return m_staticItems; }
    const NOTIFYICONDATAW& GetIconData() const { return m_iconData; }
    bool IsIconAdded() const { return m_iconAdded; }

    // At most maxChars code points; a lone leading surrogate left at the cut goes too.
    static std::wstring CutTip(const std::wstring& tip, size_t maxChars);

private:
    CKXSkinDialog* m_owner = nullptr;
    IKXSkinClickHandler* m_handler = nullptr;
    NOTIFYICONDATAW m_iconData{};
    bool m_iconAdded = false;
    CKXSkinTrayMenuPopup m_popup;
    KXSkinTrayMenuStyle m_style;
    std::vector<KXSkinTrayMenuItem> m_staticItems;
    std::vector<KXSkinTrayMenuItem> m_menuItems;
    UINT m_callbackMessage = 0;
    bool m_initialized = false;
};
