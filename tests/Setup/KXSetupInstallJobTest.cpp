/*
 * Packs small payloads onto a plain file, runs KXSetupInstallJob on them and checks what the job
 * leaves in a temporary home: files, modes, registry values and desktop entries. The fixture's
 * steps have a fixed order: Source or CarryTheSystem fills the shared writer, Pack appends it to
 * the setup file and opens that file as the payload, and a job then reads the payload. The later
 * tests put an obstacle, a link or a bad table in the way and check both the result code and that
 * nothing half done stays behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <signal.h>
#include <sys/stat.h>

#include "Config/KXInstallMarker.h"
#include "Config/KXInstallRegistryHelper.h"
#include "Config/KXLauncherRegistry.h"
#include "Config/KXRegValue.h"
#include "Setup/KXSetupInstallJob.h"
#include "Setup/KXSetupPayload.h"
#include "Setup/KXSetupPayloadWriter.h"
#include "Shell/KXProcessUtil.h"
#include "common/KXStringUtil.h"
#include "platform/registry/KXRegKey.h"
#include "platform/shell/KXDesktopEntry.h"
#include "support/KXFakeGame.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr wchar_t kLauncherReg[] = L"SOFTWARE\\KXLauncher";
constexpr wchar_t kGameReg[] = L"SOFTWARE\\olvarisgame\\kestrune";
constexpr wchar_t kEntry[] = L"{2E9C6569-EC16-43B5-A163-65C2D0FC95B3}";

// Uses lstat, so a link is reported as itself and not as the file it points to. A missing path
// gives 0, which matches no mode the tests expect, so an absent file fails the comparison.
unsigned Mode(const fs::path& p)
{
    struct stat st;
    return lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Holds one writer and one payload per test. The writer keeps its entries between Pack calls, so a
// test can pack an empty setup first and add files later.
class KXSetupInstallJobTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        setup = (Root() / "KXSetup").string();
        WriteFile(setup, "setup program");
        target = Root() / "home/.local/share/KXLauncher";
    }

    // Gives the source file its exact mode whatever the umask is, then carries it under its
    // relative path. The ASSERT returns from this helper alone, which is why the helper is void.
    void Source(const std::string& rel, const std::string& bytes, unsigned mode)
    {
        const fs::path p = Root() / "carried" / rel;
        WriteFile(p, bytes);
        fs::permissions(p, fs::perms(mode), fs::perm_options::replace);
        ASSERT_TRUE(writer.AddCarriedFile(rel, p.string()));
    }

    // What the build carries, in small.
    void CarryTheSystem(const std::string& launcherBytes = "#!/bin/sh\necho launcher\n")
    {
        Source("GameInfo.ini", "\x01\x02 enciphered", 0644);
        Source("KXLauncher", launcherBytes, 0755);
        Source("KXUpdate", "#!/bin/sh\n", 0755);
        // Group write is set here on purpose: the install is expected to turn 0775 into 0755,
        // while the 0600 of games.json has to stay as it is.
        Source("KXUninstall", "#!/bin/sh\n", 0775);
        Source("VTWebviewWindow.so", "module", 0644);
        Source("dest/index.html", "<html></html>", 0644);
        Source("dest/config/games.json", "[]", 0600);
        Source("dest/empty.txt", "", 0644);
    }

    // Appending has to come before Open, because the payload is read back from the finished setup
    // file and not from the writer.
    void Pack()
    {
        std::string error;
        ASSERT_TRUE(writer.AppendTo(setup, error)) << error;
        ASSERT_TRUE(payload.Open(setup)) << payload.Error();
    }

    // The install folder is not set here; it reaches the job as its own argument. The boot task
    // name is filled in even without autorun, so bootAutoRun alone makes the difference.
    KXInstallRegistryHelper Registration(bool autoRun) const
    {
        KXInstallRegistryHelper r;
        r.gameReg = kGameReg;
        r.launcherReg = kLauncherReg;
        r.uninstallKey = kEntry;
        r.displayName = L"Olvaris Launcher";
        r.publisher = L"Olvaris";
        r.appKey = L"1000000000001";
        r.gameName = L"Kestrune";
        r.deviceId = L"00AA";
        r.language = L"cn";
        r.bootAutoRun = autoRun ? 1 : 0;
        r.bootTaskName = L"KXLauncher_AutoRun_v1.0.0";
        return r;
    }

    // Finds temporary files by the .kxsetup- in their names, at any depth. The exists check is
    // needed because the directory iterator throws on a missing folder.
    std::vector<fs::path> Leftovers(const fs::path& dir) const
    {
        std::vector<fs::path> found;
        if (!fs::exists(dir))
            return found;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            if (e.path().filename().string().find(".kxsetup-") != std::string::npos)
                found.push_back(e.path());
        }
        return found;
    }

    KXSetupPayloadWriter writer;
    KXSetupPayload payload;
    std::string setup;
    fs::path target;
};

} // namespace

TEST_F(KXSetupInstallJobTest, InstallsIntoATemporaryHome)
{
    CarryTheSystem();
    Pack();
    // The third file, for example, reports 300 / 8 = 37. The value 100 comes twice: once as 800 /
    // 8 for the last file and once at the end.
    std::vector<int> progress;
    KXSetupInstallJob job(payload, target.wstring(), Registration(true));
    ASSERT_EQ(job.Run([&](int p) { progress.push_back(p); }), KXSetupInstallJob::kOk);

    // 0 first, one step before each of the 8 files (100 / 8 truncated), 100 after the registry.
    EXPECT_EQ(progress, (std::vector<int>{0, 12, 25, 37, 50, 62, 75, 87, 100, 100}));

    const struct {
        const char* rel;
        const char* bytes;
        unsigned mode;
    } files[] = {
        {"GameInfo.ini", "\x01\x02 enciphered", 0644},
        {"KXLauncher", "#!/bin/sh\necho launcher\n", 0755},
        {"KXUpdate", "#!/bin/sh\n", 0755},
        {"KXUninstall", "#!/bin/sh\n", 0755},
        {"VTWebviewWindow.so", "module", 0644},
        {"dest/index.html", "<html></html>", 0644},
        {"dest/config/games.json", "[]", 0600},
        {"dest/empty.txt", "", 0644},
    };
    for (const auto& f : files) {
        EXPECT_EQ(ReadFile(target / f.rel), f.bytes) << f.rel;
        EXPECT_EQ(Mode(target / f.rel), f.mode) << f.rel;
    }
    // A finished install has renamed or removed its temporary files and has set the marker that
    // the failure test below expects to be absent.
    EXPECT_TRUE(Leftovers(target).empty());
    EXPECT_TRUE(KXInstallMarker::IsPresent(target.wstring()));

    KXRegKey entry;
    ASSERT_EQ(KXRegKey::Open(KXRegRoot::kLocalMachine, BuildUninstallKeyPath(kEntry), entry), KXRegResult::kOk);
    std::wstring text;
    ASSERT_EQ(entry.GetString(L"UninstallString", text), KXRegResult::kOk);
    // The command is stored in quotes, so a folder name with spaces still reads as one program
    // path.
    EXPECT_EQ(text, L"\"" + (target / "KXUninstall").wstring() + L"\"");
    ASSERT_EQ(entry.GetString(L"InstallLocation", text), KXRegResult::kOk);
    EXPECT_EQ(UnquoteInstallLocation(text), target.wstring());
    EXPECT_EQ(ReadInstallGameList(kLauncherReg), std::vector<std::wstring>{L"1000000000001"});
    ASSERT_TRUE(ReadRegValue(kGameReg, L"appkey", REG_SZ, text));
    EXPECT_EQ(text, L"1000000000001");

    KXDesktopEntry desktop;
    ASSERT_TRUE(desktop.Load((Root() / "home/Desktop/Kestrune.desktop").string()));
    // The shortcut starts the installed launcher and passes the app key, which ties the desktop
    // entry to the same game as the registry's game list.
    EXPECT_EQ(desktop.Get("Exec"), (target / "KXLauncher").string() + " -game=1000000000001");
    ASSERT_TRUE(desktop.Load((Root() / "home/.local/share/applications/Olvaris/Kestrune.desktop").string()));
    KXDesktopEntry autostart;
    ASSERT_TRUE(autostart.Load((Root() / "home/.config/autostart/KXLauncher_AutoRun_v1.0.0.desktop").string()));
    // A desktop session treats an autostart entry with Hidden=true as absent, so the file's
    // existence alone would not prove that autorun is on.
    EXPECT_EQ(autostart.Get("Hidden"), "false");
    EXPECT_TRUE(ReadRunOnBoot(kLauncherReg));
}

// The obstacle sits at dest/empty.txt, the last of the eight carried files. Seven files have
// therefore been handled when the job fails, and the old KXLauncher and KXUpdate must still be
// there with their old bytes and mode.
TEST_F(KXSetupInstallJobTest, AFailedFileLeavesThePreviousInstallUsable)
{
    // A previous install, longer than the new launcher.
    WriteFile(target / "KXLauncher", "#!/bin/sh\necho old launcher, longer than the new one\n");
    fs::permissions(target / "KXLauncher", fs::perms(0755), fs::perm_options::replace);
    WriteFile(target / "KXUpdate", "old updater");
    CarryTheSystem("#!/bin/sh\nnew\n");
    // Something the setup cannot replace: a folder where a carried file goes.
    fs::create_directories(target / "dest/empty.txt");
    Pack();

    KXSetupInstallJob job(payload, target.wstring(), Registration(false));
    EXPECT_EQ(job.Run({}), KXSetupInstallJob::kWriteFileFailed);
    EXPECT_EQ(ReadFile(target / "KXLauncher"), "#!/bin/sh\necho old launcher, longer than the new one\n");
    EXPECT_EQ(Mode(target / "KXLauncher"), 0755u);
    EXPECT_EQ(ReadFile(target / "KXUpdate"), "old updater");
    EXPECT_TRUE(Leftovers(target).empty());
    // No marker and no game list entry may exist after a failed write, so the registration has to
    // wait until the files are in place.
    EXPECT_FALSE(KXInstallMarker::IsPresent(target.wstring()));
    EXPECT_TRUE(ReadInstallGameList(kLauncherReg).empty());

    // Once the obstacle is gone, the install replaces every file completely.
    fs::remove(target / "dest/empty.txt");
    // The same job object runs again, so a failed run must leave no state that spoils the next.
    // The old launcher was longer than the new one, so writing over it without truncating would
    // leave a tail and fail the comparison.
    ASSERT_EQ(job.Run({}), KXSetupInstallJob::kOk);
    EXPECT_EQ(ReadFile(target / "KXLauncher"), "#!/bin/sh\nnew\n");
    EXPECT_EQ(ReadFile(target / "KXUpdate"), "#!/bin/sh\n");
}

TEST_F(KXSetupInstallJobTest, ALinkInsideTheFolderCannotCarryAFileOut)
{
    fs::create_directories(Root() / "outside");
    fs::create_directories(target);
    // The install folder's dest is a link, so a plain write to dest/index.html would land in the
    // folder outside. KXLauncher comes earlier in the table and must not remain either.
    fs::create_directory_symlink(Root() / "outside", target / "dest");
    CarryTheSystem();
    Pack();
    KXSetupInstallJob job(payload, target.wstring(), Registration(false));
    EXPECT_EQ(job.Run({}), KXSetupInstallJob::kWriteFileFailed);
    EXPECT_TRUE(fs::is_empty(Root() / "outside"));
    EXPECT_FALSE(fs::exists(target / "KXLauncher"));
}

// Nor a folder for it: nothing is created outside before the file is refused.
TEST_F(KXSetupInstallJobTest, ALinkInsideTheFolderCannotCarryAFolderOut)
{
    fs::create_directories(Root() / "outside");
    fs::create_directories(target);
    fs::create_directory_symlink(Root() / "outside", target / "lnk");
    // This is the single carried file and its parent folder does not exist yet, so creating
    // parents before checking the path would make made-outside beyond the link.
    Source("lnk/made-outside/f", "x", 0644);
    Pack();
    KXSetupInstallJob job(payload, target.wstring(), Registration(false));
    EXPECT_EQ(job.Run({}), KXSetupInstallJob::kWriteFileFailed);
    EXPECT_TRUE(fs::is_empty(Root() / "outside"));
}

TEST_F(KXSetupInstallJobTest, TableAndPathFailuresHaveTheirCodes)
{
    Pack(); // no carried files: no table
    EXPECT_EQ(KXSetupInstallJob(payload, target.wstring(), Registration(false)).Run({}),
              KXSetupInstallJob::kReadFileListFailed);
    // The payload still has no table at this point, yet the result is the path error: a blank path
    // is checked before the table is read.
    EXPECT_EQ(KXSetupInstallJob(payload, L"  ", Registration(false)).Run({}), KXSetupInstallJob::kEmptyInstallPath);
    EXPECT_FALSE(fs::exists(target));

    // A table with a record that leaves the install folder is refused whole.
    std::string table(2 * 264, '\0');
    // Each record is 264 bytes: a four-byte id, low byte first, then 260 bytes of path. The zero
    // fill supplies the upper id bytes and the path's terminator. The second record starts at 264,
    // so its path starts at 268.
    table[0] = static_cast<char>(189);
    std::memcpy(table.data() + 4, "KXLauncher", 10);
    table[264] = static_cast<char>(190);
    std::memcpy(table.data() + 268, "..\\evil", 7);
    KXSetupPayloadWriter bad;
    // The table goes in by hand under id 188, since the test needs a path that AddCarriedFile is
    // not asked to produce. Both files have data, so the path is the reason for the refusal.
    bad.AddBytes(188, "INFO", table);
    bad.AddBytes(189, "KXLauncher", "x");
    bad.AddBytes(190, "..\\evil", "x");
    std::string error;
    ASSERT_TRUE(bad.AppendTo(setup, error));
    ASSERT_TRUE(payload.Open(setup));
    EXPECT_EQ(KXSetupInstallJob(payload, target.wstring(), Registration(false)).Run({}),
              KXSetupInstallJob::kReadFileListFailed);
    EXPECT_FALSE(fs::exists(target / "KXLauncher"));
    // This is where ..\evil would end up when resolved from the install folder.
    EXPECT_FALSE(fs::exists(Root() / "home/.local/share/evil"));

    CarryTheSystem();
    Pack();
    KXInstallRegistryHelper noKey = Registration(false);
    // With a good payload and path, the empty app key lets the job get past the files and fail at
    // the registration.
    noKey.appKey.clear();
    EXPECT_EQ(KXSetupInstallJob(payload, target.wstring(), noKey).Run({}), KXSetupInstallJob::kRegistryFailed);
    EXPECT_STREQ(KXSetupInstallJob::ResultWord(4), "apply_post_install_registry_failed");
    // A number without a result of its own gives a fixed word instead of a null pointer.
    EXPECT_STREQ(KXSetupInstallJob::ResultWord(9), "unknown");
}
