/*
 * Moves queued tasks from the caller's thread to the threads that run them. AddTask and
 * AddInitTask push under m_lock and set a work event; the matching thread wakes, takes tasks until
 * its queue is empty, marks itself busy and hands each one to the Dispatch object. A third thread
 * has no queue and works on a timer. Main tasks are cancelled through m_cancelEvent, init checks
 * through a flag that TakeInitCancel hands out once. Nothing is taken before StartLoop; Shutdown
 * ends the threads in a fixed order, after which StartLoop can begin afresh.
 */
#include "Engine/impl/KXTaskHelper.h"

#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "Download/AutoDownload_CurlEx.h"
#include "Engine/impl/KXTaskDispatch.h"
#include "Engine/impl/KXTaskEventId.h"
#include "Engine/impl/KXTaskNotifier.h"
#include "common/KXLog.h"
#include "common/KXStringUtil.h"
#include "platform/msg/KXMessageCore.h"

namespace {

// The one event name AddInitTask accepts. The init thread sends whatever is in its queue to
// DispatchDoInitGameUpdateAction without looking at the name, so the test at the door is what
// keeps other tasks out.
const char kInitEventName[] = "DoInitGameUpdateAction";

// Static destructors must not run under a task thread that is still inside an engine
// operation (a forced shutdown gave up on it, or nobody stopped the layer): the process
// then ends at once with its exit status. Log lines are written through at once, so none
// is lost.
void EndProcessIfTaskThreadsRun(int status, void*)
{
    // With no task thread left the handler does nothing, and the normal exit goes on through the
    // remaining handlers and destructors.
    if (KXTaskThread::RunningCount() == 0)
        return;
    KX_LOG_WARN("KXTaskHelper task threads still running at exit, ending the process status=%d", status);
    CAutoDownload_CurlEx::EndAllTransfers();
    // _exit runs no further exit handlers or static destructors, so whatever must still happen has
    // to come before it. It passes on the status, so the parent process sees the exit code it
    // would have seen anyway.
    _exit(status);
}

void WatchProcessExit()
{
    // StartLoop comes here on each start, also on one after a Shutdown, and the flag keeps the
    // handler from being registered twice. on_exit hands the exit status to its handler, which
    // atexit does not. Exit handlers run in reverse order of registration, so this one comes
    // before the destructors of statics that were built before the first start.
    static std::once_flag once;
    std::call_once(once, [] { on_exit(EndProcessIfTaskThreadsRun, nullptr); });
}

} // namespace

KXTaskHelper& KXTaskHelper::Instance()
{
    // Only a plain pointer is static, so leaving the process does not destroy the object, and its
    // destructor does not call Shutdown then; the owner of the exit path has to. The lambda runs
    // once even when several threads make the first call, and the dispatch is in place before any
    // of them gets the object.
    static std::shared_ptr<KXTaskHelper>* instance = [] {
        auto* made = new std::shared_ptr<KXTaskHelper>(Create());
        (*made)->SetDispatch(std::make_shared<KXTaskDispatch>());
        return made;
    }();
    return **instance;
}

std::shared_ptr<KXTaskHelper> KXTaskHelper::Create()
{
    // make_shared also sets up the weak reference that StartLoop relies on. The new object has no
    // dispatch until SetDispatch is called.
    return std::make_shared<KXTaskHelper>();
}

KXTaskHelper::KXTaskHelper() = default;

KXTaskHelper::~KXTaskHelper()
{
    // Works for an object that was never started too: Shutdown skips null events and null threads.
    Shutdown();
}

void KXTaskHelper::SetDispatch(std::shared_ptr<Dispatch> dispatch)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_dispatch = std::move(dispatch);
}

// Returns a copy of the shared pointer, so the lock can be let go before the dispatch is called. A
// dispatch replaced by SetDispatch in the meantime stays alive until the running call returns.
std::shared_ptr<KXTaskHelper::Dispatch> KXTaskHelper::CurrentDispatch() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_dispatch;
}

