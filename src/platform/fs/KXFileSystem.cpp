#include "platform/fs/KXFileSystem.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/fs/KXDirectoryListing.h"

namespace {

// Owns one descriptor and closes it on every way out of a function. A negative value means none,
// so the result of a failed open can be wrapped directly and tested through Get.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { Reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_fd; }
    // Closes and reports whether the close succeeded (a write error can show up here).
    bool Reset()
    {
        // m_fd is cleared before the close, so the destructor cannot close the same number again
        // after it has been given to another file.
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || close(fd) == 0;
    }

private:
    int m_fd;
};

// Function-local statics are built on first use, so the hook can be set or asked even while other
// globals are still being initialised.
std::mutex& HookMutex()
{
    static std::mutex m;
    return m;
}

KXFileSystem::FaultHook& Hook()
{
    static KXFileSystem::FaultHook hook;
    return hook;
}

KXFsError AskHook(KXFsOperation operation, const std::string& path)
{
    // The hook is copied under the lock and called outside it, so a hook that itself calls
    // SetFaultHook or DeleteFile does not deadlock.
    KXFileSystem::FaultHook hook;
    {
        std::lock_guard<std::mutex> lock(HookMutex());
        hook = Hook();
    }
    return hook ? hook(operation, path) : KXFsError::kNone;
}

// The folder part of a path as the OS resolves it ("." for a bare name).
std::string FolderOf(const std::string& path)
{
    // Trailing slashes are not part of the last name: "/a/b/" is cut to end 4, the last slash
    // before that is at 2, and the result is "/a".
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    // For an empty path end - 1 wraps to npos, the search finds nothing and the answer is ".".
    const size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

KXFileAttributes FromStat(const struct stat& st)
{
    KXFileAttributes a;
    if (S_ISREG(st.st_mode))
        a.kind = KXFileKind::kFile;
    else if (S_ISDIR(st.st_mode))
        a.kind = KXFileKind::kDirectory;
    else if (S_ISLNK(st.st_mode))
        a.kind = KXFileKind::kSymlink;
    // Looks at the owner's write bit alone, which does not say whether this process may write.
    a.readOnly = (st.st_mode & S_IWUSR) == 0;
    a.size = static_cast<int64_t>(st.st_size);
    return a;
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder entry name below parentFd, known as path.
bool DeleteTreeAt(int parentFd, const std::string& name, const std::string& path, const KXTreeDeleteSteps& steps)
{
    KXDirectoryListing listing;
    if (listing.OpenAt(parentFd, name, path) != KXFsError::kNone)
        return steps.removeUnlistable && steps.removeFolder(parentFd, name, path);
    const int fd = listing.Fd();
    if (steps.writableFolders) {
        struct stat st {};
        if (fstat(fd, &st) == 0 && (st.st_mode & S_IWUSR) == 0)
            fchmod(fd, (st.st_mode & 07777) | S_IWUSR);
    }
    // The whole listing first: entries removed while it is read could be skipped.
    std::vector<KXDirectoryEntry> entries;
    KXDirectoryEntry entry;
    KXFsError end;
    while ((end = listing.Next(entry)) == KXFsError::kNone)
        entries.push_back(entry);
    for (const auto& e : entries) {
        const std::string child = path + "/" + e.name;
        const bool ok = e.kind == KXFileKind::kDirectory ? DeleteTreeAt(fd, e.name, child, steps)
                                                         : steps.deleteEntry(fd, e.name, child);
        if (!ok)
            return false;
    }
    if (end != KXFsError::kNoMoreFiles)
        return false;
    return steps.removeFolder(parentFd, name, path);
}

} // namespace

bool KXFileSystem::WriteAll(int fd, const void* data, size_t size)
{
    auto p = static_cast<const char*>(data);
    while (size > 0) {
        // write may take fewer bytes than asked, and p and size then move on by that count. A
        // result of 0 counts as a failure, so the loop cannot spin without progress.
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

KXFsError KXFileSystem::FromErrno(int error, const std::string& path)
{
    switch (error) {
    case ENOENT: {
        // Windows tells a missing last component from a missing folder on the way.
        struct stat st {};
        // For a missing "/a/b/c" the answer is kFileNotFound when "/a/b" is a folder and
        // kPathNotFound otherwise. The check runs after the failed call, so it describes the tree
        // as it is now.
        const std::string folder = FolderOf(path);
        if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return KXFsError::kFileNotFound;
        return KXFsError::kPathNotFound;
    }
    case ENOTDIR:
    case ELOOP: {
        // Either the entry itself is of the wrong type, or something on the way to it is. lstat
        // reaches the entry only in the first case.
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0)
            return KXFsError::kNotDirectory;
        return KXFsError::kPathNotFound;
    }
    case EEXIST:
        return KXFsError::kAlreadyExists;
    case ENOTEMPTY:
        return KXFsError::kNotEmpty;
    // unlink on a folder gives EISDIR on Linux and EPERM by POSIX; both are in this group, so
    // DeleteFile answers kAccessDenied for a folder.
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
        return KXFsError::kAccessDenied;
    case ENAMETOOLONG:
    case EINVAL:
        return KXFsError::kInvalidName;
    default:
        return KXFsError::kOther;
    }
}

KXFsError KXFileSystem::GetAttributes(const std::string& path, KXFileAttributes& out)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return FromErrno(errno, path);
    out = FromStat(st);
    return KXFsError::kNone;
}

KXFsError KXFileSystem::GetTargetAttributes(const std::string& path, KXFileAttributes& out)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return FromErrno(errno, path);
    out = FromStat(st);
    return KXFsError::kNone;
}

