#include <gtest/gtest.h>

#include <cairo.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <cstdlib>
#include <iostream>
#include <pwd.h>
#include <sys/stat.h>
#include <signal.h>
#include <thread>

#include "Config/KXGameRegistry.h"
#include "Config/KXRegValue.h"
#include "Shell/KXProcessUtil.h"
#include "Shell/KXShortcutSpec.h"
#include "common/KXStringUtil.h"
#include "platform/draw/KXImage.h"
#include "platform/registry/KXRegKey.h"
#include "platform/shell/KXDesktopEntry.h"
#include "UIControl/KXSkinScale.h"
#include "support/KXAccessibilityBus.h"
#include "support/KXDemoTree.h"
#include "support/KXDisplay.h"
#include "support/KXInstallFixture.h"
#include "support/KXLauncherFolder.h"
#include "support/KXFakeGame.h"
#include "support/KXLoopbackServer.h"
#include "support/KXServerFixture.h"
#include "Repair/KXRepairScenario.h"
#include "support/KXTempDir.h"

// X11 last: its macros (Status) clash with the harness headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using KXEngine::KXRepairScenario;

namespace {

// A control of the page: by its id, or an item of the "more" menu by its text (the page
// speaks Chinese).
struct PageControl {
    const char* id;
    const char* menuItem;
};

// The real program under X: self-copy, loading dialog, main window with the page, and a
// second start handing over to the first.
class LauncherProgramTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        KX_REQUIRE_DISPLAY();
        m_app = Root() / "launcher dir";
        // The page is the base resource set on the server, the catalogue the game resource
        // set; the launcher folder starts without dest, as after a fresh install, and the
        // launcher itself is current.
        KXWriteLauncherServerTree(Root() / "server");
        m_server = std::make_unique<KXLoopbackServer>();
        m_server->ServeFolder(Root() / "server");
        // The page's main file comes slowly, so the loading dialog stays up to be seen.
        const std::string slow = KXServerLayoutOf(KXRepairScenario::BaseResource, "1.0.5").filesFolder + "/index.html";
        const uint64_t size = fs::file_size(fs::path(KX_SOURCE_DIR) / "dest/index.html");
        m_server->SetFault(slow, KXHttpFault::Trickle(size / 20 + 1, 100).ForMethod("GET").Times(1));
        KXWriteLauncherFolder(m_app, *m_server);
        m_dpy = XOpenDisplay(nullptr);
        ASSERT_NE(m_dpy, nullptr);
    }
    void TearDown() override
    {
        for (pid_t pid : m_started)
            kill(pid, SIGTERM);
        for (pid_t pid : LauncherCopies())
            kill(pid, SIGTERM);
        for (pid_t pid : LauncherCopies())
            KXWaitProcessGone(pid);
        if (m_dpy)
            XCloseDisplay(m_dpy);
        m_accessibility.reset();
        m_server.reset();
        KXTempDirTest::TearDown();
    }

    pid_t Start(const std::wstring& args)
    {
        pid_t pid = 0;
        EXPECT_TRUE(KXLaunchProcess((m_app / "KXLauncher").wstring(), args.c_str(), Root().wstring().c_str(), &pid));
        m_started.push_back(pid);
        return pid;
    }
    std::vector<pid_t> LauncherCopies()
    {
        std::vector<pid_t> pids;
        FindProcessIdsByImagePath((m_app / "KXLauncher.bin").wstring(), pids);
        return pids;
    }
    std::string Log() { return fs::exists(m_app / "Launch.log") ? ReadFile(m_app / "Launch.log") : std::string(); }
    // The log's last lines, for failure messages.
    std::string LogTail(size_t lines = 40)
    {
        const std::string log = Log();
        size_t at = log.size();
        while (lines-- > 0 && at > 0)
            at = log.rfind('\n', at - 1);
        return at == std::string::npos ? log : log.substr(at);
    }
    bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout = 30s)
    {
        return WaitFor([&] { return Log().find(text) != std::string::npos; }, timeout);
    }
    bool Screenshot(const char* name) { return KXSaveScreenshot(m_dpy, name); }
    static bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }

    // The demo game on the server, and the launcher's ini and repair info naming it.
    void ServeDemoGame()
    {
        const std::string base = m_server->MirrorUrl(1) + "/demo";
        const KXDemoTree::Result tree = KXDemoTree::Write(Root() / "server" / "demo", KXDemoTree::DefaultOptions(base));
        WriteFile(m_app / "launcher.ini", KXDemoTree::LauncherIniText(base));
        fs::copy_file(tree.launcherGameInfo, m_app / "GameInfo.ini", fs::copy_options::overwrite_existing);
    }
    // Server path of one of the demo game's install packages.
    static std::string DemoPackage(const std::string& name)
    {
        return std::string("demo/game/") + KXDemoTree::kAppkey + "/" +
               KXInstallFixture::PageFolder(KXDemoTree::kInstallVersion) + "/" + name;
    }
    // The demo game's files of a version as the server serves them.
    KXInstallFixture::Tree ServedGame(const std::string& version) const
    {
        return KXInstallFixture::ReadTree(Root() / "server/demo/game" / KXDemoTree::kAppkey /
                                          KXServerLayoutOf(KXRepairScenario::GameRepair, version).filesFolder);
    }
    // Starts the launcher and waits for its page; the pid of the running copy, 0 without one.
    // The page's controls are found through the accessibility bus the launcher is started on.
    pid_t StartAndWaitForPage()
    {
        if (!m_accessibility) {
            m_accessibility = std::make_unique<KXAccessibilityBus>();
            if (!m_accessibility->Start()) {
                ADD_FAILURE() << "no accessibility bus";
                return 0;
            }
        }
        Start(L"-loglevel=0");
        if (!WaitForLog("RunLoadingWorkflow done", 60s) || !WaitForLog("vueMethodsReady", 30s))
            return 0;
        const std::vector<pid_t> copies = LauncherCopies();
        if (copies.size() != 1)
            return 0;
        // The window is mapped a while before the page is first drawn into it.
        const std::string shown = "xdotool search --onlyvisible --pid " + std::to_string(copies[0]) +
                                  " >/dev/null 2>&1";
        if (!WaitFor([&] { return std::system(shown.c_str()) == 0 && ScreenCentreDrawn(); }, 15s))
            return 0;
        std::this_thread::sleep_for(1500ms);
        return copies[0];
    }
    // Something other than black in the middle of the screen, where the window is centred.
    bool ScreenCentreDrawn()
    {
        const int screen = DefaultScreen(m_dpy);
        const int width = 200;
        XImage* image = XGetImage(m_dpy, RootWindow(m_dpy, screen), DisplayWidth(m_dpy, screen) / 2 - width / 2,
                                  DisplayHeight(m_dpy, screen) / 2, width, 1, AllPlanes, ZPixmap);
        if (!image)
            return false;
        bool drawn = false;
        for (int x = 0; x < width && !drawn; ++x)
            drawn = (XGetPixel(image, x, 0) & 0xFFFFFF) != 0;
        XDestroyImage(image);
        return drawn;
    }
    // The demo game's registry key, as its catalogue entry names it.
    static std::wstring GameKey()
    {
        const std::string key = KXDemoTree::kGameRegPath;
        return std::wstring(key.begin(), key.end());
    }
    static bool GameKeyExists()
    {
        KXRegKey key;
        return KXRegKey::Open(KXRegRoot::kCurrentUser, GameKey(), key) == KXRegResult::kOk;
    }
    // The install folder the launcher keeps for the demo game; empty while it keeps none.
    static fs::path InstalledPath()
    {
        std::wstring path;
        ReadRegValue(GameKey(), L"installPath", REG_SZ, path);
        return fs::path(path);
    }
    // The launcher's shortcuts of the demo game on the desktop and in the applications menu.
    static std::vector<fs::path> GameShortcuts()
    {
        std::vector<fs::path> found;
        for (KXShellFolder folder : {KXShellFolder::kDesktop, KXShellFolder::kPrograms}) {
            std::wstring dir;
            if (!GetSpecialFolderPath(folder, dir))
                continue;
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(fs::path(dir), ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                KXDesktopEntry entry;
                if (it->path().extension() == ".desktop" && entry.Load(it->path().string()) &&
                    entry.Has("X-KXLauncher-Target") &&
                    entry.Get("Exec").find(std::string("-game=") + KXDemoTree::kAppkey) != std::string::npos)
                    found.push_back(it->path());
            }
        }
        return found;
    }

    // Clicks the middle of a page control where the screen shows it, once it is there.
    bool PageClick(pid_t pid, PageControl control)
    {
        KXRect where;
        const bool found = m_accessibility &&
                           WaitFor(
                               [&] {
                                   return control.id ? m_accessibility->FindById(pid, control.id, where)
                                                     : m_accessibility->FindMenuItem(pid, control.menuItem, where);
                               },
                               15s);
        if (!found) {
            ADD_FAILURE() << "the page shows no " << (control.id ? control.id : control.menuItem);
            return false;
        }
        const std::string click = "xdotool mousemove " + std::to_string(where.x + where.width / 2) + " " +
                                  std::to_string(where.y + where.height / 2) + " click 1";
        const bool ok = std::system(click.c_str()) == 0;
        std::this_thread::sleep_for(1s);
        return ok;
    }
    // Confirms the skinned alert the launcher copy shows (323 x 181 in design pixels, drawn at
    // the screen's scale) with a click on its confirm button.
    bool ConfirmAlert(pid_t copy)
    {
        const int scale = KXSkinScalePermilleFor(KXTestScreenSize());
        KXRect alert;
        const bool shown = WaitFor(
            [&] {
                for (const KXRect& r : KXTestShownWindows(copy))
                    if (r.width == MulDiv(323, scale, 1000) && r.height == MulDiv(181, scale, 1000)) {
                        alert = r;
                        return true;
                    }
                return false;
            },
            10s);
        if (!shown)
            return false;
        const int x = alert.x + (196 + 107 / 2) * alert.width / 323;
        const int y = alert.y + (128 + 32 / 2) * alert.width / 323;
        const std::string click = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1";
        return std::system(click.c_str()) == 0;
    }

    fs::path m_app;
    std::unique_ptr<KXLoopbackServer> m_server;
    std::unique_ptr<KXAccessibilityBus> m_accessibility;
    Display* m_dpy = nullptr;
    std::vector<pid_t> m_started;
};

