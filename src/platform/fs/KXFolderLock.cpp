/*
 * Takes and probes a folder's flock through a descriptor open on the folder itself: the lock lives
 * as long as that descriptor stays open, so keeping it in m_fd holds the lock and closing it gives
 * the lock up.
 */
#include "platform/fs/KXFolderLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// -1 with errno EWOULDBLOCK when another holder has it.
int OpenAndLock(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int r;
    do {
        r = flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        // close may change errno, and IsLockedElsewhere reads flock's error from it.
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

KXFolderLock::~KXFolderLock()
{
    Unlock();
}

bool KXFolderLock::TryLock(const std::string& folder)
{
    if (m_fd >= 0)
        return true;
    m_fd = OpenAndLock(folder);
    return m_fd >= 0;
}

void KXFolderLock::Unlock()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

bool KXFolderLock::IsLockedElsewhere(const std::string& folder)
{
    const int fd = OpenAndLock(folder);
    if (fd >= 0) {
        close(fd);
        return false;
    }
    return errno == EWOULDBLOCK;
}
