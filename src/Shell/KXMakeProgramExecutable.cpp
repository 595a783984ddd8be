/*
 * Adds missing execute bits to a program after proving that it lies below a given root. Both paths
 * are made canonical and compared, then the file is opened once, and its type check and mode
 * change go through that descriptor. Each refusal or failure is logged and returns false.
 */
#include "Shell/KXMakeProgramExecutable.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "platform/fs/KXFileSystem.h"

namespace {

bool Resolve(const std::wstring& path, std::string& out)
{
    return !path.empty() && KXFileSystem::GetCanonicalPath(CStringToUtf8(NormalizePath(path)), out);
}

// Both paths are canonical, so a plain prefix test on a component boundary decides.
bool LiesBelow(const std::string& path, const std::string& root)
{
    if (root == "/")
        return path.size() > 1;
    // The separator test keeps siblings out: for root /games/a, the path /games/ab/x has 'b' at
    // index 8 and fails.
    return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

} // namespace

bool KXMakeProgramExecutable(const std::wstring& root, const std::wstring& program)
{
    const std::string programText = CStringToUtf8(program);
    const std::string rootText = CStringToUtf8(root);
    std::string realRoot, realProgram;
    if (!Resolve(root, realRoot) || !Resolve(program, realProgram) || !LiesBelow(realProgram, realRoot)) {
        KX_LOG_WARN("KXMakeProgramExecutable refused file=%s root=%s", programText.c_str(), rootText.c_str());
        return false;
    }

    // O_NONBLOCK keeps a FIFO from stalling the open, and O_NOFOLLOW rejects a last component that
    // has become a link since it was resolved.
    const int fd = ::open(realProgram.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        KX_LOG_WARN("KXMakeProgramExecutable refused file=%s root=%s err=%d", programText.c_str(), rootText.c_str(),
                    err);
        return false;
    }
    if ((st.st_mode & S_IXUSR) != 0) {
        ::close(fd);
        return true;
    }
    // Masking with 0777 drops setuid, setgid and sticky bits; 0640 becomes 0751.
    const mode_t mode = (st.st_mode & 0777) | S_IXUSR | S_IXGRP | S_IXOTH;
    const bool changed = ::fchmod(fd, mode) == 0;
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (!changed) {
        KX_LOG_WARN("KXMakeProgramExecutable chmod failed file=%s err=%d", programText.c_str(), err);
        return false;
    }
    KX_LOG_INFO("KXMakeProgramExecutable added execute bits file=%s mode=%o", programText.c_str(),
                static_cast<unsigned>(mode));
    return true;
}
