#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Path/KXDestSnapshot.h"
#include "platform/fs/KXFileSystem.h"
#include "support/KXInstallFixture.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;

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

// The names carry a leading "./", a trailing slash and a backslash, yet must reach the same
// folders as Dest() and Bak(). Log lines repeat them as given, while the swap hook receives the
// cleaned form with forward slashes.
const wchar_t kDest[] = L"./dest/";
const wchar_t kBak[] = L"temp_launcher_res\\dest_game_bak";

class KXDestSnapshotTest : public KXTempDirTest {
protected:
    void TearDown() override
    {
        // Both hooks are static and outlive the test. One left in place would make later tests
        // fail or call a lambda whose captured locals are gone.
        KXFileSystem::SetFaultHook(nullptr);
        CKXDestSnapshot::SetSwapHook(nullptr);
        KXTempDirTest::TearDown();
    }

    // Side folders of a swap anywhere below the test folder.
    std::vector<std::string> SwapLeftovers()
    {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(Root())) {
            const std::string name = e.path().filename().string();
            if (name.find(".kxswap-") != std::string::npos)
                found.push_back(fs::relative(e.path(), Root()).generic_string());
        }
        return found;
    }
    fs::path Dest() const { return Root() / "dest"; }
    fs::path Bak() const { return Root() / "temp_launcher_res/dest_game_bak"; }

    const Tree kOld = {{"index.html", "old page"}, {"config/games.json", "[1]"}, {"js/app.js", "v1"}};
    const Tree kNew = {{"index.html", "new page"},
                       {"config/games.json", "[1,2]"},
                       {"js/app.js", "v2"},
                       {"js/extra.js", "x"},
                       {"img/a.png", "png"}};
};

} // namespace

TEST_F(KXDestSnapshotTest, RefreshReplacesTheBackupWholeAndSkipsAMissingDest)
{
    // No dest: true, and the backup that is there stays.
    WriteTree(Bak(), kOld);
    // A missing dest is not an error, and it must not be taken for an empty one, which would wipe
    // the backup.
    EXPECT_TRUE(CKXDestSnapshot::RefreshSnapshotFromDest(kDest, kBak));
    EXPECT_EQ(ReadTree(Bak()), kOld);

    // Files of the old backup that dest lacks go; nothing is left beside it.
    WriteTree(Dest(), kNew);
    EXPECT_TRUE(CKXDestSnapshot::RefreshSnapshotFromDest(kDest, kBak));
    EXPECT_EQ(ReadTree(Bak()), kNew);
    EXPECT_EQ(ReadTree(Dest()), kNew);
    EXPECT_TRUE(SwapLeftovers().empty());

    // The first refresh makes the work folder too.
    fs::remove_all(Root() / "temp_launcher_res");
    EXPECT_TRUE(CKXDestSnapshot::RefreshSnapshotFromDest(kDest, kBak));
    EXPECT_EQ(ReadTree(Bak()), kNew);
    EXPECT_NE(ReadFile("Launch.log").find("KXDestSnapshot::RefreshSnapshotFromDest ok dest=./dest/ bak="),
              std::string::npos);
}

TEST_F(KXDestSnapshotTest, RestoreReportsOneBarAcrossCopyAndDelete)
{
    const Tree dest = {{"a", "1"}, {"b/c", "2"}, {"d", "3"}};
    WriteTree(Dest(), dest);
    WriteTree(Bak(), kNew);
    std::vector<std::pair<int, int>> seen;
    // Files are counted, not folders: "b/c" adds one to the total. The old files go last because
    // the old tree is kept until the copy is complete.
    EXPECT_TRUE(CKXDestSnapshot::RestoreDestFromSnapshot(kDest, kBak, [&](int d, int t) { seen.push_back({d, t}); }));
    // The backup's 5 files are copied first (1..5 of 8), then dest's 3 old ones go (6..8).
    std::vector<std::pair<int, int>> expected;
    for (int i = 1; i <= 8; ++i)
        expected.push_back({i, 8});
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(ReadTree(Dest()), kNew);
    EXPECT_EQ(ReadTree(Bak()), kNew);
    EXPECT_TRUE(SwapLeftovers().empty());
    EXPECT_NE(ReadFile("Launch.log").find("KXDestSnapshot::RestoreDestFromSnapshot ok dest=./dest/ from bak="),
              std::string::npos);

    // Without a callback it works all the same.
    WriteTree(Dest(), dest);
    EXPECT_TRUE(CKXDestSnapshot::RestoreDestFromSnapshot(kDest, kBak, nullptr));
    EXPECT_EQ(ReadTree(Dest()), kNew);
}