TEST_F(LauncherProgramTest, FirstStartBringsTheResourcesShowsThePageAndTakesASecondStart)
{
    const pid_t first = Start(L"-loglevel=0");
    // The first process only starts its copy and ends.
    EXPECT_TRUE(KXWaitProcessGone(first, 10s));
    ASSERT_TRUE(WaitForLog("CVTLoadingDlg loading worker started", 20s)) << Log();
    EXPECT_EQ(LauncherCopies().size(), 1u);
    ASSERT_TRUE(WaitForLog("base resource not ready, force update", 20s)) << Log();
    std::this_thread::sleep_for(1000ms);
    EXPECT_TRUE(Screenshot("launcher_loading_dialog.png"));

    ASSERT_TRUE(WaitForLog("RunLoadingWorkflow done", 60s)) << Log();
    EXPECT_NE(Log().find("RunLauncherUpdatePhase check result=NoUpdateNeeded"), std::string::npos);
    EXPECT_NE(Log().find("RunBaseResourcePhase base resource not ready, force update"), std::string::npos);
    // Both resource sets landed in dest.
    EXPECT_EQ(ReadFile(m_app / "dest/index.html"), ReadFile(fs::path(KX_SOURCE_DIR) / "dest/index.html"));
    EXPECT_EQ(ReadFile(m_app / "dest/config/games.json"), ReadFile(fs::path(KX_SOURCE_DIR) / "dest/config/games.json"));
    EXPECT_TRUE(fs::exists(m_app / "dest/baseFileList.json"));
    EXPECT_TRUE(fs::exists(m_app / "dest/gamesFileList.json"));
    ASSERT_TRUE(WaitForLog("CKXLauncherDlg open page url=file://", 10s)) << Log();
    EXPECT_NE(Log().find("launcher%20dir/dest/index.html?lang=cn"), std::string::npos) << Log();
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(Screenshot("launcher_main_window.png"));

    // A second start finds the first, gives it its game and ends without a copy of its own.
    const pid_t second = Start(L"-game=1001");
    EXPECT_TRUE(KXWaitProcessGone(second, 15s));
    EXPECT_TRUE(WaitForLog("OnInstanceMessage select game=1001", 10s)) << LogTail();
    EXPECT_TRUE(WaitForLog("OnInstanceMessage show window=1", 10s)) << Log();
    EXPECT_NE(Log().find("CheckMutex failed"), std::string::npos);
    EXPECT_EQ(LauncherCopies().size(), 1u);
}

