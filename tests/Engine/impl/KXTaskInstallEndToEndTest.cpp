#include <gtest/gtest.h>

#include <filesystem>

#include "Engine/impl/KXGameUninstallImpl.h"
#include "Engine/impl/KXTaskDispatch.h"
#include "KXTaskEventRecorder.h"
#include "Repair/KXRepairScenario.h"
#include "Shell/KXShortcutSpec.h"
#include "common/KXLog.h"
#include "common/KXStringUtil.h"
#include "dataCenter/KXGameDataCenter.h"
#include "platform/registry/KXRegKey.h"
#include "support/KXCipherFixture.h"
#include "support/KXInstallFixture.h"
#include "support/KXLoopbackServer.h"
#include "support/KXServerFixture.h"
#include "support/KXTempDir.h"
#include "support/KXTestData.h"

using namespace KXEngine;
namespace fs = std::filesystem;

namespace {

// Resources are always up to date here; the game is what this test is about.
struct QuietResources : KXTaskDispatch::ResourceWork {
    KXEngineResult CheckNeedUpdate(HWND, int) override { return KXEngineResult::NoUpdateNeeded; }
    KXEngineResult Update(HWND, int, bool) override { return KXEngineResult::Success; }
    KXEngineResult CheckLauncherUpdateNeeded(HWND) override { return KXEngineResult::NoUpdateNeeded; }
};

// The helper stays null until the test creates it, so TearDown checks it. Shutdown comes before
// the base class's TearDown so that no worker is still using the temporary folder.
class KXTaskInstallEndToEndTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        KXLog::InitOnce(KXLog::kDebug, "e2e.log");
    }
    void TearDown() override
    {
        if (helper)
            helper->Shutdown();
        KXTempDirTest::TearDown();
    }
    std::shared_ptr<KXTaskHelper> helper;
};

} // namespace

