#pragma once

#include <string>

// An exclusive advisory lock on a folder: flock on the folder itself, so nothing is written
// into it. The kernel drops the lock when the holder ends in any way; a started program
// does not inherit it.
class KXFolderLock {
public:
    KXFolderLock() = default;
    ~KXFolderLock();
    KXFolderLock(const KXFolderLock&) = delete;
    KXFolderLock& operator=(const KXFolderLock&) = delete;

    // True when this object now holds the lock (also when it already did); false when
    // another holder has it or the folder cannot be opened.
    bool TryLock(const std::string& folder);
    void Unlock();

    // Another holder has the lock on the folder at this moment.
    static bool IsLockedElsewhere(const std::string& folder);

private:
    int m_fd = -1;
};
