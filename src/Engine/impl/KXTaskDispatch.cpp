/*
 * Routes launcher tasks to the engine workers and tells the notify window what happened. Queued
 * tasks enter through DispatchTask, which picks a handler by event name; game handlers check the
 * arguments first and settle a running game through WaitGameExit before changing files. The init
 * check has its own entry and does not update by itself: it queues a DoGameUpdateAction task when
 * an update is due and wanted. The silent path works without a window for its workers, updates the
 * launcher's resources and ends with a launcher check that one thread at a time may run.
 */
#include "Engine/impl/KXTaskDispatch.h"

#include <vector>

#include "Engine/impl/KXTaskEventId.h"
#include "Engine/impl/KXTaskNotifier.h"
#include "Engine/impl/KXTaskResourceImpl.h"
#include "Shell/KXProcessUtil.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "dataCenter/KXGameDataCenter.h"
#include "platform/msg/KXMessageCore.h"

using namespace KXEngine;

namespace {

// Passed for each process that is ended, not shared by the whole group.
constexpr int kKillWaitMs = 5000;

// Used for the launcher and its resources: a local version that cannot be determined counts as
// due, so an update can put it right. Game checks do not use this and accept UpdateNeeded alone.
bool IsDue(KXEngineResult r)
{
    return r == KXEngineResult::UpdateNeeded || r == KXEngineResult::LocalVersionFailed;
}

// Reports a task that was refused here, before a worker took over. The resultCode is 19 for each
// such refusal, so the receiver has to tell the causes apart by detail, for example "invalid_args"
// or "game_running".
void SendFailed(HWND window, UINT id, const KXTask& task, const char* detail, bool withPreviousStatus = false)
{
    KXTaskNotifier n(window, id, Utf8StringToCString(task.appkey));
    n.AddString("result", "failed").AddString("detail", detail);
    if (withPreviousStatus)
        n.AddInt64("previousGameStatus", task.previousGameStatus);
    n.AddInt64("resultCode", static_cast<int>(KXEngineResult::Unknown)).Send();
}

// The launcher's resource workers and launcher check.
class LauncherResourceWork : public KXTaskDispatch::ResourceWork {
public:
    KXEngineResult CheckNeedUpdate(HWND window, int kind) override
    {
        return KXTaskResourceImpl::CheckNeedUpdate(window, kind);
    }
    KXEngineResult Update(HWND window, int kind, bool restoreOnFailure) override
    {
        return KXTaskResourceImpl::Update(window, kind, restoreOnFailure);
    }
    KXEngineResult CheckLauncherUpdateNeeded(HWND window) override
    {
        return KXTaskResourceImpl::CheckLauncherUpdateNeeded(window);
    }
};

} // namespace

std::shared_ptr<KXTaskDispatch::ResourceWork> KXTaskDispatch::DefaultResourceWork()
{
    return std::make_shared<LauncherResourceWork>();
}

// A caller may supply its own ResourceWork to replace the launcher's real workers. Null selects
// the default, so the later calls through m_resources need no null test.
KXTaskDispatch::KXTaskDispatch(std::shared_ptr<ResourceWork> resources)
    : m_resources(resources ? std::move(resources) : DefaultResourceWork())
{
}

// Wraps WaitGameExit for the workers, with the same meaning: true while the game still stands in
// the way, false when work may go on. A call can block until the user answers the prompt.
KXGameRunningGuard KXTaskDispatch::Guard(KXTaskHelper& helper)
{
    // Used only while the worker's run lasts, inside a call that holds the helper.
    return [this, h = &helper](const char* appkey) { return WaitGameExit(*h, appkey); };
}

// Names must match exactly, including case. An unknown name is only logged and the window hears
// nothing. DoInitGameUpdateAction is not handled here; it has its own method,
// DispatchDoInitGameUpdateAction.
void KXTaskDispatch::DispatchTask(KXTaskHelper& helper, const KXTask& task)
{
    const std::string& name = task.eventName;
    if (name == "installGame")
        DispatchInstallGame(helper, task);
    else if (name == "DoGameUpdateAction")
        DispatchDoGameUpdateAction(helper, task);
    else if (name == "doUpdateGameByPatch")
        DispatchUpdateGame(helper, task, false);
    else if (name == "doUpdateGameByFull")
        DispatchUpdateGame(helper, task, true);
    else if (name == "repairGame")
        DispatchRepairGame(helper, task);
    else if (name == "checkLauncherUpdate")
        DispatchCheckLauncherUpdate(helper);
    else
        KX_LOG_WARN("KXTaskHelper::DispatchTask unknown event=%s", name.c_str());
}

