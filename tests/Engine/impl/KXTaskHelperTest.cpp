#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Engine/impl/KXTaskEventId.h"
#include "Engine/impl/KXTaskHelper.h"
#include "Engine/impl/KXTaskNotifier.h"
#include "Engine/impl/KXWorkLock.h"
#include "KXTaskEventRecorder.h"
#include "common/KXJsonUtil.h"
#include "common/KXLog.h"
#include "platform/msg/KXMessageCore.h"
#include "platform/sync/KXClock.h"
#include "support/KXTempDir.h"

namespace {

// Sets just the name, key and a path made from the key, such as "/games/1"; the other fields keep
// their defaults, which is why a log line checked below shows autoUpdate=0 updateType=-1.
KXTask MakeTask(const std::string& name, const std::string& key)
{
    KXTask t;
    t.eventName = name;
    t.appkey = key;
    t.installPath = "/games/" + key;
    return t;
}

// Stands in for the dispatch: records what runs ("name:key") and lets a test hold a task.
struct FakeDispatch : KXTaskHelper::Dispatch {
    // Guards ran and initRan, which the helper's threads append to while the test thread polls
    // them.
    std::mutex mutex;
    std::vector<std::string> ran;
    std::vector<std::string> initRan;
    std::function<void(KXTaskHelper&, const KXTask&)> onTask;
    std::function<void(KXTaskHelper&, const KXTask&)> onInit;
    // The counters are atomic since a helper thread raises them while the test thread reads them
    // without the mutex.
    std::atomic<int> loopRuns{0};
    std::atomic<int> launcherChecks{0};

    void DispatchTask(KXTaskHelper& helper, const KXTask& task) override
    {
        {
            // The lock ends before onTask is called: a handler may call Ran(), which takes this
            // same non-recursive mutex, and it may also block for long while the test thread
            // polls.
            std::lock_guard<std::mutex> lock(mutex);
            ran.push_back(task.eventName + ":" + task.appkey);
        }
        if (onTask)
            onTask(helper, task);
    }
    void DispatchDoInitGameUpdateAction(KXTaskHelper& helper, const KXTask& task) override
    {
        {
            // Recorded before onInit runs, so InitCount() rises when a check starts, not when it
            // ends. Tests that need the end also wait for InitRunning() to turn false.
            std::lock_guard<std::mutex> lock(mutex);
            initRan.push_back(task.appkey);
        }
        if (onInit)
            onInit(helper, task);
    }
    void RunSilentResourceUpdateOnce(KXTaskHelper&) override { ++loopRuns; }
    void TrySilentLauncherUpdateCheck(KXTaskHelper& helper) override
    {
        ++launcherChecks;
        // Clearing the flag is part of the fake's job: a test reads it back through
        // LauncherCheckDeferred() after the check has run.
        helper.SetLauncherCheckDeferred(false);
    }

    std::vector<std::string> Ran()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return ran;
    }
    size_t InitCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return initRan.size();
    }
};

// One received task event, with its payload parsed, so that it stays readable after the handler
// has returned.
struct Event {
    UINT message;
    std::string appkey;
    Json::Value payload;
};

// The target window on the message thread; copies each task event.
struct EventWindow {
    std::vector<Event> got;
    HWND hwnd;
    EventWindow()
    {
        hwnd = KXCreateWindowHandle([this](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            if (KXTaskEventId::IsTaskEvent(m))
                got.push_back(
                    {m, AppkeyFromTaskEvent(w), l ? JsonFromString(reinterpret_cast<const char*>(l)) : Json::Value()});
            return 0;
        });
    }
    ~EventWindow() { DestroyWindow(hwnd); }
    std::vector<Event> Of(UINT message) const
    {
        std::vector<Event> out;
        for (auto& e : got) {
            if (e.message == message)
                out.push_back(e);
        }
        return out;
    }
};

bool PumpUntil(const std::function<bool()>& done)
{
    return KXPumpUntil(done);
}

