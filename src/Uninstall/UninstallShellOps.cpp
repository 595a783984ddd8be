/*
 * Deletes the desktop entries aimed at a given program and finds processes by the program file
 * they run or by a file they have mapped. Removal narrows step by step: the known folders, one
 * folder's listing, then a single entry whose recorded target must match before its file goes.
 * Path comparison works on absolute names first and on link-resolved names second. No state is
 * kept between calls; results come back as return values or in the caller's counter.
 */
#include "Uninstall/UninstallShellOps.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <vector>

#include "Shell/KXProcessUtil.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "platform/fs/KXDirectoryListing.h"
#include "platform/fs/KXFileSystem.h"
#include "platform/shell/KXDesktopEntry.h"
#include "platform/shell/KXXdgFolders.h"

namespace {

constexpr char kTargetKey[] = "X-KXLauncher-Target";
constexpr wchar_t kLinkSuffix[] = L".desktop";
constexpr char kDeletedSuffix[] = " (deleted)";

std::string U8(const std::wstring& text)
{
    return CStringToUtf8(text);
}

// The text must be longer than the suffix, so "a.desktop" matches but a file named just ".desktop"
// does not.
bool EndsWith(const std::wstring& text, const std::wstring& suffix)
{
    return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool Canonical(const std::wstring& path, std::string& out)
{
    return KXFileSystem::GetCanonicalPath(U8(path), out);
}

// The path field of a /proc/<pid>/maps line; empty for anonymous mappings.
std::string MappedPath(const std::string& line)
{
    // The fields before the path (addresses, permissions, offset, device, inode) hold no slash, so
    // the first one starts the path, and spaces inside the path survive. Pseudo names such as
    // "[heap]" have no slash and give an empty result.
    const size_t slash = line.find('/');
    if (slash == std::string::npos)
        return {};
    std::string path = line.substr(slash);
    // sizeof counts the terminating NUL, so n is 10, the length of " (deleted)". The kernel adds
    // that mark once a mapped file is unlinked; cutting it off lets the mapping still match by its
    // old name.
    const size_t n = sizeof(kDeletedSuffix) - 1;
    if (path.size() > n && path.compare(path.size() - n, n, kDeletedSuffix) == 0)
        path.resize(path.size() - n);
    return path;
}

} // namespace

bool GetFullPathNormalized(const std::wstring& name, std::wstring& fullPath)
{
    fullPath.clear();
    if (name.empty())
        return false;
    std::wstring path = name;
    if (!ResolveFullPath(path))
        return false;
    fullPath = path;
    return true;
}

bool IsSamePath(const std::wstring& a, const std::wstring& b)
{
    std::wstring fullA;
    std::wstring fullB;
    if (!GetFullPathNormalized(a, fullA) || !GetFullPathNormalized(b, fullB))
        return false;
    // Equal text settles it before links are resolved, so two equal names match even when no
    // canonical path can be had.
    if (fullA == fullB)
        return true;
    std::string canonicalA;
    std::string canonicalB;
    return Canonical(fullA, canonicalA) && Canonical(fullB, canonicalB) && canonicalA == canonicalB;
}

bool GetLinkTargetPath(const std::wstring& linkPath, std::wstring& target)
{
    target.clear();
    if (linkPath.empty())
        return false;
    KXDesktopEntry entry;
    if (!entry.Load(U8(ToNativeSeparators(linkPath))) || !entry.Has(kTargetKey))
        return false;
    target = Utf8StringToCString(entry.Get(kTargetKey));
    return !target.empty();
}

bool DeleteLinkIfTargetMatches(const std::wstring& linkPath, const std::wstring& target)
{
    std::wstring linkTarget;
    if (!GetLinkTargetPath(linkPath, linkTarget) || !IsSamePath(linkTarget, target))
        return false;
    // The kind is checked again just before deletion, which also covers callers that did not come
    // through the folder listing: whatever is not reported as a plain file stays.
    KXFileAttributes a;
    if (KXFileSystem::GetAttributes(U8(ToNativeSeparators(linkPath)), a) != KXFsError::kNone ||
        a.kind != KXFileKind::kFile)
        return false;
    return DeleteFileWithRetry(linkPath);
}

// Adds to count and never resets it, so one counter serves the recursion and several folders: 1
// entry on the desktop and 2 in the menu give 3.
void DeleteLinksByTargetInFolder(const std::wstring& folder, const std::wstring& target, bool recursive, int& count)
{
    if (folder.empty())
        return;
    KXDirectoryListing listing;
    // The folder itself is the caller's; only what lies in it is never followed.
    if (listing.Open(U8(ToNativeSeparators(folder)), true) != KXFsError::kNone)
        return;
    // The listing is read to its end before anything is deleted, so removals cannot disturb the
    // enumeration. A read error ends the loop like the end of the folder, and the entries gathered
    // so far are still handled.
    std::vector<KXDirectoryEntry> entries;
    KXDirectoryEntry entry;
    while (listing.Next(entry) == KXFsError::kNone)
        entries.push_back(entry);
    for (const auto& e : entries) {
        const std::wstring name = Utf8StringToCString(e.name);
        const std::wstring path = PathJoin(folder, name);
        if (e.kind == KXFileKind::kFile && EndsWith(name, kLinkSuffix)) {
            if (DeleteLinkIfTargetMatches(path, target))
                ++count;
        }
    }
    if (!recursive)
        return;
    for (const auto& e : entries) {
        if (e.kind == KXFileKind::kDirectory)
            DeleteLinksByTargetInFolder(PathJoin(folder, Utf8StringToCString(e.name)), target, true, count);
    }
}

int DeleteLinksByTargetAtKnownFolders(const std::wstring& target)
{
    std::wstring resolved;
    if (target.empty() || !GetFullPathNormalized(target, resolved))
        return 0;
    int count = 0;
    const std::string desktop = KXXdgDesktopDir();
    if (!desktop.empty())
        DeleteLinksByTargetInFolder(Utf8StringToCString(desktop), resolved, false, count);
    const std::string applications = KXXdgApplicationsDir();
    if (!applications.empty())
        DeleteLinksByTargetInFolder(Utf8StringToCString(applications), resolved, true, count);
    return count;
}

pid_t FindFirstProcessIdByPath(const std::wstring& programPath)
{
    std::vector<pid_t> pids;
    FindProcessIdsByImagePath(programPath, pids);
    return pids.empty() ? -1 : pids.front();
}

pid_t FindFirstProcessIdMappingFile(const std::wstring& filePath)
{
    std::string wanted;
    // The maps files name resolved paths, so the wanted file is resolved too; one that cannot be
    // resolved gives -1.
    if (filePath.empty() || !Canonical(filePath, wanted))
        return -1;
    DIR* proc = opendir("/proc");
    if (!proc)
        return -1;
    pid_t found = -1;
    while (const dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Only names that are numbers throughout are processes: "123" passes, "self" gives 0, and
        // "12ab" stops at the "a".
        if (pid <= 0 || !end || *end != '\0')
            continue;
        // A maps file that cannot be opened makes the first getline fail, so that process is
        // passed over and the search goes on.
        std::ifstream maps(std::string("/proc/") + e->d_name + "/maps");
        std::string line;
        while (std::getline(maps, line)) {
            if (MappedPath(line) == wanted) {
                found = static_cast<pid_t>(pid);
                break;
            }
        }
        // The break above leaves only the line loop; this one ends the process loop, and closedir
        // still runs.
        if (found > 0)
            break;
    }
    closedir(proc);
    return found;
}
