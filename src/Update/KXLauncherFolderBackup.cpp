#include "Update/KXLauncherFolderBackup.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>
#include <vector>

#include "Manifest/KXFileListManifest.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "platform/fs/KXFileSystem.h"

namespace {

std::string Native(const std::wstring& path)
{
    return CStringToUtf8(NormalizePath(path));
}

// A hard link keeps the old file's content however the engine replaces the name; a copy
// stands in on file systems without links.
bool SaveOne(const std::wstring& source, const std::wstring& target)
{
    if (!EnsureParentDirectory(target))
        return false;
    // The link fails across file systems too, and the copy then takes over.
    if (::link(Native(source).c_str(), Native(target).c_str()) == 0)
        return true;
    return KXFileSystem::CopyFile(Native(source), Native(target)) == KXFsError::kNone;
}

} // namespace

KXLauncherFolderBackup::KXLauncherFolderBackup(std::wstring folder, std::wstring backupFolder)
    : m_folder(std::move(folder)), m_backupFolder(std::move(backupFolder))
{
}

bool KXLauncherFolderBackup::RestoreLeftover()
{
    // A half-made backup only ever holds files the engine had not touched yet.
    if (DirectoryExists(PartFolder()) && !DeleteDirectoryTree(PartFolder()))
        KX_LOG_WARN("KXLauncherFolderBackup::RestoreLeftover cannot remove %s", CStringToUtf8(PartFolder()).c_str());
    if (!DirectoryExists(m_backupFolder))
        return true;
    KX_LOG_WARN("KXLauncherFolderBackup::RestoreLeftover an earlier update was interrupted, restoring its old files");
    // A new object has not saved anything itself; without this flag Restore would return at once
    // and leave the old files where they are.
    m_saved = true;
    return Restore();
}

bool KXLauncherFolderBackup::Save(const std::wstring& listName)
{
    m_saved = false;
    const std::wstring part = PartFolder();
    if (DirectoryExists(part) && !DeleteDirectoryTree(part))
        return false;
    // The list goes first and is kept even when it cannot be parsed, so the version information
    // returns together with the files.
    std::vector<std::wstring> names{listName};
    std::vector<KXFileListEntry> entries;
    const std::wstring listPath = PathJoin(m_folder, listName);
    if (FileExists(listPath)) {
        if (!KXEngine::KXFileListManifest::LoadFileList(KXEngine::KXManifestKind::GameInfoIni, listPath, entries)) {
            KX_LOG_WARN("KXLauncherFolderBackup::Save local list unreadable, only the list is kept");
            entries.clear();
        }
    }
    for (const KXFileListEntry& entry : entries)
        names.push_back(Utf8OrGbkStringToCString(entry.path));

    int saved = 0;
    for (const std::wstring& name : names) {
        std::wstring source;
        std::wstring target;
        // Both joins must succeed: a listed name may lead neither out of the launcher folder when
        // read nor out of the part folder when written. One bad name gives up the whole backup.
        if (!SafeJoinPath(m_folder, name, source) || !SafeJoinPath(part, name, target)) {
            KX_LOG_WARN("KXLauncherFolderBackup::Save unsafe path in the local list: %s", CStringToUtf8(name).c_str());
            DeleteDirectoryTree(part);
            return false;
        }
        // A listed file that does not exist has nothing to keep. A name listed twice, or the list
        // naming itself, finds its target already there and is skipped, where a second link would
        // fail.
        if (!FileExists(source) || FileExists(target))
            continue;
        if (!SaveOne(source, target)) {
            KX_LOG_WARN("KXLauncherFolderBackup::Save cannot keep %s err=%d", CStringToUtf8(source).c_str(), errno);
            DeleteDirectoryTree(part);
            return false;
        }
        ++saved;
    }
    if (DirectoryExists(m_backupFolder) && !DeleteDirectoryTree(m_backupFolder))
        return false;
    // With no file saved the part folder may not exist yet, so it is created and an empty backup
    // results. An updater killed before this rename leaves just the part folder, which
    // RestoreLeftover deletes.
    if (!CreateDirectoryChain(part) || ::rename(Native(part).c_str(), Native(m_backupFolder).c_str()) != 0) {
        KX_LOG_WARN("KXLauncherFolderBackup::Save cannot complete the backup err=%d", errno);
        DeleteDirectoryTree(part);
        return false;
    }
    m_saved = true;
    KX_LOG_INFO("KXLauncherFolderBackup::Save kept %d files in %s", saved, CStringToUtf8(m_backupFolder).c_str());
    return true;
}

bool KXLauncherFolderBackup::Restore()
{
    if (!m_saved)
        return true;
    std::vector<std::wstring> files;
    if (!ListFilesRecursive(m_backupFolder, files))
        return false;
    int failed = 0;
    for (const std::wstring& rel : files) {
        std::wstring target;
        if (!SafeJoinPath(m_folder, rel, target)) {
            ++failed;
            continue;
        }
        const std::wstring source = PathJoin(m_backupFolder, rel);
        if (!EnsureParentDirectory(target) || ::rename(Native(source).c_str(), Native(target).c_str()) != 0) {
            KX_LOG_WARN("KXLauncherFolderBackup::Restore cannot put back %s err=%d", CStringToUtf8(target).c_str(),
                        errno);
            ++failed;
        }
    }
    if (failed > 0) {
        KX_LOG_ERROR("KXLauncherFolderBackup::Restore %d of %u files not restored, backup kept in %s", failed,
                     static_cast<unsigned>(files.size()), CStringToUtf8(m_backupFolder).c_str());
        return false;
    }
    // A file the update never changed is the same file as its backup: the rename leaves
    // both names, and the backup's goes with the folder.
    DeleteDirectoryTree(m_backupFolder);
    m_saved = false;
    KX_LOG_INFO("KXLauncherFolderBackup::Restore put back %u files", static_cast<unsigned>(files.size()));
    return true;
}

void KXLauncherFolderBackup::Discard()
{
    if (DirectoryExists(m_backupFolder) && !DeleteDirectoryTree(m_backupFolder))
        KX_LOG_WARN("KXLauncherFolderBackup::Discard cannot remove %s", CStringToUtf8(m_backupFolder).c_str());
    m_saved = false;
}
