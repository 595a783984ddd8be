#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Shell/KXProcessUtil.h"
#include "common/KXStringUtil.h"
#include "support/KXDisplay.h"
#include "support/KXFakeGame.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;

namespace {

std::wstring W(const fs::path& p)
{
    return Utf8StringToCString(p.string());
}

class KXProcessUtilTest : public KXTempDirTest {
protected:
    // Ends the games before the base class tears down, as they run from files below the temp root.
    // The variables are cleared so that games started by later tests do not inherit them.
    void TearDown() override
    {
        KXKillProcesses(m_started);
        unsetenv("KX_FAKE_GAME_RECORD");
        unsetenv("KX_FAKE_GAME_STAY");
        unsetenv("KX_FAKE_GAME_WINDOW");
        KXTempDirTest::TearDown();
    }

    // A copy of the fake game at the given place below the root.
    fs::path InstallGame(const fs::path& rel)
    {
        const fs::path target = Root() / rel;
        fs::create_directories(target.parent_path());
        fs::copy_file(KXFakeGameProgram(), target, fs::copy_options::overwrite_existing);
        return target;
    }

    // Starts it through KXLaunchProcess and reads its record.
    KXFakeGameRecord Launch(const std::wstring& exe, const wchar_t* args, const wchar_t* workDir,
                            const std::string& recordName = "record.txt")
    {
        // Launches within one test need different record names, or the record of an earlier game
        // could be read as that of the new one.
        const fs::path record = Root() / recordName;
        setenv("KX_FAKE_GAME_RECORD", record.c_str(), 1);
        pid_t pid = -1;
        EXPECT_TRUE(KXLaunchProcess(exe, args, workDir, &pid));
        EXPECT_GT(pid, 0);
        // A process id of 0 or below means a whole group of processes to kill(), so such a value
        // must not get into the list that TearDown kills.
        if (pid > 0)
            m_started.push_back(pid);
        KXFakeGameRecord r;
        EXPECT_TRUE(KXReadFakeGameRecord(record, r));
        // Ties the record to this launch: the id written by the game must be the one the launcher
        // returned.
        EXPECT_EQ(r.pid, pid);
        return r;
    }

    std::vector<pid_t> m_started;
};

} // namespace

TEST(KXProcessUtil, QuotedCommandLineAndFullPaths)
{
    // The program is quoted even without blanks in its path. The arguments follow exactly as
    // given, and blank ones add nothing, not even a trailing blank.
    EXPECT_EQ(BuildQuotedCommandLine(L"/opt/my game/run", L""), L"\"/opt/my game/run\"");
    EXPECT_EQ(BuildQuotedCommandLine(L"/x", L"  "), L"\"/x\"");
    EXPECT_EQ(BuildQuotedCommandLine(L"/x", L"-game=1 \"a b\""), L"\"/x\" -game=1 \"a b\"");

    std::wstring path = L"  \t";
    // A blank path fails and keeps its text, unlike the cases below, where the path is rewritten
    // in place.
    EXPECT_FALSE(ResolveFullPath(path));
    EXPECT_EQ(path, L"  \t");
    // Backslashes turn into slashes, outer blanks go and inner ones stay. A trailing slash is
    // dropped except for the root, which would otherwise become empty.
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"/a/./b/../c/", L"/a/c"},
        {L"\\opt\\game\\run", L"/opt/game/run"},
        {L"  /a b/c  ", L"/a b/c"},
        {L"/", L"/"},
    };
    for (const auto& c : cases) {
        path = c.in;
        EXPECT_TRUE(ResolveFullPath(path)) << CStringToUtf8(c.in);
        EXPECT_EQ(path, c.out) << CStringToUtf8(c.in);
    }
    // Nothing here creates rel or sub, so the path has to resolve without its folders existing.
    path = L"rel/../sub/x";
    ASSERT_TRUE(ResolveFullPath(path));
    EXPECT_EQ(path, W(fs::current_path() / "sub/x"));
}

