#pragma once

// Shared by the notification-area menu tests: skins built on the launcher's own images, an
// owner dialog that runs a script inside its modal loop and hands tray callbacks to a
// manager, and a recorder of menu events.

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "UIControl/CKXSkinDialog.h"
#include "UIControl/IKXSkinClickHandler.h"
#include "UIControl/KXSkinConfig.h"
#include "UIControl/KXSkinMessages.h"
#include "UIControl/Tray/CKXSkinTrayManager.h"
#include "platform/msg/KXMessageCore.h"
#include "platform/resources/KXResourceTable.h"
#include "platform/sync/KXClock.h"

namespace kxtraytest {

inline constexpr UINT WM_TEST_SCRIPT = WM_APP + 1;

// The launcher's resources with another skin document in place of its own (nullptr: the
// launcher's skin as shipped).
inline void InstallSkin(const char* skinXml)
{
    static std::vector<KXResourceEntry> original(KXResourceTable::Entries().begin(), KXResourceTable::Entries().end());
    static std::vector<KXResourceEntry> entries;
    entries.clear();
    for (const KXResourceEntry& e : original) {
        if (skinXml && e.id == 250)
            continue;
        entries.push_back(e);
    }
    if (skinXml)
        entries.push_back({250, "RCDATA", reinterpret_cast<const uint8_t*>(skinXml), std::strlen(skinXml)});
    KXResourceTable::Install(entries.data(), entries.size());
}

struct Click {
    HWND sender;
    uint32_t id;
    std::wstring type;
    std::wstring params;
};

class Recorder : public IKXSkinClickHandler {
public:
    void OnSkinClick(HWND sender, uint32_t id, const std::wstring& type, const std::wstring& params) override
    {
        clicks.push_back({sender, id, type, params});
    }
    std::vector<Click> clicks;
};

// Any dialog of the skin serves as the owner; the tray's callback message reaches the
// manager as the launcher's main window passes it on.
class OwnerDialog : public CKXSkinDialog {
public:
    OwnerDialog(const char* tag, std::function<void(OwnerDialog&)> script)
        : CKXSkinDialog(0, HWND{}), m_tag(tag), m_script(std::move(script))
    {
    }
    bool HasSkinConfig() override { return true; }
    const char* GetSkinTag() override { return m_tag; }
    bool UsesConfigControls() override { return true; }
    bool OnInitDialog() override
    {
        CKXSkinDialog::OnInitDialog();
        PostMessage(m_hwnd, WM_TEST_SCRIPT, 0, 0);
        return true;
    }
    CKXSkinTrayManager tray;

protected:
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override
    {
        if (m == WM_TEST_SCRIPT) {
            m_script(*this);
            EndDialog(0);
            return 0;
        }
        if (m == WM_KXSKIN_TRAY_NOTIFY) {
            tray.OnTrayNotify(l);
            return 0;
        }
        if (m == WM_DESTROY)
            tray.Shutdown();
        return CKXSkinDialog::WindowProc(m, w, l);
    }

private:
    const char* m_tag;
    std::function<void(OwnerDialog&)> m_script;
};

inline bool PumpUntil(const std::function<bool()>& done, uint32_t ms = 3000)
{
    const uint64_t end = KXMonotonicMs() + ms;
    while (KXMonotonicMs() < end) {
        if (done())
            return true;
        KXMsgWaitForEvents({}, 10);
    }
    return done();
}

inline void PumpFor(uint32_t ms)
{
    PumpUntil([] { return false; }, ms);
}

} // namespace kxtraytest
