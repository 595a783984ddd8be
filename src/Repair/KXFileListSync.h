#pragma once

#include <string>
#include <vector>

#include "Engine/KXEngineRequest.h"
#include "Engine/KXEngineTypes.h"
#include "Manifest/KXFileListManifest.h"

namespace KXEngine {

class KXDownloadService;

// One synchronisation of a folder with a server list.
struct KXFileListSyncJob {
    std::wstring repairDir;
    std::vector<KXFileListEntry> localEntries;  // what the folder had; may be empty
    std::vector<KXFileListEntry> serverEntries; // what it must have
    std::wstring tempDownloadDir;               // downloads wait here before they are installed
    std::wstring remotePrefix;                  // server folder of the files below each mirror
    KXManifestKind manifestKind = KXManifestKind::GameInfoIni;
    bool keepRunningPrograms = false; // an obsolete file a process runs from stays
};

// Deletes what the old list had and the server list no longer has, keeps files that match
// their server entry, downloads and installs the rest. An entry whose path would leave
// repairDir is left out of every step.
class KXFileListSync {
public:
    // 0; 2 cancelled; 3 no service or a download failed; 4 a file could not be installed;
    // 5 a download never matched its entry; 9 a folder could not be created.
    static KXEngineResult Run(const KXFileListSyncJob& job, KXDownloadService* service, const KXEngineRequest& request);

    // The mode of an installed file that replaces none.
    static constexpr int kNewFileMode = 0644;

    // Puts the downloaded file in place: a rename on one file system, else a copy and a
    // delete of the temporary file. It keeps the mode of the file it replaces (without
    // set-id bits), else gets kNewFileMode.
    static bool MoveTempToLocalOrCopy(const std::wstring& temp, const std::wstring& destination);

    // Both paths (or, for paths not yet made, their nearest existing folders) lie on the
    // same file system.
    static bool IsSameFileSystem(const std::wstring& a, const std::wstring& b);
};

} // namespace KXEngine
