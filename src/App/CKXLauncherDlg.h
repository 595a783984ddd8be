#pragma once

#include <memory>
#include <string>

#include "UIControl/CKXSkinDialog.h"

class CVTWebClient;

// The launcher's main window as far as start-up needs it: the skinned frame of
// "launcher_dialog" hosting the local page (dest/index.html). Page events other than
// "close" and the launcher's own work belong to the page layer that extends this window.
class CKXLauncherDlg : public CKXSkinDialog {
public:
    CKXLauncherDlg();
    ~CKXLauncherDlg() override;

    bool HasSkinConfig() override { return true; }
    const char* GetSkinTag() override { return "launcher_dialog"; }
    bool UsesConfigControls() override { return true; }
    bool OnInitDialog() override;
    void OnDestroy() override;

    // "file://" + the escaped path of <folder>/dest/index.html + "?lang=" + the language
    // (the fallback when it is not a plain language code), "&debug=1" with debugUI.
    static std::string BuildPageUrl(const std::wstring& folder, const std::wstring& language,
                                     const std::wstring& fallbackLanguage, bool debugUI);

    // A game another launcher start asked for ("-game="); kept for the page.
    void SelectGame(const std::wstring& appkey) { m_pendingGame = appkey; }
    const std::wstring& PendingGame() const { return m_pendingGame; }
    bool PageLoaded() const { return m_pageLoaded; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void LayoutBrowser();

    std::unique_ptr<CVTWebClient> m_webClient;
    std::wstring m_pendingGame;
    bool m_pageLoaded = false;
};