TEST_F(KXProcessUtilTest, ArgumentsWithBlanksAndQuotesReachTheGameAndItsFolderIsTheWorkingFolder)
{
    const fs::path exe = InstallGame("my games/Game One/game");
    setenv("KX_FAKE_GAME_STAY", "1", 1);
    const KXFakeGameRecord r = Launch(W(exe), L"-game=5 \"a b\" \"say \\\"hi\\\"\" c\\d \"\" 'x y'", nullptr);
    EXPECT_EQ(r.cwd, (Root() / "my games/Game One").string());
    EXPECT_EQ(r.exe, exe.string());
    EXPECT_EQ(r.args, (std::vector<std::string>{"-game=5", "a b", "say \"hi\"", "c\\d", "", "'x", "y'"}));
    // Its own session: our terminal's signals do not end it.
    EXPECT_EQ(getsid(r.pid), r.pid);
}

TEST_F(KXProcessUtilTest, GivenWorkingFolderRelativeProgramAndEmptyArguments)
{
    InstallGame("bin/game");
    fs::create_directories(Root() / "work dir");
    // The outer blanks are trimmed, while the one inside the folder's name has to survive.
    const std::wstring workDir = L"  " + W(Root() / "work dir") + L" ";
    KXFakeGameRecord r = Launch(W(Root() / "bin/game"), L"", workDir.c_str(), "r1.txt");
    EXPECT_EQ(r.cwd, (Root() / "work dir").string());
    EXPECT_TRUE(r.args.empty());

    // Relative to the current folder; its folder becomes the working folder.
    r = Launch(L"./bin/../bin/game", nullptr, L"", "r2.txt");
    EXPECT_EQ(r.cwd, (Root() / "bin").string());
    EXPECT_EQ(r.exe, (Root() / "bin/game").string());
}