TEST_F(KXTaskInstallEndToEndTest, AQueuedInstallRunsTheRealEngineAgainstTheServerAndReportsByTaskEvents)
{
    // The game on the server: two packages, the second carrying the game's file list.
    const KXFixtureFiles gameFiles = {
        {"bin/game", KXRandomBytes(300 * 1024, 1)}, {"data/a.pak", KXRandomBytes(9000, 2)}, {"data/b.pak", "b"}};
    const std::string listText = KXRepairInfoText("1.0.2", KXFixtureEntries(gameFiles));
    const std::vector<KXInstallFixture::PackageSpec> specs = {
        {"base.zip", {{"bin/game", gameFiles[0].bytes}, {"data/a.pak", gameFiles[1].bytes}}},
        {"extra.zip", {{"data/b.pak", "b"}, {"GameInfo.ini", KXEncipherBytes(listText)}}},
    };
    KXInstallFixture::WriteServerTree("server", "1.0.2", specs);
    // A newer version is announced for the follow-up check.
    KXWriteFixtureBytes(fs::path("server") / KXServerLayoutOf(KXRepairScenario::GameRepair, "1.0.3").versionFile,
                        "1.0.3");
    KXLoopbackServer server;
    server.ServeFolder("server");
    std::string mirrors = "[\"" + server.MirrorUrl(1) + "\",\"" + server.MirrorUrl(2) + "\",\"" + server.MirrorUrl(3) +
                          "\"]";
    WriteFile("dest/config/games.json", "[{\"appkey\":\"1001\",\"regKey\":\"SOFTWARE\\\\Olvaris\\\\g1001\","
                                        "\"gameBin\":\"bin/game\",\"updateType\":1,\"installURI\":" +
                                            mirrors + ",\"repairURI\":" + mirrors + ",\"updateURI\":" + mirrors + "}]");
    CKXGameDataCenter& center = CKXGameDataCenter::Instance();
    ASSERT_TRUE(center.Init(L"./dest/"));
    const fs::path install = Root() / "Games" / "My Game";
    ASSERT_TRUE(center.AddMyGame(L"1001", Utf8StringToCString(install.string()), L"My Game", false, true, 2, L""));

    KXTaskEventRecorder window;
    helper = KXTaskHelper::Create();
    helper->SetDispatch(std::make_shared<KXTaskDispatch>(std::make_shared<QuietResources>()));
    helper->SetNotifyWindow(window.hwnd);
    helper->StartLoop();

    KXTask task;
    task.eventName = "installGame";
    task.appkey = "1001";
    task.gameName = "My Game";
    task.installPath = install.string();
    task.createShortcut = 1;
    task.autoUpdate = 0;
    task.updateType = center.GetUpdateType(L"1001");
    helper->AddTask(task);
    ASSERT_TRUE(KXPumpUntil([&] { return window.Count(KXTaskEventId::UpdateCheckResult) == 1; }, 120000));
    ASSERT_TRUE(KXPumpUntil([&] { return !helper->WorkerBusy(); }));

    // The install's events, in their order, then the follow-up check.
    std::vector<std::string> lines = window.Lines();
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "4B03 {}");
    EXPECT_EQ(lines[1], "4B08 {\"bytesDone\":0,\"bytesTotal\":0,\"speedBps\":0}");
    EXPECT_EQ(lines[2], "4B09 {\"packageDone\":0,\"packageTotal\":0}");
    EXPECT_EQ(lines[3], "4B04 {\"localVersion\":\"-\",\"serverVersion\":\"-\"}");
    EXPECT_EQ(lines[lines.size() - 3], "4B0A {\"detail\":\"Success\"}");
    EXPECT_EQ(lines[lines.size() - 2], "4B0F {}");
    EXPECT_EQ(lines.back(), "4B10 {\"autoUpdate\":0,\"needed\":1,\"updateMode\":1}");
    EXPECT_EQ(window.Count(KXTaskEventId::InstallChecking), 1u);
    EXPECT_GE(window.Count(KXTaskEventId::InstallDownloading), 1u);
    EXPECT_EQ(window.Count(KXTaskEventId::InstallFailed) + window.Count(KXTaskEventId::InstallAborted), 0u);
    bool sawServerVersion = false;
    std::string lastPackage, lastBytes;
    for (const auto& e : window.events) {
        EXPECT_EQ(e.appkey, "1001");
        if (e.id == KXTaskEventId::InstallVersions &&
            e.payload.find("\"serverVersion\":\"1.0.2\"") != std::string::npos)
            sawServerVersion = true;
        if (e.id == KXTaskEventId::InstallPackageProgress)
            lastPackage = e.payload;
        if (e.id == KXTaskEventId::InstallDownloadProgress)
            lastBytes = e.payload;
    }
    EXPECT_TRUE(sawServerVersion);
    EXPECT_NE(lastPackage.find("\"packageDone\":2"), std::string::npos) << lastPackage;
    EXPECT_NE(lastPackage.find("\"packageTotal\":2"), std::string::npos) << lastPackage;
    const Json::Value bytes = JsonFromString(lastBytes);
    EXPECT_GT(bytes["bytesTotal"].asInt64(), 300 * 1024);
    EXPECT_EQ(bytes["bytesDone"].asInt64(), bytes["bytesTotal"].asInt64());

    EXPECT_TRUE(KXInstallFixture::ReadTree(install) == KXInstallFixture::ExpectedTree(specs));
    std::wstring desktop;
    ASSERT_TRUE(GetSpecialFolderPath(KXShellFolder::kDesktop, desktop));
    EXPECT_TRUE(fs::exists(fs::path(CStringToUtf8(desktop)) / "My Game.desktop"));

    // And the installed game goes again through its own file list.
    KXGameUninstallImpl uninstall;
    uninstall.appkey = L"1001";
    uninstall.notifyWindow = window.hwnd;
    window.events.clear();
    EXPECT_EQ(uninstall.Run(), KXEngineResult::Success);
    EXPECT_EQ(window.Lines(), (std::vector<std::string>{"4B27 {}", "4B28 {\"current\":0,\"total\":3}",
                                                        "4B28 {\"current\":3,\"total\":3}", "4B2A {}"}));
    EXPECT_FALSE(fs::exists(install));
    EXPECT_FALSE(fs::exists("temp_game/1001"));
    EXPECT_FALSE(fs::exists(fs::path(CStringToUtf8(desktop)) / "My Game.desktop"));
    KXRegKey key;
    EXPECT_EQ(KXRegKey::Open(KXRegRoot::kCurrentUser, L"SOFTWARE\\Olvaris\\g1001", key), KXRegResult::kNotFound);
}