// SetUp creates and wires the helper but does not start its threads, so a test can queue tasks or
// install handlers first and calls StartLoop itself.
class KXTaskHelperTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        KXLog::InitOnce(KXLog::kDebug, "task.log");
        helper = KXTaskHelper::Create();
        dispatch = std::make_shared<FakeDispatch>();
        helper->SetDispatch(dispatch);
        helper->SetNotifyWindow(window.hwnd);
    }
    void TearDown() override
    {
        // The helper is null here when a test has already dropped it. Otherwise its threads are
        // stopped before the dispatch, the window and the temporary folder go away.
        if (helper)
            helper->Shutdown();
        helper.reset();
        KXTempDirTest::TearDown();
    }
    std::string Log() { return ReadFile("task.log"); }

    // Declared before helper, so it is destroyed after it and the notify handle outlives the
    // helper's last owner in the fixture.
    EventWindow window;
    std::shared_ptr<KXTaskHelper> helper;
    std::shared_ptr<FakeDispatch> dispatch;
};

} // namespace

TEST_F(KXTaskHelperTest, AddTaskDropsQueuedDuplicatesOnlyAndKeepsTasksQueuedBeforeStart)
{
    // Queued before the threads exist: nothing is lost once they start.
    struct {
        const char* name;
        const char* key;
    } adds[] = {
        {"installGame", "1"},
        {"installGame", "1"},
        {"installGame", "2"},
        {"repairGame", "1"},
        {"installGame", ""},
        {"installGame", ""},
        {"", "1"},
        {"", "1"},
    };
    for (auto& a : adds)
        helper->AddTask(MakeTask(a.name, a.key));
    helper->StartLoop();
    const std::vector<std::string> expected = {
        "installGame:1", "installGame:2", "repairGame:1", "installGame:", "installGame:", ":1", ":1"};
    ASSERT_TRUE(PumpUntil([&] { return dispatch->Ran().size() == expected.size(); }));
    EXPECT_EQ(dispatch->Ran(), expected);
    EXPECT_TRUE(window.got.empty()); // duplicates are not reported
}

TEST_F(KXTaskHelperTest, AddTaskQueuesTheSameTaskAgainWhileItRuns)
{
    KXEvent entered(true), release(true);
    dispatch->onTask = [&](KXTaskHelper&, const KXTask& t) {
        // Holds the first run only. The run is recorded before the handler is called, so the count
        // is 1 in the first call and 2 in the second, which passes straight through.
        if (dispatch->Ran().size() == 1) {
            entered.Set();
            release.Wait();
        }
    };
    helper->StartLoop();
    helper->AddTask(MakeTask("installGame", "1"));
    ASSERT_TRUE(entered.Wait(30000));
    EXPECT_TRUE(helper->WorkerBusy());
    EXPECT_TRUE(helper->IsBusy());
    // The running task has left the queue, so this add is accepted; the next one matches the entry
    // still queued and is dropped. That makes two runs out of three adds.
    helper->AddTask(MakeTask("installGame", "1"));
    helper->AddTask(MakeTask("installGame", "1"));
    release.Set();
    ASSERT_TRUE(PumpUntil([&] { return dispatch->Ran().size() == 2 && !helper->WorkerBusy(); }));
    // Gives a wrongly queued third run 50 ms to show up before the exact comparison.
    KXMsgWaitForEvents({}, 50);
    EXPECT_EQ(dispatch->Ran(), (std::vector<std::string>{"installGame:1", "installGame:1"}));
}

