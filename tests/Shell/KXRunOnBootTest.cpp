/*
 * Checks that RunOnBoot keeps two records in step: the autostart desktop entry on disk and the
 * on/off value that ReadRunOnBoot returns for a registry path. Each test works below the temporary
 * Root(), whose home folder holds the entry. The fixture supplies an executable to register and
 * reads single keys back from the entry. The error text is shared between calls and describes the
 * latest one, so it has to be read before RunOnBoot runs again.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Config/KXLauncherRegistry.h"
#include "Shell/KXRunOnBoot.h"
#include "common/KXStringUtil.h"
#include "platform/shell/KXDesktopEntry.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr wchar_t kReg[] = L"Software\\Olvarisgame\\KXLauncher";
constexpr wchar_t kTask[] = L"KXLauncher_AutoRun_v1.0.0";

class KXRunOnBootTest : public KXTempDirTest {
protected:
    fs::path Entry() const { return Root() / "home/.config/autostart/KXLauncher_AutoRun_v1.0.0.desktop"; }
    // Enabling requires an existing regular file, so the file is written on first use. The blank
    // in "kx launcher" makes the quoting in Exec visible.
    std::wstring Exe()
    {
        const fs::path exe = Root() / "kx launcher/KXLauncher.bin";
        if (!fs::exists(exe))
            WriteFile(exe, "#!/bin/sh\n");
        return exe.wstring();
    }
    // Loads the entry from disk on every call, so it sees what the last RunOnBoot wrote and not a
    // cached state.
    std::string Value(const std::string& key)
    {
        KXDesktopEntry entry;
        EXPECT_TRUE(entry.Load(Entry().string()));
        return entry.Get(key);
    }
};

} // namespace

TEST_F(KXRunOnBootTest, OnOffOnKeepsTheEntryAndTheValueInStep)
{
    ASSERT_TRUE(RunOnBoot(true, Exe(), kTask, kReg)) << CStringToUtf8(GetRunOnBootLastError());
    EXPECT_TRUE(GetRunOnBootLastError().empty());
    EXPECT_EQ(Value("Hidden"), "false");
    EXPECT_EQ(Value("Exec"), "\"" + (Root() / "kx launcher/KXLauncher.bin").string() + "\"");
    EXPECT_EQ(Value("Path"), (Root() / "kx launcher").string());
    EXPECT_EQ(Value("Type"), "Application");
    EXPECT_TRUE(ReadRunOnBoot(kReg));

    // Switching off needs no executable path: Exec still holds the path from the first call.
    ASSERT_TRUE(RunOnBoot(false, L"", kTask, kReg));
    ASSERT_TRUE(fs::exists(Entry())); // switched off, never deleted
    EXPECT_EQ(Value("Hidden"), "true");
    EXPECT_EQ(Value("Exec"), "\"" + (Root() / "kx launcher/KXLauncher.bin").string() + "\"");
    EXPECT_FALSE(ReadRunOnBoot(kReg));

    ASSERT_TRUE(RunOnBoot(true, Exe(), kTask, kReg));
    EXPECT_EQ(Value("Hidden"), "false");
    EXPECT_TRUE(ReadRunOnBoot(kReg));
}

TEST_F(KXRunOnBootTest, DisablingWhatWasNeverRegisteredSucceedsAndWritesOff)
{
    // The value is set to on first, so reading off afterwards proves that the call wrote it and
    // that it was not merely the default.
    ASSERT_TRUE(UpdateRunOnBoot(kReg, true));
    ASSERT_TRUE(RunOnBoot(false, L"", kTask, kReg));
    EXPECT_FALSE(fs::exists(Entry()));
    EXPECT_FALSE(ReadRunOnBoot(kReg));
}

TEST_F(KXRunOnBootTest, FailuresLeaveTheValueOffAndSayWhy)
{
    const std::wstring exe = Exe();
    const std::wstring folder = (Root() / "kx launcher").wstring();
    const std::wstring missing = (Root() / "nope/KXLauncher").wstring();
    // Each row spoils one argument. The registry path is required for switching off too, and a
    // folder counts as a missing executable.
    const struct {
        bool enable;
        std::wstring exe;
        std::wstring task;
        std::wstring reg;
        std::wstring error;
    } cases[] = {
        {true, exe, L"", kReg, L"Scheduled task name is empty"},
        {true, exe, kTask, L"", L"Launcher registry path is empty"},
        {false, exe, kTask, L"", L"Launcher registry path is empty"},
        {true, L"", kTask, kReg, L"Executable path is empty"},
        {true, missing, kTask, kReg, L"Executable file not found: " + missing},
        {true, folder, kTask, kReg, L"Executable file not found: " + folder},
        {true, exe, L"..", kReg, L"ScheduledTask: Invalid argument"},
    };
    ASSERT_TRUE(UpdateRunOnBoot(kReg, false));
    for (const auto& c : cases) {
        EXPECT_FALSE(RunOnBoot(c.enable, c.exe, c.task, c.reg));
        EXPECT_EQ(GetRunOnBootLastError(), c.error);
        EXPECT_FALSE(ReadRunOnBoot(kReg));
    }
    // The arguments are refused before the disk is touched, so not even the folder has been made.
    EXPECT_FALSE(fs::exists(Root() / "home/.config/autostart"));

    // The entry cannot be written: the value stays off (1 only once the entry exists).
    WriteFile(Root() / "home/.config/autostart", "a file where the folder belongs");
    EXPECT_FALSE(RunOnBoot(true, exe, kTask, kReg));
    // Only the start is compared, because the number after 0x depends on the system error.
    EXPECT_EQ(CStringToUtf8(GetRunOnBootLastError()).rfind("ScheduledTask: Create/get task folder failed: 0x", 0), 0u)
        << CStringToUtf8(GetRunOnBootLastError());
    EXPECT_FALSE(ReadRunOnBoot(kReg));

    // A task name is one file name in the autostart folder.
    fs::remove(Root() / "home/.config/autostart");
    // The slash and the colon each become an underscore, giving ".._Run_ me", which stays inside
    // the folder; ".." alone was refused above.
    ASSERT_TRUE(RunOnBoot(true, exe, L"../Run: me", kReg));
    EXPECT_TRUE(fs::exists(Root() / "home/.config/autostart/.._Run_ me.desktop"));
    // The next call starts with a clean error text.
    EXPECT_TRUE(GetRunOnBootLastError().empty());
}

TEST(KXRunOnBootText, ErrorNumbersReadAsCodeAndText)
{
    // The number is printed as eight uppercase hex digits, then a blank and the system text: 13
    // gives 0x0000000D.
    EXPECT_EQ(FormatSystemErrorText(2), L"0x00000002 No such file or directory");
    EXPECT_EQ(CStringToUtf8(FormatSystemErrorText(13)).rfind("0x0000000D ", 0), 0u);
}
