#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <json/json.h>

#include "dataCenter/KXGameFieldClass.h"
#include "dataCenter/KXGameStatus.h"

// The launcher's single source of truth about games: the catalogue (dest/config/games.json)
// and the my-games list, one entry per installed, located or preordered game, rebuilt from
// the registry (InstallGameList of the launcher key and one key per game) and kept in step
// with it. Both lists go to the page as they are, so their keys are the page's vocabulary.
//
// Every public operation holds the (re-entrant) lock for its whole duration, registry
// calls included, and hands out copies, never references into the lists. Texts are
// UTF-16, JSON texts UTF-8; application keys and field keys compare ignoring case.
//
// Outside data is checked on the way in: catalogue entries whose appkey is not decimal
// digits, duplicates, entries that are not objects, entries whose numbers are no int and
// entries whose registry key another entry holds already (the same key, one below or
// above it) or that is the launcher key or above it are left out (with a log line); a
// game's run command must stay inside its install folder; a game's registry tree is only
// deleted below the launcher's own registry root and never at or above the launcher key;
// the interface language is one of the supported ones before anyone reads it.
class CKXGameDataCenter {
public:
    // The process's data centre, created on first use.
    static CKXGameDataCenter& Instance();

    // A separate data centre, for tools and tests; the launcher uses Instance().
    CKXGameDataCenter();
    CKXGameDataCenter(const CKXGameDataCenter&) = delete;
    CKXGameDataCenter& operator=(const CKXGameDataCenter&) = delete;

    // Catalogue and installed games.

    // Loads the catalogue from workDir/config/games.json and rebuilds the my-games list
    // (also when the catalogue failed, which leaves it empty). True when it loaded.
    bool Init(const std::wstring& workDir);
    // Loads the catalogue again; the my-games list stays as it is.
    bool ReloadCatalog();
    // The last load of the catalogue (Init or ReloadCatalog) succeeded; false before one.
    bool CatalogLoaded() const;
    // Registers a game of the catalogue as installed: its key's values are (re)written, it
    // goes first in InstallGameList and its entry is rebuilt. False for a game without a
    // registry key in the catalogue or when the list or the key cannot be written.
    bool AddMyGame(const std::wstring& appkey, const std::wstring& installPath, const std::wstring& gameName,
                   bool autoUpdate, bool createShortcut, int gameStatus, const std::wstring& iconPath);
    // Takes the game out of InstallGameList, deletes its registry tree (where that is
    // safe) and drops its entry. Always true; the game stays in the catalogue.
    bool RemoveMyGame(const std::wstring& appkey);
    // Adds or refreshes one entry from the registry (a game registered by another program).
    bool AppendMyGameEntryFromRegistry(const std::wstring& appkey);

    Json::Value GetGameList() const;
    Json::Value GetMyGameList() const;
    // A copy of the entry, or an empty object.
    Json::Value GetCatalogEntry(const std::wstring& appkey) const;
    Json::Value GetMyGameEntry(const std::wstring& appkey) const;
    // The game's registry key under the current user, or empty.
    std::wstring GetRegKey(const std::wstring& appkey) const;

    // Index of the first element whose appkey equals the key (ignoring case), or -1; -1 for
    // anything but an array. A second match is logged. The caller holds the lock when the
    // array is one of the members.
    static int FindArrayIndexByAppkey(const Json::Value& array, const std::wstring& appkey);
    // Where a field lives, by its key (ignoring case).
    static KXGameFieldClass GetFieldClass(const std::wstring& key);

    // Single fields.

    bool GetStringField(const std::wstring& appkey, const std::wstring& key, std::wstring& value) const;
    // On false the value is left as it was.
    bool GetIntField(const std::wstring& appkey, const std::wstring& key, int& value) const;
    // Memory first; with persist a registry-class field is then written to the game key.
    bool SetStringField(const std::wstring& appkey, const std::wstring& key, const std::wstring& value, bool persist);
    bool SetIntField(const std::wstring& appkey, const std::wstring& key, int value, bool persist);
    // Memory only (unzipStep, unzipTotal).
    bool SetInt64Field(const std::wstring& appkey, const std::wstring& key, int64_t value);
    // Writes one registry-class field to the game key.
    bool SyncFieldToRegistry(const std::wstring& appkey, const std::wstring& key, const std::wstring& value);

