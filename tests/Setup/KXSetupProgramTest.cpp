/*
 * Runs the built setup program as a child process on a real display, clicks through its dialogs
 * and checks the outcome. RepackedSetup gives the program a small payload, StartSetup launches it,
 * WaitForWindow finds its dialogs by size, and Click and Screenshot work from the geometry found.
 * Progress is followed through the setup's log file, and the fake game, which stands in for the
 * launcher, writes a record of how it was started. Processes are real children of the test, so
 * each one has to be reaped, with Reaper as the fallback when a test stops early.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Config/KXInstallMarker.h"
#include "Config/KXInstallRegistryHelper.h"
#include "Config/KXLauncherRegistry.h"
#include "Setup/KXSetupPayload.h"
#include "Setup/KXSetupPayloadFormat.h"
#include "Setup/KXSetupPayloadWriter.h"
#include "Shell/KXProcessUtil.h"
#include "UIControl/KXSkinScale.h"
#include "common/KXStringUtil.h"
#include "platform/registry/KXRegKey.h"
#include "platform/shell/KXDesktopEntry.h"
#include "support/KXDisplay.h"
#include "support/KXFakeGame.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Reads until the command closes its output and then waits for it to end, so a click or capture is
// finished when this returns. The exit status is dropped, and a command that cannot be started
// gives an empty string.
std::string Run(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        std::array<char, 512> buf;
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
            out.append(buf.data(), n);
        pclose(p);
    }
    return out;
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    // Starts at 1 so that the division in Click is defined for a geometry that was never filled.
    int designWidth = 1;
};

// Waits for a shown window of the process with a dialog of that design size, drawn at the
// screen's scale (1:1 on 1920 x 1080); its design width is kept for the clicks.
bool WaitForWindow(pid_t pid, int designWidth, int designHeight, Geometry& out, std::chrono::milliseconds timeout = 10s)
{
    // The scale is in thousandths and the match is exact, so both sides are computed from the
    // design size. Size is also the only mark: any 323 by 181 dialog of the process matches,
    // whether it is the consent or an alert.
    const int scale = KXSkinScalePermilleFor(KXTestScreenSize());
    const int width = MulDiv(designWidth, scale, 1000);
    const int height = MulDiv(designHeight, scale, 1000);
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        for (const KXRect& r : KXTestShownWindows(pid)) {
            if (r.width == width && r.height == height) {
                out = {r.x, r.y, r.width, r.height, designWidth};
                return true;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// Kills and reaps a child the test started unless the test has reaped it (pid 0).
struct Reaper {
    pid_t pid;
    ~Reaper()
    {
        // A return of 0 means the child still runs. One that has already ended is reaped by this
        // very call and needs no kill. The test for pid > 0 matters because 0 and negative ids
        // address groups of processes.
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// A click at design coordinates of a window, scaled to its size on the screen.
void Click(const Geometry& w, int x, int y)
{
    // One ratio serves both axes. In a window 1140 wide with a design width of 760, x = 650
    // becomes 650 * 1140 / 760 = 975. The pauses let the dialog see the pointer arrive before the
    // button goes down.
    Run("xdotool mousemove " + std::to_string(w.x + x * w.width / w.designWidth) + " " +
        std::to_string(w.y + y * w.width / w.designWidth) + " sleep 0.15 click 1 sleep 0.15");
}

void Screenshot(const Geometry& w, const std::string& name)
{
    const fs::path file = KXTestScreenshotDir() / name;
    Run("import -window root -crop " + std::to_string(w.width) + "x" + std::to_string(w.height) + "+" +
        std::to_string(w.x) + "+" + std::to_string(w.y) + " +repage " + file.string());
    // Run hides a failed capture, so the file's existence is what shows that it worked.
    EXPECT_TRUE(fs::exists(file)) << file;
}

// Keeps everything a test run writes under the temporary root: the setup copy, the earlier
// install, the home folder and the log.
class KXSetupProgramTest : public KXTempDirTest {
protected:
    // The built setup with a payload of the stand-in launcher, a page file and extra files.
    fs::path RepackedSetup(const std::vector<std::pair<std::string, std::string>>& extra = {})
    {
        const fs::path setup = Root() / "KXSetup";
        // copy_file throws when the destination exists, so a test can call this once.
        fs::copy_file(std::string(KX_TEST_BINARY_ROOT) + "/KXSetup", setup);
        KXSetupPayloadWriter writer;
        // The function returns a value, so it has to use EXPECT; the ASSERT macros need a void
        // function.
        EXPECT_TRUE(writer.AddCarriedFile("KXLauncher", KXFakeGameProgram()));
        WriteFile(Root() / "carried/index.html", "<html></html>");
        EXPECT_TRUE(writer.AddCarriedFile("dest/index.html", (Root() / "carried/index.html").string()));
        for (const auto& [rel, source] : extra)
            EXPECT_TRUE(writer.AddCarriedFile(rel, source));
        using namespace KXSetupPayloadFormat;
        writer.SetString(kAppKeyId, "appkey", "1000000000001");
        writer.SetString(kGameNameId, "gamename", "Kestrune");
        writer.SetString(kGameRegPathId, "regeditpath", "SOFTWARE\\olvarisgame\\kestrune");
        // Has to follow the last carried file, because the byte count covers what the writer holds
        // at that moment.
        writer.SetString(kPackageSizeId, "packagesize", std::to_string(writer.CarriedBytes()));
        std::string error;
        EXPECT_TRUE(writer.AppendTo(setup.string(), error)) << error;
        return setup;
    }

    // The environment is changed after the fork, so the test's own stays as it was. The launcher
    // that the setup starts inherits the record path and writes its arguments and folder there.
    // The x11 backend is needed because xdotool works on X windows.
    pid_t StartSetup(const fs::path& setup, const fs::path& record)
    {
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("KX_FAKE_GAME_RECORD", record.c_str(), 1);
            setenv("GDK_BACKEND", "x11", 1);
            execl(setup.c_str(), setup.c_str(), "-loglevel=debug", static_cast<char*>(nullptr));
            // Reached only when exec fails. _exit ends the child without running the test
            // program's exit handlers or flushing its buffers a second time.
            _exit(127);
        }
        return pid;
    }

    // An earlier install whose launcher copy is the fake game.
    fs::path ExistingInstall()
    {
        // The folder name contains a space, so the registry value and the later start of the
        // launcher are also tried with one.
        const fs::path existing = Root() / "games/KX Launcher";
        fs::create_directories(existing);
        fs::copy_file(KXFakeGameProgram(), existing / "KXLauncher.bin");
        KXInstallRegistryHelper previous;
        // The registered path is how the setup learns of this folder, which differs from its
        // default under .local/share.
        previous.launcherPath = existing.wstring();
        previous.gameReg = L"SOFTWARE\\olvarisgame\\kestrune";
        previous.launcherReg = L"SOFTWARE\\KXLauncher";
        previous.uninstallKey = L"{2E9C6569-EC16-43B5-A163-65C2D0FC95B3}";
        previous.appKey = L"1000000000001";
        previous.gameName = L"Kestrune";
        EXPECT_TRUE(previous.ApplyPostInstallRegistry());
        return existing;
    }

    std::string LogText() const { return ReadFile(Root() / "tmp/kxsetup/KXSetup.log"); }

    // Searches the whole log each time, so a line written before the call also counts. It cannot
    // wait for a second occurrence of the same line.
    bool WaitForLog(const std::string& line, std::chrono::milliseconds timeout = 20s) const
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (fs::exists(Root() / "tmp/kxsetup/KXSetup.log") && LogText().find(line) != std::string::npos)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
};

} // namespace

// The real setup, re-packed with a stand-in launcher, clicked through its pages.
TEST_F(KXSetupProgramTest, ClickedThroughItsPagesInstallsAndStartsTheLauncher)
{
    KX_REQUIRE_DISPLAY();
    ASSERT_TRUE(fs::exists(std::string(KX_TEST_BINARY_ROOT) + "/KXSetup"));
    // The stand-in launcher records how it was started; a large file keeps page 2 up a while.
    {
        std::string big(1 << 20, 'x');
        fs::create_directories(Root() / "carried");
        std::ofstream f(Root() / "carried/big.pak", std::ios::binary);
        // Writes 256 blocks of 1 MiB each, which is the 256u << 20 bytes checked after the
        // install.
        for (int i = 0; i < 256; ++i)
            f.write(big.data(), static_cast<std::streamsize>(big.size()));
    }
    const fs::path setup = RepackedSetup({{"locales/big.pak", (Root() / "carried/big.pak").string()}});
    // The bytes are inside the setup by now, so the source is no longer needed and its 256 MiB are
    // given back.
    fs::remove(Root() / "carried/big.pak");

    const fs::path record = Root() / "launcher.record";
    const pid_t pid = StartSetup(setup, record);
    ASSERT_GE(pid, 0);
    Reaper reaper{pid};

    Geometry main;
    ASSERT_TRUE(WaitForWindow(pid, 760, 424, main)) << LogText();
    // A window is listed before its content is sure to be drawn and ready for input, hence the
    // pause before a screenshot or click.
    std::this_thread::sleep_for(500ms);
    const fs::path target = Root() / "home/.local/share/KXLauncher";
    EXPECT_NE(LogText().find("OnInitDialog: first install"), std::string::npos);
    Screenshot(main, "KXSetup_page1.png");

    // Start at logon on; install without the consent first: the consent dialog asks.
    Click(main, 46 + 8, 394 + 8);
    Click(main, 570 + 80, 364 + 24);
    Geometry consent;
    ASSERT_TRUE(WaitForWindow(pid, 323, 181, consent)) << LogText();
    std::this_thread::sleep_for(300ms);
    Screenshot(consent, "KXSetup_consent.png");
    // The install must not have begun while the consent question is open. The confirm click below
    // is what starts it.
    EXPECT_EQ(LogText().find("kxsetup_start"), std::string::npos);
    Click(consent, 196 + 53, 128 + 16);

    ASSERT_TRUE(WaitForLog("updateState state=1")) << LogText();
    EXPECT_NE(LogText().find("event kxsetup_start posted"), std::string::npos);
    // The log line comes with the change of state; the pause gives the page time to be painted.
    std::this_thread::sleep_for(150ms);
    Screenshot(main, "KXSetup_page2.png");
    ASSERT_TRUE(WaitForLog("updateState state=2")) << LogText();
    std::this_thread::sleep_for(200ms);
    Screenshot(main, "KXSetup_page3.png");

    int status = -1;
    // Waits up to 200 * 50 ms = 10 s. If the setup is still running, status keeps its -1, which
    // WIFEXITED does not take for a normal exit.
    for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(50ms);
    reaper.pid = 0;
    ASSERT_TRUE(WIFEXITED(status)) << LogText();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(LogText().find("OnEndLaunchCloseOk"), std::string::npos) << LogText();

    KXFakeGameRecord launched;
    ASSERT_TRUE(KXReadFakeGameRecord(record, launched));
    // The setup hands its own log level on to the launcher, next to the game's key.
    EXPECT_EQ(launched.args, (std::vector<std::string>{"-game=1000000000001", "-loglevel=debug"}));
    // Both paths are made canonical because the temporary root may itself be reached through a
    // link.
    EXPECT_EQ(fs::canonical(launched.cwd), fs::canonical(target));

    struct stat st;
    ASSERT_EQ(stat((target / "KXLauncher").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(fs::file_size(target / "locales/big.pak"), 256u << 20);
    EXPECT_TRUE(KXInstallMarker::IsPresent(target.wstring()));
    KXRegKey entry;
    ASSERT_EQ(KXRegKey::Open(KXRegRoot::kLocalMachine, BuildUninstallKeyPath(L"{2E9C6569-EC16-43B5-A163-65C2D0FC95B3}"),
                             entry),
              KXRegResult::kOk);
    std::wstring location;
    ASSERT_EQ(entry.GetString(L"InstallLocation", location), KXRegResult::kOk);
    EXPECT_EQ(UnquoteInstallLocation(location), target.wstring());
    // The run-on-boot value and the autostart entry both follow from the box ticked on the first
    // page.
    EXPECT_TRUE(ReadRunOnBoot(L"SOFTWARE\\KXLauncher"));
    EXPECT_TRUE(fs::exists(Root() / "home/Desktop/Kestrune.desktop"));
    EXPECT_TRUE(fs::exists(Root() / "home/.config/autostart/KXLauncher_AutoRun_v1.0.0.desktop"));
}

// Over an existing install whose launcher copy still runs: the setup asks, stops it, installs.
TEST_F(KXSetupProgramTest, CoverInstallStopsTheRunningLauncherCopyAfterAsking)
{
    KX_REQUIRE_DISPLAY();
    const fs::path existing = ExistingInstall();
    // The copy runs from inside the install folder, which lets the setup connect the process with
    // the install it is about to cover.
    const pid_t running = fork();
    ASSERT_GE(running, 0);
    if (running == 0) {
        setenv("KX_FAKE_GAME_STAY", "1", 1);
        const std::string exe = (existing / "KXLauncher.bin").string();
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }

    const fs::path record = Root() / "launcher.record";
    const pid_t pid = StartSetup(RepackedSetup(), record);
    ASSERT_GE(pid, 0);
    // Whatever happens, neither the setup nor the running copy outlives the test.
    Reaper setupReaper{pid};
    Reaper runningReaper{running};
    Geometry main;
    ASSERT_TRUE(WaitForWindow(pid, 760, 424, main)) << LogText();
    std::this_thread::sleep_for(500ms);
    EXPECT_NE(LogText().find("OnInitDialog: cover install path=" + existing.string()), std::string::npos) << LogText();
    Screenshot(main, "KXSetup_cover_page1.png");

    // With the consent given beforehand, the next small dialog is the running-process alert and
    // not the consent question, which has the same size.
    Click(main, 46 + 8, 364 + 8); // consent
    Click(main, 570 + 80, 364 + 24);
    Geometry alert;
    ASSERT_TRUE(WaitForWindow(pid, 323, 181, alert)) << LogText();
    std::this_thread::sleep_for(300ms);
    Screenshot(alert, "KXSetup_process_running.png");
    EXPECT_NE(LogText().find("1 blocking process(es)"), std::string::npos);
    Click(alert, 196 + 53, 128 + 16);

    // The copy is the test's child, so after its end it stays a zombie until the waitpid below.
    // The wait therefore has to count an ended but unreaped process as gone.
    ASSERT_TRUE(KXWaitProcessGone(running, 15s)) << "the setup did not stop the running copy\n" << LogText();
    int runningStatus = 0;
    EXPECT_EQ(waitpid(running, &runningStatus, 0), running);
    runningReaper.pid = 0;
    // Shows that a signal ended the copy and that it did not simply exit by itself.
    EXPECT_TRUE(WIFSIGNALED(runningStatus));
    int status = -1;
    for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(WIFEXITED(status)) << LogText();
    // Cleared after the exit is proved, so on a timeout the Reaper still ends the setup.
    setupReaper.pid = 0;
    EXPECT_NE(LogText().find("TryHandleBlockingProcesses: terminated blocking processes"), std::string::npos);
    KXFakeGameRecord launched;
    ASSERT_TRUE(KXReadFakeGameRecord(record, launched));
    // The launcher was started from the earlier folder, so the setup installed over it and not
    // into its default place.
    EXPECT_EQ(fs::canonical(launched.cwd), fs::canonical(existing));
    EXPECT_TRUE(fs::exists(existing / "dest/index.html"));
    EXPECT_TRUE(KXInstallMarker::IsPresent(existing.wstring()));
}

// The launcher copy ends by itself while the alert is up and a later process takes its id:
// the confirm must not end that process.
TEST_F(KXSetupProgramTest, AnIdFoundBeforeTheAlertIsCheckedAgainBeforeTheSignal)
{
    KX_REQUIRE_DISPLAY();
    const fs::path existing = ExistingInstall();
    const fs::path endNow = Root() / "end-now";
    const pid_t running = fork();
    ASSERT_GE(running, 0);
    if (running == 0) {
        // The fake game runs until this file appears, which lets the test choose the moment it
        // ends.
        setenv("KX_FAKE_GAME_WAIT_FILE", endNow.c_str(), 1);
        const std::string exe = (existing / "KXLauncher.bin").string();
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    Reaper endRunning{running};
    // A pid of -1 makes this Reaper do nothing until the second process exists. It also stays that
    // way when the process cannot be placed.
    Reaper endLater{-1};

    const pid_t pid = StartSetup(RepackedSetup(), Root() / "launcher.record");
    ASSERT_GE(pid, 0);
    Geometry main;
    ASSERT_TRUE(WaitForWindow(pid, 760, 424, main)) << LogText();
    std::this_thread::sleep_for(500ms);
    Click(main, 46 + 8, 364 + 8); // consent
    Click(main, 570 + 80, 364 + 24);
    Geometry alert;
    ASSERT_TRUE(WaitForWindow(pid, 323, 181, alert)) << LogText();
    // The setup has now recorded the process id, so what follows happens between finding the
    // process and signalling it.
    EXPECT_NE(LogText().find("1 blocking process(es)"), std::string::npos);

    WriteFile(endNow, "");
    // The kernel can give an id away again only after its process has been reaped, so this wait
    // has to come before the new process.
    ASSERT_EQ(waitpid(running, nullptr, 0), running);
    endRunning.pid = 0;
    const fs::path other = Root() / "elsewhere/player-tool";
    fs::create_directories(other.parent_path());
    fs::copy_file(KXFakeGameProgram(), other);
    // Starts a program from outside the install folder under the very id the setup remembers.
    // Where the system does not allow this, the result is negative and the last check is left out.
    const pid_t later = KXSpawnWithPid(running, {other.string(), "--kxfg-stay"});
    endLater.pid = later;
    if (later < 0)
        std::cerr << "this system does not let a test place a process id: only the ending is checked\n";
    Click(alert, 196 + 53, 128 + 16);

    int status = -1;
    for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(WIFEXITED(status)) << LogText();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The blocking copy is already gone, and the setup still counts the matter as settled and goes
    // on with the install.
    EXPECT_NE(LogText().find("TryHandleBlockingProcesses: terminated blocking processes"), std::string::npos);
    EXPECT_TRUE(KXInstallMarker::IsPresent(existing.wstring()));
    if (later > 0) {
        // Compares the program as well as the id, since a live id alone would not show that it is
        // still the same process.
        EXPECT_TRUE(IsProcessOfProgram(later, other.wstring())) << "the process that took the id still runs";
    }
}

// An install that fails leaves the setup on its first page; closed there, the setup ends
// with a failure status.
TEST_F(KXSetupProgramTest, AFailedInstallEndsWithAFailureStatus)
{
    KX_REQUIRE_DISPLAY();
    // A folder where a carried file must go fails the write.
    const fs::path target = Root() / "home/.local/share/KXLauncher";
    // Creates a folder with the name of a carried file, in the default target the setup will
    // choose.
    fs::create_directories(target / "dest/index.html");
    const pid_t pid = StartSetup(RepackedSetup(), Root() / "launcher.record");
    ASSERT_GE(pid, 0);
    Reaper reaper{pid};
    Geometry main;
    ASSERT_TRUE(WaitForWindow(pid, 760, 424, main)) << LogText();
    std::this_thread::sleep_for(500ms);
    Click(main, 570 + 80, 364 + 24);
    Geometry consent;
    ASSERT_TRUE(WaitForWindow(pid, 323, 181, consent)) << LogText();
    std::this_thread::sleep_for(300ms);
    Click(consent, 196 + 53, 128 + 16);
    // The alert has the same size as the consent dialog. Waiting for this line first makes sure
    // that the window found next is the error alert and not the one just confirmed.
    ASSERT_TRUE(WaitForLog("install error UI err=3")) << LogText();
    Geometry alert;
    ASSERT_TRUE(WaitForWindow(pid, 323, 181, alert)) << LogText();
    std::this_thread::sleep_for(300ms);
    Click(alert, 196 + 53, 128 + 16);
    // Back on the first page: its state shown a second time.
    const auto pageOneShown = [&] {
        const std::string log = LogText();
        const size_t first = log.find("updateState state=0");
        return first != std::string::npos && log.find("updateState state=0", first + 1) != std::string::npos;
    };
    for (int i = 0; i < 500 && !pageOneShown(); ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(pageOneShown()) << LogText();
    std::this_thread::sleep_for(300ms);
    // Closes the setup by the button in the top right corner of the first page.
    Click(main, 720 + 12, 10 + 12);

    int status = -1;
    for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(50ms);
    reaper.pid = 0;
    ASSERT_TRUE(WIFEXITED(status)) << LogText();
    // The status 1 is the setup's own answer: a failed exec would give 127 and a finished install
    // 0.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_FALSE(fs::exists(Root() / "launcher.record")) << "no launcher was started";
}
