#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Engine/KXEngineRequest.h"
#include "Engine/KXEngineTypes.h"
#include "Manifest/KXFileListManifest.h"
#include "Repair/KXRepairScenario.h"

namespace KXEngine {

class KXDownloadService;

// What a scenario fetches from the servers, and where the fetched files go.
struct KXServerBundleSpec {
    std::wstring versionFolder;
    std::wstring remotePrefix;
    std::wstring versionKey;
    std::wstring manifestName;
    KXManifestKind manifestKind = KXManifestKind::GameInfoIni;
    bool isJsonList = false; // the list carries the version itself
    std::wstring tempRoot;
};

// The server's list of a scenario.
struct KXServerBundle {
    std::wstring version;
    std::vector<KXFileListEntry> entries;
    std::wstring manifestTempPath; // where the list was downloaded
    std::wstring remotePrefix;     // server folder of the listed files
};

KXServerBundleSpec BuildServerBundleSpec(const KXRepairScenarioConfig& config, const std::wstring& tempRoot);

// (remote path, local path) of the file that holds the server version: the list itself for
// a JSON list, else the version file.
std::pair<std::wstring, std::wstring> GetServerVersionFilePaths(const KXServerBundleSpec& spec);

// 0 with the version; 2 cancelled; 3 not downloaded; 13 no version in it.
KXEngineResult FetchServerVersionFile(KXDownloadService* service, const KXEngineRequest& request,
                                      const KXServerBundleSpec& spec, std::wstring& version);

// The version and list of the server: 0; 2 cancelled; 3 a download failed; 13 no usable
// version; 1 the list cannot be read or lists nothing.
KXEngineResult FetchServerBundle(const KXServerBundleSpec& spec, KXDownloadService* service,
                                 const KXEngineRequest& request, KXServerBundle& bundle);

// Downloads a version file and reads it: 0 with the version; 2 cancelled; 3 not
// downloaded; 10 no version in it.
KXEngineResult FetchVersionFile(KXDownloadService* service, const KXEngineRequest& request,
                                const std::wstring& remotePath, const std::wstring& localPath, KXVersionSource source,
                                std::wstring& version);

// The version without a byte-order mark and surrounding white space.
std::wstring TrimVersionText(const std::wstring& version);

} // namespace KXEngine
