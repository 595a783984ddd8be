#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Download/AutoDownload_CurlEx.h"
#include "Download/KXDownloadTask.h"
#include "Engine/KXEngine.h"
#include "Repair/KXRepairFlow.h"
#include "common/KXStringUtil.h"
#include "platform/fs/KXFileSystem.h"
#include "support/KXLoopbackServer.h"
#include "support/KXServerFixture.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;
using namespace KXEngine;

namespace KXEngine {
// Test names and failure lines show the scenario by name.
void PrintTo(KXRepairScenario scenario, std::ostream* os)
{
    *os << KXRepairScenarioName(scenario);
}
} // namespace KXEngine

namespace {

// Version 1.0.4 of a folder and version 1.0.5 on the server: a.txt unchanged, sub\b.bin
// changed, c.dat gone, d/new.txt new; the launcher program, which every launcher list
// names, unchanged.
const KXFixtureFiles kOld = {
    {"KXLauncher", "launcher program"}, {"a.txt", "alpha"}, {"sub\\b.bin", "beta"}, {"c.dat", "gamma"}};
const KXFixtureFiles kNew = {
    {"KXLauncher", "launcher program"}, {"a.txt", "alpha"}, {"sub\\b.bin", "beta, changed"}, {"d/new.txt", "delta"}};

// Kept apart from the parameterised class so that tests of one scenario can use the same setup
// without running four times.
class KXRepairFlowTestBase : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        server = std::make_unique<KXLoopbackServer>();
        server->ServeFolder(ServerRoot());
        request.appkey = L"1001";
        request.installPath = (Root() / "game").wstring();
        request.baseUrl1 = Utf8StringToCString(server->MirrorUrl(1));
        request.baseUrl2 = Utf8StringToCString(server->MirrorUrl(2));
        request.baseUrl3 = Utf8StringToCString(server->MirrorUrl(3));
        request.retryCount = 1;
        request.updateMode = 1;
        // Created once per test and shared by the engines through the request. It stays signalled
        // until Reset(), so a cancelled test that goes on has to reset it.
        request.abortEvent = KXCreateEvent(true);
    }
    void TearDown() override
    {
        // The hook is set through a static call and so outlives the fixture, while the test's
        // lambda refers to local variables of that test. Clearing it here covers a test that ends
        // early.
        KXFileSystem::SetFaultHook(nullptr);
        server.reset();
        KXTempDirTest::TearDown();
    }

    fs::path ServerRoot() const { return Root() / "server"; }
    // Both roots are passed on and the scenario decides which counts: game repair works in "game"
    // below Root(), while the launcher update keeps its list directly in Root().
    fs::path RepairDir(KXRepairScenario s) const { return KXLocalRepairDir(s, Root(), Root() / "game"); }
    fs::path ListPath(KXRepairScenario s) const { return KXLocalListPath(s, Root(), Root() / "game"); }
    // Tells the two list formats apart. JSON lists carry the version inside and need no version
    // file; the other two scenarios read a version file first and then an INI list.
    static bool IsJson(KXRepairScenario s)
    {
        return s == KXRepairScenario::BaseResource || s == KXRepairScenario::GameResource;
    }

    // A new engine per call means that a result cannot come from something remembered by an
    // earlier call.
    KXEngineResult Check(KXRepairScenario s)
    {
        CKXEngine engine;
        engine.SetRequest(request);
        return engine.CheckUpdateNeeded(static_cast<int>(s));
    }
    KXEngineResult Run(KXRepairScenario s)
    {
        CKXEngine engine;
        engine.SetRequest(request);
        // Game repair has its own entry point, while the other scenarios share DoUpdate() and are
        // told apart by number.
        return s == KXRepairScenario::GameRepair ? engine.DoRepair() : engine.DoUpdate(static_cast<int>(s));
    }
    KXEngineResult Verify(KXRepairScenario s)
    {
        // Game repair is verified by calling the flow directly, the others through the engine.
        if (s == KXRepairScenario::GameRepair)
            return KXRepairFlow::VerifyLocal(s, request);
        CKXEngine engine;
        engine.SetRequest(request);
        return engine.VerifyLocalResources(static_cast<int>(s));
    }

    // The file of a list path below the scenario's folder.
    fs::path Local(KXRepairScenario s, std::string listPath) const
    {
        // The path is taken by value because it is changed here. Without this step a backslash
        // would be an ordinary character of a POSIX file name, and "sub\b.bin" would name one file
        // instead of a file in "sub".
        for (char& c : listPath) {
            if (c == '\\')
                c = '/';
        }
        return RepairDir(s) / listPath;
    }

    // GET paths below the mirrors, without the mirror prefix.
    std::vector<std::string> Fetched() const
    {
        std::vector<std::string> out;
        // Covers all requests since the last ClearRequests(), including those made by Check(), so
        // a test that is interested in Run() alone clears them first.
        for (const auto& r : server->Requests()) {
            if (r.method == "GET")
                out.push_back(r.path.substr(r.path.find('/', 1) + 1));
        }
        return out;
    }

    std::string Log() { return ReadFile("Launch.log"); }

    std::unique_ptr<KXLoopbackServer> server;
    KXEngineRequest request;
};