KXFsError KXFileSystem::ClearReadOnly(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return FromErrno(errno, path);
    // chmod follows links, so without this exit the call below would change the target of a link.
    if (S_ISLNK(st.st_mode) || (st.st_mode & S_IWUSR) != 0)
        return KXFsError::kNone;
    // The mask 07777 carries the set-id and sticky bits over while the owner's write bit is added,
    // so 0444 becomes 0644.
    if (chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0)
        return FromErrno(errno, path);
    return KXFsError::kNone;
}

bool KXFileSystem::TakeOverMode(const std::string& replaced, const std::string& replacement, int fallbackMode)
{
    struct stat st {};
    int mode = fallbackMode;
    // A replaced file of mode 04755 gives 0755, as the mask drops the set-id bit. In all other
    // cases mode stays at the fallback.
    if (lstat(replaced.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        mode = static_cast<int>(st.st_mode & 0777);
    if (mode < 0)
        return true;
    if (lstat(replacement.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
        return false;
    return chmod(replacement.c_str(), static_cast<mode_t>(mode & 0777)) == 0;
}

KXFsError KXFileSystem::DeleteFile(const std::string& path)
{
    if (const KXFsError fault = AskHook(KXFsOperation::kDeleteFile, path); fault != KXFsError::kNone)
        return fault;
    if (unlink(path.c_str()) != 0)
        return FromErrno(errno, path);
    return KXFsError::kNone;
}

KXFsError KXFileSystem::RemoveDirectory(const std::string& path)
{
    // POSIX lets rmdir report a folder with entries as EEXIST or ENOTEMPTY; untranslated, the
    // first would come out as kAlreadyExists.
    if (rmdir(path.c_str()) != 0)
        return FromErrno(errno == EEXIST ? ENOTEMPTY : errno, path);
    return KXFsError::kNone;
}

KXFsError KXFileSystem::CreateDirectory(const std::string& path)
{
    // The process umask takes its bits off 0777, so the folder usually ends up with fewer
    // permissions.
    if (mkdir(path.c_str(), 0777) != 0)
        return FromErrno(errno, path);
    return KXFsError::kNone;
}

bool KXFileSystem::CreateDirectoryChain(const std::string& path)
{
    if (path.empty())
        return false;
    // Creating comes before checking, and only ENOENT leads to the recursion. With just "a"
    // present, "a/b/c" fails here, the nested call makes "a/b", and the last line makes "a/b/c".
    if (mkdir(path.c_str(), 0777) == 0)
        return true;
    if (errno != ENOENT)
        return IsFolder(path);
    // A folder above is missing: make the chain down to here.
    const std::string parent = FolderOf(path);
    // "." and "/" end the recursion, as there is nothing above them to create.
    if (parent == "." || parent == "/" || parent == path || !CreateDirectoryChain(parent))
        return false;
    // EEXIST at this point can mean that another process made the folder between the two tries,
    // which counts as success if it is a folder.
    return mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && IsFolder(path));
}

bool KXFileSystem::DeleteTree(const std::string& path, const KXTreeDeleteSteps& steps)
{
    // Calling an empty std::function throws, so both steps are required before the walk starts.
    // The other two settings have defaults.
    if (path.empty() || !steps.deleteEntry || !steps.removeFolder)
        return false;
    return DeleteTreeAt(AT_FDCWD, path, path, steps);
}

bool KXFileSystem::IsProtectedTreeRoot(const std::string& path)
{
    std::string canonical;
    if (!GetCanonicalPath(path, canonical))
        return false;
    if (canonical == "/")
        return true;
    // With HOME unset, empty or unresolvable the home comparison is skipped, and the program
    // folder is still checked.
    const char* home = std::getenv("HOME");
    std::string homeCanonical;
    if (home && *home && GetCanonicalPath(home, homeCanonical) && homeCanonical == canonical)
        return true;
    const std::string program = GetProgramPath();
    const size_t slash = program.rfind('/');
    std::string programFolder;
    if (slash != std::string::npos && slash > 0 && GetCanonicalPath(program.substr(0, slash), programFolder)) {
        // The added slash limits the prefix match to whole names: for a program in
        // "/opt/game/bin", "/opt/game" matches and "/opt/ga" does not.
        if (programFolder == canonical || programFolder.compare(0, canonical.size() + 1, canonical + "/") == 0)
            return true;
    }
    return false;
}

KXFsError KXFileSystem::CopyFile(const std::string& source, const std::string& target)
{
    if (const KXFsError fault = AskHook(KXFsOperation::kCopyFile, target); fault != KXFsError::kNone)
        return fault;

    FileDescriptor in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0)
        return FromErrno(errno, source);
    struct stat st {};
    if (fstat(in.Get(), &st) != 0)
        return FromErrno(errno, source);
    if (!S_ISREG(st.st_mode))
        return KXFsError::kAccessDenied;

    // rename works only within one file system, hence a temporary file beside the target. mkostemp
    // writes the name it chose back into temp, which the rename and the cleanup below rely on.
    std::string temp = FolderOf(target) + "/.kxcopy-XXXXXX";
    FileDescriptor out(mkostemp(temp.data(), O_CLOEXEC));
    if (out.Get() < 0)
        return FromErrno(errno, target);

    // From here on errors are collected in result instead of returned, so that every failure
    // reaches the unlink at the end.
    KXFsError result = KXFsError::kNone;
    auto buffer = std::make_unique<char[]>(256 * 1024);
    for (;;) {
        const ssize_t n = read(in.Get(), buffer.get(), 256 * 1024);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result = FromErrno(errno, source);
            break;
        }
        if (n == 0)
            break;
        if (!WriteAll(out.Get(), buffer.get(), static_cast<size_t>(n))) {
            result = FromErrno(errno, target);
            break;
        }
    }
    if (result == KXFsError::kNone) {
        // Set after the last write, since writing would move the modification time again. mkostemp
        // creates the file as 0600, so the source's permissions have to be put on explicitly.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (fchmod(out.Get(), st.st_mode & 0777) != 0 || futimens(out.Get(), times) != 0)
            result = FromErrno(errno, target);
    }
    // Closing before the rename lets an error that only close reports stop the copy while the old
    // target is still in place. An earlier error is kept, not overwritten.
    if (!out.Reset() && result == KXFsError::kNone)
        result = FromErrno(errno, target);
    if (result == KXFsError::kNone && rename(temp.c_str(), target.c_str()) != 0)
        result = FromErrno(errno, target);
    if (result != KXFsError::kNone)
        unlink(temp.c_str());
    return result;
}

int KXFileSystem::OpenRegularFile(const std::string& path, bool followLinks)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::string KXFileSystem::PrivateFolder(const std::string& path)
{
    if (path.empty())
        return {};
    if (mkdir(path.c_str(), 0700) == 0)
        chmod(path.c_str(), 0700); // whatever the umask left
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0777) == 0700)
        return path;
    std::string fresh = path + ".XXXXXX";
    if (!mkdtemp(fresh.data()))
        return {};
    return fresh;
}

