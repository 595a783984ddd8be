#include "Install/KXInstallProgressStore.h"

#include <chrono>
#include <cstdio>

#include <json/json.h>

#include "common/KXJsonUtil.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "mo/MoChecksum.h"
#include "mo/MoFileUtil.h"

namespace KXEngine {

namespace {

constexpr int kMd5Checksum = 3;

std::string NativeUtf8(const std::wstring& path)
{
    return CStringToUtf8(ToNativeSeparators(path));
}

// Wall-clock time, so the stamp still means something after a restart.
int64_t WallClockMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

std::wstring KXInstallProgressStore::NormalizeInstallPath(const std::wstring& path)
{
    std::wstring out = ToNativeSeparators(TrimmedCopy(path));
    // "/games/x//" and "/games/x" become equal, so a trailing slash does not discard saved
    // progress. The size test keeps the root "/" from becoming empty.
    while (out.size() > 1 && out.back() == L'/')
        out.pop_back();
    return out;
}

bool KXInstallProgressStore::ZipMatchesMd5(const std::wstring& zipPath, const std::wstring& md5)
{
    if (!FileExists(zipPath))
        return false;
    // Without an expected hash, being present is enough.
    if (md5.empty())
        return true;
    std::string hex;
    const MoChecksum* checksum = MoGetChecksum(kMd5Checksum);
    // A hash that cannot be computed counts as a mismatch, so the zip is not accepted.
    if (!checksum || !checksum->HashFileHex(NativeUtf8(zipPath), hex))
        return false;
    return StrEqualsNoCase(Utf8StringToCString(hex), md5);
}

std::wstring KXInstallProgressStore::FilePath() const
{
    return PathJoin(m_folder, kFileName);
}

bool KXInstallProgressStore::Load(const std::wstring& versionFolder, const KXEngineRequest& request,
                                  const std::wstring& installVersion)
{
    m_folder = versionFolder;
    Clear();
    Json::Value root;
    if (!JsonParseFile(root, NativeUtf8(FilePath())) || !root.isObject())
        return false;

    const std::wstring appKey = Utf8StringToCString(JsonGetString(root, "appKey", ""));
    const std::wstring version = Utf8StringToCString(JsonGetString(root, "serverVersion", ""));
    const std::wstring installPath = NormalizeInstallPath(Utf8StringToCString(JsonGetString(root, "installPath", "")));
    if (appKey != request.appkey || version != installVersion ||
        installPath != NormalizeInstallPath(request.installPath)) {
        KX_LOG_INFO("KXInstallProgressStore::Load session mismatch, ignore progress");
        return false;
    }
    m_appKey = appKey;
    m_version = version;
    m_installPath = installPath;

    const Json::Value packages = JsonGetObject(root, "packages");
    if (packages.isArray()) {
        for (Json::ArrayIndex i = 0; i < packages.size(); ++i) {
            const Json::Value item = JsonGetArrayItem(packages, static_cast<int>(i));
            KXInstallProgressEntry entry;
            entry.name = Utf8StringToCString(JsonGetString(item, "name", ""));
            entry.md5 = Utf8StringToCString(JsonGetString(item, "md5", ""));
            entry.zipBytes = JsonGetInt64(item, 0, "zipBytes");
            entry.downloaded = JsonGetInt64(item, 0, "downloaded") != 0;
            entry.extracted = JsonGetInt64(item, 0, "extracted") != 0;
            entry.state = KXInstallEntryState::ToDownload;
            m_entries.push_back(std::move(entry));
        }
    }
    m_valid = true;
    return true;
}

void KXInstallProgressStore::InitFromPackages(const std::wstring& versionFolder, const KXEngineRequest& request,
                                              const std::wstring& installVersion,
                                              const std::vector<KXInstallPackage>& packages)
{
    m_folder = versionFolder;
    m_appKey = request.appkey;
    m_version = installVersion;
    m_installPath = NormalizeInstallPath(request.installPath);
    m_valid = true;
    ResetEntries(packages);
}

void KXInstallProgressStore::ResetEntries(const std::vector<KXInstallPackage>& packages)
{
    m_entries.clear();
    m_entries.reserve(packages.size());
    for (const KXInstallPackage& package : packages) {
        KXInstallProgressEntry entry;
        entry.name = package.name;
        entry.md5 = package.md5;
        entry.zipBytes = package.zipBytes;
        m_entries.push_back(std::move(entry));
    }
}

void KXInstallProgressStore::Reconcile(const std::wstring& versionFolder, const std::vector<KXInstallPackage>& packages)
{
    if (!m_valid || m_entries.size() != packages.size()) {
        KX_LOG_WARN("KXInstallProgressStore::Reconcile size mismatch, re-init");
        m_valid = true;
        ResetEntries(packages);
    }
    for (size_t i = 0; i < packages.size(); ++i) {
        const KXInstallPackage& package = packages[i];
        KXInstallProgressEntry& entry = m_entries[i];
        entry.name = package.name;
        entry.zipBytes = package.zipBytes;

        if (entry.extracted) {
            if (StrEqualsNoCase(entry.md5, package.md5)) {
                entry.state = KXInstallEntryState::Done;
                entry.downloaded = true;
                continue;
            }
            entry.extracted = false;
            entry.downloaded = false;
        }
        entry.md5 = package.md5;
        std::wstring zipPath;
        const bool present = SafeJoinPath(versionFolder, package.name, zipPath) && !DirectoryExists(zipPath) &&
                             ZipMatchesMd5(zipPath, package.md5);
        entry.downloaded = present;
        entry.extracted = false;
        entry.state = present ? KXInstallEntryState::ToExtract : KXInstallEntryState::ToDownload;
    }
}

bool KXInstallProgressStore::Save() const
{
    if (!m_valid || m_folder.empty())
        return false;

    Json::Value root;
    JsonResetValue(root, Json::objectValue);
    JsonSetString(root, "appKey", CStringToUtf8(m_appKey));
    JsonSetString(root, "serverVersion", CStringToUtf8(m_version));
    JsonSetString(root, "installPath", CStringToUtf8(m_installPath));
    JsonSetInt64(root, WallClockMs(), "updatedAt");
    Json::Value packages;
    JsonResetValue(packages, Json::arrayValue);
    for (const KXInstallProgressEntry& entry : m_entries) {
        Json::Value item;
        JsonResetValue(item, Json::objectValue);
        JsonSetString(item, "name", CStringToUtf8(entry.name));
        JsonSetString(item, "md5", CStringToUtf8(entry.md5));
        JsonSetInt64(item, entry.zipBytes, "zipBytes");
        JsonSetInt(item, entry.downloaded ? 1 : 0, "downloaded");
        JsonSetInt(item, entry.extracted ? 1 : 0, "extracted");
        JsonArrayInsert(packages, -1, item);
    }
    JsonSetValue(root, "packages", packages);
    const std::string text = JsonToString(root);
    if (text.empty())
        return false;

    const std::string target = NativeUtf8(FilePath());
    // The text goes to a temporary file first, so a failed write leaves the previous progress file
    // as it was.
    const std::string temp = target + ".tmp";
    {
        MoFilePtr file = MoFOpenUtf8(temp, "wb");
        if (!file)
            return false;
        const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
        // Buffered bytes may be written out only on close, so a full disk can show up here.
        // release() gives up ownership first, which keeps the file from being closed twice.
        const bool closed = std::fclose(file.release()) == 0;
        if (!written || !closed) {
            std::remove(temp.c_str());
            return false;
        }
    }
    // On POSIX systems rename replaces an existing target in one step, so a reader finds either
    // the old file or the new one.
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

void KXInstallProgressStore::MarkExtracted(size_t index)
{
    if (index >= m_entries.size())
        return;
    // Both flags are set together, as Reconcile does for a finished package. The entry's state
    // keeps its old value.
    m_entries[index].downloaded = true;
    m_entries[index].extracted = true;
}

int KXInstallProgressStore::ExtractedCount() const
{
    int count = 0;
    for (const KXInstallProgressEntry& entry : m_entries)
        count += entry.extracted ? 1 : 0;
    return count;
}

void KXInstallProgressStore::Clear()
{
    // The folder and session fields keep their values; the flag alone stops Save until Load,
    // InitFromPackages or Reconcile sets it again.
    m_valid = false;
    m_entries.clear();
}

} // namespace KXEngine