class KXRepairFlowTest : public KXRepairFlowTestBase, public ::testing::WithParamInterface<KXRepairScenario> {
protected:
    KXRepairScenario S() const { return GetParam(); }

    // Looks at the listed files and nothing else. Extra files go unnoticed, so tests about
    // deletion check the obsolete path themselves.
    void ExpectFolderHolds(const KXFixtureFiles& files)
    {
        for (const KXFixtureFile& f : files)
            EXPECT_EQ(ReadFile(Local(S(), f.path)), f.bytes) << f.path;
    }
};

// GoogleTest takes this text as part of the test name, so it may hold only letters, digits and
// underscores and must differ between scenarios.
std::string ScenarioName(const ::testing::TestParamInfo<KXRepairScenario>& info)
{
    return KXRepairScenarioName(info.param);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Scenarios, KXRepairFlowTest,
                         ::testing::Values(KXRepairScenario::GameRepair, KXRepairScenario::LauncherUpdate,
                                           KXRepairScenario::BaseResource, KXRepairScenario::GameResource),
                         ScenarioName);

TEST_P(KXRepairFlowTest, CheckNeededComparesTheLocalAndTheServerVersion)
{
    EXPECT_EQ(Check(S()), KXEngineResult::LocalVersionFailed); // no local list

    KXWriteLocalFolder(S(), Root(), Root() / "game", "1.0.5", kOld);
    EXPECT_EQ(Check(S()), KXEngineResult::ServerVersionFailed); // nothing on the server

    KXWriteServerTree(ServerRoot(), S(), "1.0.5", kNew);
    EXPECT_EQ(Check(S()), KXEngineResult::NoUpdateNeeded);
    KXWriteServerTree(ServerRoot(), S(), "1.0.6", kNew);
    EXPECT_EQ(Check(S()), KXEngineResult::UpdateNeeded);

    request.abortEvent->Set();
    EXPECT_EQ(Check(S()), KXEngineResult::Aborted);
    request.abortEvent->Reset();

    KXWriteLocalFolder(S(), Root(), Root() / "game", "", kOld); // a list without a version
    EXPECT_EQ(Check(S()), KXEngineResult::LocalVersionFailed);
}

TEST_P(KXRepairFlowTest, VersionsCompareWithoutByteOrderMarkAndBlanks)
{
    KXWriteLocalFolder(S(), Root(), Root() / "game", "1.0.5", kOld);
    if (IsJson(S())) {
        KXWriteServerTree(ServerRoot(), S(), " 1.0.5\t", kNew);
    } else {
        KXWriteServerTree(ServerRoot(), S(), "1.0.5", kNew);
        KXWriteFixtureBytes(ServerRoot() / KXServerLayoutOf(S(), "").versionFile, "\xEF\xBB\xBF"
                                                                                  "1.0.5\r\n\r\n");
    }
    EXPECT_EQ(Check(S()), KXEngineResult::NoUpdateNeeded);
    // The trimmed version also names the server folder.
    EXPECT_EQ(Run(S()), KXEngineResult::Success);
    ExpectFolderHolds(kNew);
}

