#include <gtest/gtest.h>

#include <filesystem>

#include "Config/KXGameRegistry.h"
#include "Config/KXInstallRegistryHelper.h"
#include "Config/KXLauncherRegistry.h"
#include "Config/KXRegValue.h"
#include "common/KXStringUtil.h"
#include "platform/registry/KXRegKey.h"
#include "platform/shell/KXDesktopEntry.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr wchar_t kLauncherReg[] = L"SOFTWARE\\KXLauncher";
constexpr wchar_t kGameReg[] = L"SOFTWARE\\olvarisgame\\kestrune";
constexpr wchar_t kEntry[] = L"{2E9C6569-EC16-43B5-A163-65C2D0FC95B3}";
constexpr wchar_t kTask[] = L"KXLauncher_AutoRun_v1.0.0";

class KXInstallRegistryHelperTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        // The blank in the folder name is deliberate: values and shortcut commands only work with
        // it if paths are quoted correctly.
        folder = Root() / "games/kx launcher";
        // The file has to exist, since turning on the logon entry depends on finding the launcher.
        WriteFile(folder / "KXLauncher", "#!/bin/sh\n");
    }

    // Returns a record with the required fields filled and no logon task name, so a test must set
    // bootTaskName and bootAutoRun itself to touch that part.
    KXInstallRegistryHelper Record() const
    {
        KXInstallRegistryHelper r;
        r.launcherPath = folder.wstring();
        r.gameReg = kGameReg;
        r.launcherReg = kLauncherReg;
        r.uninstallKey = kEntry;
        r.displayName = L"Olvaris Launcher";
        r.publisher = L"Olvaris";
        r.appKey = L"1602965840123";
        r.gameName = L"Kestrune";
        r.iconPath = (folder / "dest/config/1602965840123/icon_1602965840123_cn.ico").wstring();
        r.deviceId = L"ABCDEF";
        r.cpsId = L"cps7";
        r.language = L"cn";
        return r;
    }

    static std::wstring Machine(const std::wstring& name)
    {
        KXRegKey key;
        std::wstring text;
        if (KXRegKey::Open(KXRegRoot::kLocalMachine, BuildUninstallKeyPath(kEntry), key) != KXRegResult::kOk ||
            key.GetString(name, text) != KXRegResult::kOk)
            return L"<none>";
        return text;
    }

    static std::wstring User(const std::wstring& key, const std::wstring& name, uint32_t type = REG_SZ)
    {
        std::wstring text;
        // The stored type has to match the requested one. A binary value read as REG_SZ would look
        // absent, which is why the CpsID checks pass REG_BINARY.
        return ReadRegValue(key, name, type, text) ? text : L"<none>";
    }

    std::string DesktopValue(const fs::path& entry, const std::string& key) const
    {
        KXDesktopEntry e;
        // A load failure is recorded with its path but does not stop the test; the value
        // comparison in the caller then usually fails too.
        EXPECT_TRUE(e.Load(entry.string())) << entry;
        return e.Get(key);
    }

    fs::path folder;
};

} // namespace