void KXTaskHelper::SetNotifyWindow(HWND window)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_notifyWindow = window;
}

HWND KXTaskHelper::NotifyWindow() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_notifyWindow;
}

void KXTaskHelper::StartLoop()
{
    // Null when no shared_ptr owns the object, for example one on the stack. The threads could not
    // keep such an object alive, so none is started.
    std::shared_ptr<KXTaskHelper> self = weak_from_this().lock();
    KXEventHandle initWork, initStop, mainWork, workerStop, loopStop;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (m_loopStarted)
            return;
        pollIntervalMs = kPollIntervalMs;
        if (!self) {
            KX_LOG_WARN("KXTaskHelper::StartLoop needs a shared owner");
            return;
        }
        // Events that a failed earlier start left behind are reused; a new one only
        // where none exists.
        auto make = [](KXEventHandle& e, bool manual) {
            if (!e)
                e = KXCreateEvent(manual);
        };
        // Cancel and stop events are manual-reset: once set they stay set, so a thread that looks
        // late still sees them. Work events and the two game answers are auto-reset: a set lets
        // one wait through and is then used up.
        make(m_cancelEvent, true);
        make(m_gameKillEvent, false);
        make(m_gameKeepEvent, false);
        make(m_mainWorkEvent, false);
        make(m_workerStopEvent, true);
        make(m_loopStopEvent, true);
        make(m_initStopEvent, true);
        make(m_initWorkEvent, false);
        // Only the events the threads wait on are required here. m_cancelEvent is tested for null
        // wherever this class sets or resets it.
        if (!m_workerStopEvent || !m_mainWorkEvent || !m_loopStopEvent || !m_initStopEvent || !m_initWorkEvent) {
            KX_LOG_WARN("KXTaskHelper::StartLoop CreateEvent failed");
            return;
        }
        // Tasks queued before the threads existed are picked up at once.
        if (!m_mainQueue.empty())
            m_mainWorkEvent->Set();
        if (!m_initQueue.empty())
            m_initWorkEvent->Set();
        // The threads get these copies and not the members, because Shutdown resets the members
        // while a thread it gave up on may still be using its events.
        initWork = m_initWorkEvent;
        initStop = m_initStopEvent;
        mainWork = m_mainWorkEvent;
        workerStop = m_workerStopEvent;
        loopStop = m_loopStopEvent;
    }

    WatchProcessExit();
    std::shared_ptr<KXTaskThread> initThread, workerThread, loopThread;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // Each thread is started only where it is missing. If the init and worker threads start
        // but the loop thread does not, m_loopStarted stays false and the next StartLoop adds just
        // the loop thread. A thread that runs at once waits at its first use of m_lock until this
        // block ends.
        if (!m_initThread)
            m_initThread = KXTaskThread::Start(
                [this, self, initWork, initStop] { InitCheckThreadMain(self, initWork, initStop); });
        if (!m_workerThread)
            m_workerThread = KXTaskThread::Start(
                [this, self, mainWork, workerStop] { WorkerThreadMain(self, mainWork, workerStop); });
        if (!m_loopThread)
            m_loopThread = KXTaskThread::Start([this, self, loopStop] { LoopThreadMain(self, loopStop); });
        if (m_initThread && m_workerThread && m_loopThread) {
            m_loopStarted = true;
        }
    }
    if (LoopStarted())
        KX_LOG_INFO("KXTaskHelper StartLoop pollIntervalMs=%u", pollIntervalMs);
    else
        KX_LOG_WARN("KXTaskHelper::StartLoop _beginthreadex failed");
}

// Drops a task silently when an equal one, by event name and application key, is still queued. A
// task with either field empty is never treated as a duplicate. The running task has already left
// the queue, so the same task can be queued once more behind it.
void KXTaskHelper::AddTask(const KXTask& task)
{
    KXEventHandle wake;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        for (const KXTask& queued : m_mainQueue) {
            if (!task.eventName.empty() && !task.appkey.empty() && queued.eventName == task.eventName &&
                queued.appkey == task.appkey)
                return;
        }
        m_mainQueue.push_back(task);
        // Null before StartLoop and after Shutdown. The task then stays in the queue, and the next
        // StartLoop sets the event for it.
        wake = m_mainWorkEvent;
    }
    if (wake)
        wake->Set();
}

