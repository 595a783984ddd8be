/*
 * Checks, updates and verifies the launcher's resource folder and keeps a backup of it to go back
 * to. Each operation takes a work lock, builds an engine request from the configured addresses and
 * runs it on an engine from MakeEngine; updates and verifications report to the window by
 * synchronous events. The three resource operations share g_resourceWorkLock and first mend
 * interrupted folder swaps, while the launcher check has its own lock and touches neither folder.
 * The backup is made before an update if there is none, and replaced only after a successful
 * update or verification.
 */
#include "Engine/impl/KXTaskResourceImpl.h"

#include <mutex>
#include <string>

#include "Config/KXLauncherIniConfig.h"
#include "Engine/KXEngine.h"
#include "Engine/impl/KXTaskEventId.h"
#include "Engine/impl/KXTaskNotifier.h"
#include "Engine/impl/KXWorkLock.h"
#include "Path/KXDestSnapshot.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"

using KXEngine::KXEngineRequest;
using KXEngine::KXEngineResult;

namespace {

constexpr int kUpdateAttempts = 3;
constexpr int kCheckAttempts = 3;
constexpr uint32_t kRetryDelayMs = 1000;

// Replacements for the real engine and the real pause; while they are empty, MakeEngine and
// RetrySleep use the real ones. Both are read without a lock, so they have to be set before any
// task thread can get here.
KXTaskResourceImpl::EngineFactory g_engineFactory;
KXSleepFunction g_retrySleep;

// Passes the calls of the Engine interface on to a CKXEngine. The request is handed over in the
// constructor, so its callbacks must be filled in before MakeEngine is called.
class RealEngine : public KXTaskResourceImpl::Engine {
public:
    explicit RealEngine(const KXEngineRequest& request) { m_engine.SetRequest(request); }
    KXEngineResult DoUpdate(int kind) override { return m_engine.DoUpdate(kind); }
    KXEngineResult CheckUpdateNeeded(int kind) override { return m_engine.CheckUpdateNeeded(kind); }
    KXEngineResult VerifyLocalResources(int kind) override { return m_engine.VerifyLocalResources(kind); }

private:
    KXEngine::CKXEngine m_engine;
};

std::unique_ptr<KXTaskResourceImpl::Engine> MakeEngine(const KXEngineRequest& request)
{
    if (g_engineFactory)
        return g_engineFactory(request);
    return std::make_unique<RealEngine>(request);
}

void RetrySleep()
{
    if (g_retrySleep)
        g_retrySleep(kRetryDelayMs);
    else
        KXSleepMs(kRetryDelayMs);
}

// Any result other than Success and Aborted becomes "failed"; the event's resultCode member keeps
// the exact value.
const char* ResultWord(KXEngineResult result)
{
    if (result == KXEngineResult::Success)
        return "success";
    if (result == KXEngineResult::Aborted)
        return "aborted";
    return "failed";
}

std::string Utf8(const std::wstring& text)
{
    return CStringToUtf8(text);
}

// One resource event: resKind and, when given, more members.
class ResourceEvent {
public:
    // The application key is empty, so wParam is 0: these events concern the launcher's own
    // resources and no single game. The receiver tells them apart by resKind.
    ResourceEvent(HWND window, UINT id, int kind) : m_notifier(window, id, L"")
    {
        m_notifier.AddString("resKind", KXTaskResourceImpl::ResourceKindName(kind));
    }
    ResourceEvent& Int(const char* name, int64_t value)
    {
        m_notifier.AddInt64(name, value);
        return *this;
    }
    ResourceEvent& Result(KXEngineResult result)
    {
        m_notifier.AddString("result", ResultWord(result));
        m_notifier.AddInt64("resultCode", static_cast<int>(result));
        return *this;
    }
    void Send() { m_notifier.Send(); }

private:
    KXTaskNotifier m_notifier;
};

void SendProgress(HWND window, UINT id, int kind, int current, int total)
{
    ResourceEvent(window, id, kind).Int("current", current).Int("total", total).Send();
}

// Puts back a whole dest and backup when a swap of either was cut short by a crash.
void RecoverSnapshotSwaps()
{
    // Has to run under g_resourceWorkLock and before dest or backup is looked at, since a
    // half-finished swap could make either folder seem to be missing.
    CKXDestSnapshot::RecoverInterruptedSwap(KXTaskResourceImpl::kDestDir);
    CKXDestSnapshot::RecoverInterruptedSwap(KXTaskResourceImpl::kBackupDir);
}

KXEngineResult CheckWithRetry(KXTaskResourceImpl::Engine& engine, int kind)
{
    KXEngineResult result = KXEngineResult::Unknown;
    for (int attempt = 0; attempt < kCheckAttempts; ++attempt) {
        if (attempt > 0)
            RetrySleep();
        result = engine.CheckUpdateNeeded(kind);
        // Only a failure to get the server's version is tried again; any other result is final.
        // With three such failures there are two pauses of 1000 ms, and the caller gets
        // ServerVersionFailed.
        if (result != KXEngineResult::ServerVersionFailed)
            break;
    }
    return result;
}

// Copies the backup over dest and reports each step as rollback progress. Returns false, with a
// log line, when there is no backup folder or the copy fails.
bool RestoreDestSnapshotWithNotify(HWND window, int kind)
{
    const std::wstring dest = KXTaskResourceImpl::kDestDir;
    const std::wstring bak = KXTaskResourceImpl::kBackupDir;
    if (!IsDirectoryPath(bak)) {
        KX_LOG_WARN("KXTaskResourceImpl RestoreDestSnapshot no bak path=%s", Utf8(bak).c_str());
        return false;
    }
    const bool ok = CKXDestSnapshot::RestoreDestFromSnapshot(dest, bak, [window, kind](int current, int total) {
        SendProgress(window, KXTaskEventId::ResourceRollbackProgress, kind, current, total);
    });
    if (!ok) {
        KX_LOG_WARN("KXTaskResourceImpl RestoreDestSnapshot failed dest=%s bak=%s", Utf8(dest).c_str(),
                    Utf8(bak).c_str());
        return false;
    }
    return true;
}

} // namespace