// Without XDG_RUNTIME_DIR and with another user's folder where the guard would live, the
// launcher still opens its main window (its guard moves to the cache folder) and still takes
// a second start.
TEST_F(LauncherProgramTest, AnotherUsersRuntimeFolderDoesNotKeepTheLauncherFromShowing)
{
    unsetenv("XDG_RUNTIME_DIR");
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const fs::path planted = Root() / "tmp" / ("kxlauncher-" + std::to_string(getuid()));
    fs::create_directories(planted);
    chmod(planted.c_str(), 0700);
    ASSERT_EQ(chown(planted.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    Start(L"-loglevel=0");
    ASSERT_TRUE(WaitForLog("CKXLauncherDlg open page url=", 60s)) << LogTail();
    EXPECT_NE(Log().find("AcquireSingleInstance: runtime folder unusable"), std::string::npos) << LogTail();
    const pid_t second = Start(L"-game=1001");
    EXPECT_TRUE(KXWaitProcessGone(second, 15s));
    EXPECT_TRUE(WaitForLog("OnInstanceMessage select game=1001", 10s)) << LogTail();
    EXPECT_EQ(LauncherCopies().size(), 1u);
    EXPECT_TRUE(fs::is_empty(planted));
}

} // namespace

namespace {

// The server's catalogue is no JSON: the launcher still opens, and its page says that the
// game list could not be loaded instead of showing an empty library without a word.
TEST_F(LauncherProgramTest, ACatalogueThatIsNoJsonIsSaidOnThePage)
{
    KXWriteServerTree(Root() / "server", KXRepairScenario::GameResource, "2.0.2",
                      {{"config/games.json", "<html>not a catalogue</html>"}});
    const pid_t launcher = StartAndWaitForPage();
    ASSERT_NE(launcher, 0) << LogTail();
    EXPECT_NE(Log().find("LoadGameListFromJson parse failed"), std::string::npos);
    ASSERT_TRUE(WaitForLog("vueMethodsReady the game list could not be loaded, alert shown", 20s)) << LogTail();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(Screenshot("launcher_game_list_not_loaded.png"));
}

} // namespace

namespace {

// A launcher update is due but the updater is missing: the player is told, and this
// launcher goes on to its main window.
TEST_F(LauncherProgramTest, MissingUpdaterShowsAnAlertAndTheLauncherGoesOn)
{
    KXWriteServerTree(Root() / "server", KXRepairScenario::LauncherUpdate, "3.0.1",
                      {{"launcher_notes.txt", "newer launcher files"}});
    Start(L"-loglevel=0");
    ASSERT_TRUE(WaitForLog("HandoffUpdate aborted: KXUpdate.exe not found", 30s)) << Log();
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(Screenshot("launcher_updater_missing_alert.png"));
    EXPECT_EQ(Log().find("RunLoadingWorkflow done"), std::string::npos);
    const std::vector<pid_t> copies = LauncherCopies();
    ASSERT_EQ(copies.size(), 1u);
    ASSERT_TRUE(ConfirmAlert(copies[0])) << LogTail();

    ASSERT_TRUE(WaitForLog("RunLoadingWorkflow done", 30s)) << Log();
    EXPECT_TRUE(WaitForLog("CKXLauncherDlg open page url=", 10s)) << Log();
    EXPECT_EQ(LauncherCopies().size(), 1u);
}

} // namespace

namespace {

// The base resources cannot be brought: the player sees the failure, and the launcher ends.
TEST_F(LauncherProgramTest, FailedFirstResourceUpdateShowsTheAlertAndEnds)
{
    fs::remove_all(Root() / "server" / "ResourceVersion");
    Start(L"-loglevel=0");
    ASSERT_TRUE(WaitForLog("exit after base resource failure", 60s)) << Log();
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(Screenshot("launcher_resource_update_failed.png"));
    const std::vector<pid_t> copies = LauncherCopies();
    ASSERT_EQ(copies.size(), 1u);
    ASSERT_TRUE(ConfirmAlert(copies[0])) << LogTail();
    EXPECT_TRUE(KXWaitProcessGone(copies[0], 10s));
    EXPECT_EQ(Log().find("CKXLauncherDlg open page"), std::string::npos);
}

} // namespace

namespace {

// Escape while a resource download hangs: the launcher ends at once instead of waiting
// for the download.
TEST_F(LauncherProgramTest, CancelDuringAHangingUpdateEndsTheLauncher)
{
    const std::string slow = KXServerLayoutOf(KXRepairScenario::BaseResource, "1.0.5").filesFolder + "/index.html";
    m_server->SetFault(slow, KXHttpFault::Hang().ForMethod("GET"));
    Start(L"-loglevel=0");
    ASSERT_TRUE(WaitForLog("base resource not ready, force update", 30s)) << Log();
    std::this_thread::sleep_for(500ms);
    const std::vector<pid_t> copies = LauncherCopies();
    ASSERT_EQ(copies.size(), 1u);

    const int width = DisplayWidth(m_dpy, DefaultScreen(m_dpy));
    const int height = DisplayHeight(m_dpy, DefaultScreen(m_dpy));
    const std::string escape = "xdotool mousemove " + std::to_string(width / 2) + " " + std::to_string(height / 2) +
                               " key Escape";
    ASSERT_EQ(std::system(escape.c_str()), 0);
    EXPECT_TRUE(KXWaitProcessGone(copies[0], 5s));
    EXPECT_NE(Log().find("CVTLoadingDlg worker still running, ending the launcher now"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("CKXLauncherDlg open page"), std::string::npos);
    // The download that was cut off left no partial file.
    for (const auto& item : fs::recursive_directory_iterator(Root()))
        EXPECT_NE(item.path().filename().string().rfind("~Mo.temp.", 0), 0u) << item.path();
}

} // namespace

namespace {

constexpr PageControl kMainAction{"mainAction", nullptr};               // the game's main button
constexpr PageControl kInstallConfirm{"installConfirm", nullptr};       // the install dialog's confirm
constexpr PageControl kInstallAutoUpdate{"installAutoUpdate", nullptr}; // its automatic-update box
constexpr PageControl kSettings{"navSettings", nullptr};                // the gear at the foot of the side bar
constexpr PageControl kMoreButton{"moreBtn", nullptr};                  // the "more" button beside the main button
constexpr PageControl kMenuRepair{nullptr, "校验并修复文件"};           // its menu of a ready game: repair
constexpr PageControl kMenuUninstall{nullptr, "卸载"};                  // ... uninstall
constexpr PageControl kConfirmOk{"alertConfirm", nullptr};              // the uninstall confirmation's confirm

// The real launcher installs the demo game through its page: the main button, the install
// dialog's confirm, progress on the page while the packages come, the game on disk.
TEST_F(LauncherProgramTest, InstallsAGameThroughThePage)
{
    ServeDemoGame();
    // One package comes slowly, so the install is seen in progress.
    const std::string package = DemoPackage("kestrune_data.zip");
    const uint64_t size = fs::file_size(Root() / "server" / package);
    m_server->SetFault(package, KXHttpFault::Trickle(size / 40 + 1, 100).ForMethod("GET").Times(1));

    const pid_t launcher = StartAndWaitForPage();
    ASSERT_NE(launcher, 0) << Log();
    EXPECT_TRUE(Screenshot("launcher_library.png"));

    ASSERT_TRUE(PageClick(launcher, kMainAction)); // install
    EXPECT_TRUE(Screenshot("launcher_install_dialog.png"));
    ASSERT_TRUE(PageClick(launcher, kInstallConfirm));
    ASSERT_TRUE(WaitForLog("CKXLauncherDlg page event installGame", 10s)) << Log();
    ASSERT_TRUE(WaitForLog("funcInstallGame cleanup temp dir appkey=1000000000001", 10s)) << Log();
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(Screenshot("launcher_install_in_progress.png"));

    // The game lands in the install folder the dialog offered.
    const auto found = [&]() -> fs::path {
        for (const fs::path& top : {Root(), fs::path(getenv("HOME") ? getenv("HOME") : "/nonexistent")}) {
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(top, fs::directory_options::skip_permission_denied, ec);
                 it != fs::recursive_directory_iterator(); it.increment(ec)) {
                if (ec)
                    break;
                if (it->path() == Root() / "server") {
                    it.disable_recursion_pending();
                    continue;
                }
                if (it->path().filename() == "game.txt")
                    return it->path();
            }
        }
        return {};
    };
    fs::path gameText;
    const auto end = std::chrono::steady_clock::now() + 90s;
    while (gameText.empty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(500ms);
        gameText = found();
    }
    ASSERT_FALSE(gameText.empty()) << Log();
    std::cout << "installed " << gameText << std::endl;
    // The dialog asks for automatic updates, so the follow-up check patches it to the current version.
    const auto patched = std::chrono::steady_clock::now() + 60s;
    while (ReadFile(gameText) != KXDemoTree::GameText(KXDemoTree::kPatchedVersion) &&
           std::chrono::steady_clock::now() < patched)
        std::this_thread::sleep_for(500ms);
    EXPECT_EQ(ReadFile(gameText), KXDemoTree::GameText(KXDemoTree::kPatchedVersion)) << Log();
    const fs::path program = gameText.parent_path() / KXDemoTree::kGameBin;
    ASSERT_TRUE(fs::exists(program));
    EXPECT_EQ(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(Screenshot("launcher_installed.png"));

    // The same button now starts the game; the launcher steps aside while it runs and comes
    // back when it ends.
    ASSERT_TRUE(PageClick(launcher, kMainAction));
    ASSERT_TRUE(WaitForLog("game started, monitor pid=", 20s)) << Log();
    std::vector<pid_t> game;
    const auto running = std::chrono::steady_clock::now() + 10s;
    while (game.empty() && std::chrono::steady_clock::now() < running) {
        FindProcessIdsByImagePath(program.wstring(), game);
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_EQ(game.size(), 1u);
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(Screenshot("launcher_game_running.png"));
    kill(game[0], SIGTERM);
    EXPECT_TRUE(KXWaitProcessGone(game[0]));
    EXPECT_TRUE(WaitForLog("game session ended, check update appkey=1000000000001", 20s)) << Log();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(Screenshot("launcher_after_game.png"));

    // The settings page, from the gear at the foot of the side bar.
    ASSERT_TRUE(PageClick(launcher, kSettings));
    EXPECT_TRUE(Screenshot("launcher_settings.png"));
}

} // namespace

namespace {

// The launcher is killed while a package still comes. Started again, it shows the game as
// not installed with its folder remembered; the player installs it again through the page
// and the folder ends up exactly as the server's version, with nothing of the first try left.
TEST_F(LauncherProgramTest, AnInstallCutShortByAKillCompletesAfterTheRestart)
{
    ServeDemoGame();
    const std::string package = DemoPackage("kestrune_data.zip");
    const uint64_t size = fs::file_size(Root() / "server" / package);
    m_server->SetFault(package, KXHttpFault::Trickle(size / 100 + 1, 100).ForMethod("GET").Times(1));

    pid_t launcher = StartAndWaitForPage();
    ASSERT_NE(launcher, 0) << LogTail();
    ASSERT_TRUE(PageClick(launcher, kMainAction));
    // Without automatic updates the install alone is compared, not a patch after it.
    ASSERT_TRUE(PageClick(launcher, kInstallAutoUpdate));
    EXPECT_TRUE(Screenshot("launcher_install_dialog_no_auto_update.png"));
    ASSERT_TRUE(PageClick(launcher, kInstallConfirm)) << LogTail();
    ASSERT_TRUE(WaitFor([] { return !InstalledPath().empty(); }, 10s)) << LogTail();
    const fs::path game = InstalledPath();
    // The program package is in; the data package is still on its way.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(game / KXDemoTree::kGameBin); }, 30s)) << LogTail();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(Screenshot("launcher_install_before_kill.png"));
    ASSERT_EQ(kill(launcher, SIGKILL), 0);
    // Gone, not only a zombie: a killed process's threads may still hold its files (the
    // instance lock among them) until it is reaped.
    ASSERT_TRUE(WaitFor([&] { return kill(launcher, 0) != 0 && errno == ESRCH; }, 10s));
    ASSERT_FALSE(fs::exists(game / "game.txt")) << "the install was not cut short";
    EXPECT_EQ(ReadGameStatus(GameKey(), 0), 2u);
    fs::rename(m_app / "Launch.log", m_app / "Launch.killed.log");

    launcher = StartAndWaitForPage();
    ASSERT_NE(launcher, 0) << LogTail();
    EXPECT_TRUE(Screenshot("launcher_after_restart.png"));
    ASSERT_TRUE(PageClick(launcher, kMainAction));
    EXPECT_TRUE(Screenshot("launcher_install_dialog_after_restart.png"));
    ASSERT_TRUE(PageClick(launcher, kInstallConfirm)) << LogTail();
    ASSERT_TRUE(WaitForLog("KXGameInstallFlow::Run start appkey=1000000000001 path=" + game.string(), 10s))
        << LogTail();
    ASSERT_TRUE(WaitForLog("KXGameInstallFlow::Run done version=1.0", 60s)) << LogTail();
    ASSERT_TRUE(WaitFor([] { return ReadGameStatus(GameKey(), 0) == 100; }, 10s)) << LogTail();
    bool autoUpdate = true;
    EXPECT_TRUE(ReadAutoUpdate(GameKey(), autoUpdate));
    EXPECT_FALSE(autoUpdate);
    EXPECT_EQ(KXInstallFixture::ReadTree(game), ServedGame(KXDemoTree::kInstallVersion));
    // Of the install's work folder only the update check's copy of the patch history is left.
    for (const auto& [path, bytes] : KXInstallFixture::ReadTree(m_app / "temp_game" / KXDemoTree::kAppkey))
        EXPECT_EQ(path, "AutoPatch.ini");
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(Screenshot("launcher_installed_after_restart.png"));
}

// A damaged game is repaired from the page's "more" menu; the uninstall from the same menu,
// once confirmed, takes the game's files, registry key and shortcuts and keeps the player's own.
TEST_F(LauncherProgramTest, RepairsAndUninstallsAGameThroughThePage)
{
    ServeDemoGame();
    const pid_t launcher = StartAndWaitForPage();
    ASSERT_NE(launcher, 0) << LogTail();
    ASSERT_TRUE(PageClick(launcher, kMainAction));
    ASSERT_TRUE(PageClick(launcher, kInstallConfirm));
    ASSERT_TRUE(WaitFor([] { return !InstalledPath().empty(); }, 10s)) << LogTail();
    const fs::path game = InstalledPath();
    // Installed and patched to the current version by the automatic update.
    const auto current = ServedGame(KXDemoTree::kPatchedVersion);
    ASSERT_TRUE(WaitFor([&] { return KXInstallFixture::ReadTree(game) == current; }, 60s)) << LogTail();
    ASSERT_TRUE(WaitForLog("KXGamePatchFlow::Run done", 10s)) << LogTail();
    EXPECT_EQ(GameShortcuts().size(), 2u); // on the desktop and in the menu
    std::this_thread::sleep_for(1500ms);

    WriteFile(game / "data/world.dat", "damaged");
    fs::remove(game / "data/music.dat");
    ASSERT_TRUE(PageClick(launcher, kMoreButton));
    EXPECT_TRUE(Screenshot("launcher_more_menu.png"));
    ASSERT_TRUE(PageClick(launcher, kMenuRepair));
    ASSERT_TRUE(WaitForLog("CKXLauncherDlg page event repairGame", 10s)) << LogTail();
    ASSERT_TRUE(WaitFor([&] { return KXInstallFixture::ReadTree(game) == current; }, 60s)) << LogTail();
    ASSERT_TRUE(WaitForLog("KXRepairFlow::Run done", 10s)) << LogTail();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(Screenshot("launcher_repaired.png"));

    // A file of the player's own in the game folder.
    WriteFile(game / "saves/slot1.sav", "mine");
    ASSERT_TRUE(PageClick(launcher, kMoreButton));
    ASSERT_TRUE(PageClick(launcher, kMenuUninstall));
    EXPECT_TRUE(Screenshot("launcher_uninstall_confirm.png"));
    ASSERT_TRUE(PageClick(launcher, kConfirmOk));
    ASSERT_TRUE(WaitForLog("KXGameUninstallImpl::Run done appkey=1000000000001", 30s)) << LogTail();
    EXPECT_EQ(KXInstallFixture::ReadTree(game), (KXInstallFixture::Tree{{"saves/slot1.sav", "mine"}}));
    EXPECT_FALSE(GameKeyExists());
    EXPECT_TRUE(GameShortcuts().empty());
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(Screenshot("launcher_uninstalled.png"));
    // The page offers the install again: its main button opens the install dialog.
    ASSERT_TRUE(PageClick(launcher, kMainAction));
    EXPECT_TRUE(Screenshot("launcher_install_dialog_after_uninstall.png"));
    const auto installs = [&] {
        const std::string log = Log();
        size_t count = 0;
        for (size_t at = log.find("page event installGame"); at != std::string::npos;
             at = log.find("page event installGame", at + 1))
            ++count;
        return count;
    };
    ASSERT_EQ(installs(), 1u);
    ASSERT_TRUE(PageClick(launcher, kInstallConfirm));
    EXPECT_TRUE(WaitFor([&] { return installs() == 2; }, 10s)) << LogTail();
}

} // namespace

namespace {

// The launcher window's place on the screen.
bool LauncherWindowRect(pid_t pid, int& x, int& y, int& width, int& height)
{
    const std::string command = "w=$(xdotool search --onlyvisible --pid " + std::to_string(pid) +
                                " 2>/dev/null | head -n1); [ -n \"$w\" ] && xdotool getwindowgeometry --shell $w";
    FILE* out = popen(("bash -c '" + command + "'").c_str(), "r");
    if (!out)
        return false;
    std::map<std::string, int> values;
    char line[128];
    while (fgets(line, sizeof line, out)) {
        const std::string text(line);
        const size_t eq = text.find('=');
        if (eq != std::string::npos)
            values[text.substr(0, eq)] = std::atoi(text.c_str() + eq + 1);
    }
    pclose(out);
    if (!values.count("X") || !values.count("WIDTH"))
        return false;
    x = values["X"];
    y = values["Y"];
    width = values["WIDTH"];
    height = values["HEIGHT"];
    return width > 0 && height > 0;
}

// A filled button of the page found by its colour, whatever the window's size and the
// page's layout: the tallest block of rows (at least 20) with 30 or more pixels of the
// colour, and in one of its rows above the label the widest run of such pixels that is
// mostly that colour (gaps below 40 pixels bridged). Window-relative pixels.
struct FoundButton {
    int x = 0;
    int y = 0;
    int right = 0;
};
bool FindFilledButton(Display* dpy, pid_t pid, const std::function<bool(int r, int g, int b)>& colour,
                      FoundButton& found)
{
    int wx = 0, wy = 0, ww = 0, wh = 0;
    if (!LauncherWindowRect(pid, wx, wy, ww, wh))
        return false;
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), wx, wy, ww, wh, AllPlanes, ZPixmap);
    if (!image)
        return false;
    auto match = [&](int x, int y) {
        const unsigned long px = XGetPixel(image, x, y);
        return colour(static_cast<int>((px >> 16) & 0xFF), static_cast<int>((px >> 8) & 0xFF),
                      static_cast<int>(px & 0xFF));
    };
    int bestTop = -1, bestRows = 0, top = -1;
    for (int y = 0; y <= wh; ++y) {
        int count = 0;
        for (int x = 0; y < wh && x < ww; ++x)
            count += match(x, y) ? 1 : 0;
        if (count >= 30) {
            if (top < 0)
                top = y;
        } else if (top >= 0) {
            if (y - top > bestRows) {
                bestRows = y - top;
                bestTop = top;
            }
            top = -1;
        }
    }
    bool ok = bestRows >= 20;
    if (ok) {
        // Runs of a row above the button's label; a filled button is mostly its colour, a
        // coloured text (a link) is not.
        const int y = bestTop + bestRows / 4;
        int runStart = -1, last = -1, matched = 0, bestStart = 0, bestEnd = -1;
        auto close = [&] {
            if (runStart >= 0 && matched * 10 >= (last - runStart + 1) * 6 && last - runStart > bestEnd - bestStart) {
                bestStart = runStart;
                bestEnd = last;
            }
        };
        for (int x = 0; x < ww; ++x) {
            if (!match(x, y))
                continue;
            if (runStart < 0 || x - last > 40) {
                close();
                runStart = x;
                matched = 0;
            }
            last = x;
            ++matched;
        }
        close();
        found = {(bestStart + bestEnd) / 2, bestTop + bestRows / 2, bestEnd};
        ok = bestEnd - bestStart >= 30;
    }
    XDestroyImage(image);
    return ok;
}

// The accent of the page's primary buttons (blue to violet) and the green of "play".
bool IsAccent(int r, int g, int b)
{
    return b > 200 && r < 150 && g < 170 && b - g > 60;
}
bool IsPlayGreen(int r, int g, int b)
{
    return g > 130 && r < 70 && b < 140 && g - b > 30;
}

// Clicks a window-relative point of the launcher window.
bool WindowClick(pid_t pid, int x, int y)
{
    const std::string script = "w=$(xdotool search --onlyvisible --pid " + std::to_string(pid) +
                               " 2>/dev/null | head -n1); [ -n \"$w\" ] || exit 1; xdotool mousemove --window $w " +
                               std::to_string(x) + " " + std::to_string(y) + " click 1";
    const bool ok = std::system(("bash -c '" + script + "'").c_str()) == 0;
    std::this_thread::sleep_for(1s);
    return ok;
}

// Waits up to 15 s for the page's filled button of that colour, with the pointer out of
// the window (no hover colour, no tooltip over the button).
bool WaitForFilledButton(Display* dpy, pid_t pid, const std::function<bool(int, int, int)>& colour, FoundButton& b)
{
    if (std::system("xdotool mousemove 0 0") != 0)
        return false;
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (!FindFilledButton(dpy, pid, colour, b)) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(200ms);
    }
    return true;
}

// Clicks the page's filled button of that colour once one shows.
bool ClickFilledButton(Display* dpy, pid_t pid, const std::function<bool(int, int, int)>& colour)
{
    FoundButton b;
    return WaitForFilledButton(dpy, pid, colour, b) && WindowClick(pid, b.x, b.y);
}

} // namespace

