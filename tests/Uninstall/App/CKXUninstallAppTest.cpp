#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "Uninstall/App/CKXUninstallApp.h"
#include "common/KXStringUtil.h"
#include "platform/fs/KXFileSystem.h"
#include "support/KXFakeGame.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;

namespace {

std::wstring W(const fs::path& p)
{
    return Utf8StringToCString(p.string());
}

class UninstallAppRunBin : public KXTempDirTest {
protected:
    void TearDown() override
    {
        KXKillProcesses(m_started);
        unsetenv("KX_FAKE_GAME_RECORD");
        unsetenv("KX_FAKE_GAME_STAY");
        KXTempDirTest::TearDown();
    }

    // The program as the setup leaves it in the launcher folder (a stand-in that records
    // how it was started and stays running).
    fs::path InstalledProgram()
    {
        const fs::path program = Root() / "opt/KXLauncher/KXUninstall";
        if (!fs::exists(program)) {
            fs::create_directories(program.parent_path());
            fs::copy_file(KXFakeGameProgram(), program);
        }
        return program;
    }

    // One hand-over from the installed program; the copy's record.
    KXFakeGameRecord HandOver()
    {
        const fs::path record = Root() / ("record-" + std::to_string(m_started.size()));
        setenv("KX_FAKE_GAME_RECORD", record.c_str(), 1);
        setenv("KX_FAKE_GAME_STAY", "1", 1);
        CKXUninstallApp app;
        EXPECT_EQ(app.doRunbin(W(InstalledProgram())), 1) << "the first process always ends";
        KXFakeGameRecord r;
        EXPECT_TRUE(KXReadFakeGameRecord(record, r));
        if (r.pid > 0)
            m_started.push_back(r.pid);
        return r;
    }

    std::vector<pid_t> m_started;
};

} // namespace

// The copy runs from a new folder of its own below the temporary folder, readable and
// writable by this user only; it gets "-runbin" and nothing else, and works in the
// launcher folder whatever folder the original was started in.
TEST_F(UninstallAppRunBin, CopyRunsFromAPrivateFolderInTheLauncherFolder)
{
    fs::create_directories(Root() / "elsewhere");
    fs::current_path(Root() / "elsewhere");
    const KXFakeGameRecord first = HandOver();
    ASSERT_GT(first.pid, 0);
    EXPECT_EQ(first.args, std::vector<std::string>{"-runbin"});
    EXPECT_EQ(fs::path(first.cwd), InstalledProgram().parent_path());

    const fs::path copy(first.exe);
    EXPECT_EQ(copy.filename(), "KXUninstall.bin");
    const fs::path folder = copy.parent_path();
    EXPECT_EQ(folder.parent_path(), fs::path(std::getenv("TMPDIR")));
    EXPECT_EQ(folder.filename().string().rfind(CKXUninstallApp::kRunBinFolderPrefix, 0), 0u);
    struct stat st;
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(lstat(copy.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);

    // A second start while the first copy still runs gets a folder of its own.
    const KXFakeGameRecord second = HandOver();
    ASSERT_GT(second.pid, 0);
    EXPECT_NE(fs::path(second.exe).parent_path(), folder);
    EXPECT_EQ(second.args, std::vector<std::string>{"-runbin"});
}

TEST_F(UninstallAppRunBin, PreparedTargetsNeverShareAFolder)
{
    std::wstring workDir;
    std::wstring a;
    std::wstring b;
    ASSERT_TRUE(CKXUninstallApp::PrepareRunBinTempFile(L"/opt/KXLauncher/KXUninstall", workDir, a));
    EXPECT_EQ(workDir, L"/opt/KXLauncher");
    ASSERT_TRUE(CKXUninstallApp::PrepareRunBinTempFile(L"/opt/KXLauncher/KXUninstall.exe", workDir, b));
    EXPECT_EQ(fs::path(b).filename(), "KXUninstall.bin");
    EXPECT_NE(fs::path(a).parent_path(), fs::path(b).parent_path());
    EXPECT_FALSE(fs::exists(a)) << "the folder is new, so nothing is there to replace";
}

// At its end the copy removes itself and its folder; nothing else is ever removed that way.
TEST_F(UninstallAppRunBin, CopyRemovesOnlyItsOwnFolder)
{
    std::wstring workDir;
    std::wstring target;
    ASSERT_TRUE(CKXUninstallApp::PrepareRunBinTempFile(W(InstalledProgram()), workDir, target));
    WriteFile(fs::path(CStringToUtf8(target)), "copy");

    // Not copies: the installed program, a look-alike folder elsewhere, a wrongly named one.
    const fs::path lookAlike = Root() / "other" / (std::string(CKXUninstallApp::kRunBinFolderPrefix) + "abcdef");
    WriteFile(lookAlike / "KXUninstall.bin", "keep");
    const fs::path wrongName = fs::path(std::getenv("TMPDIR")) / "KXUninstall.keep";
    WriteFile(wrongName / "KXUninstall.bin", "keep");
    for (const fs::path& p : {InstalledProgram(), lookAlike / "KXUninstall.bin", wrongName / "KXUninstall.bin"}) {
        CKXUninstallApp::RemoveRunBinCopy(W(p));
        EXPECT_TRUE(fs::exists(p)) << p;
    }

    CKXUninstallApp::RemoveRunBinCopy(target);
    EXPECT_FALSE(fs::exists(fs::path(CStringToUtf8(target))));
    EXPECT_FALSE(fs::exists(fs::path(CStringToUtf8(target)).parent_path()));
}

// A copy that never succeeds: the original still ends (no window), and leaves no folder.
TEST_F(UninstallAppRunBin, FailedHandOverEndsAndLeavesNothingBehind)
{
    int copies = 0;
    KXFileSystem::SetFaultHook([&](KXFsOperation op, const std::string&) {
        if (op != KXFsOperation::kCopyFile)
            return KXFsError::kNone;
        ++copies;
        return KXFsError::kAccessDenied;
    });
    CKXUninstallApp app;
    int waits = 0;
    app.SetRetrySleep([&](uint32_t) { ++waits; });
    EXPECT_EQ(app.doRunbin(W(InstalledProgram())), 1);
    EXPECT_GE(waits, 20) << "attempts are spaced";
    KXFileSystem::SetFaultHook(nullptr);
    EXPECT_GE(copies, 21);
    for (const auto& e : fs::directory_iterator(std::getenv("TMPDIR")))
        EXPECT_NE(e.path().filename().string().rfind(CKXUninstallApp::kRunBinFolderPrefix, 0), 0u) << e.path();

    EXPECT_EQ(app.doRunbin(L""), 1) << "no program path: nothing to hand over";
}