TEST_F(KXProcessUtilTest, FailuresAndReaping)
{
    // 77 is no result the launcher gives on failure, so reading 0 afterwards proves that it wrote
    // the output.
    pid_t pid = 77;
    EXPECT_FALSE(KXLaunchProcess(L"  ", L"x", nullptr, &pid));
    EXPECT_EQ(pid, 0);
    pid = 77;
    EXPECT_FALSE(KXLaunchProcess(W(Root() / "missing/game"), nullptr, nullptr, &pid));
    EXPECT_EQ(pid, 0);
    // A working folder that does not exist fails the start instead of running elsewhere.
    InstallGame("g/game");
    EXPECT_FALSE(KXLaunchProcess(W(Root() / "g/game"), nullptr, W(Root() / "nowhere").c_str(), &pid));

    // A game that ends is reaped by the launcher side: no zombie stays.
    setenv("KX_FAKE_GAME_EXIT_CODE", "3", 1);
    ASSERT_TRUE(KXLaunchProcess(W(Root() / "g/game"), nullptr, nullptr, &pid));
    // The started game has its own copy of the environment, so clearing the variable now does not
    // change its exit code.
    unsetenv("KX_FAKE_GAME_EXIT_CODE");
    EXPECT_TRUE(KXWaitProcessGone(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A zombie keeps its entry under /proc until its parent waits for it, so a missing entry shows
    // that it was reaped.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

TEST_F(KXProcessUtilTest, LookupByImagePathTellsTwoFoldersApart)
{
    const fs::path a = InstallGame("A/game");
    const fs::path b = InstallGame("B/game");
    setenv("KX_FAKE_GAME_STAY", "1", 1);
    const pid_t pa = Launch(W(a), nullptr, nullptr, "ra.txt").pid;
    const pid_t pb = Launch(W(b), L"x", nullptr, "rb.txt").pid;
    // A second game from folder A with other arguments: the lookup goes by the program file alone
    // and has to return both.
    const pid_t pa2 = Launch(W(a), L"second", nullptr, "ra2.txt").pid;

    std::vector<pid_t> ids;
    FindProcessIdsByImagePath(W(a), ids);
    // No order of the ids is promised here, so both lists are sorted before they are compared.
    std::sort(ids.begin(), ids.end());
    std::vector<pid_t> wantA{pa, pa2};
    std::sort(wantA.begin(), wantA.end());
    EXPECT_EQ(ids, wantA);
    // Another spelling of the same file, through a linked folder too.
    fs::create_directory_symlink(Root() / "B", Root() / "linkB");
    // ids still holds the two games of folder A, and only pb is expected afterwards, so each
    // lookup replaces the list and does not append to it.
    FindProcessIdsByImagePath(W(Root() / "A/../linkB/game"), ids);
    EXPECT_EQ(ids, std::vector<pid_t>{pb});
    FindProcessIdsByImagePath(W(Root() / "C/game"), ids);
    EXPECT_TRUE(ids.empty());
    FindProcessIdsByImagePath(L"", ids);
    EXPECT_TRUE(ids.empty());

    std::wstring image;
    ASSERT_TRUE(GetProcessImagePath(pb, image));
    EXPECT_EQ(image, W(b));
    // A failed query also clears the path left over from the successful one before it.
    EXPECT_FALSE(GetProcessImagePath(0, image));
    EXPECT_TRUE(image.empty());

    // A program file replaced by an update (the old one removed) still names its path.
    fs::remove(a);
    fs::copy_file(KXFakeGameProgram(), Root() / "A/game.new");
    fs::rename(Root() / "A/game.new", a);
    FindProcessIdsByImagePath(W(a), ids);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, wantA);
    ASSERT_TRUE(GetProcessImagePath(pa, image));
    EXPECT_EQ(image, W(a));
}

TEST_F(KXProcessUtilTest, ScriptGamesAreFoundByTheScriptTheirInterpreterRuns)
{
    const struct {
        const char* script;
        const char* interpreter;
    } scripts[] = {
        {"A/run.sh", "/bin/sh"},
        {"B/run.sh", "/bin/sh -e"},
        {"C/run.sh", "/usr/bin/env sh"},
        {"D/other.sh", "/bin/sh"},
    };
    for (const auto& s : scripts)
        KXWriteScriptGame(Root() / s.script, s.interpreter);
    fs::create_directory_symlink(Root() / "A", Root() / "linkA");
    std::map<std::string, pid_t> started;
    for (const auto& s : scripts) {
        pid_t pid = -1;
        // A is started through the linked folder, as a player's shortcut may reach it.
        const fs::path how = std::string(s.script) == "A/run.sh" ? Root() / "linkA/run.sh" : Root() / s.script;
        ASSERT_TRUE(KXLaunchProcess(W(how), L"--flag", nullptr, &pid));
        m_started.push_back(pid);
        started[s.script] = pid;
    }
    // Neither a plain shell nor another program holding the script's path as an argument
    // runs the script.
    pid_t shell = -1;
    ASSERT_TRUE(KXLaunchProcess(L"/bin/sh", (L"-c \"read line < '" + W(Root() / "A/run.sh.fifo") + L"'\"").c_str(),
                                nullptr, &shell));
    m_started.push_back(shell);
    setenv("KX_FAKE_GAME_STAY", "1", 1);
    const fs::path game = InstallGame("E/game");
    const pid_t holder = Launch(W(game), W(Root() / "A/run.sh").c_str(), nullptr).pid;

    const struct {
        fs::path asked;
        std::vector<pid_t> expected;
    } cases[] = {
        {Root() / "A/run.sh", {started["A/run.sh"]}},     {Root() / "linkA/run.sh", {started["A/run.sh"]}},
        {Root() / "B/run.sh", {started["B/run.sh"]}},     {Root() / "C/run.sh", {started["C/run.sh"]}},
        {Root() / "D/other.sh", {started["D/other.sh"]}}, {Root() / "A/run.sh.fifo", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked.string());
        std::vector<pid_t> ids;
        for (int i = 0; i < 500 && ids != c.expected; ++i) {
            FindProcessIdsByImagePath(W(c.asked), ids);
            if (ids != c.expected)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(ids, c.expected);
        for (pid_t pid : c.expected)
            EXPECT_TRUE(IsProcessOfProgram(pid, W(c.asked)));
    }
    EXPECT_FALSE(IsProcessOfProgram(shell, W(Root() / "A/run.sh")));
    EXPECT_FALSE(IsProcessOfProgram(holder, W(Root() / "A/run.sh")));
    EXPECT_TRUE(IsProcessOfProgram(holder, W(game)));
}

TEST_F(KXProcessUtilTest, EndingAProcessChecksItIsStillTheOneFound)
{
    setenv("KX_FAKE_GAME_STAY", "1", 1);
    const fs::path game = InstallGame("G/game");
    const fs::path other = InstallGame("H/game");
    const pid_t running = Launch(W(game), nullptr, nullptr, "running.txt").pid;
    std::vector<KXProcessRef> found;
    FindProcessesByImagePath(W(game), found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, running);
    EXPECT_TRUE(KXEndProcess(found[0], W(game), 5000));
    EXPECT_TRUE(KXWaitProcessGone(running));
    unsetenv("KX_FAKE_GAME_STAY");

    // A game that ends while nobody looks, and a later process under its id: the same program
    // started again, or another one.
    const struct {
        const char* name;
        fs::path program;
    } cases[] = {{"same program, new start", game}, {"another program", other}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path waitFile = Root() / "end-now";
        fs::remove(waitFile);
        const pid_t first = fork();
        ASSERT_GE(first, 0);
        if (first == 0) {
            execl(game.c_str(), game.c_str(), ("--kxfg-wait-file=" + waitFile.string()).c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        KXProcessRef old{first, 0};
        for (int i = 0; i < 500 && !IsProcessOfProgram(first, W(game)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(GetProcessStartTime(first, old.startTime));
        WriteFile(waitFile, "");
        ASSERT_EQ(waitpid(first, nullptr, 0), first);
        EXPECT_TRUE(KXEndProcess(old, W(game), 1000)) << "an id that names nothing counts as ended";

        const pid_t later = KXSpawnWithPid(first, {c.program.string(), "--kxfg-stay"});
        if (later < 0)
            GTEST_SKIP() << "this system does not let a test place a process id";
        m_started.push_back(later);
        for (int i = 0; i < 500 && !IsProcessOfProgram(later, W(c.program)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        uint64_t laterStart = 0;
        ASSERT_TRUE(GetProcessStartTime(later, laterStart));
        ASSERT_NE(laterStart, old.startTime);
        EXPECT_TRUE(KXEndProcess(old, W(game), 1000));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(IsProcessOfProgram(later, W(c.program))) << "the later process was left alone";
        kill(later, SIGKILL);
        waitpid(later, nullptr, 0);
    }
}

TEST(KXProcessUtilShell, ShellOpenAcceptsWebUrlsAndFoldersOnly)
{
    KXTempDir dir;
    fs::create_directories(dir / "a folder");
    {
        std::ofstream(dir / "file.sh") << "#!/bin/sh\n";
    }
    std::vector<std::string> opened;
    SetUriLauncher([&](const std::string& uri) {
        opened.push_back(uri);
        return true;
    });
    const struct {
        const wchar_t* target;
        const char* uri; // null: refused without calling the opener
    } cases[] = {
        {L"https://example.com/news?id=1", "https://example.com/news?id=1"},
        {L"HTTP://example.org", "HTTP://example.org"},
        {L"  https://example.com/  ", "https://example.com/"},
        {L"", nullptr},
        {L"ftp://example.com/x", nullptr},
        {L"javascript:alert(1)", nullptr},
        {L"https://", nullptr},
        {L"https://exa mple.com", nullptr},
        {L"file:///etc", nullptr},
        {L"file.sh", nullptr},
        {L"no such folder", nullptr},
    };
    for (const auto& c : cases) {
        opened.clear();
        EXPECT_EQ(ShellOpen(c.target), c.uri != nullptr) << CStringToUtf8(c.target);
        if (c.uri)
            EXPECT_EQ(opened, std::vector<std::string>{c.uri});
        else
            EXPECT_TRUE(opened.empty()) << CStringToUtf8(c.target);
    }
    EXPECT_FALSE(ShellOpen(nullptr));
    opened.clear();
    EXPECT_TRUE(ShellOpen(L"a folder"));
    EXPECT_EQ(opened, std::vector<std::string>{"file://" + (dir / "a%20folder").string()});

    SetUriLauncher([](const std::string&) { return false; });
    EXPECT_FALSE(ShellOpen(L"https://example.com"));
    SetUriLauncher(nullptr);
}

TEST(KXProcessUtilShell, BrowseForFolderGoesThroughTheInstalledPicker)
{
    // With no picker installed the answer is empty, the same as for a cancelled choice.
    EXPECT_EQ(BrowseForFolder(0), L"");
    std::uint64_t seenOwner = 0;
    std::wstring answer = L"/home/player/Games";
    // answer is captured by reference, so clearing it further down changes what the installed
    // picker returns.
    SetFolderPicker([&](std::uint64_t owner) {
        seenOwner = owner;
        return answer;
    });
    EXPECT_EQ(BrowseForFolder(42), L"/home/player/Games");
    EXPECT_EQ(seenOwner, 42u);
    answer.clear(); // cancelled
    EXPECT_EQ(BrowseForFolder(7), L"");
    SetFolderPicker(nullptr);
    EXPECT_EQ(BrowseForFolder(7), L"");
}

TEST_F(KXProcessUtilTest, BringToFrontNeedsAShownUnownedWindow)
{
    KX_REQUIRE_DISPLAY();
    InstallGame("g/game");
    setenv("KX_FAKE_GAME_STAY", "1", 1);
    // A minimised window still counts and is restored, while a hidden window or one owned by
    // another is passed over, so the game appears to have none to raise.
    const struct {
        const char* mode;
        bool expected;
    } cases[] = {{"normal", true}, {"hidden", false}, {"owned", false}, {"iconic", true}};
    // An Xvfb without -noreset restarts when its last client leaves; a connection tried
    // in that moment is refused, so try for a while.
    Display* d = nullptr;
    // Waits at most 200 times 10 ms, about two seconds, for the server to accept a connection.
    for (int i = 0; i < 200 && !d; ++i) {
        d = XOpenDisplay(nullptr);
        if (!d)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(d, nullptr);
    // The connection d stays open through the loop, so the server keeps a client while one game
    // follows another.
    for (const auto& c : cases) {
        setenv("KX_FAKE_GAME_WINDOW", c.mode, 1);
        const KXFakeGameRecord r = Launch(W(Root() / "g/game"), nullptr, nullptr, std::string("r-") + c.mode);
        // Without a window the two rows that expect false would pass for the wrong reason.
        ASSERT_NE(r.window, 0u) << c.mode;
        EXPECT_EQ(BringProcessWindowToFront(r.pid), c.expected) << c.mode;
        if (std::string(c.mode) == "iconic") {
            // The minimised window is shown again.
            XWindowAttributes attrs;
            // Makes sure the server has handled everything sent on this connection before the
            // window's state is read.
            XSync(d, False);
            ASSERT_TRUE(XGetWindowAttributes(d, r.window, &attrs));
            EXPECT_EQ(attrs.map_state, IsViewable);
        }
    }
    XCloseDisplay(d);
    // The test process is alive but has put up no window, so there is nothing to raise.
    EXPECT_FALSE(BringProcessWindowToFront(getpid()));
}

TEST(KXProcessUtilShell, BringToFrontWithoutADisplayIsAFalseNoOp)
{
    // This changes the whole test process, so tests that run after this one find no DISPLAY
    // either.
    unsetenv("DISPLAY");
    EXPECT_FALSE(BringProcessWindowToFront(getpid()));
}