namespace {

// Keys reach the page: the player types into the library's search box and erases it, and
// Escape closes the page's own install dialog instead of the launcher window.
TEST_F(LauncherProgramTest, TypingReachesThePageAndEscapeStaysInIt)
{
    const pid_t launcher = StartAndWaitForPage();
    ASSERT_NE(launcher, 0) << LogTail();
    int wx = 0, wy = 0, ww = 0, wh = 0;
    ASSERT_TRUE(LauncherWindowRect(launcher, wx, wy, ww, wh));
    // The average brightness of the library, the left part of the page below the title bar,
    // where the game cards are at any window size.
    const auto library = [&] {
        XImage* image = XGetImage(m_dpy, DefaultRootWindow(m_dpy), wx + ww * 15 / 100, wy + wh * 35 / 100,
                                  ww * 35 / 100, wh * 55 / 100, AllPlanes, ZPixmap);
        if (!image)
            return -1;
        long sum = 0;
        long n = 0;
        for (int j = 0; j < image->height; j += 2)
            for (int i = 0; i < image->width; i += 2, ++n) {
                const unsigned long px = XGetPixel(image, i, j);
                sum += ((px >> 16) & 0xFF) + ((px >> 8) & 0xFF) + (px & 0xFF);
            }
        XDestroyImage(image);
        return n ? static_cast<int>(sum / (n * 3)) : -1;
    };
    const int cards = library();
    ASSERT_GT(cards, 0);
    // The search box follows the side rail (max(56, width * 80 / 1420) pixels), the title
    // bar's padding and the brand in the 52 pixels high title bar.
    const int rail = std::max(56, ww * 80 / 1420);
    ASSERT_TRUE(WindowClick(launcher, rail + 22 + 144 + 14 + 40, 26));
    ASSERT_EQ(std::system("xdotool type --delay 60 zq9"), 0);
    // No game is called so: the cards go.
    EXPECT_TRUE(WaitFor([&] { return library() < cards * 3 / 4; }, 10s)) << library() << " " << cards;
    EXPECT_TRUE(Screenshot("launcher_search_typed.png"));
    ASSERT_EQ(std::system("xdotool key --delay 60 BackSpace BackSpace BackSpace"), 0);
    EXPECT_TRUE(WaitFor([&] { return std::abs(library() - cards) < 3; }, 10s)) << library() << " " << cards;
    EXPECT_TRUE(Screenshot("launcher_search_erased.png"));

    // Escape is the page's too: the search box empties itself, and the launcher window
    // stays as it is.
    ASSERT_EQ(std::system("xdotool type --delay 60 zq9"), 0);
    ASSERT_TRUE(WaitFor([&] { return library() < cards * 3 / 4; }, 10s));
    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    EXPECT_TRUE(WaitFor([&] { return std::abs(library() - cards) < 3; }, 10s)) << library() << " " << cards;
    std::this_thread::sleep_for(500ms);
    int x = 0, y = 0, w = 0, h = 0;
    EXPECT_TRUE(LauncherWindowRect(launcher, x, y, w, h)) << "the launcher window is still shown";
    EXPECT_EQ(Log().find("ApplyCloseBehavior"), std::string::npos) << LogTail();
    EXPECT_TRUE(Screenshot("launcher_search_escaped.png"));
}

// A repair that fails leaves the game needing one. After the launcher is started again the
// page still offers the repair; it works and the game starts. The page's buttons are found
// by their colours, so the test holds at any screen size.
TEST_F(LauncherProgramTest, AFailedRepairCanBeRepairedAfterARestartAndTheGameStarts)
{
    ServeDemoGame();
    pid_t launcher = StartAndWaitForPage();
    ASSERT_NE(launcher, 0) << LogTail();
    // Install: the main button, then the install dialog's confirm.
    ASSERT_TRUE(ClickFilledButton(m_dpy, launcher, IsAccent)) << LogTail();
    ASSERT_TRUE(ClickFilledButton(m_dpy, launcher, IsAccent)) << LogTail();
    ASSERT_TRUE(WaitFor([] { return !InstalledPath().empty(); }, 10s)) << LogTail();
    const fs::path game = InstalledPath();
    const auto current = ServedGame(KXDemoTree::kPatchedVersion);
    ASSERT_TRUE(WaitFor([&] { return KXInstallFixture::ReadTree(game) == current; }, 60s)) << LogTail();
    ASSERT_TRUE(WaitForLog("KXGamePatchFlow::Run done", 10s)) << LogTail();
    ASSERT_TRUE(WaitFor([] { return ReadGameStatus(GameKey(), 0) == 100; }, 10s)) << LogTail();
    std::this_thread::sleep_for(1500ms);

    // The file the repair needs cannot be had: the repair fails. It is asked for from the
    // "more" menu beside the main button (its second item), through the keyboard.
    fs::remove(game / "data/music.dat");
    const std::string file = std::string("demo/game/") + KXDemoTree::kAppkey + "/" +
                             KXServerLayoutOf(KXRepairScenario::GameRepair, KXDemoTree::kPatchedVersion).filesFolder +
                             "/data/music.dat";
    m_server->SetFault(file, KXHttpFault::CutAfter(0));
    FoundButton play;
    const bool ready = WaitForFilledButton(m_dpy, launcher, IsPlayGreen, play);
    Screenshot("launcher_ready_to_play.png");
    ASSERT_TRUE(ready) << "the game is ready to play";
    ASSERT_TRUE(WindowClick(launcher, play.right + 10 + 24, play.y));
    EXPECT_TRUE(Screenshot("launcher_more_menu_by_colour.png"));
    ASSERT_EQ(std::system("xdotool key --delay 150 Tab Tab Return"), 0);
    ASSERT_TRUE(WaitForLog("CKXLauncherDlg page event repairGame", 10s)) << LogTail();
    ASSERT_TRUE(WaitFor([] { return ReadGameStatus(GameKey(), 0) == 7; }, 90s)) << LogTail();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(Screenshot("launcher_repair_failed.png"));

    // The launcher goes; the next one starts on the same folder and registry.
    ASSERT_EQ(kill(launcher, SIGKILL), 0);
    ASSERT_TRUE(KXWaitProcessGone(launcher));
    fs::rename(m_app / "Launch.log", m_app / "Launch.first.log");
    m_server->ClearFaults();
    launcher = StartAndWaitForPage();
    ASSERT_NE(launcher, 0) << LogTail();
    EXPECT_TRUE(WaitForLog("stored game state without a task appkey=1000000000001 status=7", 10s)) << LogTail();
    EXPECT_TRUE(Screenshot("launcher_repair_after_restart.png"));

    // The page's main button is the repair now.
    ASSERT_TRUE(ClickFilledButton(m_dpy, launcher, IsAccent)) << LogTail();
    ASSERT_TRUE(WaitForLog("CKXLauncherDlg page event repairGame", 10s)) << LogTail();
    ASSERT_TRUE(WaitFor([&] { return KXInstallFixture::ReadTree(game) == current; }, 60s)) << LogTail();
    ASSERT_TRUE(WaitFor([] { return ReadGameStatus(GameKey(), 0) == 100; }, 30s)) << LogTail();
    std::this_thread::sleep_for(1500ms);

    // And it starts the game.
    ASSERT_TRUE(ClickFilledButton(m_dpy, launcher, IsPlayGreen)) << LogTail();
    ASSERT_TRUE(WaitForLog("game started, monitor pid=", 20s)) << LogTail();
    std::vector<pid_t> running;
    ASSERT_TRUE(WaitFor(
        [&] {
            FindProcessIdsByImagePath((game / KXDemoTree::kGameBin).wstring(), running);
            return !running.empty();
        },
        10s));
    KXKillProcesses(running);
}

} // namespace
