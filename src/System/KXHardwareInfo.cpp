#include "System/KXHardwareInfo.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>

#include "common/KXStringUtil.h"

namespace fs = std::filesystem;

namespace {

// Copies the stream to its end instead of asking for the size first, because files in /proc report
// a size of 0. out keeps its old content when the file cannot be opened; an empty file counts as
// success.
bool ReadWholeFile(const fs::path& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

// The result points into s, so the text behind s must outlive it. Text of nothing but blanks gives
// an empty view.
std::string_view TrimView(std::string_view s)
{
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const size_t last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// Attribute files of sysfs hold one value and a line feed.
std::string ReadAttribute(const fs::path& path)
{
    std::string text;
    if (!ReadWholeFile(path, text))
        return {};
    // A copy, because the view would point into the local text.
    return std::string(TrimView(text));
}

// The views point into text, which the caller has to keep alive. Blank lines inside are kept, but
// a final line feed adds no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// "key<tabs>: value" as /proc/cpuinfo and /proc/meminfo write it.
bool SplitKeyValue(std::string_view line, std::string_view& key, std::string_view& value)
{
    // Only the first colon splits, so a value may contain more of them. A line without a colon
    // leaves key and value untouched.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    key = TrimView(line.substr(0, colon));
    value = TrimView(line.substr(colon + 1));
    return true;
}

// Changes a to z only and ignores the locale; other bytes, such as parts of UTF-8 sequences, stay
// as they are.
std::string ToUpperAscii(std::string text)
{
    for (auto& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// ---- drives ----

struct MountEntry {
    std::string device;
    std::string mountPoint;
};

// The mount table escapes space, tab, line feed and backslash as \ooo.
std::string DecodeMountField(std::string_view field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            const auto octal = [](char c) { return c >= '0' && c <= '7'; };
            if (std::all_of(digits.begin(), digits.end(), octal)) {
                out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// Keeps the order of the table, which VisibleBlockMounts needs to tell earlier from later mounts.
// An unreadable table gives an empty list.
std::vector<MountEntry> ReadMounts(const fs::path& procRoot)
{
    std::vector<MountEntry> mounts;
    std::string text;
    if (!ReadWholeFile(procRoot / "self" / "mounts", text))
        return mounts;
    for (const auto line : Lines(text)) {
        // Fields are split while still escaped and decoded afterwards; the other way round, a
        // space in a mount point would cut it in two.
        std::istringstream fields{std::string(line)};
        std::string device;
        std::string mountPoint;
        if (fields >> device >> mountPoint)
            mounts.push_back({DecodeMountField(device), DecodeMountField(mountPoint)});
    }
    return mounts;
}

// The kernel's name of the block device behind a mount source ("sda1", "dm-0"); empty for
// sources that are no block device (proc, tmpfs, overlay and the like).
std::string BlockDeviceName(const fs::path& sysRoot, const std::string& device)
{
    if (!device.starts_with("/dev/"))
        return {};
    // The error_code overloads keep a dangling link or an unreadable folder from throwing.
    std::error_code ec;
    fs::path node(device);
    // /dev/mapper/* and /dev/disk/by-*/* are links to the kernel's node.
    if (fs::is_symlink(node, ec)) {
        // When the link cannot be resolved, its own name goes into the sysfs test below.
        const fs::path target = fs::canonical(node, ec);
        if (!ec)
            node = target;
    }
    const std::string name = node.filename().string();
    // A path under /dev is not proof enough: /dev/fuse, for example, is a character device and has
    // no entry in class/block.
    if (name.empty() || !fs::exists(sysRoot / "class" / "block" / name, ec))
        return {};
    return name;
}

// A partition's disk is the folder its sysfs entry sits in.
std::string DiskOfBlockDevice(const fs::path& sysRoot, const std::string& name)
{
    const fs::path entry = sysRoot / "class" / "block" / name;
    std::error_code ec;
    // Only partitions have this attribute. A whole disk or a device-mapper node is its own disk.
    if (!fs::exists(entry / "partition", ec))
        return name;
    // The class entry is a link, and its literal parent would be "block". Resolved, it ends in
    // something like block/sda/sda1, whose parent is sda.
    const fs::path resolved = fs::canonical(entry, ec);
    if (ec)
        return name;
    return resolved.parent_path().filename().string();
}

// A rotational value of 0 settles it. With 1, or no value at all, the model and vendor texts are
// searched for a hint. A disk that gives neither counts as not solid state, so the answer is never
// "unknown".
bool IsSolidStateDisk(const fs::path& sysRoot, const std::string& disk)
{
    const fs::path block = sysRoot / "block" / disk;
    if (ReadAttribute(block / "queue" / "rotational") == "0")
        return true;
    for (const char* id : {"model", "vendor"}) {
        const std::string text = ToUpperAscii(ReadAttribute(block / "device" / id));
        if (text.find("SSD") != std::string::npos || text.find("NVME") != std::string::npos)
            return true;
    }
    return false;
}

// The optical test comes first because such units usually report themselves as removable too.
// Attributes that cannot be read leave the disk as fixed.
int DriveTypeOfDisk(const fs::path& sysRoot, const std::string& disk)
{
    const fs::path block = sysRoot / "block" / disk;
    // SCSI peripheral type 5 is a CD/DVD unit.
    if (ReadAttribute(block / "device" / "type") == "5")
        return kDriveTypeCdRom;
    if (ReadAttribute(block / "removable") == "1")
        return kDriveTypeRemovable;
    return kDriveTypeFixed;
}

// Both counts are in units of f_frsize and are widened to 64 bits before the multiplication: 1000
// blocks of 4096 bytes make 4096000. Free space leaves out the blocks reserved for root, so total
// minus free is not exactly the space used. Both outputs stay untouched on failure.
bool StatvfsSize(const std::string& mountPoint, uint64_t& totalBytes, uint64_t& freeBytes)
{
    struct statvfs st {};
    if (statvfs(mountPoint.c_str(), &st) != 0)
        return false;
    totalBytes = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
    freeBytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    return true;
}

// name is the device that is mounted and disk the one whose attributes describe the hardware: sda1
// and sda for a partition, the same name twice for an unpartitioned disk.
struct BlockMount {
    std::string mountPoint;
    std::string name;
    std::string disk;
};

// One entry per file system that can be seen: a later mount on the same point hides the
// earlier one, and further mounts of a device already listed (bind mounts, subvolumes)
// are the same file system again.
std::vector<BlockMount> VisibleBlockMounts(const fs::path& procRoot, const fs::path& sysRoot)
{
    std::vector<BlockMount> all;
    for (const auto& m : ReadMounts(procRoot)) {
        std::string name = BlockDeviceName(sysRoot, m.device);
        if (name.empty())
            continue;
        std::string disk = DiskOfBlockDevice(sysRoot, name);
        // Loop devices carry image files that already live on a listed drive.
        if (disk.starts_with("loop"))
            continue;
        all.push_back({m.mountPoint, std::move(name), std::move(disk)});
    }

    std::vector<BlockMount> visible;
    std::set<std::string> seenDevices;
    for (size_t i = 0; i < all.size(); ++i) {
        const bool hidden = std::any_of(all.begin() + static_cast<std::ptrdiff_t>(i) + 1, all.end(),
                                        [&](const BlockMount& later) { return later.mountPoint == all[i].mountPoint; });
        if (hidden || !seenDevices.insert(all[i].name).second)
            continue;
        visible.push_back(all[i]);
    }
    std::sort(visible.begin(), visible.end(),
              [](const BlockMount& a, const BlockMount& b) { return a.mountPoint < b.mountPoint; });
    return visible;
}

// ---- graphics ----

bool ParsePciId(const std::string& text, unsigned& id)
{
    // Takes "0x12ab" as well as "12ab", both 4779. from_chars does not accept the prefix, so it is
    // cut off first. At most four digits are allowed, which keeps the id within 16 bits.
    std::string_view digits(text);
    if (digits.starts_with("0x") || digits.starts_with("0X"))
        digits.remove_prefix(2);
    if (digits.empty() || digits.size() > 4)
        return false;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), id, 16);
    // Every character must have been used; "12xz" would otherwise pass as 0x12.
    return r.ec == std::errc() && r.ptr == digits.data() + digits.size();
}

// Lower case and padded with zeros, as pci.ids writes its ids, because LookUpPciName compares
// text: 0x2c becomes "002c". The mask guarantees that four digits fit the buffer.
std::string Hex4(unsigned id)
{
    char buf[8];
    std::snprintf(buf, sizeof(buf), "%04x", id & 0xFFFFu);
    return buf;
}

// "<vendor> <device>" from a pci.ids file: vendor lines start with the id, their device
// lines with one tab; the class lists ("C ...") follow all vendors.
std::string LookUpPciName(const std::string& pciIds, const std::string& vendor, const std::string& device)
{
    // Doubles as the state of the scan: empty while the vendor is being looked for, set while its
    // device lines are read. With "12ab  Foo" followed by "\t0034  Bar", the ids 12ab and 0034
    // give "Foo Bar".
    std::string vendorName;
    for (const auto raw : Lines(pciIds)) {
        std::string_view line = raw;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] != '\t') {
            // The next line without a tab ends the vendor's block, so a device not found by then
            // is not listed.
            if (!vendorName.empty() || line.starts_with("C "))
                break;
            if (line.size() > 6 && line.substr(0, 4) == vendor && line[4] == ' ')
                vendorName = std::string(TrimView(line.substr(4)));
            continue;
        }
        // Lines with two tabs describe subsystems and are passed over. Seven is the tab, four
        // digits and two blanks.
        if (vendorName.empty() || line.size() < 7 || line[1] == '\t')
            continue;
        if (line.substr(1, 4) == device && line[5] == ' ')
            return vendorName + " " + std::string(TrimView(line.substr(5)));
    }
    return {};
}

// Picks the cards out of the drm folder: "card0" gives 0, while connectors such as "card0-DP-1"
// and render nodes such as "renderD128" give -1. At most five characters may follow "card", so the
// number cannot overflow.
int CardNumber(const std::string& entry)
{
    if (!entry.starts_with("card") || entry.size() == 4 || entry.size() > 9)
        return -1;
    int number = 0;
    const auto r = std::from_chars(entry.data() + 4, entry.data() + entry.size(), number);
    if (r.ec != std::errc() || r.ptr != entry.data() + entry.size())
        return -1;
    return number;
}

} // namespace

KXHardwareInfo::KXHardwareInfo(Sources sources) : m_sources(std::move(sources)) {}

bool KXHardwareInfo::Collect()
{
    drives.clear();
    memory = {};
    cpu = {};
    gpu = {};
    // Each result is stored before they are combined; calls joined directly by || would stop at
    // the first success and skip the remaining parts.
    const bool drivesOk = CollectDrives();
    const bool memoryOk = CollectMemory();
    const bool cpuOk = CollectCpu();
    const bool gpusOk = CollectGpus();
    return drivesOk || memoryOk || cpuOk || gpusOk;
}

bool KXHardwareInfo::CollectDrives()
{
    drives.clear();
    const std::wstring systemRoot = GetSystemDriveRoot();
    const SizeProbe& probe = m_sources.sizeProbe ? m_sources.sizeProbe : SizeProbe(StatvfsSize);
    for (const auto& m : VisibleBlockMounts(m_sources.procRoot, m_sources.sysRoot)) {
        KXDriveInfo drive;
        drive.root = Utf8ToCString(m.mountPoint.c_str());
        drive.driveType = DriveTypeOfDisk(m_sources.sysRoot, m.disk);
        drive.isSystemDrive = drive.root == systemRoot ? 1 : 0;
        if (drive.driveType == kDriveTypeFixed || drive.driveType == kDriveTypeRemovable) {
            uint64_t total = 0;
            uint64_t free = 0;
            if (probe(m.mountPoint, total, free)) {
                drive.totalBytes = total;
                drive.freeBytes = free;
                drive.sizeKnown = 1;
            }
            drive.mediaKind = IsSolidStateDisk(m_sources.sysRoot, m.disk) ? kMediaKindSolidState : kMediaKindRotational;
        }
        drives.push_back(std::move(drive));
    }
    return !drives.empty();
}

// Reads the mount table afresh and does not need CollectDrives to have run. A root that
// VisibleBlockMounts leaves out, such as a second mount of the same device, gives false.
bool KXHardwareInfo::IsSolidStateDrive(const std::wstring& root) const
{
    const std::string mountPoint = CStringToUtf8(root);
    for (const auto& m : VisibleBlockMounts(m_sources.procRoot, m_sources.sysRoot)) {
        if (m.mountPoint == mountPoint)
            return IsSolidStateDisk(m_sources.sysRoot, m.disk);
    }
    return false;
}

bool KXHardwareInfo::CollectMemory()
{
    memory = {};
    std::string text;
    if (!ReadWholeFile(m_sources.procRoot / "meminfo", text))
        return false;
    for (const auto line : Lines(text)) {
        std::string_view key;
        std::string_view value;
        if (!SplitKeyValue(line, key, value))
            continue;
        uint64_t* target = key == "MemTotal"       ? &memory.totalBytes
                           : key == "MemAvailable" ? &memory.availableBytes
                                                   : nullptr;
        uint64_t kib = 0;
        if (target && std::from_chars(value.data(), value.data() + value.size(), kib).ec == std::errc())
            *target = kib * 1024;
    }
    memory.totalGiB = static_cast<uint32_t>((memory.totalBytes + (uint64_t{1} << 29)) >> 30);
    return memory.totalBytes != 0;
}

std::wstring KXHardwareInfo::ReadCpuName() const
{
    std::string text;
    if (!ReadWholeFile(m_sources.procRoot / "cpuinfo", text))
        return {};
    // Stops at the first match. Some architectures, many ARM systems among them, write no "model
    // name", and the result is then empty.
    for (const auto line : Lines(text)) {
        std::string_view key;
        std::string_view value;
        if (SplitKeyValue(line, key, value) && key == "model name")
            return TrimmedCopy(Utf8ToCString(std::string(value).c_str()));
    }
    return {};
}

// Hardware threads of one core repeat its pair of ids, so the set counts them once: eight
// processors with package 0 and core ids 0 to 3, each twice, give 4. The package belongs to the
// pair because core ids start again in each package.
int KXHardwareInfo::CountPhysicalCores() const
{
    std::string text;
    if (!ReadWholeFile(m_sources.procRoot / "cpuinfo", text))
        return 0;
    std::set<std::pair<std::string, std::string>> cores;
    std::string package;
    std::string core;
    bool hasPackage = false;
    bool hasCore = false;
    const auto flush = [&] {
        if (hasPackage && hasCore)
            cores.emplace(package, core);
        // Without the reset, a processor that lacks an id would be paired with the one before it.
        hasPackage = hasCore = false;
    };
    for (const auto line : Lines(text)) {
        std::string_view key;
        std::string_view value;
        if (!SplitKeyValue(line, key, value))
            continue;
        if (key == "processor") {
            // A "processor" line opens a new block, so the previous one is complete. For the first
            // block there is nothing to store yet.
            flush();
        } else if (key == "physical id") {
            package = value;
            hasPackage = true;
        } else if (key == "core id") {
            core = value;
            hasCore = true;
        }
    }
    // No further "processor" line follows the last block, so it is stored here.
    flush();
    return static_cast<int>(cores.size());
}

// The name decides success: without one the counts stay 0 even if processors are listed.
bool KXHardwareInfo::CollectCpu()
{
    cpu = {};
    const std::wstring name = ReadCpuName();
    if (name.empty())
        return false;
    std::string text;
    ReadWholeFile(m_sources.procRoot / "cpuinfo", text);
    int logical = 0;
    for (const auto line : Lines(text)) {
        std::string_view key;
        std::string_view value;
        if (SplitKeyValue(line, key, value) && key == "processor")
            ++logical;
    }
    cpu.name = name;
    cpu.logicalProcessors = logical;
    // Can be 0 beside a positive logical count when the ids are not listed.
    cpu.physicalCores = CountPhysicalCores();
    return true;
}

bool KXHardwareInfo::CollectGpus()
{
    gpu = {};
    std::vector<std::pair<int, fs::path>> cards;
    std::error_code ec;
    for (fs::directory_iterator it(m_sources.sysRoot / "class" / "drm", ec), end; !ec && it != end; it.increment(ec)) {
        const int number = CardNumber(it->path().filename().string());
        if (number >= 0)
            cards.emplace_back(number, it->path());
    }
    std::sort(cards.begin(), cards.end());

    std::string pciIds;
    bool pciIdsRead = false;
    for (const auto& [number, card] : cards) {
        std::wstring name;
        unsigned vendor = 0;
        unsigned device = 0;
        // Cards without PCI ids (simpledrm, vkms and the like) get no name.
        if (ParsePciId(ReadAttribute(card / "device" / "vendor"), vendor) &&
            ParsePciId(ReadAttribute(card / "device" / "device"), device)) {
            if (!pciIdsRead) {
                pciIdsRead = true;
                for (const auto& file : m_sources.pciIdsFiles) {
                    if (ReadWholeFile(file, pciIds))
                        break;
                }
            }
            std::string text = LookUpPciName(pciIds, Hex4(vendor), Hex4(device));
            if (text.empty())
                text = Hex4(vendor) + ":" + Hex4(device);
            name = TrimmedCopy(Utf8ToCString(text.c_str()));
        }
        if (IsVirtualDisplayAdapter(name))
            continue;
        if (std::find(gpu.names.begin(), gpu.names.end(), name) != gpu.names.end())
            continue;
        if (gpu.names.empty())
            gpu.primaryName = name;
        gpu.names.push_back(name);
    }
    return !gpu.names.empty();
}

bool IsVirtualDisplayAdapter(const std::wstring& name)
{
    if (name.empty())
        return true;
    for (const wchar_t* pattern :
         {L"Microsoft Remote Display Adapter", L"Microsoft Basic Display Adapter", L"OrayIddDriver Device"}) {
        if (name.find(pattern) != std::wstring::npos)
            return true;
    }
    return false;
}

std::wstring GetSystemDriveRoot()
{
    return L"/";
}