TEST_F(KXInstallRegistryHelperTest, WritesEntryLauncherAndGameValuesAndShortcuts)
{
    KXInstallRegistryHelper r = Record();
    const std::wstring extra = L"  -loglevel=debug  ";
    r.extraArgs = extra.c_str();
    ASSERT_TRUE(r.ApplyPostInstallRegistry());

    const std::wstring dir = folder.wstring();
    EXPECT_EQ(Machine(L"DisplayName"), L"Olvaris Launcher");
    EXPECT_EQ(Machine(L"DisplayIcon"), L"\"" + dir + L"/KXLauncher\"");
    EXPECT_EQ(Machine(L"DisplayVersion"), L"1.0.0");
    EXPECT_EQ(Machine(L"InstallLocation"), L"\"" + dir + L"\"");
    EXPECT_EQ(Machine(L"InstallDate"), FormatInstallDate());
    EXPECT_EQ(Machine(L"LinkName"), L"Olvaris Launcher");
    EXPECT_EQ(Machine(L"Publisher"), L"Olvaris");
    EXPECT_EQ(Machine(L"UninstallString"), L"\"" + dir + L"/KXUninstall\"");
    EXPECT_EQ(Machine(L"LauncherName"), L"Olvaris Launcher");
    EXPECT_EQ(Machine(L"LauncherPath"), dir);
    EXPECT_EQ(Machine(L"LauncherRun"), L"\"" + dir + L"/KXLauncher\"");
    for (const wchar_t* absent : {L"GamePath", L"GameRun", L"ModifyPath"})
        EXPECT_EQ(Machine(absent), L"<none>") << CStringToUtf8(absent);
    EXPECT_EQ(UnquoteInstallLocation(Machine(L"InstallLocation")), dir);

    EXPECT_EQ(ReadInstallGameList(kLauncherReg), std::vector<std::wstring>{L"1602965840123"});
    std::wstring selected;
    ASSERT_TRUE(ReadCurrentSelectedGame(kLauncherReg, selected));
    EXPECT_EQ(selected, L"1602965840123");
    EXPECT_EQ(ReadLanguage(kLauncherReg), L"cn");

    EXPECT_EQ(User(kGameReg, L"appkey"), L"1602965840123");
    EXPECT_EQ(User(kGameReg, L"gameName"), L"Kestrune");
    std::wstring device;
    EXPECT_TRUE(ReadGameDeviceId(kGameReg, device));
    EXPECT_NE(User(kGameReg, L"CpsID", REG_BINARY), L"<none>");

    // No task name: the logon entry and the RunOnBoot value are left alone.
    EXPECT_FALSE(fs::exists(Root() / "home/.config/autostart"));
    KXRegKey launcher;
    ASSERT_EQ(KXRegKey::Open(KXRegRoot::kCurrentUser, kLauncherReg, launcher), KXRegResult::kOk);
    uint32_t type = 0;
    std::vector<uint8_t> data;
    EXPECT_EQ(launcher.QueryValue(L"RunOnBoot", type, data), KXRegResult::kNotFound);

    for (const fs::path& entry : {Root() / "home/Desktop/Kestrune.desktop",
                                  Root() / "home/.local/share/applications/Olvaris/Kestrune.desktop"}) {
        EXPECT_EQ(DesktopValue(entry, "Exec"),
                  "\"" + (folder / "KXLauncher").string() + "\" -game=1602965840123 -loglevel=debug");
        EXPECT_EQ(DesktopValue(entry, "Path"), folder.string());
        EXPECT_EQ(DesktopValue(entry, "Name"), "Kestrune");
    }
}

