/*
 * Tests how the launcher hands itself over to a ".bin" copy of its program, and two pure pieces
 * next to it: the page URL and the debug switch. The hand-off tests put a fake game in the
 * launcher's place, set the process-wide command line, call doLaunchBin and then read the record
 * that the started copy wrote. The command line has to be parsed before the call, since the
 * switches passed on come from it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

#include "App/CKXLauncherApp.h"
#include "App/CKXLauncherDlg.h"
#include "Shell/KXCommandLineManager.h"
#include "support/KXFakeGame.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;

namespace {

// Gives each test an empty program folder, a path for the started program's record and a launcher
// object. The program folder is separate from the working folder where the log files are written.
class LaunchBinTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        m_app = Root() / "app";
        fs::create_directories(m_app);
        m_record = Root() / "record.txt";
        // A started program inherits the environment, so the record path must be set before
        // doLaunchBin runs.
        setenv("KX_FAKE_GAME_RECORD", m_record.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("KX_FAKE_GAME_RECORD");
        KXTempDirTest::TearDown();
    }

    // The fake game stands in for the launcher's program file under the given name.
    fs::path InstallProgram(const std::string& name)
    {
        const fs::path program = m_app / name;
        fs::copy_file(KXFakeGameProgram(), program);
        return program;
    }
    static void SetCommandLine(const std::vector<std::wstring>& argv)
    {
        CKXCommandLineManager::GetInstance().ParseFromArgv(argv);
    }
    static bool IsExecutable(const fs::path& file)
    {
        struct stat st {};
        return stat(file.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
    }

    fs::path m_app;
    fs::path m_record;
    CKXLauncherApp m_launcher;
};

TEST_F(LaunchBinTest, StartsTheCopyOnceWithRunbinAndRotatesTheLogs)
{
    const fs::path program = InstallProgram("KXLauncher");
    WriteFile("Launch.log", "new");
    WriteFile("Launch.log.bak", "old");
    WriteFile("webview.log", "web");
    // The program path goes first, as in a real argument vector; it is not among the switches
    // expected in the record.
    SetCommandLine({program.wstring(), L"-game=1001", L"-runbin=0", L"-loglevel=0"});

    ASSERT_TRUE(m_launcher.doLaunchBin(program.wstring()));

    const fs::path copy = m_app / "KXLauncher.bin";
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_TRUE(IsExecutable(copy));
    EXPECT_EQ(fs::file_size(copy), fs::file_size(program));
    // The old live log (this process keeps writing into it after the rename).
    EXPECT_EQ(ReadFile("Launch.log.bak").rfind("new", 0), 0u);
    EXPECT_FALSE(fs::exists("Launch.log"));
    EXPECT_FALSE(fs::exists("webview.log"));

    KXFakeGameRecord record;
    ASSERT_TRUE(KXReadFakeGameRecord(m_record, record));
    EXPECT_EQ(fs::path(record.exe), copy);
    EXPECT_EQ(fs::path(record.cwd), m_app);
    // The old -runbin=0 gives way to one -runbin at the end; the other switches travel as given.
    EXPECT_EQ(record.args, (std::vector<std::string>{"-game=1001", "-loglevel=0", "-runbin"}));
}

TEST_F(LaunchBinTest, ReplacesAReadOnlyOldCopyAndKeepsTheExecuteBit)
{
    const fs::path program = InstallProgram("KXLauncher");
    const fs::path copy = m_app / "KXLauncher.bin";
    WriteFile(copy, "an old launcher");
    // Without a write bit the old copy can't simply be opened and overwritten by an ordinary user,
    // so this covers replacing the file. The execute bit is missing as well and has to be there
    // afterwards.
    fs::permissions(copy, fs::perms::owner_read | fs::perms::group_read);
    SetCommandLine({program.wstring()});

    ASSERT_TRUE(m_launcher.doLaunchBin(program.wstring()));
    EXPECT_EQ(fs::file_size(copy), fs::file_size(program));
    EXPECT_TRUE(IsExecutable(copy));
    KXFakeGameRecord record;
    ASSERT_TRUE(KXReadFakeGameRecord(m_record, record));
    EXPECT_EQ(record.args, (std::vector<std::string>{"-runbin"}));
}

// Neither the copy itself, another name, nor run-bin mode copies anything; run-bin mode
// leaves the logs alone as well.
TEST_F(LaunchBinTest, NoCopyUnderOtherNamesOrInRunbinMode)
{
    struct Case {
        const char* name;
        std::vector<std::wstring> extraArgs;
        bool logsRotated;
    };
    const Case cases[] = {
        {"KXLauncher", {L"-runbin"}, false},
        {"KXLauncher", {L"-runbin=1"}, false},
        {"KXLauncher.bin", {}, true},
        {"KXLauncherX", {}, true},
        {"kxlauncher", {}, true}, // the name compares ignoring case: this one is copied
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts from an empty folder, because InstallProgram throws when the target
        // already exists and a ".bin" left by an earlier round would spoil the checks below.
        fs::remove_all(m_app);
        fs::create_directories(m_app);
        fs::remove(m_record);
        const fs::path program = InstallProgram(c.name);
        WriteFile("Launch.log", "log");
        // With the backup gone beforehand, its presence after the call shows that this round
        // rotated the logs.
        fs::remove("Launch.log.bak");
        std::vector<std::wstring> argv{program.wstring()};
        argv.insert(argv.end(), c.extraArgs.begin(), c.extraArgs.end());
        SetCommandLine(argv);

        // The result tells whether this process should end: true for the one row that hands over
        // to a copy, false where the launcher carries on itself.
        const bool ended = m_launcher.doLaunchBin(program.wstring());
        const bool sameName = std::string(c.name) == "kxlauncher";
        EXPECT_EQ(ended, sameName);
        EXPECT_EQ(fs::exists(m_app / (std::string(c.name) + ".bin")), sameName);
        if (!sameName) {
            // The program must be the folder's only entry, which also catches a copy made under an
            // unexpected name.
            for (const auto& e : fs::directory_iterator(m_app))
                EXPECT_EQ(e.path().filename(), c.name);
        }
        EXPECT_EQ(fs::exists("Launch.log.bak"), c.logsRotated);
    }
}

// A copy that cannot be started leaves this process as the launcher instead of ending it.
TEST_F(LaunchBinTest, FailedHandOffRunsInPlace)
{
    const fs::path program = m_app / "KXLauncher";
    // Plain text can be copied but not executed, so the failure comes at the start of the copy and
    // not before it.
    WriteFile(program, "not a program");
    fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);
    SetCommandLine({program.wstring()});

    EXPECT_FALSE(m_launcher.doLaunchBin(program.wstring()));
    EXPECT_FALSE(fs::exists(m_record));
}

// The guard is given up before the copy starts, so the copy can take it; a failed hand-off
// takes it back.
TEST_F(LaunchBinTest, GuardIsReleasedForTheCopyAndRetakenWhenItFails)
{
    const fs::path program = InstallProgram("KXLauncher");
    SetCommandLine({program.wstring()});
    ASSERT_TRUE(m_launcher.TakeSingleInstance(false));
    ASSERT_TRUE(m_launcher.doLaunchBin(program.wstring()));
    EXPECT_FALSE(m_launcher.HoldsSingleInstance());
    // A second launcher object stands in for the started copy: it can take the guard only if the
    // first one really let go.
    CKXLauncherApp other;
    EXPECT_TRUE(other.TakeSingleInstance(false));

    CKXLauncherApp third;
    const fs::path broken = Root() / "broken" / "KXLauncher";
    fs::create_directories(broken.parent_path());
    WriteFile(broken, "not a program");
    fs::permissions(broken, fs::perms::owner_read | fs::perms::owner_write);
    // The guard has to be free again before the third launcher can take it for the failing
    // hand-off.
    other.ExitInstance();
    ASSERT_TRUE(third.TakeSingleInstance(false));
    EXPECT_FALSE(third.doLaunchBin(broken.wstring()));
    EXPECT_TRUE(third.HoldsSingleInstance());
}

} // namespace

namespace {

TEST(LauncherPageUrl, EscapesThePathAndKeepsToPlainLanguageCodes)
{
    struct Case {
        std::wstring folder;
        std::wstring language;
        bool debug;
        std::string url;
    };
    // In the third row the space, "#", "?" and "%" become %20, %23, %3F and %25, so none of them
    // can cut the path short or start a query. In the fourth each Chinese character becomes three
    // escaped UTF-8 bytes, 启 giving %E5%90%AF. A language holding "&debug=1" is replaced as a
    // whole by the fallback "tw", so it can't add a parameter.
    const Case cases[] = {
        {L"/opt/kx", L"cn", false, "file:///opt/kx/dest/index.html?lang=cn"},
        {L"/opt/kx/", L"en-US", true, "file:///opt/kx/dest/index.html?lang=en-US&debug=1"},
        {L"/home/p/My Games/#1?%", L"cn", false, "file:///home/p/My%20Games/%231%3F%25/dest/index.html?lang=cn"},
        {L"/home/p/启动器", L"cn", false, "file:///home/p/%E5%90%AF%E5%8A%A8%E5%99%A8/dest/index.html?lang=cn"},
        {L"/opt/kx", L"cn&debug=1", false, "file:///opt/kx/dest/index.html?lang=tw"},
        {L"/opt/kx", L"", false, "file:///opt/kx/dest/index.html?lang=tw"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CKXLauncherDlg::BuildPageUrl(c.folder, c.language, L"tw", c.debug), c.url);
}

TEST(LauncherSwitches, DebugUIBareOrWithAValue)
{
    struct Case {
        std::vector<std::wstring> argv;
        bool debug;
    };
    // The third row shows that the switch name ignores case, and the last that a value of 0 turns
    // the mode off although the switch is present.
    const Case cases[] = {
        {{L"KXLauncher"}, false},
        {{L"KXLauncher", L"-debugUI"}, true},
        {{L"KXLauncher", L"-debugui=1"}, true},
        {{L"KXLauncher", L"-debugUI=0"}, false},
    };
    for (const Case& c : cases) {
        CKXCommandLineManager::GetInstance().ParseFromArgv(c.argv);
        // On a failure the length of the switch is printed: 8 for the bare form, 10 for either
        // form with a value.
        EXPECT_EQ(CKXLauncherApp::IsDebugUIMode(), c.debug) << (c.argv.size() > 1 ? c.argv[1].size() : 0);
    }
}

} // namespace
