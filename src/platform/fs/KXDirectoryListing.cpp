/*
 * Reads one folder entry by entry through a descriptor opened relative to a parent folder, so a
 * caller can go down a tree by descriptors instead of paths. Open or OpenAt comes first and drops
 * any listing held before. Next then fills the caller's entry until it reports the end or an
 * error, while Fd lends the same open folder to calls that work by name.
 */
#include "platform/fs/KXDirectoryListing.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

KXFsError KXDirectoryListing::Open(const std::string& dir, bool followLink)
{
    return OpenAt(AT_FDCWD, dir, dir, followLink);
}

KXFsError KXDirectoryListing::OpenAt(int parentFd, const std::string& name, const std::string& path, bool followLink)
{
    m_dir.reset();
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    const int fd = openat(parentFd, name.c_str(), flags);
    if (fd < 0) {
        // Listing a missing folder is looking for a pattern inside a missing folder.
        if (errno == ENOENT)
            return KXFsError::kPathNotFound;
        return KXFileSystem::FromErrno(errno, path);
    }
    DIR* d = fdopendir(fd);
    if (!d) {
        // A failed fdopendir leaves fd ours to close, and close may change errno, so the error is
        // saved first.
        const int error = errno;
        close(fd);
        return KXFileSystem::FromErrno(error, path);
    }
    m_dir.reset(d);
    return KXFsError::kNone;
}

int KXDirectoryListing::Fd() const
{
    return m_dir ? dirfd(m_dir.get()) : -1;
}

KXFsError KXDirectoryListing::Next(KXDirectoryEntry& entry)
{
    if (!m_dir)
        return KXFsError::kOther;
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* e = readdir(m_dir.get());
        if (!e)
            return errno == 0 ? KXFsError::kNoMoreFiles : KXFsError::kOther;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        entry.name = e->d_name;
        switch (e->d_type) {
        case DT_REG:
            entry.kind = KXFileKind::kFile;
            break;
        case DT_DIR:
            entry.kind = KXFileKind::kDirectory;
            break;
        case DT_LNK:
            entry.kind = KXFileKind::kSymlink;
            break;
        case DT_UNKNOWN: {
            // Some file systems do not fill the type; ask without following links.
            struct stat st {};
            // Stays kOther when fstatat fails, so the entry is still reported by name.
            entry.kind = KXFileKind::kOther;
            if (fstatat(dirfd(m_dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISREG(st.st_mode))
                    entry.kind = KXFileKind::kFile;
                else if (S_ISDIR(st.st_mode))
                    entry.kind = KXFileKind::kDirectory;
                else if (S_ISLNK(st.st_mode))
                    entry.kind = KXFileKind::kSymlink;
            }
            break;
        }
        default:
            entry.kind = KXFileKind::kOther;
            break;
        }
        return KXFsError::kNone;
    }
}
