#include <gtest/gtest.h>

#include "Config/KXGameRegistry.h"
#include "dataCenter/KXGameDataFixture.h"
#include "platform/registry/KXRegKey.h"
#include "platform/registry/KXRegistry.h"

namespace {

// One registry value that a table row stores before Init. The members go to SetValue in this
// order, and it takes numbers as text too, such as 100 for a REG_DWORD.
struct RegValueSpec {
    std::wstring key;
    std::wstring name;
    uint32_t type;
    std::wstring text;
};

struct ListCase {
    const char* name;
    std::vector<std::string> catalog;
    std::wstring installList;
    std::vector<RegValueSpec> values;
    std::string myGames;                                // "appkey:short,..."
    std::vector<std::pair<std::string, size_t>> logged; // text, times
};

// The tables below use these strings in their own initialisers. Objects at namespace scope are
// initialised from top to bottom within one source file, so these have to stay above them.
const std::wstring kReg1001 = L"SOFTWARE\\Olvaris\\g1001";
const std::wstring kReg1002 = L"SOFTWARE\\Olvaris\\g1002";

// Gives each game a key that already names the right appkey, so that a rebuild finds nothing to
// correct there and a row can look at the list handling alone.
std::vector<RegValueSpec> Keyed(std::initializer_list<const char*> appkeys)
{
    std::vector<RegValueSpec> values;
    for (const char* key : appkeys) {
        const std::wstring wide = Utf8ToCString(key);
        values.push_back({L"SOFTWARE\\Olvaris\\g" + wide, L"appkey", REG_SZ, wide});
    }
    return values;
}

const std::vector<std::string> kTwoGames = {GameJson("1001"), GameJson("1002")};

const ListCase kListCases[] = {
    {"DuplicateItemKeepsItsFirstPlace",
     kTwoGames,
     L"1001,1002,1001",
     Keyed({"1001", "1002"}),
     "1001:3,1002:2",
     {{"duplicate InstallGameList appkey=1001", 1}, {"install=3 built=2 skipCatalog=0 skipDup=1", 1}}},
    {"ItemNotInCatalog",
     kTwoGames,
     L"9999,1001",
     Keyed({"1001"}),
     "1001:1",
     {{"appkey not in catalog appkey=9999", 1}}},
    {"CatalogEntryWithoutRegKey",
     {"{\"appkey\":\"1003\"}", GameJson("1001")},
     L"1003,1001",
     Keyed({"1001"}),
     "1001:1",
     {{"entry missing regKey appkey=1003 index=0", 1}, {"appkey not in catalog appkey=1003", 1}}},
    {"MatchingAppkeyNoWarning", kTwoGames, L"1002", Keyed({"1002"}), "1002:1", {{"appkey mismatch", 0}}},
    {"AppkeyOfAnotherGameIsRewritten",
     kTwoGames,
     L"1001",
     {{kReg1001, L"appkey", REG_SZ, L"1002"}},
     "1001:1",
     {{"appkey mismatch regKey=SOFTWARE\\Olvaris\\g1001 regAppkey=1002 expect=1001", 1}}},
    {"MissingAppkeyIsWritten",
     kTwoGames,
     L"1001",
     {{kReg1001, L"gameName", REG_SZ, L"G"}},
     "1001:1",
     {{"regAppkey= expect=1001", 1}}},
    {"BlankAndEmptyItemsDropped",
     kTwoGames,
     L"1001, 1002 ,,1001",
     Keyed({"1001", "1002"}),
     "1001:3,1002:2",
     {{"skipDup=1", 1}}},
    {"NonDecimalCatalogKeysLeftOut",
     {GameJson("abc"), GameJson("../1001"), GameJson("1001")},
     L"abc,../1001,1001",
     Keyed({"1001"}),
     "1001:1",
     {{"appkey not decimal digits appkey=abc index=0", 1},
      {"appkey not decimal digits appkey=../1001 index=1", 1},
      {"appkey not in catalog appkey=abc", 1}}},
    {"EmptyList", kTwoGames, L" , ", {}, "", {{"InstallGameList empty", 1}}},
};

// GoogleTest finds this overload through the namespace of the parameter type and prints the case
// name when a test fails. Without it the parameter would be shown as a dump of its bytes.
void PrintTo(const ListCase& c, std::ostream* os)
{
    *os << c.name;
}

// TEST_P needs a fixture that also carries the parameter type. All tests of a suite must share one
// fixture class, so each table has a class of its own.
class KXGameListTable : public KXGameDataFixture, public ::testing::WithParamInterface<ListCase> {};

} // namespace

