#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "Repair/KXRepairScenario.h"
#include "platform/draw/KXImage.h"
#include "platform/process/KXChildProcess.h"
#include "Shell/KXProcessUtil.h"
#include "common/KXStringUtil.h"
#include "support/KXDisplay.h"
#include "support/KXFakeGame.h"
#include "support/KXLoopbackServer.h"
#include "support/KXServerFixture.h"
#include "support/KXTempDir.h"

// X11 last: its macros (Success, None) clash with names of ours.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>
#undef Status

namespace fs = std::filesystem;
using KXEngine::KXRepairScenario;

namespace {

// Given to the launcher and expected again in the records, which shows that the argument survives
// the trip through the updater.
constexpr const char* kGame = "-game=1234567890123";

// A file that cannot be opened gives an empty string, the same as an empty file. That lets tests
// poll a log that does not exist yet, but it is also why SetUp asserts that both programs were
// read.
std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Asks every 50 ms and once more after the deadline, so a condition that came true during the last
// sleep still counts. The time spent inside the condition itself is not limited.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// Taken from direct children of the root window, so x and y are screen coordinates that Click can
// use as they are.
struct ScreenRect {
    int x = 0, y = 0, w = 0, h = 0;
};

// The real X server: finds the updater's windows, reads the screen and clicks.
class XScreen {
public:
    // Takes the display from the environment. The fixture builds its screen before SetUp runs, so
    // the pointer is null when there is no display. Only the destructor allows for that; the other
    // methods rely on SetUp having skipped the test.
    XScreen() : m_dpy(XOpenDisplay(nullptr)) {}
    ~XScreen()
    {
        if (m_dpy)
            XCloseDisplay(m_dpy);
    }
    // A shown top-level window whose size has the ratio w:h (the skins scale with the screen).
    bool FindWindow(int w, int h, ScreenRect& out)
    {
        Window window = 0;
        return FindWindow(w, h, out, window);
    }
    // Asks that window to close, as a window manager's close button does.
    bool CloseWindow(int w, int h)
    {
        ScreenRect rect;
        Window window = 0;
        if (!FindWindow(w, h, rect, window))
            return false;
        // This only asks: the program gets a WM_DELETE_WINDOW message and decides itself what
        // closing means, so its cancel path runs. Format 32 makes data.l the valid part of the
        // message.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_dpy, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_dpy, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        const bool sent = XSendEvent(m_dpy, window, False, NoEventMask, &event) != 0;
        // XSendEvent only fills the connection's buffer, and nothing else here need talk to the
        // server soon, so the flush is what gets the request out.
        XFlush(m_dpy);
        return sent;
    }
    bool FindWindow(int w, int h, ScreenRect& out, Window& window)
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_dpy, DefaultRootWindow(m_dpy), &root, &parent, &children, &count))
            return false;
        bool found = false;
        // XQueryTree lists children from bottom to top, so walking backwards finds the topmost
        // match first.
        for (unsigned i = count; i-- > 0 && !found;) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(m_dpy, children[i], &a) || a.map_state != IsViewable || a.height <= 0)
                continue;
            // Compares the ratios without dividing and lets the height be about 2 pixels off. For
            // 360x128, a 540x192 window gives 540*128 - 192*360 = 0 and fits; 540x195 gives -1080,
            // beyond the limit of 720. Windows narrower than half the design width are refused, so
            // a tiny window of the same shape does not match.
            if (std::abs(a.width * h - a.height * w) <= w * 2 && a.width >= w / 2) {
                out = {a.x, a.y, a.width, a.height};
                window = children[i];
                found = true;
            }
        }
        if (children)
            XFree(children);
        return found;
    }
    // Sends real pointer input, which goes to whatever window lies on top at that point. The
    // flushes and pauses keep move, press and release apart, so that the program can take in the
    // pointer's new place before the button goes down.
    void Click(int x, int y)
    {
        XTestFakeMotionEvent(m_dpy, -1, x, y, 0);
        XFlush(m_dpy);
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        XTestFakeButtonEvent(m_dpy, 1, True, 0);
        XFlush(m_dpy);
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        XTestFakeButtonEvent(m_dpy, 1, False, 0);
        XFlush(m_dpy);
    }
    bool Screenshot(const char* name, const ScreenRect& r) { return KXSaveScreenshot(m_dpy, name, r.x, r.y, r.w, r.h); }