const char* KXTaskResourceImpl::ResourceKindName(int kind)
{
    // Any kind other than BaseResource is named "game", the same split BuildResourceRequest makes
    // when it picks the addresses.
    return kind == static_cast<int>(KXEngine::KXEngineKind::BaseResource) ? "base" : "game";
}

void KXTaskResourceImpl::SetEngineFactory(EngineFactory factory)
{
    g_engineFactory = std::move(factory);
}

void KXTaskResourceImpl::SetRetrySleep(KXSleepFunction sleep)
{
    g_retrySleep = std::move(sleep);
}

void KXTaskResourceImpl::BuildResourceRequest(HWND window, int kind, KXEngineRequest& request)
{
    // Wipes whatever the caller had put into the request, so callbacks must be set after this
    // call, as Update and Verify do.
    request = KXEngineRequest{};
    request.notifyWindow = window.value;
    request.tempDir = L"temp_launcher_res";
    KXUrlTriple urls;
    if (kind == static_cast<int>(KXEngine::KXEngineKind::BaseResource))
        CKXLauncherIniConfig::GetInstance().GetBaseResourceUrls(urls);
    else
        CKXLauncherIniConfig::GetInstance().GetGameResourceUrls(urls);
    request.baseUrl1 = urls.url1;
    request.baseUrl2 = urls.url2;
    request.baseUrl3 = urls.url3;
}

void KXTaskResourceImpl::BuildLauncherCheckRequest(HWND window, KXEngineRequest& request)
{
    request = KXEngineRequest{};
    request.notifyWindow = window.value;
    // A different folder from the one for resources: the launcher check runs under its own lock
    // and so can overlap with a resource update.
    request.tempDir = L"temp_launcher";
    KXUrlTriple urls;
    CKXLauncherIniConfig::GetInstance().GetLauncherUpdateUrls(urls);
    request.baseUrl1 = urls.url1;
    request.baseUrl2 = urls.url2;
    request.baseUrl3 = urls.url3;
}

KXEngineResult KXTaskResourceImpl::CheckNeedUpdate(HWND window, int kind)
{
    std::lock_guard<KXWorkLock> lock(g_resourceWorkLock);
    RecoverSnapshotSwaps();
    KXEngineRequest request;
    BuildResourceRequest(window, kind, request);
    const std::unique_ptr<Engine> engine = MakeEngine(request);
    return CheckWithRetry(*engine, kind);
}

KXEngineResult KXTaskResourceImpl::CheckLauncherUpdateNeeded(HWND window)
{
    // Not g_resourceWorkLock, so a long resource update does not hold up the launcher check. Dest
    // and backup are not used here, hence no swap recovery.
    std::lock_guard<KXWorkLock> lock(g_launcherCheckLock);
    KXEngineRequest request;
    BuildLauncherCheckRequest(window, request);
    const std::unique_ptr<Engine> engine = MakeEngine(request);
    return CheckWithRetry(*engine, static_cast<int>(KXEngine::KXEngineKind::LauncherUpdate));
}

// Makes the present dest the new backup. It takes no lock itself; Update and Verify call it while
// holding g_resourceWorkLock, and only once dest is known to be good.
bool KXTaskResourceImpl::RefreshDestSnapshot()
{
    if (!CKXDestSnapshot::RefreshSnapshotFromDest(kDestDir, kBackupDir)) {
        KX_LOG_WARN("KXTaskResourceImpl RefreshDestSnapshot failed dest=%s bak=%s", Utf8(kDestDir).c_str(),
                    Utf8(kBackupDir).c_str());
        return false;
    }
    return true;
}

