#pragma once

#include <dirent.h>
#include <memory>
#include <string>

#include "platform/fs/KXFileSystem.h"

struct KXDirectoryEntry {
    std::string name;
    KXFileKind kind = KXFileKind::kOther; // the entry itself: a link is kSymlink
};

// The entries of one folder in the system's order, "." and ".." left out.
class KXDirectoryListing {
public:
    // A missing folder (or one on the way) is kPathNotFound, an entry that is not a folder
    // kNotDirectory. Unless followLink is set, a link to a folder is not opened either.
    KXFsError Open(const std::string& dir, bool followLink = false);
    // The same for the entry name of the folder open as parentFd (AT_FDCWD: the current
    // folder); path names it in errors.
    KXFsError OpenAt(int parentFd, const std::string& name, const std::string& path, bool followLink = false);

    // The open folder's descriptor, for calls relative to it; -1 when none is open.
    int Fd() const;

    // kNone with the next entry, kNoMoreFiles at the end, another kind on a read error.
    KXFsError Next(KXDirectoryEntry& entry);

private:
    struct Closer {
        void operator()(DIR* d) const { closedir(d); }
    };
    std::unique_ptr<DIR, Closer> m_dir;
};
