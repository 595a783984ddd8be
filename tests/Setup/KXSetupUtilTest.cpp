#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <map>
#include <set>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Setup/KXSetupPayload.h"
#include "Setup/KXSetupPayloadWriter.h"
#include "Setup/KXSetupUtil.h"
#include "common/KXStringUtil.h"
#include "support/KXFakeGame.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;

namespace {

class KXSetupUtilTest : public KXTempDirTest {};

// A fake /proc and /sys: disks with partitions as sysfs lays them out, and their mounts.
class KXDefaultInstallFolderTest : public KXTempDirTest {
protected:
    fs::path Sys() const { return Root() / "sys"; }

    // A relative target is resolved from the folder that holds the link, not from the current
    // folder. The parent folders are made first because creating a link does not create them.
    static void Link(const fs::path& link, const fs::path& target)
    {
        fs::create_directories(link.parent_path());
        fs::create_directory_symlink(target, link);
    }

    // The partition's folder lies inside its disk's folder, as in sysfs: class/block/sda1 leads to
    // devices/sda/sda1, and one level up are the removable and queue files of sda. Code that goes
    // from a mounted partition to its disk depends on this nesting.
    void AddDisk(const std::string& disk, const std::string& partition, const char* removable)
    {
        const fs::path dir = Sys() / "devices" / disk;
        WriteFile(dir / "queue" / "rotational", "1\n");
        WriteFile(dir / "removable", std::string(removable) + "\n");
        Link(Sys() / "block" / disk, fs::path("..") / "devices" / disk);
        Link(Sys() / "class" / "block" / disk, fs::path("../..") / "devices" / disk);
        // In sysfs this file exists for partitions only, which tells sda1 from a whole disk.
        WriteFile(dir / partition / "partition", "1\n");
        Link(Sys() / "class" / "block" / partition, fs::path("../..") / "devices" / disk / partition);
    }

    // The callbacks capture this, so the returned sources must not be used after the fixture is
    // gone. Only sdd is marked removable; the other three disks are alike, which leaves mount
    // options, space and write permission to decide between them.
    KXInstallPlaceSources Sources(const std::string& mounts)
    {
        AddDisk("sda", "sda1", "0");
        AddDisk("sdb", "sdb1", "0");
        AddDisk("sdc", "sdc1", "0");
        AddDisk("sdd", "sdd1", "1");
        WriteFile(Root() / "proc/self/mounts", mounts);
        KXInstallPlaceSources s;
        s.hardware.procRoot = Root() / "proc";
        s.hardware.sysRoot = Sys();
        s.hardware.sizeProbe = [this](const std::string& mount, uint64_t& total, uint64_t& free) {
            // A mount that is not in freeBytes reports failure and leaves both outputs untouched.
            const auto it = freeBytes.find(mount);
            if (it == freeBytes.end())
                return false;
            total = it->second * 2;
            free = it->second;
            return true;
        };
        s.dataHome = L"/home/player/.local/share";
        // Compares the path text with the set and never touches the disk, so a folder must be
        // listed exactly as it is asked for.
        s.canWrite = [this](const std::wstring& dir) { return writable.count(CStringToUtf8(dir)) > 0; };
        return s;
    }

    std::map<std::string, uint64_t> freeBytes;
    std::set<std::string> writable;
};

} // namespace

