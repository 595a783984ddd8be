#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Uninstall/GameInfoUtil/UninstallGameInfo.h"
#include "platform/sync/KXClock.h"

// The uninstaller's delete operations. None throws or stops the run: each decides what
// counts as nothing to do, logs every outcome under the caller's name for the operation
// (a default name when it passes none) and reports success, failure or counts. Missing
// things are not failures.
//
// Nothing is deleted outside the folder an operation is given, and links are never
// followed: a link is removed as a link, and a listed path that leads through a link is
// left alone.
namespace UninstallOps {

struct DeleteStats {
    int total = 0;
    int ok = 0;
    int failed = 0;
    int skippedMissing = 0;
};

// The pause between attempts of a single-file delete (none: a real sleep); for tests.
void SetRetrySleep(KXSleepFunction sleep);

// The launcher folder as a root to delete in: absolute, an existing folder that is not
// the file-system root or the home folder, and holding the setup's install marker.
bool IsValidLauncherInstallRoot(const std::wstring& folder);

// A folder a tree operation may work in: absolute and existing, not the root, not the
// home folder or one above it. canonical gets the folder with every link resolved.
bool ResolveDeletionRoot(const std::wstring& folder, std::wstring& canonical);

// A game's install folder as a root to delete in: a deletion root that is neither the
// launcher folder nor one above it. canonical as above; the refusal is logged.
bool ResolveGameFolder(const std::wstring& installPath, const std::wstring& launcherPath, std::wstring& canonical);

void LogDeleteWin32Failure(const char* name, const std::wstring& path);
bool DeleteSingleFileLogged(const char* name, const std::wstring& path);
// "/" becomes "\", leading "\" are dropped, joined below root by one separator.
std::wstring JoinLauncherRelativePath(const std::wstring& relativePath, const std::wstring& root);
DeleteStats DeleteFilesFromListLogged(const char* name, const std::wstring& root, const std::vector<std::wstring>& list,
                                      const UninstallProgressFn& progress);
// Every file of the tree, then its empty folders, the folder included. stats (when given)
// gets the file counts. True when the folder is gone or was never there.
bool DeleteDirectoryTreeLogged(const char* name, const std::wstring& folder, const UninstallProgressFn& progress,
                               DeleteStats* stats = nullptr);
// The key with its tree under the current user.
bool DeleteRegistryKeyLogged(const char* name, const std::wstring& subKey);
// The launcher's desktop and menu entries of that name (the company is the menu group)
// whose target is targetExe; entries of other programs under the same name stay.
void DeleteKnownShortcuts(const std::wstring& linkName, const std::wstring& company, const std::wstring& targetExe);
bool DeleteGameInfoIniIfExists(const std::wstring& folder);
// Every desktop entry aimed at <launcher path>/<program> (default "KXLauncher").
// The company's menu folder, once no entry is left in it: the setup made it for the
// launcher's entries. Logged; nothing else in it and no link there is touched.
void RemoveEmptyShortcutGroup(const std::wstring& company);
void DeleteShortcutsByTargetExe(const std::wstring& launcherPath, const char* name,
                                const wchar_t* program = L"KXLauncher");
// The game's program file inside its install folder; empty when either part is empty or
// the program would lie outside the folder.
std::wstring GameProgramPath(const std::wstring& installPath, const std::wstring& gameBin);

// The launcher key may go as a tree: a valid key at least two levels deep.
bool IsDeletableLauncherKey(const std::wstring& launcherRegPath);
// The uninstall entry's key under the local machine; empty unless the entry name is one
// plain key name.
std::wstring UninstallEntryKeyPath(const std::wstring& entryName);

} // namespace UninstallOps
