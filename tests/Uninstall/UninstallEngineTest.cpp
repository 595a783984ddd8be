/*
 * Runs the whole uninstall against a launcher, games, shortcuts and registry keys built by the
 * fixture, then compares what is left on disk and in the registry with the outcome reported.
 * RunEngine takes two choices, whether the games go and whether the user data goes, and the window
 * records states, alerts and progress in m_states, m_alerts and m_progress. A test that runs the
 * engine twice has to destroy the window and reset its handle in between, and clear those records
 * it checks again. Refused runs must leave everything in place, while incomplete ones must stay
 * repeatable.
 */
#include <algorithm>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "Shell/KXRunOnBoot.h"
#include "UninstallFixture.h"

namespace {

class UninstallEngineTest : public UninstallFixture {};

} // namespace

// Everything around the launcher and the games that is not theirs must survive a full
// run, however the catalogue, the lists and the tree try to reach it.
TEST_F(UninstallEngineTest, SentinelRunRemovesOnlyWhatIsTheSystems)
{
    InstallLauncher();
    const fs::path l = Launcher();
    // Next to the launcher folder, in HOME, behind a link inside dest, empty folders outside.
    WriteFile(Root() / "opt/sentinel_parent.txt", "keep");
    WriteFile(Home() / "sentinel_home.txt", "keep");
    WriteFile(Root() / "outside/sentinel_link.txt", "keep");
    // Removing dest must take this link away without walking through it, or the sentinel behind it
    // would be lost.
    fs::create_symlink(Root() / "outside", l / "dest/link");
    fs::create_directories(Root() / "opt/empty_outside");
    fs::create_directories(Root() / "games/empty_sibling");
    // The launcher's list tries to reach through the link and out of its folder.
    WriteList(l / "GameInfo.ini", {"KXLauncher", "KXUpdate", "KXUninstall", "VTWebviewWindow.so", "libcef/runtime.so",
                                   "dest/link/sentinel_link.txt"});

    // A real game with an unlisted save file and its own empty folder.
    AddGame({"1001", "SOFTWARE\\Olvaris\\Game1001", Root() / "games/g1001", {"bin/game", "data/a.pak", "data/b.pak"}});
    // The save file is not in the game's list, so it has to survive, and with it the folders above
    // it.
    WriteFile(Root() / "games/g1001/saves/save1.dat", "keep");
    fs::create_symlink(Root() / "outside", Root() / "games/g1001/data/linked");
    // Games registered at the home folder, at an ancestor of it and above the launcher
    // folder, each listing sentinels; one names the registry's top level as its key.
    WriteList(Home() / "gameinfo.ini", {"sentinel_home.txt"});
    // The key here is the top level SOFTWARE. Deleting it would take SOFTWARE\Other along, which
    // is checked after the run.
    AddGame({"1002", "SOFTWARE", Home(), {}, "x"}, false);
    WriteList(Root() / "gameinfo.ini", {"opt/sentinel_parent.txt", "outside/sentinel_link.txt"});
    // "home/.." resolves to the test root, which holds both the home and the launcher folder, so
    // the check has to be made on the resolved path.
    AddGame({"1003", "SOFTWARE\\Olvaris\\Game1003", Root() / "home/..", {}, "x"}, false);
    WriteList(Root() / "opt/gameinfo.ini", {"sentinel_parent.txt"});
    // This folder directly contains the launcher; its list names a sentinel that would be deleted
    // if the folder were accepted.
    AddGame({"1004", "SOFTWARE\\Olvaris\\Game1004", Root() / "opt", {}, "x"}, false);
    // Keys that name no game key of ours.
    AddGame({"1005", "", Root() / "games/none", {}}, false);
    AddGame({"1006", "\\", Root() / "games/none", {}}, false);
    SetValue(KXRegRoot::kCurrentUser, L"SOFTWARE\\Other", L"keep", L"yes");
    SetValue(KXRegRoot::kCurrentUser, L"Environment", L"keep", L"yes");
    // Entries that are not ours under the launcher's and the game's names.
    WriteFile(Desktop() / "Star Game.desktop",
              "[Desktop Entry]\nType=Application\nName=Star Game\nExec=/usr/bin/other\n");
    WriteEntry(Apps() / "Olvaris游戏/Star Game.desktop", "/usr/bin/other-launcher");
    // Its name differs from the game's, yet it starts our launcher and is expected to go. Together
    // with the two entries above, this shows that the program started decides, not the name.
    WriteEntry(Desktop() / "Star Game 2.desktop", (l / "KXLauncher").string());

    const UninstallRunResult result = RunEngine(true, true);

    // The refused game folders are reported, not silently skipped.
    EXPECT_EQ(result.outcome, UninstallOutcome::kIncomplete);
    // Games 1002, 1003 and 1004 are refused and count as one failure each at least. It is a lower
    // bound because the odd keys may add more.
    EXPECT_GE(result.failures, 3);
    // The window sees ABORTED for an incomplete run as well; only the returned outcome tells it
    // from a run that was refused at the start.
    EXPECT_EQ(m_states.back(), UninstallState::ABORTED);

    for (const fs::path& keep :
         {Root() / "opt/sentinel_parent.txt", Home() / "sentinel_home.txt", Root() / "outside/sentinel_link.txt",
          Root() / "games/g1001/saves/save1.dat", Home() / "gameinfo.ini", Root() / "gameinfo.ini",
          Root() / "opt/gameinfo.ini", Desktop() / "Star Game.desktop", Apps() / "Olvaris游戏/Star Game.desktop"})
        EXPECT_TRUE(fs::exists(keep)) << keep;
    EXPECT_TRUE(fs::is_directory(Root() / "opt/empty_outside"));
    EXPECT_TRUE(fs::is_directory(Root() / "games/empty_sibling"));
    EXPECT_TRUE(fs::is_directory(Root() / "outside"));
    EXPECT_TRUE(KeyExists(KXRegRoot::kCurrentUser, L"SOFTWARE\\Other"));
    EXPECT_TRUE(KeyExists(KXRegRoot::kCurrentUser, L"Environment"));
    // A refused game keeps its registry key, unlike 1001 below, whose key goes although its save
    // file stays.
    EXPECT_TRUE(KeyExists(KXRegRoot::kCurrentUser, L"SOFTWARE\\Olvaris\\Game1003"));
    EXPECT_TRUE(KeyExists(KXRegRoot::kCurrentUser, L"SOFTWARE\\Olvaris\\Game1004"));

    // What is the system's is gone.
    EXPECT_FALSE(fs::exists(l));
    for (const fs::path& gone :
         {Root() / "games/g1001/bin", Root() / "games/g1001/data/a.pak", Root() / "games/g1001/GameInfo.ini",
          Desktop() / "Olvaris游戏启动器.desktop", Apps() / "Olvaris游戏/Olvaris游戏启动器.desktop",
          Apps() / "Uninstall.desktop", Desktop() / "Star Game 2.desktop"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
    EXPECT_FALSE(KeyExists(KXRegRoot::kCurrentUser, L"SOFTWARE\\Olvaris\\Game1001"));
    EXPECT_FALSE(KeyExists(KXRegRoot::kCurrentUser, kLauncherKey));
    EXPECT_FALSE(KeyExists(KXRegRoot::kLocalMachine, EntryKey()));
    // The run is incomplete, yet the entry is not kept: the launcher itself was removed in full
    // and the failures concern game folders only. Compare
    // FailedRemovalKeepsTheEntryUntilARetrySucceeds.
    EXPECT_FALSE(result.uninstallEntryKept);
}

TEST_F(UninstallEngineTest, CleanRunRemovesEverythingAndReportsDone)
{
    InstallLauncher();
    AddGame({"1001", "SOFTWARE\\Olvaris\\Game1001", Root() / "games/g1001", {"bin/game", "data/a.pak"}});
    AddGame({"1002",
             "SOFTWARE\\Olvaris\\Game1002",
             Root() / "games/g1002",
             {"bin/game", "lib/x.so"},
             "bin/game",
             "Moon Game"});
    AddGame({"1003", "SOFTWARE\\Olvaris\\Game1003", Root() / "games/g1003", {"game"}, "game", "Sun Game"});
    SetValue(KXRegRoot::kCurrentUser, kLauncherKey, L"InstallGameList", L"1003,1001,1002");
    std::wstring logonEntry;
    // The path is fetched before the run so that the very entry written by the next call can be
    // looked up afterwards.
    ASSERT_TRUE(GetAutostartEntryPath(L"KXLauncher_AutoRun_v1.0.0", logonEntry));
    ASSERT_TRUE(RunOnBoot(true, W(Launcher() / "KXLauncher"), L"KXLauncher_AutoRun_v1.0.0", kLauncherKey));
    // An autostart entry of another program in the same folder, which has to outlive ours.
    WriteEntry(Home() / ".config/autostart/other.desktop", "/usr/bin/other");

    const UninstallRunResult result = RunEngine(true, true);

    EXPECT_EQ(result.outcome, UninstallOutcome::kDone);
    EXPECT_EQ(result.failures, 0);
    EXPECT_FALSE(fs::exists(Launcher()));
    for (const char* g : {"g1001", "g1002", "g1003"})
        EXPECT_FALSE(fs::exists(Root() / "games" / g)) << g;
    // The games folder is now empty but was never part of a game, so it stays.
    EXPECT_TRUE(fs::is_directory(Root() / "games"));
    EXPECT_FALSE(KeyExists(KXRegRoot::kCurrentUser, L"SOFTWARE\\Olvaris\\Game1002"));
    EXPECT_FALSE(KeyExists(KXRegRoot::kCurrentUser, kLauncherKey));
    EXPECT_FALSE(KeyExists(KXRegRoot::kLocalMachine, EntryKey()));
    EXPECT_FALSE(fs::exists(CStringToUtf8(logonEntry)));
    EXPECT_TRUE(fs::exists(Home() / ".config/autostart/other.desktop"));
    EXPECT_TRUE(m_alerts.empty());
    const std::vector<UninstallState> states = {UninstallState::CHECKING, UninstallState::UNINSTALLING,
                                                UninstallState::CLEANUP, UninstallState::DONE};
    // Each state is posted once and in this order; a repeated or skipped state would break the
    // comparison.
    EXPECT_EQ(m_states, states);
    // Three games: the overall bar runs from 0 to 3 of 3.
    std::vector<int> overall;
    // The flags are bits that may be combined, so they are tested with & here, and the record's
    // overall fields are read only when their bit is set.
    for (const auto& [flags, record] : m_progress) {
        if (flags & kUninstallFlagOverallProgress) {
            EXPECT_EQ(record.overallTotal, 3);
            overall.push_back(record.overallCur);
        }
    }
    // One post before the first game and one after each, so three games give four values.
    EXPECT_EQ(overall, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(UninstallEngineTest, KeepingGamesAndUserDataLeavesThemWhole)
{
    InstallLauncher();
    // The game lives inside the launcher folder, so removing the launcher as a whole tree would
    // destroy a game that is meant to be kept.
    AddGame({"1001", "SOFTWARE\\Olvaris\\Game1001", Launcher() / "games/g1001", {"bin/game", "data/a.pak"}});
    WriteEntry(Desktop() / "Star Game.desktop", (Launcher() / "KXLauncher").string());

    const UninstallRunResult result = RunEngine(false, false);

    EXPECT_EQ(result.outcome, UninstallOutcome::kDone);
    // The launcher's own files go; the game inside its folder stays with the folder.
    EXPECT_TRUE(fs::exists(Launcher() / "games/g1001/bin/game"));
    // Two files share this name: the game's list stays here, while the launcher's own at the top
    // of its folder goes.
    EXPECT_TRUE(fs::exists(Launcher() / "games/g1001/GameInfo.ini"));
    for (const char* gone : {"KXLauncher", "KXUninstall", "dest", "cache", "KXLauncher.install", "GameInfo.ini"})
        EXPECT_FALSE(fs::exists(Launcher() / gone)) << gone;
    // With both choices off, the game's key and the launcher's settings key are kept.
    EXPECT_TRUE(KeyExists(KXRegRoot::kCurrentUser, L"SOFTWARE\\Olvaris\\Game1001"));
    EXPECT_TRUE(KeyExists(KXRegRoot::kCurrentUser, kLauncherKey));
    // Shortcuts that start the removed launcher go either way.
    EXPECT_FALSE(fs::exists(Desktop() / "Star Game.desktop"));
}

// A file that cannot go keeps the run from claiming success and keeps the uninstall
// entry and the marker, so that a second run after the cause is gone finishes the job.
TEST_F(UninstallEngineTest, FailedRemovalKeepsTheEntryUntilARetrySucceeds)
{
    InstallLauncher();
    const std::string locked = (Launcher() / "KXUpdate").string();
    // Only deleting KXUpdate fails, so everything else should still be removed in the same run.
    KXFileSystem::SetFaultHook([locked](KXFsOperation op, const std::string& path) {
        return op == KXFsOperation::kDeleteFile && path == locked ? KXFsError::kAccessDenied : KXFsError::kNone;
    });

    UninstallRunResult result = RunEngine(true, true);
    EXPECT_EQ(result.outcome, UninstallOutcome::kIncomplete);
    // The launcher folder cannot go either while KXUpdate is in it, but that does not count as a
    // second failure.
    EXPECT_EQ(result.failures, 1);
    EXPECT_TRUE(result.uninstallEntryKept);
    EXPECT_EQ(m_states.back(), UninstallState::ABORTED);
    EXPECT_TRUE(fs::exists(Launcher() / "KXUpdate"));
    // Without the marker the second run would refuse the folder, as
    // FolderWithoutTheSetupMarkerIsRefused shows, and the rest could not be removed.
    EXPECT_TRUE(fs::exists(Launcher() / "KXLauncher.install"));
    EXPECT_FALSE(fs::exists(Launcher() / "KXLauncher"));
    EXPECT_TRUE(KeyExists(KXRegRoot::kLocalMachine, EntryKey()));

    KXFileSystem::SetFaultHook(nullptr);
    // The first run's window and states are dropped so that the second starts afresh. The files
    // are left as they are, because the retry has to cope with a launcher that is already half
    // removed.
    DestroyWindow(m_window);
    m_window = {};
    m_states.clear();
    result = RunEngine(true, true);
    EXPECT_EQ(result.outcome, UninstallOutcome::kDone);
    EXPECT_FALSE(fs::exists(Launcher()));
    EXPECT_FALSE(KeyExists(KXRegRoot::kLocalMachine, EntryKey()));
}

TEST_F(UninstallEngineTest, FolderWithoutTheSetupMarkerIsRefused)
{
    // The common names alone do not make a launcher folder.
    for (const char* f : {"KXLauncher.bin", "KXLauncher", "dest/config/games.json", "notes.txt"})
        WriteFile(Launcher() / f, "x");

    const UninstallRunResult result = RunEngine(true, true);

    EXPECT_EQ(result.outcome, UninstallOutcome::kAborted);
    // The reason is found both in the result and in a single alert to the window.
    EXPECT_EQ(result.alertType, kUninstallAlertNotFound);
    ASSERT_EQ(m_alerts.size(), 1u);
    EXPECT_EQ(m_alerts[0].first, kUninstallAlertNotFound);
    EXPECT_EQ(m_states.back(), UninstallState::ABORTED);
    // Refusal has to come before the first deletion, so even the files with launcher names are
    // untouched.
    for (const char* f : {"KXLauncher.bin", "KXLauncher", "dest/config/games.json", "notes.txt"})
        EXPECT_TRUE(fs::exists(Launcher() / f)) << f;
}

TEST_F(UninstallEngineTest, RunningLauncherUpdaterOrBrowserHostIsRefused)
{
    for (const char* program : {"KXLauncher.bin", "KXUpdate", "VTWebviewWindow.so"}) {
        SCOPED_TRACE(program);
        // Builds a complete launcher for each round, so that every program is tested against the
        // same starting point.
        InstallLauncher();
        // These starting values tell the clean-up at the end of the loop which of the two ways of
        // using the file was taken.
        pid_t pid = -1;
        void* mapping = MAP_FAILED;
        int fd = -1;
        if (std::string(program) == "VTWebviewWindow.so") {
            // This process stands in for a web process that loaded the module.
            fd = open((Launcher() / program).c_str(), O_RDONLY);
            // A private read-only mapping is enough to tie the file to this process. It covers
            // only a few bytes, as the contents do not matter, only that the file is mapped.
            mapping = mmap(nullptr, 4, PROT_READ, MAP_PRIVATE, fd, 0);
            ASSERT_NE(mapping, MAP_FAILED);
        } else {
            pid = StartProgram(Launcher() / program);
        }
        // Alerts from the previous round would otherwise be counted by the size check below.
        m_alerts.clear();
        const UninstallRunResult result = RunEngine(true, true);
        EXPECT_EQ(result.outcome, UninstallOutcome::kAborted);
        ASSERT_EQ(m_alerts.size(), 1u);
        EXPECT_EQ(m_alerts[0].first, kUninstallAlertLauncherRunning);
        EXPECT_TRUE(fs::exists(Launcher() / "KXLauncher"));
        EXPECT_TRUE(fs::exists(Launcher() / "dest/index.html"));
        // The mapping has to go before the next round, or this process would still be holding the
        // module then.
        if (mapping != MAP_FAILED) {
            munmap(mapping, 4);
            close(fd);
        }
        if (pid > 0) {
            // kill only sends the signal, so the wait is needed: a process still on its way out
            // could be taken for a running launcher in the next round.
            kill(pid, SIGKILL);
            KXWaitProcessGone(pid);
        }
        DestroyWindow(m_window);
        m_window = {};
    }
}

TEST_F(UninstallEngineTest, RunningGameRefusesOnlyWhenGamesAreToGo)
{
    InstallLauncher();
    // The program value carries an argument, so it must be cut down to bin/game before it can
    // match the running process.
    AddGame({"1001", "SOFTWARE\\Olvaris\\Game1001", Root() / "games/g1001", {"data/a.pak"}, "bin/game -x"});
    SetValue(KXRegRoot::kCurrentUser, L"SOFTWARE\\Olvaris\\Game1001", L"gameName", L"星之游戏");
    StartProgram(Root() / "games/g1001/bin/game");

    UninstallRunResult result = RunEngine(true, false);
    EXPECT_EQ(result.outcome, UninstallOutcome::kAborted);
    ASSERT_EQ(m_alerts.size(), 1u);
    EXPECT_EQ(m_alerts[0].first, kUninstallAlertGameRunning);
    // The alert text lists the game on a line of its own, under the gameName value from the
    // registry.
    EXPECT_EQ(m_alerts[0].second, L"\n星之游戏");
    EXPECT_TRUE(fs::exists(Launcher() / "KXLauncher"));
    EXPECT_TRUE(fs::exists(Root() / "games/g1001/data/a.pak"));

    DestroyWindow(m_window);
    m_window = {};
    m_alerts.clear();
    // The game is still running here. Only the first choice changed, so the refusal depends on the
    // games being up for removal.
    result = RunEngine(false, false);
    EXPECT_EQ(result.outcome, UninstallOutcome::kDone);
    EXPECT_TRUE(m_alerts.empty());
    EXPECT_TRUE(fs::exists(Root() / "games/g1001/data/a.pak"));
    EXPECT_FALSE(fs::exists(Launcher()));
}

// A game whose list cannot be read keeps its files, but its list file, shortcuts and
// key still go.
TEST_F(UninstallEngineTest, UnreadableGameListKeepsTheGamesFiles)
{
    InstallLauncher();
    AddGame({"1001", "SOFTWARE\\Olvaris\\Game1001", Root() / "games/g1001", {"bin/game"}});
    AddGame({"1002", "SOFTWARE\\Olvaris\\Game1002", Root() / "games/g1002", {"bin/game"}});
    // Overwrites the valid list that AddGame wrote, so the game's files exist but can no longer be
    // told from unrelated ones.
    WriteFile(Root() / "games/g1002/GameInfo.ini", "not a list");

    const UninstallRunResult result = RunEngine(true, true);

    // An unreadable list is not a failure: the files are left alone on purpose and the run still
    // counts as done.
    EXPECT_EQ(result.outcome, UninstallOutcome::kDone);
    EXPECT_FALSE(fs::exists(Root() / "games/g1001"));
    EXPECT_TRUE(fs::exists(Root() / "games/g1002/bin/game"));
    // The list file goes even though it could not be read, while the program next to it stays.
    EXPECT_FALSE(fs::exists(Root() / "games/g1002/GameInfo.ini"));
    EXPECT_FALSE(KeyExists(KXRegRoot::kCurrentUser, L"SOFTWARE\\Olvaris\\Game1002"));
}

TEST_F(UninstallEngineTest, WithoutAWindowNothingIsPostedAndTheRunStillWorks)
{
    InstallLauncher();
    // Built directly instead of through RunEngine, with an empty window handle, so the returned
    // result is the only report.
    CUninstallEngine engine({}, true, true, {}, W(Launcher()));
    EXPECT_EQ(engine.Run().outcome, UninstallOutcome::kDone);
    EXPECT_FALSE(fs::exists(Launcher()));

    // An empty launcher path is refused like a folder without a marker, and with no window the
    // caller learns the reason from alertType alone.
    CUninstallEngine nowhere({}, true, true, {}, {});
    const UninstallRunResult refused = nowhere.Run();
    EXPECT_EQ(refused.outcome, UninstallOutcome::kAborted);
    EXPECT_EQ(refused.alertType, kUninstallAlertNotFound);
}

TEST_F(UninstallEngineTest, FileProgressIsThrottledButAlwaysEndsFull)
{
    InstallLauncher();
    std::vector<std::string> files;
    // With 500 files, one percent is five files, so one post per file would clearly go over the
    // limit checked below.
    for (int i = 0; i < 500; ++i)
        files.push_back("data/f" + std::to_string(i));
    AddGame({"1001", "SOFTWARE\\Olvaris\\Game1001", Root() / "games/g1001", files});

    ASSERT_EQ(RunEngine(true, false).outcome, UninstallOutcome::kDone);

    std::vector<int> game;
    for (const auto& [flags, record] : m_progress) {
        // The flags must equal this value exactly, which leaves out posts that carry anything
        // else, and the total of 500 keeps only this game's files and drops other phases of the
        // run.
        if (flags == kUninstallFlagStateProgress && record.state == static_cast<int>(UninstallState::UNINSTALLING) &&
            record.total == 500)
            game.push_back(record.cur);
    }
    ASSERT_FALSE(game.empty());
    // At most one post per percent step, then the closing full post.
    EXPECT_LE(game.size(), 102u);
    EXPECT_TRUE(std::is_sorted(game.begin(), game.end()));
    // Throttling may swallow steps in between but not the last one, or the bar would stop short of
    // its end.
    EXPECT_EQ(game.back(), 500);
}
