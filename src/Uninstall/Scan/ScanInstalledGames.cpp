#include "Uninstall/Scan/ScanInstalledGames.h"

#include <fcntl.h>
#include <map>
#include <set>
#include <unistd.h>

#include "Config/KXKeyNames.h"
#include "Config/KXLauncherRegistry.h"
#include "Config/KXRegValue.h"
#include "common/KXJsonUtil.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "platform/fs/KXFileSystem.h"

namespace {

constexpr off_t kMaxCatalogBytes = 0x2000000;

std::string U8(const std::wstring& text)
{
    return CStringToUtf8(text);
}

std::wstring StringMember(const Json::Value& object, const char* key)
{
    // JsonCpp refuses member access on a value that is neither object nor null, so other types end
    // here.
    if (!object.isObject())
        return {};
    const Json::Value& member = object[key];
    return member.isString() ? Utf8StringToCString(member.asString()) : std::wstring();
}

} // namespace

bool ReadTextFileLimited(const std::wstring& path, std::string& bytes)
{
    bytes.clear();
    if (path.empty())
        return false;
    const int fd = KXFileSystem::OpenRegularFile(U8(ToNativeSeparators(path)), true);
    if (fd < 0)
        return false;
    const bool ok = KXFileSystem::ReadLimited(fd, kMaxCatalogBytes, bytes);
    close(fd);
    if (!ok)
        bytes.clear();
    return ok;
}

// For example, "bin/My Game" -w gives bin/My Game, while bin/game -w gives bin/game. A quote that
// is empty or not closed falls through to the blank and tab cuts.
std::wstring ExtractGameBinPath(const std::wstring& text)
{
    std::wstring t = TrimmedCopy(text);
    if (t.empty())
        return t;
    if (t[0] == L'"') {
        const size_t close = t.find(L'"', 1);
        if (close != std::wstring::npos && close > 1)
            return t.substr(1, close - 1);
    }
    const size_t blank = t.find(L' ');
    if (blank != std::wstring::npos)
        t.resize(blank);
    const size_t tab = t.find(L'\t');
    if (tab != std::wstring::npos)
        t.resize(tab);
    return TrimmedCopy(t);
}

bool ReadInstalledGameEntry(const Json::Value& element, InstalledGame& game)
{
    game = InstalledGame();
    // Null passes this test but has no regKey, so it is refused below.
    if (!element.isObject() && !element.isNull())
        return false;
    game.regKey = StringMember(element, "regKey");
    game.appkey = StringMember(element, "appkey");
    game.gameBin = ExtractGameBinPath(StringMember(element, "gameBin"));
    // cn must be an object or absent: indexing a string or number would fail in JsonCpp.
    if (element.isObject() && (element["cn"].isObject() || element["cn"].isNull()))
        game.name = StringMember(element["cn"], "name");
    if (game.name.empty())
        game.name = game.appkey;
    if (game.regKey.empty())
        return false;
    std::wstring installPath;
    ReadRegValue(game.regKey, KXKeyNames::installPath, REG_SZ, installPath);
    game.installPath = TrimmedCopy(installPath);
    // A registry key can outlive its folder; without the folder and its list there is nothing to
    // delete by.
    if (game.installPath.empty() || !DirectoryExists(game.installPath) ||
        FindFileIgnoringCase(game.installPath, kGameInfoFileName).empty())
        return false;
    std::wstring gameName;
    if (!ReadRegValue(game.regKey, KXKeyNames::gameName, REG_SZ, gameName) || gameName.empty())
        gameName = game.name;
    game.gameName = gameName;
    return true;
}

void ScanInstalledGames(std::vector<InstalledGame>& games, const std::wstring& launcherPath,
                        const std::wstring& launcherRegPath, const UninstallProgressFn& progress)
{
    games.clear();
    if (launcherPath.empty()) {
        KX_LOG_WARN("ScanInstalledGames: launcher path empty, return 0 games");
        return;
    }
    KX_LOG_DEBUG("ScanInstalledGames start launcher=%s filter=%d", U8(launcherPath).c_str(), 1);

    // The vector keeps the registry's order for the result; the set answers membership for the
    // catalogue elements.
    std::vector<std::wstring> filterList;
    for (const auto& key : ReadInstallGameList(launcherRegPath)) {
        if (!key.empty())
            filterList.push_back(key);
    }
    const bool useFilter = !filterList.empty();
    const std::set<std::wstring> filter(filterList.begin(), filterList.end());

    const std::wstring path = PathJoin(launcherPath, L"dest/config/games.json");
    std::string bytes;
    if (!ReadTextFileLimited(path, bytes)) {
        KX_LOG_WARN("ScanInstalledGames: games.json missing or unreadable path=%s", U8(path).c_str());
        return;
    }
    Json::Value root;
    // A null root has size 0 and yields no games.
    if (!JsonParseString(root, bytes) || (!root.isArray() && !root.isNull())) {
        KX_LOG_WARN("ScanInstalledGames: games.json parse failed or not array path=%s", U8(path).c_str());
        return;
    }
    std::map<std::wstring, InstalledGame> byKey;
    const int n = static_cast<int>(root.size());
    for (int p = 0; p < n; ++p) {
        // Reported before the element is judged, so skipped ones count too and the last report is
        // n of n.
        if (progress)
            progress(p + 1, n);
        const Json::Value& element = root[static_cast<Json::ArrayIndex>(p)];
        if (!element.isObject() && !element.isNull())
            continue;
        const std::wstring appkey = StringMember(element, "appkey");
        if (useFilter && filter.count(appkey) == 0)
            continue;
        InstalledGame game;
        if (!ReadInstalledGameEntry(element, game))
            continue;
        if (!useFilter)
            games.push_back(game);
        // With a filter, a later installed element with the same appkey replaces an earlier one;
        // without it, both are in games.
        byKey[appkey] = std::move(game);
    }
    if (useFilter) {
        // Registry order decides; listed keys with no installed game drop out.
        for (const auto& key : filterList) {
            const auto found = byKey.find(key);
            if (found != byKey.end())
                games.push_back(found->second);
        }
    }
    KX_LOG_INFO("ScanInstalledGames done count=%u", static_cast<unsigned>(games.size()));
}
