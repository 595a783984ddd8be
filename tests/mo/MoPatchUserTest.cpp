#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "mo/MoPatchUser.h"
#include "mo/MoVersionRepairInfo.h"
#include "support/KXLzmaFixture.h"
#include "support/KXPatchFixture.h"
#include "support/KXTempDir.h"
#include "support/KXZipFixture.h"

namespace fs = std::filesystem;

namespace {

using Tree = std::map<std::string, std::string>;

const char kAppkey[] = "1001";
const char kWork[] = "temp_game_patch/1001/TempUpdata";
// Holds the package zips and the information file. A successful step deletes this folder, so a
// test that needs it again has to call WriteStep again.
const char kStep[] = "temp_game_patch/1001/AutoPatch_1.0_1.1";

// Builds 20000 lines whose numbers jump about, such as 0, 7919, 5831, and repeat only after 10007
// lines. The file is large and varied, yet the same on every call, so tests can rebuild it for
// comparison.
std::string OldBinary()
{
    std::string bytes;
    for (int i = 0; i < 20000; ++i)
        bytes += "block " + std::to_string(i * 7919 % 10007) + "\n";
    return bytes;
}

// Replaces 11 bytes with 11 others, so nothing after them shifts, and then adds a tail. A delta
// thus has to deal with a change in the middle and with growth at the end.
std::string NewBinary()
{
    std::string bytes = OldBinary();
    bytes.replace(5000, 11, "CHANGED-BIT");
    return bytes + "appended tail\n";
}

class MoPatchUserTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        // Sets the installed version to 1.0, the version from which the usual steps start.
        KXWriteGameInfo("game", "1.0");
        WriteFile("game/keep.txt", "keep");
        WriteFile("game/bin/game.bin", OldBinary());
        WriteFile("game/gone.txt", "old file");
    }

    // A fresh folder and game for one case of a table.
    void Reset()
    {
        // gtest calls SetUp before the test body and TearDown after it, so this pair in the middle
        // keeps the calls balanced.
        TearDown();
        SetUp();
    }

    static Tree Snapshot(const fs::path& dir)
    {
        Tree tree;
        // A missing folder yields an empty tree instead of the exception the iterator would throw.
        if (!fs::exists(dir))
            return tree;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            // Only files are recorded, so an empty folder left behind would not show in a
            // comparison.
            if (e.is_regular_file())
                tree[fs::relative(e.path(), dir).generic_string()] = ReadFile(e.path());
        }
        return tree;
    }

    // The usual step: an xdelta update, a delete and an add.
    static void AddUsualEntries(KXPatchStepBuilder& step)
    {
        step.UpdateDelta("bin/game.bin", OldBinary(), NewBinary())
            .Delete("gone.txt")
            .Add("new/added.txt", "added content");
    }

    // Applies the usual entries to a snapshot by hand and must change together with
    // AddUsualEntries. Erasing a missing key does nothing, so it also works when gone.txt was
    // absent beforehand.
    static Tree UsualResult(Tree tree)
    {
        tree["bin/game.bin"] = NewBinary();
        tree.erase("gone.txt");
        tree["new/added.txt"] = "added content";
        return tree;
    }

    // A runner for the step whose packages lie in kStep, reading the information file.
    static void Configure(MoPatchUser& runner, const KXPatchStepBuilder& step)
    {
        runner.SetPaths(kAppkey, "game", step.InfoName(), kStep);
        runner.SetWorkDir(kWork);
        // Replaces the wait between retries with nothing, which keeps failing cases fast. A test
        // that wants to record the waits sets its own function after this call.
        runner.SetSleepFunction([](uint32_t) {});
    }

    static std::vector<MoPatchPackage> WriteStep(const KXPatchStepBuilder& step, bool encipher = true)
    {
        const std::vector<MoPatchPackage> packages = step.WritePackages(kStep);
        KXWriteInfoFile(fs::path(kStep) / step.InfoName(), KXPatchInfoText(step.From(), step.To(), packages), encipher);
        return packages;
    }

    static std::string GameVersion()
    {
        MoVersionRepairInfo info;
        // The fallback text equals no version, so an unreadable file fails a comparison instead of
        // passing as empty.
        return info.InputVersionFromProfile("game/GameInfo.ini") ? info.GetVersion() : "(unreadable)";
    }

    std::string Log() { return ReadFile("Launch.log"); }
};

} // namespace