// A missing local list is an error for Check() but a normal start for Run(), which then treats
// each server entry as new.
TEST_P(KXRepairFlowTest, RunFromAnEmptyFolderFetchesEverything)
{
    KXWriteServerTree(ServerRoot(), S(), "1.0.5", kNew);
    std::vector<KXEngineVersionInfo> versions;
    request.onVersionInfo = [&](const KXEngineVersionInfo& v) { versions.push_back(v); };
    EXPECT_EQ(Run(S()), KXEngineResult::Success);
    ExpectFolderHolds(kNew);
    // The server's list is stored byte for byte, in whatever form it was served.
    EXPECT_EQ(ReadFile(ListPath(S())), ReadFile(ServerRoot() / KXServerLayoutOf(S(), "1.0.5").listPath));
    // Stops the test here if the count is off, since the next lines index the first element.
    ASSERT_EQ(versions.size(), 1u);
    // The dash is what gets reported when there is no local version.
    EXPECT_EQ(versions[0].localVersion, L"-");
    EXPECT_EQ(versions[0].serverVersion, L"1.0.5");

    server->ClearRequests();
    EXPECT_EQ(Check(S()), KXEngineResult::NoUpdateNeeded);
    EXPECT_EQ(Verify(S()), KXEngineResult::Success);
}

TEST_P(KXRepairFlowTest, RunReplacesChangedDeletesObsoleteAndKeepsUnlistedFiles)
{
    KXWriteLocalFolder(S(), Root(), Root() / "game", "1.0.4", kOld);
    KXWriteFixtureBytes(Local(S(), "unlisted.txt"), "mine");
    KXWriteServerTree(ServerRoot(), S(), "1.0.5", kNew);
    EXPECT_EQ(Check(S()), KXEngineResult::UpdateNeeded);

    // Check() has just fetched from the server as well; without this its requests would mix with
    // those of Run().
    server->ClearRequests();
    EXPECT_EQ(Run(S()), KXEngineResult::Success);
    ExpectFolderHolds(kNew);
    EXPECT_FALSE(fs::exists(Local(S(), "c.dat")));
    EXPECT_EQ(ReadFile(Local(S(), "unlisted.txt")), "mine");

    // The folder comes from the server layout because some scenarios have the version in it.
    const std::string folder = KXServerLayoutOf(S(), "1.0.5").filesFolder;
    const std::vector<std::string> fetched = Fetched();
    auto wasFetched = [&](const std::string& p) {
        return std::find(fetched.begin(), fetched.end(), folder + "/" + p) != fetched.end();
    };
    EXPECT_FALSE(wasFetched("a.txt"));
    EXPECT_TRUE(wasFetched("sub/b.bin"));
    EXPECT_TRUE(wasFetched("d/new.txt"));
    EXPECT_EQ(Check(S()), KXEngineResult::NoUpdateNeeded);
}

TEST_P(KXRepairFlowTest, CancelInTheMiddleKeepsTheOldListAndTheNextRunResumes)
{
    KXWriteLocalFolder(S(), Root(), Root() / "game", "1.0.4", kOld);
    const std::string oldList = ReadFile(ListPath(S()));
    KXWriteServerTree(ServerRoot(), S(), "1.0.5", kNew);
    // Files count 1 (delete c.dat), 2 (KXLauncher matches), 3 (a.txt matches), 4 (d/new.txt),
    // 5 (sub\b.bin).
    request.onDownloadProgress = [](const KXDownloadProgress&) {};
    request.onFileProgress = [this](int index, int) {
        if (index == 4)
            request.abortEvent->Set();
    };
    EXPECT_EQ(Run(S()), KXEngineResult::Aborted);
    EXPECT_EQ(ReadFile(ListPath(S())), oldList);
    EXPECT_FALSE(fs::exists(Local(S(), "d/new.txt")));
    EXPECT_NE(Log().find("KXFileListSync::Run download aborted file=d/new.txt"), std::string::npos);

    // The owner resets the event for the next piece of work.
    request.abortEvent->Reset();
    request.onFileProgress = nullptr;
    EXPECT_EQ(Check(S()), KXEngineResult::UpdateNeeded);
    EXPECT_EQ(Run(S()), KXEngineResult::Success);
    ExpectFolderHolds(kNew);
}

