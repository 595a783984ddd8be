#pragma once

#include <string>

// Keeps the launcher folder's old files while the engine updates it, so a failed update can
// put the folder back as it was. Files are saved as hard links (a copy where no link can be
// made) and put back by rename, so no running program or mapped library is ever written
// through. A complete backup folder on disk means an update was under way: an updater killed
// mid-update leaves it, and the next updater puts it back before it starts again.
class KXLauncherFolderBackup {
public:
    // folder: the launcher folder; backupFolder: where the old files wait (created while
    // saving, gone after a restore or a discard).
    KXLauncherFolderBackup(std::wstring folder, std::wstring backupFolder);

    // Puts back what an interrupted update left behind. True when nothing was left or all
    // of it is back.
    bool RestoreLeftover();
    // Saves the list file and every file it names that exists. False (nothing kept) when
    // the list names an unsafe path or a file could not be saved.
    bool Save(const std::wstring& listName);
    bool HasSaved() const { return m_saved; }
    // Puts every saved file back by rename and removes the backup. False when a file could
    // not be put back; the backup then stays for the next updater.
    bool Restore();
    // The update is complete: the old files are dropped.
    void Discard();

private:
    std::wstring PartFolder() const { return m_backupFolder + L".part"; }

    std::wstring m_folder;
    std::wstring m_backupFolder;
    bool m_saved = false;
};