void KXTaskDispatch::DispatchInstallGame(KXTaskHelper& helper, const KXTask& task)
{
    if (!HasValidGameArgs(task)) {
        KX_LOG_ERROR("KXTaskHelper::DispatchInstallGame invalid appkey=%s path=%s", task.appkey.c_str(),
                     task.installPath.c_str());
        SendFailed(helper.NotifyWindow(), KXTaskEventId::InstallFailed, task, "invalid_args");
        return;
    }
    // A failed install ends the task without a shortcut and without an update check. No event is
    // sent from here in that case.
    if (Install(helper, task) != KXEngineResult::Success)
        return;
    KXTaskEngineHelper::TryCreateLauncherGameShortcut(task);
    // The follow-up uses the same task, so its updateType must be 0 or 1. With the default of -1
    // the game is installed and gets its shortcut, but the update check stops with an error in the
    // log.
    DispatchDoGameUpdateAction(helper, task);
}

void KXTaskDispatch::DispatchDoGameUpdateAction(KXTaskHelper& helper, const KXTask& task)
{
    if (!HasValidGameArgs(task)) {
        KX_LOG_ERROR("KXTaskHelper::DispatchDoGameUpdateAction invalid appkey=%s path=%s", task.appkey.c_str(),
                     task.installPath.c_str());
        return;
    }
    // Tested before the first event goes out, so a task with a wrong type does not start a check
    // on the window's side.
    if (task.updateType != 0 && task.updateType != 1) {
        KX_LOG_ERROR("KXTaskHelper::DispatchDoGameUpdateAction invalid updateType=%d appkey=%s", task.updateType,
                     task.appkey.c_str());
        return;
    }
    const bool needed = NotifyInitCheck(helper, task);
    // With autoUpdate 0 the task ends after reporting the check, and the update is left to a later
    // request.
    if (!needed || task.autoUpdate == 0)
        return;
    // Asked only once an update is really about to run, so a user whose game is up to date is not
    // prompted to close it.
    if (WaitGameExit(helper, task.appkey.c_str())) {
        SendFailed(helper.NotifyWindow(), KXTaskEventId::UpdateFailed, task, "game_running");
        return;
    }
    const KXTask copy = task;
    DoUpdate(helper, static_cast<int>(KXEngineKind::Game), copy);
}

// Runs an update that was asked for explicitly, so there is no check beforehand to see whether one
// is due. The full flag decides the type and overrides whatever the queued task held; even the
// default of -1 works here.
void KXTaskDispatch::DispatchUpdateGame(KXTaskHelper& helper, const KXTask& task, bool full)
{
    if (!HasValidGameArgs(task)) {
        SendFailed(helper.NotifyWindow(), KXTaskEventId::UpdateFailed, task, "invalid_args");
        return;
    }
    if (WaitGameExit(helper, task.appkey.c_str())) {
        SendFailed(helper.NotifyWindow(), KXTaskEventId::UpdateFailed, task, "game_running");
        return;
    }
    KXTask copy = task;
    copy.updateType = full ? 1 : 0;
    DoUpdate(helper, static_cast<int>(KXEngineKind::Game), copy);
}

void KXTaskDispatch::DispatchRepairGame(KXTaskHelper& helper, const KXTask& task)
{
    if (!HasValidGameArgs(task)) {
        SendFailed(helper.NotifyWindow(), KXTaskEventId::RepairFailed, task, "invalid_args");
        return;
    }
    if (WaitGameExit(helper, task.appkey.c_str())) {
        // This refusal carries previousGameStatus, which the one for invalid arguments does not.
        SendFailed(helper.NotifyWindow(), KXTaskEventId::RepairFailed, task, "game_running", true);
        return;
    }
    // The flag true selects repair in the worker that DoUpdate calls with false for a full update.
    // The guard goes along as well, so the worker can ask again if the game is started after the
    // test above.
    const KXEngineResult result = KXTaskEngineHelper::RunFullUpdateOrRepairTask(task, true, helper.NotifyWindow(),
                                                                                helper.CancelEvent(), Guard(helper));
    // A repaired game goes straight on to the update check, which again needs an updateType of 0
    // or 1.
    if (result == KXEngineResult::Success)
        DispatchDoGameUpdateAction(helper, task);
}