TEST_F(KXTaskHelperTest, AddInitTaskRefusesBadNamesAndQueuedOrRunningDuplicates)
{
    KXEvent entered(true), release(true);
    dispatch->onInit = [&](KXTaskHelper&, const KXTask& t) {
        if (t.appkey == "ab") {
            entered.Set();
            release.Wait();
        }
    };
    EXPECT_FALSE(helper->AddInitTask(MakeTask("DoGameUpdateAction", "ab")));
    EXPECT_FALSE(helper->AddInitTask(MakeTask("doinitgameupdateaction", "ab")));
    EXPECT_TRUE(window.got.empty());

    helper->StartLoop();
    ASSERT_TRUE(helper->AddInitTask(MakeTask("DoInitGameUpdateAction", "ab")));
    ASSERT_TRUE(entered.Wait(30000));
    EXPECT_TRUE(helper->InitRunning());
    EXPECT_TRUE(helper->IsBusy());

    struct {
        const char* key;
        bool queued;
    } cases[] = {
        {"AB", false},                            // the running check, whatever the letter case
        {"ab", false}, {"7", true}, {"7", false}, // queued already
        {"", true},                               // an empty key is never a duplicate
        {"", true},
    };
    for (auto& c : cases)
        EXPECT_EQ(helper->AddInitTask(MakeTask("DoInitGameUpdateAction", c.key)), c.queued) << c.key;
    release.Set();
    ASSERT_TRUE(PumpUntil([&] { return dispatch->InitCount() == 4 && !helper->InitRunning(); }));

    // 0x4B0E once for each check that was queued, with its key and an empty object.
    const auto queued = window.Of(KXTaskEventId::UpdateCheckQueued);
    ASSERT_EQ(queued.size(), 4u);
    EXPECT_EQ(queued[0].appkey, "ab");
    EXPECT_EQ(queued[1].appkey, "7");
    EXPECT_EQ(queued[2].appkey, "");
    EXPECT_TRUE(queued[0].payload.isObject());
    EXPECT_EQ(queued[0].payload.size(), 0u);
    // Once the check ended, its key may be queued again.
    EXPECT_TRUE(helper->AddInitTask(MakeTask("DoInitGameUpdateAction", "ab")));
    ASSERT_TRUE(PumpUntil([&] { return dispatch->InitCount() == 5 && !helper->InitRunning(); }));

    const std::string log = Log();
    EXPECT_NE(log.find("KXTaskHelper::AddInitTask invalid eventName=DoGameUpdateAction"), std::string::npos);
    EXPECT_NE(log.find("KXTaskHelper::AddInitTask dedup running appkey=AB"), std::string::npos);
    EXPECT_NE(log.find("KXTaskHelper::AddInitTask dedup queued appkey=7"), std::string::npos);
    EXPECT_NE(log.find("KXTaskHelper::AddInitTask enqueued appkey=7 autoUpdate=0 updateType=-1"), std::string::npos);
}

TEST_F(KXTaskHelperTest, ClearTasksOfOneGameLeavesTheOtherGamesTasks)
{
    KXEvent workerIn(true), release(true);
    std::atomic<bool> cancelSeen{false};
    dispatch->onTask = [&](KXTaskHelper& h, const KXTask& t) {
        if (t.appkey == "0") {
            workerIn.Set();
            release.Wait();
            cancelSeen = h.CancelEvent()->IsSet();
        }
    };
    helper->StartLoop();
    helper->AddTask(MakeTask("installGame", "0"));
    ASSERT_TRUE(workerIn.Wait(30000));
    // With task "0" held, these three stay queued, so the clear below has a known queue to work
    // on: two tasks of game "1" around one of game "2".
    helper->AddTask(MakeTask("repairGame", "1"));
    helper->AddTask(MakeTask("DoGameUpdateAction", "2"));
    helper->AddTask(MakeTask("DoGameUpdateAction", "1"));
    window.got.clear();

    // Another game's pause leaves the running task alone.
    helper->ClearTasksOf("1");
    // Read without pumping first, so ClearTasksOf has to deliver its events before it returns.
    auto cancelled = window.Of(KXTaskEventId::TaskCancelled);
    ASSERT_EQ(cancelled.size(), 2u);
    EXPECT_EQ(cancelled[0].appkey, "1");
    EXPECT_EQ(cancelled[1].appkey, "1");
    EXPECT_FALSE(helper->CancelEvent()->IsSet());

    // Clearing the running game sets the cancel event but reports nothing for the running task, so
    // the count of cancelled events stays at 2.
    helper->ClearTasksOf("0");
    EXPECT_TRUE(helper->CancelEvent()->IsSet());
    EXPECT_EQ(window.Of(KXTaskEventId::TaskCancelled).size(), 2u);
    release.Set();
    // Of the four tasks added, the two of game "1" were removed, leaving "0" and "2" to run.
    ASSERT_TRUE(PumpUntil([&] { return dispatch->Ran().size() == 2 && !helper->IsBusy(); }));
    EXPECT_TRUE(cancelSeen);
    EXPECT_EQ(dispatch->Ran(), (std::vector<std::string>{"installGame:0", "DoGameUpdateAction:2"}));
}

