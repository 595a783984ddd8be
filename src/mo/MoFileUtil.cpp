#include "mo/MoFileUtil.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "mo/MoNativePath.h"
#include "platform/text/KXTextCodec.h"
#include "platform/fs/KXFileSystem.h"

namespace {

struct DirCloser {
    void operator()(DIR* dir) const
    {
        if (dir)
            closedir(dir);
    }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// The Windows read-only attribute is a missing owner write bit here.
bool ClearReadOnly(const std::string& native, const struct stat& st)
{
    if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR))
        return true;
    return chmod(native.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

// An existing file's read-only bit is cleared; a missing one is fine.
bool PrepareOverwrite(const std::string& native)
{
    struct stat st;
    if (lstat(native.c_str(), &st) != 0)
        return errno == ENOENT;
    return ClearReadOnly(native, st);
}

bool WriteAndClose(MoFilePtr file, const char* data, int64_t length)
{
    const auto count = static_cast<size_t>(length);
    bool ok = std::fwrite(data, 1, count, file.get()) == count;
    ok = std::fflush(file.get()) == 0 && ok;
    ok = std::fclose(file.release()) == 0 && ok;
    return ok;
}

std::string ParentOf(const std::string& native)
{
    const size_t slash = native.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return native.substr(0, slash);
}

// Writes a copy beside the destination and renames it over, keeping the source's mode
// and modification time as a Windows copy does.
bool CopyNative(const std::string& source, const std::string& destination)
{
    struct stat srcStat;
    if (stat(source.c_str(), &srcStat) != 0 || !S_ISREG(srcStat.st_mode))
        return false;
    struct stat dstStat;
    if (lstat(destination.c_str(), &dstStat) == 0) {
        if (S_ISDIR(dstStat.st_mode) || !ClearReadOnly(destination, dstStat))
            return false;
    } else if (errno != ENOENT) {
        return false;
    }

    MoFileHandle in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.IsValid())
        return false;
    std::string temp = ParentOf(destination) + "/.mocopy-XXXXXX";
    MoFileHandle out(mkostemp(temp.data(), O_CLOEXEC));
    if (!out.IsValid())
        return false;

    bool ok = true;
    auto buffer = std::make_unique_for_overwrite<char[]>(0x40000);
    for (;;) {
        const ssize_t n = ::read(in.Get(), buffer.get(), 0x40000);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (!KXFileSystem::WriteAll(out.Get(), buffer.get(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    if (ok) {
        const struct timespec times[2] = {srcStat.st_atim, srcStat.st_mtim};
        ok = fchmod(out.Get(), srcStat.st_mode & 07777) == 0 && futimens(out.Get(), times) == 0;
    }
    ok = out.Close() && ok;
    ok = ok && std::rename(temp.c_str(), destination.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

bool CreateChainNative(const std::string& native)
{
    struct stat st;
    if (stat(native.c_str(), &st) == 0)
        return true;
    if (mkdir(native.c_str(), 0777) == 0)
        return true;
    if (errno != ENOENT)
        return errno == EEXIST && stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);

    std::string trimmed = native;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos)
        return false;
    const std::string parent = slash == 0 ? std::string("/") : trimmed.substr(0, slash);
    if (parent == trimmed || !CreateChainNative(parent))
        return false;
    if (mkdir(native.c_str(), 0777) == 0)
        return true;
    // Another thread or process may have made it meanwhile.
    return errno == EEXIST && stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string RealPath(const char* path)
{
    std::string result;
    if (!path || !*path)
        return result;
    if (char* real = realpath(path, nullptr)) {
        result = real;
        std::free(real);
    }
    return result;
}

bool IsSameOrAncestor(const std::string& folder, const std::string& path)
{
    if (folder.empty() || path.empty())
        return false;
    if (folder == "/" || folder == path)
        return true;
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// A tree delete never starts at the root, the home folder or a folder that holds this
// program.
bool IsProtectedFolder(const std::string& native)
{
    const std::string real = RealPath(native.c_str());
    if (real.empty())
        return false;
    if (real == "/" || real == RealPath(std::getenv("HOME")))
        return true;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return false;
    return IsSameOrAncestor(real, RealPath(exe.parent_path().c_str()));
}

// Deletes the folder entry name below parentFd; links are never followed.
bool DeleteTreeAt(int parentFd, const char* name)
{
    const int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DirPtr dir(fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return false;
    }
    const int dirFd = dirfd(dir.get());
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                return false;
            break;
        }
        const std::string_view entryName(entry->d_name);
        if (entryName == "." || entryName == "..")
            continue;
        struct stat st;
        if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        const bool ok = S_ISDIR(st.st_mode) ? DeleteTreeAt(dirFd, entry->d_name)
                                            : unlinkat(dirFd, entry->d_name, 0) == 0;
        if (!ok)
            return false;
    }
    dir.reset();
    return unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

bool DeleteTreeNative(std::string native)
{
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    if (IsProtectedFolder(native))
        return false;
    return DeleteTreeAt(AT_FDCWD, native.c_str());
}

} // namespace

bool MoUtf8ToWide(const std::string& utf8, std::wstring& wide)
{
    wide.clear();
    if (utf8.empty())
        return false;
    if (!KXDecodeUtf8(utf8, wide, true)) {
        wide.clear();
        return false;
    }
    return true;
}

void MoBackslashPath(std::string& path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
}

bool MoCreateDirectoryChain(const std::wstring& folder)
{
    std::string native;
    if (!MoWideToNativePath(folder, native))
        return false;
    return CreateChainNative(native);
}

bool MoCreateDirectoryForPath(const std::string& path, bool parentOnly)
{
    if (path.size() < 2)
        return false;
    std::string folder = path;
    MoBackslashPath(folder);
    if (folder.back() == '\\')
        folder.pop_back();
    if (parentOnly) {
        const size_t cut = folder.rfind('\\');
        if (cut == std::string::npos)
            return false;
        folder.resize(cut);
    }
    std::wstring wide;
    if (!MoUtf8ToWide(folder, wide))
        return false;
    return MoCreateDirectoryChain(wide);
}

MoFilePtr MoFOpenUtf8(const std::string& path, const char* mode)
{
    std::string native;
    if (!mode || !*mode || !MoUtf8ToNativePath(path, native))
        return nullptr;
    return MoFilePtr(std::fopen(native.c_str(), mode));
}

MoFileHandle MoOpenFileForRead(const std::string& path)
{
    std::string native;
    if (!MoUtf8ToNativePath(path, native))
        return {};
    MoFileHandle file(::open(native.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!file.IsValid() || fstat(file.Get(), &st) != 0 || S_ISDIR(st.st_mode))
        return {};
    return file;
}

bool MoFileExists(const std::string& path)
{
    std::string native;
    struct stat st;
    return MoUtf8ToNativePath(path, native) && stat(native.c_str(), &st) == 0;
}

bool MoCopyFileToAnsiPath(const std::string& source, const std::string& ansiDestination)
{
    std::string src, dst;
    return MoUtf8ToNativePath(source, src) && MoAnsiToNativePath(ansiDestination, dst) && CopyNative(src, dst);
}

bool MoCopyFileFromAnsiPath(const std::string& ansiSource, const std::string& destination)
{
    std::string src, dst;
    return MoAnsiToNativePath(ansiSource, src) && MoUtf8ToNativePath(destination, dst) && CopyNative(src, dst);
}

bool MoCopyFile(const std::string& source, const std::string& destination)
{
    std::string src, dst;
    return MoUtf8ToNativePath(source, src) && MoUtf8ToNativePath(destination, dst) && CopyNative(src, dst);
}

bool MoDeleteFile(const std::string& path)
{
    std::string native;
    return MoUtf8ToNativePath(path, native) && ::unlink(native.c_str()) == 0;
}

int MoGetFileSize(const std::string& path)
{
    const int64_t size = MoGetFileSize64(path);
    if (size < 0)
        return -1;
    // The low 32 bits, as the Windows call reports them.
    return static_cast<int>(static_cast<uint32_t>(size));
}

int64_t MoGetFileSize64(const std::string& path)
{
    const MoFileHandle file = MoOpenFileForRead(path);
    struct stat st;
    if (!file.IsValid() || fstat(file.Get(), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

bool MoDeleteDirectoryTree(const std::wstring& folder)
{
    std::string native;
    return MoWideToNativePath(folder, native) && DeleteTreeNative(native);
}

bool MoDeleteDirectoryTreeUtf8(const std::string& folder)
{
    std::string native;
    return MoUtf8ToNativePath(folder, native) && DeleteTreeNative(native);
}

bool MoReadFileUtf8(const std::string& path, char* buffer, size_t& size)
{
    if (!buffer)
        return false;
    MoFilePtr file = MoFOpenUtf8(path, "rb");
    if (!file) {
        size = 0;
        return false;
    }
    const size_t capacity = size;
    const size_t count = std::fread(buffer, 1, capacity, file.get());
    size = count;
    // A read error would otherwise pass for a short file.
    if (std::ferror(file.get()))
        return false;
    return count < capacity;
}

bool MoWriteFileUtf8(const std::string& path, const char* data, int64_t length)
{
    std::string native;
    if (!data || length < 0 || !MoUtf8ToNativePath(path, native) || !PrepareOverwrite(native))
        return false;
    MoFilePtr file(std::fopen(native.c_str(), "wb"));
    return file && WriteAndClose(std::move(file), data, length);
}

bool MoWriteFile(const std::string& ansiPath, const char* data, int64_t length)
{
    std::string native;
    if (!data || length < 0 || !MoAnsiToNativePath(ansiPath, native))
        return false;
    struct stat st;
    if (stat(native.c_str(), &st) != 0 || !ClearReadOnly(native, st))
        return false;
    MoFilePtr file(std::fopen(native.c_str(), "wb+"));
    return file && WriteAndClose(std::move(file), data, length);
}

std::string ToAbsolutePathUtf8(const std::wstring& path)
{
    std::string native;
    if (!MoWideToNativePath(path, native))
        return {};
    if (native.front() == '/')
        return std::filesystem::path(native).lexically_normal().string();
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec)
        return native;
    return (cwd / native).lexically_normal().string();
}