// The catalogue, the list and the registry values must all be in place before Init, which builds
// the entries from them. The checks then cover the entries, the log, the untouched list and the
// appkey stored for each built game.
TEST_P(KXGameListTable, BuildsMyGamesFromInstallGameList)
{
    const ListCase& c = GetParam();
    WriteCatalog(c.catalog);
    SetList(c.installList);
    for (const RegValueSpec& v : c.values)
        SetValue(v.key, v.name, v.type, v.text);

    EXPECT_TRUE(Init());
    EXPECT_EQ(MyGames(), c.myGames);
    for (const auto& [text, times] : c.logged)
        EXPECT_EQ(LogCount(text), times) << text;
    // The list in the registry is never trimmed by a rebuild.
    EXPECT_EQ(List(), c.installList);
    // Every built entry's game key names its own game afterwards.
    for (const Json::Value& e : Center().GetMyGameList())
        EXPECT_EQ(Value(Reg(e["appkey"].asString()), L"appkey", REG_SZ), Utf8ToCString(e["appkey"].asCString()));
}

INSTANTIATE_TEST_SUITE_P(Cases, KXGameListTable, ::testing::ValuesIn(kListCases),
                         [](const auto& p) { return std::string(p.param.name); });

namespace {

class KXGameCatalogTest : public KXGameDataFixture {};

} // namespace

TEST_F(KXGameCatalogTest, EntryTakesRegistryValuesAndDefaults)
{
    WriteCatalog(kTwoGames);
    SetList(L"1001,1002");
    SetValue(kReg1001, L"appkey", REG_SZ, L"1001");
    SetValue(kReg1001, L"gameName", REG_SZ, L"\u661F\u8F68");
    SetValue(kReg1001, L"installPath", REG_SZ, L"/games/star");
    SetValue(kReg1001, L"curVersion", REG_SZ, L"1.0.3");
    SetValue(kReg1001, L"gameStatus", REG_DWORD, L"100");
    SetValue(kReg1001, L"createShortcut", REG_DWORD, L"0");
    SetValue(kReg1001, L"autoUpdate", REG_DWORD, L"0");
    SetValue(kReg1001, L"progressType", REG_DWORD, L"2");
    SetValue(kReg1001, L"gameIcon", REG_SZ, L"/games/star/icon.png");
    // 1002: every value of the wrong type, so each reads as its default.
    SetValue(kReg1002, L"appkey", REG_SZ, L"1002");
    SetValue(kReg1002, L"gameName", REG_DWORD, L"7");
    SetValue(kReg1002, L"curVersion", REG_BINARY, L"31");
    SetValue(kReg1002, L"gameStatus", REG_SZ, L"100");
    SetValue(kReg1002, L"createShortcut", REG_SZ, L"0");
    SetValue(kReg1002, L"autoUpdate", REG_QWORD, L"0");
    SetValue(kReg1002, L"progressType", REG_SZ, L"3");
    ASSERT_TRUE(Init());

    Json::Value full;
    ASSERT_TRUE(Json::Reader().parse(R"({"appkey":"1001","gameName":"星轨","installPath":"/games/star",
        "curVersion":"1.0.3","newVersion":"1.0.3","gameStatus":100,"short":2,"createShortcut":0,
        "gameIcon":"/games/star/icon.png","autoUpdate":0,"progressType":2,"pause":0})",
                                     full));
    EXPECT_EQ(Center().GetMyGameEntry(L"1001"), full);

    Json::Value defaults;
    ASSERT_TRUE(Json::Reader().parse(R"({"appkey":"1002","gameName":"","installPath":"","curVersion":"-",
        "newVersion":"-","gameStatus":1,"short":1,"createShortcut":1,"gameIcon":"","autoUpdate":1,
        "progressType":0,"pause":0})",
                                     defaults));
    EXPECT_EQ(Center().GetMyGameEntry(L"1002"), defaults);
    EXPECT_EQ(Center().GetMyGameEntry(L"4242"), Json::Value(Json::objectValue));
}

// Two ways of reading the registry again are set against each other: Init carries the fields held
// only in memory over to the new entries, while AppendMyGameEntryFromRegistry drops them for the
// one game it is given.
TEST_F(KXGameCatalogTest, TransientFieldsSurviveARebuildButNotARefresh)
{
    WriteCatalog(kTwoGames);
    SetList(L"1001,1002");
    SetGame("1001");
    SetGame("1002");
    ASSERT_TRUE(Init());
    ASSERT_TRUE(Center().SetIntField(L"1001", L"pause", 1, false));
    // Both unzip values are above 4294967295, so a step that cut them to 32 bits would change them
    // and fail the checks below.
    ASSERT_TRUE(Center().SetInt64Field(L"1001", L"unzipStep", 5000000000LL));
    ASSERT_TRUE(Center().SetInt64Field(L"1001", L"unzipTotal", 6000000000LL));
    ASSERT_TRUE(Center().SetStringField(L"1001", L"newVersion", L"2.0", true));
    ASSERT_TRUE(Center().SetIntField(L"1002", L"pause", 1, false));

    // Rebuild: the game key changes, the transient fields stay.
    SetValue(Reg("1001"), L"curVersion", REG_SZ, L"1.5");
    ASSERT_TRUE(Init());
    Json::Value e = Center().GetMyGameEntry(L"1001");
    EXPECT_EQ(e["curVersion"].asString(), "1.5");
    EXPECT_EQ(e["newVersion"].asString(), "2.0");
    EXPECT_EQ(e["pause"].asInt(), 1);
    EXPECT_EQ(e["unzipStep"].asInt64(), 5000000000LL);
    EXPECT_EQ(e["unzipTotal"].asInt64(), 6000000000LL);
    // newVersion was set with the same last argument that stores other fields, yet it must not
    // reach the registry; it lives in memory only.
    EXPECT_EQ(Value(Reg("1001"), L"newVersion", REG_SZ), L"<absent>");

    // Refresh of one entry: built anew, its transient fields are gone, the other's stay.
    ASSERT_TRUE(Center().AppendMyGameEntryFromRegistry(L"1001"));
    e = Center().GetMyGameEntry(L"1001");
    // With the value 2.0 gone, newVersion falls back to the current curVersion, which is 1.5 by
    // now.
    EXPECT_EQ(e["newVersion"].asString(), "1.5");
    EXPECT_EQ(e["pause"].asInt(), 0);
    EXPECT_FALSE(e.isMember("unzipStep"));
    EXPECT_EQ(Center().GetMyGameEntry(L"1002")["pause"].asInt(), 1);
    // The refreshed entry keeps its place in the array and its short value.
    EXPECT_EQ(MyGames(), "1001:2,1002:1");
    EXPECT_EQ(LogCount("AppendMyGameEntryFromRegistry refresh existing appkey=1001"), 1u);
}

