/*
 * Stops a child install at six points during downloading, extraction and the gaps between
 * packages, kills it there and checks that a second run completes the job. SetUp writes three
 * packages and serves them over loopback. The test body then takes each case through
 * RunUntilStopped, SIGKILL, a look at the folders, RunToEnd and StrayFiles. Both runs work in the
 * same site folder, so whatever the killed run left on disk is what the second one starts from.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include "platform/process/KXChildProcess.h"
#include "support/KXInstallFixture.h"
#include "support/KXLoopbackServer.h"
#include "support/KXTempDir.h"
#include "support/KXTestData.h"

namespace fs = std::filesystem;

// An install killed outright (SIGKILL) at a chosen point and then run again must finish
// with exactly the packages' files, and write nothing outside the install folder and its
// temporary folder. The child stops itself at the point and says so through a marker
// file, so the kill always lands there.

namespace {

const std::string kChild = std::string(KX_TEST_HELPER_DIR) + "/kx_install_child";

class KXInstallKillTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        for (int i = 0; i < 3; ++i) {
            const std::string n = std::to_string(i);
            // Each package carries shared.cfg with its own text, so the finished tree also shows
            // which package wrote that file last.
            specs.push_back({"p" + n + ".zip",
                             {{"data/a" + n + ".bin", KXRandomBytes(300 * 1024, i)},
                              {"data/b" + n + ".bin", KXRandomBytes(200 * 1024, i + 10)},
                              {"shared.cfg", "package " + n}}});
        }
        packages = KXInstallFixture::WriteServerTree("server", "3.1", specs);
        server.ServeFolder("server");
    }

    // Starts the child in site/ and waits until it stands at its point (false if it ended).
    bool RunUntilStopped(KXChildProcess& child, const std::vector<std::string>& point)
    {
        // The child gets the mirror URL, the words of the point and the marker path, in that
        // order. RunToEnd passes only the URL and so names no point to stop at.
        std::vector<std::string> argv = {kChild, server.MirrorUrl(1)};
        argv.insert(argv.end(), point.begin(), point.end());
        argv.push_back((Root() / "marker").string());
        KXChildProcess::Options options;
        options.workingDir = (Root() / "site").string();
        if (!child.Start(argv, options))
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // Only the marker or the 120-second deadline ends this wait; the steady clock keeps a
        // change of the wall clock from altering it.
        while (!fs::exists(Root() / "marker")) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    int RunToEnd()
    {
        KXChildProcess::Options options;
        options.workingDir = (Root() / "site").string();
        return KXChildProcess::Run({kChild, server.MirrorUrl(1)}, options);
    }

    // Files written anywhere below the test folder except by the test itself, the install
    // folder and the child's log.
    std::vector<std::string> StrayFiles()
    {
        // Files under site/work are not exempt, so a finished install must have left none there.
        // Directories are skipped, so empty ones may remain.
        std::vector<std::string> stray;
        for (const auto& e : fs::recursive_directory_iterator(Root())) {
            const std::string rel = fs::relative(e.path(), Root()).generic_string();
            if (e.is_directory() || rel.starts_with("server/") || rel.starts_with("site/game/") ||
                rel == "site/Launch.log" || rel == "Launch.log" || rel == "marker")
                continue;
            stray.push_back(rel);
        }
        return stray;
    }

    // Adds up the zip sizes of the packages ahead of index, which is where that package begins
    // when the whole install is counted in bytes. Before(0) is 0 and Before(3) is the sum of all
    // three; a larger index would read past the vector.
    int64_t Before(size_t index) const
    {
        int64_t bytes = 0;
        for (size_t i = 0; i < index; ++i)
            bytes += packages[i].zipBytes;
        return bytes;
    }

    KXLoopbackServer server;
    std::vector<KXInstallFixture::PackageSpec> specs;
    std::vector<KXEngine::KXInstallPackage> packages;
};

} // namespace

TEST_F(KXInstallKillTest, AKilledInstallFinishesOnTheNextRun)
{
    const fs::path site = Root() / "site";
    const fs::path versionFolder = site / "work/3.1";
    // What the folders show at the kill proves where it landed.
    auto downloading = [&](int index) {
        // index is captured by value because the outer lambda's parameter is gone by the time the
        // check runs; the locals captured by reference live until the test ends.
        return [&, index] {
            const std::string name = specs[index].name;
            EXPECT_TRUE(fs::exists(site / "work/1001/download" / ("~Mo.temp." + name))) << "a partial transfer";
            EXPECT_FALSE(fs::exists(versionFolder / name));
        };
    };
    auto extracting = [&](int index) {
        return [&, index] {
            const std::string n = std::to_string(index);
            EXPECT_TRUE(fs::exists(versionFolder / specs[index].name)) << "the zip is kept until extracted";
            EXPECT_TRUE(ReadFile(site / "game/data" / ("a" + n + ".bin")) == specs[index].files[0].second);
            // With a whole and b still short, the kill fell inside the package's second file.
            // file_size throws when the file is missing, so b must at least have been created.
            EXPECT_LT(fs::file_size(site / "game/data" / ("b" + n + ".bin")), specs[index].files[1].second.size());
        };
    };
    auto between = [&](int index) {
        return [&, index] {
            const std::string progress = ReadFile(versionFolder / "install_progress.json");
            // Finds finished packages by plain text search, which relies on the two fields being
            // adjacent and written without spaces. After package 0 the count must be 1, after
            // package 1 it must be 2.
            const std::string extracted = "\"downloaded\":1,\"extracted\":1";
            size_t count = 0;
            for (size_t at = progress.find(extracted); at != std::string::npos; at = progress.find(extracted, at + 1))
                ++count;
            EXPECT_EQ(count, static_cast<size_t>(index + 1)) << progress;
            EXPECT_FALSE(fs::exists(site / "work/1001/download" / ("~Mo.temp." + specs[index + 1].name)));
        };
    };

    struct Case {
        const char* what;
        std::vector<std::string> point;
        int trickled; // package served slowly so a byte report lands mid-transfer; -1 none
        std::function<void()> atKill;
    };
    // A download point is a pair of install-wide byte counts: the third package runs from
    // Before(2), the size of the first two zips, to Before(3), the size of all three.
    const Case cases[] = {
        {"during the first download", {"download", "0:" + std::to_string(Before(1))}, 0, downloading(0)},
        {"during the third download",
         {"download", std::to_string(Before(2)) + ":" + std::to_string(Before(3))},
         2,
         downloading(2)},
        {"during the second extraction", {"extract", "p1.zip"}, -1, extracting(1)},
        {"during the last extraction", {"extract", "p2.zip"}, -1, extracting(2)},
        {"between the first and second package", {"between", "0"}, -1, between(0)},
        {"between the second and third package", {"between", "1"}, -1, between(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Root() / "site");
        // A marker left from the previous case would end the wait at once, before the new child
        // had reached its point.
        fs::remove(Root() / "marker");
        fs::create_directories(Root() / "site");
        server.ClearFaults();
        if (c.trickled >= 0)
            server.SetFault(KXInstallFixture::PageFolder("3.1") + "/" + specs[c.trickled].name,
                            KXHttpFault::Trickle(16 * 1024, 20));

        KXChildProcess child;
        ASSERT_TRUE(RunUntilStopped(child, c.point));
        ASSERT_EQ(::kill(child.Pid(), SIGKILL), 0);
        // Waiting first means the process is gone and its files no longer change when the folders
        // are checked. Here -1 stands for an end by signal, which TermSignal then names.
        EXPECT_EQ(child.Wait(), -1);
        EXPECT_EQ(child.TermSignal(), SIGKILL);
        // Has to run before RunToEnd, which would overwrite the state the kill left.
        c.atKill();

        server.ClearFaults();
        EXPECT_EQ(RunToEnd(), 0);
        EXPECT_TRUE(KXInstallFixture::ReadTree(Root() / "site/game") == KXInstallFixture::ExpectedTree(specs));
        EXPECT_EQ(StrayFiles(), std::vector<std::string>{});
    }
}