TEST_P(KXRepairFlowTest, CancelSignalledBeforeTheRunIsHonoured)
{
    KXWriteLocalFolder(S(), Root(), Root() / "game", "1.0.4", kOld);
    KXWriteServerTree(ServerRoot(), S(), "1.0.5", kNew);
    request.abortEvent->Set();
    EXPECT_EQ(Run(S()), KXEngineResult::Aborted);
    // Not even the version is requested once the event is set.
    EXPECT_TRUE(Fetched().empty());
    ExpectFolderHolds(kOld);
}

// An empty server list taken at its word would make every listed local file obsolete and empty the
// folder. It has to fail before the sync instead.
TEST_P(KXRepairFlowTest, AnEmptyServerListFailsAndDeletesNothing)
{
    KXWriteLocalFolder(S(), Root(), Root() / "game", "1.0.4", kOld);
    const std::string oldList = ReadFile(ListPath(S()));
    std::vector<std::string> lists;
    if (IsJson(S())) {
        // Three ways to end up without a usable entry: no list at all, an empty one, and a single
        // entry with a negative size. The INI texts below do the same with a count of zero and
        // with broken rows.
        lists = {"{\"version\":\"1.0.5\"}", "{\"version\":\"1.0.5\",\"filelist\":[]}",
                 "{\"version\":\"1.0.5\",\"filelist\":[{\"fileName\":\"a.txt\",\"size\":-1}]}"};
    } else {
        lists = {"[Version]\nVersion=1.0.5\n[FileList]\nFileCount=0\n",
                 "[Version]\nVersion=1.0.5\n[FileList]\nFileCount=3\nF1=a.txt,,,5,0\nF2=broken\n"};
    }
    for (const std::string& list : lists) {
        SCOPED_TRACE(list);
        // The last argument replaces the generated list text, so the server delivers exactly this
        // list.
        KXWriteServerTree(ServerRoot(), S(), "1.0.5", {}, KXListCipher::Enciphered, list);
        EXPECT_EQ(Run(S()), KXEngineResult::FailedFileList);
        ExpectFolderHolds(kOld);
        EXPECT_EQ(ReadFile(ListPath(S())), oldList);
    }
}

TEST_P(KXRepairFlowTest, AFailedListCopyKeepsTheOldList)
{
    KXWriteLocalFolder(S(), Root(), Root() / "game", "1.0.4", kOld);
    const std::string oldList = ReadFile(ListPath(S()));
    KXWriteServerTree(ServerRoot(), S(), "1.0.5", kNew);
    const std::string listName = ListPath(S()).filename().string();
    KXFileSystem::SetFaultHook([&](KXFsOperation op, const std::string& path) {
        // Matches the stored list by the end of its path and leaves out the downloaded copy, whose
        // path contains "temp_". The length test comes first because the unsigned subtraction
        // would wrap for a shorter path.
        const bool localList = path.size() >= listName.size() &&
                               path.compare(path.size() - listName.size(), listName.size(), listName) == 0 &&
                               path.find("temp_") == std::string::npos;
        // Fails that one copy and lets all other file operations through, so the run gets as far
        // as storing the list.
        return op == KXFsOperation::kCopyFile && localList ? KXFsError::kAccessDenied : KXFsError::kNone;
    });
    EXPECT_EQ(Run(S()), KXEngineResult::CopyFailed);
    KXFileSystem::SetFaultHook(nullptr);
    EXPECT_EQ(ReadFile(ListPath(S())), oldList);
    EXPECT_NE(Log().find("KXRepairFlow::Run copy manifest failed"), std::string::npos);
    // The old version is still on record, so the next check asks for the update again and the run
    // can be repeated.
    EXPECT_EQ(Check(S()), KXEngineResult::UpdateNeeded);
}

