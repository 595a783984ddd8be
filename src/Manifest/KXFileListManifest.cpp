/*
 * Reads file lists in two formats, JSON and repair-info, into one common entry type, reads version
 * texts from four kinds of source, and checks a file on disk against an entry. LoadFileList and
 * ReadLocalBundle share LoadList, which picks the parser by kind; they differ in whether the
 * version is wanted and in how failure shows, as false or as an empty bundle. Results go out
 * through reference parameters that are cleared first, and no state is kept between calls.
 * CheckLocalFileAgainstEntry is the per-file test that KXFileListCheckPool runs on its workers.
 */
#include "Manifest/KXFileListManifest.h"

#include <json/json.h>

#include "common/KXJsonUtil.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "mo/MoChecksum.h"
#include "mo/MoVersionRepairInfo.h"
#include "platform/fs/KXPrivateProfile.h"
#include "platform/sync/KXClock.h"

namespace KXEngine {

namespace {

// Ids for MoGetChecksum. The list kind decides which one applies: JSON entries are compared by
// md5, repair-info entries by crc.
constexpr int kChecksumCrc32 = 1;
constexpr int kChecksumMd5 = 3;

// Unsafe is separate from ParseFailed because the loader has already logged the offending element,
// so LoadFileList adds no second message for it.
enum class LoadOutcome { Ok, ParseFailed, Unsafe };

// Folds only a to z, so the locale plays no part and other bytes must be identical: "3fA9" equals
// "3Fa9", while texts of different length never match.
bool EqualsNoCaseAscii(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

std::string NativeUtf8(const std::wstring& path)
{
    return CStringToUtf8(NormalizePath(path));
}

bool ParseJsonFile(const std::wstring& path, Json::Value& root)
{
    const std::string native = NativeUtf8(path);
    // An empty converted path counts as a parse failure and never reaches the parser.
    return !native.empty() && JsonParseFile(root, native);
}

// A size from a list: absent is 0; anything but a non-negative integer in 64 bits is bad.
bool ReadJsonSize(const Json::Value& item, int64_t& size)
{
    const Json::Value member = JsonGetObject(item, "size");
    if (member.isNull()) {
        size = 0;
        return true;
    }
    // A quoted "12" or a fraction such as 1.5 stops here; -1 is a valid 64-bit integer and is
    // refused by the last comparison instead.
    if (!member.isInt64())
        return false;
    size = JsonGetInt64(item, 0, "size");
    return size >= 0;
}

LoadOutcome LoadJsonList(const std::wstring& path, std::vector<KXFileListEntry>& entries, std::wstring* version)
{
    Json::Value root;
    if (!ParseJsonFile(path, root))
        return LoadOutcome::ParseFailed;
    // The version is stored before the list is examined, so it can be set even when the result is
    // Unsafe; the caller has to discard it then.
    if (version)
        *version = Utf8ToCString(JsonGetString(root, "version", "").c_str());
    const Json::Value list = JsonGetObject(root, "filelist");
    // A document without a "filelist" array still loads, as a list with no entries.
    if (!list.isArray())
        return LoadOutcome::Ok;
    const Json::ArrayIndex count = list.size();
    for (Json::ArrayIndex i = 0; i < count; ++i) {
        const Json::Value& item = list[i];
        // An element that is no entry at all says the list is not what it claims.
        if (!item.isObject()) {
            KX_LOG_WARN("KXFileListManifest::LoadFileList bad entry index=%u list=%s", static_cast<unsigned>(i),
                        CStringToUtf8(path).c_str());
            entries.clear();
            return LoadOutcome::Unsafe;
        }
        // The path first: an unsafe path refuses the list even when its size is unusable too.
        KXFileListEntry entry;
        entry.path = JsonGetString(item, "fileName", "");
        // The check runs on the converted text, while entry.path keeps the bytes as they stood in
        // the list.
        if (!IsSafeRelativePath(Utf8OrGbkStringToCString(entry.path))) {
            KX_LOG_WARN("KXFileListManifest::LoadFileList unsafe path=%s list=%s", entry.path.c_str(),
                        CStringToUtf8(path).c_str());
            entries.clear();
            return LoadOutcome::Unsafe;
        }
        // Only this entry is dropped, so the result can be shorter than the array: three elements
        // with a size of -1 in the second give two entries.
        if (!ReadJsonSize(item, entry.size))
            continue;
        entry.md5 = JsonGetString(item, "md5", "");
        entries.push_back(std::move(entry));
    }
    return LoadOutcome::Ok;
}

LoadOutcome LoadRepairInfoList(const std::wstring& path, std::vector<KXFileListEntry>& entries, std::wstring* version)
{
    MoVersionRepairInfo info;
    if (!info.LoadRepairInfoFile(CStringToUtf8(path)))
        return LoadOutcome::ParseFailed;
    entries = info.GetEntries();
    // Accepts UTF-8 or GBK text, unlike the JSON loader, which converts its version from UTF-8
    // only.
    if (version)
        *version = Utf8OrGbkStringToCString(info.GetVersion());
    return LoadOutcome::Ok;
}

LoadOutcome LoadList(KXManifestKind kind, const std::wstring& path, std::vector<KXFileListEntry>& entries,
                     std::wstring* version)
{
    return kind == KXManifestKind::JsonFileList ? LoadJsonList(path, entries, version)
                                                : LoadRepairInfoList(path, entries, version);
}

} // namespace

const char* KXManifestKindName(KXManifestKind kind)
{
    return kind == KXManifestKind::JsonFileList ? "JsonFileList" : "GameInfoIni";
}

bool KXFileListManifest::LoadFileList(KXManifestKind kind, const std::wstring& path,
                                      std::vector<KXFileListEntry>& entries)
{
    entries.clear();
    const std::string pathText = CStringToUtf8(path);
    if (!FileExists(path)) {
        KX_LOG_WARN("KXFileListManifest::LoadFileList file not exist path=%s", pathText.c_str());
        return false;
    }
    switch (LoadList(kind, path, entries, nullptr)) {
    case LoadOutcome::Ok:
        return true;
    case LoadOutcome::ParseFailed:
        if (kind == KXManifestKind::JsonFileList)
            KX_LOG_WARN("KXFileListManifest::LoadFileList json parse failed path=%s", pathText.c_str());
        else
            KX_LOG_WARN("KXFileListManifest::LoadFileList ini parse failed path=%s", pathText.c_str());
        break;
    case LoadOutcome::Unsafe:
        break;
    }
    // Drops whatever a loader left behind, so a false result comes with an empty vector.
    entries.clear();
    return false;
}

void KXFileListManifest::ReadLocalBundle(KXManifestKind kind, const std::wstring& path, KXLocalBundle& bundle)
{
    bundle = KXLocalBundle();
    const std::string pathText = CStringToUtf8(path);
    if (!FileExists(path)) {
        KX_LOG_WARN("KXFileListManifest::ReadLocalBundle file not exist path=%s", pathText.c_str());
        return;
    }
    const uint64_t startMs = KXMonotonicMs();
    // Resetting the whole bundle also removes a version that was read before the list was refused.
    // The log line below is still written, with fileCount=0.
    if (LoadList(kind, path, bundle.entries, &bundle.version) != LoadOutcome::Ok)
        bundle = KXLocalBundle();
    KX_LOG_INFO("KXFileListManifest::ReadLocalBundle done path=%s kind=%s fileCount=%u elapsedMs=%llu",
                pathText.c_str(), KXManifestKindName(kind), static_cast<unsigned>(bundle.entries.size()),
                static_cast<unsigned long long>(KXMonotonicMs() - startMs));
}

bool KXFileListManifest::ReadLocalVersion(KXVersionSource source, const std::wstring& path, std::wstring& version)
{
    version.clear();
    if (!FileExists(path))
        return false;
    switch (source) {
    case KXVersionSource::RepairInfo: {
        MoVersionRepairInfo info;
        if (info.InputVersionFromProfile(CStringToUtf8(path)))
            version = Utf8OrGbkStringToCString(info.GetVersion());
        break;
    }
    case KXVersionSource::JsonList: {
        Json::Value root;
        if (ParseJsonFile(path, root))
            version = Utf8ToCString(JsonGetString(root, "version", "").c_str());
        break;
    }
    case KXVersionSource::VersionFile:
        // Takes out one line feed and then one carriage return, so "1.2\r\n" becomes "1.2".
        version = RemoveFirstOccurrence(RemoveFirstOccurrence(ReadTextFileUtf8(path), L"\n"), L"\r");
        break;
    case KXVersionSource::PatchHistory:
        KXGetPrivateProfileString(L"PatchHistory", L"VersionNow", L"", version, 260, path);
        break;
    }
    // One test serves every source: a failed parse, an empty file and a missing key all leave the
    // version empty.
    return !version.empty();
}

// KXFileListCheckPool calls this from several threads at once, so it must not gain shared mutable
// state.
bool CheckLocalFileAgainstEntry(const std::string& fullPath, const KXFileListEntry& entry, bool isJsonKind)
{
    const std::wstring path = Utf8OrGbkStringToCString(fullPath);
    // The cheap tests come first, so a file of the wrong size is never hashed. A negative entry
    // size fails whatever GetFileSize64 returns.
    if (entry.size < 0 || !FileExists(path) || GetFileSize64(path) != entry.size)
        return false;
    // For an empty file the size is the whole check; a digest in the entry is not looked at.
    if (entry.size == 0)
        return true;
    const MoChecksum* checksum = MoGetChecksum(isJsonKind ? kChecksumMd5 : kChecksumCrc32);
    std::string hex;
    // A file that cannot be hashed counts as a mismatch, not as a separate error.
    if (!checksum || !checksum->HashFileHex(fullPath, hex))
        return false;
    return EqualsNoCaseAscii(hex, isJsonKind ? entry.md5 : entry.crc);
}

} // namespace KXEngine
