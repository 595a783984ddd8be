/*
 * Maps each scenario to fixed folder and file names, which KXRepairFlow and BuildServerBundleSpec
 * then use without asking again which scenario it is. The game repair takes its folder and
 * application key from the request; the others use constants relative to the current folder.
 */
#include "Repair/KXRepairScenario.h"

#include "common/KXPathUtil.h"
#include "common/KXSafeName.h"

namespace KXEngine {

const char* KXRepairScenarioName(KXRepairScenario scenario)
{
    switch (scenario) {
    case KXRepairScenario::GameRepair:
        return "GameRepair";
    case KXRepairScenario::LauncherUpdate:
        return "LauncherUpdate";
    case KXRepairScenario::BaseResource:
        return "BaseResource";
    case KXRepairScenario::GameResource:
        return "GameResource";
    }
    return "Unknown";
}

bool BuildRepairScenario(KXRepairScenario scenario, const KXEngineRequest& request, KXRepairScenarioConfig& config)
{
    // Starts from defaults, so a reused config keeps nothing of an earlier scenario, such as its
    // requiredEntry. After a false return it holds no usable paths.
    config = KXRepairScenarioConfig();
    config.versionKey = L"version";
    switch (scenario) {
    case KXRepairScenario::GameRepair:
        if (request.installPath.empty() || !IsDecimalAppKey(request.appkey))
            return false;
        config.repairDir = request.installPath;
        config.localManifestPath = PathJoin(request.installPath, L"GameInfo.ini");
        config.versionFolder = L"GameVersion";
        config.remotePrefix = L"Game_";
        config.manifestName = L"GameInfo.ini";
        // One work folder per application key, so repairs of two games do not share downloaded
        // files: key 1001 gives temp_game_repair/1001. The digits-only test above keeps separators
        // and dots out of this path.
        config.tempRoot = PathJoin(L"temp_game_repair", request.appkey);
        config.downloadSubdir = L"game";
        config.manifestKind = KXManifestKind::GameInfoIni;
        config.useVersionFile = true;
        return true;
    case KXRepairScenario::LauncherUpdate:
        config.repairDir = L".";
        config.localManifestPath = PathJoin(L".", L"GameInfo.ini");
        config.versionFolder = L"LauncherVersion";
        config.remotePrefix = L"Launcher_";
        config.manifestName = L"GameInfo.ini";
        config.tempRoot = L"temp_launcher";
        config.downloadSubdir = L"launcher";
        config.manifestKind = KXManifestKind::GameInfoIni;
        config.useVersionFile = true;
        config.requiredEntry = L"KXLauncher";
        config.keepRunningPrograms = true;
        return true;
    case KXRepairScenario::BaseResource:
    case KXRepairScenario::GameResource: {
        // Both resource scenarios share every folder and differ just in the list name. Their
        // remotePrefix stays empty, because the files lie directly in ResourceVersion and not in a
        // folder per version.
        const bool base = scenario == KXRepairScenario::BaseResource;
        config.repairDir = L"./dest/";
        config.manifestName = base ? L"baseFileList.json" : L"gamesFileList.json";
        config.localManifestPath = PathJoin(L"./dest/", config.manifestName);
        config.versionFolder = L"ResourceVersion";
        config.tempRoot = L"temp_launcher_res";
        config.downloadSubdir = L"resources";
        config.manifestKind = KXManifestKind::JsonFileList;
        config.useVersionFile = false;
        return true;
    }
    }
    // Reached by a number cast to the enum that matches no scenario.
    return false;
}

} // namespace KXEngine
