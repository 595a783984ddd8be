/*
 * Downloads the server's version and file list into the temporary root and reads them. There are
 * two layouts. A JSON list carries its own version and its files lie in the version folder itself;
 * otherwise a small version file is fetched first and its text names the folder that holds the
 * list and the files. Download results are reduced to success, cancelled or failed, and version
 * text is trimmed before it is tested or used in a path.
 */
#include "Repair/KXServerBundle.h"

#include "Download/KXDownloadService.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXSafeName.h"
#include "common/KXStringUtil.h"

namespace KXEngine {

namespace {

constexpr wchar_t kByteOrderMark = 0xFEFF;

// Narrows the service's results to three, so the fetchers below need to tell apart just success,
// cancel and failure.
KXEngineResult DownloadResultToFetch(KXEngineResult result)
{
    if (result == KXEngineResult::Success || result == KXEngineResult::Aborted)
        return result;
    return KXEngineResult::DownloadFailed;
}

} // namespace

std::wstring TrimVersionText(const std::wstring& version)
{
    std::wstring text = TrimmedCopy(version);
    while (!text.empty() && text.front() == kByteOrderMark)
        text = TrimmedCopy(text.substr(1));
    return text;
}

KXServerBundleSpec BuildServerBundleSpec(const KXRepairScenarioConfig& config, const std::wstring& tempRoot)
{
    KXServerBundleSpec spec;
    spec.versionFolder = config.versionFolder;
    spec.remotePrefix = config.remotePrefix;
    spec.versionKey = config.versionKey;
    spec.manifestName = config.manifestName;
    spec.manifestKind = config.manifestKind;
    spec.isJsonList = !config.useVersionFile;
    spec.tempRoot = tempRoot;
    return spec;
}

// The same file name is used on both sides. With versionFolder GameVersion and tempRoot temp, a
// version file gives GameVersion/version and temp/version.
std::pair<std::wstring, std::wstring> GetServerVersionFilePaths(const KXServerBundleSpec& spec)
{
    const std::wstring& name = spec.isJsonList ? spec.manifestName : spec.versionKey;
    return {PathJoin(spec.versionFolder, name), PathJoin(spec.tempRoot, name)};
}

KXEngineResult FetchServerVersionFile(KXDownloadService* service, const KXEngineRequest& request,
                                      const KXServerBundleSpec& spec, std::wstring& version)
{
    version.clear();
    const auto [remote, local] = GetServerVersionFilePaths(spec);
    const KXEngineResult downloaded = DownloadResultToFetch(DownloadFileUnchecked(service, request, remote, local));
    if (downloaded != KXEngineResult::Success)
        return downloaded;
    std::wstring text;
    // The read result is not tested here: text starts empty, and an empty version after trimming
    // is what reports failure.
    KXFileListManifest::ReadLocalVersion(spec.isJsonList ? KXVersionSource::JsonList : KXVersionSource::VersionFile,
                                         local, text);
    version = TrimVersionText(text);
    return version.empty() ? KXEngineResult::ParseServerVersionFailed : KXEngineResult::Success;
}

KXEngineResult FetchServerBundle(const KXServerBundleSpec& spec, KXDownloadService* service,
                                 const KXEngineRequest& request, KXServerBundle& bundle)
{
    bundle = KXServerBundle();
    bundle.manifestTempPath = PathJoin(spec.tempRoot, spec.manifestName);
    if (spec.isJsonList) {
        const KXEngineResult downloaded = DownloadResultToFetch(DownloadFileUnchecked(
            service, request, PathJoin(spec.versionFolder, spec.manifestName), bundle.manifestTempPath));
        if (downloaded != KXEngineResult::Success)
            return downloaded;
        std::wstring text;
        KXFileListManifest::ReadLocalVersion(KXVersionSource::JsonList, bundle.manifestTempPath, text);
        bundle.version = TrimVersionText(text);
        if (bundle.version.empty())
            return KXEngineResult::ParseServerVersionFailed;
        // JSON lists have no folder per version, so listed files are fetched from the version
        // folder.
        bundle.remotePrefix = spec.versionFolder;
    } else {
        const KXEngineResult fetched = FetchServerVersionFile(service, request, spec, bundle.version);
        if (fetched == KXEngineResult::Aborted || fetched == KXEngineResult::DownloadFailed)
            return fetched;
        if (fetched != KXEngineResult::Success)
            return KXEngineResult::ParseServerVersionFailed;
        // The version becomes part of a server path, so text that is not a plain name is refused
        // before it is joined.
        if (!IsSafeVersionName(bundle.version)) {
            KX_LOG_WARN("FetchServerBundle unusable server version=%s", CStringToUtf8(bundle.version).c_str());
            return KXEngineResult::ParseServerVersionFailed;
        }
        // For example, version 1.2.0 with GameVersion and Game_ gives GameVersion/Game_1.2.0,
        // below which lie both the list and its files.
        const std::wstring serverFolder = PathJoin(spec.versionFolder, spec.remotePrefix + bundle.version);
        const KXEngineResult downloaded = DownloadResultToFetch(DownloadFileUnchecked(
            service, request, PathJoin(serverFolder, spec.manifestName), bundle.manifestTempPath));
        if (downloaded != KXEngineResult::Success)
            return downloaded;
        bundle.remotePrefix = serverFolder;
    }
    if (!KXFileListManifest::LoadFileList(spec.manifestKind, bundle.manifestTempPath, bundle.entries))
        return KXEngineResult::FailedFileList;
    // A list that names nothing would empty the folder: it is taken for a broken one.
    if (bundle.entries.empty()) {
        KX_LOG_WARN("FetchServerBundle empty file list path=%s", CStringToUtf8(bundle.manifestTempPath).c_str());
        return KXEngineResult::FailedFileList;
    }
    return KXEngineResult::Success;
}

// Takes explicit paths and a source instead of a spec. A file without a version gives
// ServerVersionFailed here, not the ParseServerVersionFailed of FetchServerVersionFile.
KXEngineResult FetchVersionFile(KXDownloadService* service, const KXEngineRequest& request,
                                const std::wstring& remotePath, const std::wstring& localPath, KXVersionSource source,
                                std::wstring& version)
{
    version.clear();
    const KXEngineResult downloaded = DownloadResultToFetch(
        DownloadFileUnchecked(service, request, remotePath, localPath));
    if (downloaded != KXEngineResult::Success)
        return downloaded;
    std::wstring text;
    KXFileListManifest::ReadLocalVersion(source, localPath, text);
    version = TrimVersionText(text);
    return version.empty() ? KXEngineResult::ServerVersionFailed : KXEngineResult::Success;
}

} // namespace KXEngine