TEST_F(KXDefaultInstallFolderTest, TakesTheWritableFixedFileSystemWithTheMostFreeSpace)
{
    const std::string mounts = "/dev/sda1 / ext4 rw 0 0\n"
                               "/dev/sdb1 /home ext4 rw,relatime 0 0\n"
                               "/dev/sdc1 /mnt/games ext4 rw 0 0\n"
                               "/dev/sdd1 /media/usb vfat rw 0 0\n"
                               "tmpfs /tmp tmpfs rw 0 0\n";
    const KXInstallPlaceSources s = Sources(mounts);
    // The USB file system has 5000 free and is writable in every row, yet no row expects it,
    // because its disk is removable. With 1000 required, home's 900 is too little and the 2000 of
    // /mnt/games wins; with 100000 nothing fits and the data folder is the fallback.
    const struct {
        const char* what;
        uint64_t root, home, games, usb;
        bool gamesWritable;
        uint64_t required;
        const wchar_t* expected;
    } cases[] = {
        {"home has most", 500, 900, 100, 5000, true, 0, L"/home/player/.local/share/KXLauncher"},
        {"a writable second disk has more", 500, 900, 2000, 5000, true, 0, L"/mnt/games/KXLauncher"},
        {"a second disk the user cannot write to", 500, 900, 2000, 5000, false, 0,
         L"/home/player/.local/share/KXLauncher"},
        {"the root file system is not the user's", 5000, 900, 100, 5000, false, 0,
         L"/home/player/.local/share/KXLauncher"},
        {"home too small for the package", 500, 900, 2000, 5000, true, 1000, L"/mnt/games/KXLauncher"},
        {"nothing big enough: the data folder", 500, 900, 2000, 5000, true, 100000,
         L"/home/player/.local/share/KXLauncher"},
        {"equal space: the data folder", 500, 2000, 2000, 5000, true, 0, L"/home/player/.local/share/KXLauncher"},
    };
    for (const auto& c : cases) {
        freeBytes = {{"/", c.root}, {"/home", c.home}, {"/mnt/games", c.games}, {"/media/usb", c.usb}};
        // Nothing under /home is ever listed here although most rows expect the data folder, so
        // that answer must not hinge on canWrite approving it.
        writable = {"/media/usb"};
        if (c.gamesWritable)
            writable.insert("/mnt/games");
        EXPECT_EQ(DefaultInstallFolder(L"KXLauncher", c.required, s), c.expected) << c.what;
    }
    // A blank product name gives no folder at all, not the bare parent folder.
    EXPECT_EQ(DefaultInstallFolder(L"  ", 0, s), L"");
}

TEST_F(KXDefaultInstallFolderTest, TheDataFolderOnTheRootFileSystem)
{
    freeBytes = {{"/", 900}, {"/mnt/games", 100}};
    writable = {"/", "/mnt/games"};
    const KXInstallPlaceSources s = Sources("/dev/sda1 / ext4 rw 0 0\n/dev/sdc1 /mnt/games ext4 rw 0 0\n");
    EXPECT_EQ(DefaultInstallFolder(L"KXLauncher", 0, s), L"/home/player/.local/share/KXLauncher");
}

TEST_F(KXDefaultInstallFolderTest, ReadOnlyMountsNeverCount)
{
    freeBytes = {{"/", 10}, {"/home", 10}, {"/mnt/games", 2000}};
    // The second disk has the most space and passes canWrite, so only the ro option of its last
    // mount line can rule it out.
    writable = {"/mnt/games"};
    // The later mount on the same point decides.
    const KXInstallPlaceSources s = Sources("/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /home ext4 rw 0 0\n"
                                            "/dev/sdc1 /mnt/games ext4 rw 0 0\n/dev/sdc1 /mnt/games ext4 ro 0 0\n");
    EXPECT_EQ(DefaultInstallFolder(L"KXLauncher", 0, s), L"/home/player/.local/share/KXLauncher");
}

TEST_F(KXSetupUtilTest, InstallFolderMustBeAbsoluteAndNeitherARootNorHome)
{
    fs::create_directories(Root() / "games");
    fs::create_directory_symlink(Root() / "home", Root() / "games/home-link");
    const std::string home = (Root() / "home").string();
    const struct {
        std::string path;
        bool ok;
    } cases[] = {
        {(Root() / "games/KXLauncher").string(), true},
        {"  " + (Root() / "games/KX Launcher").string() + "/ ", true},
        {"/", false},
        {"//", false},
        {"/a/..", false},
        {"/proc", false},
        {"relative/KXLauncher", false},
        {"", false},
        {home, false},
        {home + "/", false},
        {(Root() / "games/home-link").string(), false},
        {home + "/KXLauncher", true},
        {(Root() / "games/a\"b").string(), false},
        {(Root() / "games/a\nb").string(), false},
    };
    for (const auto& c : cases) {
        std::wstring folder;
        EXPECT_EQ(ValidateInstallFolder(Utf8StringToCString(c.path), folder), c.ok) << c.path;
        EXPECT_EQ(folder.empty(), !c.ok);
    }
    std::wstring folder;
    ASSERT_TRUE(ValidateInstallFolder(Utf8StringToCString(" " + (Root() / "games/x/").string()), folder));
    EXPECT_EQ(folder, (Root() / "games/x").wstring());
}

