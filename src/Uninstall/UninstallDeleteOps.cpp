#include "Uninstall/UninstallDeleteOps.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>

#include "Config/KXInstallMarker.h"
#include "Config/KXKeyNames.h"
#include "Shell/KXShortcutSpec.h"
#include "Uninstall/UninstallShellOps.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "platform/fs/KXFileSystem.h"
#include "platform/registry/KXRegPath.h"
#include "platform/registry/KXRegistry.h"

// The engine's lines carry the engine's source name, also from the files that hold its
// operations.
#define KX_LOG_SOURCE "Engine\\UninstallEngine"

namespace UninstallOps {
namespace {

std::string U8(const std::wstring& text)
{
    return CStringToUtf8(text);
}

const char* NameOr(const char* name, const char* fallback)
{
    return name && *name ? name : fallback;
}

// Function-local statics are built on first use, so a caller running during static initialisation
// still finds them.
std::mutex& SleepLock()
{
    static std::mutex lock;
    return lock;
}

// Touch the reference only with SleepLock held.
KXSleepFunction& RetrySleep()
{
    static KXSleepFunction sleep;
    return sleep;
}

// Returns a copy, so the lock is not held while a deletion sleeps between tries.
KXSleepFunction CurrentSleep()
{
    std::lock_guard<std::mutex> lock(SleepLock());
    return RetrySleep();
}

enum class EntryKind { kMissing, kFile, kLink, kDirectory, kError };

EntryKind Kind(const std::wstring& path)
{
    struct stat st {};
    // lstat describes a link itself, not its target. ENOTDIR means that a parent is not a folder,
    // so nothing can exist at this path.
    if (lstat(U8(ToNativeSeparators(path)).c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? EntryKind::kMissing : EntryKind::kError;
    if (S_ISLNK(st.st_mode))
        return EntryKind::kLink;
    if (S_ISDIR(st.st_mode))
        return EntryKind::kDirectory;
    return EntryKind::kFile;
}

// Where the folders of a relative path below root lead: every one must be a real folder,
// so that deleting the last component never reaches through a link.
enum class Way { kClear, kMissing, kThroughLink };

Way CheckWay(const std::wstring& root, const std::wstring& relative)
{
    const std::vector<std::wstring> parts = SplitByChar(ToNativeSeparators(relative), L'/');
    std::wstring path = root;
    // Stops before the last component: for a/b/c.txt it looks at a and a/b. A bare file name has
    // no folder to look at and is clear.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        path = PathJoin(path, parts[i]);
        switch (Kind(path)) {
        case EntryKind::kDirectory:
            break;
        case EntryKind::kMissing:
            return Way::kMissing;
        // A plain file or an entry that cannot be examined is treated like a link: it is not
        // proven to be a folder, so the path is not followed.
        default:
            return Way::kThroughLink;
        }
    }
    return Way::kClear;
}

// Empty when HOME is unset or cannot be resolved; IsSameOrAncestor then answers false.
std::string CanonicalHome()
{
    const char* home = std::getenv("HOME");
    std::string canonical;
    if (!home || !*home || !KXFileSystem::GetCanonicalPath(home, canonical))
        return {};
    return canonical;
}

// a equals b or lies above it.
bool IsSameOrAncestor(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty())
        return false;
    if (a == b || a == "/")
        return true;
    // The character after the prefix must be a slash: /home/u lies above /home/u/x but not above
    // /home/user.
    return b.size() > a.size() && b.compare(0, a.size(), a) == 0 && b[a.size()] == '/';
}

} // namespace

// A list deletion already running keeps the copy it took; the new sleep applies from the next one.
void SetRetrySleep(KXSleepFunction sleep)
{
    std::lock_guard<std::mutex> lock(SleepLock());
    RetrySleep() = std::move(sleep);
}

// Resolves the folder first and judges the result, so a link or a .. that leads to / or to the
// home folder is caught. canonical is filled only on success.
bool ResolveDeletionRoot(const std::wstring& folder, std::wstring& canonical)
{
    canonical.clear();
    const std::wstring native = TrimmedCopy(ToNativeSeparators(folder));
    if (native.empty() || native[0] != L'/')
        return false;
    std::string resolved;
    if (!KXFileSystem::GetCanonicalPath(U8(native), resolved) || resolved == "/")
        return false;
    struct stat st {};
    if (stat(resolved.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // With home /home/u this refuses /home/u and /home but allows /home/u/games.
    if (IsSameOrAncestor(resolved, CanonicalHome()))
        return false;
    canonical = Utf8StringToCString(resolved);
    return true;
}

bool IsValidLauncherInstallRoot(const std::wstring& folder)
{
    if (folder.empty()) {
        KX_LOG_WARN("IsValidLauncherInstallRoot failed: path empty");
        return false;
    }
    if (!DirectoryExists(folder)) {
        KX_LOG_WARN("IsValidLauncherInstallRoot failed: directory missing path=%s", U8(folder).c_str());
        return false;
    }
    std::wstring canonical;
    if (!ResolveDeletionRoot(folder, canonical)) {
        KX_LOG_WARN("IsValidLauncherInstallRoot failed: not a deletable root path=%s", U8(folder).c_str());
        return false;
    }
    if (!KXInstallMarker::IsPresent(canonical)) {
        KX_LOG_WARN("IsValidLauncherInstallRoot failed: marker files missing path=%s", U8(folder).c_str());
        return false;
    }
    KX_LOG_DEBUG("IsValidLauncherInstallRoot ok path=%s", U8(folder).c_str());
    return true;
}

bool ResolveGameFolder(const std::wstring& installPath, const std::wstring& launcherPath, std::wstring& canonical)
{
    canonical.clear();
    std::wstring resolved;
    if (!ResolveDeletionRoot(installPath, resolved)) {
        KX_LOG_WARN("ResolveGameFolder refused: not absolute, missing, a root or the home folder path=%s",
                    U8(installPath).c_str());
        return false;
    }
    std::string launcher;
    if (!launcherPath.empty() && KXFileSystem::GetCanonicalPath(U8(ToNativeSeparators(launcherPath)), launcher) &&
        IsSameOrAncestor(U8(resolved), launcher)) {
        KX_LOG_WARN("ResolveGameFolder refused: launcher folder or above it path=%s launcher=%s",
                    U8(installPath).c_str(), launcher.c_str());
        return false;
    }
    canonical = resolved;
    return true;
}

void LogDeleteWin32Failure(const char* name, const std::wstring& path)
{
    const unsigned long error = static_cast<unsigned long>(errno);
    KX_LOG_WARN("%s failed path=%s error=%lu", NameOr(name, "(delete)"), U8(path).c_str(), error);
}

bool DeleteSingleFileLogged(const char* name, const std::wstring& path)
{
    const char* n = NameOr(name, "DeleteSingleFileLogged");
    if (path.empty()) {
        KX_LOG_DEBUG("%s: skip empty path", n);
        return true;
    }
    switch (Kind(path)) {
    case EntryKind::kDirectory:
        KX_LOG_WARN("%s: path is directory path=%s", n, U8(path).c_str());
        return false;
    case EntryKind::kMissing:
        KX_LOG_DEBUG("%s: skip missing path=%s", n, U8(path).c_str());
        return true;
    default:
        break;
    }
    if (DeleteFileWithRetry(path, CurrentSleep())) {
        KX_LOG_DEBUG("%s ok path=%s", n, U8(path).c_str());
        return true;
    }
    LogDeleteWin32Failure(n, path);
    return false;
}

std::wstring JoinLauncherRelativePath(const std::wstring& relativePath, const std::wstring& root)
{
    std::wstring rel = relativePath;
    for (auto& c : rel) {
        if (c == L'/')
            c = L'\\';
    }
    // A leading separator must not make the entry absolute: /data/a.pak becomes data\a.pak before
    // the join.
    size_t start = 0;
    while (start < rel.size() && rel[start] == L'\\')
        ++start;
    rel = rel.substr(start);
    // An empty root gives the bare relative path and an empty entry gives the root itself; the
    // list deletion refuses or skips both.
    if (root.empty())
        return ToNativeSeparators(rel);
    if (rel.empty())
        return ToNativeSeparators(root);
    return PathJoin(root, rel);
}

DeleteStats DeleteFilesFromListLogged(const char* name, const std::wstring& root, const std::vector<std::wstring>& list,
                                      const UninstallProgressFn& progress)
{
    const char* n = NameOr(name, "DeleteFilesFromListLogged");
    DeleteStats stats;
    if (list.empty()) {
        KX_LOG_DEBUG("%s: empty file list root=%s", n, U8(root).c_str());
        return stats;
    }
    stats.total = static_cast<int>(list.size());
    KX_LOG_INFO("%s start root=%s files=%d", n, U8(root).c_str(), stats.total);
    const KXSleepFunction sleep = CurrentSleep();
    int handled = 0;
    for (const auto& entry : list) {
        const std::wstring full = JoinLauncherRelativePath(entry, root);
        const std::wstring rel = TrimLeadingSeparators(ToNativeSeparators(entry));
        if (full.empty()) {
            ++stats.skippedMissing;
        } else if (root.empty() || !IsSafeRelativePath(rel)) {
            // Only names below the root are ours to delete.
            KX_LOG_WARN("%s skip unsafe rel=%s root=%s", n, U8(entry).c_str(), U8(root).c_str());
            ++stats.skippedMissing;
        } else {
            const Way way = CheckWay(root, rel);
            const EntryKind kind = way == Way::kClear ? Kind(full) : EntryKind::kMissing;
            if (way == Way::kThroughLink) {
                KX_LOG_WARN("%s skip through link rel=%s full=%s", n, U8(entry).c_str(), U8(full).c_str());
                ++stats.skippedMissing;
            } else if (kind == EntryKind::kMissing || kind == EntryKind::kDirectory) {
                KX_LOG_DEBUG("%s skip missing rel=%s full=%s", n, U8(entry).c_str(), U8(full).c_str());
                ++stats.skippedMissing;
            } else if (DeleteFileWithRetry(full, sleep)) {
                ++stats.ok;
            } else {
                const unsigned long error = static_cast<unsigned long>(errno);
                ++stats.failed;
                KX_LOG_WARN("%s delete failed rel=%s full=%s error=%lu", n, U8(entry).c_str(), U8(full).c_str(), error);
            }
        }
        ++handled;
        if (progress)
            progress(handled, stats.total);
    }
    KX_LOG_INFO("%s done root=%s total=%d ok=%d failed=%d skippedMissing=%d", n, U8(root).c_str(), stats.total,
                stats.ok, stats.failed, stats.skippedMissing);
    return stats;
}

bool DeleteDirectoryTreeLogged(const char* name, const std::wstring& folder, const UninstallProgressFn& progress,
                               DeleteStats* stats)
{
    const char* n = NameOr(name, "DeleteDirectoryTreeLogged");
    if (stats)
        *stats = DeleteStats();
    if (folder.empty()) {
        KX_LOG_DEBUG("%s: skip empty dir path", n);
        return true;
    }
    const EntryKind kind = Kind(folder);
    if (kind == EntryKind::kLink) {
        // Only the link is ours; what it leads to is not.
        KX_LOG_INFO("%s: dir is a link, removing the link only dir=%s", n, U8(folder).c_str());
        return DeleteSingleFileLogged(n, folder);
    }
    if (kind != EntryKind::kDirectory) {
        KX_LOG_DEBUG("%s: skip missing dir=%s", n, U8(folder).c_str());
        return true;
    }
    std::wstring root;
    if (!ResolveDeletionRoot(folder, root) || KXFileSystem::IsProtectedTreeRoot(U8(root))) {
        KX_LOG_WARN("%s refused dir=%s", n, U8(folder).c_str());
        return false;
    }
    KX_LOG_INFO("%s start dir=%s", n, U8(folder).c_str());
    std::vector<std::wstring> files;
    if (!ListFilesRecursive(root, files)) {
        const unsigned long error = static_cast<unsigned long>(errno);
        KX_LOG_WARN("%s scan failed dir=%s error=%lu", n, U8(folder).c_str(), error);
        return false;
    }
    if (files.empty()) {
        if (RemoveEmptyDirectoriesBottomUp(root) && Kind(root) == EntryKind::kMissing) {
            KX_LOG_DEBUG("%s delete empty dir ok dir=%s", n, U8(folder).c_str());
            return true;
        }
        LogDeleteWin32Failure(n, folder);
        return false;
    }
    KX_LOG_DEBUG("%s scanned files=%u dir=%s", n, static_cast<unsigned>(files.size()), U8(folder).c_str());
    const DeleteStats result = DeleteFilesFromListLogged(n, root, files, progress);
    if (stats)
        *stats = result;
    if (!RemoveEmptyDirectoriesBottomUp(root)) {
        const unsigned long error = static_cast<unsigned long>(errno);
        KX_LOG_WARN("%s RemoveEmptyDirectoriesBottomUp failed dir=%s error=%lu", n, U8(folder).c_str(), error);
    }
    if (Kind(root) != EntryKind::kMissing) {
        KX_LOG_WARN("%s directory remains dir=%s failedFiles=%d", n, U8(folder).c_str(), result.failed);
        return false;
    }
    KX_LOG_INFO("%s done dir=%s ok=%d failed=%d", n, U8(folder).c_str(), result.ok, result.failed);
    return result.failed == 0;
}

bool DeleteRegistryKeyLogged(const char* name, const std::wstring& subKey)
{
    const char* n = NameOr(name, "DeleteRegistryKeyLogged");
    if (subKey.empty()) {
        KX_LOG_DEBUG("%s: skip empty sub key", n);
        return true;
    }
    const KXRegResult result = KXRegistry::DeleteTree(KXRegRoot::kCurrentUser, subKey);
    if (result == KXRegResult::kOk || result == KXRegResult::kNotFound) {
        KX_LOG_DEBUG("%s ok key=%s", n, U8(subKey).c_str());
        return true;
    }
    KX_LOG_WARN("%s failed key=%s error=%lu", n, U8(subKey).c_str(), static_cast<unsigned long>(result));
    return false;
}

void DeleteKnownShortcuts(const std::wstring& linkName, const std::wstring& company, const std::wstring& targetExe)
{
    if (linkName.empty())
        return;
    KXShortcutSpec spec;
    spec.SetName(linkName.c_str());
    if (!company.empty())
        spec.SetGroup(company.c_str());
    // Only entries aimed at our launcher go; an entry of that name that starts something
    // else is not ours.
    spec.m_target = targetExe;
    spec.DeleteAtLocations();
    KX_LOG_DEBUG("DeleteKnownShortcuts name=%s company=%s", U8(linkName).c_str(),
                 company.empty() ? "(empty)" : U8(company).c_str());
}

void RemoveEmptyShortcutGroup(const std::wstring& company)
{
    if (company.empty())
        return;
    KXShortcutSpec spec;
    spec.SetGroup(company.c_str());
    std::wstring folder;
    if (!spec.GetGroupFolderPath(folder))
        return;
    if (spec.RemoveEmptyGroupFolder())
        KX_LOG_DEBUG("RemoveEmptyShortcutGroup gone dir=%s", U8(folder).c_str());
    else
        KX_LOG_INFO("RemoveEmptyShortcutGroup kept, not an empty folder dir=%s", U8(folder).c_str());
}

bool DeleteGameInfoIniIfExists(const std::wstring& folder)
{
    if (folder.empty())
        return true;
    // Finds either spelling of the name; a single call removes at most one file.
    const std::wstring path = FindFileIgnoringCase(folder, kGameInfoFileName);
    if (path.empty())
        return true;
    return DeleteSingleFileLogged("DeleteGameInfoIniIfExists", path);
}

void DeleteShortcutsByTargetExe(const std::wstring& launcherPath, const char* name, const wchar_t* program)
{
    const char* n = NameOr(name, "DeleteShortcutsByTargetExe");
    if (launcherPath.empty()) {
        KX_LOG_DEBUG("%s: skip target-exe scan, launcher path empty", n);
        return;
    }
    const std::wstring target = PathJoin(launcherPath, program ? program : L"KXLauncher");
    const int count = DeleteLinksByTargetAtKnownFolders(target);
    KX_LOG_DEBUG("%s: target-exe scan deleted %d link(s) target=%s", n, count, U8(target).c_str());
}

std::wstring GameProgramPath(const std::wstring& installPath, const std::wstring& gameBin)
{
    if (installPath.empty() || gameBin.empty())
        return {};
    std::wstring path;
    // gameBin comes from the catalogue, so a join that SafeJoinPath refuses gives an empty path
    // instead.
    if (!SafeJoinPath(installPath, gameBin, path))
        return {};
    return path;
}

bool IsDeletableLauncherKey(const std::wstring& launcherRegPath)
{
    KXRegPath path;
    // The whole tree below the key goes, so a one-part key such as Software, shared by other
    // programs, is refused.
    return !launcherRegPath.empty() && KXRegPath::ParseKey(launcherRegPath, path) && path.Components().size() >= 2;
}

std::wstring UninstallEntryKeyPath(const std::wstring& entryName)
{
    KXRegPath path;
    // Exactly one component: a name with a backslash would point at a key deeper than the
    // uninstall entries' own level.
    if (entryName.empty() || !KXRegPath::ParseKey(entryName, path) || path.Components().size() != 1)
        return {};
    return std::wstring(KXKeyNames::UninstallKey) + L"\\" + entryName;
}

} // namespace UninstallOps