void KXTaskDispatch::DispatchCheckLauncherUpdate(KXTaskHelper& helper)
{
    // The empty task is enough because this kind does not read it. The handler only announces that
    // an update is due; it does not start one.
    if (IsDue(CheckNeedUpdate(helper, static_cast<int>(KXEngineKind::LauncherUpdate), KXTask())))
        KXTaskNotifier(helper.NotifyWindow(), KXTaskEventId::LauncherUpdateNeeded, std::wstring()).Send();
}

// Only checks and reports; the update itself goes to the main queue through AddTask instead of
// running here. Invalid arguments or an updateType other than 0 and 1 end it before the first
// event.
void KXTaskDispatch::DispatchDoInitGameUpdateAction(KXTaskHelper& helper, const KXTask& task)
{
    if (!HasValidGameArgs(task)) {
        KX_LOG_ERROR("KXTaskHelper::DispatchDoInitGameUpdateAction invalid appkey=%s path=%s", task.appkey.c_str(),
                     task.installPath.c_str());
        return;
    }
    if (task.updateType != 0 && task.updateType != 1) {
        KX_LOG_ERROR("KXTaskHelper::DispatchDoInitGameUpdateAction invalid updateType=%d appkey=%s", task.updateType,
                     task.appkey.c_str());
        return;
    }
    const std::wstring key = Utf8StringToCString(task.appkey);
    const HWND window = helper.NotifyWindow();
    KX_LOG_INFO("KXTaskHelper::DispatchDoInitGameUpdateAction begin appkey=%s autoUpdate=%d updateType=%d",
                task.appkey.c_str(), task.autoUpdate, task.updateType);
    KXTaskNotifier(window, KXTaskEventId::UpdateCheckStarted, key).Send();
    const KXEngineResult result = CheckNeedUpdate(helper, static_cast<int>(KXEngineKind::Game), task);
    const bool needed = result == KXEngineResult::UpdateNeeded;
    KX_LOG_INFO("KXTaskHelper::DispatchDoInitGameUpdateAction check result=%s needed=%d appkey=%s",
                KXEngineResultName(result), needed ? 1 : 0, task.appkey.c_str());
    // Looked at after the check, so a cancel does not cut the check short here but replaces its
    // result: the window gets TaskCancelled instead of UpdateCheckResult, and nothing is queued.
    if (helper.TakeInitCancel(task.appkey)) {
        KX_LOG_INFO("KXTaskHelper::DispatchDoInitGameUpdateAction cancelled appkey=%s", task.appkey.c_str());
        KXTaskNotifier(window, KXTaskEventId::TaskCancelled, key)
            .AddString("eventName", "DoInitGameUpdateAction")
            .Send();
        return;
    }
    KXTaskNotifier(window, KXTaskEventId::UpdateCheckResult, key)
        .AddInt64("needed", needed ? 1 : 0)
        .AddInt64("updateMode", task.updateType)
        .AddInt64("autoUpdate", task.autoUpdate)
        .Send();
    if (needed && task.autoUpdate != 0) {
        KX_LOG_INFO("KXTaskHelper::DispatchDoInitGameUpdateAction enqueue DoGameUpdateAction appkey=%s",
                    task.appkey.c_str());
        // When its turn comes, the queued task runs the check again through NotifyInitCheck, so
        // the window sees a second pair of check events and the update rests on the state at that
        // time.
        KXTask next = task;
        next.eventName = "DoGameUpdateAction";
        helper.AddTask(next);
    } else {
        KX_LOG_INFO("KXTaskHelper::DispatchDoInitGameUpdateAction done without enqueue appkey=%s needed=%d "
                    "autoUpdate=%d",
                    task.appkey.c_str(), needed ? 1 : 0, task.autoUpdate);
    }
}

