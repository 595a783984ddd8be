#include <gtest/gtest.h>

#include <optional>
#include <sys/wait.h>
#include <unistd.h>

#include "Config/KXKeyNames.h"
#include "Config/KXLauncherRegistry.h"
#include "Config/KXRegValue.h"
#include "platform/registry/KXRegKey.h"
#include "support/KXTempDir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using List = std::vector<std::wstring>;
constexpr auto kUser = KXRegRoot::kCurrentUser;
const std::wstring kKey = L"SOFTWARE\\KXLauncher";

class KXLauncherRegistryTest : public KXTempDirTest {
protected:
    void TearDown() override
    {
        // The builder outlives a single test, so without this reset a later test would find one
        // installed and get an id where it expects none.
        SetDeviceIdBuilder(nullptr);
        KXTempDirTest::TearDown();
    }

    static void SetString(const wchar_t* name, const std::wstring& text)
    {
        // A fatal assertion needs a void function and returns only from this helper; the calling
        // test continues after a failure.
        ASSERT_TRUE(WriteRegValue(kUser, kKey, name, REG_SZ, text));
    }

    // The stored list text, or nothing when the value is missing.
    static std::optional<std::wstring> StoredList()
    {
        std::wstring text;
        // Reads the raw text and not the parsed list, because parsing would hide whether a messy
        // value was rewritten or left as it was.
        if (!ReadRegValue(kKey, KXKeyNames::InstallGameList, REG_SZ, text))
            return std::nullopt;
        return text;
    }
};

TEST_F(KXLauncherRegistryTest, InstallListReadsTrimmedAndKeepsDuplicates)
{
    EXPECT_EQ(ReadInstallGameList(kKey), List{});
    SetString(KXKeyNames::InstallGameList, L" 1001, ,1002 ,, 1001 ");
    // Blanks are trimmed and empty items dropped, but the second 1001 stays: reading alone does
    // not remove duplicates.
    EXPECT_EQ(ReadInstallGameList(kKey), (List{L"1001", L"1002", L"1001"}));
    EXPECT_EQ(ReadInstallGameList(L""), List{});
    EXPECT_EQ(FormatInstallGameList({L"1", L"", L"2"}), L"1,2");

    ASSERT_TRUE(WriteInstallGameList(kKey, {L"", L"7", L"8"}));
    EXPECT_EQ(StoredList(), L"7,8");
    EXPECT_FALSE(WriteInstallGameList(L"", {L"7"}));
}

TEST_F(KXLauncherRegistryTest, InstallListChanges)
{
    enum Op { kAdd, kFirst, kRemove };
    const std::optional<std::wstring> none;
    // The untidy text doubles as a detector: a rewrite would tidy it, so finding it unchanged
    // proves that nothing was written.
    const std::wstring messy = L" 1001, ,1002 , 1001 ";
    struct Case {
        std::optional<std::wstring> before;
        Op op;
        std::wstring appKey;
        bool result;
        std::optional<std::wstring> after; // the stored text; equal to before when nothing was written
    };
    // Adding a new key tidies the list and drops repeats: the messy text becomes
    // 1001,1002,1001,1003, where the old repeat survives only because adding does not merge it.
    // Moving a key to the front does merge repeats, so 1,2,1,3 with 4 gives 4,1,2,3. Removing
    // takes out every copy, and removing the last game leaves an empty value, not a missing one. A
    // key that is already absent counts as removed.
    const Case cases[] = {
        {messy, kAdd, L"1003", true, L"1001,1002,1001,1003"},
        {messy, kAdd, L"1002", true, messy},
        {L"abc", kAdd, L"ABC", true, L"abc,ABC"}, // exact comparison
        {none, kAdd, L"1003", true, L"1003"},
        {messy, kAdd, L"", false, messy},
        {messy, kFirst, L"1002", true, L"1002,1001"},
        {none, kFirst, L"1003", true, L"1003"},
        {L"1,2,1,3", kFirst, L"4", true, L"4,1,2,3"},
        {messy, kFirst, L"", false, messy},
        {messy, kRemove, L"1001", true, L"1002"},
        {L"1001", kRemove, L"1001", true, L""},
        {messy, kRemove, L"1009", true, messy},
        {none, kRemove, L"1009", true, none},
        {messy, kRemove, L"", false, messy},
    };
    for (const Case& c : cases) {
        KXRegKey key;
        // The key must exist before its value can be deleted; the result of the deletion is
        // ignored because the value may not be there yet.
        ASSERT_EQ(KXRegKey::Create(kUser, kKey, key), KXRegResult::kOk);
        key.DeleteValue(KXKeyNames::InstallGameList);
        // Without a starting text the value stays absent, which is a different case from an empty
        // list.
        if (c.before)
            SetString(KXKeyNames::InstallGameList, *c.before);
        bool result = false;
        switch (c.op) {
        case kAdd:
            result = AddInstallGame(kKey, c.appKey);
            break;
        case kFirst:
            result = AddMyGameToInstallGameList(kKey, c.appKey);
            break;
        case kRemove:
            result = RemoveInstallGame(kKey, c.appKey);
            break;
        }
        const std::wstring label = c.before.value_or(L"(none)") + L" op " + std::to_wstring(c.op) + L" " + c.appKey;
        EXPECT_EQ(result, c.result) << label;
        EXPECT_EQ(StoredList(), c.after) << label;
    }
    EXPECT_FALSE(AddInstallGame(L"", L"1"));
    EXPECT_FALSE(AddMyGameToInstallGameList(L"", L"1"));
    EXPECT_FALSE(RemoveInstallGame(L"", L"1"));
}