// Follows one list through adding, adding again and removing. After each change the short values
// of all entries must match the new list, not just that of the game concerned.
TEST_F(KXGameCatalogTest, AddAndRemoveKeepShortInListOrder)
{
    WriteCatalog({GameJson("1001"), GameJson("1002"), GameJson("1003")});
    SetList(L"1001,1002");
    SetGame("1001");
    SetGame("1002");
    ASSERT_TRUE(Init());
    ASSERT_EQ(MyGames(), "1001:2,1002:1");

    // The two flags differ on purpose of the checks below: autoUpdate is expected as 1 and
    // createShortcut as 0, so swapping them would be noticed.
    ASSERT_TRUE(Center().AddMyGame(L"1003", L"/games/three", L"Three", true, false, 2, L"/i.png"));
    EXPECT_EQ(List(), L"1003,1001,1002");
    EXPECT_EQ(MyGames(), "1003:3,1001:2,1002:1");
    const std::wstring reg = Reg("1003");
    EXPECT_EQ(Value(reg, L"appkey", REG_SZ), L"1003");
    EXPECT_EQ(Value(reg, L"gameName", REG_SZ), L"Three");
    EXPECT_EQ(Value(reg, L"installPath", REG_SZ), L"/games/three");
    EXPECT_EQ(Value(reg, L"curVersion", REG_SZ), L"-");
    EXPECT_EQ(Value(reg, L"autoUpdate", REG_DWORD), L"1");
    EXPECT_EQ(Value(reg, L"createShortcut", REG_DWORD), L"0");
    EXPECT_EQ(Value(reg, L"gameStatus", REG_DWORD), L"2");
    EXPECT_EQ(Value(reg, L"gameIcon", REG_SZ), L"/i.png");
    // The id is made while the game is added. It is kept here to compare it with the one read
    // after the second add.
    std::wstring deviceId;
    EXPECT_TRUE(ReadGameDeviceId(reg, deviceId));
    EXPECT_FALSE(deviceId.empty());

    // Added again: values reset, the device id kept, the game moves to the front.
    SetValue(reg, L"curVersion", REG_SZ, L"3.1");
    // The list is now 1002,1003,1001, so the short values are 3, 2 and 1. The array still holds
    // 1003, 1001, 1002, which is why the expected text is not sorted by short.
    ASSERT_TRUE(Center().AddMyGame(L"1002", L"/games/two", L"", false, true, 100, L""));
    // An existing entry is replaced where it stands; short gives the order.
    EXPECT_EQ(MyGames(), "1003:2,1001:1,1002:3");
    // The empty name passed here leaves the stored one alone, while curVersion goes back from 3.1
    // to a dash.
    ASSERT_TRUE(Center().AddMyGame(L"1003", L"/games/three", L"", true, true, 100, L""));
    EXPECT_EQ(Value(reg, L"curVersion", REG_SZ), L"-");
    EXPECT_EQ(Value(reg, L"gameName", REG_SZ), L"Three");
    std::wstring again;
    EXPECT_TRUE(ReadGameDeviceId(reg, again));
    EXPECT_EQ(again, deviceId);

    // Only the installed game goes away: its list item, entry and registry key. The catalogue
    // still knows it, so it can be added again.
    EXPECT_TRUE(Center().RemoveMyGame(L"1002"));
    EXPECT_EQ(List(), L"1003,1001");
    EXPECT_EQ(MyGames(), "1003:2,1001:1");
    EXPECT_EQ(Value(Reg("1002"), L"appkey", REG_SZ), L"<absent>");
    EXPECT_EQ(Center().GetCatalogEntry(L"1002")["appkey"].asString(), "1002");

    // Not in the catalogue (or no regKey): nothing is written.
    EXPECT_FALSE(Center().AddMyGame(L"4242", L"/games/x", L"X", true, true, 2, L""));
    EXPECT_EQ(List(), L"1003,1001");
    EXPECT_EQ(LogCount("AddMyGame regKey missing appkey=4242"), 1u);
}