// Sends the start event and the result event as a pair around the check. Every result other than
// UpdateNeeded, a failed check included, goes out as needed 0 and returns false.
bool KXTaskDispatch::NotifyInitCheck(KXTaskHelper& helper, const KXTask& task)
{
    const std::wstring key = Utf8StringToCString(task.appkey);
    KXTaskNotifier(helper.NotifyWindow(), KXTaskEventId::UpdateCheckStarted, key).Send();
    const bool needed = CheckNeedUpdate(helper, static_cast<int>(KXEngineKind::Game), task) ==
                        KXEngineResult::UpdateNeeded;
    KXTaskNotifier(helper.NotifyWindow(), KXTaskEventId::UpdateCheckResult, key)
        .AddInt64("needed", needed ? 1 : 0)
        .AddInt64("updateMode", task.updateType)
        .AddInt64("autoUpdate", task.autoUpdate)
        .Send();
    return needed;
}

// Chooses the check by kind and, for a game, by updateType: 0 asks about a patch update, 1 about a
// full one. GameResource ends in the default branch with Unknown; RunSilentResourceUpdateOnce asks
// m_resources directly for that kind.
KXEngineResult KXTaskDispatch::CheckNeedUpdate(KXTaskHelper& helper, int kind, const KXTask& task)
{
    switch (kind) {
    case static_cast<int>(KXEngineKind::Game):
        if (!HasValidGameArgs(task)) {
            KX_LOG_WARN("KXTaskHelper::CheckNeedUpdate Game invalid appkey=%s path=%s", task.appkey.c_str(),
                        task.installPath.c_str());
            return KXEngineResult::Unknown;
        }
        if (task.updateType == 0)
            return KXTaskEngineHelper::CheckGamePatchUpdateNeeded(task);
        if (task.updateType == 1)
            return KXTaskEngineHelper::CheckGameFullUpdateNeeded(task);
        KX_LOG_WARN("KXTaskHelper::CheckNeedUpdate Game invalid updateType=%d appkey=%s", task.updateType,
                    task.appkey.c_str());
        return KXEngineResult::Unknown;
    case static_cast<int>(KXEngineKind::LauncherUpdate):
        return m_resources->CheckLauncherUpdateNeeded(helper.NotifyWindow());
    case static_cast<int>(KXEngineKind::BaseResource):
        return m_resources->CheckNeedUpdate(helper.NotifyWindow(), kind);
    default:
        KX_LOG_WARN("KXTaskHelper::CheckNeedUpdate invalid kind=%d", kind);
        return KXEngineResult::Unknown;
    }
}

// Makes the same choice by updateType as the Game case of CheckNeedUpdate, but needs no helper:
// the caller supplies the event that can abort the check. Launcher and resource kinds cannot be
// asked for here.
KXEngineResult KXTaskDispatch::CheckNeedUpdateNoLock(const KXTask& task, const KXEventHandle& abortEvent)
{
    if (!HasValidGameArgs(task)) {
        KX_LOG_WARN("KXTaskHelper::CheckNeedUpdateNoLock Game invalid appkey=%s path=%s", task.appkey.c_str(),
                    task.installPath.c_str());
        return KXEngineResult::Unknown;
    }
    if (task.updateType == 0)
        return KXTaskEngineHelper::CheckGamePatchUpdateNeededNoLock(task, abortEvent);
    if (task.updateType == 1)
        return KXTaskEngineHelper::CheckGameFullUpdateNeededNoLock(task, abortEvent);
    KX_LOG_WARN("KXTaskHelper::CheckNeedUpdateNoLock Game invalid updateType=%d appkey=%s", task.updateType,
                task.appkey.c_str());
    return KXEngineResult::Unknown;
}

// Chooses the worker by kind. The handlers in this class do not look at the returned result, so a
// new failure case added here would go unnoticed by the window unless it sends an event.
// LauncherUpdate is not accepted and gives Unknown.
KXEngineResult KXTaskDispatch::DoUpdate(KXTaskHelper& helper, int kind, const KXTask& task)
{
    switch (kind) {
    case static_cast<int>(KXEngineKind::Game):
        if (!HasValidGameArgs(task)) {
            KX_LOG_WARN("KXTaskHelper::DoUpdate Game invalid appkey=%s path=%s", task.appkey.c_str(),
                        task.installPath.c_str());
            return KXEngineResult::Unknown;
        }
        if (task.updateType == 0)
            return KXTaskEngineHelper::RunPatchUpdateTask(task, helper.NotifyWindow(), helper.CancelEvent(),
                                                          Guard(helper));
        if (task.updateType == 1)
            return KXTaskEngineHelper::RunFullUpdateOrRepairTask(task, false, helper.NotifyWindow(),
                                                                 helper.CancelEvent(), Guard(helper));
        KX_LOG_WARN("KXTaskHelper::DoUpdate Game invalid updateType=%d appkey=%s", task.updateType,
                    task.appkey.c_str());
        return KXEngineResult::Unknown;
    case static_cast<int>(KXEngineKind::BaseResource):
    case static_cast<int>(KXEngineKind::GameResource):
        // The only place where restoreOnFailure of a task is read; game updates do not use it.
        return m_resources->Update(helper.NotifyWindow(), kind, task.restoreOnFailure);
    default:
        KX_LOG_WARN("KXTaskHelper::DoUpdate invalid kind=%d", kind);
        return KXEngineResult::Unknown;
    }
}

