#include "Engine/impl/KXTaskEngineHelper.h"

#include <mutex>

#include "Config/KXAppInfo.h"
#include "Engine/KXEngine.h"
#include "Engine/impl/KXTaskEventId.h"
#include "Engine/impl/KXTaskNotifier.h"
#include "Engine/impl/KXWorkLock.h"
#include "Shell/KXProgramIcon.h"
#include "Shell/KXShortcutSpec.h"
#include "common/KXJsonUtil.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXSafeName.h"
#include "common/KXStringUtil.h"
#include "dataCenter/KXGameDataCenter.h"

using namespace KXEngine;

// This helper's lines name it as the engine's own helper.
#define KX_LOG_SOURCE "Engine\\KXTaskEngineHelper"

namespace {

// Three attempts have two pauses between them, so a check that keeps failing sleeps 2000 ms in
// total on top of the engine's own time.
constexpr uint32_t kCheckRetryDelayMs = 1000;
constexpr int kCheckAttempts = 3;

// Plain forwarding to the production engine. MakeEngine creates a new one for each run, so no
// request or callback carries over from one task to the next.
class RealEngine : public KXTaskEngineHelper::Engine {
public:
    void SetRequest(const KXEngineRequest& request) override { m_engine.SetRequest(request); }
    KXEngineResult DoInstall() override { return m_engine.DoInstall(); }
    KXEngineResult DoRepair() override { return m_engine.DoRepair(); }
    KXEngineResult DoUpdate(int kind) override { return m_engine.DoUpdate(kind); }
    KXEngineResult CheckUpdateNeeded(int kind) override { return m_engine.CheckUpdateNeeded(kind); }

private:
    CKXEngine m_engine;
};

// Guards both hooks below. It is held only while a hook is copied or replaced, not while one is
// called.
std::mutex g_seamLock;
KXTaskEngineHelper::EngineFactory g_engineFactory;
KXSleepFunction g_checkSleep;

// Returns a copy of the hook, so the pause itself runs without g_seamLock and a replacement made
// meanwhile affects only later checks.
KXSleepFunction CheckSleep()
{
    std::lock_guard<std::mutex> lock(g_seamLock);
    if (g_checkSleep)
        return g_checkSleep;
    return [](uint32_t ms) { KXSleepMs(ms); };
}

std::string U8(const std::wstring& text)
{
    return CStringToUtf8(text);
}

// Sends one event to the worker's window; a missing window drops it.
class Reporter {
public:
    // Window and key are stored once, so every event of a run carries the same application key.
    // The callbacks copy the whole reporter, which keeps them independent of the worker's local
    // variables.
    Reporter(HWND window, std::wstring appkey) : m_window(window), m_appkey(std::move(appkey)) {}

