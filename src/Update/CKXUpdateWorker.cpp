/*
 * Carries one launcher update from the version check to the closing message, reporting only
 * through the functions handed to it. Run puts back the leftovers of an interrupted update,
 * checks, saves the folder and updates with retries; Finish then drops the backup or rolls back to
 * it. Each path through Run posts exactly one closing message, not-needed or finished, and the
 * dialog relies on it to end. The abort event and the backup folder must be set before Run.
 */
#include "Update/CKXUpdateWorker.h"

#include <thread>

#include "Config/KXLauncherIniConfig.h"
#include "Engine/KXEngine.h"
#include "Update/KXLauncherExitWait.h"
#include "Update/KXLauncherFolderBackup.h"
#include "Update/KXUpdateMessages.h"
#include "common/KXLog.h"

using KXEngine::KXEngineResult;

CKXUpdateWorker::CKXUpdateWorker(Engine engine, PostFunction post, EventFunction event, KXSleepFunction sleep)
    : m_engine(std::move(engine)), m_post(std::move(post)), m_event(std::move(event)), m_sleep(std::move(sleep))
{
}

CKXUpdateWorker::~CKXUpdateWorker() = default;

void CKXUpdateWorker::Sleep(uint32_t ms)
{
    // An injected sleep takes precedence. Otherwise the pause is a wait on the abort event, so a
    // cancel cuts it short; the plain sleep is left for a worker without an event.
    if (m_sleep)
        m_sleep(ms);
    else if (m_abort)
        m_abort->Wait(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

KXEngine::KXEngineRequest CKXUpdateWorker::BuildUpdateEngineConfig(const PostFunction& post, KXEventHandle abortEvent)
{
    KXEngine::KXEngineRequest request;
    request.tempDir = L"temp_launcher";
    request.abortEvent = std::move(abortEvent);
    KXUrlTriple urls;
    CKXLauncherIniConfig::GetInstance().GetLauncherUpdateUrls(urls);
    request.baseUrl1 = urls.url1;
    request.baseUrl2 = urls.url2;
    request.baseUrl3 = urls.url3;
    request.onFileProgress = [post](int current, int total) {
        post(WM_KXUPDATE_PROGRESS, static_cast<WPARAM>(current), static_cast<LPARAM>(total));
    };
    request.onDownloadProgress = [post](const KXEngine::KXDownloadProgress& progress) {
        // WPARAM is unsigned, so a negative speed would arrive as a huge number; it is sent as 0.
        post(WM_KXUPDATE_SPEED, static_cast<WPARAM>(progress.speedBps > 0 ? progress.speedBps : 0), 0);
    };
    return request;
}

CKXUpdateWorker::Engine CKXUpdateWorker::MakeEngine(const KXEngine::KXEngineRequest& request)
{
    // Both calls share ownership of the engine, which therefore lives as long as any copy of them.
    auto engine = std::make_shared<KXEngine::CKXEngine>();
    engine->SetRequest(request);
    const int kind = static_cast<int>(KXEngine::KXEngineKind::LauncherUpdate);
    Engine calls;
    calls.checkUpdateNeeded = [engine, kind] { return engine->CheckUpdateNeeded(kind); };
    calls.doUpdate = [engine, kind] { return engine->DoUpdate(kind); };
    return calls;
}

void CKXUpdateWorker::Run()
{
    if (m_waitForLauncher && !KXWaitForLauncherExit(L".", kLauncherExitWaitMs))
        KX_LOG_WARN("CKXUpdateWorker::Run the launcher has not ended, going on: files are only replaced by rename");
    // With no folder set, m_backup stays null: nothing is saved, and Finish only posts the result.
    if (!m_backupFolder.empty()) {
        m_backup = std::make_unique<KXLauncherFolderBackup>(L".", m_backupFolder);
        // Must come before the version check, which would otherwise judge a half-updated folder.
        if (!m_backup->RestoreLeftover()) {
            KX_LOG_ERROR("CKXUpdateWorker::Run the folder of an interrupted update cannot be restored");
            // Posted directly with the flag set, without another restore through Finish; the flag
            // keeps the dialog from starting the launcher.
            m_post(WM_KXUPDATE_FINISHED, static_cast<WPARAM>(KXEngineResult::CopyFailed), 1);
            return;
        }
    }

    KXEngineResult result = m_engine.checkUpdateNeeded();
    // Only a failed server version is asked for again. call counts the checks already made, so a
    // limit of 3 means the first check and at most two more.
    for (int call = 1; result == KXEngineResult::ServerVersionFailed && call < kCheckAttempts; ++call) {
        Sleep(kRetryPauseMs);
        if (Aborted())
            break;
        result = m_engine.checkUpdateNeeded();
    }
    KX_LOG_INFO("CKXUpdateWorker::Run check result=%s", KXEngine::KXEngineResultName(result));
    // A cancel outranks whatever the check returned, even when no update was needed.
    if (Aborted()) {
        KX_LOG_INFO("CKXUpdateWorker::Run cancelled before the update");
        Finish(KXEngineResult::Aborted);
        return;
    }

    // A local version that cannot be read is handled like an outdated one, so a damaged launcher
    // folder still gets updated.
    if (result == KXEngineResult::LocalVersionFailed || result == KXEngineResult::UpdateNeeded) {
        m_post(WM_KXUPDATE_STARTED, 0, 0);
        if (m_event)
            m_event(L"KX_Updateing");
        if (m_backup && !m_backup->Save(L"GameInfo.ini")) {
            // Nothing has changed yet, so the old launcher can still run.
            Finish(KXEngineResult::CopyFailed);
            return;
        }
        Finish(DoUpdateWithRetry());
        return;
    }
    if (result == KXEngineResult::NoUpdateNeeded) {
        m_post(WM_KXUPDATE_NOT_NEEDED, 0, 0);
        return;
    }
    Finish(result);
}

KXEngineResult CKXUpdateWorker::DoUpdateWithRetry()
{
    KXEngineResult result = KXEngineResult::Unknown;
    for (int attempt = 1; attempt <= kUpdateAttempts; ++attempt) {
        // Each attempt starts the display afresh; otherwise the count and speed of the failed
        // attempt would linger.
        m_post(WM_KXUPDATE_PROGRESS, 0, 100);
        m_post(WM_KXUPDATE_SPEED, 0, 0);
        result = m_engine.doUpdate();
        KX_LOG_INFO("CKXUpdateWorker::DoUpdateWithRetry attempt=%d result=%s", attempt,
                    KXEngine::KXEngineResultName(result));
        // The last attempt ends here without a pause: a limit of 3 gives at most two pauses.
        if (result == KXEngineResult::Success || attempt == kUpdateAttempts || Aborted())
            break;
        Sleep(kRetryPauseMs);
        if (Aborted())
            break;
    }
    // Success outranks a late cancel, so a finished update is not rolled back; any other result
    // becomes Aborted once a cancel is signalled.
    return result != KXEngineResult::Success && Aborted() ? KXEngineResult::Aborted : result;
}

void CKXUpdateWorker::Finish(KXEngineResult result)
{
    LPARAM inconsistent = 0;
    if (m_backup) {
        if (result == KXEngineResult::Success) {
            m_backup->Discard();
        } else if (m_backup->HasSaved() && !m_backup->Restore()) {
            inconsistent = 1;
        }
    }
    // Comes last because the dialog starts the launcher on this message, so the folder must be
    // settled by then.
    m_post(WM_KXUPDATE_FINISHED, static_cast<WPARAM>(result), inconsistent);
}