TEST_F(MoPatchUserTest, AppliesAnAddAnXdeltaUpdateAndADelete)
{
    // Preloaded and read from the information file, plain or enciphered: the same result.
    const struct {
        const char* name;
        bool preload;
        bool encipher;
    } cases[] = {{"preloaded", true, true}, {"enciphered info", false, true}, {"plain info", false, false}};
    for (const auto& c : cases) {
        // A successful step removes its own folder and changes the game, so every case needs a new
        // start.
        Reset();
        const Tree before = Snapshot("game");
        KXPatchStepBuilder step("1.0", "1.1");
        AddUsualEntries(step);
        std::vector<MoPatchPackage> packages = WriteStep(step, c.encipher);

        MoPatchUser runner;
        Configure(runner, step);
        // Moving the list is fine here, as nothing in this pass uses it afterwards.
        if (c.preload)
            runner.SetPatchInfo(std::move(packages), "1.0", "1.1");
        std::vector<int> states;
        std::vector<std::pair<int, int>> progress;
        runner.SetStateCallback([&](MO_PATCH_USER_STATE s) { states.push_back(s); });
        runner.SetProgressCallback([&](int current, int total) { progress.emplace_back(current, total); });
        std::string guardedKey;
        runner.SetGameRunningGuard([&](const char* appkey) {
            guardedKey = appkey;
            // False means that no game is running, so the step goes on to the copy.
            return false;
        });

        ASSERT_EQ(runner.UpdatePatchFile(), 0) << c.name;
        EXPECT_EQ(Snapshot("game"), UsualResult(before)) << c.name;
        // Success clears both the work folder and the downloaded step; a failed step keeps the
        // latter, as a later test shows.
        EXPECT_FALSE(fs::exists(kWork)) << c.name;
        EXPECT_FALSE(fs::exists(kStep)) << c.name;
        EXPECT_EQ(guardedKey, kAppkey);
        EXPECT_EQ(states, (std::vector<int>{3, 0, 1, 2})) << c.name;
        // The pairs come in three runs: one package unpacked (0 and 1 of 1), three entries
        // prepared (0 to 3) and three entries copied (0 to 3), with the final 3 of 3 reported
        // twice.
        const std::vector<std::pair<int, int>> expected = {{0, 1}, {1, 1}, {0, 3}, {1, 3}, {2, 3}, {3, 3},
                                                           {0, 3}, {1, 3}, {2, 3}, {3, 3}, {3, 3}};
        EXPECT_EQ(progress, expected) << c.name;
    }
}

TEST_F(MoPatchUserTest, LzmaChunksAndKindHeadersUnwrapToTheFinalFiles)
{
    const Tree before = Snapshot("game");
    // The pattern repeats every 251 bytes (0, 31, 62 and so on), so 300000 bytes compress well but
    // still reveal lost or shifted data.
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 31 % 251);
    KXPatchStepBuilder step("1.0", "1.1");
    step.UpdateDelta("bin/game.bin", OldBinary(), NewBinary(), 1) // LZMA around "MOXD": still a delta
        .Add("three.bin", big, 3)
        .NewPackage("second.zip")
        .UpdateWhole("keep.txt", "kept, but new", 2);
    // These bytes carry no kind header, so they must be installed unchanged, and the MD5 is taken
    // over all of them.
    MoPatchFileEntry raw{"raw.txt", MoPatchFileEntry::kAdd, 0, KXMd5Hex("no headers at all"), ""};
    step.AddRaw(raw, "raw.txt", "no headers at all");
    WriteStep(step);

    MoPatchUser runner;
    Configure(runner, step);
    ASSERT_EQ(runner.UpdatePatchFile(), 0);
    // The starting snapshot plus the four entries must account for every file in the game.
    Tree expected = before;
    expected["bin/game.bin"] = NewBinary();
    expected["three.bin"] = big;
    expected["keep.txt"] = "kept, but new";
    expected["raw.txt"] = "no headers at all";
    EXPECT_EQ(Snapshot("game"), expected);
}

