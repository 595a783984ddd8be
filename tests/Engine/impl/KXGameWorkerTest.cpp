/*
 * Checks how the workers of KXTaskEngineHelper turn a task into an engine request, and the
 * engine's callbacks and result into window events, with KXFakeTaskEngine in place of the engine.
 * SetUp installs the fake and a recorder for the waits between checks, and TearDown clears both. A
 * test scripts results into state, runs a worker or check, and reads back operations, requests and
 * events. The last test covers g_gameWorkLock, which keeps a running install and the locked checks
 * apart.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Engine/impl/KXTaskEngineHelper.h"
#include "Engine/impl/KXWorkLock.h"
#include "KXFakeTaskEngine.h"
#include "KXTaskEventRecorder.h"
#include "common/KXLog.h"
#include "common/KXStringUtil.h"
#include "dataCenter/KXGameDataCenter.h"
#include "support/KXTempDir.h"

using namespace KXEngine;

namespace {

// Which callbacks a request carries: File, Download, Work phase, Package, Aborted,
// Version, Guard; '-' where empty.
std::string Bound(const KXEngineRequest& q)
{
    // Each callback has a fixed place, so "-DWPAVG" means that all but file progress are bound.
    std::string s;
    s += q.onFileProgress ? 'F' : '-';
    s += q.onDownloadProgress ? 'D' : '-';
    s += q.onWorkPhase ? 'W' : '-';
    s += q.onPackageProgress ? 'P' : '-';
    s += q.onAborted ? 'A' : '-';
    s += q.onVersionInfo ? 'V' : '-';
    s += q.isGameRunning ? 'G' : '-';
    return s;
}

KXTask GameTask(const std::string& key = "1001")
{
    KXTask t;
    t.eventName = "installGame";
    t.appkey = key;
    t.installPath = "/games/" + key;
    // Differs from the catalogue's 1 for game 1001, so a mode taken from the wrong source shows
    // up.
    t.updateType = 0;
    return t;
}

class KXGameWorkerTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        KXLog::InitOnce(KXLog::kDebug, "worker.log");
        // Game 1001 has all three URL lists. Game 1002 has only an install list, which its
        // launcher.ini section overrides, and so it has no update URLs.
        WriteFile("dest/config/games.json",
                  R"([{"appkey":"1001","regKey":"SOFTWARE\\G\\g1001","updateType":1,
                       "installURI":["http://i1/","http://i2/","http://i3/"],
                       "updateURI":["http://u1/","http://u2/","http://u3/"],
                       "repairURI":["http://r1/","http://r2/","http://r3/"]},
                      {"appkey":"1002","regKey":"SOFTWARE\\G\\g1002",
                       "installURI":["http://i1/","http://i2/","http://i3/"]}])");
        WriteFile("launcher.ini", "[1002]\r\ninstallUrl=http://ini/\r\n");
        ASSERT_TRUE(CKXGameDataCenter::Instance().Init(L"./dest/"));
        state = std::make_shared<KXFakeTaskEngineState>();
        KXFakeTaskEngine::Install(state);
        sleeps.clear();
        // Records each wait instead of sleeping, so the retry test ends at once and can check the
        // lengths.
        KXTaskEngineHelper::SetCheckSleep([this](uint32_t ms) { sleeps.push_back(ms); });
    }
    void TearDown() override
    {
        // The helper holds both hooks beyond a single test, and the sleep hook captures this, so
        // they must be cleared before the fixture goes away.
        KXTaskEngineHelper::SetEngineFactory(nullptr);
        KXTaskEngineHelper::SetCheckSleep(nullptr);
        KXTempDirTest::TearDown();
    }

    std::shared_ptr<KXFakeTaskEngineState> state;
    std::vector<uint32_t> sleeps;
    KXTaskEventRecorder window;
};

enum class Worker { Install, FullUpdate, Repair, Patch };

struct WorkerCase {
    const char* name;
    Worker worker;
    KXEngineResult result;
    // Empty makes the fake report a null name.
    const char* abortName;
    // When false, the scripted patchFrom and patchTo are empty, and the version event must leave
    // both fields out.
    bool patchVersions;
    const char* op;
    const char* bound;
    std::vector<std::string> events;
};

// The first four events open the task with zeros and "-" before the engine runs; the rest answer
// the fake's callbacks. Of its nine work phases only three give an event here. The second package
// has an empty name, so its event has no packageName.
const std::string kInstallHead[] = {
    "4B03 {}",
    "4B08 {\"bytesDone\":0,\"bytesTotal\":0,\"speedBps\":0}",
    "4B09 {\"packageDone\":0,\"packageTotal\":0}",
    "4B04 {\"localVersion\":\"-\",\"serverVersion\":\"-\"}",
    "4B05 {}",
    "4B06 {}",
    "4B06 {}",
    "4B08 {\"bytesDone\":5000000000,\"bytesTotal\":6000000000,\"speedBps\":50}",
    "4B09 {\"packageDone\":1,\"packageName\":\"p0.zip\",\"packageTotal\":2}",
    "4B09 {\"packageDone\":2,\"packageTotal\":2}",
    "4B04 {\"localVersion\":\"1.0\",\"serverVersion\":\"2.0\"}",
};
// Events for a full update carry the speed without byte counts. The version event names the server
// version 2.0 as patchTo, not the scripted patchTo 1.5, and there is no opening version event with
// "-".
const std::string kFullHead[] = {
    "4B19 {}",
    "4B15 {\"speedBps\":0}",
    "4B1A {\"current\":0,\"total\":0}",
    "4B1A {\"current\":3,\"total\":10}",
    "4B15 {\"speedBps\":50}",
    "4B12 {\"patchFrom\":\"1.0\",\"patchTo\":\"2.0\"}",
};
// A repair reports the local and server versions and leaves the scripted patch versions out.
const std::string kRepairHead[] = {
    "4B1F {}",
    "4B22 {\"speedBps\":0}",
    "4B21 {\"current\":0,\"total\":0}",
    "4B20 {\"localVersion\":\"-\",\"serverVersion\":\"-\"}",
    "4B21 {\"current\":3,\"total\":10}",
    "4B22 {\"speedBps\":50}",
    "4B20 {\"localVersion\":\"1.0\",\"serverVersion\":\"2.0\"}",
};
// Five of the nine phases give an event here. The closing version event is not part of this head,
// because its fields depend on patchVersions and so differ between cases.
const std::string kPatchHead[] = {
    "4B11 {}",
    "4B15 {\"bytesDone\":0,\"bytesTotal\":0,\"speedBps\":0}",
    "4B1A {\"current\":0,\"total\":0}",
    "4B12 {\"localVersion\":\"-\",\"serverVersion\":\"-\"}",
    "4B13 {}",
    "4B14 {}",
    "4B16 {}",
    "4B17 {}",
    "4B18 {}",
    "4B1A {\"current\":3,\"total\":10}",
    "4B15 {\"bytesDone\":5000000000,\"bytesTotal\":6000000000,\"speedBps\":50}",
};

template <size_t N>
std::vector<std::string> With(const std::string (&head)[N], std::vector<std::string> tail)
{
    // The array is passed by reference, so N is deduced and head + N is its end.
    std::vector<std::string> all(head, head + N);
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
}

} // namespace

TEST_F(KXGameWorkerTest, EachWorkerTurnsTheEngineCallbacksAndResultIntoItsTaskEvents)
{
    // An abort gives two events: 4B01 with a task name, then the closing event. Install passes on
    // the engine's name, and null becomes an empty string; full update and repair send a name of
    // their own even when the engine gives none. Failed results carry their numeric code, such as
    // 3 for DownloadFailed, while aborted ones carry none.
    const WorkerCase cases[] = {
        {"install ok", Worker::Install, KXEngineResult::Success, "", true, "install", "-DWPAVG",
         With(kInstallHead, {"4B0A {\"detail\":\"Success\"}"})},
        {"install aborted", Worker::Install, KXEngineResult::Aborted, "installGame", true, "install", "-DWPAVG",
         With(kInstallHead,
              {"4B01 {\"eventName\":\"installGame\"}", "4B0C {\"detail\":\"Aborted\",\"result\":\"aborted\"}"})},
        {"install aborted unnamed", Worker::Install, KXEngineResult::Aborted, "", true, "install", "-DWPAVG",
         With(kInstallHead, {"4B01 {\"eventName\":\"\"}", "4B0C {\"detail\":\"Aborted\",\"result\":\"aborted\"}"})},
        {"install failed", Worker::Install, KXEngineResult::DownloadFailed, "", true, "install", "-DWPAVG",
         With(kInstallHead, {"4B0B {\"detail\":\"DownloadFailed\",\"result\":\"failed\",\"resultCode\":3}"})},
        {"full ok", Worker::FullUpdate, KXEngineResult::Success, "", true, "update:1:0", "FD--AVG",
         With(kFullHead, {"4B1B {\"detail\":\"Success\"}"})},
        {"full aborted", Worker::FullUpdate, KXEngineResult::Aborted, "", true, "update:1:0", "FD--AVG",
         With(kFullHead,
              {"4B01 {\"eventName\":\"doUpdateGameByFull\"}", "4B1D {\"detail\":\"Aborted\",\"result\":\"aborted\"}"})},
        {"repair failed", Worker::Repair, KXEngineResult::Md5Failed, "", true, "repair", "FD--AVG",
         With(kRepairHead, {"4B24 {\"detail\":\"Md5Failed\",\"result\":\"failed\",\"resultCode\":5}"})},
        {"repair aborted", Worker::Repair, KXEngineResult::Aborted, "", true, "repair", "FD--AVG",
         With(kRepairHead,
              {"4B01 {\"eventName\":\"repairGame\"}", "4B25 {\"detail\":\"Aborted\",\"result\":\"aborted\"}"})},
        {"repair ok", Worker::Repair, KXEngineResult::Success, "", true, "repair", "FD--AVG",
         With(kRepairHead, {"4B23 {\"detail\":\"Success\"}"})},
        {"patch ok", Worker::Patch, KXEngineResult::Success, "", true, "update:0:0", "FDW-AVG",
         With(kPatchHead,
              {"4B12 {\"localVersion\":\"1.0\",\"patchFrom\":\"1.0\",\"patchTo\":\"1.5\",\"serverVersion\":\"2.0\"}",
               "4B1B {\"detail\":\"Success\"}"})},
        {"patch aborted, no patch versions", Worker::Patch, KXEngineResult::Aborted, "patchGame", false, "update:0:0",
         "FDW-AVG",
         With(kPatchHead,
              {"4B12 {\"localVersion\":\"1.0\",\"serverVersion\":\"2.0\"}", "4B01 {\"eventName\":\"patchGame\"}",
               "4B1D {\"detail\":\"Aborted\",\"result\":\"aborted\"}"})},
        {"patch failed", Worker::Patch, KXEngineResult::PatchFailed, "", true, "update:0:0", "FDW-AVG",
         With(kPatchHead,
              {"4B12 {\"localVersion\":\"1.0\",\"patchFrom\":\"1.0\",\"patchTo\":\"1.5\",\"serverVersion\":\"2.0\"}",
               "4B1C {\"detail\":\"PatchFailed\",\"result\":\"failed\",\"resultCode\":15}"})},
    };
    const KXEventHandle abort = KXCreateEvent(true);
    for (const WorkerCase& c : cases) {
        SCOPED_TRACE(c.name);
        window.events.clear();
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->ops.clear();
            state->requests.clear();
            // A single scripted result is enough, since each worker is expected to call the engine
            // once.
            state->results = {c.result};
            state->playCallbacks = true;
            state->abortName = c.abortName;
            state->versions = {L"1.0", L"2.0", c.patchVersions ? L"1.0" : L"", c.patchVersions ? L"1.5" : L""};
        }
        // Never reports a running game; it is there to be bound, which shows as the G in Bound.
        const KXGameRunningGuard guard = [](const char*) { return false; };
        // updateType 0: the full-update worker still runs the full update.
        KXTask task = GameTask();
        KXEngineResult r = KXEngineResult::Unknown;
        switch (c.worker) {
        case Worker::Install:
            r = KXTaskEngineHelper::RunInstallTask(task, window.hwnd, abort, guard);
            break;
        case Worker::FullUpdate:
            r = KXTaskEngineHelper::RunFullUpdateOrRepairTask(task, false, window.hwnd, abort, guard);
            break;
        case Worker::Repair:
            r = KXTaskEngineHelper::RunFullUpdateOrRepairTask(task, true, window.hwnd, abort, guard);
            break;
        case Worker::Patch:
            r = KXTaskEngineHelper::RunPatchUpdateTask(task, window.hwnd, abort, guard);
            break;
        }
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(window.Lines(), c.events);
        for (const auto& e : window.events)
            EXPECT_EQ(e.appkey, "1001");
        // An ASSERT, because requests[0] below needs a recorded operation.
        ASSERT_EQ(state->Ops(), std::vector<std::string>{c.op});
        const KXEngineRequest& q = state->requests[0];
        EXPECT_EQ(Bound(q), c.bound);
        EXPECT_EQ(q.abortEvent, abort);
        EXPECT_EQ(q.notifyWindow, window.hwnd.value);
        EXPECT_TRUE(g_gameWorkLock.try_lock()) << "the lock is released after the run";
        // Gives back the lock taken by the probe above, since the next case's worker needs it.
        g_gameWorkLock.unlock();
    }
}

TEST_F(KXGameWorkerTest, WorkersWithoutAWindowStillRunAndKeysThatAreNotDigitsNeverReachTheEngine)
{
    state->results = {KXEngineResult::Success};
    // A null window and a null guard are allowed: the run goes on and simply has no window to
    // report to.
    EXPECT_EQ(KXTaskEngineHelper::RunInstallTask(GameTask(), HWND{}, nullptr, nullptr), KXEngineResult::Success);
    EXPECT_EQ(state->Ops(), std::vector<std::string>{"install"});

    // 19 is the value of Unknown, the result that the calls below return as well.
    const std::string invalid = "{\"detail\":\"invalid_args\",\"result\":\"failed\",\"resultCode\":19}";
    // The first key would lead out of the temporary folder if used in a path, and the last only
    // starts with digits.
    for (const char* key : {"../../x", "", "10a"}) {
        SCOPED_TRACE(key);
        window.events.clear();
        const KXTask task = GameTask(key);
        EXPECT_EQ(KXTaskEngineHelper::RunInstallTask(task, window.hwnd, nullptr, nullptr), KXEngineResult::Unknown);
        EXPECT_EQ(KXTaskEngineHelper::RunFullUpdateOrRepairTask(task, true, window.hwnd, nullptr, nullptr),
                  KXEngineResult::Unknown);
        EXPECT_EQ(KXTaskEngineHelper::RunFullUpdateOrRepairTask(task, false, window.hwnd, nullptr, nullptr),
                  KXEngineResult::Unknown);
        EXPECT_EQ(KXTaskEngineHelper::RunPatchUpdateTask(task, window.hwnd, nullptr, nullptr), KXEngineResult::Unknown);
        // The check takes no window, so these five calls give four events. Full update and patch
        // share the failure event 4B1C.
        EXPECT_EQ(KXTaskEngineHelper::CheckGamePatchUpdateNeeded(task), KXEngineResult::Unknown);
        EXPECT_EQ(window.Lines(), (std::vector<std::string>{"4B0B " + invalid, "4B24 " + invalid, "4B1C " + invalid,
                                                            "4B1C " + invalid}));
    }
    EXPECT_EQ(state->Ops(), std::vector<std::string>{"install"});
    // Holds after the valid install too: the workers name the temporary folder in the request but
    // do not create it.
    EXPECT_FALSE(std::filesystem::exists("temp_game"));
}

TEST_F(KXGameWorkerTest, TheRequestCarriesTheTaskTheKindsUrlsAndTheTasksUpdateMode)
{
    struct {
        const char* key;
        // 0 picks the install URLs, 1 the update URLs, and other values the repair URLs.
        int urlKind;
        // Becomes the request's mode; the negative value -1 gives mode 0.
        int updateType;
        const wchar_t* url1;
        // Compared along with the first URL to show that the list is carried to its end. The
        // single URL from launcher.ini fills both places.
        const wchar_t* url3;
        int mode;
    } const cases[] = {
        {"1001", 0, 0, L"http://i1/", L"http://i3/", 0},
        {"1001", 1, 0, L"http://u1/", L"http://u3/", 0},
        {"1001", 2, 1, L"http://r1/", L"http://r3/", 1},
        {"1001", 7, -1, L"http://r1/", L"http://r3/", 0},  // other kinds: repair URLs
        {"1002", 0, 1, L"http://ini/", L"http://ini/", 1}, // the game's launcher.ini section wins
        {"1002", 1, 0, L"", L"", 0},
    };
    const KXEventHandle abort = KXCreateEvent(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " kind " + std::to_string(c.urlKind));
        KXTask task = GameTask(c.key);
        task.updateType = c.updateType;
        task.installPath = "/games/\xD6\xD0"; // GBK, not UTF-8
        KXEngineRequest q;
        // Old values are put in on purpose: building the request must reset the count to its
        // default of 6 and drop the callback.
        q.retryCount = 1;
        q.onFileProgress = [](int, int) {};
        KXTaskEngineHelper::BuildEngineRequestFromTask(window.hwnd, abort, c.urlKind, nullptr, q, task);
        EXPECT_EQ(q.appkey, Utf8StringToCString(c.key));
        // The bytes D6 D0 are not valid UTF-8; read as GBK they are U+4E2D, so the path must be
        // converted from GBK.
        EXPECT_EQ(q.installPath, L"/games/\u4E2D");
        EXPECT_EQ(q.tempDir, L"temp_game/" + Utf8StringToCString(c.key));
        EXPECT_EQ(q.baseUrl1, c.url1);
        EXPECT_EQ(q.baseUrl3, c.url3);
        // The mode is the task's, although the catalogue says 1 for 1001 and nothing for 1002.
        EXPECT_EQ(q.updateMode, c.mode);
        EXPECT_EQ(q.retryCount, 6);
        EXPECT_EQ(q.diskMargin, 64 * 1024 * 1024);
        EXPECT_FALSE(q.onFileProgress);
        EXPECT_FALSE(q.isGameRunning);
        EXPECT_EQ(q.abortEvent, abort);
    }
}

TEST_F(KXGameWorkerTest, UpdateChecksRetryOnlyServerVersionFailuresThreeCallsAtMost)
{
    using R = KXEngineResult;
    struct {
        std::deque<R> script;
        R expected;
        // Engine calls expected. In the second case the script holds four results, and the fourth
        // must stay unread because the third failure ends the attempts.
        size_t calls;
    } const cases[] = {
        {{R::ServerVersionFailed, R::ServerVersionFailed, R::UpdateNeeded}, R::UpdateNeeded, 3},
        {{R::ServerVersionFailed, R::ServerVersionFailed, R::ServerVersionFailed, R::UpdateNeeded},
         R::ServerVersionFailed,
         3},
        {{R::ServerVersionFailed, R::NoUpdateNeeded}, R::NoUpdateNeeded, 2},
        {{R::LocalVersionFailed, R::UpdateNeeded}, R::LocalVersionFailed, 1},
        {{R::UpdateNeeded}, R::UpdateNeeded, 1},
    };
    for (const auto& c : cases) {
        // Even forms are full checks and odd ones patch checks; forms 0 and 1 take the work lock,
        // 2 and 3 do not. The answers must be the same with and without it.
        for (int form = 0; form < 4; ++form) {
            SCOPED_TRACE(std::to_string(static_cast<int>(c.expected)) + " form " + std::to_string(form));
            state->ops.clear();
            state->requests.clear();
            // Replaces the whole script, so a result left unread by the case before cannot leak
            // into this one.
            state->checkResults = c.script;
            sleeps.clear();
            const KXTask task = GameTask();
            R r;
            switch (form) {
            case 0:
                r = KXTaskEngineHelper::CheckGameFullUpdateNeeded(task);
                break;
            case 1:
                r = KXTaskEngineHelper::CheckGamePatchUpdateNeeded(task);
                break;
            case 2:
                r = KXTaskEngineHelper::CheckGameFullUpdateNeededNoLock(task);
                break;
            default:
                r = KXTaskEngineHelper::CheckGamePatchUpdateNeededNoLock(task);
                break;
            }
            EXPECT_EQ(r, c.expected);
            const bool full = form % 2 == 0;
            // A full check asks for mode 1 and uses the repair URLs, a patch check asks for mode 0
            // and uses the update URLs.
            EXPECT_EQ(state->Ops(), std::vector<std::string>(c.calls, full ? "check:1:0" : "check:0:0"));
            // Waits lie between calls only: three calls give two waits of 1000 ms, and a single
            // call gives none.
            EXPECT_EQ(sleeps, std::vector<uint32_t>(c.calls - 1, 1000u));
            ASSERT_FALSE(state->requests.empty());
            const KXEngineRequest& q = state->requests[0];
            EXPECT_EQ(q.baseUrl1, full ? L"http://r1/" : L"http://u1/");
            EXPECT_EQ(q.notifyWindow, 0u);
            EXPECT_FALSE(q.abortEvent);
            // Checks run silently: no callback, no guard, no window and no abort event.
            EXPECT_EQ(Bound(q), "-------");
        }
    }
}

TEST_F(KXGameWorkerTest, GameWorkAndLockedChecksExcludeEachOtherAcrossThreadsButNoLockChecksDoNot)
{
    // installEntered tells that the install has reached the engine and so holds the work lock;
    // releaseInstall keeps it there until the test lets go.
    KXEvent installEntered(true), releaseInstall(true);
    std::atomic<int> checksDone{0};
    // Only the install blocks. The fake calls this without its own mutex, so the checks can still
    // record their operations meanwhile.
    state->onRun = [&](const std::string& op) {
        if (op == "install") {
            installEntered.Set();
            releaseInstall.Wait();
        }
    };
    std::thread installer([] { KXTaskEngineHelper::RunInstallTask(GameTask(), HWND{}, nullptr, nullptr); });
    // Without this wait a check could start before the install has taken the lock, and the test
    // would prove nothing.
    ASSERT_TRUE(installEntered.Wait(30000));

    // Without the lock: runs to its end while the install holds it.
    std::thread noLock([&] {
        KXTaskEngineHelper::CheckGamePatchUpdateNeededNoLock(GameTask());
        ++checksDone;
    });
    // Returns while the install is still held; a check that took the lock would hang here.
    noLock.join();
    EXPECT_EQ(checksDone.load(), 1);

    std::atomic<bool> lockedReturned{false};
    std::thread locked([&] {
        KXTaskEngineHelper::CheckGameFullUpdateNeeded(GameTask());
        lockedReturned = true;
    });
    // Gives the locked check time to get past the lock if it could. A slow machine cannot make the
    // next line fail, as the install holds the lock until releaseInstall is set.
    KXSleepMs(200);
    EXPECT_FALSE(lockedReturned.load()) << "a locked check waits for the running install";
    // No check:1:0 yet, so the locked check waits before it reaches the engine and not after.
    EXPECT_EQ(state->Ops(), (std::vector<std::string>{"install", "check:0:0"}));
    // Must come before the joins: both threads depend on the install going on, and joining first
    // would wait for ever.
    releaseInstall.Set();
    locked.join();
    installer.join();
    EXPECT_TRUE(lockedReturned.load());
    EXPECT_EQ(state->Ops(), (std::vector<std::string>{"install", "check:0:0", "check:1:0"}));
}