TEST_F(KXLauncherRegistryTest, TwoProcessesAddingGamesLoseNeither)
{
    constexpr int kGames = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            // The add stands before the && so that it runs even after an earlier failure, and one
            // failed call does not cut the load on the list short.
            for (int i = 0; i < kGames; ++i)
                ok = AddInstallGame(kKey, std::to_wstring((p + 1) * 1000 + i)) && ok;
            // _exit ends the child without running the fixture's clean-up, which could remove the
            // directory the parent and the other child still use. The exit status carries the
            // result back.
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        // Both children have to finish before the list is read, or it could still be incomplete.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
    List games = ReadInstallGameList(kKey);
    // The two processes interleave in no fixed order, so both lists are sorted. The keys run from
    // 1000 to 1039 and from 2000 to 2039; if one process overwrote the other's update, some of the
    // 80 would be missing.
    std::sort(games.begin(), games.end());
    List expected;
    for (int p = 0; p < 2; ++p) {
        for (int i = 0; i < kGames; ++i)
            expected.push_back(std::to_wstring((p + 1) * 1000 + i));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(games, expected);
}

TEST_F(KXLauncherRegistryTest, LauncherKeyIsProtectedOnceUsed)
{
    ASSERT_TRUE(UpdateLanguage(kKey, L"en"));
    // Using the launcher key marks it as protected against deletion through a parent key. Deleting
    // it by its own path, as the next line does, is still allowed.
    EXPECT_EQ(KXRegistry::DeleteTree(kUser, L"SOFTWARE"), KXRegResult::kAccessDenied);
    EXPECT_EQ(KXRegistry::DeleteTree(kUser, kKey), KXRegResult::kOk);
}

TEST_F(KXLauncherRegistryTest, SettingsAndTheirDefaults)
{
    // Nothing stored yet, and an empty path.
    for (const std::wstring& path : {kKey, std::wstring()}) {
        // The old text must be cleared even though the read fails, so callers cannot pick up a
        // previous selection.
        std::wstring selected = L"stale";
        EXPECT_FALSE(ReadCurrentSelectedGame(path, selected));
        EXPECT_EQ(selected, L"");
        EXPECT_TRUE(ReadRunOnBoot(path));
        EXPECT_EQ(ReadCloseBehavior(path), L"minimize");
        EXPECT_EQ(ReadLanguage(path), L"");
        EXPECT_EQ(ReadDefInstallPath(path), GetDefaultGamesDir());
    }
    EXPECT_EQ(GetDefaultGamesDir(), Root().wstring() + L"/games");

    EXPECT_FALSE(UpdateCurrentSelectedGame(L"", L"1001"));
    EXPECT_FALSE(UpdateRunOnBoot(L"", false));
    EXPECT_FALSE(UpdateLanguage(L"", L"en"));
    // An empty language is refused, not stored, so the update cannot be used to clear the setting.
    EXPECT_FALSE(UpdateLanguage(kKey, L""));

    ASSERT_TRUE(UpdateCurrentSelectedGame(kKey, L"1001"));
    ASSERT_TRUE(UpdateLanguage(kKey, L" en "));
    // These two are written raw, blanks included, so the trimming seen below is done by the
    // readers.
    SetString(KXKeyNames::CloseBehavior, L" exit\t");
    SetString(KXKeyNames::defInstallPath, L" /data/games ");
    std::wstring selected;
    EXPECT_TRUE(ReadCurrentSelectedGame(kKey, selected));
    EXPECT_EQ(selected, L"1001");
    EXPECT_EQ(ReadLanguage(kKey), L"en");
    EXPECT_EQ(ReadCloseBehavior(kKey), L"exit");
    EXPECT_EQ(ReadDefInstallPath(kKey), L"/data/games");
}

TEST_F(KXLauncherRegistryTest, RunOnBootIsOnUnlessZero)
{
    struct Case {
        uint32_t type;
        std::wstring text;
        bool on;
    };
    const Case cases[] = {
        {REG_DWORD, L"7", true}, {REG_DWORD, L"0", false}, {REG_SZ, L"0", true}, // another type reads as absent
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteRegValue(kUser, kKey, KXKeyNames::RunOnBoot, c.type, c.text));
        EXPECT_EQ(ReadRunOnBoot(kKey), c.on) << c.text;
    }
    ASSERT_TRUE(UpdateRunOnBoot(kKey, false));
    EXPECT_FALSE(ReadRunOnBoot(kKey));
    ASSERT_TRUE(UpdateRunOnBoot(kKey, true));
    EXPECT_TRUE(ReadRunOnBoot(kKey));
}

