#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>
#include <sys/types.h>

#include "Engine/impl/KXTask.h"
#include "UIControl/CKXSkinDialog.h"
#include "UIControl/Tray/CKXSkinTrayManager.h"
#include "dataCenter/IGameMonitorNotify.h"
#include "platform/sync/KXEvent.h"

class CVTWebClient;
class KXEWorkRequest;
class KXTaskHelper;

// The launcher's main window: the skinned frame of "launcher_dialog" hosting the page,
// and the one receiver of page events, task events, second-instance messages and tray
// clicks. Page events become actions here or on short-lived work threads; everything the
// page shows is pushed by the helpers below. The pushes, the task layer and analytics go
// through a few virtual seams so the whole vocabulary can be driven without a browser.
// The definition is split by concern: App/CKXLauncherDlg*.cpp hold the window, the pushes,
// the game state, the task events and the work threads; MsgHandler/ holds the page events
// and the game actions they start (so their log lines name MsgHandler).
class CKXLauncherDlg : public CKXSkinDialog, public IGameMonitorNotify {
public:
    // Window messages of this window.
    static constexpr UINT kWmFullRelayout = 0x807B;
    static constexpr UINT kWmShowMainWindow = 0x81F7;
    static constexpr UINT kWmDwmSendIconicThumbnail = 803;
    static constexpr uintptr_t kThumbnailTimer = 9102;
    static constexpr uintptr_t kSettleTimer = 9103;
    // Work threads ask the window thread for what only it may do.
    static constexpr UINT kWmWorkPickFolder = 0x81F8;
    static constexpr UINT kWmWorkHide = 0x81F9;
    static constexpr UINT kWmWorkRestore = 0x81FA;
    // Page texts larger than this are refused unread.
    static constexpr size_t kMaxPageTextBytes = 256 * 1024;

    struct TaskRequest {
        std::string eventName;
        std::string appkey;
        std::string gameName;
        std::string installPath;
        int createShortcut = 0;
        int autoUpdate = 0;
        int previousGameStatus = -1;
    };

    CKXLauncherDlg();
    ~CKXLauncherDlg() override;

    bool HasSkinConfig() override { return true; }
    const char* GetSkinTag() override { return "launcher_dialog"; }
    bool UsesConfigControls() override { return true; }
    bool OnInitDialog() override;
    void OnDestroy() override;
    void OnCancel() override;
    void OnDpiChanged(int dpi) override;
    void OnDisplayChanged() override;
    void OnSizeMoveEnded() override;
    void OnSkinControlClicked(HWND sender, uint32_t controlId, const std::wstring& eventType,
                              const std::wstring& eventParams) override;

    // "file://" + the escaped path of <folder>/dest/index.html + "?lang=" + the language
    // (the fallback when it is not a plain language code), "&debug=1" with debugUI.
    static std::string BuildPageUrl(const std::wstring& folder, const std::wstring& language,
                                    const std::wstring& fallbackLanguage, bool debugUI);
    void LoadPageUrl();

    // Game monitor sink (its polling thread).
    void OnGameSessionEnded(const std::wstring& appkey) override;

    // Page events.
    bool HandleKxlJsEvent(const std::string& name, const Json::Value& json);
    bool DispatchKxlJsGameEvent(const std::string& name, const Json::Value& json);
    bool DispatchKxlJsSettingsEvent(const std::string& name, const Json::Value& json);
    bool DispatchKxlJsAlertEvent(const std::string& name, const Json::Value& json);
    bool DispatchKxlJsMiscEvent(const std::string& name, const Json::Value& json);
    // The page's text as received: refused (false, logged) when oversized or malformed.
    static bool ParsePageText(const std::string& name, const std::string& text, Json::Value& json);

    // Task events (the window thread, inside the sender's SendMessage).
    LRESULT OnTaskEvent(UINT id, WPARAM wParam, LPARAM lParam);
    bool OnInstallTaskEvent(UINT id, const std::string& appkey, const Json::Value& json);
    bool OnUpdateTaskEvent(UINT id, const std::string& appkey, const Json::Value& json);
    bool OnRepairTaskEvent(UINT id, const std::string& appkey, const Json::Value& json);
    bool OnUninstallTaskEvent(UINT id, const std::string& appkey, const Json::Value& json);
    bool OnTaskStateEvent(UINT id, const std::string& appkey, const char* text);
    void ReportGameBiEvent(const std::string& name, const std::string& appkey);
    void UpdateUnzipProgress(const std::string& appkey);