// A refresh of a game that has no entry yet must place it by its position in the stored list, not
// at the end of the array.
TEST_F(KXGameCatalogTest, AppendInsertsAtTheListPosition)
{
    WriteCatalog({GameJson("1001"), GameJson("1002"), GameJson("1003")});
    SetList(L"1001,1003");
    SetGame("1001");
    SetGame("1002");
    SetGame("1003");
    ASSERT_TRUE(Init());
    // Another program registered 1002 between the two.
    SetList(L"1001,1002,1003");
    ASSERT_TRUE(Center().AppendMyGameEntryFromRegistry(L"1002"));
    EXPECT_EQ(MyGames(), "1001:3,1002:2,1003:1");
    // A repeated item keeps the place of its first occurrence, as in a rebuild.
    SetList(L"1001,1002,1003,1001");
    // The list has four items now, and 1003 first stands at index 2, so it gets 4 - 2 = 2. The
    // other two are renumbered as well, though only 1003 was refreshed.
    ASSERT_TRUE(Center().AppendMyGameEntryFromRegistry(L"1003"));
    EXPECT_EQ(MyGames(), "1001:4,1002:3,1003:2");
    // A full rebuild from the same list must agree with the single refreshes before it.
    ASSERT_TRUE(Init());
    EXPECT_EQ(MyGames(), "1001:4,1002:3,1003:2");
    EXPECT_FALSE(Center().AppendMyGameEntryFromRegistry(L"4242"));
    EXPECT_FALSE(Center().AppendMyGameEntryFromRegistry(L""));
    EXPECT_EQ(LogCount("AppendMyGameEntryFromRegistry appkey not in InstallGameList appkey=4242"), 1u);
}

// The Settings sub-key makes the game key a tree, so a delete that handles only keys without
// children would leave it behind.
TEST_F(KXGameCatalogTest, RemoveDeletesTheWholeGameTree)
{
    WriteCatalog(kTwoGames);
    SetList(L"1001,1002");
    SetGame("1001");
    SetGame("1002");
    SetValue(Reg("1001") + L"\\Settings", L"quality", REG_DWORD, L"3");
    ASSERT_TRUE(Init());
    EXPECT_TRUE(Center().RemoveMyGame(L"1001"));
    // Opening the key shows that it is gone itself; reading a value could not tell a missing key
    // from an empty one.
    KXRegKey key;
    EXPECT_EQ(KXRegKey::Open(kUser, Reg("1001"), key), KXRegResult::kNotFound);
    EXPECT_EQ(Value(Reg("1002"), L"appkey", REG_SZ), L"1002");
    EXPECT_EQ(LogCount("RemoveMyGame DeleteKey ok regKey=SOFTWARE\\Olvaris\\g1001"), 1u);
    // Already gone: still true, the missing key is only a warning.
    EXPECT_TRUE(Center().RemoveMyGame(L"1001"));
    EXPECT_EQ(LogCount("RemoveMyGame DeleteKey failed regKey=SOFTWARE\\Olvaris\\g1001"), 1u);
    EXPECT_EQ(MyGames(), "1002:1");
}

namespace {

// One question to IsDeletableGameKey: may regKey be deleted with everything below it while the
// launcher keeps its own data under launcherKey?
struct DeleteCase {
    const char* regKey;
    const char* launcherKey;
    bool deletable;
};

// A key must lie at least one level below SOFTWARE and must be neither the launcher key nor a
// parent of it, compared without regard to case. SOFTWARE\Olvaris is therefore deletable with the
// launcher at SOFTWARE\KXLauncher, but not with it at SOFTWARE\Olvaris\KXLauncher. Whole path
// parts are compared, so KXLauncher2 does not count as KXLauncher. Empty parts, a leading space,
// forward slashes or an empty launcher key mean a refusal.
const DeleteCase kDeleteCases[] = {
    {"SOFTWARE\\Olvaris\\g1001", "SOFTWARE\\KXLauncher", true},
    {"software\\olvaris\\G1001", "SOFTWARE\\KXLauncher", true},
    {"SOFTWARE\\Olvaris", "SOFTWARE\\KXLauncher", true},
    {"SOFTWARE\\KXLauncher\\games\\1001", "SOFTWARE\\KXLauncher", true},
    {"SOFTWARE\\KXLauncher2", "SOFTWARE\\KXLauncher", true},
    {"", "SOFTWARE\\KXLauncher", false},
    {"SOFTWARE", "SOFTWARE\\KXLauncher", false},
    {"software", "SOFTWARE\\KXLauncher", false},
    {"SOFTWARE\\KXLauncher", "SOFTWARE\\KXLauncher", false},
    {"Software\\kxlauncher", "SOFTWARE\\KXLauncher", false},
    {"SOFTWARE\\Olvaris", "SOFTWARE\\Olvaris\\KXLauncher", false},
    {"SOFTWARE\\Olvaris\\KXLauncher", "SOFTWARE\\Olvaris\\KXLauncher", false},
    {"SOFTWARE\\Olvaris\\Game", "SOFTWARE\\Olvaris\\KXLauncher", true},
    {"Environment\\Path", "SOFTWARE\\KXLauncher", false},
    {"Control Panel\\Desktop", "SOFTWARE\\KXLauncher", false},
    {"SOFTWARE\\\\Olvaris", "SOFTWARE\\KXLauncher", false},
    {"\\SOFTWARE\\Olvaris", "SOFTWARE\\KXLauncher", false},
    {"SOFTWARE\\Olvaris\\", "SOFTWARE\\KXLauncher", false},
    {" SOFTWARE\\Olvaris", "SOFTWARE\\KXLauncher", false},
    {"SOFTWARE/Olvaris", "SOFTWARE\\KXLauncher", false},
    {"SOFTWARE\\Olvaris\\g1001", "", false},
};

} // namespace

