/*
 * Deletes one installed game from disk and from the launcher's records. Run checks the key and
 * whether the game runs, takes the install path from the data center and lets the game's own
 * gameinfo.ini decide which files go. The loaded list drives the file deletion, which also
 * collects the folders to tidy up afterwards. Shortcuts, temporary folders and the game's entry
 * are dropped last, and only when the result is Success. Progress and outcome travel as task
 * events to notifyWindow.
 */
#include "Engine/impl/KXGameUninstallImpl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

#include "Engine/impl/KXTaskEngineHelper.h"
#include "Engine/impl/KXTaskEventId.h"
#include "Engine/impl/KXTaskNotifier.h"
#include "Shell/KXProcessUtil.h"
#include "Shell/KXShortcutSpec.h"
#include "common/KXJsonUtil.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXSafeName.h"
#include "common/KXStringUtil.h"
#include "dataCenter/KXGameDataCenter.h"
#include "mo/MoVersionRepairInfo.h"
#include "platform/fs/KXFileSystem.h"
#include "platform/shell/KXDesktopEntry.h"

using namespace KXEngine;
namespace fs = std::filesystem;

namespace {

// Must stay lower case: IsGameInfoIni lowers only the letters of the name found on disk before
// comparing.
constexpr char kGameInfoName[] = "gameinfo.ini";
// Limits progress reports to one per 32 entries, plus one for the last entry.
constexpr int kProgressStep = 32;
const wchar_t* const kTempRoots[] = {L"temp_game", L"temp_game_install", L"temp_game_patch"};

using Progress = std::function<void(int current, int total)>;

std::string U8(const std::wstring& text)
{
    return CStringToUtf8(text);
}
// For paths handed to system calls. List entries are stored with backslashes, which a POSIX system
// would take as part of a file name rather than as a separator, so U8 alone is not enough there.
std::string Os(const std::wstring& path)
{
    return CStringToUtf8(ToNativeSeparators(path));
}

// Uses lstat, which does not follow a link in the last part of the path, so a link to a folder
// gives false here. A missing path gives false too.
bool IsRealDirectory(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder entry that is the game's gameinfo.ini: that name, ignoring case, and a file.
bool IsGameInfoIni(const fs::directory_entry& entry)
{
    const std::string name = entry.path().filename().string();
    // The size test has to come first, because std::equal reads as many characters of
    // kGameInfoName as name has. The -1 leaves out the terminating null: "GameInfo.INI" has 12
    // characters and matches.
    if (name.size() != sizeof(kGameInfoName) - 1 ||
        !std::equal(name.begin(), name.end(), kGameInfoName,
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; }))
        return false;
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link named gameinfo.ini is not accepted. If
    // the status cannot be read, the entry does not count as a regular file.
    return fs::is_regular_file(entry.symlink_status(ec));
}

// The install folder's gameinfo.ini, found ignoring case; empty when there is none.
std::wstring FindGameInfoIni(const std::wstring& root)
{
    std::error_code ec;
    // A folder that cannot be opened, or an error while listing, ends the loop and gives the same
    // empty result as a missing ini. The path returned keeps the spelling found on disk, so
    // opening and deleting it also work where names are case-sensitive.
    for (fs::directory_iterator it(Os(root), ec), end; !ec && it != end; it.increment(ec)) {
        if (IsGameInfoIni(*it))
            return PathJoin(root, Utf8StringToCString(it->path().filename().string()));
    }
    return {};
}

// Where deletions may happen at all: an existing real folder that is not the root, the
// home folder or a folder holding the launcher.
bool IsDeletableInstallFolder(const std::wstring& root)
{
    // Trailing separators must go before the lstat: with one, a link to a folder would be followed
    // and pass as a real folder.
    const std::string native = Os(TrimTrailingSeparators(root));
    return !native.empty() && IsRealDirectory(native) && !KXFileSystem::IsProtectedTreeRoot(native);
}

// Fills list with trimmed, backslash-separated relative paths and returns true only if at least
// one usable entry remains. An unsafe entry is dropped with a warning and the others are still
// used.
bool LoadGameInfoForUninstall(const std::wstring& root, std::vector<std::wstring>& list, const Progress& progress)
{
    list.clear();
    if (root.empty()) {
        KX_LOG_WARN("LoadGameInfoForUninstall: root dir empty");
        return false;
    }
    std::wstring path = FindGameInfoIni(root);
    if (path.empty()) {
        KX_LOG_WARN("LoadGameInfoForUninstall: ini not found path=%s", U8(PathJoin(root, L"gameinfo.ini")).c_str());
        return false;
    }
    MoVersionRepairInfo info;
    if (!info.InputVerRepairInfoFile(U8(path), nullptr)) {
        KX_LOG_WARN("LoadGameInfoForUninstall: InputVerRepairInfoFile failed path=%s", U8(path).c_str());
        return false;
    }
    const std::vector<KXFileListEntry>& entries = info.GetEntries();
    const int n = static_cast<int>(entries.size());
    // One step is added for loading the ini itself. With 40 entries the total is 41, and progress
    // is called with 1, then 33 after entry 32, then 41 after entry 40.
    const int total = n + 1;
    if (progress)
        progress(1, total);
    for (int i = 1; i <= n; ++i) {
        // The path may be stored as UTF-8 or GBK, so it is converted before trimming and before
        // the safety test, which then judges the same text that is stored.
        std::wstring name = TrimmedCopy(Utf8OrGbkStringToCString(entries[i - 1].path));
        std::replace(name.begin(), name.end(), L'/', L'\\');
        if (!name.empty()) {
            if (IsSafeRelativePath(name))
                list.push_back(name);
            else
                KX_LOG_WARN("LoadGameInfoForUninstall: unsafe entry dropped path=%s", U8(name).c_str());
        }
        if (progress && (i % kProgressStep == 0 || i == n))
            progress(i + 1, total);
    }
    if (list.empty()) {
        KX_LOG_WARN("LoadGameInfoForUninstall: no deletable files path=%s", U8(path).c_str());
        return false;
    }
    KX_LOG_INFO("LoadGameInfoForUninstall ok path=%s files=%d", U8(path).c_str(), static_cast<int>(list.size()));
    return true;
}

void NotifyUninstallProgress(HWND window, const std::wstring& appkey, int current, int total)
{
    KXTaskNotifier(window, KXTaskEventId::UninstallProgress, appkey)
        .AddInt64("current", current)
        .AddInt64("total", total)
        .Send();
}

// The folders of a relative path below the root, innermost first ("a\b\c" -> "a\b", "a").
std::vector<std::wstring> ParentsOf(const std::wstring& item)
{
    std::vector<std::wstring> parents;
    // Walks back from one separator to the next. For "a\b\c" the cut at 3 gives "a\b" and the cut
    // at 1 gives "a". The test cut > 0 also protects cut - 1: at 0 it would wrap to the largest
    // size_t and search the whole string again, without end.
    for (size_t cut = item.find_last_of(L"\\/"); cut != std::wstring::npos && cut > 0;
         cut = item.find_last_of(L"\\/", cut - 1))
        parents.push_back(item.substr(0, cut));
    return parents;
}

// A listed file whose folders below the root are all real folders (no link leads out).
bool StaysInsideRoot(const std::wstring& root, const std::wstring& item)
{
    // Each level has to be tested, because lstat on an inner folder still follows links in the
    // folders above it. A folder that no longer exists fails the test too, so its entries are
    // skipped.
    for (const std::wstring& parent : ParentsOf(item)) {
        if (!IsRealDirectory(Os(PathJoin(root, parent))))
            return false;
    }
    return true;
}

void DeleteListedGameFiles(const std::wstring& root, const std::vector<std::wstring>& list, const Progress& progress,
                           std::set<std::wstring>& formerParents)
{
    const int total = static_cast<int>(list.size());
    int done = 0;
    for (const std::wstring& item : list) {
        std::wstring path;
        // SafeJoinPath works on the listed path and StaysInsideRoot on the folders really on disk;
        // an entry must pass both before anything is deleted.
        if (!SafeJoinPath(root, item, path) || !StaysInsideRoot(root, item)) {
            KX_LOG_WARN("KXGameUninstallImpl::Run skip entry outside install folder path=%s", U8(item).c_str());
        } else {
            struct stat st;
            // A file that is already gone and an entry that names a folder are passed over
            // silently. A failed delete is logged and the loop goes on with the next entry.
            if (lstat(Os(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !DeleteFileWithRetry(path))
                KX_LOG_WARN("KXGameUninstallImpl::Run delete failed path=%s", U8(path).c_str());
            // Recorded even when the file was missing or could not be deleted, since
            // RemoveEmptiedFolders tests for emptiness itself. Native separators are needed
            // because that function measures depth by counting '/'.
            for (const std::wstring& parent : ParentsOf(ToNativeSeparators(item)))
                formerParents.insert(parent);
        }
        // Skipped and failed entries count as well, so the last report has done equal to total.
        ++done;
        if (progress)
            progress(done, total);
    }
}

// Removes the folders that held listed files once they are empty, deepest first, then the
// install folder itself when nothing is left in it. Other empty folders stay.
void RemoveEmptiedFolders(const std::wstring& root, const std::set<std::wstring>& formerParents)
{
    std::vector<std::wstring> folders(formerParents.begin(), formerParents.end());
    // More separators means deeper: "a/b" with one comes before "a" with none. In the other order
    // "a" would still contain "b" when tested and would be left behind.
    std::sort(folders.begin(), folders.end(), [](const std::wstring& a, const std::wstring& b) {
        return std::count(a.begin(), a.end(), L'/') > std::count(b.begin(), b.end(), L'/');
    });
    for (const std::wstring& rel : folders) {
        const std::string path = Os(PathJoin(root, rel));
        // A folder that still holds something, such as a file the list does not name, fails the
        // emptiness test and stays, and so do the folders above it.
        if (IsRealDirectory(path) && IsDirectoryEmpty(Utf8StringToCString(path)))
            KXFileSystem::RemoveDirectory(path);
    }
    const std::string top = Os(TrimTrailingSeparators(root));
    if (IsRealDirectory(top) && IsDirectoryEmpty(root))
        KXFileSystem::RemoveDirectory(top);
}

// The folder holds nothing but, at most, its gameinfo.ini.
bool HoldsAtMostGameInfoIni(const std::wstring& root)
{
    std::error_code ec;
    for (fs::directory_iterator it(Os(root), ec), end; !ec && it != end; it.increment(ec)) {
        if (!IsGameInfoIni(*it))
            return false;
    }
    // A listing error gives false, so Run reports a folder it cannot read as files left. An empty
    // folder gives true.
    return !ec;
}

void DeleteGameInfoIniIfExists(const std::wstring& root)
{
    if (root.empty())
        return;
    const std::wstring path = FindGameInfoIni(root);
    if (!path.empty())
        DeleteFileWithRetry(path);
}

// The launcher's own entries for this game: written for the launcher program with the
// game's "-game=" argument, whatever their name.
void DeleteGameShortcuts(const std::wstring& appkey)
{
    std::wstring program = KXTaskEngineHelper::LauncherProgramPath();
    // If the launcher's own path is unknown or cannot be resolved, there is nothing to compare
    // with, and no shortcut is touched.
    if (program.empty() || !ResolveFullPath(program))
        return;
    const std::string target = U8(program);
    // Compared below as a whole string, so the shortcut of game 10 does not match the one of game
    // 100, and an entry with further arguments is left alone.
    const std::string exec = KXDesktopEntry::BuildExec({target, "-game=" + U8(appkey)});
    for (KXShellFolder folder : {KXShellFolder::kDesktop, KXShellFolder::kPrograms}) {
        std::wstring dir;
        if (!GetSpecialFolderPath(folder, dir))
            continue;
        std::error_code ec;
        for (fs::directory_iterator it(Os(dir), ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code sec;
            // Links are skipped even when they point to a matching entry; only regular files are
            // loaded.
            if (it->path().extension() != ".desktop" || !fs::is_regular_file(it->symlink_status(sec)))
                continue;
            KXDesktopEntry entry;
            if (!entry.Load(it->path().string()) || entry.Get("X-KXLauncher-Target") != target ||
                entry.Get("Exec") != exec)
                continue;
            if (DeleteFileWithRetry(Utf8StringToCString(it->path().string())))
                KX_LOG_INFO("KXGameUninstallImpl::Run shortcut deleted appkey=%s path=%s", U8(appkey).c_str(),
                            it->path().c_str());
        }
    }
}

void CleanupLauncherTempDirsByAppkey(const std::wstring& appkey)
{
    // With an empty key the joined path would name the shared temporary root instead of one game's
    // folder.
    if (appkey.empty())
        return;
    for (const wchar_t* root : kTempRoots) {
        const std::wstring dir = PathJoin(root, appkey);
        KX_LOG_INFO("CleanupLauncherTempDirsByAppkey try appkey=%s dir=%s", U8(appkey).c_str(), U8(dir).c_str());
        // A folder that is not there (nor its parent) is already clean.
        if (!DeleteDirectoryIfExists(dir) && (FileExists(dir) || DirectoryExists(dir)))
            KX_LOG_WARN("CleanupLauncherTempDirsByAppkey failed appkey=%s dir=%s", U8(appkey).c_str(), U8(dir).c_str());
    }
}

} // namespace

KXEngineResult KXGameUninstallImpl::Run()
{
    const std::string key = U8(appkey);
    if (appkey.empty()) {
        KX_LOG_WARN("KXGameUninstallImpl::Run empty appkey");
        return KXEngineResult::Unknown;
    }
    // The key becomes a folder name under the temporary roots and part of a shortcut's command
    // line. Something like ".." would lead the cleanup out of those roots.
    if (!IsDecimalAppKey(appkey)) {
        KX_LOG_WARN("KXGameUninstallImpl::Run invalid appkey=%s", key.c_str());
        return KXEngineResult::Unknown;
    }
    // With no callback set, the game counts as not running, so a caller that wants the refusal
    // must set isGameRunning.
    if (isGameRunning && isGameRunning(appkey)) {
        KX_LOG_WARN("KXGameUninstallImpl::Run blocked game running appkey=%s prevStatus=%d", key.c_str(),
                    previousGameStatus);
        KXTaskNotifier(notifyWindow, KXTaskEventId::UninstallRefused, appkey)
            .AddInt64("previousGameStatus", previousGameStatus)
            .Send();
        return KXEngineResult::Aborted;
    }
    // From here on there is no early return, so the window gets either UninstallRefused alone or
    // UninstallStarted followed later by UninstallDone.
    KXTaskNotifier(notifyWindow, KXTaskEventId::UninstallStarted, appkey).Send();

    CKXGameDataCenter& center = CKXGameDataCenter::Instance();
    const Json::Value entry = center.GetMyGameEntry(appkey);
    // Without an installPath the string is empty, IsDeletableInstallFolder refuses it, and no game
    // file is deleted.
    const std::wstring installPath = Utf8StringToCString(JsonGetString(entry, "installPath", ""));

    bool filesLeft = false;
    std::vector<std::wstring> list;
    const bool deletable = IsDeletableInstallFolder(installPath);
    if (!installPath.empty() && !deletable && DirectoryExists(installPath))
        KX_LOG_WARN("KXGameUninstallImpl::Run install folder refused appkey=%s installPath=%s", key.c_str(),
                    U8(installPath).c_str());
    if (deletable && LoadGameInfoForUninstall(installPath, list, nullptr)) {
        const int total = static_cast<int>(list.size());
        NotifyUninstallProgress(notifyWindow, appkey, 0, total);
        std::set<std::wstring> formerParents;
        const HWND window = notifyWindow;
        DeleteListedGameFiles(
            installPath, list,
            [&](int done, int all) {
                // For 70 files the window sees 0 from the call above, then 32, 64 and 70.
                if (all > 0 && (done % kProgressStep == 0 || done == all))
                    NotifyUninstallProgress(window, appkey, done, all);
            },
            formerParents);
        // Must come before RemoveEmptiedFolders, because an ini still in place would keep the
        // install folder from being empty.
        DeleteGameInfoIniIfExists(installPath);
        RemoveEmptiedFolders(installPath, formerParents);
    } else {
        KX_LOG_WARN("KXGameUninstallImpl::Run skip file delete appkey=%s installPath=%s", key.c_str(),
                    U8(installPath).c_str());
        // What the game put on disk is still there, unless nothing (or only its unusable
        // list) is.
        filesLeft = DirectoryExists(installPath) && !HoldsAtMostGameInfoIni(installPath);
        // A refused folder is not touched even for its ini.
        if (deletable && !filesLeft)
            DeleteGameInfoIniIfExists(installPath);
    }

    const KXEngineResult result = filesLeft ? KXEngineResult::FailedFileList : KXEngineResult::Success;
    // The same event closes both outcomes; in the events built here, only the one for leftover
    // files carries a result field.
    KXTaskNotifier done(notifyWindow, KXTaskEventId::UninstallDone, appkey);
    if (filesLeft) {
        // The game stays installed as it was: its entry, key and shortcuts are kept, so the
        // player can repair it and try again.
        done.AddString("result", "files_left")
            .AddString("installPath", U8(installPath))
            .AddInt64("previousGameStatus", previousGameStatus)
            .AddInt64("resultCode", static_cast<int>(result));
    } else {
        DeleteGameShortcuts(appkey);
        CleanupLauncherTempDirsByAppkey(appkey);
        center.RemoveMyGame(appkey);
    }
    // Sent after the cleanup and the removal of the entry, so a receiver that looks up the game in
    // response does not run ahead of them.
    done.Send();
    KX_LOG_INFO("KXGameUninstallImpl::Run done appkey=%s result=%s", key.c_str(), KXEngineResultName(result));
    return result;
}