// A server that sends more than it should: an endless version text or list, an endless entry
// and an entry longer than its listed size. Every case fails with the download error, the
// folder and its list stay, no temporary file is left anywhere, and the sentinels in HOME,
// beside the folder and in the temporary folder are untouched.
TEST_P(KXRepairFlowTest, EndlessOrOverlongBodiesFailAndLeaveNothingBehind)
{
    KXDownloadTask::SetRetryPause([](uint32_t, const KXEventHandle&) { return false; });
    CurlExTransferLimits limits = CAutoDownload_CurlEx::TransferLimits();
    limits.controlFileMaxBytes = 256 * 1024;
    CAutoDownload_CurlEx::SetTransferLimits(limits);
    const fs::path sentinels[] = {Root() / "home/sentinel.txt", Root() / "sentinel.txt", Root() / "tmp/sentinel.txt"};
    for (const fs::path& sentinel : sentinels)
        WriteFile(sentinel, "keep");
    KXWriteLocalFolder(S(), Root(), Root() / "game", "1.0.4", kOld);
    const std::string oldList = ReadFile(ListPath(S()));
    KXWriteServerTree(ServerRoot(), S(), "1.0.5", kNew);
    const KXServerLayout layout = KXServerLayoutOf(S(), "1.0.5");
    const std::string entry = layout.filesFolder + "/d/new.txt";
    // A longer body for the entry than its list says.
    const std::string longer = "delta, and a good deal more than the list says";

    struct Case {
        const char* name;
        std::string path;
        KXHttpFault fault;
        bool overlong;
        bool checkFails;
    };
    const std::string versionSource = IsJson(S()) ? layout.listPath : layout.versionFile;
    std::vector<Case> cases = {
        {"endless version source", versionSource, KXHttpFault::Endless(), false, true},
        {"endless entry", entry, KXHttpFault::Endless(), false, false},
        {"entry longer than its size", entry, {}, true, false},
        {"entry longer than its size, no length", entry, KXHttpFault::NoLength(false), true, false},
    };
    if (!IsJson(S()))
        cases.push_back({"endless list", layout.listPath, KXHttpFault::Endless(), false, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->ClearFaults();
        KXWriteServerTree(ServerRoot(), S(), "1.0.5", kNew);
        if (c.overlong)
            KXWriteFixtureBytes(ServerRoot() / entry, longer);
        if (c.fault.kind != KXHttpFault::Kind::Status)
            server->SetFault(c.path, c.fault);
        const size_t logStart = Log().size();
        EXPECT_EQ(Check(S()), c.checkFails ? KXEngineResult::ServerVersionFailed : KXEngineResult::UpdateNeeded);
        EXPECT_EQ(Run(S()), KXEngineResult::DownloadFailed);
        EXPECT_NE(Log().find("CurlEx::PerformDownload body larger than allowed", logStart), std::string::npos);

        EXPECT_EQ(ReadFile(ListPath(S())), oldList);
        EXPECT_FALSE(fs::exists(Local(S(), "d/new.txt")));
        EXPECT_EQ(ReadFile(Local(S(), "sub/b.bin")), "beta");
        for (const fs::path& sentinel : sentinels)
            EXPECT_EQ(ReadFile(sentinel), "keep") << sentinel;
        for (const auto& item : fs::recursive_directory_iterator(Root())) {
            const std::string name = item.path().filename().string();
            EXPECT_FALSE(name.rfind("~Mo.temp.", 0) == 0) << item.path();
            if (item.is_regular_file() && item.path().string().rfind((Root() / "tmp").string(), 0) == 0) {
                EXPECT_EQ(item.path(), Root() / "tmp/sentinel.txt");
            }
        }
    }
    KXDownloadTask::SetRetryPause(nullptr);
}

TEST_P(KXRepairFlowTest, VerifyLocalWorksOfflineAndReportsTenCulprits)
{
    KXFixtureFiles files = {{"empty.bin", ""}, {"case.txt", "lower-case digest"}};
    for (int i = 0; i < 12; ++i)
        files.push_back({"many\\f" + std::to_string(i), "file " + std::to_string(i)});
    std::vector<KXFileListEntry> entries = KXFixtureEntries(files);
    // A file of zero bytes has to pass whatever its digests say, as the first Verify() expects
    // success with this text in place.
    entries[0].md5 = "nonsense";
    entries[0].crc = "nonsense";
    // Lower-case digests must be accepted too, for MD5 and for CRC.
    for (char& c : entries[1].md5)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : entries[1].crc)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const KXFixtureFile& f : files)
        KXWriteFixtureBytes(Local(S(), f.path), f.bytes);
    // The same entries are written in the format of the scenario, so one set of expectations
    // serves both.
    if (IsJson(S()))
        KXWriteFixtureBytes(ListPath(S()), KXJsonFileListText("1", entries));
    else
        KXWriteRepairInfoFile(ListPath(S()), KXRepairInfoText("1", entries), KXListCipher::Enciphered);
    // From here on, success or failure can depend only on local files.
    server->Stop();

    EXPECT_EQ(Verify(S()), KXEngineResult::Success);
    // "FILE 3" is as long as "file 3", so the sizes still agree and only the content check can
    // find the change.
    for (int i = 0; i < 12; ++i)
        KXWriteFixtureBytes(Local(S(), "many/f" + std::to_string(i)), "FILE " + std::to_string(i));
    EXPECT_EQ(Verify(S()), KXEngineResult::Md5Failed);

    const std::string log = Log();
    size_t mismatches = 0;
    // Counts the reported names by moving one character past each hit. Twelve files are damaged
    // but ten are named; the total of 14 in the summary is these twelve plus the two other files.
    for (size_t at = log.find("VerifyFiles mismatch file="); at != std::string::npos;
         at = log.find("VerifyFiles mismatch file=", at + 1))
        ++mismatches;
    EXPECT_EQ(mismatches, 10u);
    EXPECT_NE(log.find("KXFileListVerifier::VerifyFiles failed count=12 total=14"), std::string::npos);
    EXPECT_TRUE(server->Requests().empty());

    // Without the list there is nothing to verify against, and that gives a result of its own
    // rather than a mismatch.
    fs::remove(ListPath(S()));
    EXPECT_EQ(Verify(S()), KXEngineResult::ParseLocalVersionFailed);
}

