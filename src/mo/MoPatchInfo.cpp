/*
 * Reads a step's patch information by copying it to a uniquely named temporary file, deciphering
 * that copy, loading it as an ini file and deleting it again. Versions are read first, then the
 * package lines, then each package's own section of file lines. The package list reaches the
 * object only once the counts have been checked against their sections. Missing or malformed
 * fields become 0 or empty text, so a short line gives defaults rather than an error.
 */
#include "mo/MoPatchInfo.h"

#include <cstdio>
#include <unistd.h>
#include <uuid/uuid.h>

#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "mo/MoFileLibUtil.h"
#include "mo/MoFileUtil.h"
#include "mo/MoPtCrypt.h"
#include "platform/fs/KXProfileFile.h"

namespace {

// Values are read into 520-byte buffers.
constexpr uint32_t kValueSize = 520;
// Room for every key name a section can list.
constexpr uint32_t kListSize = 0x7FFFFFFF;

// The random UUID and the thread id keep two readers, in this process or another, from sharing one
// temporary name.
std::string TempCopyPath()
{
    // The formatted id takes 32 hex digits, 4 dashes and the NUL, 37 bytes in all.
    char id[40] = "0";
    uuid_t uuid;
    uuid_generate(uuid);
    std::snprintf(id, sizeof id, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", uuid[0],
                  uuid[1], uuid[2], uuid[3], uuid[4], uuid[5], uuid[6], uuid[7], uuid[8], uuid[9], uuid[10], uuid[11],
                  uuid[12], uuid[13], uuid[14], uuid[15]);
    char name[128];
    std::snprintf(name, sizeof name, "PatchInfo.UnMopt_%s_%lu.ini", id, static_cast<unsigned long>(gettid()));
    return CStringToUtf8(PathJoin(GetTempDirectory(), Utf8ToCString(name)));
}

std::string ReadValue(const KXProfileFile& ini, const std::wstring& section, const std::wstring& key)
{
    std::wstring value;
    ini.GetString(section.c_str(), key.c_str(), L"", value, kValueSize);
    return CStringToUtf8(value);
}

// Leading decimal number with an optional sign, 0 for anything else; saturates.
int64_t ParseInt64(const std::string& text)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Tested before multiplying, so value * 10 + 9 cannot overflow. The last few numbers
        // saturate early: 9223372036854775800 already gives INT64_MAX.
        if (value > (INT64_MAX - 9) / 10)
            return negative ? INT64_MIN : INT64_MAX;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

// Clamps instead of truncating: 4294967297 becomes INT32_MAX rather than 1, so an oversized kind
// cannot wrap into a valid one.
int ParseInt32(const std::string& text)
{
    const int64_t value = ParseInt64(text);
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<int>(value);
}

// How many keys with a value the section holds.
int64_t CountKeys(const KXProfileFile& ini, const std::wstring& section)
{
    std::wstring names;
    ini.GetString(section.c_str(), nullptr, L"", names, kListSize);
    int64_t count = 0;
    // With a null key the call above yields the section's key names, each ended by a NUL, so two
    // names give a count of 2.
    for (wchar_t c : names)
        count += c == L'\0';
    return count;
}

std::wstring Numbered(const wchar_t* prefix, int64_t index)
{
    return prefix + std::to_wstring(index);
}

// The result refers into pieces or to one shared empty string, so it must be copied before pieces
// is filled from the next line.
const std::string& Piece(const std::vector<std::string>& pieces, size_t index)
{
    static const std::string kEmpty;
    return index < pieces.size() ? pieces[index] : kEmpty;
}

// Uses the same text conversion as the path joins in the patch user, so the name checked is the
// name later joined.
bool IsSafeName(const std::string& name)
{
    return IsSafeRelativePath(Utf8OrGbkStringToCString(name));
}

} // namespace

