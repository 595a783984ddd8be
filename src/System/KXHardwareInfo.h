#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Drive type numbers, as the page and the setup know them from Windows.
inline constexpr int kDriveTypeRemovable = 2;
inline constexpr int kDriveTypeFixed = 3;
inline constexpr int kDriveTypeCdRom = 5;

inline constexpr int kMediaKindUnknown = 0;
inline constexpr int kMediaKindRotational = 1;
inline constexpr int kMediaKindSolidState = 2;

// One mounted block-device file system; its mount point stands in for a drive letter.
struct KXDriveInfo {
    std::wstring root;
    int driveType = 0;
    int mediaKind = kMediaKindUnknown;
    uint64_t totalBytes = 0;
    uint64_t freeBytes = 0;
    int sizeKnown = 0;
    int isSystemDrive = 0;
};

// A summary of drives, memory, processor and graphics adapters, read from /proc and /sys.
// Nothing throws or logs: what cannot be read stays empty or 0.
class KXHardwareInfo {
public:
    struct Memory {
        uint64_t totalBytes = 0;
        uint64_t availableBytes = 0;
        uint32_t totalGiB = 0; // rounded to the nearest GiB
    };
    struct Cpu {
        std::wstring name;
        int logicalProcessors = 0;
        int physicalCores = 0;
    };
    struct Gpu {
        std::wstring primaryName;
        std::vector<std::wstring> names; // distinct, in card order
    };

    // Total and free bytes of the file system mounted at mountPoint; false when unknown.
    using SizeProbe = std::function<bool(const std::string& mountPoint, uint64_t& totalBytes, uint64_t& freeBytes)>;

    // Where the information comes from; tests point these into a fake tree.
    struct Sources {
        std::filesystem::path procRoot = "/proc";
        std::filesystem::path sysRoot = "/sys";
        // The first that opens names the PCI ids.
        std::vector<std::filesystem::path> pciIdsFiles = {"/usr/share/hwdata/pci.ids", "/usr/share/misc/pci.ids"};
        SizeProbe sizeProbe; // empty: statvfs
    };

    KXHardwareInfo() = default;
    explicit KXHardwareInfo(Sources sources);

    // Clears everything and runs all four parts; true when any of them succeeded.
    bool Collect();
    // Each replaces its own part; true when that part succeeded.
    bool CollectDrives();
    bool CollectMemory();
    bool CollectCpu();
    bool CollectGpus();

    // root is a mount point as listed in drives.
    bool IsSolidStateDrive(const std::wstring& root) const;
    // "model name" of the first processor, trimmed; empty when unreadable.
    std::wstring ReadCpuName() const;
    // Distinct (physical id, core id) pairs; 0 when none are listed.
    int CountPhysicalCores() const;

    std::vector<KXDriveInfo> drives; // ordered by mount point
    Memory memory;
    Cpu cpu;
    Gpu gpu;

private:
    Sources m_sources;
};

// True for names that are no real adapter (an empty name included).
bool IsVirtualDisplayAdapter(const std::wstring& name);

// The mount point of the system's own file system: "/".
std::wstring GetSystemDriveRoot();