TEST_F(MoPatchUserTest, DoAnalysisFileDropsHeadersOnlyAtTheStart)
{
    MoPatchUser runner;
    // The length is given because the header ends in a zero byte, which a string built from the
    // bare literal would lose.
    const std::string whole("MOCP\0", 5);
    const std::string delta("MOXD\0", 5);
    const std::string rs("MORS\0", 5);
    // A copy block is 10 MiB: a header at that offset is content.
    std::string later(MoPatchUser::kAnalysisBlock, 'x');
    // The row using this puts another header in front. The leading one is dropped, and the one
    // exactly kAnalysisBlock bytes into the remaining data must survive.
    later += whole + "tail";
    const struct {
        const char* name;
        std::string input;
        std::string output;
        bool xdelta;
    } cases[] = {
        {"no header", "plain bytes", "plain bytes", false},
        {"whole file", whole + "content", "content", false},
        {"all three in order", whole + delta + rs + "payload", "payload", true},
        {"delta only", delta + "vcdiff", "vcdiff", true},
        {"out of order stays", delta + whole + "x", whole + "x", true},
        {"header at the next block", whole + later, later, false},
        {"empty", "", "", false},
    };
    // One runner serves all the rows, so the xdelta flag has to be worked out anew for each file:
    // the header-at-the-next-block row expects false right after a row that set it.
    for (const auto& c : cases) {
        WriteFile("in.bin", c.input);
        // Nothing in this test creates out/, so the call has to make the folder, and in later rows
        // it has to replace the earlier output completely.
        ASSERT_TRUE(runner.DoAnalysisFile("in.bin", "out/out.bin")) << c.name;
        EXPECT_EQ(ReadFile("out/out.bin"), c.output) << c.name;
        EXPECT_EQ(runner.UsesXdelta(), c.xdelta) << c.name;
    }
    EXPECT_FALSE(runner.DoAnalysisFile("missing.bin", "out/x.bin"));
    EXPECT_FALSE(runner.DoAnalysisFile("", "out/x.bin"));
}

TEST_F(MoPatchUserTest, UpdatedFilesKeepTheModeOfTheFilesTheyReplace)
{
    ::umask(022);
    WriteFile("game/bin/tool", "old tool");
    WriteFile("game/bin/setid", "old setid");
    ::chmod("game/bin/game.bin", 0755);
    ::chmod("game/bin/tool", 0750);
    ::chmod("game/bin/setid", 04755);
    KXPatchStepBuilder step("1.0", "1.1");
    AddUsualEntries(step);
    step.UpdateWhole("bin/tool", "new tool").UpdateWhole("bin/setid", "new setid", 2);
    WriteStep(step);

    MoPatchUser runner;
    Configure(runner, step);
    ASSERT_EQ(runner.UpdatePatchFile(), 0);
    auto mode = [](const char* path) {
        struct stat st {};
        return ::lstat(path, &st) == 0 ? st.st_mode & 07777 : 010000u;
    };
    EXPECT_EQ(ReadFile("game/bin/game.bin"), NewBinary());
    EXPECT_EQ(mode("game/bin/game.bin"), 0755u); // xdelta entry
    EXPECT_EQ(ReadFile("game/bin/tool"), "new tool");
    EXPECT_EQ(mode("game/bin/tool"), 0750u);  // whole-file entry
    EXPECT_EQ(mode("game/bin/setid"), 0755u); // LZMA-wrapped whole file, never set-id
    EXPECT_EQ(mode("game/new/added.txt"), 0644u);
}

TEST_F(MoPatchUserTest, WrongInstalledFileFailsBeforeTheGameChanges)
{
    // The delta was made from OldBinary(), so it does not fit this longer file, and the old MD5 in
    // the list no longer matches.
    WriteFile("game/bin/game.bin", OldBinary() + "local modification");
    const Tree before = Snapshot("game");
    KXPatchStepBuilder step("1.0", "1.1");
    AddUsualEntries(step);
    WriteStep(step);

    MoPatchUser runner;
    Configure(runner, step);
    EXPECT_EQ(runner.UpdatePatchFile(), MoPatchUser::kAnalysisFailed);
    EXPECT_EQ(Snapshot("game"), before);
    // The step's files survive a failure, so the same step can be tried again.
    EXPECT_TRUE(fs::exists(fs::path(kStep) / step.InfoName()));
    EXPECT_NE(Log().find("Analysis Error, mate md5 error file="), std::string::npos);
}

