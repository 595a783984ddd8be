#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Config/KXLegacyGameIni.h"
#include "Engine/KXEngineTypes.h"
#include "Engine/impl/KXTask.h"
#include "UIControl/CKXSkinDialog.h"

class KXTaskHelper;

// The loading dialog's stages, shown in txt_status.
enum KXLoadingStage : int {
    kLoadingCheckLauncher = 0,
    kLoadingCheckBase = 1,
    kLoadingVerifyBase = 2,
    kLoadingUpdatingBase = 3,
    kLoadingRetryBase = 4,
    kLoadingCheckGame = 5,
    kLoadingVerifyGame = 6,
    kLoadingUpdatingGame = 7,
    kLoadingRetryGame = 8,
    kLoadingRollback = 9,
    kLoadingGameList = 10,
    kLoadingFailed = 11,
};

// Messages the worker (and the dialog itself) posts to the dialog.
enum KXLoadingMsg : UINT {
    WM_KXLOADING_STAGE = 0x5501,
    WM_KXLOADING_TIMER_OFF = 0x5502,
    WM_KXLOADING_FAILED = 0x5503,
    WM_KXLOADING_DONE = 0x5504,
    WM_KXLOADING_HANDOFF = 0x5505,
};

// The skinned dialog shown before the main window while its worker thread brings the
// launcher, the base resources (dest) and the game catalogue up to date. Ends with IDOK
// when the main window may open, IDCANCEL when the launcher must end.
class CVTLoadingDlg : public CKXSkinDialog {
public:
    static constexpr uintptr_t kProgressTimerId = 512521;
    static constexpr uint32_t kProgressTimerMs = 10;

    // What the workflow drives: the resource workers, the launch guard, analytics and the
    // post-install registration of a migrated game. Called on the worker thread.
    class Work {
    public:
        virtual ~Work() = default;
        // window: where task events go (null for the launcher check).
        virtual KXEngine::KXEngineResult CheckNeedUpdate(HWND window, int kind) = 0;
        virtual KXEngine::KXEngineResult DoUpdate(HWND window, int kind, const KXTask& task) = 0;
        virtual KXEngine::KXEngineResult Verify(HWND window, int kind) = 0;
        virtual bool RecordLaunchAndIsThirdWithin5Min() = 0;
        virtual void PostAnalytics(const std::wstring& name, const std::wstring& data) = 0;
        // Registers the game found in an old install (launcherDir: the launcher's folder).
        virtual bool ApplyPostInstallRegistry(const KXLegacyGameInfo& info, const std::wstring& launcherDir,
                                              const std::wstring& iconPath) = 0;
        // Game data centre and system information.
        virtual void PrepareLauncherData() = 0;
        // Readies the browser runtime while the dialog shows (the launcher's; none by default).
        virtual void PrepareBrowser() {}
    };
    // The launcher's own: a task helper of the dialog's whose threads never run.
    static std::shared_ptr<Work> DefaultWork();

    explicit CVTLoadingDlg(HWND parent = {}, std::shared_ptr<Work> work = nullptr);
    ~CVTLoadingDlg() override;

    bool HasSkinConfig() override { return true; }
    const char* GetSkinTag() override { return "update_dialog"; }
    bool UsesConfigControls() override { return true; }
    bool OnInitDialog() override;

    // The worker's body.
    void RunLoadingWorkflow();
    // Everything after the launcher check (also after a failed hand-off to the updater).
    void RunResourcePhases();
    void ProcessLegacyGameMigration();
    bool RunLauncherUpdatePhase();
    bool RunBaseResourcePhase();
    bool RunBaseResourceCheckUpdatePath();
    bool RunBaseResourceUpdateOnly();
    bool RunGameResourcePhase();
    bool RunGameResourceUpdateOnly();
    void PrepareLauncherData();

    // UI thread.
    bool OnTaskEvent(UINT id, const std::string& appkey, const std::string& json);
    void OnStage(int stage, int value);
    void OnFailure(int result);
    void OnTimer(uintptr_t id);
    void SetStatusText(const wchar_t* key);
    void ShowUpdateCount(int current, int total);
    void ShowVerifyCount(int current, int total);
    void EnableProgressTimer(bool on);

    void PostStage(int stage, int value);
    void PostSelf(UINT message, WPARAM wParam);

    static bool IsBaseResourceReady();
    static bool IsGameResourceReady();
    static bool IsGameResKind(const std::string& json);
    // The retry text with the attempt and the number of attempts in its two "%d".
    static std::wstring FormatRetryText(const std::wstring& pattern, int attempt, int attempts);

    // Tests: posts go here instead of the window; the raw command line the launcher phase
    // looks at.
    using PostSink = std::function<void(UINT message, WPARAM wParam, LPARAM lParam)>;
    void SetPostSink(PostSink sink) { m_postSink = std::move(sink); }
    void SetRawCommandLine(const std::wstring& text)
    {
        m_rawCommandLine = text;
        m_hasRawCommandLine = true;
    }

    // After the dialog ended early: asks the worker to stop at its next step and waits up
    // to timeoutMs; false when it is still inside a step (an update may take long).
    bool StopWorker(uint32_t timeoutMs);

    // Tests without a window: posted to the sink in place of an alert.
    static constexpr UINT kAlertShown = 0x55FF;
    // The hand-off message's work; false when the updater did not start, and then the
    // workflow goes on in this launcher.
    bool HandoffUpdate();
    void ContinueAfterFailedHandoff();

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void StartWorker(std::function<void()> body);
    void ShowAlert(const wchar_t* textKey);
    void ShowCount(const wchar_t* prefixKey, int current, int total);
    std::wstring RawCommandLine() const;
    bool Stopped() const { return m_stop.load(); }

    std::shared_ptr<Work> m_work;
    int m_isGameKind = 0;
    int m_verifyLocalFirst = 0;
    std::thread m_worker;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_workerDone{true};
    PostSink m_postSink;
    std::wstring m_rawCommandLine;
    bool m_hasRawCommandLine = false;
};