    // The three mirror URLs of a resource kind: the game's launcher.ini section wins (all
    // three are its value), else the catalogue's array. Empty when there is neither.
    void GetUpdateUrls(const std::wstring& appkey, std::wstring& url1, std::wstring& url2, std::wstring& url3) const;
    void GetRepairUrls(const std::wstring& appkey, std::wstring& url1, std::wstring& url2, std::wstring& url3) const;
    void GetInstallUrls(const std::wstring& appkey, std::wstring& url1, std::wstring& url2, std::wstring& url3) const;

    // Run command (program inside the install folder, then the catalogue's arguments), or
    // empty.
    std::wstring GetGameRunBin(const std::wstring& appkey) const;
    // The same, falling back on the game key's installPath when the entry has lost it;
    // with repair the entry (or, without one, the game key) gets that path back.
    bool TryResolveGameRunBin(const std::wstring& appkey, std::wstring& runBin, bool repair);
    // Joins an install folder and a catalogue gameBin into a run command: the program
    // (the first part by the Windows command-line rules) must be a relative path without
    // "." or ".." components; the arguments follow it. False, with an empty command, for
    // an empty part or a program that would leave the folder.
    static bool JoinRunCommand(const std::wstring& installPath, const std::wstring& gameBin, std::wstring& command);

    bool IsGameReady(const std::wstring& appkey) const;
    bool IsMultiOpen(const std::wstring& appkey) const;
    int GetUpdateType(const std::wstring& appkey) const;
    // InstallGameList in order, then every entry's appkey; each once (ignoring case).
    std::vector<std::wstring> GetMyGameAppkeys() const;
    // Entries marked preordered whose game key says so too.
    std::vector<std::wstring> GetPreorderedAppkeys() const;

    // Launcher settings under the launcher key.

    bool SetCurrentSelectedGame(const std::wstring& appkey);
    std::wstring GetCurrentSelectedGame() const;
    // RunOnBoot (1 or 0), CloseBehavior, Language (a supported one, see GetLanguage),
    // defInstallPath.
    Json::Value GetLauncherOptions() const;
    // "RunOnBoot" ("1" is on), "CloseBehavior", "Language" (supported only),
    // "defInstallPath"; names ignore case. Only stores the value.
    bool SetLauncherOption(const std::wstring& key, const std::wstring& value);
    // The stored language when it is supported, else empty.
    std::wstring GetLanguage() const;
    bool SetLanguage(const std::wstring& language);
    std::wstring GetCloseBehavior() const;

    // The interface languages the launcher offers (the skin's locales); until set, the
    // codes the system language maps to: cn, tw, en, kr, ja. Entries other than letters,
    // digits, '-' and '_' are dropped; an empty result keeps the built-in list.
    void SetSupportedLanguages(const std::vector<std::wstring>& languages);

    // True when a game's registry tree may be deleted: a valid key below the first
    // component of the launcher key ("SOFTWARE"), at least two levels deep, neither the
    // launcher key nor one of its ancestors.
    static bool IsDeletableGameKey(const std::wstring& regKey, const std::wstring& launcherRegPath);

private:
    using Lock = std::lock_guard<std::recursive_mutex>;

    bool LoadGameListFromJson();
    void ReloadMyGameListFromRegistry();
    Json::Value BuildMyGameEntryFromRegistry(const std::wstring& appkey, const std::wstring& regKey, int shortValue);
    bool AppendMyGameEntryFromRegistryUnlocked(const std::wstring& appkey);
    bool RemoveMyGameEntryFromListUnlocked(const std::wstring& appkey);
    void RefreshShortValues();
    std::wstring GetRegKeyUnlocked(const std::wstring& appkey) const;
    // The game's catalogue entry, or null: one lookup, not a walk of the catalogue.
    const Json::Value* CatalogEntryOf(const std::wstring& appkey) const;
    // Replaces the catalogue and its index together.
    void SetCatalog(Json::Value catalog);
    static void CopyTransientFields(Json::Value& entry, const Json::Value& oldEntry);

    const std::wstring& LauncherRegPath() const;
    void GetUrls(const std::wstring& appkey, const wchar_t* iniKey, const char* catalogKey, std::wstring& url1,
                 std::wstring& url2, std::wstring& url3) const;
    std::wstring SupportedLanguage(const std::wstring& candidate) const;

    mutable std::recursive_mutex m_lock;
    std::wstring m_workDir;
    // Read again by every operation that needs it and finds it empty.
    mutable std::wstring m_launcherRegPath;
    Json::Value m_catalog;
    bool m_catalogLoaded = false;
    // The catalogue's positions by folded application key, made with it.
    std::unordered_map<std::string, int> m_catalogIndex;
    Json::Value m_myGames;
    std::vector<std::wstring> m_supportedLanguages;
};