    // A new notifier for each event, so fields added to one event cannot show up in the next.
    KXTaskNotifier Event(UINT id) const { return KXTaskNotifier(m_window, id, m_appkey); }
    void Empty(UINT id) const { Event(id).Send(); }
    void Versions(UINT id, const std::string& local, const std::string& server) const
    {
        Event(id).AddString("localVersion", local).AddString("serverVersion", server).Send();
    }
    void Files(UINT id, int current, int total) const
    {
        Event(id).AddInt64("current", current).AddInt64("total", total).Send();
    }
    void Speed(UINT id, int64_t speed) const { Event(id).AddInt64("speedBps", speed).Send(); }
    void Bytes(UINT id, int64_t done, int64_t total, int64_t speed) const
    {
        Event(id).AddInt64("bytesDone", done).AddInt64("bytesTotal", total).AddInt64("speedBps", speed).Send();
    }
    // Reports the name the engine passes on an abort; null or empty is replaced by the worker's
    // fallback. This event is separate from the aborted event that Result sends when the run
    // returns, so one cancelled run can send both.
    void Aborted(const char* name, const char* fallback) const
    {
        Event(KXTaskEventId::TaskCancelled).AddString("eventName", name && *name ? name : fallback).Send();
    }
    // The result events: done, aborted, failed.
    void Result(KXEngineResult result, UINT done, UINT aborted, UINT failed) const
    {
        // The detail text is sent in all three cases, but only a failure also carries the numeric
        // resultCode. Every value other than Success and Aborted counts as a failure here.
        const char* detail = KXEngineResultName(result);
        if (result == KXEngineResult::Success)
            Event(done).AddString("detail", detail).Send();
        else if (result == KXEngineResult::Aborted)
            Event(aborted).AddString("result", "aborted").AddString("detail", detail).Send();
        else
            Event(failed)
                .AddString("result", "failed")
                .AddString("detail", detail)
                .AddInt64("resultCode", static_cast<int>(result))
                .Send();
    }
    // The failed event for a task refused before an engine exists. The code is Unknown, so the
    // detail "invalid_args" is what tells the receiver that the key was refused.
    void InvalidArgs(UINT failed) const
    {
        Event(failed)
            .AddString("result", "failed")
            .AddString("detail", "invalid_args")
            .AddInt64("resultCode", static_cast<int>(KXEngineResult::Unknown))
            .Send();
    }

private:
    HWND m_window;
    std::wstring m_appkey;
};

bool RefuseBadKey(const KXTask& task, const Reporter& reporter, UINT failedEvent, const char* worker)
{
    if (IsDecimalAppKey(Utf8StringToCString(task.appkey)))
        return false;
    KX_LOG_WARN("KXTaskEngineHelper::%s invalid appkey=%s", worker, task.appkey.c_str());
    reporter.InvalidArgs(failedEvent);
    return true;
}

// One engine run under the game lock: build, bind, load, run, report the result.
template <class Bind, class Call>
KXEngineResult RunLocked(const KXTask& task, HWND window, const KXEventHandle& abortEvent,
                         const KXGameRunningGuard& guard, int urlKind, Bind bind, Call call)
{
    // Held until the function returns. Locals are destroyed in reverse order, so the request and
    // the engine are gone before the lock is released and the next game operation can begin.
    std::lock_guard<KXWorkLock> lock(g_gameWorkLock);
    std::unique_ptr<KXTaskEngineHelper::Engine> engine = KXTaskEngineHelper::MakeEngine();
    KXEngineRequest request;
    KXTaskEngineHelper::BuildEngineRequestFromTask(window, abortEvent, urlKind, guard, request, task);
    // Must follow the builder, which resets the whole request: callbacks bound earlier would be
    // lost. Coming second also lets a worker override the updateMode taken from the task.
    bind(request);
    engine->SetRequest(request);
    // The result event is sent inside this call, so it goes out while the game lock is still held.
    return call(*engine);
}

KXEngineResult RunCheck(const KXTask& task, int urlKind, int updateMode, const KXEventHandle& abortEvent = nullptr)
{
    if (!IsDecimalAppKey(Utf8StringToCString(task.appkey))) {
        KX_LOG_WARN("KXTaskEngineHelper::CheckUpdateNeeded invalid appkey=%s", task.appkey.c_str());
        return KXEngineResult::Unknown;
    }
    std::unique_ptr<KXTaskEngineHelper::Engine> engine = KXTaskEngineHelper::MakeEngine();
    KXEngineRequest request;
    KXTaskEngineHelper::BuildEngineRequestFromTask(HWND{}, abortEvent, urlKind, nullptr, request, task);
    // The check's kind decides how the engine compares versions, whatever the task says.
    request.updateMode = updateMode;
    engine->SetRequest(request);
    return KXTaskEngineHelper::CheckWithRetry(*engine, static_cast<int>(KXEngineKind::Game), CheckSleep(), abortEvent);
}

} // namespace

void KXTaskEngineHelper::SetEngineFactory(EngineFactory factory)
{
    std::lock_guard<std::mutex> lock(g_seamLock);
    g_engineFactory = std::move(factory);
}

void KXTaskEngineHelper::SetCheckSleep(KXSleepFunction sleep)
{
    std::lock_guard<std::mutex> lock(g_seamLock);
    g_checkSleep = std::move(sleep);
}