// The rule is a static function of two strings, so it needs neither the fixture nor any stored
// registry data.
TEST(KXGameRegKeyRules, TreeDeletesStayBelowTheLauncherRootAndAwayFromTheLauncherKey)
{
    for (const DeleteCase& c : kDeleteCases)
        EXPECT_EQ(CKXGameDataCenter::IsDeletableGameKey(Utf8ToCString(c.regKey), Utf8ToCString(c.launcherKey)),
                  c.deletable)
            << c.regKey << " / " << c.launcherKey;
}

TEST_F(KXGameCatalogTest, HostileRegKeysNeverTakeTheLauncherKeyWithThem)
{
    // Catalogue regKeys that name the root's first level (above the launcher key), the
    // launcher key, a key outside the launcher's part of the registry and a sub-key of the
    // launcher key. The first two are no game at all; the third is a game whose tree is
    // never deleted.
    WriteCatalog({"{\"appkey\":\"1001\",\"regKey\":\"SOFTWARE\"}",
                  "{\"appkey\":\"1002\",\"regKey\":\"software\\\\KXLAUNCHER\"}",
                  "{\"appkey\":\"1003\",\"regKey\":\"Environment\"}",
                  "{\"appkey\":\"1004\",\"regKey\":\"SOFTWARE\\\\KXLauncher\\\\g1004\"}", GameJson("1005")});
    SetList(L"1001,1002,1003,1004,1005");
    SetValue(kLauncher, L"currentSelectedGame", REG_SZ, L"1005");
    SetValue(L"SOFTWARE\\Other", L"keep", REG_SZ, L"yes");
    SetValue(L"Environment", L"keep", REG_SZ, L"yes");
    SetGame("1005");
    SetValue(L"SOFTWARE\\KXLauncher\\g1004", L"appkey", REG_SZ, L"1004");
    ASSERT_TRUE(Init());
    ASSERT_EQ(MyGames(), "1003:3,1004:2,1005:1");
    EXPECT_EQ(LogCount("LoadGameListFromJson regKey is the launcher key or above it appkey=1001 regKey=SOFTWARE "), 1u);
    EXPECT_EQ(
        LogCount(
            "LoadGameListFromJson regKey is the launcher key or above it appkey=1002 regKey=software\\KXLAUNCHER "),
        1u);
    EXPECT_EQ(Center().GetGameList().size(), 3u);
    // A game the catalogue gave the launcher's key cannot write its values there.
    EXPECT_FALSE(Center().AddMyGame(L"1002", L"/games/x", L"Two", true, true, 100, L""));
    EXPECT_EQ(Value(kLauncher, L"installPath", REG_SZ), L"<absent>");

    for (const wchar_t* key : {L"1001", L"1002", L"1003", L"1004"})
        EXPECT_TRUE(Center().RemoveMyGame(key));
    EXPECT_EQ(LogCount("RemoveMyGame DeleteKey skip regKey empty appkey=1001"), 1u);
    EXPECT_EQ(LogCount("RemoveMyGame DeleteKey skip regKey empty appkey=1002"), 1u);
    EXPECT_EQ(LogCount("RemoveMyGame DeleteKey refused regKey=Environment "), 1u);
    EXPECT_EQ(LogCount("RemoveMyGame DeleteKey ok regKey=SOFTWARE\\KXLauncher\\g1004"), 1u);

    EXPECT_EQ(List(), L"1005");
    EXPECT_EQ(MyGames(), "1005:1");
    EXPECT_EQ(Value(kLauncher, L"currentSelectedGame", REG_SZ), L"1005");
    EXPECT_EQ(Value(L"SOFTWARE\\Other", L"keep", REG_SZ), L"yes");
    EXPECT_EQ(Value(L"Environment", L"keep", REG_SZ), L"yes");
    EXPECT_EQ(Value(Reg("1005"), L"appkey", REG_SZ), L"1005");
}

