/*
 * Checks how installed games are found, from the catalogue on disk through the registry to each
 * game's list of files. The fixture builds both ends: one helper creates a folder, a list and a
 * registry value, another writes the catalogue element naming the same key, and a third stores the
 * catalogue, runs the scan and hands back the appkeys in the order found. A game therefore has to
 * be installed before the scan that should see it. The remaining tests call the readers directly,
 * with damaged, oversized or blocking input.
 */
#include "Uninstall/Scan/ScanInstalledGames.h"

#include "Uninstall/UninstallFixture.h"
#include "Uninstall/GameInfoUtil/UninstallGameInfo.h"
#include "common/KXJsonUtil.h"
#include "support/KXFifo.h"

namespace {

class ScanInstalledGamesTest : public UninstallFixture {
protected:
    // A game key with an install folder holding a list.
    void Installed(const std::string& appkey, const std::string& listName = "gameinfo.ini")
    {
        const fs::path folder = Root() / "games" / appkey;
        WriteList(folder / listName, {"bin/game"});
        // The stored path has two spaces in front and one behind. The field test below expects
        // installPath without them, so the reader has to trim before it looks for the folder.
        SetValue(KXRegRoot::kCurrentUser, L"SOFTWARE\\Olvaris\\Game" + Utf8StringToCString(appkey), L"installPath",
                 L"  " + W(folder) + L" ");
    }

    std::string Entry(const std::string& appkey, const std::string& extra = {})
    {
        // Backslashes are escaped once for C++ and once for JSON, so the parsed key has single
        // separators and matches the one Installed writes. Text in extra lands before the closing
        // brace and has to bring its own leading comma.
        return "{\"appkey\":\"" + appkey + "\",\"regKey\":\"SOFTWARE\\\\Olvaris\\\\Game" + appkey + "\"" + extra + "}";
    }

    std::vector<std::string> Scan(const std::string& catalog)
    {
        WriteFile(Launcher() / "dest/config/games.json", catalog);
        std::vector<InstalledGame> games;
        // Registry state outlives this call, so a test can scan the same catalogue again after
        // setting InstallGameList and see the order change.
        ScanInstalledGames(games, W(Launcher()), kLauncherKey, {});
        std::vector<std::string> keys;
        for (const auto& g : games)
            keys.push_back(CStringToUtf8(g.appkey));
        return keys;
    }
};

} // namespace

TEST(ScanInstalledGames, ExtractGameBinPathTakesTheProgramPart)
{
    // Unquoted text is trimmed and cut at the first space or tab; a quoted program keeps its inner
    // spaces and loses the quotes. Empty quotes and an unclosed quote do not count as quoting: the
    // sixth row is cut at its space and yields the two quote characters, and the seventh comes
    // back whole.
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"", L""},
        {L"   ", L""},
        {L"bin/game", L"bin/game"},
        {L"  bin/game  ", L"bin/game"},
        {L"\"bin/my game\" -x 1", L"bin/my game"},
        {L"\"\" bin/game", L"\"\""},
        {L"\"bin/game", L"\"bin/game"},
        {L"bin/game -windowed", L"bin/game"},
        {L"bin/game\t-windowed", L"bin/game"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractGameBinPath(c.in), c.out) << CStringToUtf8(c.in);
}

TEST_F(ScanInstalledGamesTest, ReadTextFileLimitedRefusesEmptyMissingAndHugeFiles)
{
    std::string bytes;
    WriteFile(Root() / "small.json", "[1]");
    EXPECT_TRUE(ReadTextFileLimited(W(Root() / "small.json"), bytes));
    EXPECT_EQ(bytes, "[1]");
    WriteFile(Root() / "empty.json", "");
    EXPECT_FALSE(ReadTextFileLimited(W(Root() / "empty.json"), bytes));
    EXPECT_FALSE(ReadTextFileLimited(W(Root() / "missing.json"), bytes));
    // Growing the valid file to 33 MiB leaves its size as the only reason for the refusal.
    fs::resize_file(Root() / "small.json", 33u * 1024 * 1024);
    EXPECT_FALSE(ReadTextFileLimited(W(Root() / "small.json"), bytes));
    // The first read left "[1]" in the buffer, so this shows that a refused read does not leave
    // old content behind.
    EXPECT_TRUE(bytes.empty());
}

TEST_F(ScanInstalledGamesTest, CatalogueOrderWithoutAListAndListOrderWithOne)
{
    for (const char* k : {"1001", "1002", "1003"})
        Installed(k);
    // This list is spelled GameInfo.ini and the others gameinfo.ini; both have to be found, even
    // where file names are case-sensitive.
    Installed("1004", "GameInfo.ini");
    const std::string catalog = "[" + Entry("1001") + "," + Entry("1002") + "," + Entry("1003") + "," + Entry("1004") +
                                ",{\"appkey\":\"1005\",\"regKey\":\"SOFTWARE\\\\Olvaris\\\\Game1005\"}" + "]";
    // No list: every installed entry, catalogue order (1005 has no key, so no folder).
    EXPECT_EQ(Scan(catalog), (std::vector<std::string>{"1001", "1002", "1003", "1004"}));
    // With a list: its order, its keys only, a key listed twice twice.
    SetValue(KXRegRoot::kCurrentUser, kLauncherKey, L"InstallGameList", L"1003, ,1001,9999,1003");
    // The blank item is skipped, 9999 is not in the catalogue, and 1002 and 1004 are installed but
    // unlisted, which leaves 1003, 1001 and 1003 again.
    EXPECT_EQ(Scan(catalog), (std::vector<std::string>{"1003", "1001", "1003"}));
}

