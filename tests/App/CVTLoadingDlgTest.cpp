#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <mutex>

#include "App/CVTLoadingDlg.h"
#include "Config/KXAppInfo.h"
#include "Config/KXGameRegistry.h"
#include "Config/KXLauncherRegistry.h"
#include "Config/KXRegValue.h"
#include "platform/registry/KXRegKey.h"
#include <algorithm>
#include "Shell/KXCommandLineManager.h"
#include "support/KXFakeGame.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;
using KXEngine::KXEngineResult;

namespace {

// The row names of the decision table give the numbers behind some of these: UpdateNeeded is 17,
// ServerVersionFailed 10 and LocalVersionFailed 11.
constexpr KXEngineResult kOk = KXEngineResult::Success;
constexpr KXEngineResult kNeeded = KXEngineResult::UpdateNeeded;
constexpr KXEngineResult kNone = KXEngineResult::NoUpdateNeeded;
constexpr KXEngineResult kNoServer = KXEngineResult::ServerVersionFailed;
constexpr KXEngineResult kNoLocal = KXEngineResult::LocalVersionFailed;
constexpr KXEngineResult kDownload = KXEngineResult::DownloadFailed;
constexpr KXEngineResult kMd5 = KXEngineResult::Md5Failed;

// Answers by step; records each call as "check1", "update2", "update3r" (restore on
// failure), "verify2", "analytics:<name>:<data>", "prepare", "register".
class FakeWork : public CVTLoadingDlg::Work {
public:
    // Keys are resource kinds: 1 launcher, 2 base, 3 game. The maps are read with operator[], so a
    // kind without an entry silently yields a zero-valued KXEngineResult; a test that reaches a
    // new kind must add its answer first.
    std::map<int, KXEngineResult> check{{1, kNone}, {2, kNone}};
    std::map<int, KXEngineResult> update{{2, kOk}, {3, kOk}};
    std::map<int, KXEngineResult> verify{{2, kOk}, {3, kOk}};
    bool thirdLaunch = false;
    bool registers = true;
    // One list for the recorded methods, so comparing it checks the order between different kinds
    // of step as well as within one kind.
    std::vector<std::string> calls;

    KXEngineResult CheckNeedUpdate(HWND, int kind) override
    {
        calls.push_back("check" + std::to_string(kind));
        return check[kind];
    }
    KXEngineResult DoUpdate(HWND, int kind, const KXTask& task) override
    {
        // The suffix makes the restore flag part of the comparison: a game update with
        // restoreOnFailure set is recorded as "update3r", a base update without it as "update2".
        calls.push_back("update" + std::to_string(kind) + (task.restoreOnFailure ? "r" : ""));
        return update[kind];
    }
    KXEngineResult Verify(HWND, int kind) override
    {
        calls.push_back("verify" + std::to_string(kind));
        return verify[kind];
    }
    // Leaves no entry in calls, so the expected lists say nothing about when, or how often, the
    // dialog asks this.
    bool RecordLaunchAndIsThirdWithin5Min() override { return thirdLaunch; }
    void PostAnalytics(const std::wstring& name, const std::wstring& data) override
    {
        // Narrows by copying each wide character into a char, which keeps ASCII text intact but
        // not other characters; analytics text expected here has to be ASCII.
        calls.push_back("analytics:" + std::string(name.begin(), name.end()) + ":" +
                        std::string(data.begin(), data.end()));
    }
    bool ApplyPostInstallRegistry(const KXLegacyGameInfo&, const std::wstring&, const std::wstring&) override
    {
        calls.push_back("register");
        return registers;
    }
    void PrepareLauncherData() override { calls.push_back("prepare"); }
};

// A message as the sink received it. Equality lets whole sequences be compared, and the stream
// operator makes a mismatch readable in the test output.
struct Post {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Post& o) const { return message == o.message && wParam == o.wParam && lParam == o.lParam; }
};

// Has to stay in the namespace of Post, where GoogleTest finds it by argument-dependent lookup.
// Only the message number is hexadecimal; the stream is set back to decimal before the parameters.
std::ostream& operator<<(std::ostream& os, const Post& p)
{
    return os << "{0x" << std::hex << p.message << std::dec << "," << p.wParam << "," << p.lParam << "}";
}