namespace {

struct BadCatalogCase {
    const char* name;
    std::string text; // "<none>": no file
    bool loads;
    std::string keys; // appkeys of the catalogue, comma-separated
    std::vector<std::string> mapped;
    std::vector<std::string> logged;
};

const BadCatalogCase kBadCatalogCases[] = {
    {"NoFile", "<none>", false, "", {}, {"LoadGameListFromJson parse failed path=./dest/config/games.json"}},
    {"EmptyFile", "", false, "", {}, {"parse failed"}},
    {"NotJson", "[{\"appkey\":\"1001\",", false, "", {}, {"parse failed"}},
    {"RootIsAnObject",
     "{\"appkey\":\"1001\",\"regKey\":\"SOFTWARE\\\\A\\\\B\"}",
     false,
     "",
     {},
     {"root is not an array"}},
    {"RootIsText", "\"games\"", false, "", {}, {"root is not an array"}},
    {"WrongTypes",
     "[1, null, \"x\", [], {\"appkey\":1001,\"regKey\":\"SOFTWARE\\\\A\\\\B\"},"
     "{\"appkey\":\"1002\",\"regKey\":5},"
     "{\"appkey\":\"1003\",\"regKey\":\"SOFTWARE\\\\A\\\\C\",\"updateURI\":\"http://x\",\"updateType\":\"1\"},"
     "{\"regKey\":\"SOFTWARE\\\\A\\\\D\"}, {\"appkey\":\"\"}, {\"appkey\":\"  1004\"}]",
     true,
     "1002,1003",
     {"1003"},
     {"entry is not an object index=0", "entry is not an object index=3", "appkey is not text index=4",
      "entry missing regKey appkey=1002 index=5", "appkey not decimal digits appkey=  1004 index=9",
      "entries=10 mapped=1"}},
    {"DuplicateAppkeys",
     "[{\"appkey\":\"1001\",\"regKey\":\"SOFTWARE\\\\A\\\\First\"},"
     "{\"appkey\":\"1001\",\"regKey\":\"SOFTWARE\\\\A\\\\Second\"}]",
     true,
     "1001",
     {"1001"},
     {"duplicate appkey=1001 index=1"}},
    {"SharedOrNestedRegKeys",
     "[{\"appkey\":\"1001\",\"regKey\":\"SOFTWARE\\\\A\\\\B\"},"
     "{\"appkey\":\"1002\",\"regKey\":\"software\\\\a\\\\b\"},"
     "{\"appkey\":\"1003\",\"regKey\":\"SOFTWARE\\\\A\\\\B\\\\Sub\"},"
     "{\"appkey\":\"1004\",\"regKey\":\"SOFTWARE\\\\A\"},"
     "{\"appkey\":\"1005\",\"regKey\":\"SOFTWARE\\\\A\\\\Bc\"}]",
     true,
     "1001,1005",
     {"1001", "1005"},
     {"regKey already taken appkey=1002 regKey=software\\a\\b index=1",
      "regKey already taken appkey=1003 regKey=SOFTWARE\\A\\B\\Sub index=2",
      "regKey already taken appkey=1004 regKey=SOFTWARE\\A index=3", "entries=5 mapped=2"}},
    {"NumbersBeyondInt",
     "[{\"appkey\":\"1001\",\"regKey\":\"SOFTWARE\\\\A\\\\B\",\"statue\":3000000000},"
     "{\"appkey\":\"1002\",\"regKey\":\"SOFTWARE\\\\A\\\\C\",\"updateType\":-3000000000},"
     "{\"appkey\":\"1003\",\"regKey\":\"SOFTWARE\\\\A\\\\D\",\"multiOpen\":1.5},"
     "{\"appkey\":\"1004\",\"regKey\":\"SOFTWARE\\\\A\\\\E\",\"statue\":1e300},"
     "{\"appkey\":\"1005\",\"regKey\":\"SOFTWARE\\\\A\\\\F\",\"statue\":2147483647,"
     "\"updateType\":-2147483648,\"multiOpen\":1.0}]",
     true,
     "1005",
     {"1005"},
     {"number out of range appkey=1001 key=statue index=0", "number out of range appkey=1002 key=updateType index=1",
      "number out of range appkey=1003 key=multiOpen index=2", "number out of range appkey=1004 key=statue index=3",
      "entries=5 mapped=1"}},
    {"NestedPastTheParserLimit", std::string(100000, '[') + std::string(100000, ']'), false, "", {}, {"parse failed"}},
    {"DuplicateMemberKeys",
     "[{\"appkey\":\"abc\",\"appkey\":\"1001\",\"regKey\":\"SOFTWARE\\\\A\\\\B\"}]",
     true,
     "1001",
     {"1001"},
     {"entries=1 mapped=1"}},
};

void PrintTo(const BadCatalogCase& c, std::ostream* os)
{
    *os << c.name;
}

class KXBadCatalogTable : public KXGameDataFixture, public ::testing::WithParamInterface<BadCatalogCase> {};

} // namespace

