#pragma once

#include <functional>
#include <memory>

#include "Engine/KXEngineRequest.h"
#include "Engine/KXEngineTypes.h"
#include "platform/msg/KXMsgTypes.h"
#include "platform/sync/KXClock.h"
#include "platform/sync/KXEvent.h"

class KXLauncherFolderBackup;

// The updater's work on its own thread: wait for the launcher to end, ask the engine
// whether the launcher folder is behind the server, bring it in step (with retries) and
// report every step to the dialog by posted messages. When the update fails the folder is
// put back as it was, so the old launcher can start again.
class CKXUpdateWorker {
public:
    // The two engine calls the worker makes, each with kind 1 (the launcher update).
    struct Engine {
        std::function<KXEngine::KXEngineResult()> checkUpdateNeeded;
        std::function<KXEngine::KXEngineResult()> doUpdate;
    };
    using PostFunction = std::function<void(UINT message, WPARAM wParam, LPARAM lParam)>;
    using EventFunction = std::function<void(const wchar_t* eventName)>;

    // How long the worker waits for the launcher it replaces to end.
    static constexpr uint32_t kLauncherExitWaitMs = 15000;
    static constexpr int kCheckAttempts = 3;
    static constexpr int kUpdateAttempts = 3;
    static constexpr uint32_t kRetryPauseMs = 1000;

    CKXUpdateWorker(Engine engine, PostFunction post, EventFunction event, KXSleepFunction sleep = {});
    ~CKXUpdateWorker();
    CKXUpdateWorker(const CKXUpdateWorker&) = delete;
    CKXUpdateWorker& operator=(const CKXUpdateWorker&) = delete;

    // Where the launcher folder's old files are kept while it is updated; empty: no
    // backup (tests of the message flow alone).
    void SetBackupFolder(const std::wstring& folder) { m_backupFolder = folder; }
    // Waits for the launcher processes of the folder before any file changes; off in tests.
    void SetWaitForLauncher(bool wait) { m_waitForLauncher = wait; }
    // Signalled: the user closed the dialog. No further check or attempt is made, the pauses
    // end, and the run finishes as a failed one (the folder is put back).
    void SetAbortEvent(KXEventHandle abortEvent) { m_abort = std::move(abortEvent); }

    // The whole run; the last message it posts is WM_KXUPDATE_NOT_NEEDED or
    // WM_KXUPDATE_FINISHED.
    void Run();

    // Up to three DoUpdate calls until one succeeds; progress and speed are reset before
    // each. The last result.
    KXEngine::KXEngineResult DoUpdateWithRetry();

    // The updater's engine request: work folder "temp_launcher", the launcher update URLs,
    // file progress and speed handed to post, and the abort event (may be null).
    static KXEngine::KXEngineRequest BuildUpdateEngineConfig(const PostFunction& post,
                                                             KXEventHandle abortEvent = nullptr);

    // The real engine for a request (one CKXEngine, shared by both calls).
    static Engine MakeEngine(const KXEngine::KXEngineRequest& request);

private:
    void Finish(KXEngine::KXEngineResult result);
    void Sleep(uint32_t ms);
    bool Aborted() const { return m_abort && m_abort->IsSet(); }

    Engine m_engine;
    PostFunction m_post;
    EventFunction m_event;
    KXSleepFunction m_sleep;
    std::wstring m_backupFolder;
    bool m_waitForLauncher = false;
    KXEventHandle m_abort;
    std::unique_ptr<KXLauncherFolderBackup> m_backup;
};
