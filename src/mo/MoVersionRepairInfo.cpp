#include "mo/MoVersionRepairInfo.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <uuid/uuid.h>

#include "Config/IniDocument.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "mo/MoFileLibUtil.h"
#include "mo/MoFileUtil.h"
#include "mo/MoPtCrypt.h"
#include "platform/fs/KXPrivateProfile.h"
#include "platform/sync/KXClock.h"

namespace {

constexpr int kEntryValueCount = 5;

std::string GuidText()
{
    uuid_t id;
    uuid_generate_random(id);
    char text[40];
    std::snprintf(text, sizeof(text), "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", id[0],
                  id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13], id[14],
                  id[15]);
    return text;
}

// A random GUID and the thread id keep concurrent readers, in any process, apart.
std::string MakeTempCopyPath()
{
    const std::string folder = CStringToUtf8(GetTempDirectory());
    if (folder.empty())
        return {};
    char name[128];
    std::snprintf(name, sizeof(name), "%s_%s_%lu", "GameInfo.ini.UnMopt", GuidText().c_str(),
                  static_cast<unsigned long>(gettid()));
    return folder + "/" + name;
}

// The deciphered copy of a repair-info file; removed when the holder goes.
class DecipheredCopy {
public:
    DecipheredCopy() = default;
    // Two holders of one path would both delete the file, so copying is ruled out.
    DecipheredCopy(const DecipheredCopy&) = delete;
    DecipheredCopy& operator=(const DecipheredCopy&) = delete;
    ~DecipheredCopy() { Remove(); }

    // Call this once per holder: another call would replace m_path without deleting the earlier
    // copy.
    bool Make(const std::string& source, uint64_t& copyDoneMs, uint64_t& decryptDoneMs)
    {
        const std::string path = MakeTempCopyPath();
        if (path.empty() || !MoCopyFileToAnsiPath(source, path))
            return false;
        // The path is kept before deciphering starts, so the copy is deleted even when deciphering
        // fails. It has to be a copy because DecryptDiskFile rewrites its file in place.
        m_path = path;
        copyDoneMs = KXMonotonicMs();
        const MoPtCrypt crypt;
        const bool ok = crypt.DecryptDiskFile(m_path);
        decryptDoneMs = KXMonotonicMs();
        return ok;
    }

    bool Make(const std::string& source)
    {
        uint64_t copyMs = 0;
        uint64_t decryptMs = 0;
        return Make(source, copyMs, decryptMs);
    }

    const std::string& Path() const { return m_path; }

    void Remove()
    {
        if (!m_path.empty())
            MoDeleteFile(m_path);
        m_path.clear();
    }

private:
    std::string m_path;
};

bool ReadIniVersion(IniDocument& doc, std::string& version)
{
    std::string value;
    // Reading into a local value leaves the caller's version unchanged on failure.
    if (doc.GetValue("Version", "Version", value) != IniDocument::kOk || value.empty())
        return false;
    version = value;
    return true;
}

// Accepts a decimal number with spaces or tabs around it and one leading plus: " +120 " gives 120,
// while "12k", "-1" and blank text are refused. The size is written only on success.
bool ParseSize(const std::string& text, int64_t& size)
{
    const char* first = text.data();
    const char* last = first + text.size();
    while (first < last && (*first == ' ' || *first == '\t'))
        ++first;
    while (last > first && (last[-1] == ' ' || last[-1] == '\t'))
        --last;
    // from_chars takes a minus sign but no plus, so the plus is stepped over here and the minus
    // refused below.
    if (first < last && *first == '+')
        ++first;
    if (first == last || *first == '-')
        return false;
    int64_t value = 0;
    // Stopping before last means trailing characters, and a number beyond 64 bits sets ec; either
    // one refuses the text.
    const auto parsed = std::from_chars(first, last, value);
    if (parsed.ec != std::errc() || parsed.ptr != last)
        return false;
    size = value;
    return true;
}

// atol as the 32-bit original read it: out-of-range text gives the nearest limit.
int32_t Atol32(const std::string& text)
{
    // "3000000000" becomes 2147483647, and text that does not start with a number becomes 0.
    const long long number = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int32_t>(number < INT_MIN ? INT_MIN : number > INT_MAX ? INT_MAX : number);
}