// An unset factory, or one that returns null, leads to the real engine, so callers never get a
// null pointer.
std::unique_ptr<KXTaskEngineHelper::Engine> KXTaskEngineHelper::MakeEngine()
{
    EngineFactory factory;
    {
        // The factory is copied under the lock and called after it is released, so a factory that
        // itself calls SetEngineFactory does not deadlock.
        std::lock_guard<std::mutex> lock(g_seamLock);
        factory = g_engineFactory;
    }
    if (factory) {
        if (auto engine = factory())
            return engine;
    }
    return std::make_unique<RealEngine>();
}

// Fills the three base URLs from the data centre. Any kind other than install or update gets the
// repair URLs, and full updates rely on that set too.
void KXTaskEngineHelper::SetUrlsByKind(KXEngineRequest& request, const std::wstring& appkey, int urlKind)
{
    CKXGameDataCenter& center = CKXGameDataCenter::Instance();
    if (urlKind == kInstallUrls)
        center.GetInstallUrls(appkey, request.baseUrl1, request.baseUrl2, request.baseUrl3);
    else if (urlKind == kUpdateUrls)
        center.GetUpdateUrls(appkey, request.baseUrl1, request.baseUrl2, request.baseUrl3);
    else
        center.GetRepairUrls(appkey, request.baseUrl1, request.baseUrl2, request.baseUrl3);
}

void KXTaskEngineHelper::BuildEngineRequestFromTask(HWND window, const KXEventHandle& abortEvent, int urlKind,
                                                    const KXGameRunningGuard& guard, KXEngineRequest& request,
                                                    const KXTask& task)
{
    // Starts from defaults, so nothing from an earlier use of the request survives.
    request = KXEngineRequest();
    request.appkey = Utf8StringToCString(task.appkey);
    // The install path may arrive as UTF-8 or GBK, unlike the key, which is always read as UTF-8.
    request.installPath = Utf8OrGbkStringToCString(task.installPath);
    request.notifyWindow = window.value;
    request.abortEvent = abortEvent;
    // One work folder per game: key "1001" gives "temp_game/1001". The key becomes part of a path,
    // which is why workers and checks accept only decimal keys before they get here.
    request.tempDir = L"temp_game/" + request.appkey;
    // The task carries the mode it was queued with; the catalogue may have changed since.
    request.updateMode = task.updateType == 1 ? 1 : 0;
    SetUrlsByKind(request, request.appkey, urlKind);
    // An empty guard leaves the request's default isGameRunning in place instead of overwriting it
    // with an empty function.
    if (guard)
        request.isGameRunning = guard;
}

KXEngineResult KXTaskEngineHelper::RunInstallTask(const KXTask& task, HWND window, const KXEventHandle& abortEvent,
                                                  const KXGameRunningGuard& guard)
{
    const Reporter r(window, Utf8StringToCString(task.appkey));
    if (RefuseBadKey(task, r, KXTaskEventId::InstallFailed, "RunInstallTask"))
        return KXEngineResult::Unknown;
    r.Empty(KXTaskEventId::InstallStarted);
    r.Bytes(KXTaskEventId::InstallDownloadProgress, 0, 0, 0);
    r.Event(KXTaskEventId::InstallPackageProgress).AddInt64("packageDone", 0).AddInt64("packageTotal", 0).Send();
    r.Versions(KXTaskEventId::InstallVersions, "-", "-");

    const KXEngineResult result = RunLocked(
        task, window, abortEvent, guard, kInstallUrls,
        [&r](KXEngineRequest& q) {
            q.onDownloadProgress = [r](const KXDownloadProgress& p) {
                r.Bytes(KXTaskEventId::InstallDownloadProgress, p.bytesDone, p.bytesTotal, p.speedBps);
            };
            q.onWorkPhase = [r](KXEngineWorkPhase phase) {
                if (phase == KXEngineWorkPhase::InstallChecking)
                    r.Empty(KXTaskEventId::InstallChecking);
                else if (phase == KXEngineWorkPhase::InstallManifestReady ||
                         phase == KXEngineWorkPhase::InstallPipeline)
                    r.Empty(KXTaskEventId::InstallDownloading);
            };
            q.onPackageProgress = [r](int done, int total, const char* name) {
                KXTaskNotifier n = r.Event(KXTaskEventId::InstallPackageProgress);
                n.AddInt64("packageDone", done).AddInt64("packageTotal", total);
                if (name && *name)
                    n.AddString("packageName", name);
                n.Send();
            };
            q.onAborted = [r](const char* name) { r.Aborted(name, ""); };
            q.onVersionInfo = [r](const KXEngineVersionInfo& v) {
                r.Versions(KXTaskEventId::InstallVersions, U8(v.localVersion), U8(v.serverVersion));
            };
        },
        [&r](Engine& engine) {
            const KXEngineResult res = engine.DoInstall();
            r.Result(res, KXTaskEventId::InstallDone, KXTaskEventId::InstallAborted, KXTaskEventId::InstallFailed);
            return res;
        });
    KX_LOG_INFO("KXTaskEngineHelper::RunInstallTask done appkey=%s result=%s", task.appkey.c_str(),
                KXEngineResultName(result));
    return result;
}