// Returns true only when the task was queued. Unlike AddTask it also refuses a game whose check is
// running now, not just one that is waiting.
bool KXTaskHelper::AddInitTask(const KXTask& task)
{
    if (task.eventName != kInitEventName) {
        KX_LOG_WARN("KXTaskHelper::AddInitTask invalid eventName=%s", task.eventName.c_str());
        return false;
    }
    enum { kQueued, kRunningDuplicate, kQueuedDuplicate } outcome = kQueued;
    KXEventHandle wake;
    HWND window;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // The running key is kept as UTF-16, so the task's UTF-8 key is converted before the
        // comparison, which ignores case.
        if (m_initRunning && !m_initRunningAppkey.empty() &&
            StrEqualsNoCase(m_initRunningAppkey, Utf8StringToCString(task.appkey))) {
            outcome = kRunningDuplicate;
        } else {
            for (const KXTask& queued : m_initQueue) {
                if (!task.appkey.empty() && queued.eventName == task.eventName && queued.appkey == task.appkey) {
                    outcome = kQueuedDuplicate;
                    break;
                }
            }
        }
        if (outcome == kQueued)
            m_initQueue.push_back(task);
        wake = m_initWorkEvent;
        window = m_notifyWindow;
    }
    if (outcome == kRunningDuplicate) {
        KX_LOG_INFO("KXTaskHelper::AddInitTask dedup running appkey=%s", task.appkey.c_str());
        return false;
    }
    if (outcome == kQueuedDuplicate) {
        KX_LOG_INFO("KXTaskHelper::AddInitTask dedup queued appkey=%s", task.appkey.c_str());
        return false;
    }
    KX_LOG_INFO("KXTaskHelper::AddInitTask enqueued appkey=%s autoUpdate=%d updateType=%d", task.appkey.c_str(),
                task.autoUpdate, task.updateType);
    // Sent without the lock: the call blocks until the window's thread has handled it, and a
    // handler there that asks for IsBusy, say, would otherwise wait for m_lock forever. It also
    // comes before the wake, so this call rouses a sleeping init thread only after the window has
    // heard of the task.
    KXTaskNotifier(window, KXTaskEventId::UpdateCheckQueued, Utf8StringToCString(task.appkey)).Send();
    if (wake)
        wake->Set();
    return true;
}

void KXTaskHelper::ClearTasks()
{
    std::deque<KXTask> init, main;
    bool cancelInit = false;
    std::wstring runningKey;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // The swap empties both queues in one step under the lock, so the cancel events below can
        // be sent from the local copies with the lock released.
        init.swap(m_initQueue);
        main.swap(m_mainQueue);
        // A running init check has no event to watch. The flag set here waits until the check asks
        // for it through TakeInitCancel.
        if (m_initRunning && !m_initRunningAppkey.empty()) {
            m_initCancelRequested = true;
            cancelInit = true;
            runningKey = m_initRunningAppkey;
        }
        // Under the same lock as the worker's take-and-reset: a task taken before this
        // point sees the cancel, a task queued after it does not.
        if (m_cancelEvent)
            m_cancelEvent->Set();
    }
    KX_LOG_INFO("KXTaskHelper::ClearTasks initQueued=%u mainQueued=%u cancelInitRunning=%d appkey=%s",
                static_cast<unsigned>(init.size()), static_cast<unsigned>(main.size()), cancelInit ? 1 : 0,
                CStringToUtf8(runningKey).c_str());
    for (const KXTask& t : init)
        NotifyTaskCancelled(t);
    for (const KXTask& t : main)
        NotifyTaskCancelled(t);
}

