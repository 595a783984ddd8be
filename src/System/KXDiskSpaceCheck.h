#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The root of the volume that holds path: the mount point of the file system of its
// nearest existing ancestor (relative paths count from the current folder). Empty for an
// empty path or when nothing on the way can be examined.
std::wstring GetVolumeRootOfPath(const std::wstring& path);

// Free-space check before installing or downloading.
class KXDiskSpaceCheck {
public:
    // Bytes free to this user on the volume rooted at volumeRoot; false when unknown.
    // The default reads statvfs; tests hand in their own.
    using FreeSpaceProbe = std::function<bool(const std::wstring& volumeRoot, uint64_t& freeBytes)>;

    // False only when the volume's free space is known and smaller than payload + margin.
    static bool HasEnoughDiskSpaceAtPath(const std::wstring& path, uint64_t payload, uint64_t margin);
    static bool HasEnoughDiskSpaceAtPath(const std::wstring& path, uint64_t payload, uint64_t margin,
                                         const FreeSpaceProbe& probe);

    // statvfs of the volume: the blocks available to unprivileged users (f_bavail), so
    // the root reserve does not count as free.
    static bool QueryFreeBytes(const std::wstring& volumeRoot, uint64_t& freeBytes);
};
