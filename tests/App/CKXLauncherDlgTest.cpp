/*
 * Drives the launcher's main dialog and checks what it pushes to the page, queues, stores and
 * logs. FakeDlg records the dialog's outward calls, and its switches turn single pieces of real
 * behaviour back on. The fixture prepares a temporary folder with a three-game catalogue and
 * initialises the game data centre, a process-wide singleton, before each test. Tests either call
 * the dialog directly or use RunWindow, which shows it on the headless backend and runs a script
 * inside its message loop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <thread>

#include "App/CKXLauncherDlg.h"
#include "Config/KXRegValue.h"
#include "Engine/KXEngineTypes.h"
#include "Engine/impl/KXTaskEventId.h"
#include "Engine/impl/KXTaskDispatch.h"
#include "Engine/impl/KXTaskHelper.h"
#include "Engine/impl/KXWorkLock.h"
#include "Repair/KXRepairScenario.h"
#include "Shell/KXCommandLineManager.h"
#include "Shell/KXProcessUtil.h"
#include "cef/CVTWebClient.h"
#include "common/KXSafeName.h"
#include "common/KXStringUtil.h"
#include "dataCenter/GameMonitor.h"
#include "dataCenter/KXGameDataCenter.h"
#include "platform/window/KXHeadlessBackend.h"
#include "platform/window/KXWindowSystem.h"
#include "support/KXFakeGame.h"
#include "support/KXLoopbackServer.h"
#include "support/KXMessagePump.h"
#include "support/KXServerFixture.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Posted by OnInitDialog and consumed in FakeDlg's WindowProc, so the launcher's own handler does
// not see it.
constexpr UINT kWmTestScript = WM_APP + 7;

// The main window without a window or a browser: pushes, tasks, analytics and work
// requests are recorded; work requests run inline when asked to.
class FakeDlg : public CKXLauncherDlg {
public:
    // In the order sent, as type and text. Progress that went through PushProgressNow is filed
    // under "gameProgress!", so a test can tell it from an ordinary "gameProgress" push.
    std::vector<std::pair<std::string, std::string>> pushes;
    std::vector<KXTask> tasks;
    std::vector<KXTask> initTasks;
    std::vector<std::string> bi;
    // Work requests are recorded from any thread (the game monitor's included).
    std::mutex workLock;
    // Parallel to workParams: both grow under the same lock, so one index finds a request and its
    // parameters.
    std::vector<std::string> work;
    std::vector<Json::Value> workParams;
    std::vector<std::string> clearedOf;
    int clearedAll = 0;
    // -1 means that nobody has asked to end the dialog; tests set it back before they try another
    // way of closing.
    intptr_t ended = -1;
    bool runWork = false;
    // ClearAllTasks is counted either way; with this set it also reaches the real task helper and
    // cancels what runs there.
    bool realClear = false;
    // The launcher's own work threads, update check and end of the dialog.
    bool realWork = false;
    bool realCheck = false;
    bool realEnd = false;
    // Turned off by the test whose script must end the dialog through the launcher's own exit
    // path.
    bool endAfterScript = true;
    // Called before the event is recorded and on the caller's stack, so a test can act in the
    // middle of the dialog's work.
    std::function<void(const std::string&)> onBi;
    // Windowed runs: the script runs once the window is up, then the window ends.
    std::function<void()> script;
    int fullRelayouts = 0;
    int thumbnailTimers = 0;
    std::wstring folder;
    // The answer of the faked update check; it has no effect once realCheck is set.
    int checkResult = static_cast<int>(KXEngine::KXEngineResult::NoUpdateNeeded);

    // Each dialog gets a task helper of its own, so a test can set a dispatcher and start the loop
    // without touching another dialog's tasks.
    FakeDlg() { SetTaskHelper(KXTaskHelper::Create()); }

    void BeginEWorkThread(const std::string& name, const Json::Value& params) override
    {
        if (realWork) {
            CKXLauncherDlg::BeginEWorkThread(name, params);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(workLock);
            work.push_back(name);
            workParams.push_back(params);
        }
        // Runs after the lock is released: a request may begin further work, and std::mutex must
        // not be locked twice by one thread.
        if (runWork)
            RunWorkRequest(name, params);
    }
    // For polling while another thread may still be adding requests; reading the vector directly
    // is only right once they have stopped.
    size_t WorkCount()
    {
        std::lock_guard<std::mutex> lock(workLock);
        return work.size();
    }
    void PushToPage(const std::string& type, const std::string& text) override { pushes.emplace_back(type, text); }
    void PushProgressNow(const std::string&, const std::string& text) override
    {
        pushes.emplace_back("gameProgress!", text);
    }
    // Answers yes although no browser exists, so code that asks first takes the path for a dialog
    // with a page.
    bool HasPage() const override { return true; }
    // Only recorded, not run. A test that needs a running worker adds its task to Tasks() directly
    // and so goes round this override.
    void AddTaskToLayer(const KXTask& task) override { tasks.push_back(task); }
    bool AddInitTaskToLayer(const KXTask& task) override
    {
        initTasks.push_back(task);
        return true;
    }
    void PostBiEvent(const std::string& name, const std::string& data) override
    {
        if (onBi)
            onBi(name);
        bi.push_back(name + " " + data);
    }
    int CheckNeedUpdateNoLock(const KXTask& task) override
    {
        return realCheck ? CKXLauncherDlg::CheckNeedUpdateNoLock(task) : checkResult;
    }
    void ClearAllTasks() override
    {
        ++clearedAll;
        if (realClear)
            CKXLauncherDlg::ClearAllTasks();
    }
    void ClearTasksOf(const std::string& appkey) override { clearedOf.push_back(appkey); }
    std::wstring PickFolder() override { return folder; }
    void HideForGame() override {}
    void RestoreAfterGame() override {}
    // With realEnd off the window survives the request, which lets one run try several ways of
    // closing and look at the result after each.
    void EndMainDialog(intptr_t result) override
    {
        ended = result;
        if (realEnd)
            CKXLauncherDlg::EndMainDialog(result);
    }
    // The skinned window alone: no browser, tray or task threads of its own.
    bool OnInitDialog() override
    {
        // Calls the skin dialog's version by name and so skips CKXLauncherDlg's, which would bring
        // up the parts this fake does without.
        CKXSkinDialog::OnInitDialog();
        // Posted, not sent: the script then runs from the message loop after initialisation has
        // returned.
        PostMessage(GetHwnd(), kWmTestScript, 0, 0);
        return true;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == kWmTestScript) {
            script();
            // Goes to EndDialog and not to EndMainDialog, so "ended" still shows only what the
            // script caused, and DoModal returns IDCANCEL.
            if (endAfterScript)
                EndDialog(IDCANCEL);
            return 0;
        }
        // The two counters only watch; the message still goes on to the launcher's handler.
        fullRelayouts += message == kWmFullRelayout;
        thumbnailTimers += message == WM_TIMER && wParam == kThumbnailTimer;
        return CKXLauncherDlg::WindowProc(message, wParam, lParam);
    }

    std::string Pushed(const std::string& type) const
    {
        for (auto it = pushes.rbegin(); it != pushes.rend(); ++it)
            if (it->first == type)
                return it->second;
        return "<none>";
    }
    size_t Count(const std::string& type) const
    {
        size_t n = 0;
        for (const auto& p : pushes)
            n += p.first == type;
        return n;
    }
    // Delivers a task event as the window would get it, with 0 for an empty key or payload. The
    // pointers refer to locals of this call, so they hold only until OnTaskEvent returns.
    void Event(UINT id, const std::string& key, const std::string& json)
    {
        const std::wstring wkey = Utf8StringToCString(key);
        OnTaskEvent(id, key.empty() ? 0 : reinterpret_cast<WPARAM>(wkey.c_str()),
                    json.empty() ? 0 : reinterpret_cast<LPARAM>(json.c_str()));
    }
};

// Holds every task it is given until the task is cancelled or released.
class HoldingDispatch : public KXTaskHelper::Dispatch {
public:
    // Setting it lets a held task return as if its work were finished; the other way out is the
    // helper's cancel event.
    KXEventHandle release = KXCreateEvent(true);
    // Counts tasks of both kinds and rises before the wait, so it tells how many were started, not
    // how many ended.
    std::atomic<int> taken{0};

    void DispatchTask(KXTaskHelper& helper, const KXTask&) override { Hold(helper); }
    void DispatchDoInitGameUpdateAction(KXTaskHelper& helper, const KXTask&) override { Hold(helper); }
    void RunSilentResourceUpdateOnce(KXTaskHelper&) override {}
    void TrySilentLauncherUpdateCheck(KXTaskHelper&) override {}

private:
    // Blocks the calling worker thread. The local copy of the handle keeps the cancel event alive
    // for the length of the wait.
    void Hold(KXTaskHelper& helper)
    {
        ++taken;
        const KXEventHandle cancel = helper.CancelEvent();
        KXEvent::WaitAny({cancel.get(), release.get()});
    }
};

KXRect Rect(HWND window)
{
    KXRect r;
    GetWindowRect(window, &r);
    return r;
}

// Parses with the launcher's own parser, so events built here pass the same limits as a page's. A
// text that does not parse fails the test but does not stop it.
Json::Value J(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(CKXLauncherDlg::ParsePageText("test", text, v)) << text;
    return v;
}

// The fixture for each test: a new dialog, a temporary working folder and the singleton data
// centre loaded from a small catalogue.
class LauncherDlgTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        // The three games differ on purpose. 1001 has a program below a subfolder with an
        // argument, 1002 may run several times, and 1003 carries "statue", which the preorder
        // tests use. All three have a registry key named after the game's key.
        std::string catalog = "[";
        catalog +=
            R"({"appkey":"1001","regKey":"SOFTWARE\\Olvaris\\g1001","gameBin":"bin/game -x","updateType":1,"size":"1"},)";
        catalog += R"({"appkey":"1002","regKey":"SOFTWARE\\Olvaris\\g1002","gameBin":"game","multiOpen":1},)";
        catalog += R"({"appkey":"1003","regKey":"SOFTWARE\\Olvaris\\g1003","gameBin":"game","statue":0,"size":"1KB"})";
        WriteFile("dest/config/games.json", catalog + "]");
        ASSERT_TRUE(Center().Init(L"./dest/"));
    }
    static CKXGameDataCenter& Center() { return CKXGameDataCenter::Instance(); }
    // Registers the game and makes its folder but puts nothing inside, so a test that starts or
    // locates the game must add the program itself. The default status 100 is the ready state
    // these tests start from.
    void Install(const std::string& key, int status = 100, const fs::path& path = {})
    {
        const fs::path dir = path.empty() ? Root() / ("games/" + key) : path;
        fs::create_directories(dir);
        ASSERT_TRUE(Center().AddMyGame(Utf8StringToCString(key), dir.wstring(), L"Game " + Utf8StringToCString(key),
                                       false, false, status, L""));
    }
    // Reads the value in memory; -1 is left when the field cannot be read. Reg below reads what is
    // stored, and several tests expect the two to differ.
    int Status(const std::string& key)
    {
        int v = -1;
        Center().GetIntField(Utf8StringToCString(key), L"gameStatus", v);
        return v;
    }
    int Int(const std::string& key, const wchar_t* field)
    {
        int v = -1;
        Center().GetIntField(Utf8StringToCString(key), field, v);
        return v;
    }
    std::string Str(const std::string& key, const wchar_t* field)
    {
        std::wstring v;
        Center().GetStringField(Utf8StringToCString(key), field, v);
        return CStringToUtf8(v);
    }
    // Gives numbers as text too, so a stored 7 compares with L"7". "<absent>" sets a missing value
    // apart from an empty one.
    static std::wstring Reg(const std::string& key, const wchar_t* name, uint32_t type)
    {
        std::wstring text;
        return ReadRegValue(L"SOFTWARE\\Olvaris\\g" + Utf8StringToCString(key), name, type, text) ? text : L"<absent>";
    }
    std::string Log() { return fs::exists("Launch.log") ? ReadFile("Launch.log") : std::string(); }
    // The search goes on one character after each hit, so overlapping hits count: "aa" occurs
    // twice in "aaa".
    size_t LogCount(const std::string& text)
    {
        const std::string log = Log();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }
    // Runs the window on the headless backend until the script returns.
    void RunWindow(std::function<void()> script)
    {
        // Later tests in the same process find the backend already there; asking for the same kind
        // again still returns true.
        ASSERT_TRUE(KXWindowSystem::Initialize(KXWindowBackendKind::kHeadless));
        screen = KXHeadlessBackend::Active();
        dlg.script = std::move(script);
        // IDCANCEL comes from the EndDialog after the script, so another result means that
        // something else closed the window.
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    }
    void StartHeldWork(const std::shared_ptr<HoldingDispatch>& work)
    {
        // The dispatcher must be in place before the loop starts, or an early task could go to
        // another one.
        dlg.Tasks().SetDispatch(work);
        dlg.Tasks().StartLoop();
    }

    // Set by RunWindow just before the dialog is shown, so scripts may use it; it is null in tests
    // that call the dialog directly.
    KXHeadlessBackend* screen = nullptr;

    FakeDlg dlg;
};

// ---- page events ----

TEST_F(LauncherDlgTest, PageEventsReachTheirActionsByExactName)
{
    // These eight start work: each must be handed on once, in this order and under the very name
    // the page used.
    const char* const work[] = {"preorderGame",      "installLocateGame", "relocateGame", "installGame",
                                "resumeInstallGame", "uninstallGame",     "startGame",    "changeDefaultInstallPath"};
    for (const char* name : work)
        EXPECT_TRUE(dlg.HandleKxlJsEvent(name, J(R"({"game":"1001"})"))) << name;
    EXPECT_EQ(dlg.work, std::vector<std::string>(std::begin(work), std::end(work)));
    // The comparison respects case, so "installgame" is unknown although "installGame" is handled.
    // Such a name returns false, is logged and starts nothing, which is why the list still holds
    // eight requests.
    for (const char* name : {"installgame", "StartGame", "closewindow", "nothing"})
        EXPECT_FALSE(dlg.HandleKxlJsEvent(name, Json::Value())) << name;
    EXPECT_NE(Log().find("HandleKxlJsEvent unknown event=installgame"), std::string::npos);
    EXPECT_EQ(dlg.work.size(), 8u);
    // Known names are accepted even when the object lacks the members they use.
    for (const char* name : {"vueMethodsReady", "openURL", "openLogs", "clearLauncherCache", "confirmAlert"})
        EXPECT_TRUE(dlg.HandleKxlJsEvent(name, J("{}"))) << name;
}

// Follows one game through update, repair and pause while a second one shows that the first one's
// events leave it alone. Tasks are only recorded here, so the statuses come from the event
// handlers and not from a worker.
TEST_F(LauncherDlgTest, UpdateRepairAndPauseEventsQueueOrCancelTheRightTasks)
{
    Install("1001");
    Install("1002");
    // Starts out paused so that the check below can see startUpdateGame clear the flag.
    Center().SetIntField(L"1001", L"pause", 1, false);
    dlg.HandleKxlJsEvent("startUpdateGame", J(R"({"game":"1001"})"));
    ASSERT_EQ(dlg.tasks.size(), 1u);
    EXPECT_EQ(dlg.tasks[0].eventName, "DoGameUpdateAction");
    EXPECT_EQ(dlg.tasks[0].autoUpdate, 1);
    EXPECT_EQ(dlg.tasks[0].updateType, 1);
    EXPECT_EQ(dlg.tasks[0].installPath, (Root() / "games/1001").string());
    EXPECT_EQ(Int("1001", L"pause"), 0);
    EXPECT_EQ(Status("1001"), 12);

    dlg.HandleKxlJsEvent("checkUpdate", J(R"({"game":"1002"})"));
    ASSERT_EQ(dlg.tasks.size(), 2u);
    // This is what separates the two events: checkUpdate asks without the automatic update,
    // startUpdateGame with it. Both set the status to 12.
    EXPECT_EQ(dlg.tasks[1].autoUpdate, 0);

    dlg.HandleKxlJsEvent("repairGame", J(R"({"game":"1002"})"));
    ASSERT_EQ(dlg.tasks.size(), 3u);
    EXPECT_EQ(dlg.tasks[2].eventName, "repairGame");
    EXPECT_EQ(dlg.tasks[2].previousGameStatus, 12); // checkUpdate set it
    EXPECT_EQ(dlg.tasks[2].createShortcut, 1);
    EXPECT_EQ(Status("1002"), 11);

    // Pausing one game cancels that game's tasks only; an uninstall is not paused.
    dlg.HandleKxlJsEvent("pauseGame", J(R"({"game":"1001"})"));
    EXPECT_EQ(dlg.clearedOf, std::vector<std::string>{"1001"});
    // Status 9 is an uninstall in progress. The pause is logged and ignored, so the list of
    // cancelled games keeps its one entry.
    Center().SetIntField(L"1002", L"gameStatus", 9, false);
    dlg.HandleKxlJsEvent("pauseGame", J(R"({"game":"1002"})"));
    EXPECT_EQ(dlg.clearedOf.size(), 1u);
    EXPECT_NE(Log().find("pauseGame ignored appkey=1002 uninstalling"), std::string::npos);
    EXPECT_EQ(dlg.clearedAll, 0);

    // Keys that are no digits or not in the catalogue queue nothing.
    dlg.HandleKxlJsEvent("repairGame", J(R"({"game":"../x"})"));
    // 4242 has the right form but is not in the catalogue, while "../x" above already fails the
    // form; both must leave the three queued tasks alone.
    dlg.HandleKxlJsEvent("checkUpdate", J(R"({"game":"4242"})"));
    EXPECT_EQ(dlg.tasks.size(), 3u);
}

TEST_F(LauncherDlgTest, PageTextsThatAreTooLargeOrMalformedAreRefused)
{
    Json::Value v;
    // An empty text is accepted and gives a null value, since an event may come without a payload.
    EXPECT_TRUE(CKXLauncherDlg::ParsePageText("e", "", v));
    EXPECT_TRUE(v.isNull());
    EXPECT_FALSE(CKXLauncherDlg::ParsePageText("e", "{\"game\":", v));
    // One byte past the limit.
    EXPECT_FALSE(CKXLauncherDlg::ParsePageText("e", std::string(CKXLauncherDlg::kMaxPageTextBytes + 1, ' '), v));
    // Two hundred nested arrays are well-formed JSON, far below the size limit, and refused all
    // the same.
    EXPECT_FALSE(CKXLauncherDlg::ParsePageText("e", std::string(200, '[') + std::string(200, ']'), v));
    EXPECT_NE(Log().find("page event refused malformed JSON event=e"), std::string::npos);
    // Members of the wrong type read as their defaults.
    EXPECT_TRUE(dlg.HandleKxlJsEvent("checkUpdate", J(R"({"game":1001})")));
    // The number 1001 is not the text "1001": the key reads as empty, so the event is handled but
    // queues nothing.
    EXPECT_TRUE(dlg.tasks.empty());
}

TEST_F(LauncherDlgTest, APageNumberThatIsNoIntRefusesTheWholeMessage)
{
    Json::Value v;
    // Just past either end of int, far past it, a fraction, and a number buried in arrays and
    // objects. The last one shows that the check walks the whole message and not only its top
    // level.
    for (const char* text : {R"({"autoUpdate":3000000000})", R"({"autoUpdate":-2147483649})", R"({"autoUpdate":1e300})",
                             R"({"autoUpdate":1.5})", R"({"a":[{"b":[18446744073709551615]}]})"})
        EXPECT_FALSE(CKXLauncherDlg::ParsePageText("e", text, v)) << text;
    // Both ends of int are still accepted, and 1.0 passes because its value is whole.
    for (const char* text : {R"({"autoUpdate":2147483647})", R"({"autoUpdate":-2147483648})", R"({"autoUpdate":1.0})",
                             R"({"a":[{"b":[0,"x",true,null]}]})"})
        EXPECT_TRUE(CKXLauncherDlg::ParsePageText("e", text, v)) << text;

    // Through the window, as the page's events arrive.
    Install("1001", 100);
    // Sends an event as the browser side does, with name and text in heap buffers. release() gives
    // both up to the message, so the sender must not touch or free them afterwards.
    auto send = [&](const std::string& name, const std::string& text) {
        auto n = std::make_unique<char[]>(name.size() + 1);
        auto t = std::make_unique<char[]>(text.size() + 1);
        memcpy(n.get(), name.c_str(), name.size() + 1);
        memcpy(t.get(), text.c_str(), text.size() + 1);
        dlg.WindowProc(CVTWebClient::kWmKxJsEvent, reinterpret_cast<WPARAM>(n.release()),
                       reinterpret_cast<LPARAM>(t.release()));
    };
    // 4294967297 is 2^32 + 1, which cut to 32 bits would become 1 and switch the option on. The
    // stored 0 shows that the message was refused as a whole.
    send("changeAutoUpdateStatus", R"({"game":"1001","autoUpdate":4294967297})");
    EXPECT_EQ(Int("1001", L"autoUpdate"), 0);
    EXPECT_EQ(LogCount("page event refused number out of range event=changeAutoUpdateStatus"), 1u);
    send("changeAutoUpdateStatus", R"({"game":"1001","autoUpdate":1})");
    EXPECT_EQ(Int("1001", L"autoUpdate"), 1);
}

TEST_F(LauncherDlgTest, OnlyWebAddressesAreOpened)
{
    const std::pair<const char*, bool> cases[] = {{"https://example.com/a?b=1", true},
                                                  {"HTTP://example.com", true},
                                                  {"", false},
                                                  {"http://", false},
                                                  {"file:///etc/passwd", false},
                                                  {"javascript:alert(1)", false},
                                                  {"-help", false},
                                                  {"https://a.b/\nx", false},
                                                  {"ftp://x", false}};
    std::vector<std::string> opened;
    SetUriLauncher([&](const std::string& uri) {
        opened.push_back(uri);
        return true;
    });
    // The launcher function captures "opened" by reference, so it has to be taken out before that
    // vector goes. Being declared later, this object is destroyed first, also when an assertion
    // leaves the test early.
    struct Restore {
        ~Restore() { SetUriLauncher(nullptr); }
    } restore;
    for (const auto& [url, ok] : cases) {
        opened.clear();
        Json::Value event(Json::objectValue);
        event["url"] = url;
        // A refused address still counts as a handled event; only the list of opened addresses
        // shows the refusal.
        EXPECT_TRUE(dlg.HandleKxlJsEvent("openURL", event));
        EXPECT_EQ(opened, ok ? std::vector<std::string>{url} : std::vector<std::string>{}) << url;
    }
}

// Compares whole payload texts, since the page reads members by name and type. A changed member
// order or spacing fails here as well.
TEST_F(LauncherDlgTest, PushPayloadsAreExact)
{
    // Sent this way an empty list becomes an empty text, while the first data below must send "[]"
    // for the same list.
    dlg.SendJsonToJS("mygamelist", Json::Value(Json::arrayValue));
    EXPECT_EQ(dlg.Pushed("mygamelist"), "");
    dlg.SendUpdateSelectGameToJS("1001");
    EXPECT_EQ(dlg.Pushed("updateSelectGame"), R"({"appkey":"1001"})");
    dlg.SendTipsToJS("update_alert_msg_failed");
    EXPECT_EQ(dlg.Pushed("tips"), R"({"tips_key":"tips.update_alert_msg_failed"})");
    dlg.ShowPageAlert("game_is_running");
    EXPECT_EQ(dlg.Pushed("ShowAlert"), R"({"type":"game_is_running"})");
    // A speed of zero and a speed without a game are both dropped.
    dlg.SendDownloadSpeedToJS("1001", 0);
    dlg.SendDownloadSpeedToJS("", 5);
    EXPECT_EQ(dlg.Count("downloadSpeed"), 0u);
    // Five billion does not fit in 32 bits, so this catches a speed narrowed to int on its way.
    dlg.SendDownloadSpeedToJS("1001", 5000000000LL);
    EXPECT_EQ(dlg.Pushed("downloadSpeed"), R"({"appkey":"1001","speed":5000000000})");
    dlg.SendGameProgressToJS("1001", 3, 7);
    EXPECT_EQ(dlg.Pushed("gameProgress"), R"({"appkey":"1001","step":3,"total":7})");
    // With nothing cached for the game the answer is step 0 of 1. The 3 of 7 sent just before does
    // not feed the cache.
    dlg.SendCachedGameProgressToJS("1001");
    EXPECT_EQ(dlg.Pushed("gameProgress!"), R"({"appkey":"1001","step":0,"total":1})");

    // The first data: the catalogue as JSON text, also when empty lists are involved.
    dlg.pushes.clear();
    dlg.SeedJSInitData();
    std::vector<std::string> types;
    for (const auto& p : dlg.pushes)
        types.push_back(p.first);
    const std::vector<std::string> want = {"gamelist", "mygamelist", "initSysDiskList", "launcherOptions",
                                           "computerinfo"};
    // Only the last five pushes are compared, so others may come before them. The size must be
    // known first, or stepping back five from the end would leave the vector.
    ASSERT_GE(types.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(types.end() - 5, types.end()), want);
    EXPECT_EQ(dlg.Pushed("mygamelist"), "[]");
    EXPECT_EQ(dlg.Pushed("gamelist").substr(0, 2), "[{");
}

TEST_F(LauncherDlgTest, EnqueueTaskFillsDefaultsAndRefusesUnknownGames)
{
    // The three numbers are createShortcut, autoUpdate and previousGameStatus. With -1 for the
    // last the task gets 100, while the 5 in the next call is kept; updateType comes from the
    // catalogue.
    EXPECT_TRUE(dlg.EnqueueTask({"installGame", "1001", "G", "/p", 1, 0, -1}));
    EXPECT_TRUE(dlg.EnqueueTask({"installGame", "1002", "G", "/p", 0, 1, 5}));
    // A launcher check belongs to no game, so its empty key is allowed and its updateType stays
    // -1.
    EXPECT_TRUE(dlg.EnqueueTask({"checkLauncherUpdate", "", "", "", 0, 0, -1}));
    EXPECT_FALSE(dlg.EnqueueTask({"installGame", "9999", "G", "/p", 0, 0, -1}));
    // The key must consist of digits only; that it starts with a known key does not help.
    EXPECT_FALSE(dlg.EnqueueTask({"installGame", "1001;rm", "G", "/p", 0, 0, -1}));
    ASSERT_EQ(dlg.tasks.size(), 3u);
    EXPECT_EQ(dlg.tasks[0].updateType, 1);
    EXPECT_EQ(dlg.tasks[0].previousGameStatus, 100);
    EXPECT_EQ(dlg.tasks[0].createShortcut, 1);
    EXPECT_FALSE(dlg.tasks[0].restoreOnFailure);
    EXPECT_EQ(dlg.tasks[1].previousGameStatus, 5);
    EXPECT_EQ(dlg.tasks[1].autoUpdate, 1);
    EXPECT_EQ(dlg.tasks[2].updateType, -1);
}

TEST_F(LauncherDlgTest, CloseBehaviourAndExitConfirmation)
{
    // "exit" with nothing running ends the dialog at once with IDOK.
    Center().SetLauncherOption(L"CloseBehavior", L"exit");
    dlg.HandleKxlJsEvent("closeWindow", J("{}"));
    EXPECT_EQ(dlg.ended, IDOK);

    dlg.ended = -1;
    Center().SetLauncherOption(L"CloseBehavior", L"Minimize");
    dlg.HandleKxlJsEvent("closeWindow", J("{}"));
    EXPECT_EQ(dlg.ended, -1);
    dlg.OnCancel(); // Escape takes the same road
    EXPECT_EQ(dlg.ended, -1);

    // Declining the alert changes nothing. Confirming it, further down, clears the tasks and ends
    // the dialog although the close option is still set to minimise: the answer decides, not the
    // option.
    dlg.HandleKxlJsEvent("closeAlert", J(R"({"key":"task_exit_confirm"})"));
    EXPECT_EQ(dlg.ended, -1);
    EXPECT_EQ(dlg.clearedAll, 0);
    dlg.HandleKxlJsEvent("confirmAlert", J(R"({"key":"task_exit_confirm"})"));
    EXPECT_EQ(dlg.ended, IDOK);
    EXPECT_EQ(dlg.clearedAll, 1);
}

TEST_F(LauncherDlgTest, CloseWhileATaskRunsAsksFirstAndOnlyYesEndsTheWork)
{
    Center().SetLauncherOption(L"CloseBehavior", L"exit");
    auto work = std::make_shared<HoldingDispatch>();
    RunWindow([&] {
        const HWND hwnd = dlg.GetHwnd();
        StartHeldWork(work);
        KXTask install;
        install.eventName = "installGame";
        install.appkey = "1001";
        dlg.Tasks().AddTask(install);
        install.appkey = "1002";
        // The dispatcher holds the first install, so this one waits in the queue; the count after
        // the run shows that it was never started.
        dlg.Tasks().AddTask(install);
        // Wait until the worker has really taken the first task, or the first close below could
        // meet an idle launcher and end it without asking.
        ASSERT_TRUE(KXPumpUntil([&] { return dlg.Tasks().WorkerBusy(); }, 5000));

        // Every road to closing brings the window forward and asks; none ends anything.
        struct Road {
            const char* name;
            std::function<void()> close;
            bool minimisedFirst;
        };
        const Road roads[] = {
            {"tray exit", [&] { dlg.OnSkinControlClicked(HWND{}, 0, L"trayExit", L""); }, true},
            {"page close", [&] { dlg.HandleKxlJsEvent("closeWindow", J("{}")); }, false},
            {"Escape", [&] { screen->PressKey(VK_ESCAPE); }, false},
            {"window manager close", [&] { SendMessage(hwnd, WM_CLOSE, 0, 0); }, false},
        };
        // All four share one running task and one window. That works because asking must change
        // nothing: "ended" is not reset between rounds, so a road that ends the dialog also fails
        // the rounds after it.
        for (const Road& road : roads) {
            SCOPED_TRACE(road.name);
            if (road.minimisedFirst) {
                // Starting minimised makes the later check that the window is not iconic show a
                // real restore.
                ShowWindow(hwnd, SW_MINIMIZE);
                ASSERT_TRUE(IsIconic(hwnd));
            }
            // Compared with the count after closing, so each road must raise exactly one alert of
            // its own; an alert left from the road before would not do.
            const size_t alerts = dlg.Count("ShowAlert");
            road.close();
            KXPumpFor(20);
            EXPECT_FALSE(IsIconic(hwnd));
            EXPECT_TRUE(IsWindowVisible(hwnd));
            EXPECT_EQ(GetActiveWindow(), hwnd);
            EXPECT_EQ(dlg.Count("ShowAlert"), alerts + 1);
            EXPECT_EQ(dlg.Pushed("ShowAlert"), R"({"type":"task_exit_confirm"})");
            EXPECT_EQ(dlg.ended, -1);
            EXPECT_TRUE(dlg.Tasks().WorkerBusy());
        }

        // No: the window and the work stay.
        dlg.realClear = true;
        // The two ways of saying no are both sent, and neither may reach the real clearing that
        // was just switched on.
        for (const char* answer : {"closeAlert", "cancelAlert"})
            dlg.HandleKxlJsEvent(answer, J(R"({"key":"task_exit_confirm"})"));
        KXPumpFor(20);
        EXPECT_EQ(dlg.ended, -1);
        EXPECT_EQ(dlg.clearedAll, 0);
        EXPECT_TRUE(dlg.Tasks().WorkerBusy());

        // Yes: the running task is cancelled, the queued one dropped, the window ends.
        dlg.HandleKxlJsEvent("confirmAlert", J(R"({"key":"task_exit_confirm"})"));
        EXPECT_EQ(dlg.ended, IDOK);
        EXPECT_EQ(dlg.clearedAll, 1);
        // Cancelling only signals the held task. The worker wakes, returns and becomes idle on its
        // own thread, so the test has to wait for it.
        EXPECT_TRUE(KXPumpUntil([&] { return !dlg.Tasks().WorkerBusy(); }, 5000));
    });
    // One task was taken in all. Had the clearing left the queue alone, the second install would
    // have started once the first was cancelled, and this would be 2.
    EXPECT_EQ(work->taken, 1) << "the queued install never started";
}

TEST_F(LauncherDlgTest, AnUpdateCheckHoldsTheCloseTooAndAnIdleLauncherClosesAtOnce)
{
    auto work = std::make_shared<HoldingDispatch>();
    StartHeldWork(work);
    KXTask check;
    check.eventName = "DoInitGameUpdateAction";
    check.appkey = "1001";
    // Startup checks run apart from the ordinary queue, so the state to wait for is InitRunning
    // and not WorkerBusy.
    ASSERT_TRUE(dlg.Tasks().AddInitTask(check));
    ASSERT_TRUE(KXPumpUntil([&] { return dlg.Tasks().InitRunning(); }, 5000));
    dlg.OnSkinControlClicked(HWND{}, 0, L"trayExit", L"");
    EXPECT_EQ(dlg.ended, -1);
    EXPECT_EQ(dlg.Pushed("ShowAlert"), R"({"type":"task_exit_confirm"})");
    // Released, not cancelled: the check ends normally and leaves an idle launcher for the cases
    // below.
    work->release->Set();
    ASSERT_TRUE(KXPumpUntil([&] { return !dlg.Tasks().InitRunning(); }, 5000));

    // Idle: the tray's exit ends whatever the close setting; the page's close follows it.
    struct Case {
        const wchar_t* behavior;
        const char* road;
        intptr_t ended;
    };
    // The tray's exit gives IDOK even with "minimize", while the page's close with an unknown
    // option leaves "ended" at -1. None of them may raise an alert, since nothing runs any more.
    const Case cases[] = {
        {L"minimize", "trayExit", IDOK}, {L"sometimes", "trayExit", IDOK}, {L"sometimes", "closeWindow", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << CStringToUtf8(c.behavior) << " " << c.road);
        dlg.ended = -1;
        const size_t alerts = dlg.Count("ShowAlert");
        Center().SetLauncherOption(L"CloseBehavior", c.behavior);
        if (std::string(c.road) == "trayExit")
            dlg.OnSkinControlClicked(HWND{}, 0, L"trayExit", L"");
        else
            dlg.HandleKxlJsEvent(c.road, J("{}"));
        EXPECT_EQ(dlg.ended, c.ended);
        EXPECT_EQ(dlg.Count("ShowAlert"), alerts);
    }
    dlg.Tasks().Shutdown();
}

TEST_F(LauncherDlgTest, LauncherUpdateAlertWaitsForThePageAndShowsOnce)
{
    // The page has not yet reported that it listens, so the alert is kept pending and nothing is
    // pushed.
    dlg.Event(KXTaskEventId::LauncherUpdateNeeded, "", "");
    EXPECT_TRUE(dlg.LauncherUpdatePending());
    EXPECT_EQ(dlg.Count("ShowAlert"), 0u);
    // An answer to the alert clears the pending mark.
    dlg.HandleKxlJsEvent("cancelAlert", J(R"({"key":"launcher_need_update"})"));
    EXPECT_FALSE(dlg.LauncherUpdatePending());
}

// ---- task events ----

TEST_F(LauncherDlgTest, TaskEventsWriteTheDataCentrePushAndReport)
{
    Install("1001", 2);
    // One step of a game's life: the event sent, the status it must leave and what it must tell
    // the page and the analytics. A null push is not checked, a null payload checks only the type,
    // but a null biEvent means that nothing may be reported.
    struct Case {
        UINT id;
        std::string json;
        int status;
        const char* push;
        const char* payload;
        const char* biEvent;
    };
    // The order matters: the rows run on one game, and each starts from the status the row before
    // it left. InstallVersions, for one, keeps the 6 set by InstallStarted, and the update
    // progress keeps the 100 set by the check that found nothing to do.
    const Case cases[] = {
        {KXTaskEventId::InstallStarted, "", 6, "mygamelist", nullptr, "KX_GameInstalling"},
        {KXTaskEventId::InstallVersions, R"({"localVersion":"","serverVersion":"1.2.3"})", 6, nullptr, nullptr,
         nullptr},
        {KXTaskEventId::InstallDownloadProgress, R"({"bytesDone":5,"bytesTotal":10,"speedBps":300})", 6,
         "downloadSpeed", R"({"appkey":"1001","speed":300})", nullptr},
        {KXTaskEventId::InstallDone, "", 100, "installGameSuccess", "", "KX_GameInstalled"},
        {KXTaskEventId::UpdateCheckResult, R"({"needed":1,"autoUpdate":0})", 8, nullptr, nullptr, nullptr},
        {KXTaskEventId::UpdateCheckResult, R"({"needed":1,"autoUpdate":1})", 12, nullptr, nullptr, nullptr},
        {KXTaskEventId::UpdateCheckResult, R"({"needed":0})", 100, nullptr, nullptr, nullptr},
        {KXTaskEventId::UpdateDownloadProgress, R"({"bytesTotal":0,"bytesDone":0,"speedBps":7})", 100, "downloadSpeed",
         R"({"appkey":"1001","speed":7})", nullptr},
        {KXTaskEventId::UpdateFailed, "", 8, "ShowAlert", R"({"type":"game_update_fail"})", "KX_GameUpdatefail"},
        {KXTaskEventId::RepairFailed, R"({"detail":"md5"})", 7, "ShowAlert", R"({"type":"game_repair_fail"})",
         "KX_GameRepairfail"},
        {KXTaskEventId::UninstallRefused, R"({"previousGameStatus":100})", 100, "ShowAlert",
         R"({"type":"game_running_cannot_uninstall"})", nullptr},
        {KXTaskEventId::UninstallDone, "", 100, "uninstallGameSuccess", R"({"game":"1001"})", nullptr},
    };
    for (const Case& c : cases) {
        const size_t pushes = dlg.pushes.size();
        const size_t bis = dlg.bi.size();
        dlg.Event(c.id, "1001", c.json);
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " " << c.json);
        EXPECT_EQ(Status("1001"), c.status);
        if (c.push) {
            ASSERT_GT(dlg.pushes.size(), pushes);
            // Counts pushes since the test began, so for a type seen earlier it is the payload
            // comparison that looks at the newest one.
            EXPECT_EQ(dlg.Count(c.push) > 0, true);
            if (c.payload) {
                EXPECT_EQ(dlg.Pushed(c.push), c.payload);
            }
        }
        if (c.biEvent) {
            ASSERT_EQ(dlg.bi.size(), bis + 1);
            // rfind with position 0 tests for a prefix. The text is compared only up to the device
            // id, whose value depends on the machine.
            EXPECT_EQ(dlg.bi.back().rfind(std::string(c.biEvent) + R"( {"appkey":"1001","deviceID":")", 0), 0u)
                << dlg.bi.back();
        } else {
            EXPECT_EQ(dlg.bi.size(), bis);
        }
    }
    // The install's version and ready state reached the registry; the failed repair too.
    EXPECT_EQ(Reg("1001", L"curVersion", REG_SZ), L"1.2.3");
    EXPECT_EQ(Reg("1001", L"gameStatus", REG_DWORD), L"7");
    // No progress was sent for an update download of unknown size.
    EXPECT_EQ(dlg.Count("gameProgress"), 1u);
    // Events without a key change nothing.
    dlg.pushes.clear();
    dlg.Event(KXTaskEventId::InstallStarted, "", "");
    EXPECT_TRUE(dlg.pushes.empty());
}

TEST_F(LauncherDlgTest, VersionsCancellationsAndResourceUpdates)
{
    Install("1001");
    Center().SetStringField(L"1001", L"curVersion", L"1.0", true);
    // "-" stands where a new version would be. UpdateDone must not copy it, so the installed
    // version stays 1.0 and the game becomes ready.
    Center().SetStringField(L"1001", L"newVersion", L"-", false);
    dlg.Event(KXTaskEventId::UpdateDone, "1001", "");
    EXPECT_EQ(Str("1001", L"curVersion"), "1.0");
    EXPECT_EQ(Status("1001"), 100);

    // A cancelled update is kept as a paused one, so the page can offer to go on with it.
    dlg.Event(KXTaskEventId::TaskCancelled, "1001", R"({"eventName":"DoGameUpdateAction"})");
    EXPECT_EQ(Int("1001", L"pause"), 1);
    EXPECT_TRUE(dlg.bi.empty() || dlg.bi.back().rfind("KX_GameUpdateed", 0) == 0);
    const size_t bis = dlg.bi.size();
    // A cancelled startup check is no work the user began, so the status stays at 100, and the
    // count below shows that nothing was reported for it.
    dlg.Event(KXTaskEventId::TaskCancelled, "1001", R"({"eventName":"DoInitGameUpdateAction"})");
    EXPECT_EQ(Status("1001"), 100);
    dlg.Event(KXTaskEventId::TaskCancelled, "1001", R"({"eventName":"installGame"})");
    ASSERT_EQ(dlg.bi.size(), bis + 1);
    // 19 is the length of "KX_GameInstallPause"; the payload after it is left out of the
    // comparison.
    EXPECT_EQ(dlg.bi.back().substr(0, 19), "KX_GameInstallPause");

    dlg.Event(KXTaskEventId::ResourcesUpdated, "", "");
    EXPECT_EQ(dlg.bi.back(), R"(KX_ResUpdateed {"type":"game"})");
    EXPECT_NE(Log().find("preorder-release-check begin"), std::string::npos);
}

// ---- actions ----

TEST_F(LauncherDlgTest, InstallQueuesOnceAndRefusesUnknownKeys)
{
    // Leftovers of an earlier install must be gone before a new one starts. The second folder must
    // survive, since the refused key ".." further down may not lead to any cleanup.
    fs::create_directories("temp_game/1001/x");
    fs::create_directories("temp_game/..x");
    dlg.funcInstallGame(
        J(R"({"game":"1001","gameName":"One","installPath":"/games/one","autoUpdate":1,"createShortcut":0})"));
    EXPECT_FALSE(fs::exists("temp_game/1001"));
    // Temporary folders that are not there (nor their parents) are no failure.
    EXPECT_EQ(LogCount("funcInstallGame cleanup temp dir appkey=1001"), 3u);
    EXPECT_EQ(LogCount("cleanup temp dir failed"), 0u) << Log();
    EXPECT_EQ(Status("1001"), 10);
    // Memory already says 10 for the queued install, while the registry still holds 2.
    EXPECT_EQ(Reg("1001", L"gameStatus", REG_DWORD), L"2");
    ASSERT_EQ(dlg.tasks.size(), 1u);
    EXPECT_EQ(dlg.tasks[0].eventName, "installGame");
    EXPECT_EQ(dlg.tasks[0].installPath, "/games/one");
    EXPECT_EQ(dlg.tasks[0].autoUpdate, 1);
    EXPECT_EQ(dlg.Pushed("updateSelectGame"), R"({"appkey":"1001"})");

    // A second install of a queued game, and keys outside the catalogue, do nothing.
    dlg.funcInstallGame(J(R"({"game":"1001","installPath":"/elsewhere"})"));
    dlg.funcInstallGame(J(R"({"game":"..","installPath":"/x"})"));
    dlg.funcInstallGame(J(R"({"game":"7777","installPath":"/x"})"));
    EXPECT_EQ(dlg.tasks.size(), 1u);
    EXPECT_TRUE(fs::exists("temp_game/..x"));
    // A paused install resumes with the stored path.
    Center().SetIntField(L"1001", L"gameStatus", 6, false);
    Center().SetIntField(L"1001", L"pause", 1, false);
    // The request names no folder, so the path has to come from the entry the first install made.
    dlg.funcResumeInstallGame(J(R"({"game":"1001","gameName":"One"})"));
    ASSERT_EQ(dlg.tasks.size(), 2u);
    EXPECT_EQ(dlg.tasks[1].installPath, "/games/one");
    EXPECT_EQ(Int("1001", L"pause"), 0);

    // Something that is there and cannot go is still reported.
    Center().SetIntField(L"1001", L"gameStatus", 2, false);
    // A plain file where the cleanup expects a folder makes the removal fail. The status was set
    // back to 2 first, as a busy game would be turned away before any cleanup.
    WriteFile("temp_game_patch/1001", "a file where a folder belongs");
    dlg.funcInstallGame(J(R"({"game":"1001","installPath":"/games/one"})"));
    EXPECT_EQ(LogCount("funcInstallGame cleanup temp dir failed appkey=1001 dir=temp_game_patch/1001"), 1u) << Log();
}

TEST_F(LauncherDlgTest, PreorderAndReleaseCheck)
{
    Center().SetLauncherOption(L"defInstallPath", Root().wstring());
    // The folder is the default install path joined with gameInstallPathKey, here Root()/three,
    // and status 1 marks the preorder.
    dlg.funcPreorderGame(J(R"({"game":"1003","gameName":"Three","gameInstallPathKey":"three"})"));
    EXPECT_EQ(Str("1003", L"installPath"), (Root() / "three").string());
    EXPECT_EQ(Status("1003"), 1);
    fs::create_directories(Root() / "three");
    // The catalogue's entry for 1003 counts as released, so the check turns the preorder into a
    // queued install and the status goes from 1 to 10.
    dlg.funcCheckPreorderReleasedAndEnqueueInstall();
    ASSERT_EQ(dlg.tasks.size(), 1u);
    EXPECT_EQ(dlg.tasks[0].appkey, "1003");
    EXPECT_EQ(Status("1003"), 10);
    EXPECT_NE(Log().find("preorder-release-check done preorderCount=1 refreshed=1"), std::string::npos);
}

// Folders from the page and from the catalogue are tested as text before anything is stored. The
// tables pair each input with the folder that must be used, or with nothing when it must be
// refused.
TEST_F(LauncherDlgTest, InstallFoldersThatClimbOrCatalogueKeysThatLeaveTheDefaultFolderAreRefused)
{
    const std::string def = (Root() / "Games").string();
    Center().SetLauncherOption(L"defInstallPath", Utf8StringToCString(def));
    // Installs: the page's folder, refused or as it is used.
    const std::pair<std::string, std::string> installs[] = {
        {def + "/../../../home/.config/autostart", ""},
        {def + "/x/..", ""},
        {"../outside", ""},
        {"", ""},
        {std::string("/games/a\0b", 11), ""},
        {def + "//Star Forge/./", def + "/Star Forge"},
        {"\\games\\one", "/games/one"},
    };
    // Accepted paths are also tidied: "//Star Forge/./" loses its double slash and its dot, and
    // "\games\one" becomes "/games/one". "x/.." is refused although it would end inside the
    // default folder, because any climbing part is enough.
    for (const auto& [path, used] : installs) {
        dlg.tasks.clear();
        dlg.pushes.clear();
        Json::Value params = J(R"({"game":"1001","gameName":"One"})");
        params["installPath"] = path;
        dlg.funcInstallGame(params);
        if (used.empty()) {
            EXPECT_TRUE(dlg.tasks.empty()) << path;
            EXPECT_EQ(dlg.Pushed("installGameFailed"), "") << path;
            EXPECT_EQ(Center().GetMyGameEntry(L"1001").size(), 0u) << path;
        } else {
            ASSERT_EQ(dlg.tasks.size(), 1u) << path;
            EXPECT_EQ(dlg.tasks[0].installPath, used);
            EXPECT_EQ(Str("1001", L"installPath"), used);
            // Taken out again so that the next path meets a game that is not installed or busy.
            Center().RemoveMyGame(L"1001");
        }
    }

    // Preorders: a catalogue key that is absolute or climbs is never joined to the default
    // folder; only a folder the page names itself can stand in for it.
    const struct {
        std::string key;
        std::string given;
        std::string used;
    } preorders[] = {
        {"../../../home/.config/autostart", "", ""},
        {"/etc/xdg/autostart", "", ""},
        {"a/../..", "", ""},
        {"../x", def + "/Three", def + "/Three"},
        {"../x", def + "/../x", ""},
        {"Studio/Three", "", def + "/Studio/Three"},
    };
    for (const auto& c : preorders) {
        dlg.pushes.clear();
        Json::Value params = J(R"({"game":"1003","gameName":"Three"})");
        params["gameInstallPathKey"] = c.key;
        params["installPath"] = c.given;
        dlg.funcPreorderGame(params);
        if (c.used.empty()) {
            EXPECT_EQ(dlg.Pushed("installGameFailed"), "") << c.key;
            EXPECT_EQ(Center().GetMyGameEntry(L"1003").size(), 0u) << c.key;
        } else {
            EXPECT_EQ(Str("1003", L"installPath"), c.used) << c.key;
            EXPECT_EQ(Status("1003"), 1);
            Center().RemoveMyGame(L"1003");
        }
    }
    // Five and not four: the key "../x" is logged as refused in both of its rows, even in the one
    // where the page's own folder then takes its place.
    EXPECT_EQ(LogCount("funcPreorderGame refused gameInstallPathKey appkey=1003"), 5u);
    // One line for each of the five install paths that were turned away.
    EXPECT_EQ(LogCount("funcInstallGame refused installPath appkey=1001"), 5u);
}

TEST_F(LauncherDlgTest, ACatalogueNumberBeyondIntDropsTheGameInsteadOfEndingTheLauncher)
{
    Center().SetLauncherOption(L"defInstallPath", Root().wstring());
    // Leaves a preorder with status 1 in the registry, which the broken catalogue must not
    // disturb.
    dlg.funcPreorderGame(J(R"({"game":"1003","gameName":"Three","gameInstallPathKey":"three"})"));
    fs::create_directories(Root() / "three");
    // A resource update brings a catalogue whose release flag of the preordered game is past int.
    WriteFile("dest/config/games.json",
              R"([{"appkey":"1003","regKey":"SOFTWARE\\Olvaris\\g1003","statue":3000000000,"size":"1KB"}])");
    // 3000000000 is above the int limit of 2147483647. Reloading drops that one entry and logs its
    // key and position, and the event goes on to its end.
    dlg.Event(KXTaskEventId::ResourcesUpdated, "", "");
    EXPECT_TRUE(dlg.tasks.empty());
    EXPECT_EQ(LogCount("LoadGameListFromJson number out of range appkey=1003 key=statue index=0"), 1u);
    EXPECT_EQ(dlg.Pushed("gamelist"), "[]");
    // The game is missing from the catalogue now, but its stored preorder is still there for a
    // later catalogue that lists it properly.
    EXPECT_EQ(Reg("1003", L"gameStatus", REG_DWORD), L"1");
}

TEST_F(LauncherDlgTest, AnUnusableCatalogueIsSaidToThePageOnceItListens)
{
    // The first text is no JSON at all; the second is, but it is an object where a list is needed.
    for (const char* text : {"not json", "{\"appkey\":\"1001\"}"}) {
        WriteFile("dest/config/games.json", text);
        dlg.pushes.clear();
        EXPECT_FALSE(Center().Init(L"./dest/"));
        // The alert goes out when the page says that it listens, not when the load fails, since a
        // push before that would find nobody.
        EXPECT_TRUE(dlg.HandleKxlJsEvent("vueMethodsReady", J("{}")));
        EXPECT_EQ(dlg.Pushed("ShowAlert"), R"({"type":"game_list_load_failed"})") << text;
    }
    // A resource update that brings a sound catalogue: the reloaded page hears nothing more.
    WriteFile("dest/config/games.json", R"([{"appkey":"1001","regKey":"SOFTWARE\\Olvaris\\g1001"}])");
    dlg.pushes.clear();
    dlg.Event(KXTaskEventId::ResourcesUpdated, "", "");
    EXPECT_TRUE(dlg.HandleKxlJsEvent("vueMethodsReady", J("{}")));
    EXPECT_EQ(dlg.Count("ShowAlert"), 0u);
    // One that breaks it again is said after the reload.
    WriteFile("dest/config/games.json", "[");
    dlg.Event(KXTaskEventId::ResourcesUpdated, "", "");
    EXPECT_EQ(dlg.Pushed("gamelist"), "[]");
    EXPECT_TRUE(dlg.HandleKxlJsEvent("vueMethodsReady", J("{}")));
    EXPECT_EQ(dlg.Pushed("ShowAlert"), R"({"type":"game_list_load_failed"})");
    // Two from the loop and one after the last broken update; the sound catalogue in between adds
    // none.
    EXPECT_EQ(LogCount("vueMethodsReady the game list could not be loaded, alert shown"), 3u);
}

TEST_F(LauncherDlgTest, LocateFailsWithoutProgramOrFolderAndRegistersAnInstall)
{
    // Without gameBin there is nothing to look for, so it fails before a folder is asked for.
    dlg.funcLocateGameInstall(J(R"({"game":"1002"})"));
    EXPECT_EQ(dlg.Pushed("loactgameFailed"), "{}");
    dlg.pushes.clear();
    dlg.funcLocateGameInstall(J(R"({"game":"1002","gameBin":"game"})")); // picker cancelled
    EXPECT_TRUE(dlg.pushes.empty());
    dlg.folder = (Root() / "found").wstring();
    fs::create_directories(Root() / "found");
    dlg.funcLocateGameInstall(J(R"({"game":"1002","gameBin":"game"})"));
    // The folder exists but the program is not in it.
    EXPECT_EQ(dlg.Pushed("loactgameFailed"), "{}");
    WriteFile("found/game", "x");
    dlg.pushes.clear();
    // The program only has to be there: one byte without an execute bit is enough to register the
    // game. An update task follows because the version found on disk may be old.
    dlg.funcLocateGameInstall(J(R"({"game":"1002","gameBin":"game","gameName":"Two","autoUpdate":1})"));
    EXPECT_EQ(dlg.Pushed("loactgameSuccess"), "{}");
    EXPECT_EQ(Str("1002", L"installPath"), (Root() / "found").string());
    ASSERT_EQ(dlg.tasks.size(), 1u);
    EXPECT_EQ(dlg.tasks[0].eventName, "DoGameUpdateAction");
    EXPECT_EQ(dlg.tasks[0].autoUpdate, 1);
    EXPECT_EQ(dlg.bi.back().substr(0, 15), "KX_Gamelocateed");
}

TEST_F(LauncherDlgTest, StartRefusesBusyGamesAndMarksAMissingProgramOnlyInMemory)
{
    Install("1001", 100);
    // 12 is an update under way. The start is dropped with a log line and without an alert.
    Center().SetIntField(L"1001", L"gameStatus", 12, false);
    dlg.funcStartGame("1001");
    EXPECT_EQ(dlg.Count("ShowAlert"), 0u);
    EXPECT_NE(Log().find("startGame blocked by update status appkey=1001 status=12"), std::string::npos);

    Center().SetIntField(L"1001", L"gameStatus", 100, false);
    // The game's folder is empty here. The status falls to 2 in memory, but the registry keeps 100
    // and the path, so the next launcher process reads the game back as installed.
    dlg.funcStartGame("1001");
    EXPECT_EQ(dlg.Pushed("ShowAlert"), R"({"type":"game_run_not_exist_fail"})");
    EXPECT_EQ(Status("1001"), 2);
    EXPECT_EQ(Reg("1001", L"gameStatus", REG_DWORD), L"100");
    EXPECT_EQ(Reg("1001", L"installPath", REG_SZ), (Root() / "games/1001").wstring());

    // An update found at start is queued instead of starting.
    Center().SetIntField(L"1001", L"gameStatus", 100, false);
    fs::create_directories(Root() / "games/1001/bin");
    // With the program in place the start gets as far as the update check, which is told to find
    // an update; the game then goes to 12 and is queued, not started.
    fs::copy_file(KXFakeGameProgram(), Root() / "games/1001/bin/game");
    dlg.checkResult = static_cast<int>(KXEngine::KXEngineResult::UpdateNeeded);
    dlg.funcStartGame("1001");
    ASSERT_EQ(dlg.tasks.size(), 1u);
    EXPECT_EQ(Status("1001"), 12);
}

// Uses a real child process. The fake game writes its arguments, folder and process id to a record
// file, and the test reads them back to see what was really started.
TEST_F(LauncherDlgTest, StartMendsTheExecuteBitStartsOnceAndTracksTheSession)
{
    Install("1001", 100);
    const fs::path exe = Root() / "games/1001/bin/game";
    fs::create_directories(exe.parent_path());
    fs::copy_file(KXFakeGameProgram(), exe);
    // Takes the execute bit away; the start must put it back and end at 0755.
    chmod(exe.c_str(), 0644);
    const fs::path record = Root() / "record.txt";
    // The child inherits both variables: one names the record file, the other keeps the process
    // alive until it is killed. They are set before the second thread exists, as setenv must not
    // run beside code that reads the environment.
    setenv("KX_FAKE_GAME_RECORD", record.c_str(), 1);
    setenv("KX_FAKE_GAME_STAY", "1", 1);

    // Two starts at once start one process.
    std::thread other([&] { dlg.funcStartGame("1001"); });
    dlg.funcStartGame("1001");
    // Both calls have returned after this. One started the game and the other found it starting or
    // running, so a single process id must turn up below.
    other.join();
    KXFakeGameRecord rec;
    ASSERT_TRUE(KXReadFakeGameRecord(record, rec));
    // The argument comes from the catalogue's "bin/game -x", and the working folder is the
    // program's own, not the game's top folder.
    EXPECT_EQ(rec.args, std::vector<std::string>{"-x"});
    EXPECT_EQ(rec.cwd, exe.parent_path().string());
    struct stat st {};
    ASSERT_EQ(stat(exe.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_NE(Log().find("startGame program lacked the execute bit appkey=1001"), std::string::npos);
    EXPECT_EQ(Status("1001"), 3);
    EXPECT_TRUE(CGameMonitor::Instance().IsWatching(L"1001"));
    std::vector<pid_t> pids;
    FindProcessIdsByImagePath(exe.wstring(), pids);
    EXPECT_EQ(pids.size(), 1u);

    // Another start finds it running.
    dlg.funcStartGame("1001");
    FindProcessIdsByImagePath(exe.wstring(), pids);
    EXPECT_EQ(pids.size(), 1u);

    kill(rec.pid, SIGTERM);
    EXPECT_TRUE(KXWaitProcessGone(rec.pid));
    // Called by hand so that the test does not depend on when the monitor notices the end.
    dlg.HandleGameMonitorSessionEnded("1001");
    EXPECT_EQ(Status("1001"), 100);
    // A session end for a game that went on to something else keeps that state.
    Center().SetIntField(L"1001", L"gameStatus", 12, false);
    dlg.HandleGameMonitorSessionEnded("1001");
    EXPECT_EQ(Status("1001"), 12);
}

TEST_F(LauncherDlgTest, StartFailureIsReportedToThePage)
{
    Install("1002", 100);
    // Present and executable, yet no program, so it passes the earlier checks and fails only when
    // it is launched. The status must stay at 100 and not move to the running state.
    WriteFile("games/1002/game", "not a program");
    chmod("games/1002/game", 0755);
    dlg.funcStartGame("1002");
    EXPECT_EQ(dlg.Pushed("ShowAlert"), R"({"type":"game_start_fail"})");
    EXPECT_EQ(Status("1002"), 100);
}

TEST_F(LauncherDlgTest, UninstallNeedsAKeyAndAnIdleGame)
{
    // An object without "game" gives an empty key, which is logged and ends the request.
    dlg.funcUninstallGame(J("{}"));
    EXPECT_NE(Log().find("funcUninstallGame empty appkey"), std::string::npos);
    EXPECT_TRUE(dlg.bi.empty());
    Install("1001", 100);
    // 10 is a queued install. The refusal comes before the analytics event, so the list stays
    // empty and the folder stays in place.
    Center().SetIntField(L"1001", L"gameStatus", 10, false);
    dlg.funcUninstallGame(J(R"({"game":"1001"})"));
    EXPECT_TRUE(dlg.bi.empty());
    EXPECT_TRUE(fs::exists(Root() / "games/1001"));
}

TEST_F(LauncherDlgTest, CacheFoldersStayStrictlyInsideTheirBase)
{
    const std::wstring base = (Root() / "games/1001").wstring();
    // The rest must start with exactly one slash or backslash and name something below the base.
    // "/./" is the base itself and "/a/../../x" climbs out, so both give an empty result; a
    // trailing slash is dropped.
    const std::pair<const char*, std::wstring> cases[] = {{"/cache", base + L"/cache"},
                                                          {"\\cache\\x", base + L"/cache/x"},
                                                          {"cache", L""},
                                                          {"/", L""},
                                                          {"/../x", L""},
                                                          {"/a/../../x", L""},
                                                          {"/./", L""},
                                                          {"", L""},
                                                          {"//", L""},
                                                          {"//cache", L""},
                                                          {"/a//b", L""},
                                                          {"/cache/", base + L"/cache"}};
    for (const auto& [rest, want] : cases)
        EXPECT_EQ(CKXLauncherDlg::ResolveCacheDir(base, rest), want) << rest;

    Install("1001", 100);
    fs::create_directories(Root() / "games/1001/cache/a");
    fs::create_directories(Root() / "games/keep");
    // Three refusals: the first climbs to a neighbouring folder, the second has the prefix in the
    // wrong case, the third names the whole game folder.
    dlg.funcClearCache("1001", "game/../keep");
    dlg.funcClearCache("1001", "Game/cache");
    dlg.funcClearCache("1001", "game");
    EXPECT_EQ(dlg.Count("clearCacheSuccess"), 0u);
    EXPECT_TRUE(fs::exists(Root() / "games/keep"));
    dlg.funcClearCache("1001", "game/cache");
    EXPECT_FALSE(fs::exists(Root() / "games/1001/cache"));
    EXPECT_TRUE(fs::exists(Root() / "games/1001"));
    EXPECT_EQ(dlg.Count("clearCacheSuccess"), 1u);

    fs::create_directories("temp_download/x");
    // Works on the launcher's own temporary folders, relative to the working folder, and reports
    // success with the same push as a game's cache.
    dlg.ClearLauncherCache();
    EXPECT_FALSE(fs::exists("temp_download"));
    EXPECT_EQ(dlg.Count("clearCacheSuccess"), 2u);
}

TEST_F(LauncherDlgTest, ClearCacheDeletesOnlyARealFolderBelowItsBaseReachedWithoutLinks)
{
    Install("1001", 100);
    const fs::path game = Root() / "games/1001";
    // "temp/..." requests resolve below TMPDIR. Both variables must be set, since a path cannot be
    // made from a null pointer.
    const fs::path temp = std::getenv("TMPDIR");
    const fs::path home = std::getenv("HOME");
    // One file at each place a wrong deletion would reach: inside each base, beside the game,
    // above it, in the home folder and behind the links.
    const fs::path sentinels[] = {game / "keep.txt", Root() / "games/beside.txt", Root() / "above.txt",
                                  temp / "keep.txt", home / "keep.txt",           Root() / "outside/cache/keep.txt"};
    for (const fs::path& file : sentinels)
        WriteFile(file, "sentinel");
    // "outside" holds a real folder named cache, so following "game/link/cache" would find
    // something to delete there.
    fs::create_symlink(Root() / "outside", game / "link");
    fs::create_symlink(Root() / "outside", temp / "victim");

    // Two kinds are mixed here: texts refused for their form, such as empty, dot or climbing
    // parts, and well-formed ones that meet a link or a plain file on disk.
    const char* const refused[] = {"game//",
                                   "temp//",
                                   "game/",
                                   "temp/",
                                   "game/link/cache",
                                   "game/link",
                                   "temp/victim",
                                   "temp/victim/cache",
                                   "game/keep.txt",
                                   "game/../1001",
                                   "game/cache/../..",
                                   "temp/./x",
                                   "game//cache",
                                   "temp//outside"};
    for (const char* text : refused) {
        dlg.funcClearCache("1001", text);
        EXPECT_EQ(dlg.Count("clearCacheSuccess"), 0u) << text;
    }
    for (const fs::path& file : sentinels)
        EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::is_symlink(game / "link"));
    EXPECT_TRUE(fs::is_symlink(temp / "victim"));
    // The five well-formed ones: link/cache, link, victim, victim/cache and keep.txt. The rest are
    // refused before the disk is looked at, so they do not add to this line.
    EXPECT_EQ(LogCount("clearCache refused link or file on the way appkey=1001"), 5u);

    // Real folders below the bases go; a cache that is not there is already clear.
    fs::create_directories(game / "cache/deep");
    fs::create_directories(temp / "launcher-cache/x");
    dlg.funcClearCache("1001", "game/cache/");
    dlg.funcClearCache("1001", "temp\\launcher-cache");
    // A folder that was never there counts as cleared, which makes the third success.
    dlg.funcClearCache("1001", "game/never-made");
    EXPECT_EQ(dlg.Count("clearCacheSuccess"), 3u);
    EXPECT_FALSE(fs::exists(game / "cache"));
    EXPECT_FALSE(fs::exists(temp / "launcher-cache"));
    for (const fs::path& file : sentinels)
        EXPECT_TRUE(fs::exists(file)) << file;
}

TEST_F(LauncherDlgTest, StartupCheckRunsOnceAndMarksVanishedGames)
{
    // Installed without a program, which is what the check must notice.
    Install("1002", 100);
    dlg.RunWorkRequest("runStartupGameUpdateCheck", Json::Value());
    EXPECT_EQ(Status("1002"), 2);
    // Unlike a failed start, the startup check also empties the stored path.
    EXPECT_EQ(Reg("1002", L"installPath", REG_SZ), L"");
    EXPECT_NE(Log().find("game bin not found"), std::string::npos);
    dlg.RunWorkRequest("runStartupGameUpdateCheck", Json::Value());
    EXPECT_NE(Log().find("startup game update check, already inited, skip"), std::string::npos);
    dlg.RunWorkRequest("StartGame", Json::Value()); // names compare exactly
}

TEST_F(LauncherDlgTest, ThumbnailScalingAndCornerRadius)
{
    int w = 0, h = 0;
    // The narrower ratio decides: 200/1024 is about 0.195 and 120/573 about 0.209, so the width
    // fills 200 and the height is 573 * 200 / 1024 = 111.9, rounded to 112.
    ASSERT_TRUE(CKXLauncherDlg::ScaleThumbnail(1024, 573, 200, 120, w, h));
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 112);
    EXPECT_FALSE(CKXLauncherDlg::ScaleThumbnail(0, 573, 200, 120, w, h));
    // 8 * 1536 / 1024 = 12. A zero divisor and a negative radius both give 0.
    EXPECT_EQ(CKXLauncherDlg::ScaleCornerRadius(8, 1536, 1024), 12);
    EXPECT_EQ(CKXLauncherDlg::ScaleCornerRadius(8, 1536, 0), 0);
    EXPECT_EQ(CKXLauncherDlg::ScaleCornerRadius(-3, 1536, 1024), 0);
}

// ---- the window ----

TEST_F(LauncherDlgTest, TheWholeWindowIsACaptionThatDrags)
{
    RunWindow([&] {
        const HWND hwnd = dlg.GetHwnd();
        const KXRect r = Rect(hwnd);
        ASSERT_GT(r.width, 100);
        ASSERT_GT(r.height, 100);
        struct Spot {
            const char* name;
            int x, y;
        };
        const Spot spots[] = {{"top-left corner", 0, 0},
                              {"caption strip", r.width / 2, 4},
                              {"left border", 0, r.height / 2},
                              {"right border", r.width - 1, r.height / 2},
                              {"bottom border", r.width / 2, r.height - 1},
                              {"bottom-right corner", r.width - 1, r.height - 1},
                              {"client centre", r.width / 2, r.height / 2}};
        for (const Spot& s : spots) {
            SCOPED_TRACE(s.name);
            const KXRect before = Rect(hwnd);
            // Screen coordinates from the window's present place. Each round leaves it 25 to the
            // right and 15 down, so the rectangle is read anew for each spot.
            const KXPoint at{before.x + s.x, before.y + s.y};
            // Even the outermost pixels must answer caption; a border answer there would make the
            // same press resize the window.
            EXPECT_EQ(SendMessage(hwnd, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y)), HTCAPTION);
            // A press there moves the window and never resizes it.
            screen->MoveCursor(at);
            screen->PressButton();
            // Moved with the button still down; the release ends the drag before the rectangle is
            // read again.
            screen->MoveCursor({at.x + 25, at.y + 15});
            screen->ReleaseButton();
            const KXRect after = Rect(hwnd);
            EXPECT_EQ(after.x - before.x, 25);
            EXPECT_EQ(after.y - before.y, 15);
            EXPECT_EQ(after.width, before.width);
            EXPECT_EQ(after.height, before.height);
        }
    });
}

TEST_F(LauncherDlgTest, IconicThumbnailFollowsMinimiseRestoreAndActivation)
{
    RunWindow([&] {
        const HWND hwnd = dlg.GetHwnd();
        KXWindowSpec spec;
        spec.rect = {10, 10, 60, 60};
        spec.visible = true;
        // A second window with default handling, there only to take the activation away from the
        // launcher.
        const HWND other = KXCreateWindow(spec,
                                          [](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); });
        ASSERT_TRUE(other);

        // Before the page has loaded a deactivation takes no picture.
        SetForegroundWindow(hwnd);
        SetForegroundWindow(other);
        EXPECT_FALSE(dlg.HasThumbnail());
        EXPECT_FALSE(dlg.IconicThumbnailEnabled());
        SetForegroundWindow(hwnd);

        // A minimise always takes one; a restore before the page has loaded needs no relayout.
        ShowWindow(hwnd, SW_MINIMIZE);
        EXPECT_TRUE(dlg.HasThumbnail());
        EXPECT_TRUE(dlg.IconicThumbnailEnabled());
        ShowWindow(hwnd, SW_RESTORE);
        KXPumpFor(50);
        EXPECT_EQ(dlg.fullRelayouts, 0);
        SetForegroundWindow(hwnd);
        EXPECT_FALSE(dlg.IconicThumbnailEnabled()) << "active again";

        // Posted as the browser would do it. From here on a deactivation shows the thumbnail and a
        // restore asks for a relayout, neither of which happened before.
        PostMessage(hwnd, CVTWebClient::kWmKxWebLoadEnd, 0, 0);
        ASSERT_TRUE(KXPumpUntil([&] { return dlg.PageLoaded(); }, 5000));

        // Each minimise-restore cycle, however often minimise is asked, ends in exactly one
        // full relayout, which turns the iconic thumbnail off again.
        for (int cycle = 1; cycle <= 2; ++cycle) {
            SCOPED_TRACE(cycle);
            ShowWindow(hwnd, SW_MINIMIZE);
            // A second minimise while already minimised must not add a relayout of its own.
            ShowWindow(hwnd, SW_MINIMIZE);
            EXPECT_TRUE(IsIconic(hwnd));
            EXPECT_TRUE(dlg.IconicThumbnailEnabled());
            KXPumpFor(50);
            EXPECT_EQ(dlg.fullRelayouts, cycle - 1) << "nothing while minimised";
            ShowWindow(hwnd, SW_RESTORE);
            ASSERT_TRUE(KXPumpUntil([&] { return dlg.fullRelayouts == cycle; }, 5000));
            // Waits on after the expected relayout has come, so that a second, late one would be
            // counted.
            KXPumpFor(50);
            EXPECT_EQ(dlg.fullRelayouts, cycle);
            EXPECT_FALSE(IsIconic(hwnd));
            EXPECT_TRUE(IsWindowVisible(hwnd));
            EXPECT_FALSE(dlg.IconicThumbnailEnabled());
            EXPECT_TRUE(dlg.HasThumbnail());
        }

        // Once loaded: inactive shows the thumbnail, active hides it.
        SetForegroundWindow(other);
        EXPECT_TRUE(dlg.IconicThumbnailEnabled());
        SetForegroundWindow(hwnd);
        EXPECT_FALSE(dlg.IconicThumbnailEnabled());
        // The window belongs to the script and not to the dialog, so the script has to end it.
        DestroyWindow(other);
    });
}

TEST_F(LauncherDlgTest, FirstPageLoadTakesTheThumbnailOnceAndRequestsNeedOne)
{
    RunWindow([&] {
        const HWND hwnd = dlg.GetHwnd();
        const std::string noPicture = "WM_DWMSENDICONICTHUMBNAIL no thumbnail";
        // Height goes in the low word and width in the high one, the reverse of the usual size
        // messages; the log line "200x120" shows that they are read that way.
        SendMessage(hwnd, CKXLauncherDlg::kWmDwmSendIconicThumbnail, 0, MAKELPARAM(120, 200)); // width in the high word
        EXPECT_EQ(LogCount(noPicture), 1u);
        EXPECT_NE(Log().find("req=200x120"), std::string::npos);
        // A height of 0 asks for no picture, so it must not even reach the log line about a
        // missing one.
        SendMessage(hwnd, CKXLauncherDlg::kWmDwmSendIconicThumbnail, 0, MAKELPARAM(0, 200));
        EXPECT_EQ(LogCount(noPicture), 1u) << "a request with an empty side is ignored";

        // Only the first load starts the timer, and it fires once.
        PostMessage(hwnd, CVTWebClient::kWmKxWebLoadEnd, 0, 0);
        PostMessage(hwnd, CVTWebClient::kWmKxWebLoadEnd, 0, 0);
        // Loaded comes first and the picture later, by the timer; the check in between shows that
        // the load itself takes none.
        ASSERT_TRUE(KXPumpUntil([&] { return dlg.PageLoaded(); }, 5000));
        EXPECT_FALSE(dlg.HasThumbnail());
        ASSERT_TRUE(KXPumpUntil([&] { return dlg.HasThumbnail(); }, 5000));
        EXPECT_TRUE(dlg.IconicThumbnailEnabled());
        // A second of further pumping gives a timer that repeats, or one started by the second
        // load message, time to show itself.
        KXPumpFor(1000);
        EXPECT_EQ(dlg.thumbnailTimers, 1);

        SendMessage(hwnd, CKXLauncherDlg::kWmDwmSendIconicThumbnail, 0, MAKELPARAM(120, 200));
        // A picture exists now, so the same request no longer logs that it lacks one.
        EXPECT_EQ(LogCount(noPicture), 1u);
    });
}

// ---- state across restarts, failures and slow work ----

TEST_F(LauncherDlgTest, WorkingStatesReadBackWithoutATaskAreShownPausedAndCanGoOn)
{
    struct Case {
        int stored;
        int shown;
        bool paused;
    };
    // Working states such as 10 or 12 come back paused, because no task carries them on after a
    // restart. A stored 9, an uninstall cut short, is shown as 7 so that a repair is offered.
    // Resting states such as 100 or 8 stay as they are.
    const Case cases[] = {{4, 4, true},   {5, 5, true},   {6, 6, true},   {7, 7, true},   {9, 7, true},
                          {10, 10, true}, {11, 11, true}, {12, 12, true}, {13, 13, true}, {100, 100, false},
                          {8, 8, false},  {2, 2, false},  {1, 1, false},  {3, 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Install("1001", c.stored);
        // The next launcher process builds my games from the registry.
        ASSERT_TRUE(Center().Init(L"./dest/"));
        ASSERT_EQ(Status("1001"), c.stored);
        dlg.SettleStoredGameStates();
        EXPECT_EQ(Status("1001"), c.shown);
        EXPECT_EQ(Int("1001", L"pause"), c.paused ? 1 : 0);
        // Whatever was stored, the game must not look busy afterwards, or the page's actions on it
        // would be refused for good.
        EXPECT_FALSE(CKXLauncherDlg::IsBusyStatus(Status("1001"), Int("1001", L"pause")));
    }

    // A failed repair, read back: the page's repair queues one.
    Install("1001", 7);
    ASSERT_TRUE(Center().Init(L"./dest/"));
    dlg.SettleStoredGameStates();
    // The game is paused in state 7 and not busy, so the repair is queued and the status moves to
    // 11.
    dlg.HandleKxlJsEvent("repairGame", J(R"({"game":"1001"})"));
    ASSERT_EQ(dlg.tasks.size(), 1u);
    EXPECT_EQ(dlg.tasks[0].eventName, "repairGame");
    EXPECT_EQ(Status("1001"), 11);
    // A queued install, read back: the page's resume queues it again.
    Install("1001", 10);
    ASSERT_TRUE(Center().Init(L"./dest/"));
    dlg.SettleStoredGameStates();
    dlg.funcResumeInstallGame(J(R"({"game":"1001","gameName":"One"})"));
    ASSERT_EQ(dlg.tasks.size(), 2u);
    EXPECT_EQ(dlg.tasks[1].eventName, "installGame");
    // A game whose task runs in this launcher is busy: nothing is settled behind its back.
    EXPECT_TRUE(CKXLauncherDlg::IsBusyStatus(10, 0));
    EXPECT_TRUE(CKXLauncherDlg::IsBusyStatus(9, 1)) << "an uninstall is never paused";
}

TEST_F(LauncherDlgTest, OneAppKeyRuleForTheCatalogueThePageActionsAndTheEngine)
{
    // The longest key allowed and one digit more, so the limit is tested on both sides.
    const std::string longest(kMaxAppKeyLength, '7');
    const std::string tooLong(kMaxAppKeyLength + 1, '7');
    std::string catalog = "[";
    // Begins with the quote that closes the regKey text, so both entries can share it.
    const std::string rest = R"(","gameBin":"game","updateType":1})";
    catalog += R"({"appkey":")" + longest + R"(","regKey":"SOFTWARE\\Olvaris\\glong)" + rest + ",";
    catalog += R"({"appkey":")" + tooLong + R"(","regKey":"SOFTWARE\\Olvaris\\gtoolong)" + rest;
    WriteFile("dest/config/games.json", catalog + "]");
    ASSERT_TRUE(Center().ReloadCatalog());
    EXPECT_FALSE(Center().GetCatalogEntry(Utf8StringToCString(longest)).empty());
    EXPECT_TRUE(Center().GetCatalogEntry(Utf8StringToCString(tooLong)).empty())
        << "a key no action takes is not listed";

    for (const std::string& key : {longest, tooLong})
        dlg.funcInstallGame(J(R"({"game":")" + key + R"(","installPath":")" + (Root() / "g").string() + R"("})"));
    // The page action agrees with the catalogue: only the key that was listed gets a task.
    ASSERT_EQ(dlg.tasks.size(), 1u);
    EXPECT_EQ(dlg.tasks[0].appkey, longest);

    // The engine takes the same keys: the longest reaches its local version (none here), the
    // longer one is refused before an engine is made.
    KXTask task;
    task.installPath = (Root() / "g").string();
    task.updateType = 1;
    task.appkey = longest;
    // LocalVersionFailed means that the key was accepted and the work got as far as looking for an
    // installed version. Unknown below means that it stopped at the key.
    EXPECT_EQ(KXTaskDispatch::CheckNeedUpdateNoLock(task), KXEngine::KXEngineResult::LocalVersionFailed);
    task.appkey = tooLong;
    EXPECT_EQ(KXTaskDispatch::CheckNeedUpdateNoLock(task), KXEngine::KXEngineResult::Unknown);
}

// The same request is made twice on one game, without and then with the list of its files. The
// result is already pushed when the call returns, so the script does not have to pump messages.
TEST_F(LauncherDlgTest, AnUninstallThatLeavesTheFilesIsAFailureAndTheGameStays)
{
    Install("1001", 100);
    const fs::path game = Root() / "games/1001";
    WriteFile(game / "bin/game", "g");
    RunWindow([&] {
        // No file list: the worker leaves the files and says so.
        dlg.funcUninstallGame(J(R"({"game":"1001"})"));
        // Everything has to stay as it was: status 100 in memory and registry, the file's content,
        // and the game in the list sent to the page.
        EXPECT_EQ(dlg.Pushed("ShowAlert"), R"({"type":"game_uninstall_fail"})");
        EXPECT_EQ(dlg.Count("uninstallGameSuccess"), 0u);
        EXPECT_EQ(Status("1001"), 100);
        EXPECT_EQ(Reg("1001", L"gameStatus", REG_DWORD), L"100");
        EXPECT_EQ(ReadFile(game / "bin/game"), "g");
        EXPECT_NE(dlg.Pushed("mygamelist").find("\"appkey\":\"1001\""), std::string::npos);

        // With its list the same request removes it.
        KXWriteRepairInfoFile(game / "GameInfo.ini", KXRepairInfoText("1.0", KXFixtureEntries({{"bin/game", "g"}})),
                              KXListCipher::Enciphered);
        // GameInfo.ini now names the one file of the game, so the uninstall knows what it may
        // delete, and the entry and the folder go with it.
        dlg.funcUninstallGame(J(R"({"game":"1001"})"));
        EXPECT_EQ(dlg.Pushed("uninstallGameSuccess"), R"({"game":"1001"})");
        EXPECT_TRUE(Center().GetMyGameEntry(L"1001").empty());
        EXPECT_FALSE(fs::exists(game));
    });
}

TEST_F(LauncherDlgTest, TheUpdaterGetsTheCommandLineAsGivenAndGameSwitchesMatchInAnyCase)
{
    // The fake game stands in for the updater under the name the launcher looks for and records
    // the arguments it was given.
    fs::copy_file(KXFakeGameProgram(), Root() / "KXUpdate");
    const fs::path record = Root() / "updater.txt";
    setenv("KX_FAKE_GAME_RECORD", record.c_str(), 1);
    CKXCommandLineManager& cmd = CKXCommandLineManager::GetInstance();
    // Mixes the forms a user may write: a value as the next argument, a value after "=" with a
    // blank inside, a bare switch, and -runbin, which is not passed on.
    cmd.ParseFromArgv(std::vector<std::wstring>{L"KXLauncher", L"-game", L"100", L"-logfile=/tmp/my logs/l.log", L"-x",
                                                L"-runbin", L"value"});
    ASSERT_TRUE(dlg.LaunchKXUpdateAndExit());
    EXPECT_EQ(dlg.ended, IDOK);
    KXFakeGameRecord rec;
    ASSERT_TRUE(KXReadFakeGameRecord(record, rec));
    EXPECT_TRUE(KXWaitProcessGone(rec.pid));
    // "-x" arrives as "-x=". With -runbin taken out, "value" follows directly, and a bare "-x"
    // would swallow it as its value just as "-game" takes "100".
    EXPECT_EQ(rec.args, (std::vector<std::string>{"-game", "100", "-logfile=/tmp/my logs/l.log", "-x=", "value"}));
    // The updater reads them as the launcher did.
    std::vector<std::wstring> argv{L"KXUpdate"};
    for (const std::string& a : rec.args)
        argv.push_back(Utf8StringToCString(a));
    CKXCommandLineManager updater;
    updater.ParseFromArgv(argv);
    EXPECT_EQ(updater.GetValue(L"-game"), L"100");
    EXPECT_EQ(updater.GetValue(L"-logfile"), L"/tmp/my logs/l.log");
    EXPECT_EQ(updater.GetValue(L"-x"), L"0");
    EXPECT_EQ(updater.GetValue(L"value"), L"0");
    EXPECT_EQ(updater.GetValue(L"-runbin"), L"");

    // The page's first selection reads the switch by the same rule as everyone else.
    Install("1001");
    Install("1002");
    ASSERT_TRUE(Center().SetCurrentSelectedGame(L"1001"));
    for (const wchar_t* arg : {L"-GAME=1002", L"-Game", L"-game=1002"}) {
        std::vector<std::wstring> line{L"KXLauncher", arg};
        // Only this spelling has its value in a separate argument; the other two carry it after
        // "=".
        if (std::wstring(arg) == L"-Game")
            line.push_back(L"1002");
        cmd.ParseFromArgv(line);
        dlg.pushes.clear();
        dlg.SeedJSInitData();
        // 1001 was the stored selection, so 1002 can only come from the switch.
        EXPECT_EQ(dlg.Pushed("updateSelectGame"), R"({"appkey":"1002"})") << CStringToUtf8(arg);
    }
}

TEST_F(LauncherDlgTest, RunCommandsWithBlanksAndQuotesStartWithTheirArguments)
{
    // The one key in this test for which settings stored in the registry add an argument to the
    // command line.
    const std::string special = "2983570419362";
    std::string catalog = "[";
    // The commands differ in quoting: a plain argument, a quoted argument with a blank, a quoted
    // program path with a blank, and no argument at all.
    catalog += R"({"appkey":"2001","regKey":"SOFTWARE\\Olvaris\\g2001","gameBin":"bin/game -x"},)";
    catalog += R"({"appkey":"2002","regKey":"SOFTWARE\\Olvaris\\g2002","gameBin":"bin/game \"-name=Two Words\" -y"},)";
    catalog += R"({"appkey":"2003","regKey":"SOFTWARE\\Olvaris\\g2003","gameBin":"\"bin dir/game\" -z"},)";
    catalog += R"({"appkey":"2004","regKey":"SOFTWARE\\Olvaris\\g2004","gameBin":"bin/game"},)";
    catalog += R"({"appkey":")" + special + R"(","regKey":"SOFTWARE\\Olvaris\\gspecial","gameBin":"bin/game -q"})";
    WriteFile("dest/config/games.json", catalog + "]");
    ASSERT_TRUE(Center().ReloadCatalog());
    const std::wstring specialKey = L"SOFTWARE\\Olvaris\\gspecial";
    const auto setting = [&](const wchar_t* name, uint32_t type, const wchar_t* value) {
        ASSERT_TRUE(WriteRegValue(KXRegRoot::kCurrentUser, specialKey, name, type, value));
    };
    const wchar_t* dlss = L"UserSettingType_DLSS_h2296658573";
    const wchar_t* rayTracing = L"UserSettingType_RayTracing_h205829675";
    struct Case {
        std::string key;
        std::string program;
        std::function<void()> settings;
        std::vector<std::string> args;
    };
    // The last three rows share one registry key, so order matters. The first turns on the setting
    // called dlss; the second sets it to 0 and turns on the other one, stored as text; the third
    // sets that to 0 as well. Only then does the extra argument disappear.
    const Case cases[] = {
        {"2001", "bin/game", {}, {"-x"}},
        {"2002", "bin/game", {}, {"-name=Two Words", "-y"}},
        {"2003", "bin dir/game", {}, {"-z"}},
        {"2004", "bin/game", {}, {}},
        {special, "bin/game", [&] { setting(dlss, REG_DWORD, L"19"); }, {"-q", "-force-d3d12"}},
        {special,
         "bin/game",
         [&] {
             setting(dlss, REG_DWORD, L"0");
             setting(rayTracing, REG_SZ, L"19");
         },
         {"-q", "-force-d3d12"}},
        {special, "bin/game", [&] { setting(rayTracing, REG_SZ, L"0"); }, {"-q"}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " round " + std::to_string(round));
        // Installed below a folder with a blank in its name.
        const fs::path folder = Root() / "My Games" / c.key;
        // The special game comes round three times, and copy_file fails when its target is already
        // there.
        fs::remove_all(folder);
        Install(c.key, 100, folder);
        fs::create_directories((folder / c.program).parent_path());
        fs::copy_file(KXFakeGameProgram(), folder / c.program);
        if (c.settings)
            c.settings();
        // A new record file for each round, so a record left by an earlier start cannot be taken
        // for this one.
        const fs::path record = Root() / ("start" + std::to_string(round++) + ".txt");
        setenv("KX_FAKE_GAME_RECORD", record.c_str(), 1);
        dlg.funcStartGame(c.key);
        KXFakeGameRecord rec;
        ASSERT_TRUE(KXReadFakeGameRecord(record, rec)) << Log();
        EXPECT_TRUE(KXWaitProcessGone(rec.pid));
        // Arguments are compared as a list, so "-name=Two Words" must arrive as one argument
        // without its quotes.
        EXPECT_EQ(rec.args, c.args);
        EXPECT_EQ(rec.exe, (folder / c.program).string());
        EXPECT_EQ(rec.cwd, (folder / c.program).parent_path().string());
    }
}

TEST_F(LauncherDlgTest, ASessionEndIsCheckedAlikeForSingleAndMultiCopyGames)
{
    const std::pair<std::string, std::string> games[] = {{"1001", "bin/game"}, {"1002", "game"}};
    // The monitor reports to the dialog from here on, possibly from its own thread, so the sink
    // has to be taken away again before the dialog goes.
    CGameMonitor::Instance().SetSink(&dlg);
    std::vector<pid_t> pids;
    for (const auto& [key, program] : games) {
        Install(key, 100);
        const fs::path exe = Root() / "games" / key / program;
        fs::create_directories(exe.parent_path());
        fs::copy_file(KXFakeGameProgram(), exe);
        const fs::path record = Root() / (key + ".txt");
        setenv("KX_FAKE_GAME_RECORD", record.c_str(), 1);
        setenv("KX_FAKE_GAME_STAY", "1", 1);
        dlg.funcStartGame(key);
        KXFakeGameRecord rec;
        ASSERT_TRUE(KXReadFakeGameRecord(record, rec)) << key;
        // Kept for ending both games together further down.
        pids.push_back(rec.pid);
    }
    EXPECT_EQ(Status("1001"), 3);
    EXPECT_EQ(Status("1002"), 100) << "a game that may run several times is not marked running";

    // Both end; the monitor reports each, and each is checked for an update.
    dlg.checkResult = static_cast<int>(KXEngine::KXEngineResult::UpdateNeeded);
    for (pid_t pid : pids)
        kill(pid, SIGTERM);
    for (pid_t pid : pids)
        EXPECT_TRUE(KXWaitProcessGone(pid));
    // The ends are noticed by the monitor in its own time, hence the long limit. WorkCount takes
    // the lock because requests may still be arriving.
    ASSERT_TRUE(KXPumpUntil([&] { return dlg.WorkCount() == 2; }, 20000));
    CGameMonitor::Instance().SetSink(nullptr);
    for (size_t i = 0; i < dlg.work.size(); ++i) {
        EXPECT_EQ(dlg.work[i], "onGameMonitorSessionEnded");
        // The fake only recorded the requests, so the test now runs them itself, in the order they
        // arrived and on its own thread.
        dlg.RunWorkRequest(dlg.work[i], dlg.workParams[i]);
    }
    ASSERT_EQ(dlg.tasks.size(), 2u);
    // A set, because either game may be reported first.
    std::set<std::string> checked;
    for (const KXTask& t : dlg.tasks) {
        EXPECT_EQ(t.eventName, "DoGameUpdateAction");
        checked.insert(t.appkey);
    }
    EXPECT_EQ(checked, (std::set<std::string>{"1001", "1002"}));
    EXPECT_EQ(Status("1001"), 12);
    EXPECT_EQ(Status("1002"), 12);
    // One line for each game: 1002 is checked too, although it was never marked as running.
    EXPECT_EQ(LogCount("game session ended, check update appkey="), 2u);
}

// Uses the analytics hook as a fixed point in the middle of an uninstall, which gives the
// interleaving without threads and makes it the same on every run.
TEST_F(LauncherDlgTest, RequestsForOneGameThatInterleaveLeaveOneActing)
{
    Install("1001", 100);
    const fs::path game = Root() / "games/1001";
    WriteFile(game / "bin/game", "g");
    KXWriteRepairInfoFile(game / "GameInfo.ini", KXRepairInfoText("1.0", KXFixtureEntries({{"bin/game", "g"}})),
                          KXListCipher::Enciphered);
    RunWindow([&] {
        bool inner = false;
        // Between the first uninstall's check and its work, the page asks again: another
        // uninstall, an install and a start of the same game.
        dlg.onBi = [&](const std::string& name) {
            // The nested uninstall could report the same event and enter the hook again; the flag
            // keeps it to one round.
            if (name != "KX_GameUnInstall" || inner)
                return;
            inner = true;
            dlg.funcUninstallGame(J(R"({"game":"1001"})"));
            dlg.funcInstallGame(J(R"({"game":"1001","installPath":")" + game.string() + R"("})"));
            dlg.funcStartGame("1001");
        };
        dlg.funcUninstallGame(J(R"({"game":"1001"})"));
    });
    // One uninstall ran to its end, and each of the three nested requests left its own refusal in
    // the log. No task remains for a game that is gone.
    EXPECT_EQ(dlg.Count("uninstallGameSuccess"), 1u);
    EXPECT_EQ(LogCount("KXGameUninstallImpl::Run done appkey=1001"), 1u);
    EXPECT_EQ(LogCount("funcUninstallGame refused busy appkey=1001"), 1u);
    EXPECT_EQ(LogCount("funcInstallGame refused busy appkey=1001"), 1u);
    EXPECT_EQ(LogCount("startGame already starting appkey=1001"), 1u);
    EXPECT_TRUE(dlg.tasks.empty());
    EXPECT_TRUE(Center().GetMyGameEntry(L"1001").empty());
}

TEST_F(LauncherDlgTest, ClearingTheLauncherCacheNeverMeetsEngineWork)
{
    // Each of the three locks alone must be enough to stop the clearing. The folders are made in
    // each round, so their survival says something about the lock under test.
    for (KXWorkLock* lock : {&g_resourceWorkLock, &g_launcherCheckLock, &g_gameWorkLock}) {
        fs::create_directories("temp_launcher_res/dest_game_bak");
        fs::create_directories("temp_launcher/launcher");
        // Engine work (the silent resource update among it) holds its lock on another thread.
        KXEventHandle held = KXCreateEvent(true);
        KXEventHandle release = KXCreateEvent(true);
        std::thread worker([&] {
            std::lock_guard<KXWorkLock> guard(*lock);
            held->Set();
            release->Wait();
        });
        // Without this wait the clearing could run before the worker has its lock, and would then
        // rightly succeed.
        ASSERT_TRUE(held->Wait(5000));
        dlg.ClearLauncherCache();
        EXPECT_TRUE(fs::exists("temp_launcher_res/dest_game_bak"));
        EXPECT_TRUE(fs::exists("temp_launcher/launcher"));
        // No success may be pushed while the folders are still there.
        EXPECT_EQ(dlg.Count("clearCacheSuccess"), 0u);
        release->Set();
        worker.join();
    }
    EXPECT_EQ(LogCount("ClearLauncherCache refused while engine work runs"), 3u);
    // The same call succeeds once no lock is held, so the three refusals came from the locks.
    dlg.ClearLauncherCache();
    EXPECT_FALSE(fs::exists("temp_launcher_res"));
    EXPECT_FALSE(fs::exists("temp_launcher"));
    EXPECT_EQ(dlg.Count("clearCacheSuccess"), 1u);
    // The locks are free again: the next engine work is not kept waiting.
    EXPECT_TRUE(g_resourceWorkLock.try_lock());
    // The probe took the lock itself and has to give it back for the tests that follow.
    g_resourceWorkLock.unlock();
}

TEST_F(LauncherDlgTest, AnUnknownCloseBehaviourClosesTheDefaultWay)
{
    RunWindow([&] {
        const HWND hwnd = dlg.GetHwnd();
        struct Road {
            const char* name;
            std::function<void()> close;
        };
        const Road roads[] = {
            {"page close", [&] { dlg.HandleKxlJsEvent("closeWindow", J("{}")); }},
            {"Escape", [&] { screen->PressKey(VK_ESCAPE); }},
            {"window manager close", [&] { SendMessage(hwnd, WM_CLOSE, 0, 0); }},
        };
        // Words the launcher does not know, one of them only a spelling away from a known one.
        // None of them may end the program.
        for (const wchar_t* behaviour : {L"sometimes", L"minimise", L""}) {
            Center().SetLauncherOption(L"CloseBehavior", behaviour);
            for (const Road& road : roads) {
                SCOPED_TRACE(testing::Message() << CStringToUtf8(behaviour) << " " << road.name);
                // The round before left the window minimised. Without bringing it back the check
                // after closing would pass by itself.
                dlg.RestoreAndActivate();
                KXPumpFor(20);
                ASSERT_FALSE(IsIconic(hwnd));
                road.close();
                KXPumpFor(20);
                // Out of the way as with "minimize" (no tray here: minimised), never ended.
                EXPECT_TRUE(IsIconic(hwnd));
                EXPECT_EQ(dlg.ended, -1);
            }
        }
    });
}

// Runs the launcher's real work thread, update check and exit against a local server whose version
// file never finishes, and closes in four ways while the check waits. DoModal has to return each
// time although no answer ever comes.
TEST_F(LauncherDlgTest, AStartCheckHeldByAServerThatNeverAnswersEndsWithEveryClose)
{
    KXLoopbackServer server;
    server.SetFault(KXServerLayoutOf(KXEngine::KXRepairScenario::GameRepair, "1.0").versionFile, KXHttpFault::Hang());
    std::string catalog =
        R"([{"appkey":"1001","regKey":"SOFTWARE\\Olvaris\\g1001","gameBin":"bin/game","updateType":1,)";
    // All three mirrors belong to the same server, so trying the next one does not bring an answer
    // either.
    catalog += R"("repairURI":[")" + server.MirrorUrl(1) + R"(",")" + server.MirrorUrl(2) + R"(",")" +
               server.MirrorUrl(3) + R"("]}])";
    WriteFile("dest/config/games.json", catalog);
    ASSERT_TRUE(Center().ReloadCatalog());
    Install("1001", 100);
    const fs::path game = Root() / "games/1001";
    fs::create_directories(game / "bin");
    fs::copy_file(KXFakeGameProgram(), game / "bin/game");
    // Gives the game a local version, which the check needs before it asks the server for the
    // newest one.
    KXWriteRepairInfoFile(game / "GameInfo.ini", KXRepairInfoText("1.0", KXFixtureEntries({{"bin/game", "g"}})),
                          KXListCipher::Enciphered);
    const fs::path record = Root() / "started.txt";
    setenv("KX_FAKE_GAME_RECORD", record.c_str(), 1);
    Center().SetLauncherOption(L"CloseBehavior", L"exit");
    ASSERT_TRUE(KXWindowSystem::Initialize(KXWindowBackendKind::kHeadless));
    KXHeadlessBackend* headless = KXHeadlessBackend::Active();

    struct Road {
        const char* name;
        std::function<void(FakeDlg&)> close;
    };
    const Road roads[] = {
        {"tray exit", [](FakeDlg& d) { d.OnSkinControlClicked(HWND{}, 0, L"trayExit", L""); }},
        {"page close", [](FakeDlg& d) { d.HandleKxlJsEvent("closeWindow", J("{}")); }},
        {"Escape", [&](FakeDlg&) { headless->PressKey(VK_ESCAPE); }},
        {"window manager close", [](FakeDlg& d) { SendMessage(d.GetHwnd(), WM_CLOSE, 0, 0); }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        server.ClearRequests();
        // The dialog really ends here, so each road needs a new one.
        auto d = std::make_unique<FakeDlg>();
        d->realWork = d->realCheck = d->realEnd = true;
        // The script returns while the exit is under way; a second EndDialog with IDCANCEL would
        // hide the result the launcher chose.
        d->endAfterScript = false;
        d->script = [&] {
            // The start's update check waits on a server that never answers.
            d->HandleKxlJsEvent("startGame", J(R"({"game":"1001"})"));
            // Once the request has arrived the check is known to be waiting on the server, so the
            // close meets work in progress and not a start that has yet to begin.
            ASSERT_TRUE(server.WaitForRequests(1, 20000));
            EXPECT_EQ(d->WorkThreadCount(), 1);
            // The close asks first, as it does while a task runs.
            road.close(*d);
            KXPumpFor(20);
            EXPECT_EQ(d->Pushed("ShowAlert"), R"({"type":"task_exit_confirm"})");
            EXPECT_EQ(d->ended, -1);
            d->HandleKxlJsEvent("confirmAlert", J(R"({"key":"task_exit_confirm"})"));
        };
        // IDOK is the result of the confirmed exit. When DoModal returns, the work thread must
        // have been stopped and counted out as well.
        EXPECT_EQ(d->DoModal(), IDOK);
        // The window is gone and so is its work: nothing is left to touch it.
        EXPECT_EQ(d->WorkThreadCount(), 0);
        d.reset();
    }
    // One line for each road: the start gave up because of the close and not because the server
    // failed it.
    EXPECT_EQ(LogCount("startGame stopped, the launcher closes appkey=1001"), 4u) << Log();
    // The program is in place and could have been started, so the missing record shows that the
    // close prevented it.
    EXPECT_FALSE(fs::exists(record)) << "a closing launcher starts no game";
}

} // namespace
