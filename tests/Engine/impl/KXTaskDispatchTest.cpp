/*
 * Drives the task dispatcher and checks what it asks of its collaborators and which events it
 * reports. A fake task engine hands out scripted results, a fake resource worker records calls,
 * and a recorder window collects events. Some tests call the dispatcher directly on the test
 * thread and compare the records afterwards. Others attach it to the helper, start the helper's
 * loop, queue tasks and pump messages until the expected events have arrived. The tests of the
 * running-game guard start real processes of a fake game, so they also check which processes
 * survive.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "Engine/impl/KXTaskDispatch.h"
#include "Engine/impl/KXTaskResourceImpl.h"
#include "KXFakeTaskEngine.h"
#include "KXTaskEventRecorder.h"
#include "Shell/KXProcessUtil.h"
#include "Shell/KXShortcutSpec.h"
#include "common/KXLog.h"
#include "common/KXStringUtil.h"
#include "dataCenter/KXGameDataCenter.h"
#include "support/KXFakeGame.h"
#include "support/KXTempDir.h"

using namespace KXEngine;
namespace fs = std::filesystem;
using R = KXEngineResult;

namespace {

// Stands in for the resource workers: records "check:<kind>", "update:<kind>:<restore>"
// and "launcher", each with "@w" when a window was given.
struct FakeResources : KXTaskDispatch::ResourceWork {
    // Guards only the call list, which two threads may append to at once. The result fields below
    // are plain values that tests set before they start any work that reads them.
    std::mutex mutex;
    std::vector<std::string> calls;
    R base = R::NoUpdateNeeded;
    R game = R::NoUpdateNeeded;
    R launcher = R::NoUpdateNeeded;
    R update = R::Success;
    // Runs after the call is recorded and after Add has released the mutex, so a hook that blocks
    // does not stop another thread from recording or reading calls.
    std::function<void()> onLauncherCheck;

    void Add(const std::string& call, HWND window)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call + (window ? "@w" : ""));
    }
    // Returns a copy taken under the lock, so the caller can compare it while a worker still
    // appends.
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    R CheckNeedUpdate(HWND window, int kind) override
    {
        Add("check:" + std::to_string(kind), window);
        // Kind 2 answers with base and any other kind with game, so a test can make the two
        // resource checks of a silent round differ.
        return kind == 2 ? base : game;
    }
    R Update(HWND window, int kind, bool restore) override
    {
        Add("update:" + std::to_string(kind) + ":" + std::to_string(restore ? 1 : 0), window);
        return update;
    }
    R CheckLauncherUpdateNeeded(HWND window) override
    {
        Add("launcher", window);
        if (onLauncherCheck)
            onLauncherCheck();
        return launcher;
    }
};

// The defaults fill in both the key and the path, which gives a task that is accepted as it is.
// Cases about refused arguments clear one of the two afterwards.
KXTask Task(const std::string& name, int updateType = 0, int autoUpdate = 0)
{
    KXTask t;
    t.eventName = name;
    t.appkey = "1001";
    t.gameName = "Game";
    t.installPath = "/games/1001";
    t.updateType = updateType;
    t.autoUpdate = autoUpdate;
    return t;
}

// Turns ids into the text form used by the expected lists, so a failed comparison prints both
// sides alike.
std::vector<std::string> Hex(const std::vector<UINT>& ids)
{
    std::vector<std::string> out;
    for (UINT id : ids)
        out.push_back(KXTaskEventRecorder::Hex(id));
    return out;
}

// Wires the dispatcher, helper, fakes and recorder together for each test but neither attaches the
// dispatcher to the helper nor starts the loop. Tests that queue tasks do both themselves,
// attaching first.
class KXTaskDispatchTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the log name below is relative and Log() reads it
        // back through the base class's ReadFile.
        KXTempDirTest::SetUp();
        KXLog::InitOnce(KXLog::kDebug, "dispatch.log");
        engine = std::make_shared<KXFakeTaskEngineState>();
        KXFakeTaskEngine::Install(engine);
        // Engine waits that go through this hook return at once. The hook and the engine factory
        // are static, so TearDown has to take both back or they would leak into the next test.
        KXTaskEngineHelper::SetCheckSleep([](uint32_t) {});
        resources = std::make_shared<FakeResources>();
        dispatch = std::make_shared<KXTaskDispatch>(resources);
        helper = KXTaskHelper::Create();
        helper->SetNotifyWindow(window.hwnd);
    }
    void TearDown() override
    {
        // The helper goes down first, before the factory and the sleep hook that its queued tasks
        // rely on are taken away.
        helper->Shutdown();
        // Also ends games left behind when a failed ASSERT returned from the test body early.
        KXKillProcesses(started);
        KXTaskEngineHelper::SetEngineFactory(nullptr);
        KXTaskEngineHelper::SetCheckSleep(nullptr);
        KXTempDirTest::TearDown();
    }

    // Game 1001 installed with a copy of the fake game as bin/game; its run command has
    // arguments.
    fs::path InstallRunnableGame()
    {
        // The run command carries arguments on purpose: the guard has to cut "bin/game --flag x"
        // down to the program before it can look for its process.
        WriteFile("dest/config/games.json",
                  R"([{"appkey":"1001","regKey":"SOFTWARE\\G\\g1001","gameBin":"bin/game --flag x"}])");
        EXPECT_TRUE(CKXGameDataCenter::Instance().Init(L"./dest/"));
        const fs::path install = Root() / "games" / "g1001";
        fs::create_directories(install / "bin");
        fs::copy_file(KXFakeGameProgram(), install / "bin" / "game");
        EXPECT_TRUE(CKXGameDataCenter::Instance().AddMyGame(L"1001", Utf8StringToCString(install.string()), L"Game",
                                                            true, false, 100, L""));
        return install / "bin" / "game";
    }
    // Launches the program and returns once the process lookup lists the new pid. Without that
    // wait, a guard asked right after the launch could find no running game and skip its question.
    // The wait gives up after 10 seconds without failing, so callers assert Alive themselves.
    pid_t StartGame(const fs::path& exe)
    {
        pid_t pid = -1;
        EXPECT_TRUE(KXLaunchProcess(Utf8StringToCString(exe.string()), L"--flag x --kxfg-stay", nullptr, &pid));
        started.push_back(pid);
        std::vector<pid_t> pids;
        const uint64_t end = KXMonotonicMs() + 10000;
        while (KXMonotonicMs() < end) {
            FindProcessIdsByImagePath(Utf8StringToCString(exe.string()), pids);
            if (std::find(pids.begin(), pids.end(), pid) != pids.end())
                break;
            KXSleepMs(10);
        }
        return pid;
    }
    // Signal 0 only tests that the pid exists, which is still true of a killed child nobody has
    // reaped. The exe link of such a process no longer resolves, so the second condition tells it
    // from a running one.
    static bool Alive(pid_t pid) { return kill(pid, 0) == 0 && fs::exists("/proc/" + std::to_string(pid) + "/exe"); }

    std::string Log() { return ReadFile("dispatch.log"); }

    // Shared with the installed fake engine, so a test can script answers and read operations
    // between tasks, or even while one runs.
    std::shared_ptr<KXFakeTaskEngineState> engine;
    std::shared_ptr<FakeResources> resources;
    std::shared_ptr<KXTaskDispatch> dispatch;
    std::shared_ptr<KXTaskHelper> helper;
    KXTaskEventRecorder window;
    // Pids handed out by StartGame, kept so that TearDown can end them.
    std::vector<pid_t> started;
};

// Event ids in the order the window gets them while an operation runs. The closing event depends
// on the result and is added by each case: an install ends in 4B0A when it succeeds and in 4B0C
// when it is aborted.
const std::vector<std::string> kInstall = {"4B03", "4B08", "4B09", "4B04"};
const std::vector<std::string> kPatch = {"4B11", "4B15", "4B1A", "4B12"};
// One id shorter than the patch list and with a different first id. A full update that had to ask
// about a running game therefore gives five events: 4B02, these three and 4B1B.
const std::vector<std::string> kFull = {"4B19", "4B15", "4B1A"};
const std::vector<std::string> kRepair = {"4B1F", "4B22", "4B21", "4B20"};

std::vector<std::string> Cat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

} // namespace

// Each case scripts the engine, dispatches one task and compares three records: engine operations,
// window events and resource calls. Comparing whole lists also catches an extra step, such as a
// check after an aborted install.
TEST_F(KXTaskDispatchTest, EveryTaskNameRunsItsChain)
{
    // Payload of a task refused for its arguments. Result code 19 is also used when a running game
    // blocks a task, so the detail text is what tells the two apart.
    const std::string invalid = "{\"detail\":\"invalid_args\",\"result\":\"failed\",\"resultCode\":19}";
    struct Case {
        const char* name;
        KXTask task;
        // Answers for install, repair and update operations, taken in order; checks take theirs
        // from the next field. An empty list means success: the explicit full update scripts
        // nothing and still ends in 4B1B.
        std::deque<R> results;
        std::deque<R> checks;
        R launcher;
        // The first number after an operation is the update type, 0 for a patch and 1 for a full
        // update.
        std::vector<std::string> ops;
        std::vector<std::string> events;
        std::vector<std::string> resourceCalls;
    };
    // Each of these three tasks lacks one required argument and must be refused before the engine
    // is touched, so their cases expect no operations and just one failure event.
    KXTask noPath = Task("installGame");
    noPath.installPath.clear();
    KXTask noKey = Task("repairGame");
    noKey.appkey.clear();
    KXTask fullNoPath = Task("doUpdateGameByFull");
    fullNoPath.installPath.clear();
    // In the first case the install takes the first Success, the check answers UpdateNeeded, and
    // autoUpdate 1 lets the patch update run with the second Success. With autoUpdate 0 the chain
    // stops after 4B10. An explicit update follows the task name rather than the field:
    // doUpdateGameByPatch with updateType 1 still runs "update:0:0". LocalVersionFailed counts as
    // not due for a game check but as due for the launcher check.
    const Case cases[] = {
        {"install, update found and carried out",
         Task("installGame", 0, 1),
         {R::Success, R::Success},
         {R::UpdateNeeded},
         R::NoUpdateNeeded,
         {"install", "check:0:0", "update:0:0"},
         Cat({kInstall, {"4B0A", "4B0F", "4B10"}, kPatch, {"4B1B"}}),
         {}},
        {"install aborted: no check",
         Task("installGame", 0, 1),
         {R::Aborted},
         {},
         R::NoUpdateNeeded,
         {"install"},
         Cat({kInstall, {"4B0C"}}),
         {}},
        {"update action without autoUpdate",
         Task("DoGameUpdateAction", 0, 0),
         {},
         {R::UpdateNeeded},
         R::NoUpdateNeeded,
         {"check:0:0"},
         {"4B0F", "4B10"},
         {}},
        {"a full game's check answering 11 is not due",
         Task("DoGameUpdateAction", 1, 1),
         {},
         {R::LocalVersionFailed},
         R::NoUpdateNeeded,
         {"check:1:0"},
         {"4B0F", "4B10"},
         {}},
        {"update action with a bad updateType",
         Task("DoGameUpdateAction", 5, 1),
         {},
         {},
         R::NoUpdateNeeded,
         {},
         {},
         {}},
        {"explicit full update, no check",
         Task("doUpdateGameByFull", 0, 0),
         {},
         {},
         R::NoUpdateNeeded,
         {"update:1:0"},
         Cat({kFull, {"4B1B"}}),
         {}},
        {"explicit patch update",
         Task("doUpdateGameByPatch", 1, 0),
         {},
         {},
         R::NoUpdateNeeded,
         {"update:0:0"},
         Cat({kPatch, {"4B1B"}}),
         {}},
        {"repair then check",
         Task("repairGame", 1, 0),
         {R::Success},
         {R::NoUpdateNeeded},
         R::NoUpdateNeeded,
         {"repair", "check:1:0"},
         Cat({kRepair, {"4B23", "4B0F", "4B10"}}),
         {}},
        {"repair failed",
         Task("repairGame", 1, 1),
         {R::Md5Failed},
         {},
         R::NoUpdateNeeded,
         {"repair"},
         Cat({kRepair, {"4B24"}}),
         {}},
        {"launcher check due", Task("checkLauncherUpdate"), {}, {}, R::UpdateNeeded, {}, {"4B3A"}, {"launcher@w"}},
        {"launcher check 11 is due too",
         Task("checkLauncherUpdate"),
         {},
         {},
         R::LocalVersionFailed,
         {},
         {"4B3A"},
         {"launcher@w"}},
        {"launcher check not due", Task("checkLauncherUpdate"), {}, {}, R::NoUpdateNeeded, {}, {}, {"launcher@w"}},
        {"install without a path", noPath, {}, {}, R::NoUpdateNeeded, {}, {"4B0B"}, {}},
        {"repair without a key", noKey, {}, {}, R::NoUpdateNeeded, {}, {"4B24"}, {}},
        {"full update without a path", fullNoPath, {}, {}, R::NoUpdateNeeded, {}, {"4B1C"}, {}},
        {"unknown name", Task("removeEverything"), {}, {}, R::NoUpdateNeeded, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is shared by all cases, so records are cleared and scripted answers replaced
        // before each one; a leftover answer would otherwise feed the next chain.
        window.events.clear();
        engine->ops.clear();
        engine->results = c.results;
        engine->checkResults = c.checks;
        resources->calls.clear();
        resources->launcher = c.launcher;
        // Runs the whole chain on this thread, so the records are complete when it returns and no
        // pumping is needed.
        dispatch->DispatchTask(*helper, c.task);
        EXPECT_EQ(engine->Ops(), c.ops);
        EXPECT_EQ(Hex(window.Ids()), c.events);
        EXPECT_EQ(resources->Calls(), c.resourceCalls);
        for (const auto& e : window.events) {
            // A case that expects this event must script at least one check, as front() on an
            // empty deque is undefined. For "repair then check" the payload is autoUpdate 0,
            // needed 0 and updateMode 1.
            if (e.id == KXTaskEventId::UpdateCheckResult) {
                EXPECT_EQ(e.payload, "{\"autoUpdate\":" + std::to_string(c.task.autoUpdate) +
                                         ",\"needed\":" + (c.checks.front() == R::UpdateNeeded ? "1" : "0") +
                                         ",\"updateMode\":" + std::to_string(c.task.updateType) + "}");
            }
            if (e.id == KXTaskEventId::LauncherUpdateNeeded) {
                EXPECT_EQ(e.payload, "{}");
                EXPECT_EQ(e.appkey, "");
            }
            // The same failure events also follow a real engine failure, as in "repair failed".
            // Only cases without engine operations are refusals and carry the invalid_args
            // payload.
            if (c.ops.empty() && (e.id == KXTaskEventId::InstallFailed || e.id == KXTaskEventId::RepairFailed ||
                                  e.id == KXTaskEventId::UpdateFailed)) {
                EXPECT_EQ(e.payload, invalid);
            }
        }
    }
    // An unknown name and a bad updateType send no event, so the log is the only trace of them.
    const std::string log = Log();
    EXPECT_NE(log.find("KXTaskHelper::DispatchTask unknown event=removeEverything"), std::string::npos);
    EXPECT_NE(log.find("KXTaskHelper::DispatchDoGameUpdateAction invalid updateType=5 appkey=1001"), std::string::npos);
    EXPECT_NE(log.find("KXTaskHelper::DispatchInstallGame invalid appkey=1001 path="), std::string::npos);
}

// Runs three installs against the same link path: asked but failed, successful but not asked, then
// both. The one that creates the link has to come last, or the earlier checks for its absence
// would fail.
TEST_F(KXTaskDispatchTest, AnInstallCreatesTheShortcutOnlyWhenAskedAndSuccessful)
{
    std::wstring desktop;
    ASSERT_TRUE(GetSpecialFolderPath(KXShellFolder::kDesktop, desktop));
    const fs::path link = fs::path(CStringToUtf8(desktop)) / "Game.desktop";
    KXTask task = Task("installGame");
    task.createShortcut = 1;
    // Holds one answer, used up by the first install; the two later ones find the list empty and
    // succeed.
    engine->results = {R::InstallFailed};
    dispatch->DispatchTask(*helper, task);
    EXPECT_FALSE(fs::exists(link));
    task.createShortcut = 0;
    dispatch->DispatchTask(*helper, task);
    EXPECT_FALSE(fs::exists(link));
    task.createShortcut = 1;
    dispatch->DispatchTask(*helper, task);
    ASSERT_TRUE(fs::exists(link));
    const std::string text = ReadFile(link);
    // The shortcut starts the launcher with the game's key as an argument, so the text must hold
    // both.
    EXPECT_NE(text.find("-game=1001"), std::string::npos);
    EXPECT_NE(text.find(CStringToUtf8(KXTaskEngineHelper::LauncherProgramPath())), std::string::npos);
}

TEST_F(KXTaskDispatchTest, ChecksAndUpdatesByKind)
{
    // Update type 7 is neither patch nor full, so any path that reads the field has to refuse this
    // task.
    KXTask task = Task("x", 7);
    task.restoreOnFailure = true;
    resources->base = R::UpdateNeeded;
    resources->launcher = R::LocalVersionFailed;
    EXPECT_EQ(dispatch->CheckNeedUpdate(*helper, 1, task), R::LocalVersionFailed);
    EXPECT_EQ(dispatch->CheckNeedUpdate(*helper, 2, task), R::UpdateNeeded);
    // Kind 3 is not accepted by this check at all, while kind 0 is the game and fails on
    // updateType 7. Both answer Unknown, so the log lines at the end tell the two reasons apart.
    // DoUpdate numbers differ: it accepts 3 and refuses 1.
    EXPECT_EQ(dispatch->CheckNeedUpdate(*helper, 3, task), R::Unknown);
    EXPECT_EQ(dispatch->CheckNeedUpdate(*helper, 0, task), R::Unknown);
    EXPECT_EQ(dispatch->DoUpdate(*helper, 2, task), R::Success);
    task.restoreOnFailure = false;
    EXPECT_EQ(dispatch->DoUpdate(*helper, 3, task), R::Success);
    EXPECT_EQ(dispatch->DoUpdate(*helper, 1, task), R::Unknown);
    EXPECT_EQ(dispatch->DoUpdate(*helper, 0, task), R::Unknown);
    // Static and without a helper, this goes to the task engine and not to the resource workers.
    // Type 7 is refused before the engine is asked, which is why only "check:1:0" is recorded.
    EXPECT_EQ(KXTaskDispatch::CheckNeedUpdateNoLock(task), R::Unknown);
    task.updateType = 1;
    engine->checkResults = {R::UpdateNeeded};
    EXPECT_EQ(KXTaskDispatch::CheckNeedUpdateNoLock(task), R::UpdateNeeded);
    // The "@w" marks show that these calls pass on the notify window, unlike the silent update.
    // The last digit of the two updates follows restoreOnFailure: 1 for the first, 0 after it was
    // cleared.
    EXPECT_EQ(resources->Calls(),
              (std::vector<std::string>{"launcher@w", "check:2@w", "update:2:1@w", "update:3:0@w"}));
    EXPECT_EQ(engine->Ops(), std::vector<std::string>{"check:1:0"});
    const std::string log = Log();
    EXPECT_NE(log.find("KXTaskHelper::CheckNeedUpdate invalid kind=3"), std::string::npos);
    EXPECT_NE(log.find("KXTaskHelper::CheckNeedUpdate Game invalid updateType=7 appkey=1001"), std::string::npos);
    EXPECT_NE(log.find("KXTaskHelper::DoUpdate invalid kind=1"), std::string::npos);
    EXPECT_NE(log.find("KXTaskHelper::CheckNeedUpdateNoLock Game invalid updateType=7 appkey=1001"), std::string::npos);
}

TEST_F(KXTaskDispatchTest, TheGuardAsksTheUserAndEndsOrKeepsTheRunningGame)
{
    const fs::path exe = InstallRunnableGame();
    // The loop is needed here because the guard waits for an answer on the worker while this
    // thread handles the prompt.
    helper->SetDispatch(dispatch);
    helper->StartLoop();
    enum Answer { kKill, kKeep };
    // Keeping the game ends the task with a game_running failure and no update or repair
    // operation. For the update action the check still runs first, giving 4B0F and 4B10, and the
    // question 4B02 comes only once an update is about to start. A kill lets the chain go on as if
    // no game had run.
    struct {
        const char* name;
        KXTask task;
        // Sets the kill event before the task is queued. The guard has to drop such an old answer
        // before it prompts: the callback below answers on receiving the prompt, so a reset after
        // that could lose the real answer.
        bool staleKill;
        Answer answer;
        std::deque<R> checks;
        std::vector<std::string> events;
        std::string last;
        std::vector<std::string> ops;
    } const cases[] = {
        {"full update, kept",
         Task("doUpdateGameByFull"),
         false,
         kKeep,
         {},
         {"4B02", "4B1C"},
         "{\"detail\":\"game_running\",\"result\":\"failed\",\"resultCode\":19}",
         {}},
        // A kill left over from an earlier question does not answer this one.
        {"full update, stale kill then kept",
         Task("doUpdateGameByFull"),
         true,
         kKeep,
         {},
         {"4B02", "4B1C"},
         "{\"detail\":\"game_running\",\"result\":\"failed\",\"resultCode\":19}",
         {}},
        {"update action, kept",
         Task("DoGameUpdateAction", 0, 1),
         false,
         kKeep,
         {R::UpdateNeeded},
         {"4B0F", "4B10", "4B02", "4B1C"},
         "{\"detail\":\"game_running\",\"result\":\"failed\",\"resultCode\":19}",
         {"check:0:0"}},
        {"repair, kept",
         [] {
             KXTask t = Task("repairGame");
             t.previousGameStatus = 9;
             return t;
         }(),
         false,
         kKeep,
         {},
         {"4B02", "4B24"},
         "{\"detail\":\"game_running\",\"previousGameStatus\":9,\"result\":\"failed\",\"resultCode\":19}",
         {}},
        {"full update, killed",
         Task("doUpdateGameByFull"),
         false,
         kKill,
         {},
         Cat({{"4B02"}, kFull, {"4B1B"}}),
         "{\"detail\":\"Success\"}",
         {"update:1:0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs its own process, because a killed case ends the game and the others end
        // it at the bottom of the loop.
        const pid_t pid = StartGame(exe);
        ASSERT_TRUE(Alive(pid));
        window.events.clear();
        engine->ops.clear();
        engine->checkResults = c.checks;
        if (c.staleKill)
            helper->GameKillEvent()->Set();
        window.onEvent = [&](const KXTaskEventRecorder::Event& e) {
            if (e.id == KXTaskEventId::GameRunningPrompt)
                (c.answer == kKill ? helper->GameKillEvent() : helper->GameKeepEvent())->Set();
        };
        helper->AddTask(c.task);
        // Both conditions are needed: the worker is also idle before it picks the task up, and the
        // last event can arrive before it has finished. Using >= lets surplus events through to
        // the comparison below, where they show up.
        ASSERT_TRUE(KXPumpUntil([&] { return window.events.size() >= c.events.size() && !helper->WorkerBusy(); }));
        EXPECT_EQ(Hex(window.Ids()), c.events);
        EXPECT_EQ(window.events.back().payload, c.last);
        EXPECT_EQ(engine->Ops(), c.ops);
        if (c.answer == kKill) {
            EXPECT_TRUE(KXWaitProcessGone(pid));
        } else {
            EXPECT_TRUE(Alive(pid));
        }
        // A kept game would still run in the next round and be found by its guard next to the new
        // one.
        kill(pid, SIGKILL);
        KXWaitProcessGone(pid);
    }
}

// However the player reached the game (a folder linked to another disk, a script that
// starts it), the guard sees it run, and "end the game" ends it.
TEST_F(KXTaskDispatchTest, TheGuardEndsAGameUnderALinkedFolderAndAScriptGame)
{
    helper->SetDispatch(dispatch);
    helper->StartLoop();
    // The game is installed through the link "Games", but the system reports its process under
    // "other disk", so comparing the two paths as text would not match. The script case is harder
    // still: the running image is the shell, not the script.
    fs::create_directories(Root() / "other disk/g1001/bin");
    fs::create_directory_symlink(Root() / "other disk", Root() / "Games");
    const fs::path install = Root() / "Games/g1001";
    const struct {
        const char* name;
        const char* gameBin;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"program under a linked folder", "bin/game --flag x",
         [](const fs::path& exe) { fs::copy_file(KXFakeGameProgram(), exe, fs::copy_options::overwrite_existing); }},
        {"shell script", "bin/start.sh --flag x", [](const fs::path& exe) { KXWriteScriptGame(exe, "/bin/sh"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The run command differs by case, so the configuration is written and loaded again each
        // time.
        WriteFile("dest/config/games.json",
                  std::string(R"([{"appkey":"1001","regKey":"SOFTWARE\\G\\g1001","gameBin":")") + c.gameBin + "\"}]");
        ASSERT_TRUE(CKXGameDataCenter::Instance().Init(L"./dest/"));
        ASSERT_TRUE(CKXGameDataCenter::Instance().AddMyGame(L"1001", Utf8StringToCString(install.string()), L"Game",
                                                            true, false, 100, L""));
        const std::string bin = c.gameBin;
        // Cuts the command at its first space: "bin/start.sh --flag x" becomes "bin/start.sh".
        const fs::path exe = install / bin.substr(0, bin.find(' '));
        c.make(exe);
        const pid_t pid = StartGame(exe);
        ASSERT_TRUE(Alive(pid));
        window.events.clear();
        engine->ops.clear();
        window.onEvent = [&](const KXTaskEventRecorder::Event& e) {
            if (e.id == KXTaskEventId::GameRunningPrompt)
                helper->GameKillEvent()->Set();
        };
        helper->AddTask(Task("doUpdateGameByFull"));
        // Five events are the prompt, the three of a full update and the closing 4B1B.
        ASSERT_TRUE(KXPumpUntil([&] { return window.events.size() >= 5 && !helper->WorkerBusy(); }));
        EXPECT_EQ(Hex(window.Ids()), Cat({{"4B02"}, kFull, {"4B1B"}}));
        EXPECT_EQ(engine->Ops(), std::vector<std::string>{"update:1:0"});
        EXPECT_TRUE(KXWaitProcessGone(pid));
        // The game is gone by now, and having nothing to end counts as success.
        EXPECT_TRUE(KXTaskDispatch::KillGameProcesses(Utf8StringToCString(exe.string())));
    }
}

// A true result means the game still runs. The calls are made on the test thread with nobody to
// answer, so a guard that waited would hang the test instead of returning.
TEST_F(KXTaskDispatchTest, AGuardThatCannotAskAnswersStillRunningAtOnce)
{
    const fs::path exe = InstallRunnableGame();
    const pid_t pid = StartGame(exe);
    // Never started: no decision events to wait on.
    EXPECT_TRUE(dispatch->WaitGameExit(*helper, "1001"));
    helper->StartLoop();
    // The loop has now started, but with no window the prompt cannot be delivered; that alone must
    // make the guard answer.
    helper->SetNotifyWindow(HWND{});
    helper->GameKillEvent()->Set(); // would end the game if the guard waited
    EXPECT_TRUE(dispatch->WaitGameExit(*helper, "1001"));
    EXPECT_TRUE(Alive(pid));
    // Not running, no key, no run command: nothing to ask.
    EXPECT_FALSE(dispatch->WaitGameExit(*helper, "1002"));
    EXPECT_FALSE(dispatch->WaitGameExit(*helper, ""));
    EXPECT_FALSE(dispatch->WaitGameExit(*helper, nullptr));
    // Once the process is gone, the same key that answered true above must answer false.
    kill(pid, SIGKILL);
    ASSERT_TRUE(KXWaitProcessGone(pid));
    EXPECT_FALSE(dispatch->WaitGameExit(*helper, "1001"));
    EXPECT_NE(Log().find("KXTaskHelper::WaitGameExit prompt not delivered appkey=1001"), std::string::npos);
}

TEST_F(KXTaskDispatchTest, KillGameProcessesEndsEveryProcessOfTheProgramWhateverItsArguments)
{
    const fs::path exe = InstallRunnableGame();
    const pid_t a = StartGame(exe);
    const pid_t b = StartGame(exe);
    ASSERT_TRUE(Alive(a) && Alive(b));
    // Quotes and arguments differ from those the games were started with, so only the program path
    // may decide which processes match.
    EXPECT_TRUE(KXTaskDispatch::KillGameProcesses(L"\"" + Utf8StringToCString(exe.string()) + L"\" --other args"));
    EXPECT_TRUE(KXWaitProcessGone(a));
    EXPECT_TRUE(KXWaitProcessGone(b));
    std::vector<pid_t> left;
    FindProcessIdsByImagePath(Utf8StringToCString(exe.string()), left);
    EXPECT_TRUE(left.empty());
    // Nothing running: nothing to end.
    EXPECT_TRUE(KXTaskDispatch::KillGameProcesses(Utf8StringToCString(exe.string())));
}

// Covers three rounds: everything due, a failed update after the launcher notice was sent, and
// nothing but the launcher due once the notice is cleared.
TEST_F(KXTaskDispatchTest, TheSilentUpdatePostsResourcesAndTheLauncherUpdateOnceUntilTheWindowClearsIt)
{
    resources->base = R::UpdateNeeded;
    // A resource check answering LocalVersionFailed leads to an update here, unlike the check of a
    // game.
    resources->game = R::LocalVersionFailed;
    resources->launcher = R::UpdateNeeded;
    dispatch->RunSilentResourceUpdateOnce(*helper);
    // No call has "@w", as the silent update passes no window, and both updates ask for restore on
    // failure.
    EXPECT_EQ(resources->Calls(),
              (std::vector<std::string>{"check:2", "update:2:1", "check:3", "update:3:1", "launcher"}));
    // These events are posted, so they arrive only when this thread pumps. Two successful resource
    // updates share a single 4B39.
    ASSERT_TRUE(KXPumpUntil([&] { return window.events.size() == 2; }));
    EXPECT_EQ(Hex(window.Ids()), (std::vector<std::string>{"4B39", "4B3A"}));
    for (const auto& e : window.events) {
        EXPECT_TRUE(e.posted);
        EXPECT_EQ(e.appkey, "");
    }
    EXPECT_TRUE(helper->LauncherUpdateNotified());

    // Later rounds skip the launcher check; a failed update posts nothing.
    resources->calls.clear();
    resources->update = R::DownloadFailed;
    window.events.clear();
    dispatch->RunSilentResourceUpdateOnce(*helper);
    EXPECT_EQ(resources->Calls(), (std::vector<std::string>{"check:2", "update:2:1", "check:3", "update:3:1"}));
    // Gives a stray event 50 ms to arrive before its absence is asserted.
    KXMsgWaitForEvents({}, 50);
    EXPECT_TRUE(window.events.empty());

    // Clearing the flag is what brings the launcher check back in the next round.
    helper->SetLauncherUpdateNotified(false);
    resources->calls.clear();
    resources->base = resources->game = R::NoUpdateNeeded;
    dispatch->RunSilentResourceUpdateOnce(*helper);
    EXPECT_EQ(resources->Calls(), (std::vector<std::string>{"check:2", "check:3", "launcher"}));
    ASSERT_TRUE(KXPumpUntil([&] { return window.events.size() == 1; }));
    EXPECT_EQ(Hex(window.Ids()), std::vector<std::string>{"4B3A"});
}

// The first thread is held inside the launcher check while the second one tries. The second is
// joined before the first is released, so it must give up at once; if it waited its turn, the test
// would hang.
TEST_F(KXTaskDispatchTest, TwoSilentLauncherChecksAtOnceCheckAndPostOnce)
{
    resources->launcher = R::UpdateNeeded;
    KXEvent entered(true), release(true);
    resources->onLauncherCheck = [&] {
        entered.Set();
        release.Wait();
    };
    std::thread first([&] { dispatch->TrySilentLauncherUpdateCheck(*helper); });
    ASSERT_TRUE(entered.Wait(30000));
    std::thread second([&] { dispatch->TrySilentLauncherUpdateCheck(*helper); });
    second.join();
    release.Set();
    first.join();
    ASSERT_TRUE(KXPumpUntil([&] { return window.events.size() == 1; }));
    // Leaves time for a second notice to turn up before the count is taken.
    KXMsgWaitForEvents({}, 50);
    EXPECT_EQ(window.Count(KXTaskEventId::LauncherUpdateNeeded), 1u);
    EXPECT_EQ(resources->Calls(), std::vector<std::string>{"launcher"});
    // Afterwards the flag stops further checks.
    dispatch->TrySilentLauncherUpdateCheck(*helper);
    EXPECT_EQ(resources->Calls(), std::vector<std::string>{"launcher"});
}

TEST_F(KXTaskDispatchTest, AnInitialCheckQueuesTheUpdateActionAndACancelledOneReportsTheCancel)
{
    helper->SetDispatch(dispatch);
    helper->StartLoop();
    KXTask init = Task("DoInitGameUpdateAction", 0, 1);
    // The initial check uses the first answer and the update action it queues uses the second, so
    // 4B0F and 4B10 appear twice before the patch events.
    engine->checkResults = {R::UpdateNeeded, R::UpdateNeeded};
    ASSERT_TRUE(helper->AddInitTask(init));
    ASSERT_TRUE(KXPumpUntil([&] { return window.Count(KXTaskEventId::UpdateDone) == 1; }));
    EXPECT_EQ(Hex(window.Ids()), Cat({{"4B0E", "4B0F", "4B10", "4B0F", "4B10"}, kPatch, {"4B1B"}}));
    EXPECT_EQ(engine->Ops(), (std::vector<std::string>{"check:0:0", "check:0:0", "update:0:0"}));

    // Cancelled while its check runs: the check ends, then only the cancel is reported.
    window.events.clear();
    engine->ops.clear();
    KXEvent entered(true), release(true);
    // Holds the engine inside the check, so that the cancel is certain to come while it runs.
    engine->onRun = [&](const std::string&) {
        entered.Set();
        release.Wait();
    };
    engine->checkResults = {R::UpdateNeeded};
    ASSERT_TRUE(helper->AddInitTask(init));
    // Polls while pumping rather than blocking on the event, so this thread keeps handling window
    // messages until the worker reaches the check.
    ASSERT_TRUE(KXPumpUntil([&] { return entered.IsSet(); }));
    helper->ClearTasks();
    release.Set();
    ASSERT_TRUE(KXPumpUntil([&] { return window.Count(KXTaskEventId::TaskCancelled) == 1 && !helper->InitRunning(); }));
    KXMsgWaitForEvents({}, 50);
    // The check was completed, yet its result 4B10 is not reported and no update action follows:
    // 4B01 takes their place.
    EXPECT_EQ(Hex(window.Ids()), (std::vector<std::string>{"4B0E", "4B0F", "4B01"}));
    EXPECT_EQ(window.events.back().payload, "{\"eventName\":\"DoInitGameUpdateAction\"}");
    EXPECT_EQ(engine->Ops(), std::vector<std::string>{"check:0:0"});
}

namespace {

// KXTaskResourceImpl's engine, answering by kind: 17 for checks of kind 1 and 2, 18 for
// kind 3, and updates that succeed.
class ScriptedResourceEngine : public KXTaskResourceImpl::Engine {
public:
    // The list is borrowed and must outlive the engine. The factory makes a new engine for each
    // request, so a shared list is what keeps the calls of all of them in one order.
    explicit ScriptedResourceEngine(std::vector<std::string>* calls) : m_calls(calls) {}
    R DoUpdate(int kind) override
    {
        m_calls->push_back("update:" + std::to_string(kind));
        return R::Success;
    }
    R CheckUpdateNeeded(int kind) override
    {
        m_calls->push_back("check:" + std::to_string(kind));
        return kind == 3 ? R::NoUpdateNeeded : R::UpdateNeeded;
    }
    // Leaves no entry in the list, so the expected calls hold only checks and updates.
    R VerifyLocalResources(int) override { return R::Success; }

private:
    std::vector<std::string>* m_calls;
};

} // namespace

// Uses a dispatcher built without a fake worker, to show that the default one reaches the
// launcher's own resource code, where the launcher check is kind 1.
TEST_F(KXTaskDispatchTest, TheDefaultDispatchRunsTheLaunchersResourceWorkers)
{
    std::vector<std::string> calls;
    KXTaskResourceImpl::SetEngineFactory(
        [&](const KXEngineRequest&) { return std::make_unique<ScriptedResourceEngine>(&calls); });
    KXTaskResourceImpl::SetRetrySleep([](uint32_t) {});
    KXTaskDispatch real;
    real.DispatchTask(*helper, Task("checkLauncherUpdate"));
    EXPECT_EQ(Hex(window.Ids()), std::vector<std::string>{"4B3A"});
    window.events.clear();
    real.RunSilentResourceUpdateOnce(*helper);
    // The first entry comes from the explicit launcher check and the rest from the silent round.
    // Kind 3 is not due and gets no update. The closing "check:1" shows that the notice sent by
    // the explicit check does not stop the silent one.
    EXPECT_EQ(calls, (std::vector<std::string>{"check:1", "check:2", "update:2", "check:3", "check:1"}));
    ASSERT_TRUE(KXPumpUntil([&] { return window.events.size() == 2; }));
    EXPECT_EQ(Hex(window.Ids()), (std::vector<std::string>{"4B39", "4B3A"}));
    // The factory refers to the local list and TearDown does not reset these two hooks, so they
    // must be taken back here.
    KXTaskResourceImpl::SetEngineFactory(nullptr);
    KXTaskResourceImpl::SetRetrySleep(nullptr);
}