TEST_F(KXSetupUtilTest, StringResourcesAreTrimmedAndStrict)
{
    KXSetupPayloadWriter writer;
    writer.SetString(184, "appkey", " 1602965840123\r\n");
    writer.SetString(186, "gamename", "  ");
    writer.SetString(113, "packagesize", "123abc");
    writer.SetString(111, "cpsid", std::string("cps\0", 4));
    WriteFile(Root() / "KXSetup", "program");
    std::string error;
    ASSERT_TRUE(writer.AppendTo((Root() / "KXSetup").string(), error));
    KXSetupPayload payload;
    ASSERT_TRUE(payload.Open((Root() / "KXSetup").string()));
    EXPECT_EQ(LoadStringResource(payload, 184, "APPKEY", L"x"), L"1602965840123");
    EXPECT_EQ(LoadStringResource(payload, 186, "gamename", L"Kestrune"), L"Kestrune");
    EXPECT_EQ(LoadStringResource(payload, 185, "regeditpath", L"dflt"), L"dflt");
    EXPECT_EQ(LoadStringResource(payload, 111, "cpsid", L""), L"cps");

    const struct {
        const wchar_t* text;
        bool ok;
        uint64_t value;
    } sizes[] = {
        {L"123", true, 123},
        {L" 4096 ", true, 4096},
        {L"123abc", false, 0},
        {L"", false, 0},
        {L"-1", false, 0},
        {L"+5", false, 0},
        {L"1 2", false, 0},
        {L"0x10", false, 0},
        {L"18446744073709551615", true, UINT64_MAX},
        {L"18446744073709551616", false, 0},
    };
    for (const auto& c : sizes) {
        uint64_t v = 7;
        EXPECT_EQ(ParsePackageSizeStrict(c.text, v), c.ok) << CStringToUtf8(c.text);
        EXPECT_EQ(v, c.value);
    }
    EXPECT_EQ(ChannelIdFromProgramName(L"KXSetup"), L"");
    EXPECT_EQ(ChannelIdFromProgramName(L"KXSetup.1.2.3.4.exe"), L"4");
    EXPECT_EQ(ChannelIdFromProgramName(L"KXSetup..1.2.3.4.exe"), L"4");
    EXPECT_EQ(ChannelIdFromProgramName(L"KXSetup.a.b.c.channel7.exe"), L"channel7");
}

TEST_F(KXSetupUtilTest, BlockingProcessesAreTheSystemsProgramsInThatFolderOnly)
{
    const fs::path mine = Root() / "mine";
    const fs::path other = Root() / "other";
    std::vector<pid_t> started;
    // The first two are expected to be found. The third has a matching name in another folder and
    // the fourth a foreign name in the right folder, so folder and name both have to match.
    for (const auto& [dir, name] : {std::pair{mine, "KXLauncher.bin"}, std::pair{mine, "KXUpdate"},
                                    std::pair{other, "KXLauncher.bin"}, std::pair{mine, "KXGame"}}) {
        fs::create_directories(dir);
        fs::copy_file(KXFakeGameProgram(), dir / name);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Set in the child only, so the test's own environment stays unchanged; the program
            // started by execl inherits it.
            setenv("KX_FAKE_GAME_STAY", "1", 1);
            const std::string exe = (dir / name).string();
            execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit ends the child without running the test
            // program's exit handlers a second time.
            _exit(127);
        }
        started.push_back(pid);
    }
    std::vector<pid_t> found;
    // Until execl has run, a child still shows the test program as its image, so the search is
    // repeated for up to 200 times 10 ms, about two seconds.
    for (int i = 0; i < 200 && found.size() < 2; ++i) {
        usleep(10000);
        found = FindBlockingProcesses(mine.wstring());
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<pid_t>{started[0], started[1]}));
    for (pid_t p : started) {
        kill(p, SIGKILL);
        // A killed child stays in the process table until it is waited for, so this comes before
        // the check that nothing is left.
        waitpid(p, nullptr, 0);
    }
    EXPECT_TRUE(FindBlockingProcesses(mine.wstring()).empty());
}

TEST_F(KXSetupUtilTest, TheBrowserRuntimeIsFoundInTheLibraryFolders)
{
    EXPECT_FALSE(IsWebKitRuntimeAvailableIn({(Root() / "lib").string()}));
    WriteFile(Root() / "lib/libwebkit2gtk-4.1.so.0", "");
    EXPECT_TRUE(IsWebKitRuntimeAvailableIn({(Root() / "none").string(), (Root() / "lib").string()}));
    // This machine builds against WebKitGTK 4.1, so its runtime is there.
    EXPECT_TRUE(IsWebKitRuntimeAvailable());
}