// Compares keys without regard to case in both queues. Dropped tasks are reported as cancelled
// after the lock is released; the running task gets only its cancel signal and no event from here.
void KXTaskHelper::ClearTasksOf(const std::string& appkey)
{
    std::deque<KXTask> dropped;
    bool cancelInit = false;
    bool cancelMain = false;
    const std::wstring key = Utf8StringToCString(appkey);
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        for (std::deque<KXTask>* queue : {&m_initQueue, &m_mainQueue}) {
            for (auto it = queue->begin(); it != queue->end();) {
                if (StrEqualsNoCase(Utf8StringToCString(it->appkey), key)) {
                    dropped.push_back(*it);
                    // erase gives the iterator after the removed element, so the loop advances by
                    // itself only when it keeps a task.
                    it = queue->erase(it);
                } else {
                    ++it;
                }
            }
        }
        if (m_initRunning && StrEqualsNoCase(m_initRunningAppkey, key)) {
            m_initCancelRequested = true;
            cancelInit = true;
        }
        // m_cancelEvent is shared by all main tasks, so it may be set only while the running one
        // belongs to this game; otherwise another game's task would be aborted.
        if (m_workerBusy && StrEqualsNoCase(Utf8StringToCString(m_workerAppkey), key) && m_cancelEvent) {
            m_cancelEvent->Set();
            cancelMain = true;
        }
    }
    KX_LOG_INFO("KXTaskHelper::ClearTasksOf appkey=%s queued=%u cancelInitRunning=%d cancelRunning=%d", appkey.c_str(),
                static_cast<unsigned>(dropped.size()), cancelInit ? 1 : 0, cancelMain ? 1 : 0);
    for (const KXTask& t : dropped)
        NotifyTaskCancelled(t);
}

// Asked by a running init check whether it should stop. The answer is given once: the first true
// clears the flag, so the caller must act on it and not ask again. An empty key or the key of
// another game gives false and leaves the flag for the right one.
bool KXTaskHelper::TakeInitCancel(const std::string& appkey)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_initCancelRequested && !appkey.empty() && StrEqualsNoCase(m_initRunningAppkey, Utf8StringToCString(appkey))) {
        m_initCancelRequested = false;
        return true;
    }
    return false;
}

void KXTaskHelper::NotifyTaskCancelled(const KXTask& task)
{
    KXTaskNotifier(NotifyWindow(), KXTaskEventId::TaskCancelled, Utf8StringToCString(task.appkey))
        .AddString("eventName", task.eventName)
        .Send();
}

void KXTaskHelper::InitCheckThreadMain(std::shared_ptr<KXTaskHelper> self, KXEventHandle work, KXEventHandle stop)
{
    // WaitAny gives the index of the event that ended the wait: 0 is work, anything else ends the
    // thread. Several tasks may have been queued under a single set of the auto-reset event, so
    // the inner loop goes on until the queue is empty.
    while (KXEvent::WaitAny({work.get(), stop.get()}) == 0) {
        for (;;) {
            KXTask task;
            {
                std::lock_guard<std::recursive_mutex> lock(m_lock);
                // A thread told to stop takes nothing more, not even from a later start.
                if (m_initQueue.empty() || stop->IsSet())
                    break;
                task = m_initQueue.front();
                m_initQueue.pop_front();
                m_initRunning = true;
                m_initRunningAppkey = Utf8StringToCString(task.appkey);
                // Clears a cancel meant for the previous check that nobody collected, so it cannot
                // stop this one.
                m_initCancelRequested = false;
            }
            KX_LOG_INFO("KXTaskHelper::InitCheckThreadMain dispatch appkey=%s", task.appkey.c_str());
            DispatchDoInitGameUpdateAction(task);
            // Taken again only after the dispatch has returned, and held to the end of this pass.
            // During the check itself the lock is free, so the windows can queue, cancel and read
            // the busy flags.
            std::lock_guard<std::recursive_mutex> lock(m_lock);
            m_initRunning = false;
            m_initRunningAppkey.clear();
        }
    }
    KX_LOG_INFO("KXTaskHelper init check thread exiting");
}