// The rows share one list and one game, so a row differs from the others only by its catalogue.
TEST_P(KXBadCatalogTable, LoadsWhatIsSoundAndLogsTheRest)
{
    const BadCatalogCase& c = GetParam();
    // A row without a file must leave it unwritten, as an empty file is a case of its own.
    if (c.text != "<none>")
        WriteCatalogText(c.text);
    SetList(L"1001,1003");
    SetGame("1001");
    EXPECT_EQ(Init(), c.loads);
    // Also after a failed load the list has to be an array, empty then, so that callers can loop
    // over it without checking first.
    const Json::Value list = Center().GetGameList();
    ASSERT_TRUE(list.isArray());
    std::string keys;
    for (const Json::Value& e : list)
        keys += (keys.empty() ? "" : ",") + e["appkey"].asString();
    EXPECT_EQ(keys, c.keys);
    for (const std::string& key : c.mapped)
        EXPECT_FALSE(Center().GetRegKey(Utf8ToCString(key.c_str())).empty()) << key;
    for (const std::string& text : c.logged)
        EXPECT_EQ(LogCount(text), 1u) << text;
    // The first of duplicated entries wins everywhere, the page's list included.
    if (std::string(c.name) == "DuplicateAppkeys") {
        // The second entry with the same appkey must not replace the mapping made by the first.
        EXPECT_EQ(Center().GetRegKey(L"1001"), L"SOFTWARE\\A\\First");
    }
    // Wrong-typed catalogue members read as their defaults.
    int type = 7;
    // Starting from 7 shows that a call returning true really wrote the default 0. Where the call
    // returns false there is nothing to compare.
    if (Center().GetIntField(L"1003", L"updateType", type)) {
        EXPECT_EQ(type, 0);
    }
    // The strings start non-empty, so the call has to clear them itself, also in the rows where
    // the catalogue has no entry 1003.
    std::wstring u1 = L"x", u2 = L"x", u3 = L"x";
    Center().GetUpdateUrls(L"1003", u1, u2, u3);
    EXPECT_EQ(u1 + u2 + u3, L"");
}