    // Pushes.
    void SendJsonToJS(const std::string& type, const Json::Value& value);
    void SendUpdateSelectGameToJS(const std::string& appkey);
    void SendTipsToJS(const std::string& key);
    void ShowPageAlert(const std::string& type);
    void SendMyGameListToJS();
    void SendDownloadSpeedToJS(const std::string& appkey, int64_t speed);
    void SendGameProgressToJS(const std::string& appkey, int64_t step, int64_t total);
    void SendCachedGameProgressToJS(const std::string& appkey);
    void SeedJSInitData();
    bool SelectGame(const std::wstring& appkey);

    // Work threads and tasks.
    // How long the window's teardown waits for stopped work threads.
    static constexpr uint32_t kWorkStopWaitMs = 10000;
    virtual void BeginEWorkThread(const std::string& name, const Json::Value& params);
    int WorkThreadCount() const;
    // Set once the window closes: work threads stop their engine checks and start nothing.
    bool WorkStopping() const;
    // Stops the work threads and waits up to timeoutMs for them (handling the window
    // thread's messages meanwhile); true when none is left.
    bool StopWorkThreads(uint32_t timeoutMs);
    static int KXEWorkThread(std::unique_ptr<KXEWorkRequest> request);
    void RunWorkRequest(const std::string& name, const Json::Value& params);
    bool EnqueueTask(const TaskRequest& request);
    void funcRunStartupGameUpdateCheck();
    void funcChangeDefaultInstallPath();

    // Install, preorder, locate.
    void funcInstallGame(const Json::Value& params);
    void funcResumeInstallGame(const Json::Value& params);
    void funcPreorderGame(const Json::Value& params);
    void funcLocateGameInstall(const Json::Value& params);
    bool CreateGameShortcut(const std::string& appkey, const std::string& gameName, const std::string& gameIcon);
    void funcCheckPreorderReleasedAndEnqueueInstall();
    bool TryEnqueuePreorderInstall(const std::string& appkey);

    // Start and running games.
    void funcStartGame(const std::string& appkey);
    bool funcTryMonitorGameRunning(const std::string& appkey, const std::wstring& exe);
    bool RegisterGameRunningIfPresent(const std::string& appkey);
    void HandleGameMonitorSessionEnded(const std::string& appkey);
    std::wstring ResolveGameBinPath(const std::string& appkey, const std::wstring& bin);
    static bool FindRunningProcessIds(const std::wstring& exe, std::vector<pid_t>* pids = nullptr);
    static std::wstring ReadRegTextOrDefault(const std::wstring& keyPath, const std::wstring& name,
                                             const std::wstring& defaultText);
    static bool IsDlssOrRayTracingEnabled(const std::wstring& keyPath);
    static std::wstring GetArgumentsAfterExe(const std::wstring& command, const std::wstring& exe);

    // Update, repair, uninstall, caches.
    void EnqueueGameUpdateTask(const std::string& appkey, bool autoUpdate);
    void EnqueueInitGameUpdateTask(const std::string& appkey, bool autoUpdate);
    void EnqueueRepairTask(const std::string& appkey);
    bool FillUpdateTaskFromMyGame(const std::string& appkey, KXTask& task);
    void funcUninstallGame(const Json::Value& params);
    bool IsGameProcessRunning(const std::wstring& appkey);
    void funcClearCache(const std::string& appkey, const std::string& cacheDir);
    void ClearLauncherCache();
    // The absolute folder of a page cache text, empty when it is refused.
    static std::wstring ResolveCacheDir(const std::wstring& base, const std::string& rest);

    // Window.
    void ApplyCloseBehavior();
    void RequestClose();
    void RestoreAndActivate();
    void ShowLauncherNeedUpdate();
    void ClearLauncherUpdatePending();
    bool LaunchKXUpdateAndExit();
    void OnCopyData(uint32_t kind, const std::wstring& text);
    bool UpdateWebHostRect();
    void Relayout(bool full);
    static int ScaleCornerRadius(int radius, int clientWidth, int designWidth);

