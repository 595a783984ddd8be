// Loads game catalogues (dest/config/games.json) of 1000 and of 10000 games into the game
// data centre and makes a pass over every game of each, asking by application key what the
// launcher asks of a game (its entry, a text and a number field, its registry key, its run
// command, its install URLs, whether it opens more than once, its update type). Both should
// grow with the number of games: ten times the games, about ten times the time. Prints the
// growth of the load and of the pass; the last line is the larger:
// catalog_growth_ratio=<time for 10000 games / time for 1000 games>.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

#include "common/KXLog.h"
#include "dataCenter/KXGameDataCenter.h"
#include "support/KXBenchWorkDir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSmall = 1000;
constexpr int kLarge = 10000;
constexpr int kRuns = 5;

std::wstring Key(int i)
{
    return std::to_wstring(100000 + i);
}

// A catalogue of count games in the shape the resource server sends, below folder/config.
fs::path WriteCatalogue(int count)
{
    const fs::path folder = "dest" + std::to_string(count);
    fs::create_directories(folder / "config");
    std::ofstream out(folder / "config" / "games.json", std::ios::binary);
    out << "[\n";
    for (int i = 0; i < count; ++i) {
        const std::string key = std::to_string(100000 + i);
        const std::string mirror = "http://127.0.0.1:8080/mirror";
        auto urls = [&](const char* kind) {
            std::string text = "[";
            for (int m = 1; m <= 3; ++m)
                text += std::string(m > 1 ? ", " : "") + "\"" + mirror + std::to_string(m) + "/games/" + key + "/" +
                        kind + "/\"";
            return text + "]";
        };
        out << (i ? ",\n" : "") << "  {\"appkey\": \"" << key << "\", \"regKey\": \"SOFTWARE\\\\KXLauncher\\\\Games\\\\"
            << key << "\", \"updateURI\": " << urls("update") << ", \"repairURI\": " << urls("repair")
            << ", \"installURI\": " << urls("install") << ", \"updateType\": " << i % 2 << ", \"gameBin\": \"bin/game"
            << key << " -windowed\", \"statue\": 0, \"size\": \"1.5GB\", "
            << "\"multiOpen\": " << i % 2 << ", \"gameInstallPathKey\": \"Game" << key
            << "\", \"cacheDir\": \"game/cache\", \"cn\": {\"name\": \"游戏" << key
            << "\", \"desc\": \"一个游戏。\"}, \"en\": {\"name\": \"Game " << key << "\", \"desc\": \"A game.\"}}";
    }
    out << "\n]\n";
    return folder;
}

// Best of a few runs, in seconds.
double Best(const std::function<void()>& run)
{
    double best = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// Init alone: the data centre is made before and dropped after the clock, and the heap the
// run before left free is settled first (glibc would charge it to the next large request).
double Load(const fs::path& folder, int count)
{
    double best = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        auto centre = std::make_unique<CKXGameDataCenter>();
        malloc_trim(0);
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = centre->Init(folder.wstring() + L"/");
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (!ok || centre->GetGameList().size() != static_cast<unsigned>(count)) {
            std::fprintf(stderr, "the catalogue of %d games did not load\n", count);
            std::exit(1);
        }
    }
    return best;
}

double Pass(const fs::path& folder, int count)
{
    CKXGameDataCenter centre;
    centre.Init(folder.wstring() + L"/");
    size_t seen = 0;
    const double t = Best([&] {
        seen = 0;
        for (int i = 0; i < count; ++i) {
            const std::wstring key = Key(i);
            std::wstring text, url1, url2, url3;
            int number = 0;
            seen += centre.GetCatalogEntry(key).isObject() ? 1 : 0;
            centre.GetStringField(key, L"size", text);
            centre.GetIntField(key, L"statue", number);
            seen += centre.GetRegKey(key).empty() ? 0 : 1;
            seen += centre.GetGameRunBin(key).empty() ? 0 : 1;
            centre.GetInstallUrls(key, url1, url2, url3);
            seen += url1.empty() ? 0 : 1;
            seen += centre.IsMultiOpen(key) ? 1 : 0;
            seen += static_cast<size_t>(centre.GetUpdateType(key));
        }
    });
    // Entry, registry key and URLs of every game, and the half that opens more than once and
    // updates by type 1.
    if (seen != static_cast<size_t>(count) * 3 + static_cast<size_t>(count / 2) * 2) {
        std::fprintf(stderr, "the pass over %d games found %zu answers\n", count, seen);
        std::exit(1);
    }
    return t;
}

} // namespace

int main()
{
    KXBenchWorkDir work("bench_catalog");
    fs::current_path(work.Path());
    // The data centre reads the launcher's key: a registry of the bench's own.
    setenv("KX_REGISTRY_DIR", (work.Path() / "registry").c_str(), 1);
    KXLog::InitOnce(KXLog::kWarn, (work.Path() / "bench_catalog.log").c_str());
    const fs::path small = WriteCatalogue(kSmall);
    const fs::path large = WriteCatalogue(kLarge);

    const double loadSmall = Load(small, kSmall);
    const double loadLarge = Load(large, kLarge);
    const double passSmall = Pass(small, kSmall);
    const double passLarge = Pass(large, kLarge);
    const double loadGrowth = loadLarge / std::max(loadSmall, 1e-9);
    const double passGrowth = passLarge / std::max(passSmall, 1e-9);
    std::printf("load: %d games %.4f s, %d games %.4f s, growth %.2f\n", kSmall, loadSmall, kLarge, loadLarge,
                loadGrowth);
    std::printf("pass: %d games %.4f s, %d games %.4f s, growth %.2f\n", kSmall, passSmall, kLarge, passLarge,
                passGrowth);
    std::printf("catalog_growth_ratio=%.2f\n", std::max(loadGrowth, passGrowth));
    return 0;
}