TEST_F(MoPatchUserTest, RunningGameStopsTheStepBeforeTheGameChanges)
{
    const Tree before = Snapshot("game");
    KXPatchStepBuilder step("1.0", "1.1");
    AddUsualEntries(step);
    WriteStep(step);

    MoPatchUser runner;
    Configure(runner, step);
    std::vector<int> states;
    runner.SetStateCallback([&](MO_PATCH_USER_STATE s) { states.push_back(s); });
    // True means that the game is running. The guard is asked after preparation and before the
    // copy, which is why state 2 is missing from the list below.
    runner.SetGameRunningGuard([](const char*) { return true; });
    EXPECT_EQ(runner.UpdatePatchFile(), MoPatchUser::kStopped);
    EXPECT_EQ(Snapshot("game"), before);
    EXPECT_EQ(states, (std::vector<int>{3, 0, 1}));
    EXPECT_NE(Log().find("MoPatchUser::UpdatePatchFile aborted game running guard appkey=1001"), std::string::npos);
}

TEST_F(MoPatchUserTest, StepKilledInTheCopyStageReachesItsVersionWhenRunAgain)
{
    const Tree before = Snapshot("game");
    // GameInfo.ini comes first in the list but is replaced last.
    KXPatchStepBuilder step("1.0", "1.1");
    step.UpdateGameInfo();
    AddUsualEntries(step);
    WriteStep(step);

    // Runs the step in a child process, because SIGKILL cannot be caught and would end the test
    // program itself. No destructor or cleanup code runs in the child, just as in a real sudden
    // stop.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        MoPatchUser runner;
        Configure(runner, step);
        bool copying = false;
        runner.SetStateCallback([&](MO_PATCH_USER_STATE s) { copying = s == MO_PATCH_STATE_COPY; });
        // Dies after the update and the delete are in place.
        runner.SetProgressCallback([&](int current, int) {
            if (copying && current == 3)
                raise(SIGKILL);
        });
        runner.UpdatePatchFile();
        // Reached only if the kill never happened. The parent then sees a normal exit and fails
        // its check, and _exit keeps the child from running the rest of the test program.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    Tree partial = before;
    partial["bin/game.bin"] = NewBinary();
    partial.erase("gone.txt");
    EXPECT_EQ(Snapshot("game"), partial);
    // The version is still the old one although files have changed, so the next run passes its
    // version check and does not take the game for finished.
    EXPECT_EQ(GameVersion(), "1.0");

    MoPatchUser again;
    Configure(again, step);
    // The rerun meets a file that is already new and one that is already deleted. It must accept
    // both as done, although neither matches the old state any more.
    ASSERT_EQ(again.UpdatePatchFile(), 0);
    Tree expected = UsualResult(before);
    // The file's text differs between the versions, so it is left out of the comparison and
    // checked through GameVersion() instead.
    expected.erase("GameInfo.ini");
    Tree after = Snapshot("game");
    after.erase("GameInfo.ini");
    EXPECT_EQ(after, expected);
    EXPECT_EQ(GameVersion(), "1.1");
    EXPECT_NE(Log().find("MoPatchUser::AnalysisFileUpdate already updated appkey=1001 path=bin/game.bin"),
              std::string::npos);
}

TEST_F(MoPatchUserTest, HostileEntriesFailWithNothingWrittenOutside)
{
    const std::string outside = (Root() / "outside.txt").string();
    // The length field says 17 + 64 = 81 bytes, which is the chunk's real size, so the length
    // gives no reason to refuse it. Only the unpacked size of 0xFFFFFFFF is out of bounds, and it
    // has to be refused without reserving that much memory.
    const std::string fourGiB = KXLzmaChunkHeader(0xFFFFFFFFu, 17 + 64, KXLzmaDefaultProps()) + std::string(64, 'A');
    const struct {
        const char* name;
        MoPatchFileEntry entry;
        std::string zipName;
        std::string bytes;
        int result;
    } cases[] = {
        {"parent path", {"../x", 1, 0, KXMd5Hex("x"), ""}, "x", "MOCPx", MoPatchUser::kPatchInfoUnusable},
        {"absolute path", {outside, 1, 0, KXMd5Hex("x"), ""}, "x", "MOCPx", MoPatchUser::kPatchInfoUnusable},
        {"delete outside", {"sub/../../keep.txt", 3, 0, "", ""}, "", "", MoPatchUser::kPatchInfoUnusable},
        {"zip entry leaving the folder", {"x", 1, 0, KXMd5Hex("x"), ""}, "../x", "MOCPx", MoPatchUser::kUnzipFailed},
        {"4 GiB LZMA claim", {"big.bin", 1, 0, KXMd5Hex("x"), ""}, "big.bin", fourGiB, MoPatchUser::kAnalysisFailed},
    };
    for (const auto& c : cases) {
        Reset();
        const Tree before = Snapshot("game");
        KXPatchStepBuilder step("1.0", "1.1");
        // An ordinary entry comes first, so the unchanged snapshot also proves that a good entry
        // is not installed when a later one is refused.
        step.Add("fine.txt", "fine").AddRaw(c.entry, c.zipName, c.bytes);
        WriteStep(step);

        MoPatchUser runner;
        Configure(runner, step);
        // Bad names in the list are refused as unusable information, a bad name inside the zip
        // fails while unpacking, and the oversized claim fails during preparation.
        EXPECT_EQ(runner.UpdatePatchFile(), c.result) << c.name;
        EXPECT_EQ(Snapshot("game"), before) << c.name;
        EXPECT_FALSE(fs::exists(Root() / "x")) << c.name;
        EXPECT_FALSE(fs::exists(Root() / "outside.txt")) << c.name;
        // "../x" in a package's own folder below Unzip would land exactly here, one level up.
        EXPECT_FALSE(fs::exists(fs::path(kWork) / "Unzip" / "x")) << c.name;
    }
}

