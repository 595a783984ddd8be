#include "System/KXDeviceId.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "common/KXStringUtil.h"
#include "mo/MoChecksum.h"

namespace fs = std::filesystem;

namespace {

constexpr char kDeviceIdPrefix[] = "ZEVOZOV";
constexpr char kDeviceIdSeparator = '\x02';
constexpr size_t kMaxSerialLength = 20;
// The disk queries of the original system looked at drives 0 to 15 only.
constexpr size_t kMaxDisks = 16;

// Small sysfs attribute files; empty when missing or unreadable.
std::string ReadSmallFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string bytes;
    char buffer[4096];
    in.read(buffer, sizeof(buffer));
    bytes.assign(buffer, static_cast<size_t>(in.gcount()));
    return bytes;
}

bool Exists(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

// Entries of a sysfs class folder, sorted by name; empty when the folder is missing.
std::vector<std::string> ListNames(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// "aa:bb:cc:dd:ee:ff" (the form of a net device's address file) to six bytes.
bool ParseMac(const std::string& text, std::array<uint8_t, 6>& mac)
{
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == ' '))
        t.pop_back();
    if (t.size() != 17)
        return false;
    std::wstring digits;
    for (size_t i = 0; i < t.size(); ++i) {
        if (i % 3 == 2) {
            if (t[i] != ':')
                return false;
        } else {
            digits.push_back(static_cast<unsigned char>(t[i]));
        }
    }
    std::vector<uint8_t> bytes;
    if (!HexToBytes(digits, bytes) || bytes.size() != mac.size())
        return false;
    std::copy(bytes.begin(), bytes.end(), mac.begin());
    return std::any_of(mac.begin(), mac.end(), [](uint8_t b) { return b != 0; });
}

long ParseIndex(const std::string& text)
{
    long value = 0;
    bool any = false;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        any = true;
        if (value > 0x7FFFFFFF)
            return -1;
    }
    return any ? value : -1;
}

bool IsAsciiAlnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The serial as the identify rule keeps it: printable characters without blanks, at most
// 20 of them, leading non-alphanumerics dropped (and trailing ones with them); empty when it
// does not then start with a letter or digit.
std::string CleanSerial(const std::string& raw)
{
    std::string s;
    for (char c : raw) {
        if (c > ' ' && c < 0x7F)
            s.push_back(c);
    }
    if (s.size() > kMaxSerialLength)
        s.resize(kMaxSerialLength);
    size_t first = 0;
    while (first < s.size() && !IsAsciiAlnum(s[first]))
        ++first;
    if (first > 0) {
        s.erase(0, first);
        while (!s.empty() && !IsAsciiAlnum(s.back()))
            s.pop_back();
    }
    if (s.empty() || !IsAsciiAlnum(s[0]))
        return {};
    return s;
}

// SCSI inquiry page 0x80 (unit serial number): a 4-byte header, then the serial.
std::string SerialFromVpdPage80(const std::string& page)
{
    if (page.size() < 4 || static_cast<uint8_t>(page[1]) != 0x80)
        return {};
    const size_t length = (static_cast<size_t>(static_cast<uint8_t>(page[2])) << 8) | static_cast<uint8_t>(page[3]);
    return page.substr(4, std::min(length, page.size() - 4));
}

// The places where the kernel shows a disk's serial: virtio disks, NVMe and MMC devices,
// SCSI and SATA disks (inquiry page 0x80).
std::string DiskSerial(const fs::path& disk)
{
    std::string serial = CleanSerial(ReadSmallFile(disk / "serial"));
    if (serial.empty())
        serial = CleanSerial(ReadSmallFile(disk / "device" / "serial"));
    if (serial.empty())
        serial = CleanSerial(SerialFromVpdPage80(ReadSmallFile(disk / "device" / "vpd_pg80")));
    return serial;
}

} // namespace

std::string GetMacAddressText(const std::string& sysRoot)
{
    const fs::path net = fs::path(sysRoot) / "class" / "net";
    long bestIndex = -1;
    std::array<uint8_t, 6> best{};
    for (const auto& name : ListNames(net)) {
        const fs::path dev = net / name;
        // Virtual interfaces (loopback, bridges, tunnels, containers) have no device behind them.
        if (!Exists(dev / "device"))
            continue;
        std::array<uint8_t, 6> mac{};
        if (!ParseMac(ReadSmallFile(dev / "address"), mac))
            continue;
        long index = ParseIndex(ReadSmallFile(dev / "ifindex"));
        if (index < 0)
            index = 0x7FFFFFFF;
        if (bestIndex < 0 || index < bestIndex) {
            bestIndex = index;
            best = mac;
        }
    }
    if (bestIndex < 0)
        return {};
    char text[18];
    std::snprintf(text, sizeof(text), "%2.2X-%2.2X-%2.2X-%2.2X-%2.2X-%2.2X", best[0], best[1], best[2], best[3],
                  best[4], best[5]);
    return text;
}

std::string GetPhysicalDiskSerial(const std::string& sysRoot)
{
    const fs::path block = fs::path(sysRoot) / "block";
    size_t tried = 0;
    for (const auto& name : ListNames(block)) {
        const fs::path disk = block / name;
        // Loop, RAM, device-mapper and RAID volumes have no device of their own.
        if (!Exists(disk / "device"))
            continue;
        if (tried++ == kMaxDisks)
            break;
        std::string serial = DiskSerial(disk);
        if (!serial.empty())
            return serial;
    }
    return {};
}

std::string NewGuidText()
{
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    std::snprintf(text, sizeof(text), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", id[0],
                  id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13], id[14],
                  id[15]);
    return text;
}

std::string BuildHardwareId(const std::string& sysRoot)
{
    std::string hex;
    const MoChecksum* sha1 = MoGetChecksum(4);
    if (!sha1 || !sha1->HashStringHex(GetMacAddressText(sysRoot) + GetPhysicalDiskSerial(sysRoot), hex))
        return {};
    return hex;
}

std::wstring BuildDeviceId(const std::string& sysRoot)
{
    std::string id = kDeviceIdPrefix;
    id += kDeviceIdSeparator;
    id += BuildHardwareId(sysRoot);
    id += kDeviceIdSeparator;
    id += NewGuidText();
    return Utf8StringToCString(id);
}
