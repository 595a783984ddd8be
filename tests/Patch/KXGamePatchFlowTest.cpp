/*
 * Runs the game patch flow end to end against a loopback server that serves the "server" folder of
 * the test's temporary directory. Tests publish an AutoPatch.ini history and the packages of a
 * step there, run the flow on the "game" folder, and compare result codes, file trees, log text
 * and recorded requests. The fixture's request carries callbacks that append to its vectors, so
 * phases, versions and aborts can be read after the call. Some tests go one layer down, to the
 * package downloader, or one up, to the engine facade.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Download/KXDownloadService.h"
#include "Engine/KXEngine.h"
#include "Patch/KXGamePatchFlow.h"
#include "Patch/KXPatchPackageDownloader.h"
#include "mo/MoVersionRepairInfo.h"
#include "support/KXLoopbackServer.h"
#include "support/KXPatchFixture.h"
#include "support/KXTempDir.h"
#include "support/KXTestData.h"

namespace fs = std::filesystem;
using namespace KXEngine;

namespace {

using Tree = std::map<std::string, std::string>;

std::string Version(const std::string& v, int lines)
{
    std::string bytes;
    for (int i = 0; i < lines; ++i)
        bytes += "v" + v + " line " + std::to_string(i) + "\n";
    return bytes;
}

class KXGamePatchFlowTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        m_server = std::make_unique<KXLoopbackServer>(1);
        // The folder is registered while still empty. Tests add or overwrite files below it later,
        // and the server answers with what is there at the time of the request.
        m_server->ServeFolder(Root() / "server");
        KXWriteGameInfo("game", "1.0");
        // These bytes must equal the old side of the delta in WriteFirstStep, or that step cannot
        // be applied.
        WriteFile("game/data/main.dat", Version("1.0", 3000));
        WriteFile("game/readme.txt", "read me");
        WriteFile("game/old.txt", "to be removed");

        m_request.appkey = L"1001";
        m_request.installPath = L"game";
        m_request.baseUrl1 = Wide(m_server->MirrorUrl(1));
        m_request.retryCount = 1;
        // The callbacks capture the fixture, not the request, so a copy of m_request handed to an
        // engine still reports into the same vectors.
        m_request.onWorkPhase = [this](KXEngineWorkPhase phase) { m_phases.push_back(static_cast<int>(phase)); };
        m_request.onVersionInfo = [this](const KXEngineVersionInfo& v) { m_versions.push_back(v); };
        m_request.onAborted = [this](const char* name) { m_aborted.push_back(name); };
    }

    void TearDown() override
    {
        // The server stops before the base class tears down, since the folder it serves lies below
        // Root().
        m_server.reset();
        KXTempDirTest::TearDown();
    }

    // Widens char by char, which is right for ASCII text only.
    static std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

    // Each pair is a from-version and a to-version, and "now" is the version the server claims to
    // be at. The pairs may come in any order, as the chain is found by linking versions.
    void WriteHistory(const std::string& now, const std::vector<std::pair<std::string, std::string>>& patches)
    {
        WriteFile("server/AutoPatch/AutoPatch.ini", KXAutoPatchIniText(now, patches));
    }

    // The step 1.0 -> 1.1: an xdelta update, a delete, an add and the new GameInfo.ini.
    void WriteFirstStep()
    {
        KXPatchStepBuilder step("1.0", "1.1");
        step.UpdateDelta("data/main.dat", Version("1.0", 3000), Version("1.1", 3000))
            .Delete("old.txt")
            .NewPackage("extra.zip")
            .Add("bin/added.txt", "added in 1.1")
            .UpdateGameInfo();
        step.Write("server");
    }

    // Keys are paths relative to dir with forward slashes. Only regular files are recorded, so an
    // empty folder left behind does not show, and a missing dir throws.
    static Tree Snapshot(const fs::path& dir)
    {
        Tree tree;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            if (e.is_regular_file())
                tree[fs::relative(e.path(), dir).generic_string()] = ReadFile(e.path());
        }
        return tree;
    }

    // Reads the version back from disk with a fresh object. The fallback text equals no version,
    // so an unreadable file fails the comparison and shows why.
    static std::string GameVersion()
    {
        MoVersionRepairInfo info;
        return info.InputVersionFromProfile("game/GameInfo.ini") ? info.GetVersion() : "(unreadable)";
    }

    // The length test must come first: with a path shorter than the suffix the subtraction would
    // wrap and compare would throw. A leading slash in the suffix pins the whole file name, so
    // "/b.zip" does not count "ab.zip".
    size_t RequestsFor(const std::string& suffix) const
    {
        size_t count = 0;
        for (const auto& r : m_server->Requests())
            count += r.method == "GET" && r.path.size() >= suffix.size() &&
                     r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0;
        return count;
    }

    std::string Log() { return ReadFile("Launch.log"); }

    std::unique_ptr<KXLoopbackServer> m_server;
    KXDownloadService m_service;
    KXEngineRequest m_request;
    std::vector<int> m_phases;
    std::vector<KXEngineVersionInfo> m_versions;
    std::vector<std::string> m_aborted;
};

} // namespace

TEST_F(KXGamePatchFlowTest, OneStepChangesExactlyItsFilesAndLeavesNoWorkFolder)
{
    WriteHistory("1.1", {{"1.0", "1.1"}});
    WriteFirstStep();
    // The expectation starts from the tree before the run and gets just the step's three changes,
    // so a change to an untouched file such as readme.txt fails too.
    Tree expected = Snapshot("game");
    expected["data/main.dat"] = Version("1.1", 3000);
    expected.erase("old.txt");
    expected["bin/added.txt"] = "added in 1.1";

    EXPECT_EQ(KXGamePatchFlow::CheckNeeded(m_request, &m_service), KXEngineResult::UpdateNeeded);
    ASSERT_EQ(KXGamePatchFlow::Run(m_request, &m_service), KXEngineResult::Success);

    EXPECT_EQ(GameVersion(), "1.1");
    Tree after = Snapshot("game");
    // The new GameInfo.ini text is not built here, so it is left out on both sides; GameVersion
    // has already checked what matters in it.
    after.erase("GameInfo.ini");
    expected.erase("GameInfo.ini");
    EXPECT_EQ(after, expected);
    EXPECT_FALSE(fs::exists("temp_game_patch/1001/TempUpdata"));
    EXPECT_FALSE(fs::exists("temp_game_patch/1001/AutoPatch_1.0_1.1"));
    EXPECT_FALSE(fs::exists("TempUpdata"));
    // Checking, downloading, then the runner's start, unzip, analyse and copy.
    EXPECT_EQ(m_phases, (std::vector<int>{5, 6, 8, 8, 7, 8, 9}));
    // The vectors also cover the CheckNeeded call before Run. One entry therefore means that
    // checking alone reports no version and that a single step reports once.
    ASSERT_EQ(m_versions.size(), 1u);
    EXPECT_EQ(m_versions[0].localVersion, L"1.0");
    EXPECT_EQ(m_versions[0].serverVersion, L"1.1");
    EXPECT_EQ(m_versions[0].patchFrom, L"1.0");
    EXPECT_EQ(m_versions[0].patchTo, L"1.1");
    // At the server version the two entry points answer differently: CheckNeeded returns
    // NoUpdateNeeded, while Run finds an empty patch list and counts that as Success.
    EXPECT_EQ(KXGamePatchFlow::CheckNeeded(m_request, &m_service), KXEngineResult::NoUpdateNeeded);
    EXPECT_EQ(KXGamePatchFlow::Run(m_request, &m_service), KXEngineResult::Success);
    EXPECT_NE(Log().find("KXGamePatchFlow::Run empty patchList appkey=1001 local=1.1 server=1.1"), std::string::npos);
}

TEST_F(KXGamePatchFlowTest, TwoChainedStepsThroughTheFacade)
{
    // The newer step is listed first, so running in file order would apply 1.1 -> 1.2 to a 1.0
    // game.
    WriteHistory("1.2", {{"1.1", "1.2"}, {"1.0", "1.1"}});
    WriteFirstStep();
    KXPatchStepBuilder second("1.1", "1.2");
    // This step builds on the result of the first: its delta expects the 1.1 text, and it deletes
    // the file that the first step added.
    second.UpdateDelta("data/main.dat", Version("1.1", 3000), Version("1.2", 3100))
        .Delete("bin/added.txt")
        .UpdateGameInfo();
    second.Write("server");

    CKXEngine engine;
    engine.SetRequest(m_request);
    EXPECT_EQ(engine.CheckUpdateNeeded(0), KXEngineResult::UpdateNeeded);
    ASSERT_EQ(engine.DoUpdate(0), KXEngineResult::Success);
    EXPECT_EQ(GameVersion(), "1.2");
    EXPECT_EQ(ReadFile("game/data/main.dat"), Version("1.2", 3100));
    EXPECT_FALSE(fs::exists("game/bin/added.txt"));
    EXPECT_FALSE(fs::exists("game/old.txt"));
    // One report per step. The second starts at local version 1.1, so the version moves on between
    // steps and is not fixed at the start of the update.
    ASSERT_EQ(m_versions.size(), 2u);
    EXPECT_EQ(m_versions[1].localVersion, L"1.1");
    EXPECT_EQ(m_versions[1].patchTo, L"1.2");
    EXPECT_EQ(engine.CheckUpdateNeeded(0), KXEngineResult::NoUpdateNeeded);
}

TEST_F(KXGamePatchFlowTest, CancelBeforeTheRunIsHonoured)
{
    WriteHistory("1.1", {{"1.0", "1.1"}});
    WriteFirstStep();
    const Tree before = Snapshot("game");
    // Nothing sets the event later, so it has to count as a cancel from the start. The run must
    // notice it before its first request, even the one for AutoPatch.ini.
    m_request.abortEvent = KXCreateEvent(true, true);
    EXPECT_EQ(KXGamePatchFlow::Run(m_request, &m_service), KXEngineResult::Aborted);
    EXPECT_EQ(m_aborted, (std::vector<std::string>{"patchGame"}));
    EXPECT_TRUE(m_server->Requests().empty());
    EXPECT_EQ(Snapshot("game"), before);
}

TEST_F(KXGamePatchFlowTest, StepThatMissesItsVersionFails)
{
    // The step changes files but leaves GameInfo.ini at 1.0.
    WriteHistory("1.1", {{"1.0", "1.1"}});
    KXPatchStepBuilder step("1.0", "1.1");
    step.Add("bin/added.txt", "added");
    step.Write("server");
    // Applying all files is not enough. The version is read again after the step, and 1.0 instead
    // of 1.1 makes the step a failure.
    EXPECT_EQ(KXGamePatchFlow::Run(m_request, &m_service), KXEngineResult::PatchFailed);
    EXPECT_NE(Log().find("KXPatchApplier::Apply version not reached appkey=1001 1.0->1.1 got=1.0"), std::string::npos);
}

TEST_F(KXGamePatchFlowTest, WorkFolderLivesUnderTheTemporaryRoot)
{
    WriteHistory("1.1", {{"1.0", "1.1"}});
    WriteFirstStep();
    // The download still succeeds but the delta no longer fits, so the run fails with its work
    // folder in use. The step's delete and add must not reach the game either.
    WriteFile("game/data/main.dat", "not the file the delta expects");
    const Tree before = Snapshot("game");
    m_request.tempDir = L"work_tmp";
    EXPECT_EQ(KXGamePatchFlow::Run(m_request, &m_service), KXEngineResult::PatchFailed);
    EXPECT_EQ(Snapshot("game"), before);
    // A given tempDir replaces the whole default root, appkey level included: work_tmp/TempUpdata,
    // not work_tmp/1001/TempUpdata. After a failure the staging and step folders stay, whereas a
    // successful run removes them.
    EXPECT_TRUE(fs::exists("work_tmp/TempUpdata"));
    EXPECT_TRUE(fs::exists("work_tmp/AutoPatch_1.0_1.1/patchinfo_1.0_1.1.ini"));
    EXPECT_FALSE(fs::exists("TempUpdata"));
}

TEST_F(KXGamePatchFlowTest, FailuresBeforeAnyStep)
{
    // No GameInfo.ini, then an AutoPatch.ini without VersionNow, then none on the server.
    fs::rename("game/GameInfo.ini", "GameInfo.saved");
    EXPECT_EQ(KXGamePatchFlow::CheckNeeded(m_request, &m_service), KXEngineResult::LocalVersionFailed);
    EXPECT_EQ(KXGamePatchFlow::Run(m_request, &m_service), KXEngineResult::LocalVersionFailed);
    fs::rename("GameInfo.saved", "game/GameInfo.ini");

    // A file that cannot be fetched and a file that was fetched without a usable version give
    // different results; the next lines turn the first case into the second.
    EXPECT_EQ(KXGamePatchFlow::CheckNeeded(m_request, &m_service), KXEngineResult::ServerVersionFailed);
    WriteFile("server/AutoPatch/AutoPatch.ini", "[PatchHistory]\r\nVersionNow=\r\nPatchNum=0\r\n");
    EXPECT_EQ(KXGamePatchFlow::CheckNeeded(m_request, &m_service), KXEngineResult::ParseServerVersionFailed);
    EXPECT_EQ(KXGamePatchFlow::Run(m_request, &m_service), KXEngineResult::ParseServerVersionFailed);

    // The only step starts at 1.1 and the game is at 1.0, so no chain can begin.
    WriteHistory("1.5", {{"1.1", "1.5"}});
    EXPECT_EQ(KXGamePatchFlow::Run(m_request, &m_service), KXEngineResult::PatchListFailed);

    KXEngineRequest bad = m_request;
    bad.installPath.clear();
    EXPECT_EQ(KXGamePatchFlow::Run(bad, &m_service), KXEngineResult::Unknown);
    EXPECT_EQ(KXGamePatchFlow::Run(m_request, nullptr), KXEngineResult::Unknown);
    bad = m_request;
    // The appkey is a folder level of the default work path, so one that climbs out of it is
    // refused like a missing argument.
    bad.appkey = L"../1001";
    EXPECT_EQ(KXGamePatchFlow::CheckNeeded(bad, &m_service), KXEngineResult::Unknown);
    // "(nil)" is how glibc prints a null pointer, so this text is tied to that platform.
    EXPECT_NE(Log().find("KXGamePatchFlow::Run invalid args downloadService=(nil) appkey=1001 path=game"),
              std::string::npos);
}

TEST_F(KXGamePatchFlowTest, PatchInformationMustFitTheStep)
{
    KXPatchStepBuilder step("1.0", "1.1");
    step.Add("a.txt", "a");
    const std::vector<MoPatchPackage> packages = step.Write("server");
    const std::string info = "server/" + step.RemoteFolder() + "/" + step.InfoName();
    const KXPatchStep patchStep = KXPatchStep::Make(L"1.0", L"1.1");

    // Each copy spoils a single field of an otherwise good list, so a refusal can only come from
    // that field.
    std::vector<MoPatchPackage> badName = packages;
    badName[0].name = "../escape.zip";
    std::vector<MoPatchPackage> badEntry = packages;
    badEntry[0].files[0].path = "/etc/x";
    const struct {
        const char* name;
        std::string text;
        KXEngineResult result;
    } cases[] = {
        {"other versions", KXPatchInfoText("1.0", "1.2", packages), KXEngineResult::VersionMismatch},
        {"no packages", KXPatchInfoText("1.0", "1.1", {}), KXEngineResult::PatchListFailed},
        {"package name leaving the folder", KXPatchInfoText("1.0", "1.1", badName), KXEngineResult::PatchListFailed},
        {"entry path leaving the game", KXPatchInfoText("1.0", "1.1", badEntry), KXEngineResult::PatchListFailed},
        {"fits", KXPatchInfoText("1.0", "1.1", packages), KXEngineResult::Success},
    };
    // The file on the server is rewritten for each case. The last case is accepted, which shows
    // that the refusals before it come from the text and not from the setup.
    for (const auto& c : cases) {
        KXWriteInfoFile(info, c.text, true);
        KXPatchPackageDownloader downloader(&m_service, m_request);
        std::wstring infoPath;
        std::vector<MoPatchPackage> got;
        EXPECT_EQ(downloader.DownloadPatchInfo(patchStep, L"step", infoPath, got), c.result) << c.name;
        // The path is filled in even when the content is refused. The package list is not: it
        // stays empty on failure, so a caller cannot go on with half a list.
        EXPECT_EQ(infoPath, L"step/patchinfo_1.0_1.1.ini");
        EXPECT_EQ(got.empty(), c.result != KXEngineResult::Success) << c.name;
    }
    // "step/../escape.zip" would end up here.
    EXPECT_FALSE(fs::exists("escape.zip"));
}

TEST_F(KXGamePatchFlowTest, PackagesAlreadyThereAreNotDownloadedAgain)
{
    KXPatchStepBuilder step("1.0", "1.1");
    step.Add("a.txt", std::string(5000, 'a')).NewPackage("b.zip").Add("b.txt", std::string(7000, 'b'));
    std::vector<MoPatchPackage> packages = step.Write("server");
    step.WritePackages("step");
    const KXPatchStep patchStep = KXPatchStep::Make(L"1.0", L"1.1");
    // Progress counts the sizes of the zip files, not the 5000 and 7000 bytes packed in them.
    const int64_t total = packages[0].size + packages[1].size;

    std::vector<std::pair<int64_t, int64_t>> bytes;
    m_request.onDownloadProgress = [&](const KXDownloadProgress& p) { bytes.emplace_back(p.bytesDone, p.bytesTotal); };
    KXPatchPackageDownloader downloader(&m_service, m_request);
    EXPECT_EQ(downloader.DownloadPackages(patchStep, L"step", packages), KXEngineResult::Success);
    EXPECT_EQ(RequestsFor(".zip"), 0u);
    // Packages found on disk count as done although no byte was transferred: a report at the
    // start, one after the first package and one at the total.
    EXPECT_EQ(bytes, (std::vector<std::pair<int64_t, int64_t>>{{0, total}, {packages[0].size, total}, {total, total}}));

    // A wrong local copy is fetched again; a server copy that misses the MD5 fails with 5
    // and replaces nothing.
    WriteFile("step/b.zip", "damaged");
    bytes.clear();
    EXPECT_EQ(downloader.DownloadPackages(patchStep, L"step", packages), KXEngineResult::Success);
    EXPECT_EQ(RequestsFor("/b.zip"), 1u);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), std::make_pair(total, total));
    for (const auto& [done, all] : bytes)
        EXPECT_LE(done, all);

    const std::string good = ReadFile("step/b.zip");
    // Now neither the local file nor the server's copy matches. The local mismatch triggers one
    // more fetch, taking the count from 1 to 2, and the fetched copy then fails the same check.
    packages[1].md5 = KXMd5Hex("something else");
    EXPECT_EQ(downloader.DownloadPackages(patchStep, L"step", packages), KXEngineResult::Md5Failed);
    EXPECT_EQ(RequestsFor("/b.zip"), 2u);
    EXPECT_EQ(ReadFile("step/b.zip"), good);

    // An empty MD5 takes whatever file is there.
    WriteFile("step/b.zip", "anything");
    // Without an MD5 the size is not compared either, as these 8 bytes are no match for the listed
    // zip size.
    packages[1].md5.clear();
    EXPECT_EQ(downloader.DownloadPackages(patchStep, L"step", packages), KXEngineResult::Success);
    EXPECT_EQ(ReadFile("step/b.zip"), "anything");
}

// Reports while packages are fetched count the packages before plus this file's bytes.
TEST_F(KXGamePatchFlowTest, DownloadedPackagesReportBytesThatNeverGoBack)
{
    KXPatchStepBuilder step("1.0", "1.1");
    // Random bytes hardly compress, so both packages stay large enough to give reports during the
    // transfer.
    step.Add("a.txt", KXRandomBytes(600000, 5)).NewPackage("b.zip").Add("b.txt", KXRandomBytes(200000, 7));
    const std::vector<MoPatchPackage> packages = step.Write("server");
    const KXPatchStep patchStep = KXPatchStep::Make(L"1.0", L"1.1");
    const int64_t total = packages[0].size + packages[1].size;

    std::vector<std::pair<int64_t, int64_t>> bytes;
    m_request.onDownloadProgress = [&](const KXDownloadProgress& p) { bytes.emplace_back(p.bytesDone, p.bytesTotal); };
    KXPatchPackageDownloader downloader(&m_service, m_request);
    ASSERT_EQ(downloader.DownloadPackages(patchStep, L"step", packages), KXEngineResult::Success);
    EXPECT_EQ(RequestsFor(".zip"), 2u);

    // Packages already on disk give just three reports: start, first package done, total. A fourth
    // has to come from within a transfer.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes.front(), std::make_pair(int64_t{0}, total));
    EXPECT_EQ(bytes.back(), std::make_pair(total, total));
    // The second package's own reports start above the first package's size.
    EXPECT_NE(std::find(bytes.begin(), bytes.end(), std::make_pair(packages[0].size, total)), bytes.end());
    // Equal neighbours are allowed, steps back are not, and the total stays fixed from the first
    // report on.
    for (size_t i = 1; i < bytes.size(); ++i) {
        EXPECT_GE(bytes[i].first, bytes[i - 1].first) << i;
        EXPECT_EQ(bytes[i].second, total) << i;
    }
    // With packages of 600 and 200 bytes, 50 bytes into the second must read 650, not 50. If the
    // boundary report were missing this loop would be empty, which the check above already
    // catches.
    const auto firstDone = std::find(bytes.begin(), bytes.end(), std::make_pair(packages[0].size, total));
    for (auto it = firstDone; it != bytes.end(); ++it)
        EXPECT_GE(it->first, packages[0].size);
}

// Update mode 1 brings a game up to date by the repair's file list, any other by the patch
// chain; what each fetches first tells them apart.
TEST_F(KXGamePatchFlowTest, DoUpdateOfAGameRepairsInModeOneAndPatchesOtherwise)
{
    // The server is at the game's own version and lists no steps, so the patch route has nothing
    // to apply after reading the history.
    WriteHistory("1.0", {});
    for (int mode : {0, 1, 2}) {
        m_server->ClearRequests();
        CKXEngine engine;
        KXEngineRequest request = m_request;
        request.updateMode = mode;
        engine.SetRequest(request);
        // The result is ignored, because no repair files are published here; the requests alone
        // show which route was taken.
        engine.DoUpdate(0);
        size_t patchHistory = 0;
        size_t repairVersion = 0;
        for (const auto& r : m_server->Requests()) {
            patchHistory += r.path.find("/AutoPatch/AutoPatch.ini") != std::string::npos;
            repairVersion += r.path.find("/GameVersion/") != std::string::npos;
        }
        // Comparing both counters with the mode also fails a run that takes both routes or
        // neither.
        EXPECT_EQ(patchHistory > 0, mode != 1) << mode;
        EXPECT_EQ(repairVersion > 0, mode == 1) << mode;
    }
}
