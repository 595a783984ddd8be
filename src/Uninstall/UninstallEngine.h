#pragma once

#include <string>
#include <vector>

#include "Uninstall/GameInfoUtil/GameInfoPrefetcher.h"
#include "Uninstall/GameInfoUtil/UninstallGameInfo.h"
#include "Uninstall/UninstallProgressMsg.h"

// How a run ended.
enum class UninstallOutcome {
    kDone,       // everything that had to go is gone
    kAborted,    // refused during checking; nothing was deleted
    kIncomplete, // something could not be removed; the uninstall entry stays while launcher files remain
};

struct UninstallRunResult {
    UninstallOutcome outcome = UninstallOutcome::kAborted;
    int alertType = -1; // the checking refusal (kUninstallAlert...), -1 when none
    int failures = 0;   // files, folders, keys and game folders that should have gone
    bool uninstallEntryKept = false;
};

// Removes the launcher, and at the user's choice its games and the user's settings, on
// the uninstall dialog's worker thread: checking, deleting the games, deleting the
// launcher's files, clean-up. It tells the dialog only by posts (UninstallProgressMsg.h);
// without a window nothing is posted.
//
// What goes: the launcher folder's listed and fixed files and folders, each game's listed
// files in its own folder with that folder's empty sub-folders, the games' and the
// launcher's keys below the launcher's own registry prefix, the launcher's desktop
// entries, its logon entry and the uninstall entry. Nothing else.
class CUninstallEngine {
public:
    CUninstallEngine(HWND dialog, bool delGames, bool delUserData, const std::wstring& launcherPath,
                     const std::wstring& fallbackFolder);
    ~CUninstallEngine();
    CUninstallEngine(const CUninstallEngine&) = delete;
    CUninstallEngine& operator=(const CUninstallEngine&) = delete;

    UninstallRunResult Run();

    bool ResolveLauncherPath();
    bool PhaseChecking();
    void PhaseDeleteGames();
    void PhaseDeleteLauncher();
    void PhaseCleanup();

    const std::vector<InstalledGame>& Games() const { return m_games; }

    // The launcher folder's fixed folders and files, in deletion order.
    static const std::vector<std::wstring>& FixedFolders();
    static const std::vector<std::wstring>& FixedFiles();

private:
    void Post(int flags, const UninstallProgressMsg& record) const;
    void PostOverall(int k, int n) const;
    bool RefuseIfLauncherRunning();
    void Fail(int count = 1);

    std::wstring m_launcherPath;
    std::wstring m_launcherRegPath;
    std::wstring m_uninstallRegKey;
    std::wstring m_uninstallDisplayName;
    std::vector<InstalledGame> m_games;
    GameInfoPlan m_launcherPlan;
    bool m_delGames;
    bool m_delUserData;
    CGameInfoPrefetcher m_prefetcher;
    HWND m_dialog;
    std::wstring m_fallbackFolder;

    UninstallRunResult m_result;
    int m_launcherFailures = 0;
    UninstallProgressMsg m_record;
};
