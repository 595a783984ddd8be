#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Repair/KXRepairScenario.h"
#include "Update/CKXUpdateWorker.h"
#include "Update/KXLauncherFolderBackup.h"
#include "Update/KXUpdateMessages.h"
#include "support/KXServerFixture.h"
#include "support/KXTempDir.h"

using KXEngine::KXEngineResult;
namespace fs = std::filesystem;

namespace {

// Turns a message into a short word so that whole sequences compare as lists. A non-zero LPARAM on
// the finished message, meaning the folder could not be put back, adds a mark: result 4 with 1
// gives finished:4!.
std::string Name(UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_KXUPDATE_STARTED:
        return "started";
    case WM_KXUPDATE_NOT_NEEDED:
        return "not-needed";
    case WM_KXUPDATE_FINISHED:
        return "finished:" + std::to_string(w) + (l ? "!" : "");
    case WM_KXUPDATE_PROGRESS:
        return "progress:" + std::to_string(w) + "/" + std::to_string(l);
    case WM_KXUPDATE_SPEED:
        return "speed:" + std::to_string(w);
    }
    return "other";
}

// The worker against an engine that answers from two scripts.
struct WorkerRun {
    std::vector<std::string> posts;
    std::vector<std::wstring> events;
    std::vector<uint32_t> sleeps;
    int checks = 0;
    int updates = 0;
    // The dialog's cancel, and whether the first pause signals it.
    KXEventHandle abort;
    bool cancelInPause = false;

    void Go(std::deque<KXEngineResult> checkAnswers, std::deque<KXEngineResult> updateAnswers,
            const std::function<void(int)>& onUpdate = {}, const std::wstring& backup = {})
    {
        CKXUpdateWorker::Engine engine;
        engine.checkUpdateNeeded = [&, checkAnswers]() mutable {
            ++checks;
            const KXEngineResult r = checkAnswers.empty() ? KXEngineResult::Unknown : checkAnswers.front();
            if (!checkAnswers.empty())
                checkAnswers.pop_front();
            return r;
        };
        engine.doUpdate = [&, updateAnswers]() mutable {
            ++updates;
            if (onUpdate)
                onUpdate(updates);
            const KXEngineResult r = updateAnswers.empty() ? KXEngineResult::Unknown : updateAnswers.front();
            if (!updateAnswers.empty())
                updateAnswers.pop_front();
            return r;
        };
        CKXUpdateWorker worker(
            engine, [&](UINT m, WPARAM w, LPARAM l) { posts.push_back(Name(m, w, l)); },
            [&](const wchar_t* name) { events.push_back(name); },
            [&](uint32_t ms) {
                sleeps.push_back(ms);
                if (cancelInPause)
                    abort->Set();
            });
        worker.SetBackupFolder(backup);
        worker.SetAbortEvent(abort);
        worker.Run();
    }
};

using R = KXEngineResult;

struct RetryCase {
    const char* name;
    std::deque<R> checks;
    std::deque<R> updates;
    std::vector<std::string> posts;
    int checkCalls;
    int sleeps;
    bool startedEvent;
};

TEST(CKXUpdateWorker, RetryTable)
{
    const std::vector<std::string> attempt{"progress:0/100", "speed:0"};
    auto with = [&](std::vector<std::string> head, int attempts, std::string tail) {
        for (int i = 0; i < attempts; ++i)
            head.insert(head.end(), attempt.begin(), attempt.end());
        head.push_back(tail);
        return head;
    };
    const std::vector<RetryCase> cases = {
        {"up to date", {R::NoUpdateNeeded}, {}, {"not-needed"}, 1, 0, false},
        {"server unreachable three times",
         {R::ServerVersionFailed, R::ServerVersionFailed, R::ServerVersionFailed},
         {},
         {"finished:10"},
         3,
         2,
         false},
        {"server back on the second check",
         {R::ServerVersionFailed, R::UpdateNeeded},
         {R::Success},
         with({"started"}, 1, "finished:0"),
         2,
         1,
         true},
        {"server back on the third check, up to date",
         {R::ServerVersionFailed, R::ServerVersionFailed, R::NoUpdateNeeded},
         {},
         {"not-needed"},
         3,
         2,
         false},
        {"no local list updates",
         {R::LocalVersionFailed},
         {R::Success},
         with({"started"}, 1, "finished:0"),
         1,
         0,
         true},
        {"fails twice then succeeds",
         {R::UpdateNeeded},
         {R::DownloadFailed, R::Md5Failed, R::Success},
         with({"started"}, 3, "finished:0"),
         1,
         2,
         true},
        {"fails three times: last result",
         {R::UpdateNeeded},
         {R::DownloadFailed, R::Md5Failed, R::CopyFailed},
         with({"started"}, 3, "finished:4"),
         1,
         2,
         true},
        {"other check failure is final", {R::Aborted}, {}, {"finished:2"}, 1, 0, false},
        {"unknown check result", {R::Unknown}, {}, {"finished:19"}, 1, 0, false},
    };
    for (const RetryCase& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerRun run;
        run.Go(c.checks, c.updates);
        EXPECT_EQ(run.posts, c.posts);
        EXPECT_EQ(run.checks, c.checkCalls);
        EXPECT_EQ(run.updates, static_cast<int>(c.updates.size()));
        EXPECT_EQ(static_cast<int>(run.sleeps.size()), c.sleeps);
        for (uint32_t ms : run.sleeps)
            EXPECT_EQ(ms, 1000u);
        EXPECT_EQ(run.events,
                  c.startedEvent ? std::vector<std::wstring>{L"KX_Updateing"} : std::vector<std::wstring>{});
    }
}

