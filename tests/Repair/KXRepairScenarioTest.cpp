#include <gtest/gtest.h>

#include "Repair/KXRepairFlow.h"
#include "Repair/KXRepairScenario.h"
#include "Repair/KXServerBundle.h"

using namespace KXEngine;

TEST(KXRepairScenario, TableOfTheFourScenarios)
{
    KXEngineRequest request;
    request.appkey = L"1001";
    request.installPath = L"/games/g";
    struct Row {
        KXRepairScenario scenario;
        const char* name;
        KXRepairScenarioConfig expected;
    };
    const Row rows[] = {
        {KXRepairScenario::GameRepair,
         "GameRepair",
         {L"/games/g", L"/games/g/GameInfo.ini", L"GameVersion", L"Game_", L"version", L"GameInfo.ini",
          L"temp_game_repair/1001", L"game", KXManifestKind::GameInfoIni, true, L"", false}},
        {KXRepairScenario::LauncherUpdate,
         "LauncherUpdate",
         {L".", L"./GameInfo.ini", L"LauncherVersion", L"Launcher_", L"version", L"GameInfo.ini", L"temp_launcher",
          L"launcher", KXManifestKind::GameInfoIni, true, L"KXLauncher", true}},
        {KXRepairScenario::BaseResource,
         "BaseResource",
         {L"./dest/", L"./dest/baseFileList.json", L"ResourceVersion", L"", L"version", L"baseFileList.json",
          L"temp_launcher_res", L"resources", KXManifestKind::JsonFileList, false, L"", false}},
        {KXRepairScenario::GameResource,
         "GameResource",
         {L"./dest/", L"./dest/gamesFileList.json", L"ResourceVersion", L"", L"version", L"gamesFileList.json",
          L"temp_launcher_res", L"resources", KXManifestKind::JsonFileList, false, L"", false}},
    };
    for (const Row& r : rows) {
        KXRepairScenarioConfig c;
        ASSERT_TRUE(BuildRepairScenario(r.scenario, request, c)) << r.name;
        EXPECT_STREQ(KXRepairScenarioName(r.scenario), r.name);
        EXPECT_EQ(c.repairDir, r.expected.repairDir) << r.name;
        EXPECT_EQ(c.localManifestPath, r.expected.localManifestPath) << r.name;
        EXPECT_EQ(c.versionFolder, r.expected.versionFolder) << r.name;
        EXPECT_EQ(c.remotePrefix, r.expected.remotePrefix) << r.name;
        EXPECT_EQ(c.versionKey, r.expected.versionKey) << r.name;
        EXPECT_EQ(c.manifestName, r.expected.manifestName) << r.name;
        EXPECT_EQ(c.tempRoot, r.expected.tempRoot) << r.name;
        EXPECT_EQ(c.downloadSubdir, r.expected.downloadSubdir) << r.name;
        EXPECT_EQ(c.manifestKind, r.expected.manifestKind) << r.name;
        EXPECT_EQ(c.requiredEntry, r.expected.requiredEntry) << r.name;
        EXPECT_EQ(c.keepRunningPrograms, r.expected.keepRunningPrograms) << r.name;
        EXPECT_EQ(c.useVersionFile, r.expected.useVersionFile) << r.name;
    }
}

TEST(KXRepairScenario, InvalidScenarios)
{
    KXRepairScenarioConfig c;
    KXEngineRequest request;
    request.installPath = L"/games/g";
    EXPECT_FALSE(BuildRepairScenario(KXRepairScenario::GameRepair, request, c)); // no appkey
    request.appkey = L"../1001";                                                 // names a work folder: digits only
    EXPECT_FALSE(BuildRepairScenario(KXRepairScenario::GameRepair, request, c));
    request.appkey = L"1001";
    request.installPath.clear();
    EXPECT_FALSE(BuildRepairScenario(KXRepairScenario::GameRepair, request, c));
    EXPECT_TRUE(BuildRepairScenario(KXRepairScenario::LauncherUpdate, request, c));
    EXPECT_FALSE(BuildRepairScenario(static_cast<KXRepairScenario>(4), request, c));
    EXPECT_FALSE(BuildRepairScenario(static_cast<KXRepairScenario>(-1), request, c));
    EXPECT_STREQ(KXRepairScenarioName(static_cast<KXRepairScenario>(7)), "Unknown");
}

TEST(KXRepairScenario, ServerPathsOfTheVersionFile)
{
    KXEngineRequest request;
    request.appkey = L"1001";
    request.installPath = L"/games/g";
    KXRepairScenarioConfig game;
    ASSERT_TRUE(BuildRepairScenario(KXRepairScenario::GameRepair, request, game));
    // With a version file, both paths end in the version key: GameVersion plus version for the
    // server, tmp plus version on disk.
    const auto [remote, local] = GetServerVersionFilePaths(BuildServerBundleSpec(game, L"tmp"));
    EXPECT_EQ(remote, L"GameVersion/version");
    EXPECT_EQ(local, L"tmp/version");

    KXRepairScenarioConfig base;
    ASSERT_TRUE(BuildRepairScenario(KXRepairScenario::BaseResource, request, base));
    // This scenario has useVersionFile false, so the manifest itself, baseFileList.json, takes the
    // place of the version file in both paths.
    const KXServerBundleSpec spec = BuildServerBundleSpec(base, L"tmp");
    EXPECT_TRUE(spec.isJsonList);
    const auto [jsonRemote, jsonLocal] = GetServerVersionFilePaths(spec);
    EXPECT_EQ(jsonRemote, L"ResourceVersion/baseFileList.json");
    EXPECT_EQ(jsonLocal, L"tmp/baseFileList.json");
}

TEST(KXRepairScenario, RequestHelpers)
{
    KXEngineRequest request;
    EXPECT_EQ(ResolveTempRoot(request, L"temp_launcher"), L"temp_launcher");
    // A temp folder set in the request wins over the fallback argument, which counted while it was
    // empty.
    request.tempDir = L"temp_game/1001";
    EXPECT_EQ(ResolveTempRoot(request, L"temp_launcher"), L"temp_game/1001");

    // Empty lambdas are enough: a set callback tests true, so the copy shows which ones were
    // dropped.
    request.onFileProgress = [](int, int) {};
    request.onDownloadProgress = [](const KXDownloadProgress&) {};
    request.onWorkPhase = [](KXEngineWorkPhase) {};
    const KXEngineRequest quiet = CopyRequestWithoutProgress(request);
    EXPECT_FALSE(quiet.onFileProgress);
    EXPECT_FALSE(quiet.onDownloadProgress);
    EXPECT_TRUE(quiet.onWorkPhase);
    EXPECT_EQ(quiet.tempDir, request.tempDir);
}

TEST(KXRepairScenario, VersionsCompareWithoutMarkAndBlanks)
{
    struct Case {
        const wchar_t* local;
        const wchar_t* server;
        bool differ;
    };
    const Case cases[] = {
        {L"1.0.5", L"1.0.5", false},
        {L"1.0.5 ", L"1.0.5", false},
        {L"\xFEFF"
         L"1.0.5\r\n",
         L"1.0.5", false},
        {L"1.0.5", L"1.0.6", true},
        {L"V1", L"v1", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VersionsDiffer(c.local, c.server), c.differ) << c.local;
}