TEST_F(KXDestSnapshotTest, RestoreFromAnEmptyBackupEmptiesDest)
{
    struct Case {
        const char* name;
        Tree dest;
        bool destExists;
        std::vector<std::pair<int, int>> expected;
    };
    const Case cases[] = {
        {"dest with files", {{"a", "1"}, {"b/c", "2"}}, true, {{1, 2}, {2, 2}}},
        {"empty dest", {}, true, {{0, 0}}},
        {"no dest", {}, false, {{0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Dest());
        if (c.destExists)
            WriteTree(Dest(), c.dest);
        WriteTree(Bak(), {});
        std::vector<std::pair<int, int>> seen;
        EXPECT_TRUE(CKXDestSnapshot::RestoreDestFromSnapshot(kDest, kBak, [&](int d, int t) {
            seen.push_back({d, t});
        }));
        EXPECT_EQ(seen, c.expected);
        EXPECT_TRUE(fs::is_directory(Dest()));
        EXPECT_TRUE(fs::is_empty(Dest()));
        EXPECT_TRUE(SwapLeftovers().empty());
    }
}

TEST_F(KXDestSnapshotTest, RestoreWithoutBackupChangesNothing)
{
    WriteTree(Dest(), kOld);
    int calls = 0;
    EXPECT_FALSE(CKXDestSnapshot::RestoreDestFromSnapshot(kDest, kBak, [&](int, int) { ++calls; }));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(ReadTree(Dest()), kOld);
    EXPECT_NE(ReadFile("Launch.log")
                  .find("KXDestSnapshot::RestoreDestFromSnapshot no bak path=temp_launcher_res\\dest_game_bak"),
              std::string::npos);
}

TEST_F(KXDestSnapshotTest, AFailedCopyLeavesTheTargetAsItWas)
{
    // One file of the copy cannot be written: the tree that was there stays whole, and the
    // unfinished copy does not stay beside it.
    WriteTree(Dest(), kNew);
    WriteTree(Bak(), kOld);
    // Only kNew has js/extra.js, so copying kNew fails and copying kOld would not. Matching the
    // end of the path catches the file under the side folder's name too. The hook stays set for
    // the restore below, where kNew is again the source.
    KXFileSystem::SetFaultHook([](KXFsOperation op, const std::string& path) {
        return op == KXFsOperation::kCopyFile && path.ends_with("js/extra.js") ? KXFsError::kAccessDenied
                                                                               : KXFsError::kNone;
    });
    EXPECT_FALSE(CKXDestSnapshot::RefreshSnapshotFromDest(kDest, kBak));
    EXPECT_EQ(ReadTree(Bak()), kOld);
    EXPECT_TRUE(SwapLeftovers().empty());
    EXPECT_NE(ReadFile("Launch.log").find("KXDestSnapshot::RefreshSnapshotFromDest copy failed dest=./dest/"),
              std::string::npos);

    WriteTree(Bak(), kNew);
    WriteTree(Dest(), kOld);
    EXPECT_FALSE(CKXDestSnapshot::RestoreDestFromSnapshot(kDest, kBak, nullptr));
    EXPECT_EQ(ReadTree(Dest()), kOld);
    EXPECT_TRUE(SwapLeftovers().empty());
    EXPECT_NE(ReadFile("Launch.log").find("KXDestSnapshot::RestoreDestFromSnapshot copy bak failed"),
              std::string::npos);
}

TEST_F(KXDestSnapshotTest, RecoveryPutsBackAWholeTreeForEveryPointOfASwap)
{
    // What a crash can leave of a swap of "dest": target (T), the finished or unfinished
    // copy (N) and the moved-aside old tree (O).
    struct Case {
        const char* name;
        bool t, n, o;
        const Tree* expected; // null: no target afterwards
    };
    // One of kNew's five files, standing for a copy that was cut short.
    const Tree kPartial = {{"index.html", "new page"}};
    // The old tree is moved aside only after the copy is complete, so O decides whether N can be
    // used. With O and no T, N takes the target's place. Without O, N may be partial and is
    // dropped, even if that leaves no target. O alone is moved back.
    const Case cases[] = {
        {"copy under way", true, true, false, &kOld},
        {"old moved aside", false, true, true, &kNew},
        {"new in place", true, false, true, &kNew},
        {"only the old tree", false, false, true, &kOld},
        {"first copy under way", false, true, false, nullptr},
        {"nothing to do", true, false, false, &kOld},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Dest());
        fs::remove_all(Root() / "dest.kxswap-new");
        fs::remove_all(Root() / "dest.kxswap-old");
        // A target beside O is the new tree already in place; without O it is still the old one.
        if (c.t)
            WriteTree(Dest(), c.o ? kNew : kOld);
        if (c.n)
            WriteTree(Root() / "dest.kxswap-new", c.o ? kNew : kPartial);
        if (c.o)
            WriteTree(Root() / "dest.kxswap-old", kOld);
        CKXDestSnapshot::RecoverInterruptedSwap(kDest);
        if (c.expected)
            EXPECT_EQ(ReadTree(Dest()), *c.expected);
        else
            EXPECT_FALSE(fs::exists(Dest()));
        EXPECT_TRUE(SwapLeftovers().empty());
    }
}

TEST_F(KXDestSnapshotTest, EverySwapPointIsPassedInOrder)
{
    WriteTree(Dest(), kNew);
    WriteTree(Bak(), kOld);
    std::vector<std::pair<CKXDestSnapshot::SwapPoint, std::wstring>> points;
    CKXDestSnapshot::SetSwapHook([&](CKXDestSnapshot::SwapPoint p, const std::wstring& t) {
        points.push_back({p, t});
        // At each point exactly one whole tree sits under a name recovery trusts.
        if (p == CKXDestSnapshot::SwapPoint::kOldMovedAside) {
            EXPECT_FALSE(fs::exists(Bak()));
            EXPECT_EQ(ReadTree(Bak().string() + ".kxswap-new"), kNew);
        }
    });
    EXPECT_TRUE(CKXDestSnapshot::RefreshSnapshotFromDest(kDest, kBak));
    using P = CKXDestSnapshot::SwapPoint;
    const std::wstring bak = L"temp_launcher_res/dest_game_bak";
    EXPECT_EQ(points, (std::vector<std::pair<P, std::wstring>>{
                          {P::kCopied, bak}, {P::kOldMovedAside, bak}, {P::kSwapped, bak}}));
}

TEST_F(KXDestSnapshotTest, CountsFilesOfATreeAndZeroForNone)
{
    EXPECT_EQ(CKXDestSnapshot::CountFilesInTree(L"missing"), 0);
    WriteTree("t", {{"x", "1"}, {"a/b/y", "2"}, {"a/z", "3"}});
    // The link counts as an entry of its own: three files and one link make 4, and the folders add
    // nothing.
    fs::create_symlink("x", "t/link");
    EXPECT_EQ(CKXDestSnapshot::CountFilesInTree(L"t"), 4);
    // A path that names a file is not a tree and gives 0, like a missing one.
    EXPECT_EQ(CKXDestSnapshot::CountFilesInTree(L"t/x"), 0);
}
