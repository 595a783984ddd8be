#include "Uninstall/GameInfoUtil/GameInfoPrefetcher.h"

#include <chrono>

#include "Uninstall/UninstallFixture.h"

namespace {

class GameInfoPrefetcherTest : public UninstallFixture {
protected:
    // Games whose lists hold i + 1 files; "bad" ones have an unreadable list.
    std::vector<InstalledGame> Games(int n, const std::vector<int>& bad = {})
    {
        std::vector<InstalledGame> games;
        for (int i = 0; i < n; ++i) {
            const fs::path folder = Root() / ("g" + std::to_string(i));
            std::vector<std::string> files;
            for (int f = 0; f <= i; ++f)
                files.push_back("f" + std::to_string(f));
            if (std::find(bad.begin(), bad.end(), i) != bad.end())
                WriteFile(folder / "gameinfo.ini", "garbage");
            else
                WriteList(folder / "gameinfo.ini", files);
            InstalledGame g;
            g.installPath = W(folder);
            games.push_back(g);
        }
        return games;
    }
};

} // namespace

TEST_F(GameInfoPrefetcherTest, EachGamesListArrivesInTurn)
{
    const struct {
        int games;
        std::vector<int> bad;
    } cases[] = {{2, {}}, {5, {}}, {4, {1, 3}}, {3, {0, 1, 2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.games);
        std::vector<InstalledGame> games = Games(c.games, c.bad);
        // The engine loads the first list itself.
        LoadGameInfoFromIni(games[0].installPath, kGameInfoFileName, games[0].plan, {});
        CGameInfoPrefetcher prefetcher;
        prefetcher.Start(games);
        for (int i = 1; i < c.games; ++i) {
            const GameInfoPlan plan = prefetcher.WaitReady(i);
            if (i + 1 < c.games)
                prefetcher.Request(i + 1);
            const bool bad = std::find(c.bad.begin(), c.bad.end(), i) != c.bad.end();
            EXPECT_EQ(plan.ready, !bad) << i;
            EXPECT_EQ(plan.count, bad ? 0 : i + 1) << i;
        }
        // Out of range: an empty plan, at once.
        EXPECT_FALSE(prefetcher.WaitReady(c.games).ready);
        EXPECT_FALSE(prefetcher.WaitReady(-1).ready);
        prefetcher.Stop();
    }
}

TEST_F(GameInfoPrefetcherTest, ListsNobodyAskedForAndStoppedPrefetchersDoNotHang)
{
    std::vector<InstalledGame> games = Games(4);
    CGameInfoPrefetcher prefetcher;
    prefetcher.Start(games);
    // Skipping ahead without a request still gets the list.
    EXPECT_EQ(prefetcher.WaitReady(3).count, 4);
    prefetcher.Stop();
    // After Stop nothing loads any more; a wait returns what there is.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(prefetcher.WaitReady(2).ready);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Start again, then let the destructor stop it while a load may be under way.
    prefetcher.Start(Games(3));
    prefetcher.Request(2);
}