TEST_F(KXTaskHelperTest, ClearTasksReportsInitChecksFirstAndCancelsTheRunningTaskOnly)
{
    // Both handlers wait on release, so the single Set below has to free the worker and the
    // initial check together.
    KXEvent workerIn(true), initIn(true), release(true);
    std::atomic<bool> cancelSeenByRunning{false};
    // -1 means that task "3" has not started; its handler stores 1 or 0 for whether the cancel
    // event was set at that moment.
    std::atomic<int> cancelAtStartOfNext{-1};
    dispatch->onTask = [&](KXTaskHelper& h, const KXTask& t) {
        if (t.appkey == "0") {
            workerIn.Set();
            release.Wait();
            cancelSeenByRunning = h.CancelEvent()->IsSet();
        } else if (t.appkey == "3") {
            cancelAtStartOfNext = h.CancelEvent()->IsSet() ? 1 : 0;
        }
    };
    dispatch->onInit = [&](KXTaskHelper& h, const KXTask& t) {
        if (t.appkey == "5") {
            initIn.Set();
            release.Wait();
        }
    };
    helper->StartLoop();
    helper->AddTask(MakeTask("installGame", "0"));
    ASSERT_TRUE(helper->AddInitTask(MakeTask("DoInitGameUpdateAction", "5")));
    ASSERT_TRUE(workerIn.Wait(30000));
    ASSERT_TRUE(initIn.Wait(30000));
    helper->AddTask(MakeTask("repairGame", "1"));
    helper->AddTask(MakeTask("DoGameUpdateAction", "2"));
    ASSERT_TRUE(helper->AddInitTask(MakeTask("DoInitGameUpdateAction", "6")));
    // Drops the events raised while queueing, so that only those of ClearTasks are counted.
    window.got.clear();

    helper->ClearTasks();
    const auto cancelled = window.Of(KXTaskEventId::TaskCancelled);
    // Three queued entries are reported: check "6" first, then tasks "1" and "2" in queue order.
    // The running "0" and "5" get no cancelled event here; they are told to stop through the
    // cancel event and TakeInitCancel.
    ASSERT_EQ(cancelled.size(), 3u);
    EXPECT_EQ(cancelled[0].appkey, "6");
    EXPECT_EQ(JsonGetString(cancelled[0].payload, "eventName", ""), "DoInitGameUpdateAction");
    EXPECT_EQ(cancelled[1].appkey, "1");
    EXPECT_EQ(JsonGetString(cancelled[1].payload, "eventName", ""), "repairGame");
    EXPECT_EQ(cancelled[2].appkey, "2");
    EXPECT_EQ(JsonGetString(cancelled[2].payload, "eventName", ""), "DoGameUpdateAction");
    EXPECT_TRUE(helper->CancelEvent()->IsSet());

    // The running initial check's stop request belongs to its key and is taken once.
    EXPECT_FALSE(helper->TakeInitCancel("6"));
    EXPECT_FALSE(helper->TakeInitCancel(""));
    EXPECT_TRUE(helper->TakeInitCancel("5"));
    EXPECT_FALSE(helper->TakeInitCancel("5"));

    release.Set();
    ASSERT_TRUE(PumpUntil([&] { return !helper->IsBusy(); }));
    EXPECT_TRUE(cancelSeenByRunning);
    EXPECT_TRUE(helper->CancelEvent()->IsSet()); // until the next task starts
    // Starting a task resets the cancel event; otherwise a stop meant for "0" would also abort
    // "3".
    helper->AddTask(MakeTask("installGame", "3"));
    ASSERT_TRUE(PumpUntil([&] { return cancelAtStartOfNext != -1; }));
    EXPECT_EQ(cancelAtStartOfNext, 0);
    ASSERT_TRUE(PumpUntil([&] { return !helper->IsBusy(); }));
    EXPECT_EQ(dispatch->Ran(), (std::vector<std::string>{"installGame:0", "installGame:3"}));
    EXPECT_NE(Log().find("KXTaskHelper::ClearTasks initQueued=1 mainQueued=2 cancelInitRunning=1 appkey=5"),
              std::string::npos);
}

