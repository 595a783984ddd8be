#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "UIControl/CKXSkinDialog.h"
#include "Uninstall/UninstallProgressMsg.h"

// The uninstaller's window: asks, takes the two choices (delete the games, delete the
// user data), runs the uninstall engine on a worker thread and follows its posts through
// five pages (display groups 1 to 5). It cannot be closed while the worker runs.
class CKXUninstallDlg : public CKXSkinDialog {
public:
    explicit CKXUninstallDlg(HWND parent = HWND{});
    // Waits for a worker still finishing.
    ~CKXUninstallDlg() override;

    bool HasSkinConfig() override { return true; }
    const char* GetSkinTag() override { return "main_dialog"; }
    bool UsesConfigControls() override { return true; }
    bool OnInitDialog() override;
    void OnSkinControlClicked(HWND sender, uint32_t controlId, const std::wstring& eventType,
                              const std::wstring& eventParams) override;
    // The title bar's close, Escape, Return and the window manager's close all end here.
    void OnOK() override;
    void OnCancel() override;

    bool TryBeginUninstall();

    UninstallState GetState() const { return m_state; }
    bool DeletesGames() const { return m_delGames; }
    bool DeletesUserData() const { return m_delUserData; }
    const std::wstring& GetLauncherPath() const { return m_launcherPath; }
    bool IsOverallVisible() const { return m_overallVisible; }
    bool IsWorkerRunning() const { return m_workerRunning.load() != 0; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Modal skinned alert with the text in its content control.
    virtual void ShowUninstallAlert(const std::wstring& text);
    // The worker body; the worker-running flag drops back to 0 when it returns.
    virtual void doUninstallAction();

private:
    void SetUninstallState(UninstallState state);
    void SetStateProgress(int cur, int total);
    void UpdateCheckingPhaseText(int cur, int total);
    void SetOverallProgress(const UninstallProgressMsg& record);
    void SetStateText(const UninstallProgressMsg& record);
    void OnUninstallProgress(int flags, const UninstallProgressMsg& record);
    void OnUninstallAlert(int type, const std::wstring& detail);
    bool RefuseCloseWhileRunning();

    UninstallState m_state = UninstallState::START;
    bool m_delGames = false;
    bool m_delUserData = false;
    std::wstring m_launcherPath;
    bool m_overallVisible = false;
    int m_lastCheckingPhase = -1;
    std::atomic<int> m_workerRunning{0};
    std::thread m_worker;
};

// The locale text of the key in the skin's current locale, empty when it has none.
std::wstring KXUninstallLocaleText(const std::wstring& key);