KXEngineResult KXTaskEngineHelper::RunFullUpdateOrRepairTask(const KXTask& task, bool repair, HWND window,
                                                             const KXEventHandle& abortEvent,
                                                             const KXGameRunningGuard& guard)
{
    const Reporter r(window, Utf8StringToCString(task.appkey));
    if (RefuseBadKey(task, r, repair ? KXTaskEventId::RepairFailed : KXTaskEventId::UpdateFailed,
                     "RunFullUpdateOrRepairTask"))
        return KXEngineResult::Unknown;
    const UINT fileEvent = repair ? KXTaskEventId::RepairFileProgress : KXTaskEventId::UpdateFileProgress;
    const UINT speedEvent = repair ? KXTaskEventId::RepairSpeed : KXTaskEventId::UpdateDownloadProgress;
    if (repair) {
        r.Empty(KXTaskEventId::RepairStarted);
        r.Speed(speedEvent, 0);
        r.Files(fileEvent, 0, 0);
        r.Versions(KXTaskEventId::RepairVersions, "-", "-");
    } else {
        r.Empty(KXTaskEventId::FullUpdateStarted);
        r.Speed(speedEvent, 0);
        r.Files(fileEvent, 0, 0);
    }

    const char* defaultName = repair ? "repairGame" : "doUpdateGameByFull";
    const KXEngineResult result = RunLocked(
        task, window, abortEvent, guard, kRepairUrls,
        [&](KXEngineRequest& q) {
            // This worker's update is the full one by definition.
            if (!repair)
                q.updateMode = 1;
            q.onFileProgress = [r, fileEvent](int current, int total) { r.Files(fileEvent, current, total); };
            q.onDownloadProgress = [r, speedEvent](const KXDownloadProgress& p) { r.Speed(speedEvent, p.speedBps); };
            q.onAborted = [r, defaultName](const char* name) { r.Aborted(name, defaultName); };
            q.onVersionInfo = [r, repair](const KXEngineVersionInfo& v) {
                if (repair) {
                    r.Versions(KXTaskEventId::RepairVersions, U8(v.localVersion), U8(v.serverVersion));
                    return;
                }
                KXTaskNotifier n = r.Event(KXTaskEventId::UpdateVersions);
                if (!v.localVersion.empty())
                    n.AddString("patchFrom", U8(v.localVersion));
                if (!v.serverVersion.empty())
                    n.AddString("patchTo", U8(v.serverVersion));
                n.Send();
            };
        },
        [&](Engine& engine) {
            const KXEngineResult res = repair ? engine.DoRepair()
                                              : engine.DoUpdate(static_cast<int>(KXEngineKind::Game));
            if (repair)
                r.Result(res, KXTaskEventId::RepairDone, KXTaskEventId::RepairAborted, KXTaskEventId::RepairFailed);
            else
                r.Result(res, KXTaskEventId::UpdateDone, KXTaskEventId::UpdateAborted, KXTaskEventId::UpdateFailed);
            return res;
        });
    KX_LOG_INFO("KXTaskEngineHelper::RunFullUpdateOrRepairTask done appkey=%s repair=%d result=%s", task.appkey.c_str(),
                repair ? 1 : 0, KXEngineResultName(result));
    return result;
}