int g_builds = 0;
std::wstring FakeDeviceId()
{
    ++g_builds;
    return L"ZEVOZOV\x02"
           L"hw\x02" +
           std::to_wstring(g_builds);
}

TEST_F(KXLauncherRegistryTest, DeviceIdIsCreatedOnceAndKept)
{
    EXPECT_EQ(GetOrCreateLauncherDeviceId(kKey), L""); // no builder: nothing made or stored
    KXRegKey key;
    EXPECT_EQ(KXRegKey::Open(kUser, kKey, key), KXRegResult::kNotFound);

    SetDeviceIdBuilder(&FakeDeviceId);
    EXPECT_EQ(GetOrCreateLauncherDeviceId(L""), L"");
    const std::wstring id = GetOrCreateLauncherDeviceId(kKey);
    EXPECT_EQ(id, L"ZEVOZOV\x02"
                  L"hw\x02"
                  L"1");
    EXPECT_EQ(GetOrCreateLauncherDeviceId(kKey), id);
    EXPECT_EQ(g_builds, 1);

    ASSERT_EQ(KXRegKey::Open(kUser, kKey, key), KXRegResult::kOk);
    uint32_t type = 0;
    Bytes data;
    ASSERT_EQ(key.QueryValue(KXKeyNames::deviceid, type, data), KXRegResult::kOk);
    EXPECT_EQ(type, static_cast<uint32_t>(REG_BINARY));
    EXPECT_EQ(data, (Bytes{'Z', 'E', 'V', 'O', 'Z', 'O', 'V', 2, 'h', 'w', 2, '1'}));

    // An id written by another program is taken as it is.
    ASSERT_TRUE(WriteLauncherDeviceId(kKey, L"设备"));
    EXPECT_EQ(GetOrCreateLauncherDeviceId(kKey), L"设备");
    EXPECT_FALSE(WriteLauncherDeviceId(kKey, L""));
    EXPECT_FALSE(WriteLauncherDeviceId(L"", L"x"));
}

} // namespace