bool IsSafeEntryPath(const std::string& path)
{
    return IsSafeRelativePath(Utf8OrGbkStringToCString(path));
}

} // namespace

bool MoVersionRepairInfo::InputVerRepairInfoFile(const std::string& path, const RepairInfoEntryCallback& onEntry)
{
    const uint64_t startMs = KXMonotonicMs();
    uint64_t copyDoneMs = startMs;
    uint64_t decryptDoneMs = startMs;
    DecipheredCopy copy;
    if (!copy.Make(path, copyDoneMs, decryptDoneMs))
        return false;

    IniDocument doc;
    std::string version;
    if (doc.Load(copy.Path()) != IniDocument::kOk || !ReadIniVersion(doc, version))
        return false;
    const uint64_t loadDoneMs = KXMonotonicMs();
    m_version = version;

    int fileCount = 0;
    if (doc.GetIntValue("FileList", "FileCount", fileCount) != IniDocument::kOk || fileCount < 0)
        return false;
    const IniSection* section = doc.FindSection("FileList");
    if (!section)
        return false;

    if (onEntry)
        onEntry(0, fileCount, std::string());

    // FileCount is only a claim of the file: the room made is what the lines hold.
    m_entries.clear();
    m_entries.reserve(section->items.size());
    int parsed = 0;
    std::vector<std::string> values;
    for (const IniKeyItem& item : section->items) {
        if (item.key == "FileCount")
            continue;
        if (MoSplitString(item.value.c_str(), values) != kEntryValueCount)
            continue;
        KXFileListEntry entry;
        if (!ParseSize(values[3], entry.size))
            continue;
        if (!IsSafeEntryPath(values[0])) {
            KX_LOG_WARN("MoVersionRepairInfo::InputVerRepairInfoFile unsafe path=%s file=%s", values[0].c_str(),
                        path.c_str());
            m_entries.clear();
            return false;
        }
        entry.path = values[0];
        entry.md5 = values[1];
        entry.crc = values[2];
        entry.extra = Atol32(values[4]);
        m_entries.push_back(std::move(entry));
        ++parsed;
        if (onEntry)
            onEntry(parsed, fileCount, m_entries.back().path);
    }
    copy.Remove();

    const uint64_t endMs = KXMonotonicMs();
    KX_LOG_INFO("MoVersionRepairInfo::InputVerRepairInfoFile done path=%s fileCount=%d parsed=%d copyMs=%llu "
                "decryptMs=%llu loadMs=%llu parseLoopMs=%llu totalMs=%llu",
                path.c_str(), fileCount, parsed, static_cast<unsigned long long>(copyDoneMs - startMs),
                static_cast<unsigned long long>(decryptDoneMs - copyDoneMs),
                static_cast<unsigned long long>(loadDoneMs - decryptDoneMs),
                static_cast<unsigned long long>(endMs - loadDoneMs), static_cast<unsigned long long>(endMs - startMs));
    return true;
}

bool MoVersionRepairInfo::LoadRepairInfoFile(const std::string& path)
{
    // An empty std::function tests false, so the read makes no progress calls.
    return InputVerRepairInfoFile(path, RepairInfoEntryCallback());
}

bool MoVersionRepairInfo::InputVersionFromProfile(const std::string& path)
{
    DecipheredCopy copy;
    if (!copy.Make(path))
        return false;
    std::wstring value;
    KXGetPrivateProfileString(L"Version", L"Version", L"", value, 260, Utf8OrGbkStringToCString(copy.Path()));
    // An empty value is stored as well and replaces a version read earlier.
    m_version = CStringToUtf8(value);
    return true;
}

bool MoVersionRepairInfo::InputVersionFromIniDocument(const std::string& path)
{
    DecipheredCopy copy;
    if (!copy.Make(path))
        return false;
    IniDocument doc;
    std::string version;
    if (doc.Load(copy.Path()) != IniDocument::kOk || !ReadIniVersion(doc, version))
        return false;
    // Reached only after load and lookup both worked, so a failed read keeps the earlier version.
    m_version = version;
    return true;
}