TEST_F(KXTaskHelperTest, ShutdownOfANeverStartedHelperAndTwiceReturnsAtOnce)
{
    auto loading = KXTaskHelper::Create();
    loading->SetNotifyWindow(window.hwnd);
    // This task is never run, and shutting down drops it without a cancelled event.
    loading->AddTask(MakeTask("installGame", "1"));
    loading->Shutdown();
    loading->Shutdown();
    EXPECT_FALSE(loading->LoopStarted());
    // The cancel event does not exist before the first start, so callers have to expect a null
    // pointer.
    EXPECT_EQ(loading->CancelEvent(), nullptr);
    loading.reset(); // the destructor shuts down once more
    EXPECT_TRUE(window.got.empty());

    helper->StartLoop();
    ASSERT_TRUE(helper->LoopStarted());
    EXPECT_EQ(helper->PollIntervalMs(), 300000u);
    ASSERT_TRUE(PumpUntil([&] { return dispatch->loopRuns == 1; })); // the resource loop runs at once
    helper->Shutdown();
    helper->Shutdown();
    EXPECT_FALSE(helper->LoopStarted());
    EXPECT_EQ(KXTaskThread::RunningCount(), 0);
    // The next pass is due after 300000 ms, five minutes, so the count is still 1 unless the
    // shutdown itself caused another pass.
    EXPECT_EQ(dispatch->loopRuns, 1);
    const std::string log = Log();
    EXPECT_NE(log.find("KXTaskHelper StartLoop pollIntervalMs=300000"), std::string::npos);
    EXPECT_NE(log.find("KXTaskHelper resource loop thread exiting"), std::string::npos);
    EXPECT_NE(log.find("KXTaskHelper init check thread exiting"), std::string::npos);

    // It starts again after a shutdown.
    helper->StartLoop();
    helper->AddTask(MakeTask("installGame", "9"));
    ASSERT_TRUE(PumpUntil([&] { return dispatch->Ran().size() == 1; }));
}

TEST_F(KXTaskHelperTest, TheWorkerRunsADeferredLauncherCheckAfterItsTask)
{
    helper->StartLoop();
    helper->AddTask(MakeTask("installGame", "1"));
    // Waits until the worker is idle again, so the zero below covers what it does after a task as
    // well as the task itself.
    ASSERT_TRUE(PumpUntil([&] { return dispatch->Ran().size() == 1 && !helper->WorkerBusy(); }));
    EXPECT_EQ(dispatch->launcherChecks, 0);
    helper->SetLauncherCheckDeferred(true);
    helper->AddTask(MakeTask("installGame", "2"));
    ASSERT_TRUE(PumpUntil([&] { return dispatch->launcherChecks == 1; }));
    EXPECT_FALSE(helper->LauncherCheckDeferred());
}

TEST_F(KXTaskHelperTest, WaitForThreadIdleDispatchesTheEventsTheWorkerSendsMeanwhile)
{
    dispatch->onTask = [&](KXTaskHelper& h, const KXTask& t) {
        for (int i = 0; i < 10; ++i)
            KXTaskNotifier(h.NotifyWindow(), KXTaskEventId::InstallDownloadProgress, L"1")
                .AddInt64("bytesDone", i)
                .Send();
    };
    helper->StartLoop();
    helper->AddTask(MakeTask("installGame", "1"));
    helper->AddTask(MakeTask("installGame", "2"));
    ASSERT_TRUE(PumpUntil([&] { return !dispatch->Ran().empty(); }));
    // Shutdown waits for the worker on this thread while the worker sends here: no deadlock.
    helper->Shutdown();
    EXPECT_GE(window.Of(KXTaskEventId::InstallDownloadProgress).size(), 10u);

    // The wait on its own: a thread that sends before it ends, and a thread that times out.
    auto sender = KXTaskThread::Start(
        [&] { KXTaskNotifier(window.hwnd, KXTaskEventId::InstallDone, L"4").AddString("detail", "ok").Send(); });
    EXPECT_TRUE(helper->WaitForThreadIdle(sender, KXEvent::kInfinite));
    sender->Join();
    EXPECT_EQ(window.Of(KXTaskEventId::InstallDone).size(), 1u);
    EXPECT_TRUE(helper->WaitForThreadIdle(nullptr, 0));

    KXEvent release(true);
    auto stuck = KXTaskThread::Start([&] { release.Wait(); });
    EXPECT_FALSE(helper->WaitForThreadIdle(stuck, 50));
    release.Set();
    EXPECT_TRUE(helper->WaitForThreadIdle(stuck, KXEvent::kInfinite));
    stuck->Join();
    EXPECT_NE(Log().find("KXTaskHelper::WaitForThreadIdle timeout ms=50"), std::string::npos);
}