// The user closes the dialog: no further check, attempt or pause follows, and the run ends
// as cancelled.
TEST(CKXUpdateWorker, ACancelEndsTheRunAtTheNextStep)
{
    struct Case {
        const char* name;
        std::deque<R> checks;
        std::deque<R> updates;
        bool before;        // signalled before the run
        bool inPause;       // signalled in the first pause
        bool inFirstUpdate; // signalled by the first update, which then answers Aborted
        std::vector<std::string> posts;
        int checkCalls;
        int updateCalls;
    };
    const std::vector<std::string> attempt{"progress:0/100", "speed:0"};
    std::vector<std::string> oneAttempt{"started"};
    oneAttempt.insert(oneAttempt.end(), attempt.begin(), attempt.end());
    oneAttempt.push_back("finished:2");
    const std::vector<Case> cases = {
        {"before the run", {R::UpdateNeeded}, {R::Success}, true, false, false, {"finished:2"}, 1, 0},
        {"while the server is retried",
         {R::ServerVersionFailed, R::UpdateNeeded},
         {R::Success},
         false,
         true,
         false,
         {"finished:2"},
         1,
         0},
        {"during an update", {R::UpdateNeeded}, {R::Aborted, R::Success}, false, false, true, oneAttempt, 1, 1},
        {"between update attempts",
         {R::UpdateNeeded},
         {R::DownloadFailed, R::Success},
         false,
         true,
         false,
         oneAttempt,
         1,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerRun run;
        run.abort = KXCreateEvent(true, c.before);
        run.cancelInPause = c.inPause;
        run.Go(c.checks, c.updates, [&](int n) {
            if (c.inFirstUpdate && n == 1)
                run.abort->Set();
        });
        EXPECT_EQ(run.posts, c.posts);
        EXPECT_EQ(run.checks, c.checkCalls);
        EXPECT_EQ(run.updates, c.updateCalls);
        EXPECT_LE(run.sleeps.size(), 1u);
    }
}

class CKXUpdateWorkerFolder : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        KXWriteLocalFolder(KXEngine::KXRepairScenario::LauncherUpdate, Root(), {}, "1", m_old);
        // The execute bit must be there beforehand for ExpectOldFolder to show that putting back
        // keeps it.
        chmod((Root() / "KXLauncher").c_str(), 0755);
    }
    // What the engine does to a folder: replace by rename, delete the obsolete, add new.
    static void HalfUpdate()
    {
        // These names are relative, so the working directory must be the test root. The rename
        // puts a new file under the name KXLauncher and leaves the old one alive for whoever holds
        // it open.
        WriteFile("KXLauncher.new", "launcher v2");
        fs::rename("KXLauncher.new", "KXLauncher");
        fs::remove("old.txt");
        WriteFile("added.txt", "new file");
    }
    void ExpectOldFolder()
    {
        for (const KXFixtureFile& f : m_old)
            EXPECT_EQ(ReadFile(Root() / f.path), f.bytes) << f.path;
        EXPECT_EQ(fs::status(Root() / "KXLauncher").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    }
    const KXFixtureFiles m_old{{"KXLauncher", "launcher v1"}, {"config/a.txt", "alpha"}, {"old.txt", "obsolete"}};
};

