/*
 * Runs the built uninstaller on a real display against a hand-made installation and checks what
 * remains on disk, in the registry and in the log. Each test installs the system, starts the
 * program, clicks at design coordinates and waits for the worker to finish before comparing. The
 * file listing skips the registry files and plain folders, so keys and the launcher folder are
 * checked on their own.
 */
#include "Uninstall/App/KXUninstallProgramDriver.h"

// Neither box checked: the launcher goes, the game and the user's settings stay.
TEST_F(KXUninstallProgram, KeepGamesAndUserData)
{
    KX_REQUIRE_DISPLAY();
    InstallSystem();
    const XWin w = StartUninstaller();
    // An empty id means that no window came up, and the clicks below need its position and size.
    ASSERT_FALSE(w.id.empty());
    Screenshot(w, "uninstall_page1_start.png");
    // Scaled by the window's width: at 1140 instead of 760, the point 650, 360 becomes 975, 540.
    // The last page's goodbye button is clicked at the same point.
    Click(w, 650, 360); // btn_uninstall
    FinishAndGoodbye(w, "uninstall_page5_done_kept.png");

    std::set<std::string> expected = m_before;
    expected.insert(m_gameFiles.begin(), m_gameFiles.end());
    EXPECT_EQ(Tree(Root()), expected);
    EXPECT_FALSE(fs::exists(Launcher()));
    EXPECT_FALSE(KeyExists(KXRegRoot::kLocalMachine, EntryKey()));
    EXPECT_TRUE(KeyExists(KXRegRoot::kCurrentUser, L"SOFTWARE\\Olvaris\\Game1001"));
    EXPECT_TRUE(KeyExists(KXRegRoot::kCurrentUser, kLauncherKey));
    // The log lies outside the copy's private folder, so it can still be read after the copy has
    // ended.
    const std::string log = ReadLog();
    EXPECT_NE(log.find("TryBeginUninstall delGames=0 delUserData=0"), std::string::npos);
    EXPECT_NE(log.find("runbin=1"), std::string::npos);
    EXPECT_EQ(log.find("-game=1001"), std::string::npos) << "extra arguments stay with the original";
}

// Both boxes checked: the game's files and keys and the launcher's settings go too.
TEST_F(KXUninstallProgram, DeleteGamesAndUserData)
{
    KX_REQUIRE_DISPLAY();
    InstallSystem();
    const XWin w = StartUninstaller();
    ASSERT_FALSE(w.id.empty());
    Click(w, 58, 338); // chk_del_games
    Click(w, 58, 382); // chk_del_data
    Screenshot(w, "uninstall_page1_checked.png");
    Click(w, 650, 360);
    FinishAndGoodbye(w, "uninstall_page5_done_all.png");

    std::set<std::string> after = Tree(Root());
    EXPECT_EQ(after, m_before);
    EXPECT_FALSE(fs::exists(Launcher()));
    EXPECT_FALSE(KeyExists(KXRegRoot::kLocalMachine, EntryKey()));
    EXPECT_FALSE(KeyExists(KXRegRoot::kCurrentUser, L"SOFTWARE\\Olvaris\\Game1001"));
    EXPECT_FALSE(KeyExists(KXRegRoot::kCurrentUser, kLauncherKey));
    EXPECT_NE(ReadLog().find("TryBeginUninstall delGames=1 delUserData=1"), std::string::npos);
}

// A running game stops the uninstall before anything is deleted: the alert names the game,
// its confirm button leads to the aborted page.
TEST_F(KXUninstallProgram, RunningGameAlertsAndAborts)
{
    KX_REQUIRE_DISPLAY();
    InstallSystem();
    StartProgram(Game() / "bin/game");
    const std::set<std::string> installed = Tree(Root());
    const XWin w = StartUninstaller();
    ASSERT_FALSE(w.id.empty());
    Click(w, 58, 338);
    Click(w, 650, 360);
    std::vector<XWin> windows;
    ASSERT_TRUE(WaitFor([&] {
        windows = WindowsOf(m_copyPid);
        return windows.size() >= 2;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    XWin alert;
    // The alert is told from the dialog by its smaller width.
    for (const XWin& x : WindowsOf(m_copyPid))
        if (x.width < w.width)
            alert = x;
    ASSERT_FALSE(alert.id.empty());
    Screenshot(alert, "uninstall_alert_game_running.png");
    // Scaled by the alert's own design width, 323, not the dialog's 760.
    Click(alert, 249, 144, 323); // uninstall_alert_btn_confirm
    FinishAndGoodbye(w, "uninstall_page5_aborted.png");
    EXPECT_EQ(Tree(Root()), installed) << "nothing was deleted";
    EXPECT_TRUE(KeyExists(KXRegRoot::kLocalMachine, EntryKey()));
}
