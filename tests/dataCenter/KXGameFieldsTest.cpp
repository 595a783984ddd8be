/*
 * Tests CKXGameDataCenter against a temporary catalogue and registry: where a field key is read
 * and written, how a game's start command and URLs are put together, and which defaults the
 * launcher options fall back to. The set-up writes games.json and the registry values first and
 * calls Init last, so a test that later changes the catalogue or the install list calls Init
 * again. Table rows run in order against one data centre, and some expect what an earlier row left
 * behind. Results are compared in up to three places: the my-games entry in memory, the registry
 * value, and the number of matching lines in Launch.log.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "Config/KXAppInfo.h"
#include "Config/KXGameRegistry.h"
#include "Config/KXLauncherIniConfig.h"
#include "Config/KXLauncherRegistry.h"
#include "common/KXPathUtil.h"
#include "dataCenter/KXGameDataFixture.h"

namespace {

// Must stay equal to Reg("1001"), which SetGame writes and the catalogue's regKey names; otherwise
// the checks would look at a key that nothing fills.
const std::wstring kReg = L"SOFTWARE\\Olvaris\\g1001";

// 1001 installed and ready, 1002 in the catalogue only.
class KXGameFieldsTest : public KXGameDataFixture {
protected:
    // Init comes last because the tests expect a data centre that has already loaded the
    // catalogue, the install list and the values of 1001.
    void SetUp() override
    {
        KXGameDataFixture::SetUp();
        // 1001 mixes numbers, text, URL arrays of three and two elements, and an installURI that
        // is plain text instead of an array. 1002 has nothing but a gameBin, so it shows how
        // absent members read.
        WriteCatalog({GameJson("1001", ",\"gameBin\":\"bin/game.sh -w\",\"updateType\":1,\"multiOpen\":1,"
                                       "\"statue\":0,\"size\":\"20GB\","
                                       "\"updateURI\":[\"http://u1\",\"http://u2\",\"http://u3\"],"
                                       "\"repairURI\":[\"http://r1\",\"http://r2\"],\"installURI\":\"http://i\""),
                      GameJson("1002", ",\"gameBin\":\"run\"")});
        // Only 1001 is listed, so 1002 gets no my-games entry. Adding 1002 here would break the
        // tests that expect its setters and selection to be refused.
        SetList(L"1001");
        SetGame("1001", L"/games/one", 100);
        SetValue(kReg, L"gameName", REG_SZ, L"One");
        // Binary values are given as hex digits: 4142 means the bytes 0x41 and 0x42, which
        // GetStringField later returns as AB.
        SetValue(kReg, L"deviceid_h1602965840", REG_BINARY, L"4142");
        ASSERT_TRUE(Init());
    }
};

} // namespace

TEST(KXGameFieldClassTable, KeysByClassIgnoringCase)
{
    using C = KXGameFieldClass;
    // The whole key has to match, ignoring case: UNZIPSTEP and repairuri are found, while
    // "gameStatus " with its trailing space is Unknown. multiOpen is Unknown although the
    // catalogue contains it, so the generic getters and setters refuse it and IsMultiOpen is the
    // way to read it.
    const std::pair<const wchar_t*, C> cases[] = {
        {L"pause", C::Transient},
        {L"newVersion", C::Transient},
        {L"UNZIPSTEP", C::Transient},
        {L"unzipTotal", C::Transient},
        {L"regKey", C::Catalog},
        {L"updateURI", C::Catalog},
        {L"repairuri", C::Catalog},
        {L"installURI", C::Catalog},
        {L"updateType", C::Catalog},
        {L"gameBin", C::Catalog},
        {L"statue", C::Catalog},
        {L"size", C::Catalog},
        {L"appkey", C::Registry},
        {L"gameName", C::Registry},
        {L"installPath", C::Registry},
        {L"curVersion", C::Registry},
        {L"GameStatus", C::Registry},
        {L"short", C::Registry},
        {L"createShortcut", C::Registry},
        {L"gameIcon", C::Registry},
        {L"autoUpdate", C::Registry},
        {L"progressType", C::Registry},
        {L"deviceid_h1602965840", C::Registry},
        {L"lastSelectGame", C::Registry},
        {L"multiOpen", C::Unknown},
        {L"cn", C::Unknown},
        {L"", C::Unknown},
        {L"gameStatus ", C::Unknown},
        {L"frist", C::Unknown},
    };
    for (const auto& [key, fieldClass] : cases)
        EXPECT_EQ(CKXGameDataCenter::GetFieldClass(key), fieldClass) << CStringToUtf8(key);
}

TEST_F(KXGameFieldsTest, GettersByFieldClass)
{
    // Success is listed separately for the two getters because one field can fail as text and
    // succeed as a number.
    struct Row {
        const wchar_t* appkey;
        const wchar_t* key;
        bool textOk;
        const wchar_t* text;
        bool intOk;
        int number; // what the int getter gives (it leaves -7 alone on false)
    };
    // Gives unzipStep a value first, so that its row shows a refusal by the getters and not merely
    // a value that was never set.
    ASSERT_TRUE(Center().SetInt64Field(L"1001", L"unzipStep", 12));
    // The class picks the source. Catalogue fields work for both catalogue games, and an absent
    // member still succeeds, with empty text and 0, as statue of 1002 does. Registry fields need a
    // my-games entry, so gameName of 1002 fails in both getters. A number in the catalogue
    // converts to text (updateType gives "1"), but an integer in the entry does not (gameStatus
    // fails as text and gives 100 as a number).
    const Row rows[] = {
        {L"1001", L"gameBin", true, L"bin/game.sh -w", true, 0},
        {L"1001", L"size", true, L"20GB", true, 0}, // text reads as 0
        {L"1001", L"updateType", true, L"1", true, 1},
        {L"1001", L"statue", true, L"0", true, 0},
        {L"1001", L"regKey", true, L"SOFTWARE\\Olvaris\\g1001", true, 0},
        {L"1001", L"updateURI", false, L"", true, 0},
        {L"1002", L"gameBin", true, L"run", true, 0}, // catalogue only
        {L"1002", L"statue", true, L"", true, 0},     // absent member
        {L"4242", L"gameBin", false, L"", false, -7},
        {L"1001", L"gameName", true, L"One", true, 0},
        {L"1001", L"GAMENAME", true, L"One", true, 0},
        {L"1001", L"gameStatus", false, L"", true, 100}, // an integer member
        {L"1001", L"short", false, L"", true, 1},
        {L"1001", L"deviceid_h1602965840", true, L"AB", true, 0},
        {L"1002", L"gameName", false, L"", false, -7}, // no my-games entry
        {L"1001", L"pause", false, L"", true, 0},
        {L"1001", L"unzipStep", false, L"", false, -7}, // only pause reads as int
        {L"1001", L"newVersion", true, L"-", false, -7},
        {L"1001", L"multiOpen", false, L"", false, -7}, // no class
    };
    for (const Row& r : rows) {
        const std::string where = CStringToUtf8(std::wstring(r.appkey) + L" " + r.key);
        // The two getters treat their output differently on failure: the string getter empties it,
        // so "stale" must vanish, while the integer getter leaves it alone, so -7 must survive.
        // Callers may rely on presetting a default for the integer only.
        std::wstring text = L"stale";
        EXPECT_EQ(Center().GetStringField(r.appkey, r.key, text), r.textOk) << where;
        EXPECT_EQ(text, r.text) << where;
        int number = -7;
        EXPECT_EQ(Center().GetIntField(r.appkey, r.key, number), r.intOk) << where;
        EXPECT_EQ(number, r.number) << where;
    }
}

TEST_F(KXGameFieldsTest, SettersChangeMemoryAndWriteThroughOnRequest)
{
    // Without persist only the entry changes.
    ASSERT_TRUE(Center().SetIntField(L"1001", L"gameStatus", 5, false));
    // The entry and the registry now disagree on purpose, 5 against 100. IsGameReady then returns
    // false, which shows that the entry wins over the key when a game has one.
    EXPECT_EQ(Center().GetMyGameEntry(L"1001")["gameStatus"].asInt(), 5);
    EXPECT_EQ(Value(kReg, L"gameStatus", REG_DWORD), L"100");
    EXPECT_FALSE(Center().IsGameReady(L"1001"));
    // The upper-case key has to land in the existing gameStatus member and not in a second one:
    // the entry held 5 and must read 100 again, which makes the game ready once more.
    ASSERT_TRUE(Center().SetIntField(L"1001", L"GAMESTATUS", 100, true));
    EXPECT_EQ(Center().GetMyGameEntry(L"1001")["gameStatus"].asInt(), 100);
    EXPECT_EQ(Value(kReg, L"gameStatus", REG_DWORD), L"100");
    EXPECT_TRUE(Center().IsGameReady(L"1001"));

    ASSERT_TRUE(Center().SetStringField(L"1001", L"curVersion", L"1.2.0", true));
    EXPECT_EQ(Value(kReg, L"curVersion", REG_SZ), L"1.2.0");
    // The same setter without persist: the entry takes the new name, but the key keeps One from
    // the set-up.
    ASSERT_TRUE(Center().SetStringField(L"1001", L"gameName", L"Renamed", false));
    EXPECT_EQ(Value(kReg, L"gameName", REG_SZ), L"One");

    // Catalogue fields are read-only, unknown keys refused, games without an entry too.
    const Json::Value before = Center().GetGameList();
    // The value differs from the stored 1, so a write that got through would show in the
    // comparison with the saved catalogue and in GetUpdateType below.
    EXPECT_FALSE(Center().SetIntField(L"1001", L"updateType", 0, true));
    EXPECT_FALSE(Center().SetStringField(L"1001", L"gameBin", L"/bin/sh", true));
    EXPECT_FALSE(Center().SetIntField(L"1001", L"multiOpen", 1, false));
    EXPECT_FALSE(Center().SetInt64Field(L"1001", L"size", 1));
    // 1002 is in the catalogue and 4242 is nowhere; both are refused because the setters need a
    // my-games entry to change.
    EXPECT_FALSE(Center().SetIntField(L"1002", L"gameStatus", 100, true));
    EXPECT_FALSE(Center().SetInt64Field(L"4242", L"unzipStep", 1));
    EXPECT_EQ(Center().GetGameList(), before);
    EXPECT_EQ(Center().GetUpdateType(L"1001"), 1);
    EXPECT_FALSE(Center().GetMyGameEntry(L"1001").isMember("multiOpen"));

    // short lives in the entry only; asking to write it through fails after the change.
    EXPECT_FALSE(Center().SetIntField(L"1001", L"short", 9, true));
    // False does not mean unchanged here: the entry is set before the write-through is tried and
    // is not rolled back, so it keeps 9.
    EXPECT_EQ(Center().GetMyGameEntry(L"1001")["short"].asInt(), 9);
    EXPECT_EQ(LogCount("SyncFieldToRegistry unknown field appkey=1001 key=short"), 1u);
}

TEST_F(KXGameFieldsTest, LastSelectGameSelectsTheGameItself)
{
    // The text passed in reaches the entry only. The write-through ignores it and stores the
    // game's own appkey as currentSelectedGame in the launcher key, so the game key gets no
    // lastSelectGame value.
    ASSERT_TRUE(Center().SetStringField(L"1001", L"lastSelectGame", L"something else", true));
    EXPECT_EQ(Value(kLauncher, L"currentSelectedGame", REG_SZ), L"1001");
    EXPECT_EQ(Value(kReg, L"lastSelectGame", REG_SZ), L"<absent>");
    EXPECT_EQ(Center().GetMyGameEntry(L"1001")["lastSelectGame"].asString(), "something else");
    EXPECT_EQ(Center().GetCurrentSelectedGame(), L"1001");
}

TEST_F(KXGameFieldsTest, SyncFieldToRegistryTable)
{
    // One call and the registry value expected after it. A refused row still names a value, so
    // that the test can show it was left as it was.
    struct Row {
        const wchar_t* key;
        const wchar_t* value;
        bool ok;
        const wchar_t* name; // the value written, or null when nothing is
        uint32_t type;
        // Read back with the row's type; "<absent>" also results when the value exists under a
        // different type.
        const wchar_t* stored;
    };
    // Rows build on each other: the refused empty gameName still reads Two from the row before it.
    // Numbers are taken from the leading digits, so 8abc stores 8 and x12 stores 0; -1 becomes 0,
    // and 99999999999 is capped at 4294967295, the largest REG_DWORD. autoUpdate is reduced to a
    // flag, so 7 stores 1. The transient newVersion and pause report success without writing
    // anything. lastSelectGame goes to the game's own key here, unlike through SetStringField.
    const Row rows[] = {
        {L"appkey", L"1001", true, L"appkey", REG_SZ, L"1001"},
        {L"appkey", L"", false, L"appkey", REG_SZ, L"1001"},
        {L"gameName", L"Two", true, L"gameName", REG_SZ, L"Two"},
        {L"gameName", L"", false, L"gameName", REG_SZ, L"Two"},
        {L"installPath", L"", true, L"installPath", REG_SZ, L""},
        {L"installPath", L"/games/one", true, L"installPath", REG_SZ, L"/games/one"},
        {L"curVersion", L"2.0", true, L"curVersion", REG_SZ, L"2.0"},
        {L"newVersion", L"3.0", true, L"newVersion", REG_SZ, L"<absent>"},
        {L"pause", L"1", true, L"pause", REG_DWORD, L"<absent>"},
        {L"gameStatus", L"8abc", true, L"gameStatus", REG_DWORD, L"8"},
        {L"GameStatus", L"x12", true, L"gameStatus", REG_DWORD, L"0"},
        {L"gameStatus", L"-1", true, L"gameStatus", REG_DWORD, L"0"},
        {L"gameStatus", L"99999999999", true, L"gameStatus", REG_DWORD, L"4294967295"},
        {L"autoUpdate", L"7", true, L"autoUpdate", REG_DWORD, L"1"},
        {L"autoUpdate", L"0", true, L"autoUpdate", REG_DWORD, L"0"},
        {L"createShortcut", L"no", true, L"createShortcut", REG_DWORD, L"0"},
        {L"gameIcon", L"", true, L"gameIcon", REG_SZ, L""},
        {L"progressType", L"3", true, L"progressType", REG_DWORD, L"3"},
        {L"lastSelectGame", L"", false, L"lastSelectGame", REG_SZ, L"<absent>"},
        {L"lastSelectGame", L"1001", true, L"lastSelectGame", REG_SZ, L"1001"},
        {L"short", L"4", false, L"short", REG_DWORD, L"<absent>"},
        {L"deviceid_h1602965840", L"41", false, L"deviceid_h1602965840", REG_BINARY, L"4142"},
        {L"updateType", L"1", false, L"updateType", REG_DWORD, L"<absent>"},
        {L"", L"1", false, L"", REG_SZ, L"<absent>"},
    };
    for (const Row& r : rows) {
        const std::string where = CStringToUtf8(std::wstring(r.key) + L"=" + r.value);
        // Goes straight to the registry without the setters, so catalogue and unknown keys have to
        // be refused here as well.
        EXPECT_EQ(Center().SyncFieldToRegistry(L"1001", r.key, r.value), r.ok) << where;
        EXPECT_EQ(Value(kReg, r.name, r.type), r.stored) << where;
    }
    // The counts are exact: the empty appkey and the empty gameName are refused once each, and the
    // accepted rows of the same fields must not add a line.
    EXPECT_EQ(LogCount("SyncFieldToRegistry appkey failed appkey=1001"), 1u);
    EXPECT_EQ(LogCount("SyncFieldToRegistry gameName failed appkey=1001"), 1u);
    EXPECT_EQ(LogCount("SyncFieldToRegistry unknown field appkey=1001 key=short"), 1u);
    EXPECT_EQ(LogCount("SyncFieldToRegistry unknown field appkey=1001 key=deviceid_h1602965840"), 1u);

    // A game without a registry key in the catalogue.
    EXPECT_FALSE(Center().SyncFieldToRegistry(L"4242", L"gameName", L"X"));
    // 4242 is not in the catalogue, so there is no regKey to write under; the field itself,
    // gameName, would have been accepted.
    EXPECT_EQ(LogCount("SyncFieldToRegistry regKey missing appkey=4242"), 1u);
}

TEST_F(KXGameFieldsTest, LauncherIniSectionOverridesTheCatalogueUrls)
{
    // Covers a filled override, a blank one, and a section whose name is not an application key.
    WriteFile("launcher.ini", "[1001]\r\nupdateUrl = http://ini/update\r\nrepairUrl =\r\n"
                              "[abc]\r\nupdateUrl=http://ini/abc\r\n");
    // The ini configuration is a shared instance, so it must reread the file just written; without
    // this it could answer from what it loaded earlier.
    CKXLauncherIniConfig::GetInstance().Reload();
    struct Row {
        const char* kind;
        const wchar_t* appkey;
        std::wstring url1, url2, url3;
    };
    // One override replaces all three catalogue URLs, so u1, u2 and u3 disappear for update.
    // Without an override the array fills the outputs in order, and the two repair URLs leave the
    // third empty. The abc row stays empty although the ini has a matching section.
    const Row rows[] = {
        {"update", L"1001", L"http://ini/update", L"http://ini/update", L"http://ini/update"},
        {"repair", L"1001", L"http://r1", L"http://r2", L""}, // a blank override counts as none
        {"install", L"1001", L"", L"", L""},                  // catalogue member is not an array
        {"update", L"1002", L"", L"", L""},
        {"update", L"4242", L"", L"", L""},
        {"update", L"abc", L"", L"", L""}, // not an application key
    };
    for (const Row& r : rows) {
        // Preset so that the empty rows prove the outputs are cleared even when no URL is found.
        std::wstring u1 = L"x", u2 = L"x", u3 = L"x";
        const std::string kind = r.kind;
        if (kind == "update")
            Center().GetUpdateUrls(r.appkey, u1, u2, u3);
        else if (kind == "repair")
            Center().GetRepairUrls(r.appkey, u1, u2, u3);
        else
            Center().GetInstallUrls(r.appkey, u1, u2, u3);
        const std::string where = kind + " " + CStringToUtf8(r.appkey);
        EXPECT_EQ(u1, r.url1) << where;
        EXPECT_EQ(u2, r.url2) << where;
        EXPECT_EQ(u3, r.url3) << where;
    }
}

// JoinRunCommand is static and works on its two texts alone, so this table needs neither the
// catalogue nor the registry of the fixture.
TEST(KXGameRunCommandJoin, JoinsTheFolderAndTheProgramAndKeepsTheArguments)
{
    struct Row {
        const wchar_t* installPath;
        const wchar_t* gameBin;
        const wchar_t* command; // empty: refused
    };
    // The first word of gameBin, or its first quoted part, is the program; the rest follows as
    // arguments. Backslashes become slashes in the program path, which is quoted only when it
    // contains a space: /games/my games/one with bin/game.sh -a gives the quoted path and then -a
    // outside the quotes. Refused are an empty folder or program, rooted paths, drive letters, "."
    // or ".." or empty components at any depth, a trailing slash and stray quotes in either input.
    const Row rows[] = {
        {L"/games/one", L"game.sh", L"/games/one/game.sh"},
        {L"/games/one/", L"bin/game.sh", L"/games/one/bin/game.sh"},
        {L"/games/one\\", L"bin\\x64\\game.sh", L"/games/one/bin/x64/game.sh"},
        {L"D:\\Games\\One", L"bin\\game.exe", L"D:/Games/One/bin/game.exe"},
        {L"/games/one", L"bin/game.sh -windowed -lang=cn", L"/games/one/bin/game.sh -windowed -lang=cn"},
        {L"/games/my games/one", L"bin/game.sh -a", L"\"/games/my games/one/bin/game.sh\" -a"},
        {L"/games/one", L"\"bin dir/game.sh\" \"two words\" x", L"\"/games/one/bin dir/game.sh\" \"two words\" x"},
        {L"/games/one", L"  game.sh  ", L"/games/one/game.sh"},
        {L"/games/one", L"game.sh\t-a", L"/games/one/game.sh -a"},
        {L"", L"game.sh", L""},
        {L"/games/one", L"", L""},
        {L"/games/one", L"   ", L""},
        {L"/games/one", L"\"\" -a", L""},
        {L"/games/one", L"/bin/sh -c id", L""},
        {L"/games/one", L"\\bin\\sh", L""},
        {L"/games/one", L"../../bin/sh", L""},
        {L"/games/one", L"bin/../../../bin/sh", L""},
        {L"/games/one", L"..\\other\\game.sh", L""},
        {L"/games/one", L"\"../other game/run\" -a", L""},
        {L"/games/one", L"C:\\Windows\\notepad.exe", L""},
        {L"/games/one", L"./game.sh", L""},
        {L"/games/one", L"bin//game.sh", L""},
        {L"/games/one", L"bin/", L""},
        {L"/games/one", L"a\"b", L""},
        {L"/games/\"one", L"game.sh", L""},
    };
    for (const Row& r : rows) {
        const std::string where = CStringToUtf8(std::wstring(r.installPath) + L" + " + r.gameBin);
        std::wstring command = L"stale";
        // A row with an empty command expects false, and the output must then be emptied too, so
        // that no earlier command is left in it.
        EXPECT_EQ(CKXGameDataCenter::JoinRunCommand(r.installPath, r.gameBin, command), *r.command != 0) << where;
        EXPECT_EQ(command, r.command) << where;
        // The program the start action takes from the command lies inside the folder.
        if (*r.command) {
            EXPECT_TRUE(
                IsPathWithin(StripCommandArguments(command), TrimTrailingSeparators(ToNativeSeparators(r.installPath))))
                << where;
        }
    }
}

TEST_F(KXGameFieldsTest, RunCommandOfAGame)
{
    // GetGameRunBin works from the my-games entry alone, so 1002 gives an empty command although
    // its gameBin is in the catalogue.
    EXPECT_EQ(Center().GetGameRunBin(L"1001"), L"/games/one/bin/game.sh -w");
    EXPECT_EQ(Center().GetGameRunBin(L"1002"), L"");
    EXPECT_EQ(LogCount("GetGameRunBin my game missing appkey=1002"), 1u);

    // Emptied in memory only; the key still holds /games/one. From here the two functions differ:
    // GetGameRunBin gives up, while TryResolveGameRunBin falls back to the key.
    ASSERT_TRUE(Center().SetStringField(L"1001", L"installPath", L"", false));
    EXPECT_EQ(Center().GetGameRunBin(L"1001"), L"");
    EXPECT_EQ(LogCount("GetGameRunBin installPath empty appkey=1001"), 1u);

    // The entry lost its folder; without repair nothing is written back.
    std::wstring runBin;
    ASSERT_TRUE(Center().TryResolveGameRunBin(L"1001", runBin, false));
    EXPECT_EQ(runBin, L"/games/one/bin/game.sh -w");
    EXPECT_EQ(Center().GetMyGameEntry(L"1001")["installPath"].asString(), "");

    // With repair the entry gets the registry's folder back, and the key keeps it.
    SetValue(kReg, L"installPath", REG_SZ, L"/games/moved one");
    ASSERT_TRUE(Center().TryResolveGameRunBin(L"1001", runBin, true));
    // The quotes appear because the folder now read from the key contains a space.
    EXPECT_EQ(runBin, L"\"/games/moved one/bin/game.sh\" -w");
    EXPECT_EQ(Center().GetMyGameEntry(L"1001")["installPath"].asString(), "/games/moved one");
    EXPECT_EQ(Value(kReg, L"installPath", REG_SZ), L"/games/moved one");
    // The repaired entry is enough for the plain getter, which failed before, to give the same
    // command.
    EXPECT_EQ(Center().GetGameRunBin(L"1001"), runBin);
    EXPECT_EQ(LogCount("TryResolveGameRunBin repair myGame installPath appkey=1001 path=/games/moved one"), 1u);

    // A game that is not in my games resolves through its key and repairs the key only.
    SetValue(Reg("1002"), L"installPath", REG_SZ, L"/games/two");
    ASSERT_TRUE(Center().TryResolveGameRunBin(L"1002", runBin, true));
    EXPECT_EQ(runBin, L"/games/two/run");
    EXPECT_EQ(LogCount("TryResolveGameRunBin repair registry installPath appkey=1002 path=/games/two"), 1u);

    EXPECT_FALSE(Center().TryResolveGameRunBin(L"4242", runBin, true));
    // The output still held /games/two/run from the previous call, so this shows that a failure
    // empties it.
    EXPECT_EQ(runBin, L"");
    EXPECT_EQ(LogCount("TryResolveGameRunBin catalog missing appkey=4242"), 1u);
}

TEST_F(KXGameFieldsTest, HostileGameBinNeverLeavesTheInstallFolder)
{
    // The set-up has already loaded the first catalogue, so Init has to run again below. 1002
    // joins the list this time, so that the climbing path and the absolute path are both tried on
    // games that have an entry and a folder.
    WriteCatalog({GameJson("1001", ",\"gameBin\":\"../../../bin/sh -c id\""),
                  GameJson("1002", ",\"gameBin\":\"/usr/bin/xterm\"")});
    SetList(L"1001,1002");
    SetGame("1002", L"/games/two");
    ASSERT_TRUE(Init());
    EXPECT_EQ(Center().GetGameRunBin(L"1001"), L"");
    EXPECT_EQ(Center().GetGameRunBin(L"1002"), L"");
    std::wstring runBin = L"stale";
    // Tried once with repair and once without, since that choice must not affect the refusal.
    EXPECT_FALSE(Center().TryResolveGameRunBin(L"1001", runBin, true));
    EXPECT_EQ(runBin, L"");
    EXPECT_FALSE(Center().TryResolveGameRunBin(L"1002", runBin, false));
    EXPECT_EQ(LogCount("GetGameRunBin gameBin outside install folder appkey=1001"), 1u);
    EXPECT_EQ(LogCount("TryResolveGameRunBin gameBin outside install folder appkey=1002"), 1u);
    // Nothing was repaired on the way.
    EXPECT_EQ(Value(kReg, L"installPath", REG_SZ), L"/games/one");
}

TEST_F(KXGameFieldsTest, ReadyMultiOpenAndUpdateType)
{
    EXPECT_TRUE(Center().IsGameReady(L"1001"));
    EXPECT_TRUE(Center().IsMultiOpen(L"1001"));
    EXPECT_FALSE(Center().IsMultiOpen(L"1002"));
    EXPECT_EQ(Center().GetUpdateType(L"1001"), 1);
    // A game without the member and a game that is not in the catalogue both give 0, so a caller
    // cannot tell them apart by this result.
    EXPECT_EQ(Center().GetUpdateType(L"1002"), 0);
    EXPECT_EQ(Center().GetUpdateType(L"4242"), 0);
    // Not in my games: the key decides.
    EXPECT_FALSE(Center().IsGameReady(L"1002"));
    // The key is read at the time of the call, so the new status counts without another Init.
    SetValue(Reg("1002"), L"gameStatus", REG_DWORD, L"100");
    EXPECT_TRUE(Center().IsGameReady(L"1002"));
    // The type matters as well as the number: the same 100 stored as text does not make the game
    // ready.
    SetValue(Reg("1002"), L"gameStatus", REG_SZ, L"100");
    EXPECT_FALSE(Center().IsGameReady(L"1002"));
    EXPECT_FALSE(Center().IsGameReady(L"4242"));
}

namespace {

// Adds a neutral language environment to the two-game set-up, so that the default language depends
// only on what each test sets.
class KXLauncherSettingsTest : public KXGameFieldsTest {
protected:
    void SetUp() override
    {
        // Cleared before the inherited set-up runs Init, or the locale of the machine running the
        // tests could decide the expected language.
        for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
            unsetenv(var);
        KXGameFieldsTest::SetUp();
    }
};

} // namespace

TEST_F(KXLauncherSettingsTest, SelectedGame)
{
    EXPECT_EQ(Center().GetCurrentSelectedGame(), L"");
    EXPECT_FALSE(Center().SetCurrentSelectedGame(L""));
    // Selecting needs a my-games entry: 1002 from the catalogue is refused like the empty key, and
    // neither attempt may leave a value in the registry.
    EXPECT_FALSE(Center().SetCurrentSelectedGame(L"1002"));
    EXPECT_EQ(Value(kLauncher, L"currentSelectedGame", REG_SZ), L"<absent>");
    EXPECT_TRUE(Center().SetCurrentSelectedGame(L"1001"));
    EXPECT_EQ(Center().GetCurrentSelectedGame(), L"1001");
    EXPECT_EQ(LogCount("SetCurrentSelectedGame ok appkey=1001"), 1u);
}

TEST_F(KXLauncherSettingsTest, OptionsAndTheirDefaults)
{
    setenv("LANG", "en_US.UTF-8", 1);
    // Nothing has been stored yet, so these are the defaults; the language comes from the
    // environment, where en_US.UTF-8 is shortened to en.
    Json::Value options = Center().GetLauncherOptions();
    EXPECT_EQ(options["RunOnBoot"], Json::Value(1));
    EXPECT_EQ(options["CloseBehavior"], Json::Value("minimize"));
    EXPECT_EQ(options["Language"], Json::Value("en"));
    EXPECT_EQ(options["defInstallPath"].asString(), CStringToUtf8(GetDefaultGamesDir()));
    // GetLanguage reports the stored choice only and stays empty here, while GetLauncherOptions
    // fills the gap from the system language.
    EXPECT_EQ(Center().GetLanguage(), L"");

    struct Row {
        const wchar_t* key;
        const wchar_t* value;
        bool ok;
    };
    // Option names ignore case. The refused rows come after the accepted ones for the same
    // options, so the values read afterwards also show that a refusal changes nothing:
    // CloseBehavior is still exit and Language still tw, stored in lower case.
    const Row rows[] = {
        {L"RunOnBoot", L"true", true},      {L"CloseBehavior", L"exit", true},
        {L"language", L"TW", true},         {L"DEFINSTALLPATH", L"/data/games", true},
        {L"Language", L"../../etc", false}, {L"Language", L"fr", false},
        {L"Volume", L"3", false},           {L"", L"1", false},
        {L"CloseBehavior", L"", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Center().SetLauncherOption(r.key, r.value), r.ok)
            << CStringToUtf8(r.key) << "=" << CStringToUtf8(r.value);
    options = Center().GetLauncherOptions();
    EXPECT_EQ(options["RunOnBoot"], Json::Value(0)); // only "1" means on
    EXPECT_EQ(options["CloseBehavior"], Json::Value("exit"));
    EXPECT_EQ(options["Language"], Json::Value("tw"));
    EXPECT_EQ(options["defInstallPath"], Json::Value("/data/games"));
    EXPECT_EQ(Value(kLauncher, L"Language", REG_SZ), L"tw");
    EXPECT_EQ(Center().GetCloseBehavior(), L"exit");
    // A second write replaces the 0 left by "true", again with the name in another case.
    EXPECT_TRUE(Center().SetLauncherOption(L"runonboot", L"1"));
    EXPECT_EQ(Center().GetLauncherOptions()["RunOnBoot"], Json::Value(1));
}

TEST_F(KXLauncherSettingsTest, LanguageIsAlwaysASupportedOne)
{
    // Written by someone else: a value that would leave the page folder in the URL.
    SetValue(kLauncher, L"Language", REG_SZ, L"../../../tmp/x");
    setenv("LANGUAGE", "ja_JP", 1);
    // The stored text is not on the supported list, so it reads as if no language had been chosen,
    // and the options below take ja from the environment.
    EXPECT_EQ(Center().GetLanguage(), L"");
    EXPECT_EQ(Center().GetLauncherOptions()["Language"], Json::Value("ja"));

    // System language not offered either: the work language.
    setenv("LANGUAGE", "fr_FR", 1);
    EXPECT_EQ(Center().GetLauncherOptions()["Language"],
              Json::Value(CStringToUtf8(CKXAppInfo::GetInstance().GetWorkLanguage())));

    EXPECT_FALSE(Center().SetLanguage(L""));
    EXPECT_FALSE(Center().SetLanguage(L"en/../../x"));
    EXPECT_EQ(LogCount("SetLanguage unsupported language=en/../../x"), 1u);
    // Spaces are trimmed and the case is lowered before the check, and that form, en, is what gets
    // stored.
    EXPECT_TRUE(Center().SetLanguage(L" EN "));
    EXPECT_EQ(Value(kLauncher, L"Language", REG_SZ), L"en");
    EXPECT_EQ(Center().GetLanguage(), L"en");

    // The skin's locales replace the built-in list; a bad entry cannot widen it.
    Center().SetSupportedLanguages({L"de", L" fr ", L"../x", L""});
    // fr was not offered by the built-in list above; now it is, from the entry " fr " after
    // trimming.
    setenv("LANGUAGE", "fr", 1);
    // The registry still holds en, but the new list does not offer it, so a stored choice can stop
    // counting when the list changes.
    EXPECT_EQ(Center().GetLanguage(), L"");
    EXPECT_EQ(Center().GetLauncherOptions()["Language"], Json::Value("fr"));
    EXPECT_TRUE(Center().SetLanguage(L"DE"));
    EXPECT_EQ(Center().GetLanguage(), L"de");
    // Refused although this exact text was passed in the list, because the list drops entries that
    // are not plain language names.
    EXPECT_FALSE(Center().SetLanguage(L"../x"));
}

TEST_F(KXLauncherSettingsTest, ValuesOfTheWrongTypeReadAsDefaults)
{
    setenv("LANGUAGE", "ko_KR", 1);
    // Each of these values exists but has a type its reader does not accept. Read loosely, the
    // text 0 would turn RunOnBoot off; the expected result is the default 1.
    SetValue(kLauncher, L"RunOnBoot", REG_SZ, L"0");
    SetValue(kLauncher, L"CloseBehavior", REG_DWORD, L"1");
    SetValue(kLauncher, L"Language", REG_DWORD, L"1");
    SetValue(kLauncher, L"defInstallPath", REG_BINARY, L"2F78");
    SetValue(kLauncher, L"currentSelectedGame", REG_DWORD, L"1001");
    const Json::Value options = Center().GetLauncherOptions();
    EXPECT_EQ(options["RunOnBoot"], Json::Value(1));
    EXPECT_EQ(options["CloseBehavior"], Json::Value("minimize"));
    // The system language goes through a mapping and is not just cut at the underscore: ko_KR
    // gives kr.
    EXPECT_EQ(options["Language"], Json::Value("kr"));
    EXPECT_EQ(options["defInstallPath"].asString(), CStringToUtf8(GetDefaultGamesDir()));
    EXPECT_EQ(Center().GetCurrentSelectedGame(), L"");

    // An install list of the wrong type is no list: my games are empty.
    SetValue(kLauncher, L"InstallGameList", REG_DWORD, L"1001");
    // The install list is read by Init, so the wrong type shows only after loading again.
    ASSERT_TRUE(Init());
    EXPECT_EQ(MyGames(), "");
    EXPECT_FALSE(Center().IsGameReady(L"4242"));
}