// The stage number travels in wParam and an extra value in lParam. Stage(8, 2), for example, is
// the game retry stage with retry number 2.
Post Stage(int stage, int value = 0)
{
    return {WM_KXLOADING_STAGE, static_cast<WPARAM>(stage), value};
}
// In the decision table every update that is started accounts for one of these, even one that
// fails; with no dest both resource sets are updated, so two come in a row.
const Post kTimerOff{WM_KXLOADING_TIMER_OFF, 0, 0};
const Post kDone{WM_KXLOADING_DONE, 0, 0};
const Post kHandoff{WM_KXLOADING_HANDOFF, 0, 0};
// The result code itself is the wParam, so an expected failure pins down which error reached the
// window and not merely that one did.
Post Failed(KXEngineResult r)
{
    return {WM_KXLOADING_FAILED, static_cast<WPARAM>(r), 0};
}

class LoadingWorkflowTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        m_work = std::make_shared<FakeWork>();
        m_dlg = std::make_unique<CVTLoadingDlg>(HWND{}, m_work);
        // The lock allows posts to arrive on a different thread from the one that reads them
        // through Posts().
        m_dlg->SetPostSink([this](UINT m, WPARAM w, LPARAM l) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_posts.push_back({m, w, l});
        });
        // Without -runByupdate=1 the workflow begins with the launcher check; this is the starting
        // point for tests that set no command line of their own.
        m_dlg->SetRawCommandLine(L"KXLauncher.bin -runbin");
    }
    void TearDown() override
    {
        // The sink captures this and uses m_lock and m_posts, which are declared after m_dlg and
        // would therefore be destroyed before it. Dropping the dialog here ends its use of them,
        // and of the test folder, in time.
        m_dlg.reset();
        KXTempDirTest::TearDown();
    }
    void WriteBase() { WriteFile("dest/baseFileList.json", "{}"); }
    void WriteGame()
    {
        WriteFile("dest/gamesFileList.json", "{}");
        WriteFile("dest/config/games.json", "[]");
    }
    // Returns a copy made under the lock, so the caller can compare it while the sink stays
    // usable.
    std::vector<Post> Posts()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_posts;
    }

    // Shared with the dialog, so answers changed here between runs take effect without building a
    // new dialog.
    std::shared_ptr<FakeWork> m_work;
    std::unique_ptr<CVTLoadingDlg> m_dlg;
    std::mutex m_lock;
    std::vector<Post> m_posts;
};

// The spelling is part of the expected event name. The "updated" event belongs to a successful
// update only: when the base update fails, the expected calls end at "update2".
const std::string kBaseUpdating = "analytics:KX_ResUpdateing:{\"type\":\"base\"}";
const std::string kBaseUpdated = "analytics:KX_ResUpdateed:{\"type\":\"base\"}";
const std::string kGameUpdating = "analytics:KX_ResUpdateing:{\"type\":\"game\"}";
const std::string kGameUpdated = "analytics:KX_ResUpdateed:{\"type\":\"game\"}";