// An empty path returns before the clearing and keeps earlier results; the later failures leave
// neither versions nor packages.
int MoPatchInfo::InputPatchInfoFile(const std::string& path)
{
    if (path.empty())
        return -1;
    m_versionOld.clear();
    m_versionNew.clear();
    m_packages.clear();

    const std::string temp = TempCopyPath();
    if (!MoCopyFileToAnsiPath(path, temp)) {
        KX_LOG_WARN("MoPatchInfo::InputPatchInfoFile copy failed path=%s", path.c_str());
        // A failed copy may still have left a partial file under this name.
        MoDeleteFile(temp);
        return 0;
    }
    if (!MoPtCrypt().DecryptDiskFile(temp)) {
        KX_LOG_WARN("MoPatchInfo::InputPatchInfoFile decipher failed path=%s", path.c_str());
        MoDeleteFile(temp);
        return 0;
    }
    KXProfileFile ini;
    ini.Load(Utf8ToCString(temp.c_str()));
    // The deciphered text leaves the disk as soon as it is loaded; from here on values are read
    // through ini.
    MoDeleteFile(temp);

    m_versionOld = ReadValue(ini, L"PatchVersion", L"VersionOld");
    m_versionNew = ReadValue(ini, L"PatchVersion", L"VersionNew");

    // Counts never outrun the lines that are there, so they cannot size anything alone.
    const int64_t packageCount = ParseInt64(ReadValue(ini, L"Packages", L"PackageNum"));
    if (packageCount > CountKeys(ini, L"Packages")) {
        KX_LOG_ERROR("MoPatchInfo::InputPatchInfoFile count beyond section path=%s section=Packages count=%lld",
                     path.c_str(), static_cast<long long>(packageCount));
        m_versionOld.clear();
        m_versionNew.clear();
        return -1;
    }
    std::vector<MoPatchPackage> packages;
    std::vector<std::string> pieces;
    // A zero, negative or unreadable count skips the loop, and the call succeeds with no packages.
    for (int64_t i = 0; i < packageCount; ++i) {
        MoSplitString(ReadValue(ini, L"Packages", Numbered(L"Package", i)).c_str(), pieces);
        MoPatchPackage package;
        package.name = Piece(pieces, 0);
        package.fileCount = ParseInt64(Piece(pieces, 1));
        package.size = ParseInt64(Piece(pieces, 2));
        package.md5 = Piece(pieces, 3);
        packages.push_back(std::move(package));
    }
    // Sections are found by position, not by package name: Package0 is both a key in Packages and
    // the section listing that package's files.
    for (size_t k = 0; k < packages.size(); ++k) {
        MoPatchPackage& package = packages[k];
        const std::wstring section = Numbered(L"Package", static_cast<int64_t>(k));
        if (package.fileCount > CountKeys(ini, section)) {
            KX_LOG_ERROR("MoPatchInfo::InputPatchInfoFile count beyond section path=%s section=%s count=%lld",
                         path.c_str(), CStringToUtf8(section).c_str(), static_cast<long long>(package.fileCount));
            m_versionOld.clear();
            m_versionNew.clear();
            return -1;
        }
        for (int64_t i = 0; i < package.fileCount; ++i) {
            MoSplitString(ReadValue(ini, section, Numbered(L"File", i)).c_str(), pieces);
            MoPatchFileEntry entry;
            entry.path = Piece(pieces, 0);
            entry.kind = ParseInt32(Piece(pieces, 1));
            entry.number = ParseInt32(Piece(pieces, 2));
            entry.md5New = Piece(pieces, 3);
            entry.md5Old = Piece(pieces, 4);
            package.files.push_back(std::move(entry));
        }
    }
    m_packages = std::move(packages);
    return 0;
}

// Entries are checked whatever their kind, even kinds the patch run skips, so one bad line rejects
// the whole step. It stops at the first bad name.
bool MoPatchInfo::CheckNamesSafe(const std::vector<MoPatchPackage>& packages, std::string& bad)
{
    for (const MoPatchPackage& package : packages) {
        if (!IsSafeName(package.name)) {
            bad = package.name;
            return false;
        }
        for (const MoPatchFileEntry& entry : package.files) {
            if (!IsSafeName(entry.path)) {
                bad = entry.path;
                return false;
            }
        }
    }
    bad.clear();
    return true;
}