INSTANTIATE_TEST_SUITE_P(Cases, KXBadCatalogTable, ::testing::ValuesIn(kBadCatalogCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Loading the catalogue and building the installed games are separate steps. Init does both,
// ReloadCatalog only the first, so the game returns only with the second Init.
TEST_F(KXGameCatalogTest, BrokenCatalogEmptiesMyGamesAndAReloadBringsThemBack)
{
    WriteCatalogText("not json");
    SetList(L"1001");
    SetGame("1001");
    EXPECT_FALSE(Init());
    EXPECT_EQ(MyGames(), "");
    EXPECT_EQ(LogCount("Init games.json load failed workDir=./dest/ myGame=0"), 1u);

    WriteCatalog({GameJson("1001"), GameJson("1002")});
    EXPECT_TRUE(Center().ReloadCatalog());
    EXPECT_EQ(Center().GetGameList().size(), 2u);
    // The catalogue reload leaves my games alone; the next rebuild picks the game up.
    EXPECT_EQ(MyGames(), "");
    EXPECT_TRUE(Init());
    EXPECT_EQ(MyGames(), "1001:1");
}

// Every lookup by key answers from the catalogue last loaded: a reload replaces the games
// it finds, a broken one leaves none (a lookup must never reach an entry of an earlier load).
TEST_F(KXGameCatalogTest, LookupsByKeyFollowTheCatalogueLastLoaded)
{
    WriteCatalog({GameJson("1001", ",\"gameBin\":\"bin/a\",\"multiOpen\":1,\"size\":\"1GB\""),
                  GameJson("1002", ",\"gameBin\":\"bin/b\",\"updateType\":1")});
    ASSERT_TRUE(Init());
    std::wstring text;
    EXPECT_EQ(Center().GetCatalogEntry(L"1001")["gameBin"].asString(), "bin/a");
    EXPECT_TRUE(Center().IsMultiOpen(L"1001"));
    EXPECT_TRUE(Center().GetStringField(L"1001", L"size", text));
    EXPECT_EQ(text, L"1GB");
    EXPECT_EQ(Center().GetUpdateType(L"1002"), 1);
    EXPECT_TRUE(Center().GetCatalogEntry(L"1003").empty());

    WriteCatalog(
        {GameJson("1003", ",\"gameBin\":\"bin/c\",\"multiOpen\":1"), GameJson("1002", ",\"gameBin\":\"bin/b2\"")});
    ASSERT_TRUE(Center().ReloadCatalog());
    EXPECT_TRUE(Center().GetCatalogEntry(L"1001").empty());
    EXPECT_FALSE(Center().IsMultiOpen(L"1001"));
    EXPECT_FALSE(Center().GetStringField(L"1001", L"size", text));
    EXPECT_EQ(Center().GetRegKey(L"1001"), L"");
    EXPECT_EQ(Center().GetCatalogEntry(L"1002")["gameBin"].asString(), "bin/b2");
    EXPECT_EQ(Center().GetUpdateType(L"1002"), 0);
    EXPECT_EQ(Center().GetCatalogEntry(L"1003")["gameBin"].asString(), "bin/c");
    EXPECT_TRUE(Center().IsMultiOpen(L"1003"));

    WriteCatalogText("[{\"appkey\":");
    EXPECT_FALSE(Center().ReloadCatalog());
    for (const wchar_t* key : {L"1001", L"1002", L"1003"}) {
        EXPECT_TRUE(Center().GetCatalogEntry(key).empty()) << key;
        EXPECT_FALSE(Center().IsMultiOpen(key)) << key;
    }
}

// Runs the load and the rebuild with long input and checks the counts in the log, so that no entry
// is lost or counted twice.
TEST_F(KXGameCatalogTest, TenThousandEntriesLoad)
{
    std::vector<std::string> games;
    for (int i = 0; i < 10000; ++i)
        games.push_back(GameJson(std::to_string(100000 + i), ",\"gameBin\":\"bin/game\",\"cn\":{\"name\":\"G\"}"));
    WriteCatalog(games);
    // The last and the first catalogue entry, in that order, so both ends of the catalogue are
    // looked up.
    SetList(L"109999,100000");
    SetGame("109999");
    SetGame("100000");
    ASSERT_TRUE(Init());
    EXPECT_EQ(Center().GetGameList().size(), 10000u);
    EXPECT_EQ(MyGames(), "109999:2,100000:1");
    EXPECT_EQ(Center().GetGameRunBin(L"109999"), L"/games/x/bin/game");
    EXPECT_EQ(LogCount("entries=10000 mapped=10000"), 1u);

    // An install list as long, mostly games nobody knows, many of them repeated.
    std::wstring list = L"100000";
    // i % 5000 gives 5000 different appkeys, each of them twice, from 200000 to 204999.
    for (int i = 0; i < 10000; ++i)
        list += L"," + std::to_wstring(200000 + i % 5000);
    SetList(list);
    ASSERT_TRUE(Init());
    // The list has 1 + 10000 items and the known game is at index 0, so its short value is 10001
    // although it is the only entry built.
    EXPECT_EQ(MyGames(), "100000:10001");
    // The first 5000 unknown items count as missing from the catalogue and their repeats as
    // duplicates, so a repeat is noticed even for a game that is not in the catalogue.
    EXPECT_EQ(LogCount("install=10001 built=1 skipCatalog=5000 skipDup=5000"), 1u);
    // The appkeys come from the list without repeats but without asking the catalogue either: one
    // known game and 5000 unknown ones.
    EXPECT_EQ(Center().GetMyGameAppkeys().size(), 5001u);
}

// Elements without an appkey are passed over but still counted, so b is found at index 3. The
// search goes on after the first match only to log further ones. An empty appkey, or a value that
// is not an array, gives -1.
TEST_F(KXGameCatalogTest, FindArrayIndexByAppkeyTakesTheFirstMatchIgnoringCase)
{
    Json::Value array;
    ASSERT_TRUE(Json::Reader().parse(R"([{"appkey":"a1"},{"x":1},{"appkey":"A1"},{"appkey":"b"}])", array));
    EXPECT_EQ(CKXGameDataCenter::FindArrayIndexByAppkey(array, L"A1"), 0);
    EXPECT_EQ(CKXGameDataCenter::FindArrayIndexByAppkey(array, L"b"), 3);
    EXPECT_EQ(CKXGameDataCenter::FindArrayIndexByAppkey(array, L"c"), -1);
    EXPECT_EQ(CKXGameDataCenter::FindArrayIndexByAppkey(array, L""), -1);
    EXPECT_EQ(CKXGameDataCenter::FindArrayIndexByAppkey(array[0], L"a1"), -1);
    EXPECT_EQ(LogCount("FindArrayIndexByAppkey duplicate appkey=A1 index=2"), 1u);
}

// The two key lists have different sources: GetMyGameAppkeys follows the stored list, and
// GetPreorderedAppkeys needs a gameStatus of 1 in the registry itself.
TEST_F(KXGameCatalogTest, MyGamesAndPreorderedKeys)
{
    WriteCatalog({GameJson("1001"), GameJson("1002"), GameJson("1003")});
    SetList(L"1002,1001,9999,1003");
    SetGame("1001", L"/g/1", 1);
    // 1002's key has no gameStatus: its entry shows 1, but nothing was preordered.
    SetValue(Reg("1002"), L"appkey", REG_SZ, L"1002");
    SetGame("1003", L"/g/3", 100);
    ASSERT_TRUE(Init());
    EXPECT_EQ(Center().GetMyGameEntry(L"1002")["gameStatus"].asInt(), 1);

    EXPECT_EQ(Center().GetPreorderedAppkeys(), std::vector<std::wstring>{L"1001"});
    // 9999 is included although the catalogue does not know it, and the order is that of the
    // stored list.
    EXPECT_EQ(Center().GetMyGameAppkeys(), (std::vector<std::wstring>{L"1002", L"1001", L"9999", L"1003"}));

    // A preorder set in memory only (never stored) does not count either.
    ASSERT_TRUE(Center().SetIntField(L"1003", L"gameStatus", 1, false));
    EXPECT_EQ(Center().GetPreorderedAppkeys(), std::vector<std::wstring>{L"1001"});
    // With true as the last argument the same value is stored as well, and now the game counts.
    ASSERT_TRUE(Center().SetIntField(L"1003", L"gameStatus", 1, true));
    EXPECT_EQ(Center().GetPreorderedAppkeys(), (std::vector<std::wstring>{L"1001", L"1003"}));
}