// Tries the update up to three times and, when all fail and restoreOnFailure is set, puts the
// backup back. If no backup could be made beforehand, the update still runs, only without a way
// back.
KXEngineResult KXTaskResourceImpl::Update(HWND window, int kind, bool restoreOnFailure)
{
    std::lock_guard<KXWorkLock> lock(g_resourceWorkLock);
    RecoverSnapshotSwaps();
    // The first update keeps what dest held before it, so there is something to go back to.
    if (!IsDirectoryPath(kBackupDir) && !CKXDestSnapshot::RefreshSnapshotFromDest(kDestDir, kBackupDir))
        KX_LOG_WARN("KXTaskResourceImpl::Update ensure snapshot failed dest=%s bak=%s", Utf8(kDestDir).c_str(),
                    Utf8(kBackupDir).c_str());

    KXEngineRequest request;
    BuildResourceRequest(window, kind, request);
    request.onFileProgress = [window, kind](int current, int total) {
        SendProgress(window, KXTaskEventId::ResourceFileProgress, kind, current, total);
    };
    request.onDownloadProgress = [window, kind](const KXEngine::KXDownloadProgress& progress) {
        ResourceEvent(window, KXTaskEventId::ResourceSpeed, kind).Int("speedBps", progress.speedBps).Send();
    };
    const std::unique_ptr<Engine> engine = MakeEngine(request);

    KXEngineResult result = KXEngineResult::Unknown;
    for (int attempt = 0; attempt < kUpdateAttempts; ++attempt) {
        // retryTimes counts from 0, so three attempts report 0, 1 and 2. The zero progress and
        // speed that follow clear what the window still shows from the attempt before.
        ResourceEvent(window, KXTaskEventId::ResourceUpdateAttempt, kind).Int("retryTimes", attempt).Send();
        SendProgress(window, KXTaskEventId::ResourceFileProgress, kind, 0, 100);
        ResourceEvent(window, KXTaskEventId::ResourceSpeed, kind).Int("speedBps", 0).Send();
        result = engine->DoUpdate(kind);
        if (result == KXEngineResult::Success) {
            ResourceEvent(window, KXTaskEventId::ResourceUpdateDone, kind).Send();
            // A failed refresh is logged but does not change the result: the update itself
            // succeeded, and the window has already been told so.
            RefreshDestSnapshot();
            return result;
        }
        // Pauses only between attempts: after the first, 1 < 3, and after the second, 2 < 3, but
        // not after the third, where 3 < 3 is false.
        if (attempt + 1 < kUpdateAttempts)
            RetrySleep();
    }
    // The backup is left as it was: a failed update never becomes the thing to go back to.
    if (restoreOnFailure) {
        if (IsDirectoryPath(kBackupDir)) {
            ResourceEvent(window, KXTaskEventId::ResourceRollbackStarted, kind).Send();
            RestoreDestSnapshotWithNotify(window, kind);
        } else {
            KX_LOG_WARN("KXTaskResourceImpl::Update no snapshot, skip restore kind=%d", kind);
        }
    }
    // Sent last, after any rollback, so a receiver that hears of the failure finds the restore
    // already finished or given up. The result is that of the last attempt, whether or not the
    // rollback worked.
    ResourceEvent(window, KXTaskEventId::ResourceUpdateFailed, kind).Result(result).Send();
    return result;
}

// Checks the local files in a single run, without the retries of Update. A failure changes neither
// folder from here: no rollback is started, and the caller decides what to do with the result.
KXEngineResult KXTaskResourceImpl::Verify(HWND window, int kind)
{
    std::lock_guard<KXWorkLock> lock(g_resourceWorkLock);
    RecoverSnapshotSwaps();
    ResourceEvent(window, KXTaskEventId::ResourceVerifyStarted, kind).Send();
    SendProgress(window, KXTaskEventId::ResourceVerifyProgress, kind, 0, 100);
    KXEngineRequest request;
    BuildResourceRequest(window, kind, request);
    request.onFileProgress = [window, kind](int current, int total) {
        SendProgress(window, KXTaskEventId::ResourceVerifyProgress, kind, current, total);
    };
    const std::unique_ptr<Engine> engine = MakeEngine(request);
    const KXEngineResult result = engine->VerifyLocalResources(kind);
    if (result == KXEngineResult::Success) {
        ResourceEvent(window, KXTaskEventId::ResourceVerifyDone, kind).Send();
        // A verified dest is one worth going back to; a broken one never replaces the backup.
        RefreshDestSnapshot();
    } else {
        // An aborted verification is reported by this event too; the result member then says
        // "aborted" instead of "failed".
        ResourceEvent(window, KXTaskEventId::ResourceVerifyFailed, kind).Result(result).Send();
    }
    return result;
}