KXEngineResult KXTaskDispatch::Install(KXTaskHelper& helper, const KXTask& task)
{
    if (!HasValidGameArgs(task)) {
        KX_LOG_WARN("KXTaskHelper::Install Game invalid appkey=%s path=%s", task.appkey.c_str(),
                    task.installPath.c_str());
        return KXEngineResult::Unknown;
    }
    return KXTaskEngineHelper::RunInstallTask(task, helper.NotifyWindow(), helper.CancelEvent(), Guard(helper));
}

// Returns true when the work must not go on and false when it may. False means there is no key, no
// known run command, no running process, or that the user agreed and the processes are gone.
// Anything else, such as a refusal, a cancel or a failed kill, gives true. Blocks the calling
// thread while the prompt is open.
bool KXTaskDispatch::WaitGameExit(KXTaskHelper& helper, const char* appkey)
{
    if (!appkey || !*appkey)
        return false;
    const std::wstring key = Utf8StringToCString(appkey);
    const std::wstring runBin = CKXGameDataCenter::Instance().GetGameRunBin(key);
    if (runBin.empty())
        return false;
    std::vector<pid_t> pids;
    // The run command may carry arguments, but processes are matched by the path of their program,
    // so the arguments are cut off first.
    FindProcessIdsByImagePath(StripCommandArguments(runBin), pids);
    if (pids.empty())
        return false;

    const KXEventHandle kill = helper.GameKillEvent();
    const KXEventHandle keep = helper.GameKeepEvent();
    const KXEventHandle cancel = helper.CancelEvent();
    // Without these events no answer could arrive, so the work is refused instead of waiting.
    if (!kill || !keep) {
        KX_LOG_WARN("KXTaskHelper::WaitGameExit no decision events appkey=%s", appkey);
        return true;
    }
    // An answer left over from an earlier question must not decide this one.
    kill->Reset();
    keep->Reset();
    // Sent only after both resets, since resetting later could wipe out a quick answer. If the
    // prompt cannot be delivered, nobody could reply, so the method returns at once and does not
    // enter the wait.
    if (!KXTaskNotifier(helper.NotifyWindow(), KXTaskEventId::GameRunningPrompt, key).Send()) {
        KX_LOG_WARN("KXTaskHelper::WaitGameExit prompt not delivered appkey=%s", appkey);
        return true;
    }
    KX_LOG_INFO("KXTaskHelper::WaitGameExit waiting for the user appkey=%s processes=%u", appkey,
                static_cast<unsigned>(pids.size()));
    // The cancel event ends the wait too: ClearTasks and Shutdown set it.
    const int answer = KXEvent::WaitAny({kill.get(), keep.get(), cancel.get()});
    // The position in the list above is the answer: 0 is kill, 1 keep and 2 cancel. Testing for
    // anything but 0 means that only a clear yes ends the game; the order of the list must
    // therefore stay as it is.
    if (answer != 0) {
        KX_LOG_INFO("KXTaskHelper::WaitGameExit keep appkey=%s answer=%d", appkey, answer);
        return true;
    }
    const bool ended = KillGameProcesses(runBin);
    KX_LOG_INFO("KXTaskHelper::WaitGameExit kill appkey=%s ended=%d", appkey, ended ? 1 : 0);
    // Agreeing is not enough: if a process survives, the work is still refused.
    return !ended;
}