TEST_F(KXRepairFlowTestBase, LauncherUpdateRequestSequence)
{
    KXWriteLocalFolder(KXRepairScenario::LauncherUpdate, Root(), {}, "2.0.0", kOld);
    KXWriteServerTree(ServerRoot(), KXRepairScenario::LauncherUpdate, "2.0.1", kNew);
    EXPECT_EQ(Run(KXRepairScenario::LauncherUpdate), KXEngineResult::Success);

    const std::vector<std::string> expected = {
        "LauncherVersion/version",
        "LauncherVersion/Launcher_2.0.1/GameInfo.ini",
        "LauncherVersion/Launcher_2.0.1/d/new.txt",
        "LauncherVersion/Launcher_2.0.1/sub/b.bin",
    };
    EXPECT_EQ(Fetched(), expected);
    for (const auto& r : server->Requests()) {
        if (r.method == "GET") {
            EXPECT_NE(r.query.find("rand="), std::string::npos) << r.path;
        }
    }
    EXPECT_EQ(ReadFile("GameInfo.ini"), ReadFile(ServerRoot() / "LauncherVersion/Launcher_2.0.1/GameInfo.ini"));
    EXPECT_NE(Log().find("KXRepairFlow::Run versions local=2.0.0 server=2.0.1 localFiles=4 serverFiles=4 "
                         "remotePrefix=LauncherVersion/Launcher_2.0.1"),
              std::string::npos);
    EXPECT_NE(Log().find("KXRepairFlow::Run done scenario=LauncherUpdate manifest=./GameInfo.ini"), std::string::npos);
}

