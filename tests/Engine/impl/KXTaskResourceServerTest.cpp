#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "Config/KXLauncherIniConfig.h"
#include "Engine/impl/KXTaskEventId.h"
#include "Engine/impl/KXTaskResourceImpl.h"
#include "platform/msg/KXMessageCore.h"
#include "support/KXLoopbackServer.h"
#include "support/KXServerFixture.h"
#include "support/KXInstallFixture.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;
using KXEngine::KXEngineResult;
using KXEngine::KXRepairScenario;

// The base resource workers against the loopback server on a real dest folder: a failing
// update is rolled back to the tree that last proved good, however often it fails and
// whatever a verification found in between.

namespace {

using Tree = KXInstallFixture::Tree;
Tree ReadTree(const fs::path& dir)
{
    return KXInstallFixture::ReadTree(dir);
}

// Version 1.0.4 in dest, 1.0.5 on the server: sub\b.bin changed, c.dat gone, d/new.txt new.
const KXFixtureFiles kOld = {{"a.txt", "alpha"}, {"sub\\b.bin", "beta"}, {"c.dat", "gamma"}};
const KXFixtureFiles kNew = {{"a.txt", "alpha"}, {"sub\\b.bin", "beta, changed"}, {"d/new.txt", "delta"}};

class KXTaskResourceServerTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        server = std::make_unique<KXLoopbackServer>();
        server->ServeFolder(Root() / "server");
        KXWriteServerTree(Root() / "server", KXRepairScenario::BaseResource, "1.0.5", kNew);
        KXWriteLocalFolder(KXRepairScenario::BaseResource, Root(), Root() / "game", "1.0.4", kOld);
        WriteFile("launcher.ini", "[BaseResource]\nresourceUrl1=" + server->MirrorUrl(1) + "\nresourceUrl2=" +
                                      server->MirrorUrl(2) + "\nresourceUrl3=" + server->MirrorUrl(3) + "\n");
        CKXLauncherIniConfig::GetInstance().Reload();
        KXTaskResourceImpl::SetRetrySleep([](uint32_t) {});
        window = KXCreateWindowHandle([this](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
            if (KXTaskEventId::IsTaskEvent(m))
                events.push_back(m);
            return 0;
        });
    }
    void TearDown() override
    {
        DestroyWindow(window);
        KXTaskResourceImpl::SetRetrySleep(nullptr);
        server.reset();
        KXTempDirTest::TearDown();
    }

    bool Sent(UINT id) const { return std::find(events.begin(), events.end(), id) != events.end(); }

    std::unique_ptr<KXLoopbackServer> server;
    HWND window;
    std::vector<UINT> events;
};

} // namespace

TEST_F(KXTaskResourceServerTest, FailedUpdatesRollBackToTheLastGoodTreeAndSuccessRefreshesIt)
{
    const fs::path dest = Root() / "dest";
    const fs::path bak = Root() / "temp_launcher_res/dest_game_bak";
    const Tree good = ReadTree(dest);
    ASSERT_EQ(good.size(), 4u); // three files and the list
    EXPECT_EQ(KXTaskResourceImpl::CheckNeedUpdate(window, 2), KXEngineResult::UpdateNeeded);

    // The new file cannot be had: the run deletes c.dat before it fails, three times over.
    server->SetFault("ResourceVersion/d/new.txt", KXHttpFault::Status(404));
    EXPECT_EQ(KXTaskResourceImpl::Update(window, 2, true), KXEngineResult::DownloadFailed);
    EXPECT_TRUE(Sent(KXTaskEventId::ResourceRollbackStarted));
    EXPECT_TRUE(Sent(KXTaskEventId::ResourceRollbackProgress));
    EXPECT_EQ(events.back(), KXTaskEventId::ResourceUpdateFailed);
    EXPECT_EQ(ReadTree(dest), good);
    EXPECT_EQ(ReadTree(bak), good);

    // Without restore the half-done tree stays; verification finds it broken and the
    // backup keeps the good tree, so the next rollback still has it.
    EXPECT_EQ(KXTaskResourceImpl::Update(window, 2, false), KXEngineResult::DownloadFailed);
    EXPECT_FALSE(fs::exists(dest / "c.dat"));
    events.clear();
    EXPECT_EQ(KXTaskResourceImpl::Verify(window, 2), KXEngineResult::Md5Failed);
    EXPECT_EQ(events.back(), KXTaskEventId::ResourceVerifyFailed);
    EXPECT_EQ(ReadTree(bak), good);
    EXPECT_EQ(KXTaskResourceImpl::Update(window, 2, true), KXEngineResult::DownloadFailed);
    EXPECT_EQ(ReadTree(dest), good);
    EXPECT_EQ(KXTaskResourceImpl::Verify(window, 2), KXEngineResult::Success);

    // Once the server serves everything, dest is at 1.0.5 and so is the backup.
    server->ClearFaults();
    events.clear();
    EXPECT_EQ(KXTaskResourceImpl::Update(window, 2, true), KXEngineResult::Success);
    EXPECT_EQ(events.back(), KXTaskEventId::ResourceUpdateDone);
    const Tree updated = ReadTree(dest);
    EXPECT_EQ(updated.at("sub/b.bin"), "beta, changed");
    EXPECT_EQ(updated.at("d/new.txt"), "delta");
    EXPECT_EQ(updated.count("c.dat"), 0u);
    EXPECT_EQ(ReadTree(bak), updated);
    EXPECT_EQ(KXTaskResourceImpl::CheckNeedUpdate(window, 2), KXEngineResult::NoUpdateNeeded);
    for (const auto& e : fs::directory_iterator(Root()))
        EXPECT_EQ(e.path().filename().string().find(".kxswap-"), std::string::npos) << e.path();
}
