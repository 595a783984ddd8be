#pragma once

// Drives the built uninstaller under X: starts it as a shortcut would, finds its copy's
// windows, clicks and photographs them, and lists a folder tree to compare before and after.

#include <gtest/gtest.h>

#include <functional>
#include <limits.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Uninstall/UninstallFixture.h"
#include "platform/sync/KXClock.h"
#include "support/KXDisplay.h"

extern char** environ;

// Runs a test tool (xdotool, import) from an argv vector; its standard output.
inline std::string RunTool(const std::vector<std::string>& args, int* status = nullptr)
{
    int out[2];
    if (pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (rc == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int st = -1;
    if (rc == 0)
        waitpid(pid, &st, 0);
    if (status)
        *status = st;
    return text;
}

inline bool WaitFor(const std::function<bool()>& done, int ms = 15000)
{
    const uint64_t end = KXMonotonicMs() + ms;
    while (KXMonotonicMs() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

struct XWin {
    std::string id;
    int x = 0, y = 0, width = 0, height = 0;
};

// The shown windows of a process, with their places on the screen.
inline std::vector<XWin> WindowsOf(pid_t pid)
{
    std::vector<XWin> windows;
    std::istringstream ids(RunTool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}));
    std::string id;
    while (ids >> id) {
        XWin w;
        w.id = id;
        std::istringstream geometry(RunTool({"xdotool", "getwindowgeometry", "--shell", id}));
        std::string line;
        while (std::getline(geometry, line)) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string k = line.substr(0, eq);
            const int v = std::atoi(line.c_str() + eq + 1);
            if (k == "X")
                w.x = v;
            else if (k == "Y")
                w.y = v;
            else if (k == "WIDTH")
                w.width = v;
            else if (k == "HEIGHT")
                w.height = v;
        }
        if (w.width > 50 && w.height > 50)
            windows.push_back(w);
    }
    return windows;
}

// Files and links below root, relative, leaving out what the test and the system keep for
// themselves (temporary folder, registry files, runtime folder, the test's own log).
inline std::set<std::string> Tree(const fs::path& root)
{
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (rel == "tmp" || rel == "registry" || rel == "run" || rel == "Launch.log") {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_directory() || it->is_symlink())
            out.insert(rel);
    }
    return out;
}

class KXUninstallProgram : public UninstallFixture {
protected:
    void SetUp() override
    {
        UninstallFixture::SetUp();
        if (!KXTestHasDisplay())
            return;
        // What the user had before the launcher came.
        WriteFile(Home() / "notes.txt", "mine");
        WriteFile(Root() / "opt/other/app", "someone else's");
        WriteFile(Desktop() / "Other.desktop", "[Desktop Entry]\nType=Application\nName=o\nExec=/usr/bin/true\n");
        m_before = Tree(Root());
    }

    void TearDown() override
    {
        if (m_copyPid > 0 && kill(m_copyPid, 0) == 0) {
            kill(m_copyPid, SIGKILL);
            KXWaitProcessGone(m_copyPid);
        }
        UninstallFixture::TearDown();
    }

    // The hand-made installed system: the launcher folder with the marker, the real
    // uninstaller in it, the keys, the desktop entries and one game.
    void InstallSystem()
    {
        InstallLauncher();
        fs::copy_file(fs::path(KX_TEST_BINARY_ROOT) / "KXUninstall", Launcher() / "KXUninstall",
                      fs::copy_options::overwrite_existing);
        AddGame({"1001", "SOFTWARE\\Olvaris\\Game1001", Game(), {"bin/game", "data/a.pak"}});
        m_gameFiles = Tree(Root());
        for (auto it = m_gameFiles.begin(); it != m_gameFiles.end();)
            it = it->rfind("games/", 0) == 0 ? std::next(it) : m_gameFiles.erase(it);
    }

    fs::path Game() const { return Root() / "games/kestrune"; }

    // Starts the installed uninstaller from another folder with an extra argument, as a
    // shortcut might, and waits for its copy's window.
    XWin StartUninstaller() { return StartUninstaller(Launcher()); }
    XWin StartUninstaller(const fs::path& launcher)
    {
        fs::create_directories(Root() / "elsewhere");
        pid_t original = -1;
        EXPECT_TRUE(
            KXLaunchProcess(W(launcher / "KXUninstall"), L"-game=1001", W(Root() / "elsewhere").c_str(), &original));
        EXPECT_TRUE(KXWaitProcessGone(original)) << "the installed program hands over and ends";
        fs::path bin;
        EXPECT_TRUE(WaitFor([&] {
            for (const auto& e : fs::directory_iterator(Root() / "tmp"))
                if (e.path().filename().string().rfind("KXUninstall.run.", 0) == 0 &&
                    fs::exists(e.path() / "KXUninstall.bin"))
                    bin = e.path() / "KXUninstall.bin";
            return !bin.empty();
        }));
        std::vector<pid_t> pids;
        EXPECT_TRUE(WaitFor([&] {
            FindProcessIdsByImagePath(W(bin), pids);
            return !pids.empty();
        }));
        if (pids.empty())
            return {};
        m_copyPid = pids[0];
        std::wstring cwd;
        char link[PATH_MAX] = {};
        EXPECT_GT(readlink(("/proc/" + std::to_string(m_copyPid) + "/cwd").c_str(), link, sizeof link - 1), 0);
        EXPECT_EQ(fs::path(link), launcher) << "the copy works in the launcher folder";
        std::vector<XWin> windows;
        EXPECT_TRUE(WaitFor([&] {
            windows = WindowsOf(m_copyPid);
            return !windows.empty();
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return windows.empty() ? XWin{} : WindowsOf(m_copyPid).front();
    }

    // A point of the dialog in design pixels (760 x 424), on the screen.
    static void Click(const XWin& w, int designX, int designY, int designWidth = 760)
    {
        const double scale = static_cast<double>(w.width) / designWidth;
        const int x = w.x + static_cast<int>(designX * scale);
        const int y = w.y + static_cast<int>(designY * scale);
        RunTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        RunTool({"xdotool", "click", "1"});
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }

    static void Screenshot(const XWin& w, const std::string& name)
    {
        const fs::path file = KXTestScreenshotDir() / name;
        fs::create_directories(file.parent_path());
        RunTool({"import", "-window", "root", "-crop",
                 std::to_string(w.width) + "x" + std::to_string(w.height) + "+" + std::to_string(w.x) + "+" +
                     std::to_string(w.y),
                 "+repage", file.string()});
        EXPECT_TRUE(fs::exists(file)) << file;
    }

    // The last page shows once the engine is done; the goodbye button ends the copy, which
    // takes its private folder with it.
    void FinishAndGoodbye(const XWin& w, const std::string& shot)
    {
        ASSERT_TRUE(WaitFor([&] { return ReadLog().find("uninstall worker finished") != std::string::npos; }, 60000))
            << ReadLog();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Screenshot(w, shot);
        Click(w, 650, 360);
        EXPECT_TRUE(KXWaitProcessGone(m_copyPid));
        for (const auto& e : fs::directory_iterator(Root() / "tmp"))
            EXPECT_NE(e.path().filename().string().rfind("KXUninstall.run.", 0), 0u) << "the copy's folder is gone";
    }

    std::string ReadLog() const
    {
        std::ifstream in(Root() / "tmp/kxuninstall/KXUninstall.log", std::ios::binary);
        std::ostringstream log;
        log << in.rdbuf();
        return log.str();
    }

    std::set<std::string> m_before;
    std::set<std::string> m_gameFiles;
    pid_t m_copyPid = -1;
};