// Runs each row through the same dialog and fake, so everything a row depends on must be set again
// inside the loop.
TEST_F(LoadingWorkflowTest, DecisionTable)
{
    struct Case {
        const char* name;
        bool base, game, third;
        bool byUpdater;
        // Rows fill these by position, and mixing them up still compiles. In the row "base update
        // fails with 10" the values kNone, kNeeded, kOk, kNoServer, kOk, kOk make the fourth,
        // baseUpdate, the failing one.
        KXEngineResult launcherCheck, baseCheck, baseVerify, baseUpdate, gameVerify, gameUpdate;
        std::vector<std::string> calls;
        std::vector<Post> posts;
    };
    // For the launcher, 17 and 11 end the run with a hand-off while 10 goes on. For the base set,
    // 17 and 11 start an update, while 10 only verifies locally, and even a failed verification
    // still reaches "prepare". On a third launch verification comes first, and a failed one leads
    // straight to the update, without "check2". The updater row keeps launcherCheck at kNeeded on
    // purpose: a launcher check made there would show up as a hand-off.
    const Case cases[] = {
        {"everything present, base up to date",
         true,
         true,
         false,
         false,
         kNone,
         kNone,
         kOk,
         kOk,
         kOk,
         kOk,
         {"check1", "check2", "prepare"},
         {Stage(0), Stage(1), Stage(10), kDone}},
        {"started by the updater: no launcher check",
         true,
         true,
         false,
         true,
         kNeeded,
         kNone,
         kOk,
         kOk,
         kOk,
         kOk,
         {"check2", "prepare"},
         {Stage(1), Stage(10), kDone}},
        {"launcher update needed (17)",
         true,
         true,
         false,
         false,
         kNeeded,
         kNone,
         kOk,
         kOk,
         kOk,
         kOk,
         {"check1"},
         {Stage(0), kHandoff}},
        {"launcher local version unreadable (11)",
         true,
         true,
         false,
         false,
         kNoLocal,
         kNone,
         kOk,
         kOk,
         kOk,
         kOk,
         {"check1"},
         {Stage(0), kHandoff}},
        {"launcher server unreachable (10) goes on",
         true,
         true,
         false,
         false,
         kNoServer,
         kNone,
         kOk,
         kOk,
         kOk,
         kOk,
         {"check1", "check2", "prepare"},
         {Stage(0), Stage(1), Stage(10), kDone}},
        {"base update needed (17)",
         true,
         true,
         false,
         false,
         kNone,
         kNeeded,
         kOk,
         kOk,
         kOk,
         kOk,
         {"check1", "check2", kBaseUpdating, "update2", kBaseUpdated, "prepare"},
         {Stage(0), Stage(1), kTimerOff, Stage(10), kDone}},
        {"base local version unreadable (11) updates",
         true,
         true,
         false,
         false,
         kNone,
         kNoLocal,
         kOk,
         kOk,
         kOk,
         kOk,
         {"check1", "check2", kBaseUpdating, "update2", kBaseUpdated, "prepare"},
         {Stage(0), Stage(1), kTimerOff, Stage(10), kDone}},
        {"base update fails with 10: network failure",
         true,
         true,
         false,
         false,
         kNone,
         kNeeded,
         kOk,
         kNoServer,
         kOk,
         kOk,
         {"check1", "check2", kBaseUpdating, "update2"},
         {Stage(0), Stage(1), kTimerOff, Failed(kNoServer)}},
        {"base check offline (10): local verify decides only the log",
         true,
         true,
         false,
         false,
         kNone,
         kNoServer,
         kMd5,
         kOk,
         kOk,
         kOk,
         {"check1", "check2", "verify2", "prepare"},
         {Stage(0), Stage(1), Stage(2), Stage(10), kDone}},
        {"no dest: both updated directly",
         false,
         false,
         false,
         false,
         kNone,
         kNone,
         kOk,
         kOk,
         kOk,
         kOk,
         {"check1", kBaseUpdating, "update2", kBaseUpdated, kGameUpdating, "update3r", kGameUpdated, "prepare"},
         {Stage(0), kTimerOff, kTimerOff, Stage(10), kDone}},
        {"no dest, base update fails",
         false,
         false,
         false,
         false,
         kNone,
         kNone,
         kOk,
         kDownload,
         kOk,
         kOk,
         {"check1", kBaseUpdating, "update2"},
         {Stage(0), kTimerOff, Failed(kDownload)}},
        {"game resources missing, update fails after restore",
         true,
         false,
         false,
         false,
         kNone,
         kNone,
         kOk,
         kOk,
         kOk,
         kMd5,
         {"check1", "check2", kGameUpdating, "update3r"},
         {Stage(0), Stage(1), kTimerOff, Failed(kMd5)}},
        {"third launch: verify base, ask, verify game",
         true,
         true,
         true,
         false,
         kNone,
         kNone,
         kOk,
         kOk,
         kOk,
         kOk,
         {"check1", "verify2", "check2", "verify3", "prepare"},
         {Stage(0), Stage(2), Stage(1), Stage(6), Stage(10), kDone}},
        {"third launch, both verifications fail: direct updates",
         true,
         true,
         true,
         false,
         kNone,
         kNone,
         kMd5,
         kOk,
         kMd5,
         kOk,
         {"check1", "verify2", kBaseUpdating, "update2", kBaseUpdated, "verify3", kGameUpdating, "update3r",
          kGameUpdated, "prepare"},
         {Stage(0), Stage(2), kTimerOff, Stage(6), kTimerOff, Stage(10), kDone}},
        {"third launch, base verified, update needed",
         true,
         true,
         true,
         false,
         kNone,
         kNeeded,
         kOk,
         kOk,
         kOk,
         kOk,
         {"check1", "verify2", "check2", kBaseUpdating, "update2", kBaseUpdated, "verify3", "prepare"},
         {Stage(0), Stage(2), Stage(1), kTimerOff, Stage(6), Stage(10), kDone}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files of the previous row would otherwise make resources look present in a row that
        // expects them to be missing.
        fs::remove_all("dest");
        if (c.base)
            WriteBase();
        if (c.game)
            WriteGame();
        m_posts.clear();
        m_work->calls.clear();
        m_work->thirdLaunch = c.third;
        m_work->check = {{1, c.launcherCheck}, {2, c.baseCheck}};
        m_work->verify = {{2, c.baseVerify}, {3, c.gameVerify}};
        m_work->update = {{2, c.baseUpdate}, {3, c.gameUpdate}};
        // Set for every row, because the switch of the updater row would otherwise carry over and
        // suppress "check1" in the rows after it.
        m_dlg->SetRawCommandLine(c.byUpdater ? L"KXLauncher.bin -runbin -runByupdate=1" : L"KXLauncher.bin -runbin");

        // The workflow has finished its steps and posts when this returns, so both records can be
        // compared without waiting.
        m_dlg->RunLoadingWorkflow();

        EXPECT_EQ(m_work->calls, c.calls);
        EXPECT_EQ(Posts(), c.posts);
    }
}

TEST_F(LoadingWorkflowTest, ResourceReadinessNeedsEveryFile)
{
    EXPECT_FALSE(CVTLoadingDlg::IsBaseResourceReady());
    EXPECT_FALSE(CVTLoadingDlg::IsGameResourceReady());
    WriteBase();
    WriteFile("dest/gamesFileList.json", "{}");
    EXPECT_TRUE(CVTLoadingDlg::IsBaseResourceReady());
    EXPECT_FALSE(CVTLoadingDlg::IsGameResourceReady());
    WriteFile("dest/config/games.json", "[]");
    EXPECT_TRUE(CVTLoadingDlg::IsGameResourceReady());
    fs::remove("dest/baseFileList.json");
    // A folder with the file's name must not pass, so a bare existence check would fail this test.
    fs::create_directories("dest/baseFileList.json");
    EXPECT_FALSE(CVTLoadingDlg::IsBaseResourceReady());
}

TEST_F(LoadingWorkflowTest, TaskEventsBecomeStagesByResourceKind)
{
    struct Case {
        UINT id;
        const char* json;
        std::vector<Post> posts;
    };
    // With event 0x4B2C a retry count above zero selects the retry stage and is passed along (game
    // 8, base 4), while zero gives the plain stage (game 7). Unreadable JSON acts like a count of
    // zero. An event may be accepted and still post nothing, as 0x4B2D does when total is 0.
    const Case cases[] = {
        {0x4B2C, R"({"resKind":"game","retryTimes":2})", {Stage(8, 2)}},
        {0x4B2C, R"({"resKind":"base","retryTimes":1})", {Stage(4, 1)}},
        {0x4B2C, R"({"resKind":"game","retryTimes":0})", {Stage(7)}},
        {0x4B2C, "not json", {Stage(3)}}, // base while no game update ran
        {0x4B31, R"({"resKind":"game"})", {Stage(9), kTimerOff}},
        {0x4B31, R"({"resKind":"base"})", {kTimerOff}},
        {0x4B34, R"({"resKind":"game"})", {Stage(6)}},
        {0x4B34, R"({"resKind":"base"})", {Stage(2)}},
        {0x4B2D, R"({"current":3,"total":0})", {}},
        {0x4B01, "{}", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        m_posts.clear();
        EXPECT_TRUE(m_dlg->OnTaskEvent(c.id, "", c.json));
        EXPECT_EQ(Posts(), c.posts);
    }
    // The return value tells whether the id belongs to the task events: 0x4B00 lies just below the
    // accepted 0x4B01, and 19259 is 0x4B3B, above the highest id in the table, 0x4B34.
    EXPECT_FALSE(m_dlg->OnTaskEvent(0x4B00, "", "{}"));
    EXPECT_FALSE(m_dlg->OnTaskEvent(19259, "", "{}"));

    // After a game update started, an unreadable event counts as a game event.
    fs::remove_all("dest");
    WriteBase();
    // The base files exist and the game files do not, so the run goes on to a game update, which
    // fails. Having started it is enough for the dialog to remember the kind.
    m_work->update = {{2, kOk}, {3, kDownload}};
    m_dlg->RunLoadingWorkflow();
    // Removes the workflow's own posts, leaving only what the broken event causes: stage 7 now,
    // where unreadable JSON gave stage 3 before.
    m_posts.clear();
    m_dlg->OnTaskEvent(0x4B2C, "", "{broken");
    EXPECT_EQ(Posts(), (std::vector<Post>{Stage(7)}));
}

TEST(LoadingTexts, RetryTextFillsOnlyItsTwoNumbers)
{
    EXPECT_EQ(CVTLoadingDlg::FormatRetryText(L"正在重试更新 %d/%d", 2, 3), L"正在重试更新 2/3");
    // Only the first two %d are replaced, as plain text. Used as a printf format, this string
    // would make %s and %n consume arguments that do not fit them.
    EXPECT_EQ(CVTLoadingDlg::FormatRetryText(L"%s %n %d %d %d", 1, 3), L"%s %n 1 3 %d");
    EXPECT_EQ(CVTLoadingDlg::FormatRetryText(L"retry", 1, 3), L"retry");
}

// A legacy geInfo.ini beside the launcher registers its game once.
TEST_F(LoadingWorkflowTest, LegacyGameIsMigratedUntilItSucceeds)
{
    const std::string ini = "[game]\nreg=SOFTWARE\\OldGame\nappkey=1001\nrunbin=bin/game\ngameName=Old\n";
    WriteFile("geInfo.ini", ini);
    // A refused registration must not be marked as done, so both calls below try again.
    m_work->registers = false;
    m_dlg->ProcessLegacyGameMigration();
    m_dlg->ProcessLegacyGameMigration();
    EXPECT_EQ(m_work->calls, (std::vector<std::string>{"register", "register"}));
    m_work->registers = true;
    m_dlg->ProcessLegacyGameMigration();
    // The call before this one succeeded, so this one must not register: the total stays at three,
    // not four.
    m_dlg->ProcessLegacyGameMigration();
    EXPECT_EQ(m_work->calls, (std::vector<std::string>{"register", "register", "register"}));
}

class HandoffTest : public LoadingWorkflowTest {};

// The updater gets the launcher's switches without -runbin; without it the hand-off fails.
TEST_F(HandoffTest, StartsTheUpdaterFromTheCurrentFolder)
{
    // The hand-off takes its switches from this process-wide parser, not from the raw command line
    // given to the dialog in SetUp.
    CKXCommandLineManager::GetInstance().ParseFromArgv(
        std::vector<std::wstring>{L"KXLauncher.bin", L"-game=1001", L"-runbin"});
    // No KXUpdate program is in the folder yet, so there is nothing to start.
    EXPECT_FALSE(m_dlg->HandoffUpdate());

    const fs::path record = Root() / "updater.txt";
    // The started program inherits the environment and learns from this variable where to write
    // its working folder and arguments. It has to be set before the hand-off.
    setenv("KX_FAKE_GAME_RECORD", record.c_str(), 1);
    fs::copy_file(KXFakeGameProgram(), Root() / "KXUpdate");
    EXPECT_TRUE(m_dlg->HandoffUpdate());
    KXFakeGameRecord r;
    ASSERT_TRUE(KXReadFakeGameRecord(record, r));
    unsetenv("KX_FAKE_GAME_RECORD");
    EXPECT_EQ(fs::path(r.cwd), Root());
    EXPECT_EQ(r.args, (std::vector<std::string>{"-game=1001"}));
}

} // namespace

namespace {

TEST_F(LoadingWorkflowTest, LegacyGameIsRegisteredOnceThroughThePostInstallRegistration)
{
    const std::wstring gameKey = L"SOFTWARE\\OldGame";
    WriteFile("geInfo.ini", "[game]\nreg=SOFTWARE\\OldGame\nappkey=1001\nrunbin=bin/game\ngameName=Old\n");
    // A dialog of its own with the default Work, since the fixture's fake only records "register"
    // and would leave the registry untouched.
    CVTLoadingDlg dlg(HWND{}, CVTLoadingDlg::DefaultWork());
    dlg.ProcessLegacyGameMigration();

    EXPECT_EQ(ReadFirstRunFlag(gameKey), 1u);
    std::wstring appkey;
    EXPECT_TRUE(ReadRegValue(gameKey, L"appkey", REG_SZ, appkey));
    EXPECT_EQ(appkey, L"1001");
    const std::vector<std::wstring> games = ReadInstallGameList(CKXAppInfo::GetInstance().GetLauncherRegPath());
    EXPECT_NE(std::find(games.begin(), games.end(), L"1001"), games.end());
    // The game folder is the launcher folder's parent; its program is not there.
    EXPECT_EQ(ReadGameStatus(gameKey, 0), 2u);

    // Done once: a later start leaves the game key alone.
    UpdateGameStatus(gameKey, 7);
    dlg.ProcessLegacyGameMigration();
    EXPECT_EQ(ReadGameStatus(gameKey, 0), 7u);
}

} // namespace