KXFsError KXFileSystem::GetFileSize(const std::string& path, int64_t& size)
{
    FileDescriptor fd(OpenRegularFile(path, true));
    if (fd.Get() < 0)
        return errno == EINVAL ? KXFsError::kAccessDenied : FromErrno(errno, path);
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0)
        return FromErrno(errno, path);
    size = static_cast<int64_t>(st.st_size);
    return KXFsError::kNone;
}

KXFsError KXFileSystem::ReadFile(const std::string& path, std::string& bytes)
{
    bytes.clear();
    FileDescriptor fd(OpenRegularFile(path, true));
    if (fd.Get() < 0)
        return errno == EINVAL ? KXFsError::kAccessDenied : FromErrno(errno, path);
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd.Get(), buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            bytes.clear();
            return FromErrno(errno, path);
        }
        if (n == 0)
            return KXFsError::kNone;
        bytes.append(buf, static_cast<size_t>(n));
    }
}

bool KXFileSystem::ReadLimited(int fd, int64_t maxSize, std::string& bytes)
{
    bytes.clear();
    struct stat st {};
    // The size seen here fixes the buffer: a file that grows later is read only up to it, and one
    // that shrinks ends the loop early and gives false. Reading starts at the current offset of
    // fd, which therefore has to be at the beginning.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > maxSize)
        return false;
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    const bool whole = got == bytes.size();
    bytes.resize(got);
    return whole;
}

bool KXFileSystem::GetCanonicalPath(const std::string& path, std::string& out)
{
    // Given a null buffer, realpath allocates the result with malloc, so it has to be released
    // with free.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    if (!resolved)
        return false;
    out = resolved.get();
    return true;
}

std::string KXFileSystem::GetProgramPath()
{
    std::string buf(PATH_MAX, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return {};
        // readlink cuts a long path without an error and adds no terminator. A result that fills
        // the buffer may be cut, so it is read again into one twice as large.
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

std::string KXFileSystem::GetTempDirectory()
{
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? std::string(dir) : std::string("/tmp");
}

void KXFileSystem::SetFaultHook(FaultHook hook)
{
    // The lock covers only the swap; a call that copied the old hook before it may still run that
    // hook afterwards.
    std::lock_guard<std::mutex> lock(HookMutex());
    Hook() = std::move(hook);
}