TEST_F(KXTaskHelperTest, ForcedShutdownGivesUpOnABlockedWorkerWithoutFreeingWhatItUses)
{
    KXEvent entered(true);
    auto stuck = std::make_shared<KXEvent>(true); // an engine call that ignores its abort event
    std::atomic<bool> returned{false};
    // stuck is captured by value, so the handler shares ownership of the event it is blocked on.
    // The other two are references, which is why the test waits for the thread to end before it
    // returns.
    dispatch->onTask = [&entered, stuck, &returned](KXTaskHelper& h, const KXTask&) {
        entered.Set();
        stuck->Wait();
        // Still uses the helper after the owner let it go.
        h.SetLauncherCheckDeferred(false);
        returned = true;
    };
    helper->StartLoop();
    helper->AddTask(MakeTask("installGame", "1"));
    ASSERT_TRUE(entered.Wait(30000));

    // Sets the cancel event, which this handler ignores, so the shutdown meets a worker that does
    // not stop.
    helper->ClearTasks();
    helper->SetForceShutdown(true);
    const uint64_t t0 = KXMonotonicMs();
    helper->Shutdown();
    const uint64_t took = KXMonotonicMs() - t0;
    // The forced shutdown must still grant the worker close to two seconds before giving up; the
    // upper bound is wide so that a slow machine passes.
    EXPECT_GE(took, 1900u);
    EXPECT_LT(took, 60000u);
    EXPECT_FALSE(helper->LoopStarted());
    EXPECT_NE(Log().find("KXTaskHelper::Shutdown force exit: worker still running, proceeding"), std::string::npos);
    // Only the worker is given up on; the init thread was idle and ended in the normal way.
    EXPECT_EQ(Log().find("force exit: init thread"), std::string::npos);

    // The owner drops the object; the worker keeps it alive until it leaves.
    std::weak_ptr<KXTaskHelper> weak = helper;
    helper.reset();
    // The worker holds its own reference, so dropping the last outside one does not destroy the
    // helper under it.
    EXPECT_FALSE(weak.expired());
    EXPECT_EQ(KXTaskThread::RunningCount(), 1);
    stuck->Set();
    const uint64_t end = KXMonotonicMs() + 30000;
    // Waits for both conditions, as the thread count and the last reference need not change at the
    // same moment.
    while ((KXTaskThread::RunningCount() != 0 || !weak.expired()) && KXMonotonicMs() < end)
        KXSleepMs(1);
    EXPECT_TRUE(returned);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(KXTaskThread::RunningCount(), 0);
}

TEST(KXWorkLock, IsRecursiveAndExcludesOtherThreads)
{
    // Taking each lock twice on one thread would hang here if it were not recursive.
    for (KXWorkLock* lock : {&g_gameWorkLock, &g_resourceWorkLock, &g_launcherCheckLock}) {
        std::lock_guard<KXWorkLock> outer(*lock);
        std::lock_guard<KXWorkLock> inner(*lock);
        // Starts at the failing value, so the check passes only if the other thread really tried
        // and was refused.
        bool otherGotIt = true;
        // The attempt needs another thread: on this one try_lock would succeed through recursion.
        // A lock that was obtained is released again, since its owner thread is about to end.
        std::thread([&] {
            otherGotIt = lock->try_lock();
            if (otherGotIt)
                lock->unlock();
        }).join();
        EXPECT_FALSE(otherGotIt);
    }
    // The locks are independent of each other.
    std::lock_guard<KXWorkLock> game(g_gameWorkLock);
    // Here false is the failing value, because the resource lock is expected to be free while the
    // game lock is held.
    bool resourceFree = false;
    std::thread([&] {
        resourceFree = g_resourceWorkLock.try_lock();
        if (resourceFree)
            g_resourceWorkLock.unlock();
    }).join();
    EXPECT_TRUE(resourceFree);
}