// Returns true when no process of the program is left, which includes an empty command and a game
// that has already exited.
bool KXTaskDispatch::KillGameProcesses(const std::wstring& runCommand)
{
    const std::wstring exe = StripCommandArguments(runCommand);
    if (exe.empty())
        return true;
    std::vector<KXProcessRef> processes;
    // Looked up again instead of reusing the ids found before the prompt: the user may have taken
    // long to answer, and by then processes may have ended or new ones started.
    FindProcessesByImagePath(exe, processes);
    if (processes.empty())
        return true;
    for (const KXProcessRef& process : processes) {
        // The first failure stops the loop, and the processes after it are not touched.
        if (!KXEndProcess(process, exe, kKillWaitMs)) {
            KX_LOG_WARN("KXTaskHelper::KillGameProcesses failed pid=%d", static_cast<int>(process.pid));
            return false;
        }
    }
    // A second look catches processes that appeared while the others were being ended, for example
    // one started by the game itself.
    std::vector<pid_t> pids;
    FindProcessIdsByImagePath(exe, pids);
    return pids.empty();
}

void KXTaskDispatch::RunSilentResourceUpdateOnce(KXTaskHelper& helper)
{
    KX_LOG_INFO("KXTaskHelper RunSilentResourceUpdateOnce begin");
    bool anyUpdated = false;
    struct {
        KXEngineKind kind;
        const char* checkLine;
        const char* updateLine;
    } const kinds[] = {
        {KXEngineKind::BaseResource, "KXTaskHelper BaseRes check result=%s", "KXTaskHelper BaseRes update result=%s"},
        {KXEngineKind::GameResource, "KXTaskHelper GameRes check result=%s", "KXTaskHelper GameRes update result=%s"},
    };
    // The kinds are independent: a failed check or update of the first does not keep the second
    // from being tried.
    for (const auto& k : kinds) {
        const KXEngineResult r = m_resources->CheckNeedUpdate(HWND{}, static_cast<int>(k.kind));
        KX_LOG_INFO(k.checkLine, KXEngineResultName(r));
        if (!IsDue(r))
            continue;
        // The last argument asks for the snapshot to be restored on failure, since nobody is
        // watching a silent update. The empty window handle keeps its events away from the user.
        const KXEngineResult u = m_resources->Update(HWND{}, static_cast<int>(k.kind), true);
        KX_LOG_INFO(k.updateLine, KXEngineResultName(u));
        if (u == KXEngineResult::Success)
            anyUpdated = true;
    }
    // Fetched after the updates, which may take a while, so the handle is the current one. If both
    // kinds were updated, the window still gets a single message.
    const HWND window = helper.NotifyWindow();
    if (anyUpdated && IsWindow(window))
        PostMessage(window, KXTaskEventId::ResourcesUpdated, 0, 0);
    TrySilentLauncherUpdateCheck(helper);
    KX_LOG_INFO("KXTaskHelper RunSilentResourceUpdateOnce done anyUpdated=%d", anyUpdated ? 1 : 0);
}

void KXTaskDispatch::TrySilentLauncherUpdateCheck(KXTaskHelper& helper)
{
    // The resource loop and the worker (a deferred check) may both come here; only one
    // checks, so the result is posted once.
    if (m_launcherCheckRunning.exchange(true))
        return;
    // Clears the flag on every way out of the method. It must be declared after the exchange has
    // succeeded: placed earlier, a thread that was turned away would clear the flag of the one
    // still checking.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag.store(false); }
    } release{m_launcherCheckRunning};

    // Once the window has been told, further checks are skipped until the flag is cleared.
    if (helper.LauncherUpdateNotified())
        return;
    // While a game task runs, the check is only marked as deferred and left for a later call.
    if (helper.IsBusy()) {
        helper.SetLauncherCheckDeferred(true);
        KX_LOG_DEBUG("TrySilentLauncherUpdateCheck deferred, game task running");
        return;
    }
    helper.SetLauncherCheckDeferred(false);
    const KXEngineResult r = m_resources->CheckLauncherUpdateNeeded(HWND{});
    KX_LOG_INFO("TrySilentLauncherUpdateCheck result=%s", KXEngineResultName(r));
    const HWND window = helper.NotifyWindow();
    // If the window is gone, the notified flag stays unset, so a later call can check and announce
    // again.
    if (!IsDue(r) || !IsWindow(window))
        return;
    // Marked before the post: the window clears the flag when it handles the message.
    helper.SetLauncherUpdateNotified(true);
    // A failed post takes the mark back; otherwise the update would count as announced and later
    // calls would stay silent about it.
    if (!PostMessage(window, KXTaskEventId::LauncherUpdateNeeded, 0, 0))
        helper.SetLauncherUpdateNotified(false);
}
