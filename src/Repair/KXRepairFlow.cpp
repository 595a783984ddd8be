/*
 * Turns a scenario number into a settled set of paths and names, then compares, repairs or
 * verifies a folder with it. The check downloads just the file that carries the server version and
 * changes nothing in the repaired folder's list. The repair passes the old list and the fetched
 * server list to KXFileListSync, and installs the new list last, so the local list names a version
 * only after its files are in place. The offline check reads the local list and hands its entries
 * to KXFileListVerifier. No state is kept between calls: the local list on disk links one run to
 * the next.
 */
#include "Repair/KXRepairFlow.h"

#include <algorithm>

#include "Engine/KXEngine.h"
#include "Manifest/KXFileListManifest.h"
#include "Manifest/KXFileListVerifier.h"
#include "Repair/KXFileListSync.h"
#include "Repair/KXServerBundle.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"

namespace KXEngine {

namespace {

std::string Text(const std::wstring& text)
{
    return CStringToUtf8(text);
}

// Picks the reader for the installed list. FetchServerVersionFile chooses separately for the
// server side, where an ini scenario keeps its version in a file of its own; for a JSON list both
// sides read the list itself.
KXVersionSource LocalVersionSource(KXManifestKind kind)
{
    return kind == KXManifestKind::JsonFileList ? KXVersionSource::JsonList : KXVersionSource::RepairInfo;
}

} // namespace

std::wstring ResolveTempRoot(const KXEngineRequest& request, const std::wstring& scenarioRoot)
{
    return request.tempDir.empty() ? scenarioRoot : request.tempDir;
}

// A plain text comparison with no ordering: L" 1.2.0\n" equals L"1.2.0", but L"1.2" and L"1.2.0"
// differ. A server version lower than the local one therefore counts as an update too.
bool VersionsDiffer(const std::wstring& local, const std::wstring& server)
{
    return TrimVersionText(local) != TrimVersionText(server);
}

// Works on a copy, so the caller's callbacks stay set for the file sync that follows. The other
// fields, the cancel signal among them, are carried over as the request's copy constructor copies
// them.
KXEngineRequest CopyRequestWithoutProgress(const KXEngineRequest& request)
{
    KXEngineRequest copy = request;
    copy.onFileProgress = nullptr;
    copy.onDownloadProgress = nullptr;
    return copy;
}

// The local version is read first, so a folder without a usable list ends here before any
// download. The server side then costs one small fetch into the temporary root: for a game repair
// with appkey 1001 and no tempDir, GameVersion/version goes to temp_game_repair/1001/version.
KXEngineResult KXRepairFlow::CheckNeeded(KXRepairScenario scenario, const KXEngineRequest& request,
                                         KXDownloadService* service)
{
    const char* name = KXRepairScenarioName(scenario);
    KXRepairScenarioConfig config;
    if (!BuildRepairScenario(scenario, request, config)) {
        KX_LOG_WARN("KXRepairFlow::CheckNeeded invalid scenario=%s", name);
        return KXEngineResult::Unknown;
    }
    if (!FileExists(config.localManifestPath)) {
        KX_LOG_WARN("KXRepairFlow::CheckNeeded local manifest missing scenario=%s path=%s", name,
                    Text(config.localManifestPath).c_str());
        return KXEngineResult::LocalVersionFailed;
    }
    std::wstring localVersion;
    // A version that is read but holds nothing except white space or a byte-order mark counts as
    // unreadable. Otherwise it would differ from every server version and be reported as an
    // update.
    if (!KXFileListManifest::ReadLocalVersion(LocalVersionSource(config.manifestKind), config.localManifestPath,
                                              localVersion) ||
        TrimVersionText(localVersion).empty()) {
        KX_LOG_WARN("KXRepairFlow::CheckNeeded read local version failed scenario=%s path=%s", name,
                    Text(config.localManifestPath).c_str());
        return KXEngineResult::LocalVersionFailed;
    }

    const KXServerBundleSpec spec = BuildServerBundleSpec(config, ResolveTempRoot(request, config.tempRoot));
    std::wstring serverVersion;
    const KXEngineResult fetched = FetchServerVersionFile(service, request, spec, serverVersion);
    if (fetched != KXEngineResult::Success) {
        KX_LOG_WARN("KXRepairFlow::CheckNeeded fetch server version failed scenario=%s result=%s", name,
                    KXEngineResultName(fetched));
        // A cancel must stay distinguishable from a failure, so it passes through. The other
        // failures are folded into one code: both 3 (not downloaded) and 13 (no version in the
        // file) come out as 10.
        return fetched == KXEngineResult::Aborted ? KXEngineResult::Aborted : KXEngineResult::ServerVersionFailed;
    }

    const KXEngineResult result = VersionsDiffer(localVersion, serverVersion) ? KXEngineResult::UpdateNeeded
                                                                              : KXEngineResult::NoUpdateNeeded;
    KX_LOG_INFO("KXRepairFlow::CheckNeeded scenario=%s localVer=%s serverVer=%s result=%s", name,
                Text(localVersion).c_str(), Text(serverVersion).c_str(), KXEngineResultName(result));
    return result;
}

KXEngineResult KXRepairFlow::Run(KXRepairScenario scenario, const KXEngineRequest& request, KXDownloadService* service)
{
    const char* name = KXRepairScenarioName(scenario);
    KXRepairScenarioConfig config;
    if (!BuildRepairScenario(scenario, request, config)) {
        KX_LOG_WARN("KXRepairFlow::Run invalid scenario=%s", name);
        return KXEngineResult::Unknown;
    }
    KX_LOG_INFO("KXRepairFlow::Run start scenario=%s appkey=%s repairDir=%s", name, Text(request.appkey).c_str(),
                Text(config.repairDir).c_str());

    const std::wstring tempRoot = ResolveTempRoot(request, config.tempRoot);
    const std::wstring tempDownloadDir = PathJoin(tempRoot, config.downloadSubdir);
    KX_LOG_INFO("KXRepairFlow::Run tempRoot=%s tempDownloadDir=%s manifest=%s", Text(tempRoot).c_str(),
                Text(tempDownloadDir).c_str(), Text(config.localManifestPath).c_str());

    // The result is deliberately not a condition: a folder with a missing or broken list can still
    // be repaired. With no local entries the sync has no old list to find obsolete files in, and
    // the version is reported as "-".
    KXLocalBundle local;
    KXFileListManifest::ReadLocalBundle(config.manifestKind, config.localManifestPath, local);

    // The fetch gets the request without progress callbacks, so the small version and list
    // downloads do not show up as file progress. The sync below gets the full request.
    KXServerBundle bundle;
    const KXEngineResult fetched = FetchServerBundle(BuildServerBundleSpec(config, tempRoot), service,
                                                     CopyRequestWithoutProgress(request), bundle);
    if (fetched != KXEngineResult::Success) {
        KX_LOG_WARN("KXRepairFlow::Run fetch server bundle failed scenario=%s result=%s", name,
                    KXEngineResultName(fetched));
        return fetched;
    }

    // This must come before the sync, which deletes files the server list no longer names. The
    // match is on the whole converted path, so for the launcher an entry "KXLauncher" passes while
    // "bin/KXLauncher" does not.
    if (!config.requiredEntry.empty() &&
        std::none_of(bundle.entries.begin(), bundle.entries.end(), [&](const KXFileListEntry& entry) {
            return ToNativeSeparators(Utf8OrGbkStringToCString(entry.path)) == config.requiredEntry;
        })) {
        KX_LOG_WARN("KXRepairFlow::Run server list lacks file=%s scenario=%s", Text(config.requiredEntry).c_str(),
                    name);
        return KXEngineResult::FailedFileList;
    }

    KX_LOG_INFO("KXRepairFlow::Run versions local=%s server=%s localFiles=%u serverFiles=%u remotePrefix=%s",
                Text(local.version).c_str(), Text(bundle.version).c_str(), static_cast<unsigned>(local.entries.size()),
                static_cast<unsigned>(bundle.entries.size()), Text(bundle.remotePrefix).c_str());
    ReportVersionInfo(request, local.version.empty() ? std::wstring(L"-") : local.version, bundle.version, L"", L"");
    ReportWorkPhase(request, KXEngineWorkPhase::Repairing);

    KXFileListSyncJob job;
    job.repairDir = config.repairDir;
    // The entries are moved, not copied, so their counts had to be logged above.
    // bundle.remotePrefix and bundle.manifestTempPath are left alone because they are still
    // needed, the latter for the final copy.
    job.localEntries = std::move(local.entries);
    job.serverEntries = std::move(bundle.entries);
    job.tempDownloadDir = tempDownloadDir;
    job.remotePrefix = bundle.remotePrefix;
    job.manifestKind = config.manifestKind;
    job.keepRunningPrograms = config.keepRunningPrograms;
    const KXEngineResult synced = KXFileListSync::Run(job, service, request);
    // Returning here leaves the old local list untouched. The next check still compares the old
    // version, and the next run still has the old entries from which to work out obsolete files.
    if (synced != KXEngineResult::Success) {
        KX_LOG_WARN("KXRepairFlow::Run file sync failed scenario=%s result=%s", name, KXEngineResultName(synced));
        return synced;
    }

    // The copy lands under a temporary name and is renamed over the old list, so a failed
    // copy keeps the old list (and the next check still sees the update).
    if (!EnsureParentDirectory(config.localManifestPath) ||
        !CopyFileWithRetry(bundle.manifestTempPath, config.localManifestPath)) {
        KX_LOG_WARN("KXRepairFlow::Run copy manifest failed src=%s dst=%s", Text(bundle.manifestTempPath).c_str(),
                    Text(config.localManifestPath).c_str());
        return KXEngineResult::CopyFailed;
    }
    KX_LOG_INFO("KXRepairFlow::Run done scenario=%s manifest=%s", name, Text(config.localManifestPath).c_str());
    return KXEngineResult::Success;
}

// Needs no download service. A missing list gives ParseLocalVersionFailed here, where CheckNeeded
// gives LocalVersionFailed for the same state, so callers cannot share one mapping. An existing
// list that cannot be loaded is FailedFileList, and the verdict on the files is passed on
// unchanged.
KXEngineResult KXRepairFlow::VerifyLocal(KXRepairScenario scenario, const KXEngineRequest& request)
{
    const char* name = KXRepairScenarioName(scenario);
    KXRepairScenarioConfig config;
    if (!BuildRepairScenario(scenario, request, config)) {
        KX_LOG_WARN("KXRepairFlow::VerifyLocal invalid scenario=%s", name);
        return KXEngineResult::Unknown;
    }
    if (!FileExists(config.localManifestPath)) {
        KX_LOG_WARN("KXRepairFlow::VerifyLocal local manifest missing scenario=%s path=%s", name,
                    Text(config.localManifestPath).c_str());
        return KXEngineResult::ParseLocalVersionFailed;
    }
    ReportWorkPhase(request, KXEngineWorkPhase::Repairing);
    std::vector<KXFileListEntry> entries;
    if (!KXFileListManifest::LoadFileList(config.manifestKind, config.localManifestPath, entries)) {
        KX_LOG_WARN("KXRepairFlow::VerifyLocal load file list failed scenario=%s path=%s", name,
                    Text(config.localManifestPath).c_str());
        return KXEngineResult::FailedFileList;
    }
    const KXEngineResult result = KXFileListVerifier::VerifyFiles(entries, config.repairDir, config.manifestKind,
                                                                  request);
    KX_LOG_INFO("KXRepairFlow::VerifyLocal scenario=%s result=%s", name, KXEngineResultName(result));
    return result;
}

} // namespace KXEngine
