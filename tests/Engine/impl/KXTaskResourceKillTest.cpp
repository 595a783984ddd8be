/*
 * Starts a helper process on two known trees, kills it once it has reported its point, and then
 * runs a resource check in the test's own process. Nothing else touches the folders between the
 * kill and the comparison, so whatever repair is needed must happen inside that check and before
 * it calls the engine. The engine used here just reads both folders at that moment, and the
 * parameter table says which tree each folder must then hold.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Engine/impl/KXTaskResourceImpl.h"
#include "platform/process/KXChildProcess.h"
#include "support/KXInstallFixture.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;
using KXEngine::KXEngineRequest;
using KXEngine::KXEngineResult;

// A snapshot refresh or restore killed outright (SIGKILL) at a chosen point, then a
// launcher start: the first resource step of the start finds dest and the backup each
// whole, the old tree or the new one, and nothing of the swap left beside them. The
// child stops itself at the point and says so through a marker file, so the kill always
// lands there.

namespace {

using Tree = KXInstallFixture::Tree;
Tree ReadTree(const fs::path& dir)
{
    return KXInstallFixture::ReadTree(dir);
}
void WriteTree(const fs::path& dir, const Tree& tree)
{
    KXInstallFixture::WriteTree(dir, tree);
}

const std::string kChild = std::string(KX_TEST_HELPER_DIR) + "/kx_snapshot_child";

// The two trees have no file in common with the same content, and kBakTree lacks js/b.js and
// img/x.png. A folder with a mixture of both would therefore equal neither.
const Tree kDestTree = {{"index.html", "dest page"}, {"baseFileList.json", "v1"},  {"js/a.js", "a1"},
                        {"js/b.js", "b1"},           {"config/games.json", "[1]"}, {"img/x.png", "x1"}};
const Tree kBakTree = {
    {"index.html", "bak page"}, {"baseFileList.json", "v0"}, {"js/a.js", "a0"}, {"config/games.json", "[0]"}};

enum class Whole { DestTree, BakTree };

struct KillCase {
    const char* name;
    const char* op;
    const char* point;
    Whole destAfter;
    Whole bakAfter;
};

// gtest prints the parameter with this; without it a failure would show the struct as raw bytes.
void PrintTo(const KillCase& c, std::ostream* os)
{
    *os << c.name;
}

// The engine of the restarted launcher: it records both trees as the check finds them.
class SnapshotEngine : public KXTaskResourceImpl::Engine {
public:
    explicit SnapshotEngine(std::function<void()> look) : m_look(std::move(look)) {}
    KXEngineResult DoUpdate(int) override { return KXEngineResult::Unknown; }
    // Looks at the folders from inside the check, so it sees them after any repair that the check
    // makes before it asks the engine.
    KXEngineResult CheckUpdateNeeded(int) override
    {
        m_look();
        return KXEngineResult::NoUpdateNeeded;
    }
    KXEngineResult VerifyLocalResources(int) override { return KXEngineResult::Unknown; }

private:
    std::function<void()> m_look;
};

class KXTaskResourceKillTest : public KXTempDirTest, public ::testing::WithParamInterface<KillCase> {
protected:
    // Searches the whole root by a part of the name, so it finds swap files and folders beside
    // dest as well as beside the backup.
    std::vector<std::string> SwapLeftovers()
    {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(Root())) {
            if (e.path().filename().string().find(".kxswap-") != std::string::npos)
                found.push_back(fs::relative(e.path(), Root()).generic_string());
        }
        return found;
    }
    // The factory refers to local variables of the test body, which are gone by now, so it must be
    // removed before anything can call it again.
    void TearDown() override
    {
        KXTaskResourceImpl::SetEngineFactory(nullptr);
        KXTempDirTest::TearDown();
    }
};

} // namespace

TEST_P(KXTaskResourceKillTest, RestartFindsWholeTrees)
{
    const KillCase& c = GetParam();
    const fs::path dest = Root() / "dest";
    const fs::path bak = Root() / "temp_launcher_res/dest_game_bak";
    WriteTree(dest, kDestTree);
    WriteTree(bak, kBakTree);

    KXChildProcess child;
    KXChildProcess::Options options;
    options.workingDir = Root().string();
    ASSERT_TRUE(child.Start({kChild, c.op, c.point, (Root() / "marker").string()}, options));
    // Bounds the wait. A child that ends early without writing its marker also shows up here, as a
    // timeout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(Root() / "marker")) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the child never reached its point";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(kill(child.Pid(), SIGKILL), 0);
    // Wait gives -1 for a child ended by a signal. It also makes sure the process is gone before
    // the folders are read.
    EXPECT_EQ(child.Wait(), -1);
    EXPECT_EQ(child.TermSignal(), SIGKILL);
    // The kill left the work half done.
    EXPECT_FALSE(SwapLeftovers().empty());

    // The restarted launcher's first resource step.
    Tree destSeen;
    Tree bakSeen;
    KXTaskResourceImpl::SetEngineFactory([&](const KXEngineRequest&) {
        return std::make_unique<SnapshotEngine>([&] {
            destSeen = ReadTree(dest);
            bakSeen = ReadTree(bak);
        });
    });
    EXPECT_EQ(KXTaskResourceImpl::CheckNeedUpdate(HWND{}, 2), KXEngineResult::NoUpdateNeeded);
    // Compares what the engine saw during the check, not the folders as they are afterwards, so a
    // repair made too late would fail here.
    EXPECT_EQ(destSeen, c.destAfter == Whole::DestTree ? kDestTree : kBakTree);
    EXPECT_EQ(bakSeen, c.bakAfter == Whole::DestTree ? kDestTree : kBakTree);
    EXPECT_TRUE(SwapLeftovers().empty());
}

// Moving the old tree aside is the turning point. A restore killed at "copied" leaves dest with
// its old tree, one killed at "aside" must end with the backup's tree in dest. A refresh follows
// the same rule for the backup, and the folder that is copied from keeps its tree in all eight
// cases.
INSTANTIATE_TEST_SUITE_P(
    Points, KXTaskResourceKillTest,
    ::testing::Values(KillCase{"RestoreWhileCopying", "restore", "copy:2", Whole::DestTree, Whole::BakTree},
                      KillCase{"RestoreCopied", "restore", "copied", Whole::DestTree, Whole::BakTree},
                      KillCase{"RestoreOldMovedAside", "restore", "aside", Whole::BakTree, Whole::BakTree},
                      KillCase{"RestoreSwapped", "restore", "swapped", Whole::BakTree, Whole::BakTree},
                      KillCase{"RestoreDeletingOldTree", "restore", "delete:3", Whole::BakTree, Whole::BakTree},
                      KillCase{"RefreshWhileCopying", "refresh", "copy:4", Whole::DestTree, Whole::BakTree},
                      KillCase{"RefreshOldMovedAside", "refresh", "aside", Whole::DestTree, Whole::DestTree},
                      KillCase{"RefreshDeletingOldTree", "refresh", "delete:2", Whole::DestTree, Whole::DestTree}),
    [](const ::testing::TestParamInfo<KillCase>& p) { return std::string(p.param.name); });