TEST_F(KXRepairFlowTestBase, ALauncherListThatDoesNotNameTheLauncherIsRefusedBeforeAnythingChanges)
{
    const KXFixtureFiles programs = {{"KXLauncher", "launcher"},
                                     {"KXUpdate", "updater"},
                                     {"KXUninstall", "uninstaller"},
                                     {"VTWebviewWindow.so", "module"},
                                     {"a.txt", "alpha"}};
    KXWriteLocalFolder(KXRepairScenario::LauncherUpdate, Root(), {}, "2.0.0", programs);
    const std::string oldList = ReadFile("GameInfo.ini");
    // The server's list names other files only; one in a folder called KXLauncher is not it.
    KXWriteServerTree(ServerRoot(), KXRepairScenario::LauncherUpdate, "2.0.1",
                      {{"a.txt", "alpha, changed"}, {"KXLauncher\\readme.txt", "not the program"}});
    EXPECT_EQ(Run(KXRepairScenario::LauncherUpdate), KXEngineResult::FailedFileList);

    for (const KXFixtureFile& f : programs)
        EXPECT_EQ(ReadFile(f.path), f.bytes) << f.path;
    EXPECT_EQ(ReadFile("GameInfo.ini"), oldList);
    EXPECT_EQ(Fetched(),
              (std::vector<std::string>{"LauncherVersion/version", "LauncherVersion/Launcher_2.0.1/GameInfo.ini"}));
    EXPECT_NE(Log().find("KXRepairFlow::Run server list lacks file=KXLauncher scenario=LauncherUpdate"),
              std::string::npos);

    // The other scenarios need no such file.
    KXWriteLocalFolder(KXRepairScenario::BaseResource, Root(), {}, "1", {{"a.txt", "alpha"}});
    KXWriteServerTree(ServerRoot(), KXRepairScenario::BaseResource, "2", {{"a.txt", "alpha, changed"}});
    EXPECT_EQ(Run(KXRepairScenario::BaseResource), KXEngineResult::Success);
}

TEST_F(KXRepairFlowTestBase, HostileListsTouchNothingOutsideTheFolder)
{
    WriteFile("x", "sentinel");
    WriteFile("b", "sentinel");
    const std::string absolute = (Root() / "x").string();
    struct Case {
        KXRepairScenario scenario;
        std::string path;
    };
    const Case cases[] = {
        {KXRepairScenario::GameRepair, "../x"},           {KXRepairScenario::GameRepair, absolute},
        {KXRepairScenario::GameRepair, "a\\..\\..\\b"},   {KXRepairScenario::GameRepair, "a/./b"},
        {KXRepairScenario::BaseResource, "../x"},         {KXRepairScenario::BaseResource, absolute},
        {KXRepairScenario::BaseResource, "a\\..\\..\\b"}, {KXRepairScenario::BaseResource, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(KXRepairScenarioName(c.scenario)) + " " + c.path);
        fs::remove_all(ServerRoot());
        KXWriteLocalFolder(c.scenario, Root(), Root() / "game", "1.0.4", kOld);
        std::vector<KXFileListEntry> entries = KXFixtureEntries(kNew);
        KXFileListEntry hostile = KXFixtureEntry({c.path, "evil"});
        entries.push_back(hostile);
        const std::string list = IsJson(c.scenario) ? KXJsonFileListText("1.0.5", entries)
                                                    : KXRepairInfoText("1.0.5", entries);
        KXWriteServerTree(ServerRoot(), c.scenario, "1.0.5", kNew, KXListCipher::Enciphered, list);
        server->ClearRequests();
        EXPECT_EQ(Run(c.scenario), KXEngineResult::FailedFileList);
        EXPECT_EQ(Fetched().size(), IsJson(c.scenario) ? 1u : 2u); // version and list only
        EXPECT_EQ(ReadFile("x"), "sentinel");
        EXPECT_EQ(ReadFile("b"), "sentinel");
        EXPECT_TRUE(fs::exists(Local(c.scenario, "c.dat")));
    }

    // A hostile local list is not used to delete anything.
    KXWriteServerTree(ServerRoot(), KXRepairScenario::GameRepair, "1.0.5", kNew);
    std::vector<KXFileListEntry> local = KXFixtureEntries(kOld);
    local.push_back(KXFixtureEntry({"../x", "sentinel"}));
    KXWriteRepairInfoFile(Root() / "game/GameInfo.ini", KXRepairInfoText("1.0.4", local), KXListCipher::Enciphered);
    EXPECT_EQ(Run(KXRepairScenario::GameRepair), KXEngineResult::Success);
    EXPECT_EQ(ReadFile("x"), "sentinel");
    EXPECT_TRUE(fs::exists(Root() / "game/c.dat"));
}