TEST_F(CKXUpdateWorkerFolder, FailedUpdatePutsTheOldFilesBack)
{
    const std::string list = ReadFile(Root() / "GameInfo.ini");
    std::ifstream heldOpen(Root() / "KXLauncher", std::ios::binary);
    WorkerRun run;
    run.Go(
        {R::UpdateNeeded}, {R::DownloadFailed, R::DownloadFailed, R::DownloadFailed},
        [](int attempt) {
            if (attempt == 1)
                HalfUpdate();
        },
        L"temp_launcher/backup");
    EXPECT_EQ(run.posts.back(), "finished:3");
    ExpectOldFolder();
    EXPECT_EQ(ReadFile(Root() / "GameInfo.ini"), list);
    EXPECT_FALSE(fs::exists(Root() / "temp_launcher/backup"));
    // The program that ran from the old file was never written through.
    std::ostringstream heldBytes;
    heldBytes << heldOpen.rdbuf();
    std::string held = heldBytes.str();
    EXPECT_EQ(held, "launcher v1");
}

TEST_F(CKXUpdateWorkerFolder, ACancelledUpdatePutsTheOldFilesBack)
{
    const std::string list = ReadFile(Root() / "GameInfo.ini");
    WorkerRun run;
    run.abort = KXCreateEvent(true);
    run.Go(
        {R::UpdateNeeded}, {R::Aborted},
        [&](int) {
            HalfUpdate();
            run.abort->Set();
        },
        L"temp_launcher/backup");
    EXPECT_EQ(run.posts.back(), "finished:2");
    EXPECT_EQ(run.updates, 1);
    ExpectOldFolder();
    EXPECT_EQ(ReadFile(Root() / "GameInfo.ini"), list);
    EXPECT_FALSE(fs::exists(Root() / "temp_launcher/backup"));
}

TEST_F(CKXUpdateWorkerFolder, SuccessDropsTheBackup)
{
    WorkerRun run;
    run.Go(
        {R::UpdateNeeded}, {R::Success}, [](int) { HalfUpdate(); }, L"temp_launcher/backup");
    EXPECT_EQ(run.posts.back(), "finished:0");
    EXPECT_EQ(ReadFile(Root() / "KXLauncher"), "launcher v2");
    EXPECT_FALSE(fs::exists(Root() / "old.txt"));
    EXPECT_FALSE(fs::exists(Root() / "temp_launcher/backup"));
}

TEST_F(CKXUpdateWorkerFolder, FolderThatCannotBePutBackIsReported)
{
    WorkerRun run;
    run.Go(
        {R::UpdateNeeded}, {R::CopyFailed, R::CopyFailed, R::CopyFailed},
        [](int attempt) {
            if (attempt != 1)
                return;
            HalfUpdate();
            // A file where the old folder was: config/a.txt has nowhere to go back to.
            fs::remove_all("config");
            WriteFile("config", "in the way");
        },
        L"temp_launcher/backup");
    EXPECT_EQ(run.posts.back(), "finished:4!");
    // Nothing of the old files is lost: what could not go back waits in the backup.
    EXPECT_EQ(ReadFile(Root() / "temp_launcher/backup/config/a.txt"), "alpha");
    EXPECT_EQ(ReadFile(Root() / "KXLauncher"), "launcher v1");
}

TEST_F(CKXUpdateWorkerFolder, InterruptedUpdateIsPutBackBeforeTheNextOne)
{
    // What an updater killed mid-update leaves: its backup and a half-updated folder.
    KXLauncherFolderBackup killed(L".", L"temp_launcher/backup");
    ASSERT_TRUE(killed.Save(L"GameInfo.ini"));
    HalfUpdate();

    WorkerRun run;
    std::string launcherSeenByEngine;
    bool obsoleteSeenByEngine = false;
    run.Go(
        {R::UpdateNeeded}, {R::Success},
        [&](int) {
            launcherSeenByEngine = ReadFile(Root() / "KXLauncher");
            obsoleteSeenByEngine = fs::exists(Root() / "old.txt");
        },
        L"temp_launcher/backup");
    EXPECT_EQ(launcherSeenByEngine, "launcher v1");
    EXPECT_TRUE(obsoleteSeenByEngine);
    EXPECT_EQ(run.posts.back(), "finished:0");
}

} // namespace
