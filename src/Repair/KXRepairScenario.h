#pragma once

#include <string>

#include "Engine/KXEngineRequest.h"
#include "Manifest/KXFileListManifest.h"

namespace KXEngine {

// The four file-list scenarios; the numbers are the engine kinds.
enum class KXRepairScenario : int {
    GameRepair = 0,
    LauncherUpdate = 1,
    BaseResource = 2,
    GameResource = 3,
};

// "GameRepair", "LauncherUpdate", "BaseResource", "GameResource"; "Unknown" for any other value.
const char* KXRepairScenarioName(KXRepairScenario scenario);

// Where a scenario's folder, local list, server files and work files are. Relative paths
// are taken from the current folder.
struct KXRepairScenarioConfig {
    std::wstring repairDir;
    std::wstring localManifestPath;
    std::wstring versionFolder; // server folder below each mirror
    std::wstring remotePrefix;  // prefix of the per-version server folder
    std::wstring versionKey;    // name of the server's version file
    std::wstring manifestName;  // name of the list, on the server and locally
    std::wstring tempRoot;
    std::wstring downloadSubdir; // below the temporary root: downloads wait here
    KXManifestKind manifestKind = KXManifestKind::GameInfoIni;
    bool useVersionFile = false; // the server version is a file of its own, not the list's
    // A file the server list must name, or the list is refused: without it the folder
    // would not work after the update (the launcher program). Empty: none.
    std::wstring requiredEntry;
    // Files of programs running from the folder are not deleted as obsolete.
    bool keepRunningPrograms = false;
};

// False for a number outside 0-3 and for a game repair without an install path or without
// an application key of decimal digits (it names a work folder).
bool BuildRepairScenario(KXRepairScenario scenario, const KXEngineRequest& request, KXRepairScenarioConfig& config);

} // namespace KXEngine
