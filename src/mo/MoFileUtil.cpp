/*
 * Turns UTF-8, ANSI or wide paths into native names, then works on the files through stdio, POSIX
 * calls and KXFileSystem. The copy and delete helpers take native names only, so the same rules
 * hold whichever form of path the caller had. A path that does not convert ends the call before
 * the disk is touched. The writers clear the read-only state before opening and report success
 * only after the file has closed.
 */
#include "mo/MoFileUtil.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "mo/MoNativePath.h"
#include "platform/text/KXTextCodec.h"
#include "platform/fs/KXFileSystem.h"

namespace {

// The Windows read-only attribute is a missing owner write bit here. A missing file is
// fine: there is nothing to clear.
bool ClearReadOnly(const std::string& native)
{
    const KXFsError e = KXFileSystem::ClearReadOnly(native);
    return e == KXFsError::kNone || e == KXFsError::kFileNotFound || e == KXFsError::kPathNotFound;
}

// Takes over the file and closes it on success and failure alike. A length of 0 is a success and
// leaves an empty file.
bool WriteAndClose(MoFilePtr file, const char* data, int64_t length)
{
    const auto count = static_cast<size_t>(length);
    bool ok = std::fwrite(data, 1, count, file.get()) == count;
    // Buffered bytes may fail to reach the disk only now, so the flush and the close count as
    // well. Each call stands before "&& ok" so that it runs even after an earlier failure.
    ok = std::fflush(file.get()) == 0 && ok;
    // release gives up ownership, otherwise the MoFilePtr would close the file a second time.
    ok = std::fclose(file.release()) == 0 && ok;
    return ok;
}

// An existing destination must be a file whose read-only bit can be cleared; the copy
// itself is written beside it and renamed over it.
bool CopyNative(const std::string& source, const std::string& destination)
{
    struct stat srcStat;
    // stat follows links, so a link to a regular file may be a source; folders, pipes and devices
    // may not.
    if (stat(source.c_str(), &srcStat) != 0 || !S_ISREG(srcStat.st_mode))
        return false;
    struct stat dstStat;
    // lstat looks at the link itself, so a link to a folder is not taken for a folder and may be
    // replaced.
    if (lstat(destination.c_str(), &dstStat) == 0) {
        if (S_ISDIR(dstStat.st_mode) || !ClearReadOnly(destination))
            return false;
    } else if (errno != ENOENT) {
        // Only ENOENT means that the name is free; after another error, such as a folder that may
        // not be searched, nothing is copied.
        return false;
    }
    return KXFileSystem::CopyFile(source, destination) == KXFsError::kNone;
}

bool DeleteTreeNative(std::string native)
{
    // With a trailing slash the system would resolve a link to the folder behind it. "/a/b//"
    // becomes "/a/b", while "/" keeps its one character and reaches the check below.
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    if (KXFileSystem::IsProtectedTreeRoot(native))
        return false;
    KXTreeDeleteSteps steps;
    // Works relative to the open folder dirFd. With flag 0 a link is removed itself, and a folder
    // makes the call fail.
    steps.deleteEntry = [](int dirFd, const std::string& name, const std::string&) {
        return unlinkat(dirFd, name.c_str(), 0) == 0;
    };
    // AT_REMOVEDIR removes empty folders only, so the entries inside must be gone before this step
    // runs.
    steps.removeFolder = [](int dirFd, const std::string& name, const std::string&) {
        return unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0;
    };
    return KXFileSystem::DeleteTree(native, steps);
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
    // An existing path of any kind counts as made.
    struct stat st;
    return stat(native.c_str(), &st) == 0 || KXFileSystem::CreateDirectoryChain(native);
}

bool MoCreateDirectoryForPath(const std::string& path, bool parentOnly)
{
    if (path.size() < 2)
        return false;
    std::string folder = path;
    // Leaves one kind of separator to look for. With parentOnly, "data/maps/" becomes "data\maps"
    // and then "data"; a bare "a.txt" has no parent part and gives false.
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
    MoFileHandle file(KXFileSystem::OpenRegularFile(native, true));
    if (!file.IsValid())
        return {};
    return file;
}

bool MoFileExists(const std::string& path)
{
    std::string native;
    struct stat st;
    // stat follows links, so a link whose target is gone counts as missing.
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
    // Deleting needs write permission on the holding folder, not on the file, so no read-only bit
    // is cleared first.
    return MoUtf8ToNativePath(path, native) && ::unlink(native.c_str()) == 0;
}

// A 3 GiB file comes back as -1073741824, so a negative result other than -1 is still a size.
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
    // Asks the open descriptor, so the size belongs to the file that was opened even if the path
    // is renamed meanwhile.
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
    // Kept apart because size is both the room given and the count returned.
    const size_t capacity = size;
    const size_t count = std::fread(buffer, 1, capacity, file.get());
    size = count;
    // A read error would otherwise pass for a short file.
    if (std::ferror(file.get()))
        return false;
    // A full buffer cannot tell whether more follows: a file of 100 bytes gives false with room
    // for 100 and true with room for 101.
    return count < capacity;
}

bool MoWriteFileUtf8(const std::string& path, const char* data, int64_t length)
{
    std::string native;
    // The bit must be cleared before fopen, which may be refused on a file without owner write
    // permission. A missing file passes and is created.
    if (!data || length < 0 || !MoUtf8ToNativePath(path, native) || !ClearReadOnly(native))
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
    // The stat is what demands an existing file: ClearReadOnly accepts a missing one and "wb+"
    // would create it.
    if (stat(native.c_str(), &st) != 0 || !ClearReadOnly(native))
        return false;
    MoFilePtr file(std::fopen(native.c_str(), "wb+"));
    return file && WriteAndClose(std::move(file), data, length);
}

std::string ToAbsolutePathUtf8(const std::wstring& path)
{
    std::string native;
    if (!MoWideToNativePath(path, native))
        return {};
    // The conversion refuses an empty path, so front has a character to read. Normalizing works on
    // the text alone: "/game/data/../x" becomes "/game/x" whether or not it exists.
    if (native.front() == '/')
        return std::filesystem::path(native).lexically_normal().string();
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec)
        return native;
    // With "/game" as the current folder, "maps/./a" becomes "/game/maps/a".
    return (cwd / native).lexically_normal().string();
}