TEST_F(KXRepairFlowTestBase, HugeFileCountIsOnlyAClaim)
{
    // The third argument is the count written into the list. It is beyond 32 bits while three
    // entries follow, and those three must be read and installed.
    std::string list = KXRepairInfoText("1.0.5", KXFixtureEntries(kNew), 99999999999LL);
    KXWriteServerTree(ServerRoot(), KXRepairScenario::GameRepair, "1.0.5", kNew, KXListCipher::Enciphered, list);
    EXPECT_EQ(Run(KXRepairScenario::GameRepair), KXEngineResult::Success);
    EXPECT_EQ(ReadFile(Root() / "game/d/new.txt"), "delta");

    // The largest signed 32-bit count with no entries behind it. Neither the memory used nor the
    // result may depend on the number; the list counts as empty and fails.
    list = KXRepairInfoText("1.0.6", {}, 2147483647LL);
    KXWriteServerTree(ServerRoot(), KXRepairScenario::GameRepair, "1.0.6", {}, KXListCipher::Enciphered, list);
    EXPECT_EQ(Run(KXRepairScenario::GameRepair), KXEngineResult::FailedFileList);
    EXPECT_EQ(ReadFile(Root() / "game/d/new.txt"), "delta");
}

TEST_F(KXRepairFlowTestBase, GameRepairNeedsAnInstallPathAndAKey)
{
    request.installPath.clear();
    EXPECT_EQ(Run(KXRepairScenario::GameRepair), KXEngineResult::Unknown);
    // Restored, so that the next call fails for the missing key alone.
    request.installPath = (Root() / "game").wstring();
    request.appkey.clear();
    EXPECT_EQ(Check(KXRepairScenario::GameRepair), KXEngineResult::Unknown);
    // The request is refused before any work starts: no work folder is created and nothing is
    // sent.
    EXPECT_FALSE(fs::exists("temp_game_repair"));
    EXPECT_TRUE(server->Requests().empty());
    EXPECT_NE(Log().find("KXRepairFlow::Run invalid scenario=GameRepair"), std::string::npos);
}

TEST_F(KXRepairFlowTestBase, TempDirOfTheRequestHoldsTheWorkFiles)
{
    // Replaces the default work folder. The downloaded list stays there after the run and is equal
    // to the one stored in "dest".
    request.tempDir = L"temp_launcher_res";
    KXWriteServerTree(ServerRoot(), KXRepairScenario::GameResource, "7", kNew);
    EXPECT_EQ(Run(KXRepairScenario::GameResource), KXEngineResult::Success);
    EXPECT_TRUE(fs::exists("temp_launcher_res/gamesFileList.json"));
    EXPECT_EQ(ReadFile("dest/gamesFileList.json"), ReadFile("temp_launcher_res/gamesFileList.json"));
}

TEST_F(KXRepairFlowTestBase, ARepairedProgramKeepsItsExecuteBit)
{
    ::umask(022);
    const KXRepairScenario s = KXRepairScenario::GameRepair;
    const KXFixtureFiles good = {{"bin/game", "program"}, {"data.pak", "data"}, {"new.txt", "new"}};
    // Local and server version are the same, so the repair has to find the damage by content and
    // not by version.
    KXWriteLocalFolder(s, Root(), Root() / "game", "1.0.5", {{"bin/game", "program"}, {"data.pak", "data"}});
    // Written after the local list, which keeps the digest of the intact file. "damaged" and
    // "program" both have 7 bytes, so the size gives nothing away.
    KXWriteFixtureBytes(Local(s, "bin/game"), "damaged");
    ::chmod(Local(s, "bin/game").c_str(), 0755);
    KXWriteServerTree(ServerRoot(), s, "1.0.5", good);

    // The mode checks below mean nothing if the file was not replaced, so a failed run ends the
    // test here.
    ASSERT_EQ(Run(s), KXEngineResult::Success);
    auto mode = [&](const char* path) {
        struct stat st {};
        return ::stat(Local(s, path).c_str(), &st) == 0 ? st.st_mode & 07777 : 010000u;
    };
    EXPECT_EQ(ReadFile(Local(s, "bin/game")), "program");
    EXPECT_EQ(mode("bin/game"), 0755u);
    // A file new to the folder has no mode to take over and gets 0666 without the umask 022.
    EXPECT_EQ(mode("new.txt"), 0644u);
}
