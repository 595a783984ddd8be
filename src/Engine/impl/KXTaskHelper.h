#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "Engine/impl/KXTask.h"
#include "Engine/impl/KXTaskThread.h"
#include "Engine/impl/KXWorkLock.h"
#include "platform/msg/KXMsgTypes.h"
#include "platform/sync/KXEvent.h"

// The launcher's task layer: the queue of game tasks, the queue of initial update checks
// and the three threads that run them (init checks, worker, and the resource loop that
// runs a silent resource update at once and then every 300000 ms). Workers report to the
// target window only by task events (KXTaskNotifier); the windows queue tasks, read the
// busy flags, answer the game-running question and stop the layer at exit. What a taken
// task does comes through the Dispatch seam below (SetDispatch); without one a taken task
// does nothing.
//
// Ownership: the threads keep the object alive (it must be owned by a shared_ptr to be
// started; Instance and Create are), so a thread that a forced Shutdown gives up on never
// meets a freed object. Should such a thread still run when the process ends, the process
// ends at once after a log line instead of tearing down what the thread still uses.
class KXTaskHelper : public std::enable_shared_from_this<KXTaskHelper> {
public:
    // What a taken task does. The worker, init-check and resource loop threads call it;
    // the dispatch table, the update checks, the game-running guard and the silent updates
    // are written against this seam. Every call runs on the calling thread, without the
    // layer's lock held, and may send task events, call AddTask and TakeInitCancel, and
    // use CancelEvent as its engine request's abort event. A wait inside a dispatch (the
    // game-running question) should also watch CancelEvent: Shutdown sets it before it
    // waits for the worker.
    class Dispatch {
    public:
        virtual ~Dispatch() = default;
        // Worker thread: one main task.
        virtual void DispatchTask(KXTaskHelper& helper, const KXTask& task) = 0;
        // Init-check thread: one "DoInitGameUpdateAction" task.
        virtual void DispatchDoInitGameUpdateAction(KXTaskHelper& helper, const KXTask& task) = 0;
        // Resource loop thread, at start and every pollIntervalMs.
        virtual void RunSilentResourceUpdateOnce(KXTaskHelper& helper) = 0;
        // Worker thread after its task when a launcher check was deferred (the resource
        // loop calls it from its own RunSilentResourceUpdateOnce).
        virtual void TrySilentLauncherUpdateCheck(KXTaskHelper& helper) = 0;
    };

    static constexpr uint32_t kPollIntervalMs = 300000;
    static constexpr uint32_t kForcedWaitMs = 2000;

    // The launcher-wide object, made on first use and never destroyed.
    static KXTaskHelper& Instance();
    // A separate object (the loading dialog's, whose threads never run).
    static std::shared_ptr<KXTaskHelper> Create();

    KXTaskHelper();
    ~KXTaskHelper();
    KXTaskHelper(const KXTaskHelper&) = delete;
    KXTaskHelper& operator=(const KXTaskHelper&) = delete;

    void SetDispatch(std::shared_ptr<Dispatch> dispatch);
    void SetNotifyWindow(HWND window);
    HWND NotifyWindow() const;

    void StartLoop();
    void AddTask(const KXTask& task);
    bool AddInitTask(const KXTask& task);
    void ClearTasks();
    // Drops the queued tasks of one game and stops its running task; other games' tasks stay.
    void ClearTasksOf(const std::string& appkey);
    bool TakeInitCancel(const std::string& appkey);
    void NotifyTaskCancelled(const KXTask& task);
    // Waits for the thread to end while dispatching the calling thread's messages (the
    // threads send task events to its windows); KXEvent::kInfinite waits without limit.
    // A null thread gives true.
    bool WaitForThreadIdle(const std::shared_ptr<KXTaskThread>& thread, uint32_t timeoutMs);
    void Shutdown();

    // The calls of the dispatch seam; they do nothing without one.
    void DispatchTask(const KXTask& task);
    void DispatchDoInitGameUpdateAction(const KXTask& task);
    void RunSilentResourceUpdateOnce();
    void TrySilentLauncherUpdateCheck();

    // The state the windows and the dispatch read and write, each under the lock.
    bool WorkerBusy() const;
    bool InitRunning() const;
    // The close request's test: a main task or an initial check is running.
    bool IsBusy() const;
    bool LauncherUpdateNotified() const;
    void SetLauncherUpdateNotified(bool notified);
    bool LauncherCheckDeferred() const;
    void SetLauncherCheckDeferred(bool deferred);
    void SetForceShutdown(bool force);
    bool LoopStarted() const;
    uint32_t PollIntervalMs() const;
    // The running main task's abort event (null before StartLoop).
    KXEventHandle CancelEvent() const;
    // The user's answer to the game-running question: end the game or keep it.
    KXEventHandle GameKillEvent() const;
    KXEventHandle GameKeepEvent() const;

private:
    void InitCheckThreadMain(std::shared_ptr<KXTaskHelper> self, KXEventHandle work, KXEventHandle stop);
    void WorkerThreadMain(std::shared_ptr<KXTaskHelper> self, KXEventHandle work, KXEventHandle stop);
    void LoopThreadMain(std::shared_ptr<KXTaskHelper> self, KXEventHandle stop);
    // Waits for one thread of Shutdown; a thread given up on is detached.
    void StopThread(std::shared_ptr<KXTaskThread> KXTaskHelper::*member, bool forced, const char* forcedWarning);
    std::shared_ptr<Dispatch> CurrentDispatch() const;

    HWND m_notifyWindow;
    mutable std::recursive_mutex m_lock;
    std::deque<KXTask> m_mainQueue;
    std::deque<KXTask> m_initQueue;
    KXEventHandle m_mainWorkEvent;
    KXEventHandle m_workerStopEvent;
    std::shared_ptr<KXTaskThread> m_workerThread;
    KXEventHandle m_initWorkEvent;
    KXEventHandle m_initStopEvent;
    std::shared_ptr<KXTaskThread> m_initThread;
    KXEventHandle m_cancelEvent;
    KXEventHandle m_gameKillEvent;
    KXEventHandle m_gameKeepEvent;
    bool m_workerBusy = false;
    std::string m_workerAppkey;
    bool m_initRunning = false;
    bool m_initCancelRequested = false;
    std::wstring m_initRunningAppkey;
    bool m_launcherCheckDeferred = false;
    bool m_launcherUpdateNotified = false;
    bool m_loopStarted = false;
    bool m_forceShutdown = false;
    uint32_t pollIntervalMs = 0;
    KXEventHandle m_loopStopEvent;
    std::shared_ptr<KXTaskThread> m_loopThread;
    std::shared_ptr<Dispatch> m_dispatch;
};