void KXTaskHelper::WorkerThreadMain(std::shared_ptr<KXTaskHelper> self, KXEventHandle work, KXEventHandle stop)
{
    while (KXEvent::WaitAny({work.get(), stop.get()}) == 0) {
        for (;;) {
            KXTask task;
            {
                std::lock_guard<std::recursive_mutex> lock(m_lock);
                if (m_mainQueue.empty() || stop->IsSet())
                    break;
                task = m_mainQueue.front();
                m_mainQueue.pop_front();
                // Set in the same locked step as the pop, so a task is at any moment either in the
                // queue or shown as running, and ClearTasksOf finds it in one of the two places.
                m_workerBusy = true;
                m_workerAppkey = task.appkey;
                // Reset in the same step as the take, so a ClearTasks in between cannot
                // be lost.
                if (m_cancelEvent)
                    m_cancelEvent->Reset();
            }
            DispatchTask(task);
            bool deferred;
            {
                std::lock_guard<std::recursive_mutex> lock(m_lock);
                m_workerBusy = false;
                m_workerAppkey.clear();
                // The flag is read here but not cleared. The launcher check has to clear it
                // through SetLauncherCheckDeferred, or it is called again after the next task. The
                // call itself is made without the lock.
                deferred = m_launcherCheckDeferred;
            }
            if (deferred)
                TrySilentLauncherUpdateCheck();
        }
    }
}

void KXTaskHelper::LoopThreadMain(std::shared_ptr<KXTaskHelper> self, KXEventHandle stop)
{
    RunSilentResourceUpdateOnce();
    // The wait on the stop event doubles as the timer: false means the interval has passed, true
    // means stop. A Shutdown therefore ends a pause at once instead of after up to 300000 ms,
    // though a silent update already running is finished first.
    while (!stop->Wait(PollIntervalMs()))
        RunSilentResourceUpdateOnce();
    KX_LOG_INFO("KXTaskHelper resource loop thread exiting");
}

bool KXTaskHelper::WaitForThreadIdle(const std::shared_ptr<KXTaskThread>& thread, uint32_t timeoutMs)
{
    if (!thread)
        return true;
    // A plain wait could hang for good when this thread owns the notify window: the task thread
    // would be blocked in a synchronous send that only this thread can answer.
    if (KXMsgWaitForEvents({thread->FinishedEvent()}, timeoutMs) == 0)
        return true;
    KX_LOG_WARN("KXTaskHelper::WaitForThreadIdle timeout ms=%u", timeoutMs);
    return false;
}

void KXTaskHelper::StopThread(std::shared_ptr<KXTaskThread> KXTaskHelper::*member, bool forced,
                              const char* forcedWarning)
{
    std::shared_ptr<KXTaskThread> thread;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // The move leaves the member null, so a second Shutdown finds nothing to stop and a later
        // StartLoop makes a new thread. The wait below runs without the lock, which the ending
        // thread still needs.
        thread = std::move(this->*member);
    }
    if (!thread)
        return;
    if (WaitForThreadIdle(thread, forced ? kForcedWaitMs : KXEvent::kInfinite)) {
        thread->Join();
        return;
    }
    KX_LOG_WARN("%s", forcedWarning);
    // It keeps the object alive itself; only its handle is let go.
    thread->Detach();
}