private:
    Display* m_dpy;
};

// A launcher folder at version 1 with the stand-in launcher and the real updater, and the
// loopback server at version 2: a changed launcher program, a changed and an added file, an
// obsolete one, an unchanged one.
class KXUpdateEndToEnd : public KXTempDirTest {
protected:
    void SetUp() override
    {
        // The macro returns from SetUp at once, so m_dir stays empty. TearDown still runs after a
        // skip and takes the empty path as a sign that there are no processes to look for.
        if (!KXTestHasDisplay())
            GTEST_SKIP() << "no X display (run through scripts/test.sh)";
        KXTempDirTest::SetUp();
        m_dir = Root() / "launcher";
        const std::string launcher = Slurp(std::string(KX_TEST_HELPER_DIR) + "/kx_fake_launcher");
        const std::string updater = Slurp(std::string(KX_TEST_BINARY_ROOT) + "/KXUpdate");
        ASSERT_FALSE(launcher.empty());
        ASSERT_FALSE(updater.empty());
        // Bytes after the end of a program image do not stop it from running, so one helper
        // program serves as two builds that differ on disk. KXLauncher must stay the first entry
        // in both lists, as tests read its bytes through index 0.
        m_v1 = {{"KXLauncher", launcher + "\nKXFAKE_BUILD:v1\n"},
                {"KXUpdate", updater},
                {"config/settings.txt", "volume=3"},
                {"old.txt", "only in version 1"},
                {"same.txt", "in both versions"}};
        // The order matters: tests that slow down big.dat expect KXLauncher and added/new.txt to
        // be in place by the time it is requested. KXUpdate has the same bytes as in version 1.
        m_v2 = {{"KXLauncher", launcher + "\nKXFAKE_BUILD:v2\n"},
                {"KXUpdate", updater},
                {"added/new.txt", "new in version 2"},
                {"big.dat", std::string(512 * 1024, 'b')},
                {"config/settings.txt", "volume=7"},
                {"same.txt", "in both versions"}};
        KXWriteLocalFolder(KXRepairScenario::LauncherUpdate, m_dir, {}, "1", m_v1);
        // Both programs are laid down from byte strings, so their execute bits are set here;
        // neither could be started without them.
        chmod((m_dir / "KXLauncher").c_str(), 0755);
        chmod((m_dir / "KXUpdate").c_str(), 0755);
        // Kept before any updater runs, so that tests of a failed or cancelled update can demand
        // the old list back byte for byte.
        m_oldList = Slurp(m_dir / "GameInfo.ini");
        KXWriteServerTree(Root() / "server", KXRepairScenario::LauncherUpdate, "2", m_v2);
        m_server.ServeFolder(Root() / "server");
        WriteFile(m_dir / "launcher.ini", "[Launcher]\nupdateUrl1=" + m_server.MirrorUrl(1) + "\nupdateUrl2=" +
                                              m_server.MirrorUrl(2) + "\nupdateUrl3=" + m_server.MirrorUrl(3) + "\n");
        // Set in the test process so that child processes inherit them. Each SetUp overwrites the
        // values, which points the record file into the current test's own folder.
        setenv("KX_FAKE_LAUNCHER_RECORD", (Root() / "starts.txt").c_str(), 1);
        setenv("KX_FAKE_LAUNCHER_HANDOFF", "1", 1);
        setenv("KX_FAKE_LAUNCHER_LINGER_MS", "1500", 1);
    }