TEST_F(ScanInstalledGamesTest, EntriesThatNameNoInstalledGameAreLeftOut)
{
    Installed("1001");
    Installed("1002");
    // Game 1002 keeps its key and its folder, so the missing list is all that disqualifies it.
    fs::remove(Root() / "games/1002/gameinfo.ini");
    // A root that is not an array gives no games. In the mixed array 1001 appears three times,
    // with a numeric regKey, with none and with a proper one; only the last counts, so the result
    // holds it once.
    const struct {
        const char* catalog;
        std::vector<std::string> games;
    } cases[] = {
        {"not json", {}},
        {"{\"appkey\":\"1001\"}", {}},
        {"null", {}},
        {"[]", {}},
        // Elements that are not objects, a key that is not text, no key, no list file.
        {"[1, \"x\", [], {\"appkey\":\"1001\",\"regKey\":5}, {\"appkey\":\"1001\"},"
         "{\"appkey\":\"1002\",\"regKey\":\"SOFTWARE\\\\Olvaris\\\\Game1002\"},"
         "{\"appkey\":\"1001\",\"regKey\":\"SOFTWARE\\\\Olvaris\\\\Game1001\"}]",
         {"1001"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Scan(c.catalog), c.games) << c.catalog;
}

TEST_F(ScanInstalledGamesTest, EntryFieldsComeFromTheCatalogueAndTheGameKey)
{
    Installed("1001");
    // After JSON parsing gameBin reads "bin/my game" -x with its quotes, which takes the quoted
    // path of ExtractGameBinPath.
    const Json::Value element = JsonFromString(Entry("1001", ",\"gameBin\":\"\\\"bin/my game\\\" -x\","
                                                             "\"cn\":{\"name\":\"星之游戏\"}"));
    InstalledGame game;
    ASSERT_TRUE(ReadInstalledGameEntry(element, game));
    EXPECT_EQ(game.installPath, W(Root() / "games/1001"));
    EXPECT_EQ(game.gameBin, L"bin/my game");
    EXPECT_EQ(game.name, L"星之游戏");
    EXPECT_EQ(game.gameName, L"星之游戏");
    SetValue(KXRegRoot::kCurrentUser, L"SOFTWARE\\Olvaris\\Game1001", L"gameName", L"Star");
    // The same object is filled again from an element without a name: name falls back to the
    // appkey instead of keeping the old text, and gameName now comes from the registry value.
    ASSERT_TRUE(ReadInstalledGameEntry(JsonFromString(Entry("1001")), game));
    EXPECT_EQ(game.name, L"1001");
    EXPECT_EQ(game.gameName, L"Star");
}

TEST_F(ScanInstalledGamesTest, GameListsKeepOnlyPathsInsideTheirFolder)
{
    WriteList(Root() / "g/gameinfo.ini", {"bin/game", "data/sub/a.pak", "b c.txt"}, KXListCipher::Plain);
    GameInfoPlan plan;
    std::vector<std::pair<int, int>> steps;
    ASSERT_TRUE(LoadGameInfoFromIni(W(Root() / "g"), L"GameInfo.ini", plan, [&](int done, int total) {
        steps.push_back({done, total});
    }));
    EXPECT_EQ(plan.files, (std::vector<std::wstring>{L"bin\\game", L"data\\sub\\a.pak", L"b c.txt"}));
    EXPECT_EQ(plan.count, 3);
    // Three files report a total of 4, so the steps run from 1 to 4 and a caller must not take the
    // total for the file count.
    EXPECT_EQ(steps.front(), std::make_pair(1, 4));
    EXPECT_EQ(steps.back(), std::make_pair(4, 4));

    // A list that reaches out of its folder is not trusted at all.
    for (const char* bad : {"../outside.txt", "/etc/passwd", "a/../../b"}) {
        // The plan still holds the three files loaded above, so the checks below also prove that a
        // refused load empties it. One bad entry is enough, although bin/game beside it is fine.
        WriteList(Root() / "h/gameinfo.ini", {"bin/game", bad});
        EXPECT_FALSE(LoadGameInfoFromIni(W(Root() / "h"), kGameInfoFileName, plan, {})) << bad;
        EXPECT_FALSE(plan.ready);
        EXPECT_TRUE(plan.files.empty());
    }
    EXPECT_FALSE(LoadGameInfoFromIni(W(Root() / "missing"), kGameInfoFileName, plan, {}));
    EXPECT_FALSE(LoadGameInfoFromIni({}, kGameInfoFileName, plan, {}));
    // A list that is readable but has no entries fails as well, so ready never goes with an empty
    // plan here.
    WriteList(Root() / "e/gameinfo.ini", {});
    EXPECT_FALSE(LoadGameInfoFromIni(W(Root() / "e"), kGameInfoFileName, plan, {}));
}

// A FIFO planted at the catalogue or at a game's list: the scan goes on without it at once.
TEST_F(ScanInstalledGamesTest, AFifoForTheCatalogueOrAGameListHoldsNothingUp)
{
    std::vector<InstalledGame> games;
    EXPECT_TRUE(KXReadReturnsDespiteFifo(Launcher() / "dest/config/games.json",
                                         [&] { ScanInstalledGames(games, W(Launcher()), kLauncherKey, {}); }));
    EXPECT_TRUE(games.empty());

    const fs::path folder = Root() / "games/1001";
    GameInfoPlan plan;
    // Starting from true makes the later check show that the load really returned and reported
    // failure. Opening a FIFO for reading normally blocks until a writer appears.
    bool ready = true;
    EXPECT_TRUE(KXReadReturnsDespiteFifo(folder / "gameinfo.ini",
                                         [&] { ready = LoadGameInfoFromIni(W(folder), L"gameinfo.ini", plan, {}); }));
    EXPECT_FALSE(ready);
    EXPECT_TRUE(plan.files.empty());
}