TEST_F(MoPatchUserTest, RetriesClearOnlyTheFailingPackagesFolder)
{
    KXPatchStepBuilder step("1.0", "1.1");
    step.Add("first.txt", "first").NewPackage("broken.zip").Add("second.txt", "second");
    WriteStep(step);
    // Damage the second zip's data so that every attempt fails.
    const fs::path broken = fs::path(kStep) / "broken.zip";
    std::string bytes = ReadFile(broken);
    // A zip keeps its directory at the end, so cutting the file in half makes it unreadable. It
    // still exists, so the step gets past the check for missing packages and fails while
    // unpacking.
    bytes.resize(bytes.size() / 2);
    WriteFile(broken, bytes);

    MoPatchUser runner;
    Configure(runner, step);
    std::vector<uint32_t> sleeps;
    // Set after Configure, which would otherwise put the empty function back.
    runner.SetSleepFunction([&](uint32_t ms) { sleeps.push_back(ms); });
    EXPECT_EQ(runner.UpdatePatchFile(), MoPatchUser::kUnzipFailed);
    // Three attempts have two waits of 500 ms between them, and there is none after the last
    // failure.
    EXPECT_EQ(sleeps, (std::vector<uint32_t>{500, 500}));
    // The first package was unpacked into folder 0 before the second failed, and the retries must
    // not clear it.
    EXPECT_TRUE(fs::exists(fs::path(kWork) / "Unzip/0/first.txt"));
    const std::string log = Log();
    EXPECT_NE(log.find("TryUnzipPackageWithRetry retry appkey=1001 package=" + broken.string() + " attempt=2/3"),
              std::string::npos);
    EXPECT_NE(log.find("attempt=3/3"), std::string::npos);
    EXPECT_NE(log.find("TryUnzipPackageWithRetry exhausted appkey=1001 package=" + broken.string() + " attempts=3"),
              std::string::npos);
}

TEST_F(MoPatchUserTest, ChecksBeforeTheWork)
{
    const Tree before = Snapshot("game");
    KXPatchStepBuilder step("1.0", "1.1");
    AddUsualEntries(step);
    std::vector<MoPatchPackage> packages = WriteStep(step);

    const struct {
        const char* name;
        std::string oldVersion;
        bool removeZip;
        bool removeGameInfo;
        int result;
    } cases[] = {
        {"installed version differs", "0.9", false, false, MoPatchUser::kVersionMismatch},
        {"package zip missing", "1.0", true, false, MoPatchUser::kMissingOrFolderFailed},
        {"GameInfo.ini missing", "1.0", false, true, MoPatchUser::kGameInfoMissing},
        {"no versions", "", false, false, MoPatchUser::kPatchInfoUnusable},
    };
    // There is no Reset here: all rows share one game and one step folder. Each row therefore
    // saves what it may remove and puts it back, and the failing runs must not delete the step.
    for (const auto& c : cases) {
        const fs::path zip = fs::path(kStep) / packages[0].name;
        const std::string zipBytes = ReadFile(zip);
        const std::string gameInfo = ReadFile("game/GameInfo.ini");
        if (c.removeZip)
            fs::remove(zip);
        if (c.removeGameInfo)
            fs::remove("game/GameInfo.ini");
        MoPatchUser runner;
        Configure(runner, step);
        // Preloading lets a row give versions that differ from those in the information file. The
        // list is copied, since the next rows need it too.
        runner.SetPatchInfo(packages, c.oldVersion, "1.1");
        EXPECT_EQ(runner.UpdatePatchFile(), c.result) << c.name;
        WriteFile(zip, zipBytes);
        WriteFile("game/GameInfo.ini", gameInfo);
        EXPECT_EQ(Snapshot("game"), before) << c.name;
    }

    // A delete of a file that is already gone counts as done.
    fs::remove("game/gone.txt");
    MoPatchUser runner;
    Configure(runner, step);
    // Also shows that the refused runs left the step usable: this runner reads the information
    // file and completes from the same folder.
    EXPECT_EQ(runner.UpdatePatchFile(), 0);
    Tree expected = UsualResult(before);
    EXPECT_EQ(Snapshot("game"), expected);
}