KXEngineResult KXTaskEngineHelper::RunPatchUpdateTask(const KXTask& task, HWND window, const KXEventHandle& abortEvent,
                                                      const KXGameRunningGuard& guard)
{
    const Reporter r(window, Utf8StringToCString(task.appkey));
    if (RefuseBadKey(task, r, KXTaskEventId::UpdateFailed, "RunPatchUpdateTask"))
        return KXEngineResult::Unknown;
    r.Empty(KXTaskEventId::PatchUpdateStarted);
    r.Bytes(KXTaskEventId::UpdateDownloadProgress, 0, 0, 0);
    r.Files(KXTaskEventId::UpdateFileProgress, 0, 0);
    r.Versions(KXTaskEventId::UpdateVersions, "-", "-");

    const KXEngineResult result = RunLocked(
        task, window, abortEvent, guard, kUpdateUrls,
        [&r](KXEngineRequest& q) {
            q.updateMode = 0;
            q.onFileProgress = [r](int current, int total) {
                r.Files(KXTaskEventId::UpdateFileProgress, current, total);
            };
            q.onDownloadProgress = [r](const KXDownloadProgress& p) {
                r.Bytes(KXTaskEventId::UpdateDownloadProgress, p.bytesDone, p.bytesTotal, p.speedBps);
            };
            q.onWorkPhase = [r](KXEngineWorkPhase phase) {
                switch (phase) {
                case KXEngineWorkPhase::PatchChecking:
                    r.Empty(KXTaskEventId::PatchChecking);
                    break;
                case KXEngineWorkPhase::PatchDownloading:
                    r.Empty(KXTaskEventId::PatchDownloading);
                    break;
                case KXEngineWorkPhase::PatchUnzipping:
                    r.Empty(KXTaskEventId::PatchUnzipping);
                    break;
                case KXEngineWorkPhase::PatchApplying:
                    r.Empty(KXTaskEventId::PatchApplying);
                    break;
                case KXEngineWorkPhase::PatchCopying:
                    r.Empty(KXTaskEventId::PatchCopying);
                    break;
                default:
                    break;
                }
            };
            q.onAborted = [r](const char* name) { r.Aborted(name, "doUpdateGameByPatch"); };
            q.onVersionInfo = [r](const KXEngineVersionInfo& v) {
                KXTaskNotifier n = r.Event(KXTaskEventId::UpdateVersions);
                n.AddString("localVersion", U8(v.localVersion)).AddString("serverVersion", U8(v.serverVersion));
                if (!v.patchFrom.empty())
                    n.AddString("patchFrom", U8(v.patchFrom));
                if (!v.patchTo.empty())
                    n.AddString("patchTo", U8(v.patchTo));
                n.Send();
            };
        },
        [&r](Engine& engine) {
            const KXEngineResult res = engine.DoUpdate(static_cast<int>(KXEngineKind::Game));
            r.Result(res, KXTaskEventId::UpdateDone, KXTaskEventId::UpdateAborted, KXTaskEventId::UpdateFailed);
            return res;
        });
    KX_LOG_INFO("KXTaskEngineHelper::RunPatchUpdateTask done appkey=%s result=%s", task.appkey.c_str(),
                KXEngineResultName(result));
    return result;
}

KXEngineResult KXTaskEngineHelper::CheckWithRetry(Engine& engine, int kind, const KXSleepFunction& sleep,
                                                  const KXEventHandle& abortEvent)
{
    KXEngineResult result = KXEngineResult::Unknown;
    for (int attempt = 1; attempt <= kCheckAttempts; ++attempt) {
        result = engine.CheckUpdateNeeded(kind);
        if (result != KXEngineResult::ServerVersionFailed || attempt == kCheckAttempts)
            break;
        if (abortEvent && abortEvent->IsSet())
            return KXEngineResult::Aborted;
        if (sleep)
            sleep(kCheckRetryDelayMs);
        else
            KXSleepMs(kCheckRetryDelayMs);
    }
    return result;
}