    // Taskbar thumbnails: the window managers here have no iconic bitmaps, so the calls
    // keep only the state; the scaling is real.
    void UpdateIconicThumbnailCache(bool force);
    void PushCachedIconicThumbnailToDwm(int maxWidth, int maxHeight);
    void EnableIconicThumbnail();
    void DisableIconicThumbnail();
    void RefreshIconicThumbnail();
    static bool ScaleThumbnail(int width, int height, int maxWidth, int maxHeight, int& outWidth, int& outHeight);

    bool PageLoaded() const { return m_pageLoaded; }
    bool LauncherUpdatePending() const { return m_launcherUpdatePending; }
    bool HasThumbnail() const { return m_hasThumbnail; }
    bool IconicThumbnailEnabled() const { return m_iconicEnabled != 0; }
    void SetTaskHelper(std::shared_ptr<KXTaskHelper> helper) { m_taskHelper = std::move(helper); }
    KXTaskHelper& Tasks();
    // Game states of a queued or running task (memory only while the task lives).
    static bool IsWorkingStatus(int status);
    // Game states in which a task of the game is queued or runs: a working state that is
    // not paused, or an uninstall.
    static bool IsBusyStatus(int status, int pause);
    // Shows every game whose read-back state is a working one as paused (an uninstall as
    // a repair to do): no task of this launcher holds it.
    void SettleStoredGameStates();

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Seams: the page, the task queue and analytics.
    virtual void PushToPage(const std::string& type, const std::string& text);
    virtual void PushProgressNow(const std::string& appkey, const std::string& text);
    virtual bool HasPage() const;
    virtual void AddTaskToLayer(const KXTask& task);
    virtual bool AddInitTaskToLayer(const KXTask& task);
    virtual void PostBiEvent(const std::string& name, const std::string& data);
    virtual int CheckNeedUpdateNoLock(const KXTask& task);
    virtual void ClearAllTasks();
    virtual void ClearTasksOf(const std::string& appkey);
    // Folder picker, run on the window thread.
    virtual std::wstring PickFolder();
    virtual void HideForGame();
    virtual void RestoreAfterGame();
    virtual void EndMainDialog(intptr_t result);

private:
    void OnSize(WPARAM type);
    void PauseGame(const std::string& appkey);
    void WorkThreadStarted();
    void WorkThreadEnded();
    int GameInt(const std::string& appkey, const char* key, int fallback);
    std::string GameString(const std::string& appkey, const char* key);
    void SetGameInt(const std::string& appkey, const char* key, int value, bool persist);
    void SetGameString(const std::string& appkey, const char* key, const std::string& value, bool persist);
    bool IsKnownAppkey(const std::string& appkey) const;
    bool IsGameBusy(const std::string& appkey);

    std::unique_ptr<CVTWebClient> m_webview;
    CKXSkinTrayManager m_trayManager;
    std::shared_ptr<KXTaskHelper> m_taskHelper;
    int m_rescalePending = 0;
    bool m_hasThumbnail = false;
    int m_iconicEnabled = 0;
    int m_wasMinimized = 0;
    bool m_pageLoaded = false;
    bool m_launcherUpdateShown = false;
    bool m_launcherUpdatePending = false;
    std::atomic<int> startupUpdateCheckStarted{0};

    // One change request at a time per game: the busy check and the claim are one step.
    class GameClaim {
    public:
        // exclusive: other requests of the game are refused while this one lives.
        GameClaim(CKXLauncherDlg& dlg, const std::string& appkey, bool exclusive);
        ~GameClaim();
        GameClaim(const GameClaim&) = delete;
        GameClaim& operator=(const GameClaim&) = delete;
        explicit operator bool() const { return m_held; }

    private:
        CKXLauncherDlg& m_dlg;
        std::string m_appkey;
        bool m_held = false;
        bool m_inserted = false;
    };

    std::mutex m_claimLock;
    std::set<std::string> m_claimed;
    mutable std::mutex m_workLock;
    int m_workThreads = 0;
    KXEventHandle m_workStop;
    KXEventHandle m_workIdle; // set while no work thread runs
};