TEST_F(MoPatchUserTest, AbortEventStopsBetweenEntries)
{
    const Tree before = Snapshot("game");
    KXPatchStepBuilder step("1.0", "1.1");
    AddUsualEntries(step);
    WriteStep(step);

    MoPatchUser runner;
    Configure(runner, step);
    KXEventHandle abort = KXCreateEvent(true);
    runner.SetAbortEvent(abort);
    // Limits the abort to the preparing stage, since unpacking reports its progress through the
    // same callback.
    bool analysing = false;
    runner.SetStateCallback([&](MO_PATCH_USER_STATE s) { analysing = s == MO_PATCH_STATE_ANALYSE; });
    runner.SetProgressCallback([&](int current, int) {
        // Set from inside the callback after the second of three entries, so the runner has to
        // notice the event before it goes on to the copy.
        if (analysing && current == 2)
            abort->Set();
    });
    EXPECT_EQ(runner.UpdatePatchFile(), MoPatchUser::kStopped);
    EXPECT_EQ(Snapshot("game"), before);
    EXPECT_NE(Log().find("MoPatchUser::UpdatePatchFile aborted during analyze appkey=1001"), std::string::npos);
}

// The staged result of an add or a whole-file update is held to md5New before the copy.
TEST_F(MoPatchUserTest, StagedResultOtherThanMd5NewFailsAndLeavesTheGame)
{
    const struct {
        const char* name;
        MoPatchFileEntry entry;
        std::string bytes;
    } cases[] = {
        {"add", {"new.txt", 1, 0, KXMd5Hex("what the list says"), ""}, "MOCPsomething else"},
        {"whole update", {"keep.txt", 2, 0, KXMd5Hex("what the list says"), KXMd5Hex("keep")}, "MOCPsomething else"},
    };
    // The whole-file row lists the correct MD5 of the installed "keep", so only the new content
    // can be the reason for its failure.
    for (const auto& c : cases) {
        Reset();
        const Tree before = Snapshot("game");
        KXPatchStepBuilder step("1.0", "1.1");
        // The bad entry stands between a good add and the version update, and neither of those may
        // reach the game either.
        step.Add("fine.txt", "fine").AddRaw(c.entry, c.entry.path, c.bytes).UpdateGameInfo();
        WriteStep(step);

        MoPatchUser runner;
        Configure(runner, step);
        // The mismatch is found on the prepared copy, so the failure is reported before any game
        // file is replaced.
        EXPECT_EQ(runner.UpdatePatchFile(), MoPatchUser::kAnalysisFailed) << c.name;
        EXPECT_EQ(Snapshot("game"), before) << c.name;
        EXPECT_EQ(GameVersion(), "1.0") << c.name;
    }
}

// A whole-file update carries the full checked content, so a game file that went missing
// is installed from it rather than failing the step.
TEST_F(MoPatchUserTest, WholeFileUpdateOfAMissingGameFileInstallsIt)
{
    // With no installed file there is nothing to compare with an old MD5. A delta could not be
    // applied here, but a whole file needs no base.
    fs::remove("game/keep.txt");
    KXPatchStepBuilder step("1.0", "1.1");
    step.UpdateWhole("keep.txt", "keep, version 1.1").UpdateGameInfo();
    WriteStep(step);

    MoPatchUser runner;
    Configure(runner, step);
    EXPECT_EQ(runner.UpdatePatchFile(), MoPatchUser::kOk);
    EXPECT_EQ(ReadFile("game/keep.txt"), "keep, version 1.1");
    // The version moves on as well, so the missing file did not leave the step half finished.
    EXPECT_EQ(GameVersion(), "1.1");
}
