#include "System/KXDiskSpaceCheck.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "common/KXLog.h"
#include "common/KXStringUtil.h"
#include "mo/MoNativePath.h"

namespace {

// Lexical parent of an absolute native path; "/" stays "/".
std::string ParentOf(std::string path)
{
    // Trailing and doubled slashes must not count as levels: "/a/b//" and "/a//b" both give "/a".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    path.resize(slash);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string CurrentFolder()
{
    std::string buffer(4096, '\0');
    while (!getcwd(buffer.data(), buffer.size())) {
        // Only a buffer that is too small is worth another try; it doubles from 4096 bytes up to 2
        // MiB before giving up.
        if (errno != ERANGE || buffer.size() > (1u << 20))
            return {};
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(buffer.find('\0'));
    return buffer;
}

// Given a null buffer, realpath allocates the result, which is freed here after the copy. On
// failure the path comes back unchanged.
std::string RealPath(const std::string& path)
{
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return path;
    std::string result(resolved);
    free(resolved);
    return result;
}

} // namespace

std::wstring GetVolumeRootOfPath(const std::wstring& path)
{
    std::string native;
    if (!MoWideToNativePath(path, native))
        return {};
    if (native[0] != '/') {
        const std::string cwd = CurrentFolder();
        if (cwd.empty())
            return {};
        native = cwd + "/" + native;
    }

    // A folder that is still to be created lands on the volume of its nearest existing ancestor.
    struct stat st;
    // With only "/data" present, "/data/new/game" ends at "/data". ParentOf shortens the path each
    // round, so the loop reaches "/" at the latest.
    while (stat(native.c_str(), &st) != 0) {
        if (native == "/")
            return {};
        native = ParentOf(native);
    }

    // Climb to the mount point: the last folder up the chain on the same device. Links
    // are resolved first, so the device is that of their target.
    std::string root = RealPath(native);
    if (stat(root.c_str(), &st) != 0)
        return {};
    // For a file the climb starts at its folder, and st is read again because the loop below
    // compares against its device.
    if (!S_ISDIR(st.st_mode)) {
        root = ParentOf(root);
        if (stat(root.c_str(), &st) != 0)
            return {};
    }
    // With "/home" mounted separately, "/home/u/games" climbs to "/home" and stops, because "/"
    // has another device number.
    while (root != "/") {
        const std::string parent = ParentOf(root);
        struct stat parentSt;
        if (stat(parent.c_str(), &parentSt) != 0 || parentSt.st_dev != st.st_dev)
            break;
        root = parent;
    }
    return Utf8StringToCString(root);
}

bool KXDiskSpaceCheck::QueryFreeBytes(const std::wstring& volumeRoot, uint64_t& freeBytes)
{
    freeBytes = 0;
    std::string native;
    if (!MoWideToNativePath(volumeRoot, native))
        return false;
    struct statvfs vfs;
    if (statvfs(native.c_str(), &vfs) != 0)
        return false;
    // Block counts are in units of f_frsize, with f_bsize as the fallback when that is zero.
    // f_bavail leaves out blocks reserved for root; 1000 blocks of 4096 give 4096000 bytes. A
    // product too large for 64 bits is capped.
    const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    const uint64_t blocks = vfs.f_bavail;
    if (unit != 0 && blocks > std::numeric_limits<uint64_t>::max() / unit)
        freeBytes = std::numeric_limits<uint64_t>::max();
    else
        freeBytes = blocks * unit;
    return true;
}

bool KXDiskSpaceCheck::HasEnoughDiskSpaceAtPath(const std::wstring& path, uint64_t payload, uint64_t margin)
{
    return HasEnoughDiskSpaceAtPath(path, payload, margin, &KXDiskSpaceCheck::QueryFreeBytes);
}

bool KXDiskSpaceCheck::HasEnoughDiskSpaceAtPath(const std::wstring& path, uint64_t payload, uint64_t margin,
                                                const FreeSpaceProbe& probe)
{
    if (payload == 0)
        return true;
    const std::wstring volume = GetVolumeRootOfPath(path);
    if (volume.empty())
        return true;
    uint64_t freeBytes = 0;
    if (!probe || !probe(volume, freeBytes))
        return true;
    // A sum past 2^64 can never fit; wrapping would let it pass.
    const bool overflow = payload > std::numeric_limits<uint64_t>::max() - margin;
    const uint64_t required = overflow ? std::numeric_limits<uint64_t>::max() : payload + margin;
    if (overflow || freeBytes < required) {
        KX_LOG_WARN("KXDiskSpaceCheck::HasEnoughDiskSpaceAtPath insufficient volume=%s free=%llu required=%llu "
                    "(payload=%llu margin=%llu)",
                    CStringToUtf8(volume).c_str(), static_cast<unsigned long long>(freeBytes),
                    static_cast<unsigned long long>(required), static_cast<unsigned long long>(payload),
                    static_cast<unsigned long long>(margin));
        return false;
    }
    return true;
}