    // A failed case must not leave an updater waiting on its alert.
    void TearDown() override
    {
        // Processes are found by the path of their program inside this test's folder, so the same
        // programs running elsewhere are left alone. The updaters come before the launcher in the
        // list because a live updater could start another launcher.
        if (!m_dir.empty()) {
            for (const char* name : {"KXUpdate.bin", "KXUpdate", "KXLauncher"}) {
                std::vector<pid_t> pids;
                FindProcessIdsByImagePath(Utf8StringToCString((m_dir / name).string()), pids);
                for (pid_t pid : pids)
                    kill(pid, SIGKILL);
            }
        }
        KXTempDirTest::TearDown();
    }

    // The launcher as a player starts it; it hands over to the updater and ends.
    void StartLauncher()
    {
        // Returns once the launcher has ended, while the updater it started goes on by itself. A
        // failed ASSERT_TRUE leaves only this helper, not the test that called it; such a test
        // then fails at its own next wait.
        KXChildProcess launcher;
        KXChildProcess::Options options;
        options.workingDir = m_dir.string();
        ASSERT_TRUE(launcher.Start({(m_dir / "KXLauncher").string(), kGame}, options));
        launcher.Wait();
    }

    std::vector<std::string> Records() const
    {
        std::vector<std::string> lines;
        std::ifstream in(Root() / "starts.txt");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // A launcher that hands over leaves two lines, a start and an exit, and the one the updater
    // starts leaves one more. A full round is therefore 3 lines, two rounds are 6, and a round
    // whose updater was killed adds only 2.
    bool WaitForRecords(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(90)) const
    {
        return WaitUntil([&] { return Records().size() >= count; }, timeout);
    }
    // Searches the whole log, so a line from an earlier run in the same test matches too. Wait
    // only for text that the run in question is the first to write.
    bool LogHas(const std::string& text) const { return Slurp(m_dir / "Launch.log").find(text) != std::string::npos; }
    // Compares the end of the path, so callers need not name the folders before it. The length
    // check must come first, because the unsigned subtraction would wrap around for a path shorter
    // than the tail.
    bool Requested(const std::string& tail) const
    {
        for (const auto& r : m_server.Requests())
            if (r.path.size() >= tail.size() && r.path.compare(r.path.size() - tail.size(), tail.size(), tail) == 0)
                return true;
        return false;
    }
    // Clicks the failure alert's confirm button until the launcher has recorded this many
    // starts and ends.
    bool ConfirmAlertUntilStarts(const ScreenRect& alert, size_t records)
    {
        // The button's centre in the 323x181 design is 196+53=249 across and 128+16=144 down,
        // scaled to the real window. An alert 646 wide at x=100 gives 100 + 249*646/323 = 598.
        // Multiplying before dividing keeps the integer result exact to a pixel.
        const int cx = alert.x + (196 + 53) * alert.w / 323;
        const int cy = alert.y + (128 + 16) * alert.h / 181;
        return WaitUntil(
            [&] {
                // The records are read before each click, so no further click is sent once the
                // launcher has started. Clicking again every half second covers an alert that is
                // not yet taking input.
                if (Records().size() >= records)
                    return true;
                m_screen.Click(cx, cy);
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                return Records().size() >= records;
            },
            std::chrono::seconds(20));
    }
    // Compares with EXPECT_TRUE so that a failure prints the file's name and not a whole program's
    // bytes. Files named in neither list go unnoticed. The backup folder has to be gone after a
    // finished update and after a restored one alike.
    void ExpectFolder(const KXFixtureFiles& files, const std::vector<std::string>& absent)
    {
        for (const KXFixtureFile& f : files)
            EXPECT_TRUE(Slurp(m_dir / f.path) == f.bytes) << f.path;
        for (const std::string& a : absent)
            EXPECT_FALSE(fs::exists(m_dir / a)) << a;
        EXPECT_FALSE(fs::exists(m_dir / "temp_launcher/backup"));
    }

    fs::path m_dir;
    KXFixtureFiles m_v1;
    KXFixtureFiles m_v2;
    std::string m_oldList;
    KXLoopbackServer m_server;
    XScreen m_screen;
};

TEST_F(KXUpdateEndToEnd, LauncherFolderIsUpdatedAndTheNewLauncherStarted)
{
    // The big file trickles, so the dialog is seen at work.
    m_server.SetFault("LauncherVersion/Launcher_2/big.dat", KXHttpFault::Trickle(16 * 1024, 60));
    struct stat before {};
    ASSERT_EQ(stat((m_dir / "KXLauncher").c_str(), &before), 0);
    // Reads the old file later through this handle, to show that nothing was written into it. The
    // open handle also keeps the old inode in use, so its number cannot be given to the new file
    // and the inode comparison below stays meaningful.
    std::ifstream heldOpen(m_dir / "KXLauncher", std::ios::binary);

    StartLauncher();
    ScreenRect dialog;
    // The request shows that the update is under way, and the window that its dialog is up; either
    // alone could come first.
    ASSERT_TRUE(WaitUntil([&] { return Requested("big.dat") && m_screen.FindWindow(360, 128, dialog); },
                          std::chrono::seconds(60)));
    // Gives the dialog time to paint before the picture is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_TRUE(m_screen.Screenshot("KXUpdate_dialog_updating.png", dialog));

    ASSERT_TRUE(WaitForRecords(3));
    const std::vector<std::string> records = Records();
    EXPECT_EQ(records[0], std::string("start build=v1 args=") + kGame);
    // The updater replaced nothing while the old launcher still ran.
    EXPECT_EQ(records[1], "exit disk=v1");
    // The record joins arguments with a bar: the updater passes on the one it was given and adds
    // its own.
    EXPECT_EQ(records[2], std::string("start build=v2 args=") + kGame + "|-runByupdate=1");
    EXPECT_EQ(records.size(), 3u);

    ExpectFolder(m_v2, {"old.txt"});
    EXPECT_EQ(Slurp(m_dir / "GameInfo.ini"), Slurp(Root() / "server/LauncherVersion/Launcher_2/GameInfo.ini"));
    // File contents from a server carry no execute bit, so the updater has to see to the mode
    // itself. KXUpdate, set to 0755 in SetUp, is the measure.
    EXPECT_TRUE(fs::status(m_dir / "KXLauncher").permissions() == fs::status(m_dir / "KXUpdate").permissions());
    // Replaced by rename: the old program file is untouched under its old inode.
    struct stat after {};
    ASSERT_EQ(stat((m_dir / "KXLauncher").c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    std::ostringstream heldBytes;
    heldBytes << heldOpen.rdbuf();
    const std::string held = heldBytes.str();
    EXPECT_TRUE(held == m_v1[0].bytes);
    // The copy the updater runs from stays in the folder after a finished update.
    EXPECT_TRUE(fs::exists(m_dir / "KXUpdate.bin"));
}

TEST_F(KXUpdateEndToEnd, FailedUpdateStartsTheOldLauncherAndTheNextStartUpdates)
{
    // The launcher program is already replaced when the server stops serving a later file.
    m_server.SetFault("LauncherVersion/Launcher_2/added/new.txt", KXHttpFault::Status(500));
    StartLauncher();
    // The tests tell three failing results apart: 1 for a list without the programs, 2 for a
    // cancelled update and 3 for a file that could not be fetched midway.
    ASSERT_TRUE(WaitUntil([&] { return LogHas("CKXUpdateDlg::OnFinished result=3"); }, std::chrono::seconds(90)));
    ScreenRect alert;
    ASSERT_TRUE(WaitUntil([&] { return m_screen.FindWindow(323, 181, alert); }, std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(m_screen.Screenshot("KXUpdate_alert_failed.png", alert));
    ASSERT_TRUE(ConfirmAlertUntilStarts(alert, 3));
    std::vector<std::string> records = Records();
    EXPECT_EQ(records[1], "exit disk=v1");
    // The extra argument is there after a failed update too, so it tells only who started the
    // launcher and not that the update worked.
    EXPECT_EQ(records[2], std::string("start build=v1 args=") + kGame + "|-runByupdate=1");
    ExpectFolder(m_v1, {});
    EXPECT_EQ(Slurp(m_dir / "GameInfo.ini"), m_oldList);

    // The server is well again: the next start of the launcher updates the folder fully.
    m_server.ClearFaults();
    StartLauncher();
    ASSERT_TRUE(WaitForRecords(6));
    // The record file grows across both starts: entries 0 to 2 belong to the failed round, 3 to 5
    // to this one. Entry 3 being v1 shows that the restored launcher is the one that ran.
    records = Records();
    EXPECT_EQ(records[3], std::string("start build=v1 args=") + kGame);
    EXPECT_EQ(records[5], std::string("start build=v2 args=") + kGame + "|-runByupdate=1");
    ExpectFolder(m_v2, {"old.txt"});
}

TEST_F(KXUpdateEndToEnd, ClosingTheDialogMidUpdatePutsTheOldFolderBackAndStartsTheOldLauncher)
{
    // These lie outside the launcher folder, to show that undoing an update and clearing up delete
    // nothing beyond it.
    const fs::path sentinels[] = {Root() / "home/sentinel.txt", Root() / "sentinel.txt", Root() / "tmp/sentinel.txt"};
    for (const fs::path& sentinel : sentinels)
        WriteFile(sentinel, "keep");
    // By the big file the launcher program and the added file are replaced, the obsolete gone.
    m_server.SetFault("LauncherVersion/Launcher_2/big.dat", KXHttpFault::Trickle(4 * 1024, 100));
    StartLauncher();
    ScreenRect dialog;
    ASSERT_TRUE(WaitUntil([&] { return Requested("big.dat") && m_screen.FindWindow(360, 128, dialog); },
                          std::chrono::seconds(60)));
    // The folder must really be half updated before the dialog is closed; otherwise there would be
    // nothing to put back and the checks below would pass without proving anything.
    ASSERT_EQ(Slurp(m_dir / "KXLauncher"), m_v2[0].bytes);
    ASSERT_FALSE(fs::exists(m_dir / "old.txt"));
    ASSERT_TRUE(m_screen.CloseWindow(360, 128));

    ASSERT_TRUE(WaitForRecords(3));
    // The launcher can write its record before the updater logs that it started it, so the log
    // line needs a wait of its own.
    ASSERT_TRUE(WaitUntil([&] { return LogHas("CKXUpdateDlg::RestartLauncher started=1"); }, std::chrono::seconds(10)));
    const std::vector<std::string> records = Records();
    EXPECT_EQ(records[0], std::string("start build=v1 args=") + kGame);
    EXPECT_EQ(records[1], "exit disk=v1");
    EXPECT_EQ(records[2], std::string("start build=v1 args=") + kGame + "|-runByupdate=1");
    EXPECT_EQ(records.size(), 3u);
    EXPECT_TRUE(LogHas("CKXUpdateDlg::OnCancel cancelling the running update"));
    EXPECT_TRUE(LogHas("CKXUpdateDlg::OnFinished result=2"));

    // The updater ends by itself: no alert waits for a click.
    std::vector<pid_t> updaters;
    ASSERT_TRUE(WaitUntil(
        [&] {
            // Emptied on each try, so that only processes found this time count.
            updaters.clear();
            FindProcessIdsByImagePath(Utf8StringToCString((m_dir / "KXUpdate.bin").string()), updaters);
            return updaters.empty();
        },
        std::chrono::seconds(10)));

    // The old folder byte for byte, its list too, and nothing of the transfers left.
    ExpectFolder(m_v1, {});
    EXPECT_EQ(Slurp(m_dir / "GameInfo.ini"), m_oldList);
    // rfind with position 0 tests only the start of the name: it gives 0 for a name with this
    // prefix and npos for others.
    for (const auto& item : fs::recursive_directory_iterator(Root()))
        EXPECT_NE(item.path().filename().string().rfind("~Mo.temp.", 0), 0u) << item.path();
    for (const fs::path& sentinel : sentinels)
        EXPECT_EQ(Slurp(sentinel), "keep") << sentinel;
}

TEST_F(KXUpdateEndToEnd, AListWithoutTheProgramsIsAFailedUpdateAndTheOldLauncherStarts)
{
    // The server's version 2 names neither the launcher nor the updater.
    fs::remove_all(Root() / "server");
    KXWriteServerTree(Root() / "server", KXRepairScenario::LauncherUpdate, "2",
                      {{"config/settings.txt", "volume=7"}, {"same.txt", "in both versions"}});
    StartLauncher();
    ASSERT_TRUE(WaitUntil([&] { return LogHas("CKXUpdateDlg::OnFinished result=1"); }, std::chrono::seconds(90)));
    EXPECT_TRUE(LogHas("KXRepairFlow::Run server list lacks file=KXLauncher scenario=LauncherUpdate"));
    ScreenRect alert;
    ASSERT_TRUE(WaitUntil([&] { return m_screen.FindWindow(323, 181, alert); }, std::chrono::seconds(10)));
    ASSERT_TRUE(ConfirmAlertUntilStarts(alert, 3));
    const std::vector<std::string> records = Records();
    EXPECT_EQ(records[1], "exit disk=v1");
    EXPECT_EQ(records[2], std::string("start build=v1 args=") + kGame + "|-runByupdate=1");
    ExpectFolder(m_v1, {});
    EXPECT_EQ(Slurp(m_dir / "GameInfo.ini"), m_oldList);
}

TEST_F(KXUpdateEndToEnd, UpdaterKilledMidUpdateIsFinishedByTheNextStart)
{
    m_server.SetFault("LauncherVersion/Launcher_2/big.dat", KXHttpFault::Trickle(4 * 1024, 100));
    StartLauncher();
    // By the big file the launcher program and the added file are in place, the obsolete gone.
    ASSERT_TRUE(WaitUntil([&] { return Requested("big.dat"); }, std::chrono::seconds(60)));
    std::vector<pid_t> pids;
    FindProcessIdsByImagePath(Utf8StringToCString((m_dir / "KXUpdate.bin").string()), pids);
    // The next line needs exactly one process: with none there would be no pid to kill, and with
    // two the update could go on.
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_EQ(kill(pids[0], SIGKILL), 0);
    // An updater gives way to another one that still works on the folder, so the next start has to
    // wait until this one is gone.
    ASSERT_TRUE(KXWaitProcessGone(pids[0]));
    // SIGKILL leaves the updater no chance to clear up, so the backup is still there for the next
    // run to find.
    EXPECT_TRUE(fs::exists(m_dir / "temp_launcher/backup"));

    m_server.ClearFaults();
    StartLauncher();
    // Two lines come from the first start, whose updater was killed before it could start a
    // launcher, and three from the second.
    ASSERT_TRUE(WaitForRecords(5));
    const std::vector<std::string> records = Records();
    EXPECT_EQ(records[0], std::string("start build=v1 args=") + kGame);
    EXPECT_EQ(records[1], "exit disk=v1");
    // The half-updated folder already held the new launcher program, which handed over again.
    EXPECT_EQ(records[2], std::string("start build=v2 args=") + kGame);
    EXPECT_EQ(records[4], std::string("start build=v2 args=") + kGame + "|-runByupdate=1");
    ExpectFolder(m_v2, {"old.txt"});
    EXPECT_TRUE(LogHas("KXLauncherFolderBackup::RestoreLeftover"));
}

TEST_F(KXUpdateEndToEnd, FailedSelfCopyRunsTheUpdateInPlace)
{
    // A folder where the copy must go cannot be replaced by it.
    WriteFile(m_dir / "KXUpdate.bin" / "stuck", "x");
    // KXUpdate.bin is now a folder with a file in it, which a plain delete refuses, so the updater
    // cannot put its copy there.
    StartLauncher();
    ASSERT_TRUE(WaitForRecords(3));
    EXPECT_EQ(Records()[2], std::string("start build=v2 args=") + kGame + "|-runByupdate=1");
    ExpectFolder(m_v2, {"old.txt"});
    // The folder would look the same after a normal run; this line shows that the update took the
    // other way.
    EXPECT_TRUE(LogHas("runbin failed to delete existing bin, running in place"));
}

// Updaters started for one folder while one works (at the same moment, later, or its
// running copy started again): one update runs, the others end, and the launcher starts once.
TEST_F(KXUpdateEndToEnd, OneUpdaterPerFolder)
{
    m_server.SetFault("LauncherVersion/Launcher_2/big.dat", KXHttpFault::Trickle(16 * 1024, 60));
    const std::wstring folder = Utf8StringToCString(m_dir.string());
    // Starts updaters directly, without a launcher. The records therefore hold no start and exit
    // of an old launcher, only the single start made by the updater at the end.
    const auto start = [&](const char* program, const wchar_t* args) {
        ASSERT_TRUE(KXLaunchProcess(Utf8StringToCString((m_dir / program).string()), args, folder.c_str()));
    };
    start("KXUpdate", L"-game=1234567890123");
    start("KXUpdate", L"-game=1234567890123");
    ASSERT_TRUE(WaitUntil([&] { return Requested("big.dat"); }, std::chrono::seconds(60)));
    // By now big.dat is being sent slowly, so this start and the next meet an updater in the
    // middle of its work.
    start("KXUpdate", L"-game=1234567890123");
    start("KXUpdate.bin", L"-game=1234567890123 -runbin");
    ASSERT_TRUE(WaitForRecords(1));
    const auto updatersGone = [&] {
        for (const char* name : {"KXUpdate", "KXUpdate.bin"}) {
            std::vector<pid_t> pids;
            FindProcessIdsByImagePath(Utf8StringToCString((m_dir / name).string()), pids);
            if (!pids.empty())
                return false;
        }
        return true;
    };
    // The records are compared only after the last updater has gone, since one still running could
    // start a second launcher after the check.
    ASSERT_TRUE(WaitUntil(updatersGone, std::chrono::seconds(30)));
    EXPECT_EQ(Records(), std::vector<std::string>{std::string("start build=v2 args=") + kGame + "|-runByupdate=1"});
    ExpectFolder(m_v2, {"old.txt"});
    EXPECT_EQ(Slurp(m_dir / "GameInfo.ini"), Slurp(Root() / "server/LauncherVersion/Launcher_2/GameInfo.ini"));
    const std::string log = Slurp(m_dir / "Launch.log");
    size_t ended = 0;
    for (size_t at = log.find("another updater runs for this folder"); at != std::string::npos;
         at = log.find("another updater runs for this folder", at + 1))
        ++ended;
    // Four updaters were started and one does the work, so three have to report that they gave
    // way.
    EXPECT_EQ(ended, 3u) << log;
    size_t downloads = 0;
    // The folder would look right even if two updaters had done the same work; a second GET for
    // big.dat would give them away.
    for (const auto& r : m_server.Requests())
        downloads += r.method == "GET" && r.path.find("big.dat") != std::string::npos ? 1 : 0;
    EXPECT_EQ(downloads, 1u) << "only one updater fetched the files";
}

} // namespace