// The entries name the game's icon when that file is there, else the program's icon the
// setup installed, and never a file that is not there.
TEST_F(KXInstallRegistryHelperTest, EntriesNameAnIconThatIsThere)
{
    const fs::path gameIcon = folder / "dest/config/1602965840123/icon_1602965840123_cn.ico";
    const fs::path programIcon = folder / "icons/KXLauncher-256.png";
    const struct {
        const char* name;
        bool game;
        bool program;
        std::string expected;
    } cases[] = {
        {"game icon there", true, true, gameIcon.string()},
        {"only the program icon", false, true, programIcon.string()},
        {"neither", false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(gameIcon);
        fs::remove(programIcon);
        if (c.game)
            WriteFile(gameIcon, "ico");
        if (c.program)
            WriteFile(programIcon, "png");
        ASSERT_TRUE(Record().ApplyPostInstallRegistry());
        for (const fs::path& entry : {Root() / "home/Desktop/Kestrune.desktop",
                                      Root() / "home/.local/share/applications/Olvaris/Kestrune.desktop"})
            EXPECT_EQ(DesktopValue(entry, "Icon"), c.expected) << entry;
    }
}

TEST_F(KXInstallRegistryHelperTest, EmptyOptionalValuesAndAnExistingDeviceIdAreKept)
{
    // Both values are stored before the apply call. The device id in the record, ABCDEF, must not
    // replace 0011AA, whereas the language stays only because the record leaves it empty.
    ASSERT_TRUE(UpdateDeviceID(kGameReg, L"0011AA"));
    ASSERT_TRUE(UpdateLanguage(kLauncherReg, L"en"));
    KXInstallRegistryHelper r = Record();
    r.cpsId.clear();
    r.language.clear();
    // Arguments made only of blanks count as none, so the command must end right after the game
    // key with no trailing blank.
    const std::wstring blanks = L"   ";
    r.extraArgs = blanks.c_str();
    ASSERT_TRUE(r.ApplyPostInstallRegistry());

    std::wstring device;
    ASSERT_TRUE(ReadGameDeviceId(kGameReg, device));
    EXPECT_EQ(device, L"0011AA");
    EXPECT_EQ(ReadLanguage(kLauncherReg), L"en");
    // An empty cpsId leaves the value out altogether.
    EXPECT_EQ(User(kGameReg, L"CpsID", REG_BINARY), L"<none>");
    EXPECT_EQ(DesktopValue(Root() / "home/Desktop/Kestrune.desktop", "Exec"),
              "\"" + (folder / "KXLauncher").string() + "\" -game=1602965840123");
}

TEST_F(KXInstallRegistryHelperTest, LogonTaskFollowsTheChoiceAndAMissingLauncherWritesOff)
{
    KXInstallRegistryHelper r = Record();
    r.bootTaskName = kTask;
    r.bootAutoRun = 1;
    ASSERT_TRUE(r.ApplyPostInstallRegistry());
    const fs::path autostart = Root() / "home/.config/autostart/KXLauncher_AutoRun_v1.0.0.desktop";
    // In desktop entries Hidden=true means the entry is to be treated as deleted, so false is the
    // switched-on state.
    EXPECT_EQ(DesktopValue(autostart, "Hidden"), "false");
    EXPECT_TRUE(ReadRunOnBoot(kLauncherReg));

    r.bootAutoRun = 0;
    // Applying the same record again has to update what is already there: switching off keeps the
    // desktop file and only flips Hidden.
    ASSERT_TRUE(r.ApplyPostInstallRegistry());
    EXPECT_EQ(DesktopValue(autostart, "Hidden"), "true");
    EXPECT_FALSE(ReadRunOnBoot(kLauncherReg));

    // Asked for, but the launcher is not there: still a success, with RunOnBoot 0.
    fs::remove(folder / "KXLauncher");
    r.bootAutoRun = 1;
    ASSERT_TRUE(r.ApplyPostInstallRegistry());
    // The previous step left RunOnBoot at 0 and Hidden at true, so these checks show that asking
    // for autostart without a launcher file turns neither on.
    EXPECT_FALSE(ReadRunOnBoot(kLauncherReg));
    EXPECT_EQ(DesktopValue(autostart, "Hidden"), "true");
}

TEST_F(KXInstallRegistryHelperTest, RequiredFieldsAndAnUnwritableMachineRootFailBeforeTheUserKey)
{
    // Pointers to members let one loop blank each required field in turn, each time on a fresh
    // record so that only one field is wrong.
    for (auto clear : {&KXInstallRegistryHelper::launcherPath, &KXInstallRegistryHelper::gameReg,
                       &KXInstallRegistryHelper::launcherReg, &KXInstallRegistryHelper::uninstallKey,
                       &KXInstallRegistryHelper::appKey}) {
        KXInstallRegistryHelper r = Record();
        // Two blanks are used instead of empty text, which shows that required fields are trimmed
        // before they are checked.
        r.*clear = L"  ";
        EXPECT_FALSE(r.ApplyPostInstallRegistry());
    }
    EXPECT_TRUE(ReadInstallGameList(kLauncherReg).empty());

    // A machine database that cannot be opened stands in for missing administrator rights.
    fs::create_directories(Root() / "registry/machine.db");
    // A directory now sits at the database path, so it cannot be opened as a file. The checks that
    // follow show the order of work: no list entry, game value or desktop shortcut is left behind
    // when the machine part fails.
    EXPECT_FALSE(Record().ApplyPostInstallRegistry());
    EXPECT_TRUE(ReadInstallGameList(kLauncherReg).empty());
    EXPECT_EQ(User(kGameReg, L"appkey"), L"<none>");
    EXPECT_FALSE(fs::exists(Root() / "home/Desktop/Kestrune.desktop"));
}

TEST_F(KXInstallRegistryHelperTest, TextHelpers)
{
    // An empty entry name gives an empty path and not the parent key, which holds the entries of
    // other programs.
    EXPECT_EQ(BuildUninstallKeyPath(L""), L"");
    EXPECT_EQ(BuildUninstallKeyPath(L"X"), L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\X");
    EXPECT_EQ(BuildShortcutArguments(L"12", nullptr), L"-game=12");
    EXPECT_EQ(BuildShortcutArguments(L"12", L" \t "), L"-game=12");
    // Only the outer blanks are trimmed; the one between the arguments stays.
    EXPECT_EQ(BuildShortcutArguments(L"12", L" -a b "), L"-game=12 -a b");
    EXPECT_EQ(UnquoteInstallLocation(L"\"/a b/c\""), L"/a b/c");
    EXPECT_EQ(UnquoteInstallLocation(L"/a/c"), L"/a/c");
    EXPECT_EQ(UnquoteInstallLocation(L" "), L"");
    const std::wstring date = FormatInstallDate();
    EXPECT_EQ(std::count(date.begin(), date.end(), L'-'), 2);
    // The fields after a dash carry no leading zero, so a day or month there is written 7 and not
    // 07.
    EXPECT_EQ(date.find(L"-0"), std::wstring::npos);
}
