#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "Engine/KXEngineTypes.h"
#include "Engine/impl/KXTask.h"
#include "Engine/impl/KXTaskEngineHelper.h"
#include "Engine/impl/KXTaskHelper.h"
#include "platform/msg/KXMsgTypes.h"

// What the task layer's threads do with a task: the dispatch table of the worker, the
// initial update check, the update checks and runs by kind, the install run, the guard
// that asks the user before a running game is touched, and the silent resource update
// and launcher check of the resource loop. Everything runs on the calling thread and
// reports to the helper's window; the game work is KXTaskEngineHelper's, the resource
// work and the launcher check are ResourceWork's.
//
// Kinds of CheckNeedUpdate and DoUpdate: 0 game (by the task's updateType), 1 launcher,
// 2 base resources, 3 game resources. A game check counts an update as due on 17 only, a
// launcher or resource check on 17 or 11.
class KXTaskDispatch : public KXTaskHelper::Dispatch {
public:
    // The resource workers and the launcher's own update check.
    class ResourceWork {
    public:
        virtual ~ResourceWork() = default;
        virtual KXEngine::KXEngineResult CheckNeedUpdate(HWND window, int kind) = 0;
        virtual KXEngine::KXEngineResult Update(HWND window, int kind, bool restoreOnFailure) = 0;
        virtual KXEngine::KXEngineResult CheckLauncherUpdateNeeded(HWND window) = 0;
    };
    // The launcher's own resource workers.
    static std::shared_ptr<ResourceWork> DefaultResourceWork();

    explicit KXTaskDispatch(std::shared_ptr<ResourceWork> resources = nullptr);

    // The task layer's seam.
    void DispatchTask(KXTaskHelper& helper, const KXTask& task) override;
    void DispatchDoInitGameUpdateAction(KXTaskHelper& helper, const KXTask& task) override;
    void RunSilentResourceUpdateOnce(KXTaskHelper& helper) override;
    void TrySilentLauncherUpdateCheck(KXTaskHelper& helper) override;

    void DispatchInstallGame(KXTaskHelper& helper, const KXTask& task);
    void DispatchDoGameUpdateAction(KXTaskHelper& helper, const KXTask& task);
    void DispatchUpdateGame(KXTaskHelper& helper, const KXTask& task, bool full);
    void DispatchRepairGame(KXTaskHelper& helper, const KXTask& task);
    void DispatchCheckLauncherUpdate(KXTaskHelper& helper);
    // 0x4B0F, the game check, 0x4B10; true when the check answered 17.
    bool NotifyInitCheck(KXTaskHelper& helper, const KXTask& task);

    KXEngine::KXEngineResult CheckNeedUpdate(KXTaskHelper& helper, int kind, const KXTask& task);
    // The game check without g_gameWorkLock (start and end of a game); abortEvent (may be
    // null) ends it early with Aborted.
    static KXEngine::KXEngineResult CheckNeedUpdateNoLock(const KXTask& task,
                                                          const KXEventHandle& abortEvent = nullptr);
    KXEngine::KXEngineResult DoUpdate(KXTaskHelper& helper, int kind, const KXTask& task);
    KXEngine::KXEngineResult Install(KXTaskHelper& helper, const KXTask& task);

    // The guard: true when the game still runs after the user was asked (or could not be
    // asked). Matches the program of the game's run command, not its arguments.
    bool WaitGameExit(KXTaskHelper& helper, const char* appkey);
    // Ends every process of the program (arguments of the command are ignored); true when
    // none is left.
    static bool KillGameProcesses(const std::wstring& runCommand);
    // WaitGameExit bound to the helper, for the workers' requests.
    KXGameRunningGuard Guard(KXTaskHelper& helper);

    static bool HasValidGameArgs(const KXTask& task) { return !task.appkey.empty() && !task.installPath.empty(); }

private:
    std::shared_ptr<ResourceWork> m_resources;
    // One silent launcher check at a time, so its result is posted once.
    std::atomic<bool> m_launcherCheckRunning{false};
};