void KXTaskHelper::Shutdown()
{
    bool forced;
    std::shared_ptr<KXTaskThread> loopThread;
    KXEventHandle loopStop, initStop, cancel, workerStop;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // Read once, so SetForceShutdown must come before Shutdown. When forced, the init thread
        // and the worker get 2000 ms each, about 4000 ms together; the wait for the resource loop
        // has no limit in either case.
        forced = m_forceShutdown;
        loopThread = std::move(m_loopThread);
        loopStop = std::move(m_loopStopEvent);
        initStop = m_initStopEvent;
    }

    // 1. The resource loop: without limit and without dispatching (it only posts).
    if (loopStop)
        loopStop->Set();
    if (loopThread) {
        loopThread->FinishedEvent()->Wait(KXEvent::kInfinite);
        loopThread->Join();
    }

    // 2. The init-check thread.
    if (initStop)
        initStop->Set();
    StopThread(&KXTaskHelper::m_initThread, forced,
               "KXTaskHelper::Shutdown force exit: init thread still running, proceeding");

    // 3.-5. Drop the init queue and its state, cancel the running task, drop the main queue.
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_initStopEvent.reset();
        m_initWorkEvent.reset();
        // Tasks dropped here send no TaskCancelled event, unlike those dropped by ClearTasks.
        m_initQueue.clear();
        m_initRunning = false;
        m_initCancelRequested = false;
        m_initRunningAppkey.clear();
        cancel = m_cancelEvent;
    }
    if (cancel)
        cancel->Set();
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_mainQueue.clear();
        workerStop = m_workerStopEvent;
    }

    // 6. The worker.
    if (workerStop)
        workerStop->Set();
    StopThread(&KXTaskHelper::m_workerThread, forced,
               "KXTaskHelper::Shutdown force exit: worker still running, proceeding");

    // 7.-8. A thread given up on holds its own references to the events it uses.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Null members make the next StartLoop create new events. The old stop events stay set for a
    // thread that was given up on, so it still ends after its current task.
    m_workerStopEvent.reset();
    m_mainWorkEvent.reset();
    m_cancelEvent.reset();
    m_gameKillEvent.reset();
    m_gameKeepEvent.reset();
    m_workerBusy = false;
    m_launcherCheckDeferred = false;
    m_launcherUpdateNotified = false;
    m_loopStarted = false;
    // The forced mode holds for one Shutdown only; the next one waits without limit unless it is
    // asked for again.
    m_forceShutdown = false;
}

void KXTaskHelper::DispatchTask(const KXTask& task)
{
    if (auto dispatch = CurrentDispatch())
        dispatch->DispatchTask(*this, task);
}

void KXTaskHelper::DispatchDoInitGameUpdateAction(const KXTask& task)
{
    if (auto dispatch = CurrentDispatch())
        dispatch->DispatchDoInitGameUpdateAction(*this, task);
}

void KXTaskHelper::RunSilentResourceUpdateOnce()
{
    if (auto dispatch = CurrentDispatch())
        dispatch->RunSilentResourceUpdateOnce(*this);
}

void KXTaskHelper::TrySilentLauncherUpdateCheck()
{
    if (auto dispatch = CurrentDispatch())
        dispatch->TrySilentLauncherUpdateCheck(*this);
}

bool KXTaskHelper::WorkerBusy() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_workerBusy;
}

bool KXTaskHelper::InitRunning() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_initRunning;
}

// Reads both flags under one lock, so the answer fits a single moment, which WorkerBusy and
// InitRunning called in turn would not give. Tasks that are only queued do not count.
bool KXTaskHelper::IsBusy() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_workerBusy || m_initRunning;
}

bool KXTaskHelper::LauncherUpdateNotified() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_launcherUpdateNotified;
}

void KXTaskHelper::SetLauncherUpdateNotified(bool notified)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_launcherUpdateNotified = notified;
}

bool KXTaskHelper::LauncherCheckDeferred() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_launcherCheckDeferred;
}

void KXTaskHelper::SetLauncherCheckDeferred(bool deferred)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_launcherCheckDeferred = deferred;
}

void KXTaskHelper::SetForceShutdown(bool force)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_forceShutdown = force;
}

bool KXTaskHelper::LoopStarted() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_loopStarted;
}

uint32_t KXTaskHelper::PollIntervalMs() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return pollIntervalMs;
}

// Returns a shared handle that stays valid for the caller even when Shutdown resets the member.
// Once set, the event stays set until the worker takes its next main task.
KXEventHandle KXTaskHelper::CancelEvent() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_cancelEvent;
}

KXEventHandle KXTaskHelper::GameKillEvent() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_gameKillEvent;
}

KXEventHandle KXTaskHelper::GameKeepEvent() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_gameKeepEvent;
}