// Pairs the repair URLs with mode 1, the same pair the full update worker uses, so check and run
// look at the same source. The patch check pairs the update URLs with mode 0 in the same way.
KXEngineResult KXTaskEngineHelper::CheckGameFullUpdateNeeded(const KXTask& task)
{
    std::lock_guard<KXWorkLock> lock(g_gameWorkLock);
    return RunCheck(task, kRepairUrls, 1);
}

KXEngineResult KXTaskEngineHelper::CheckGamePatchUpdateNeeded(const KXTask& task)
{
    std::lock_guard<KXWorkLock> lock(g_gameWorkLock);
    return RunCheck(task, kUpdateUrls, 0);
}

KXEngineResult KXTaskEngineHelper::CheckGameFullUpdateNeededNoLock(const KXTask& task, const KXEventHandle& abortEvent)
{
    return RunCheck(task, kRepairUrls, 1, abortEvent);
}

KXEngineResult KXTaskEngineHelper::CheckGamePatchUpdateNeededNoLock(const KXTask& task, const KXEventHandle& abortEvent)
{
    return RunCheck(task, kUpdateUrls, 0, abortEvent);
}

// Returns an empty string when the program's folder cannot be determined.
std::wstring KXTaskEngineHelper::LauncherProgramPath()
{
    const std::wstring folder = GetParentDirectory(NormalizePathOrModule(L""));
    return folder.empty() ? std::wstring() : PathJoin(folder, L"KXLauncher");
}

void KXTaskEngineHelper::TryCreateLauncherGameShortcut(const KXTask& task)
{
    if (task.createShortcut == 0)
        return;
    if (task.appkey.empty()) {
        KX_LOG_WARN("KXTaskEngineHelper::TryCreateLauncherGameShortcut empty appkey");
        return;
    }
    const std::wstring key = Utf8StringToCString(task.appkey);
    const Json::Value entry = CKXGameDataCenter::Instance().GetMyGameEntry(key);
    std::wstring name = Utf8StringToCString(task.gameName);
    if (name.empty())
        name = Utf8StringToCString(JsonGetString(entry, "gameName", ""));
    const std::wstring iconName = Utf8StringToCString(JsonGetString(entry, "gameIcon", ""));
    if (name.empty()) {
        KX_LOG_WARN("KXTaskEngineHelper::TryCreateLauncherGameShortcut empty gameName appkey=%s", task.appkey.c_str());
        return;
    }

    const std::wstring program = LauncherProgramPath();
    const std::wstring folder = GetParentDirectory(program);
    std::wstring icon;
    if (!iconName.empty() && !SafeJoinPath(PathJoin(folder, L"dest/config"), iconName, icon)) {
        KX_LOG_WARN("KXTaskEngineHelper::TryCreateLauncherGameShortcut unsafe icon appkey=%s icon=%s",
                    task.appkey.c_str(), U8(iconName).c_str());
        icon.clear();
    }
    if (icon.empty()) {
        const std::wstring relative = CKXAppInfo::GetInstance().BuildGameIconPath(key, L"");
        if (!relative.empty())
            icon = PathJoin(folder, relative);
        KX_LOG_INFO("KXTaskEngineHelper::TryCreateLauncherGameShortcut fallback icon appkey=%s path=%s",
                    task.appkey.c_str(), U8(icon).c_str());
    }
    icon = KXEntryIconPath(folder, icon);

    KXShortcutSpec spec;
    spec.m_target = program;
    spec.SetName(name.c_str());
    spec.SetWorkingDirectory(folder.c_str());
    spec.SetArguments((L"-game=\"" + key + L"\"").c_str());
    spec.SetIconLocation(icon.c_str());
    spec.SetDescription(name.c_str());
    spec.m_onlyIfMissing = 0;
    if (spec.CreateAtLocations())
        KX_LOG_INFO("KXTaskEngineHelper::TryCreateLauncherGameShortcut ok appkey=%s name=%s", task.appkey.c_str(),
                    U8(name).c_str());
    else
        KX_LOG_WARN("KXTaskEngineHelper::TryCreateLauncherGameShortcut failed appkey=%s detail=%s", task.appkey.c_str(),
                    U8(spec.LastError()).c_str());
}
