#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "UIControl/CKXSkinDialog.h"

class CKXSetupApp;

// The setup's window: page 1 chooses or confirms the folder and takes the consent and the
// start-at-logon choice, page 2 shows the install worker's progress, page 3 tells that the
// launcher starts. Workers only post the messages below.
class CKXSetupDlg : public CKXSkinDialog {
public:
    // wParam is the state for updateState.
    static constexpr UINT WM_SETUP_UPDATE_STATE = WM_USER + 1000;
    // wParam is the position and lParam the total, 100 from the install worker.
    static constexpr UINT WM_SETUP_PROGRESS = WM_USER + 1001;
    // wParam is the result code of KXSetupInstallJob.
    static constexpr UINT WM_SETUP_INSTALL_ERROR = WM_USER + 1002;
    static constexpr UINT WM_SETUP_LAUNCH_OK = WM_USER + 1003;
    static constexpr UINT WM_SETUP_LAUNCH_FAILED = WM_USER + 1004;

    explicit CKXSetupDlg(CKXSetupApp& app);
    ~CKXSetupDlg() override;

    bool HasSkinConfig() override { return true; }
    bool UsesConfigControls() override { return true; }
    const char* GetSkinTag() override { return "main_dialog"; }
    bool OnInitDialog() override;
    void OnSkinControlClicked(HWND sender, uint32_t controlId, const std::wstring& eventType,
                              const std::wstring& eventParams) override;
    void OnCancel() override;

    void updateState(int state);
    void ApplyInstallPath(const std::wstring& path);
    void TryBeginInstall();
    bool TryPrepareInstall(const std::wstring& path);
    bool TryValidateDiskSpaceBeforeInstall();
    bool TryHandleBlockingProcessesInInstallPath();
    void BeginEndLaunchLauncher();

    std::wstring DefaultInstallPath(uint64_t requiredBytes);
    void UpdateFreeSpaceText(const std::wstring& path);
    std::wstring BuildLauncherArguments() const;
    static bool ReadExistingInstallLocation(const std::wstring& keyName, std::wstring& path);

    // The install worker wrote every file and the registration.
    bool IsInstalled() const { return m_installed.load(); }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void doInstallAction();
    void KXEndLaunchWorkThread();
    void ReportInstallFailure(int code);
    void ReportLaunchFailure(const char* detail);
    int ShowInstallAlert(HWND parent, const wchar_t* textKey);
    bool IsBusy() const;
    static void JoinWorker(std::thread& worker);

    CKXSetupApp& m_app;
    std::wstring m_installPath;
    std::atomic<int32_t> m_installBusy{0};
    bool m_firstInstall = true;
    bool m_startAtLogon = false;
    std::atomic<int32_t> m_launchBusy{0};
    std::atomic<bool> m_installed{false};
    // Stays true across repeated attempts, so the start is reported once per dialog.
    bool m_startReported = false;
    std::thread m_installWorker;
    std::thread m_launchWorker;
};
