/*
 * Runs a generated demo tree through the real engine, from download to a running game. The fixture
 * writes the tree under Root()/server and serves it over loopback, while the tests work with
 * relative paths, so the current directory must be the test's folder. Engine calls go through Run,
 * which builds a new engine around a request for one address, so successive steps are linked by
 * what is on disk. The tests then judge that result by the files, the program's own version
 * output, the catalogue or the window it opens.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <json/json.h>

#include "Config/KXLauncherIniConfig.h"
#include "Engine/KXEngine.h"
#include "Repair/KXRepairFlow.h"
#include "common/KXStringUtil.h"
#include "dataCenter/KXGameDataCenter.h"
#include "support/KXDemoTree.h"
#include "support/KXDisplay.h"
#include "support/KXInstallFixture.h"
#include "support/KXLoopbackServer.h"
#include "support/KXTempDir.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace KXEngine;

namespace {

// Bridges the demo tree's narrow UTF-8 strings to the wide strings that the engine and the
// configuration classes use.
std::wstring Wide(const std::string& text)
{
    return Utf8StringToCString(text);
}

// Standard output of a shell command (its exit status in status).
std::string Capture(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    // When the pipe cannot be opened, status is left untouched, so a caller that wants to notice
    // must preset it to a failing value, as GameVersion does with -1.
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    // This is a wait status, not a plain exit code: a command that exits with 3 gives 768 here.
    // Zero still means a normal exit with code 0.
    const int rc = ::pclose(pipe);
    if (status)
        *status = rc;
    return out;
}

// The demo tree served by the loopback server; the test's folder is the launcher folder.
class KXDemoTreeTest : public KXTempDirTest {
protected:
    // The order matters: the server must exist before its address is known, the address goes into
    // the files that Write creates, and only then is there a folder to serve.
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        m_server = std::make_unique<KXLoopbackServer>(1);
        m_base = m_server->MirrorUrl(1);
        m_result = KXDemoTree::Write(Root() / "server", KXDemoTree::DefaultOptions(m_base));
        m_server->ServeFolder(Root() / "server");
    }

    void TearDown() override
    {
        // The server goes first so that it is no longer serving Root()/server when the base class
        // cleans up.
        m_server.reset();
        KXTempDirTest::TearDown();
    }

    KXEngineRequest Request(const std::string& url) const
    {
        KXEngineRequest request;
        request.appkey = Wide(KXDemoTree::kAppkey);
        // A relative path, resolved against the current directory, which is why the tests can look
        // for the same files under "games/Kestrune/".
        request.installPath = L"games/Kestrune";
        request.baseUrl1 = Wide(url);
        request.retryCount = 1;
        return request;
    }

    KXEngineResult Run(const std::string& url, const std::function<KXEngineResult(CKXEngine&)>& call) const
    {
        CKXEngine engine;
        engine.SetRequest(Request(url));
        return call(engine);
    }

    static std::string GameVersion()
    {
        // A failing program yields text such as "(exit 256) ", which cannot equal an expected
        // version, so the mismatch message shows the status as well.
        int status = -1;
        const std::string out = Capture("games/Kestrune/kestrune --version", &status);
        return status == 0 ? out : "(exit " + std::to_string(status) + ") " + out;
    }

    // The game's folder against its own GameInfo.ini, without the network.
    KXEngineResult VerifyGame() const
    {
        return KXRepairFlow::VerifyLocal(KXRepairScenario::GameRepair, Request(GameUrl()));
    }

    std::string GameUrl() const { return KXDemoTree::GameUrl(m_base); }

    std::unique_ptr<KXLoopbackServer> m_server;
    std::string m_base;
    // What Write reported about the tree; the launcher folder test takes its GameInfo.ini and file
    // names from here.
    KXDemoTree::Result m_result;
};

} // namespace

// The steps build on each other: 1.0 is installed, patched to 1.1, then damaged and repaired. The
// ASSERT lines guard the steps without which the later checks would mean nothing.
TEST_F(KXDemoTreeTest, TheDemoGameInstallsPatchesAndRepairs)
{
    ::umask(022);
    ASSERT_EQ(Run(GameUrl(), [](CKXEngine& e) { return e.DoInstall(); }), KXEngineResult::Success);
    const std::string game = "games/Kestrune/";
    for (const char* file : {"kestrune", "game.txt", "GameInfo.ini", "data/world.dat", "data/music.dat"})
        EXPECT_TRUE(fs::is_regular_file(game + file)) << file;
    // This file arrives with 1.1, so its absence shows that the install delivered 1.0 and that the
    // update below has real work to do.
    EXPECT_FALSE(fs::exists(game + "data/news.txt"));
    struct stat st {};
    ASSERT_EQ(::stat((game + "kestrune").c_str(), &st), 0);
    // The umask set at the top makes this exact comparison possible: under a umask of 077, a file
    // created with mode 0755 would end up as 0700.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(GameVersion(), "Kestrune 1.0\n");
    EXPECT_EQ(VerifyGame(), KXEngineResult::Success);

    // The number selects what is updated: in these tests 0 goes with the game address, 1 with the
    // launcher, 2 with the base resources and 3 with the game resources.
    EXPECT_EQ(Run(GameUrl(), [](CKXEngine& e) { return e.CheckUpdateNeeded(0); }), KXEngineResult::UpdateNeeded);
    ASSERT_EQ(Run(GameUrl(), [](CKXEngine& e) { return e.DoUpdate(0); }), KXEngineResult::Success);
    EXPECT_EQ(GameVersion(), "Kestrune 1.1\n");
    EXPECT_EQ(ReadFile(game + "data/news.txt"), "New in 1.1: the harbour district is open.");
    EXPECT_EQ(Run(GameUrl(), [](CKXEngine& e) { return e.CheckUpdateNeeded(0); }), KXEngineResult::NoUpdateNeeded);

    // The patched folder is exactly the server's 1.1, list and all, so a repair finds it whole.
    const fs::path served = Root() / "server/game" / KXDemoTree::kAppkey / "GameVersion/Game_1.1";
    EXPECT_TRUE(KXInstallFixture::ReadTree(game) == KXInstallFixture::ReadTree(served));
    EXPECT_EQ(VerifyGame(), KXEngineResult::Success);

    // Two kinds of damage, changed content and a missing file. The local check must notice them
    // first, otherwise the repair could succeed without having done anything.
    WriteFile(game + "data/world.dat", "damaged");
    fs::remove(game + "data/music.dat");
    EXPECT_NE(VerifyGame(), KXEngineResult::Success);
    ASSERT_EQ(Run(GameUrl(), [](CKXEngine& e) { return e.DoRepair(); }), KXEngineResult::Success);
    EXPECT_TRUE(KXInstallFixture::ReadTree(game) == KXInstallFixture::ReadTree(served));
    EXPECT_EQ(GameVersion(), "Kestrune 1.1\n");
}

// What the loading workflow fetches into a launcher folder: no launcher update against the
// carried repair info, then the page and the catalogue that names the demo game.
TEST_F(KXDemoTreeTest, ALauncherFolderGetsThePageAndTheCatalogue)
{
    // The getters below are expected to return the addresses in this file, so it has to be in
    // place before they are called.
    WriteFile("launcher.ini", KXDemoTree::LauncherIniText(m_base));
    KXUrlTriple urls;
    CKXLauncherIniConfig::GetInstance().GetBaseResourceUrls(urls);
    EXPECT_EQ(urls.url1, Wide(KXDemoTree::BaseResourceUrl(m_base)));
    EXPECT_EQ(urls.url3, Wide(KXDemoTree::BaseResourceUrl(m_base)));
    CKXLauncherIniConfig::GetInstance().GetGameResourceUrls(urls);
    EXPECT_EQ(urls.url2, Wide(KXDemoTree::GameResourceUrl(m_base)));
    CKXLauncherIniConfig::GetInstance().GetLauncherUpdateUrls(urls);
    EXPECT_EQ(urls.url1, Wide(KXDemoTree::LauncherUrl(m_base)));

    // Together with the binaries copied next, this makes the folder look like an up-to-date
    // launcher. copy_file throws if the target already exists, so the folder must not hold these
    // names yet.
    fs::copy_file(m_result.launcherGameInfo, "GameInfo.ini");
    for (const std::string& name : m_result.launcherFiles)
        fs::copy_file(fs::path(KX_TEST_BINARY_ROOT) / name, name);
    const std::string launcherUrl = KXDemoTree::LauncherUrl(m_base);
    EXPECT_EQ(Run(launcherUrl, [](CKXEngine& e) { return e.CheckUpdateNeeded(1); }), KXEngineResult::NoUpdateNeeded);
    EXPECT_EQ(Run(launcherUrl, [](CKXEngine& e) { return e.VerifyLocalResources(1); }), KXEngineResult::Success);

    ASSERT_EQ(Run(KXDemoTree::BaseResourceUrl(m_base), [](CKXEngine& e) { return e.DoUpdate(2); }),
              KXEngineResult::Success);
    ASSERT_EQ(Run(KXDemoTree::GameResourceUrl(m_base), [](CKXEngine& e) { return e.DoUpdate(3); }),
              KXEngineResult::Success);
    // The downloaded page must match the one in the source tree byte for byte.
    EXPECT_EQ(ReadFile("dest/index.html"), ReadFile(fs::path(KX_SOURCE_DIR) / "dest/index.html"));
    EXPECT_TRUE(fs::is_regular_file("dest/baseFileList.json"));
    EXPECT_TRUE(fs::is_regular_file("dest/gamesFileList.json"));
    EXPECT_EQ(Run(KXDemoTree::BaseResourceUrl(m_base), [](CKXEngine& e) { return e.CheckUpdateNeeded(2); }),
              KXEngineResult::NoUpdateNeeded);

    CKXGameDataCenter catalogue;
    // Init reads the folder that the two resource updates have just filled, so it cannot move
    // above them.
    ASSERT_TRUE(catalogue.Init(L"./dest/"));
    const Json::Value entry = catalogue.GetCatalogEntry(Wide(KXDemoTree::kAppkey));
    EXPECT_EQ(entry["gameBin"].asString(), KXDemoTree::kGameBin);
    EXPECT_EQ(entry["en"]["name"].asString(), KXDemoTree::kGameName);
    std::wstring u1, u2, u3;
    catalogue.GetInstallUrls(Wide(KXDemoTree::kAppkey), u1, u2, u3);
    EXPECT_EQ(u1, Wide(GameUrl()));
    EXPECT_EQ(u3, Wide(GameUrl()));
    std::wstring run;
    EXPECT_TRUE(CKXGameDataCenter::JoinRunCommand(L"/games/Kestrune", Wide(KXDemoTree::kGameBin), run));
}

// The installed game opens its window on the display and ends on a request to close.
TEST_F(KXDemoTreeTest, TheInstalledGameShowsItsVersionInAWindow)
{
    KX_REQUIRE_DISPLAY();
    ASSERT_EQ(Run(GameUrl(), [](CKXEngine& e) { return e.DoInstall(); }), KXEngineResult::Success);
    // The update comes before the start because the search below looks for a window titled with
    // version 1.1.
    ASSERT_EQ(Run(GameUrl(), [](CKXEngine& e) { return e.DoUpdate(0); }), KXEngineResult::Success);

    const std::string program = (Root() / "games/Kestrune/kestrune").string();
    // posix_spawn wants a null-terminated array of non-const pointers. Passing environ hands the
    // child the test's own environment, including its display setting.
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);

    std::string window;
    // Polls up to 100 times with 100 ms between tries, so a slow start gets at least ten seconds
    // while a fast one ends the loop early.
    for (int i = 0; i < 100 && window.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The name is a regular expression, anchored so that longer titles do not match. One id is
        // kept and its line end stripped, because it is pasted into the import command below.
        window = Capture("xdotool search --onlyvisible --name '^Kestrune 1.1$' 2>/dev/null | head -n1");
        while (!window.empty() && (window.back() == '\n' || window.back() == '\r'))
            window.pop_back();
    }
    // EXPECT instead of ASSERT, so that a missing window still leads to the kill and waitpid below
    // and no game process is left running.
    EXPECT_FALSE(window.empty()) << "no window titled 'Kestrune 1.1'";
    if (!window.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const fs::path shot = KXTestScreenshotDir() / "demo_game_1.1.png";
        EXPECT_EQ(std::system(("import -window " + window + " '" + shot.string() + "'").c_str()), 0);
        EXPECT_TRUE(fs::is_regular_file(shot));
    }

    ::kill(pid, SIGTERM);
    int status = -1;
    // Waits for the process and collects it. The program has to handle SIGTERM and exit with 0;
    // being ended by the signal itself would make WIFEXITED false and fail the test.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
