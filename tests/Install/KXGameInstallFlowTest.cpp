/*
 * Installs games from a loopback server into a temporary folder and checks the installed tree, the
 * result, the saved progress, the callbacks and the requests the server received. Publish writes
 * the packages and remembers them in specs and packages, Run starts the flow with the fixture's
 * request, service and hooks, and the tests then look at the disk and the reports. The paths
 * "server", "work" and "game" are relative, so the working directory has to be the test's root.
 * Tests of interrupted installs use two steps: saved progress under work and the version, either
 * written by the test or left by a first run, and then a run that has to pick it up or discard it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <mutex>

#include <json/json.h>

#include "Download/AutoDownload_CurlEx.h"
#include "Download/KXDownloadService.h"
#include "Engine/KXEngine.h"
#include "Install/KXGameInstallFlow.h"
#include "Install/KXInstallProgressStore.h"
#include "common/KXJsonUtil.h"
#include "common/KXStringUtil.h"
#include "mo/MoFileLibUtil.h"
#include "support/KXInstallFixture.h"
#include "support/KXLoopbackServer.h"
#include "support/KXTempDir.h"
#include "support/KXTestData.h"

using namespace KXEngine;
namespace fs = std::filesystem;

namespace {

// Longest wait in milliseconds of one hook for another. If the steps come in the wrong order, the
// test fails after this time instead of hanging.
constexpr uint32_t kGateMs = 30000;

class KXGameInstallFlowTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        server = std::make_unique<KXLoopbackServer>();
        server->ServeFolder("server");
        request.appkey = L"1001";
        request.installPath = L"game";
        request.tempDir = L"work";
        // One base URL is set and the other two stay empty, so the request lists in the tests show
        // the traffic to a single mirror.
        request.baseUrl1 = Utf8StringToCString(server->MirrorUrl(1));
        request.retryCount = 1;
        request.abortEvent = KXCreateEvent(true);
        request.onWorkPhase = [this](KXEngineWorkPhase phase) { phases.push_back(static_cast<int>(phase)); };
        request.onVersionInfo = [this](const KXEngineVersionInfo& info) { serverVersion = info.serverVersion; };
        request.onAborted = [this](const char* name) { aborted.push_back(name); };
        request.onPackageProgress = [this](int done, int total, const char* name) {
            // Downloading and extracting overlap, so the two progress callbacks append under the
            // mutex. The tests read the lists without it, after Run has returned.
            std::lock_guard<std::mutex> lock(mutex);
            // A report without a package name is stored with "-", so the start of a three-package
            // install reads "0/3 -".
            packageReports.push_back(std::to_string(done) + "/" + std::to_string(total) + " " + (name ? name : "-"));
        };
        request.onDownloadProgress = [this](const KXDownloadProgress& p) {
            std::lock_guard<std::mutex> lock(mutex);
            byteReports.push_back({p.bytesDone, p.bytesTotal});
        };
    }

    // Packages of a few files each; the third is big enough to be caught mid-transfer.
    void Publish(const std::string& version, int count = 3, bool enciphered = true)
    {
        specs.clear();
        for (int i = 0; i < count; ++i) {
            const std::string n = std::to_string(i);
            // common.txt is in every package with a different text, so the packages overwrite each
            // other's copy and the final tree also depends on the order of extraction. The package
            // with index 2 holds 512 KiB, the others 20000 bytes.
            specs.push_back(
                {"p" + n + ".zip",
                 {{"bin/p" + n + ".dat", KXRandomBytes(i == 2 ? 512 * 1024 : 20000, i)}, {"common.txt", "from " + n}}});
        }
        packages = KXInstallFixture::WriteServerTree("server", version, specs, enciphered);
        // Adds up the sizes of the zips, not of the files in them, because the byte progress
        // counts what is downloaded.
        totalBytes = 0;
        for (const auto& p : packages)
            totalBytes += p.zipBytes;
    }

    // Passes the fixture's own service and hooks, so two runs in one test share them unless the
    // test resets the hooks.
    KXEngineResult Run() { return KXGameInstallFlow::Run(request, &service, hooks); }

    std::string PagePath(const std::string& version, size_t index) const
    {
        // Reads specs, so it is valid only after Publish has filled them and for an index below
        // their number.
        return KXInstallFixture::PageFolder(version) + "/" + specs[index].name;
    }

    // GET requests for the package zips, by zip name, in order.
    std::vector<std::string> PackageGets() const
    {
        std::vector<std::string> gets;
        // Requests for the version file and the install information do not end in .zip and are
        // left out, as are requests with another method.
        for (const auto& r : server->Requests()) {
            if (r.method == "GET" && r.path.ends_with(".zip"))
                gets.push_back(r.path.substr(r.path.rfind('/') + 1));
        }
        return gets;
    }

    std::string Log() { return ReadFile("Launch.log"); }

    std::unique_ptr<KXLoopbackServer> server;
    KXDownloadService service;
    KXEngineRequest request;
    KXInstallHooks hooks;
    std::vector<KXInstallFixture::PackageSpec> specs;
    std::vector<KXInstallPackage> packages;
    int64_t totalBytes = 0;
    std::vector<int> phases;
    std::wstring serverVersion;
    std::vector<std::string> aborted;
    std::mutex mutex;
    std::vector<std::string> packageReports;
    std::vector<std::pair<int64_t, int64_t>> byteReports;
};

} // namespace

TEST_F(KXGameInstallFlowTest, InstallsThreePackagesFromTheServer)
{
    Publish("1.0.2");
    EXPECT_EQ(Run(), KXEngineResult::Success);
    // EXPECT_TRUE on the comparison, because EXPECT_EQ would print the binary contents of both
    // trees on a failure.
    EXPECT_TRUE(KXInstallFixture::ReadTree("game") == KXInstallFixture::ExpectedTree(specs));
    EXPECT_FALSE(fs::exists("work")) << "the temp root goes after a successful install";
    EXPECT_EQ(phases, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(serverVersion, L"1.0.2");
    EXPECT_TRUE(aborted.empty());
    EXPECT_EQ(PackageGets(), (std::vector<std::string>{"p0.zip", "p1.zip", "p2.zip"}));
    ASSERT_FALSE(packageReports.empty());
    // The first report comes before any package is done and the last after all three, both without
    // a package name.
    EXPECT_EQ(packageReports.front(), "0/3 -");
    EXPECT_EQ(packageReports.back(), "3/3 -");
    ASSERT_FALSE(byteReports.empty());
    EXPECT_EQ(byteReports.back(), std::make_pair(totalBytes, totalBytes));
    // The byte count may repeat but must not go back, also where one package ends and the next
    // begins.
    for (size_t i = 1; i < byteReports.size(); ++i)
        EXPECT_LE(byteReports[i - 1].first, byteReports[i].first) << i;
    EXPECT_NE(Log().find("KXGameInstallFlow::Run done version=1.0.2"), std::string::npos);
}

// Goes through CKXEngine with nothing but the request; the fixture's service and hooks are not
// handed over. The list is published with enciphered off here, which differs from the default of
// Publish.
TEST_F(KXGameInstallFlowTest, TheEngineDoorRunsTheInstall)
{
    Publish("2.0", 2, false);
    CKXEngine engine;
    engine.SetRequest(request);
    EXPECT_EQ(engine.DoInstall(), KXEngineResult::Success);
    EXPECT_TRUE(KXInstallFixture::ReadTree("game") == KXInstallFixture::ExpectedTree(specs));
    EXPECT_NE(Log().find("DoInstall done result=Success"), std::string::npos);
}

TEST_F(KXGameInstallFlowTest, InstalledProgramsCanBeStarted)
{
    ::umask(022);
    // Written by hand because Publish sets no file modes. data.pak gets no mode entry, and
    // lib/helper asks for the set-user-ID bit on top of 0755.
    specs = {{"p0.zip",
              {{"game.bin", "program"}, {"lib/helper", "helper"}, {"data.pak", "data"}},
              {{"game.bin", 0755}, {"lib/helper", 04755}}}};
    packages = KXInstallFixture::WriteServerTree("server", "1.0", specs);
    CKXEngine engine;
    engine.SetRequest(request);
    ASSERT_EQ(engine.DoInstall(), KXEngineResult::Success);
    // Returns the permission bits, or 010000 when stat fails. That value lies outside the 07777
    // mask, so a missing file cannot match an expected mode.
    auto mode = [](const char* path) {
        struct stat st {};
        return ::stat(path, &st) == 0 ? st.st_mode & 07777 : 010000u;
    };
    EXPECT_EQ(mode("game/game.bin"), 0755u);
    // The zip says 04755 and the installed file has 0755: the execute bits are kept, the
    // set-user-ID bit is not.
    EXPECT_EQ(mode("game/lib/helper"), 0755u);
    // A file without a mode entry is not executable. The umask of 022 set at the top keeps this
    // value independent of the shell that starts the tests.
    EXPECT_EQ(mode("game/data.pak"), 0644u);
}

TEST_F(KXGameInstallFlowTest, ResumesFromTheProgressOfAnInterruptedRun)
{
    Publish("1.0", 4);
    // Two packages extracted, the third downloaded but not extracted, the fourth not fetched.
    KXInstallProgressStore store;
    store.InitFromPackages(L"work/1.0", request, L"1.0", packages);
    store.MarkExtracted(0);
    store.MarkExtracted(1);
    // Sets just the download flag, so this package still has to be extracted. The flag alone is
    // not enough for that: its zip is copied into the work folder below.
    store.Entries()[2].downloaded = true;
    fs::create_directories("work/1.0");
    ASSERT_TRUE(store.Save());
    fs::copy_file("server/" + PagePath("1.0", 2), "work/1.0/p2.zip");
    // Files of the extracted packages stay as they are: they are not extracted again.
    WriteFile("game/bin/p0.dat", "kept");

    EXPECT_EQ(Run(), KXEngineResult::Success);
    EXPECT_EQ(PackageGets(), (std::vector<std::string>{"p3.zip"}));
    EXPECT_EQ(ReadFile("game/bin/p0.dat"), "kept");
    // The file of the second package was not on disk before the run and is still not there: the
    // progress record decides what is extracted, not a look at the game folder.
    EXPECT_FALSE(fs::exists("game/bin/p1.dat"));
    EXPECT_TRUE(ReadFile("game/bin/p2.dat") == specs[2].files[0].second);
    EXPECT_TRUE(ReadFile("game/bin/p3.dat") == specs[3].files[0].second);
    ASSERT_FALSE(byteReports.empty());
    // The bytes of the two extracted packages and of the zip already on disk count as done from
    // the first report on.
    EXPECT_EQ(byteReports.front().first, packages[0].zipBytes + packages[1].zipBytes + packages[2].zipBytes);
    // The package count, unlike the byte count, includes extracted packages only, so the third one
    // is missing from it: 2 of 4.
    EXPECT_EQ(packageReports.front(), "2/4 -");
}

TEST_F(KXGameInstallFlowTest, AChangedServerVersionOrMd5DiscardsTheOldProgress)
{
    // An interrupted install of 1.0 with everything extracted but not finished.
    Publish("1.0");
    KXInstallProgressStore old;
    old.InitFromPackages(L"work/1.0", request, L"1.0", packages);
    for (size_t i = 0; i < packages.size(); ++i)
        old.MarkExtracted(i);
    fs::create_directories("work/1.0");
    ASSERT_TRUE(old.Save());

    // The server moved on to 1.1: everything comes anew, and the old folder goes too.
    Publish("1.1");
    EXPECT_EQ(Run(), KXEngineResult::Success);
    EXPECT_EQ(PackageGets(), (std::vector<std::string>{"p0.zip", "p1.zip", "p2.zip"}));
    EXPECT_TRUE(KXInstallFixture::ReadTree("game") == KXInstallFixture::ExpectedTree(specs));
    EXPECT_FALSE(fs::exists("work"));

    // Same version, but the server's package 1 has changed since it was extracted.
    fs::remove_all("game");
    // Clears the log of the first run, so the list checked below holds the requests of the second
    // one alone.
    server->ClearRequests();
    KXInstallProgressStore stale;
    std::vector<KXInstallPackage> before = packages;
    // Changes the MD5 in the saved record and not on the server. For the flow the effect is the
    // same: record and server list disagree about package 1, while 0 and 2 still match.
    before[1].md5 = L"0123456789abcdef0123456789abcdef";
    stale.InitFromPackages(L"work/1.1", request, L"1.1", before);
    for (size_t i = 0; i < packages.size(); ++i)
        stale.MarkExtracted(i);
    fs::create_directories("work/1.1");
    ASSERT_TRUE(stale.Save());
    EXPECT_EQ(Run(), KXEngineResult::Success);
    EXPECT_EQ(PackageGets(), (std::vector<std::string>{"p1.zip"}));
    // The game folder was removed and packages 0 and 2 count as extracted, so the files of package
    // 1 are all that comes back.
    EXPECT_TRUE(KXInstallFixture::ReadTree("game") == KXInstallFixture::ExpectedTree({specs[1]}));
}

// Forces one order of events: the second download is done, its hook waits until p0.zip is being
// extracted, the third download then fails with 404, and only now the extraction of p0.zip goes
// on. The failure thus always falls into a running extraction.
TEST_F(KXGameInstallFlowTest, AMissingThirdPackageEndsTheRunAfterTheFirstIsExtracted)
{
    Publish("1.0");
    server->SetFault(PagePath("1.0", 2), KXHttpFault::Status(404));
    // The first extraction is held until the third download has failed, and the third
    // download waits until the first extraction has begun.
    const KXEventHandle firstExtracting = KXCreateEvent(true);
    const KXEventHandle thirdFailed = KXCreateEvent(true);
    // Set in the unzip hook while downloads go on elsewhere, hence atomic. It stays false if the
    // wait for the failed download times out.
    std::atomic<bool> heldUntilFailure{false};
    hooks.afterDownload = [&](size_t index, KXEngineResult result) {
        // Holding the hook of the second download keeps the third from starting, since the
        // packages are fetched one after the other.
        if (index == 1)
            firstExtracting->Wait(kGateMs);
        if (index == 2 && result == KXEngineResult::DownloadFailed)
            thirdFailed->Set();
    };
    hooks.unzip = [&](const std::string& zip, const std::string& dir, KXEvent* abort) {
        if (zip.ends_with("p0.zip")) {
            firstExtracting->Set();
            heldUntilFailure = thirdFailed->Wait(kGateMs);
        }
        // The extraction itself is the real one; the hook only delays its start.
        return MoUnzipToDir(zip, dir, abort);
    };

    EXPECT_EQ(Run(), KXEngineResult::DownloadFailed);
    EXPECT_TRUE(heldUntilFailure);
    // The zip being extracted was finished; the next one waits for the next run.
    EXPECT_TRUE(KXInstallFixture::ReadTree("game") == KXInstallFixture::ExpectedTree({specs[0]}));
    // A downloaded zip stays for the next run, whereas the zip of an extracted package has been
    // deleted.
    EXPECT_TRUE(fs::exists("work/1.0/p1.zip"));
    EXPECT_FALSE(fs::exists("work/1.0/p0.zip"));
    Json::Value saved;
    ASSERT_TRUE(JsonParseFile(saved, "work/1.0/install_progress.json"));
    EXPECT_EQ(saved["packages"][0]["extracted"].asInt(), 1);
    EXPECT_EQ(saved["packages"][1]["downloaded"].asInt(), 1);
    EXPECT_EQ(saved["packages"][1]["extracted"].asInt(), 0);
    EXPECT_EQ(saved["packages"][2]["downloaded"].asInt(), 0);
    EXPECT_NE(
        Log().find("KXGameInstallFlow::Run install pipeline failed appkey=1001 version=1.0 result=DownloadFailed"),
        std::string::npos);

    // The next run picks up from there.
    server->ClearFaults();
    server->ClearRequests();
    // The next run needs no gates, so it goes back to the ordinary steps.
    hooks = {};
    EXPECT_EQ(Run(), KXEngineResult::Success);
    // p1.zip is taken from the work folder as the first run left it, so the failed package is the
    // one request.
    EXPECT_EQ(PackageGets(), (std::vector<std::string>{"p2.zip"}));
    EXPECT_TRUE(KXInstallFixture::ReadTree("game") == KXInstallFixture::ExpectedTree(specs));
}

TEST_F(KXGameInstallFlowTest, CancelDuringADownload)
{
    Publish("1.0");
    // Slows the third package down, so that progress reports arrive while it is still incomplete
    // and the cancel falls into its transfer.
    server->SetFault(PagePath("1.0", 2), KXHttpFault::Trickle(8 * 1024, 10));
    const int64_t beforeThird = packages[0].zipBytes + packages[1].zipBytes;
    // Replaces the recording callback of the fixture, so byteReports stays empty in this test.
    // More bytes than the first two zips means the third has begun, fewer than the total means it
    // is not complete.
    request.onDownloadProgress = [&](const KXDownloadProgress& p) {
        if (p.bytesDone > beforeThird && p.bytesDone < totalBytes)
            request.abortEvent->Set();
    };

    EXPECT_EQ(Run(), KXEngineResult::Aborted);
    EXPECT_EQ(aborted, (std::vector<std::string>{"installGame"}));
    // The partly loaded zip must not stay under its final name, where a later run could take it
    // for a complete one. The progress file stays, so that run can resume.
    EXPECT_FALSE(fs::exists("work/1.0/p2.zip"));
    EXPECT_FALSE(fs::exists("game/bin/p2.dat"));
    EXPECT_TRUE(fs::exists("work/1.0/install_progress.json"));
    EXPECT_NE(Log().find("KXGameInstallFlow::Run aborted install pipeline appkey=1001 version=1.0"), std::string::npos);
}

TEST_F(KXGameInstallFlowTest, APackageWithAWrongMd5IsNotExtracted)
{
    Publish("1.0");
    // The server's zip no longer matches the MD5 its list gives.
    KXInstallFixture::WritePackage("server/" + PagePath("1.0", 2), {{"bin/p2.dat", "tampered"}});

    EXPECT_EQ(Run(), KXEngineResult::Md5Failed);
    EXPECT_FALSE(fs::exists("game/bin/p2.dat"));
    // The rejected zip is deleted, so the next run has to fetch it again.
    EXPECT_FALSE(fs::exists("work/1.0/p2.zip"));
    EXPECT_NE(Log().find("install pipeline failed appkey=1001 version=1.0 result=Md5Failed"), std::string::npos);
}

TEST_F(KXGameInstallFlowTest, APackageWhoseDirectoryIsDamagedFailsWithTheUnzipError)
{
    Publish("1.0", 2, false);
    // The end record of the server's second package counts one entry of its two, so
    // zziplib lists only the first; its list describes the damaged zip, so the download
    // itself is sound.
    const fs::path zip = "server/" + PagePath("1.0", 1);
    std::string bytes = ReadFile(zip);
    // The signature of the zip's end of central directory record. The length 4 is explicit, and
    // the search runs from the back because the record stands at the end of the file.
    const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    // Makes sure the right place was found before it is patched: the archive has two entries, so
    // the low byte of the total at offset 10 must be 2.
    ASSERT_EQ(bytes[end + 10], '\x02');
    // The record holds the entry count twice, for this disk at offset 8 and in total at offset 10.
    // Both become 1, so they agree with each other but not with the directory.
    bytes[end + 8] = bytes[end + 10] = '\x01';
    WriteFile(zip, bytes);
    // Describes the zip again after the damage. With the old description the run would stop at the
    // size or MD5 check and not reach the extraction.
    packages[1] = KXInstallFixture::DescribePackage(zip, 2);
    KXInstallFixture::WriteInstallInfo("server/" + KXInstallFixture::PageFolder("1.0") + "/" +
                                           KXInstallFixture::InstallInfoName("1.0"),
                                       packages, false);

    EXPECT_EQ(Run(), KXEngineResult::UnzipFailed);
    EXPECT_FALSE(fs::exists("game/bin/p1.dat"));
    EXPECT_NE(Log().find("CComPress::UnComPress central directory unreadable zip=work/1.0/p1.zip"), std::string::npos);
}

// A cancel that is already set ends the run before the first request and before any folder is
// made. The abort callback is still called, once.
TEST_F(KXGameInstallFlowTest, ACancelBeforeTheStartIsHonoured)
{
    Publish("1.0");
    request.abortEvent->Set();
    EXPECT_EQ(Run(), KXEngineResult::Aborted);
    EXPECT_EQ(aborted, (std::vector<std::string>{"installGame"}));
    EXPECT_TRUE(server->Requests().empty());
    EXPECT_FALSE(fs::exists("game"));
    EXPECT_FALSE(fs::exists("work"));
}

TEST_F(KXGameInstallFlowTest, BadArgumentsGiveUnknown)
{
    struct Case {
        const wchar_t* appkey;
        const wchar_t* path;
        bool service;
        const char* logged;
    };
    const Case cases[] = {
        {L"", L"game", true, "invalid args downloadService=0x"},
        {L"1001", L"", true, "appkey=1001 path=(empty)"},
        {L"1001", L"game", false, "downloadService=(nil) appkey=1001 path=game"},
        {L"../1001", L"game", true, "appkey=../1001 path=game"},
    };
    for (const Case& c : cases) {
        // A fresh copy of the good request for each case, so that one bad argument does not carry
        // over into the next case.
        KXEngineRequest r = request;
        r.appkey = c.appkey;
        r.installPath = c.path;
        EXPECT_EQ(KXGameInstallFlow::Run(r, c.service ? &service : nullptr), KXEngineResult::Unknown) << c.logged;
        // The log keeps growing over the cases; each text searched for contains something that the
        // other cases do not log. "(nil)" is how glibc prints a null pointer.
        EXPECT_NE(Log().find(c.logged), std::string::npos) << c.logged;
    }
    EXPECT_TRUE(server->Requests().empty());
}

TEST_F(KXGameInstallFlowTest, ServerSideFailuresGiveTheirResults)
{
    struct Case {
        const char* what;
        std::string versionFile; // empty: 404
        bool iniMissing;
        std::string iniText; // replaces the INI when not empty
        KXEngineResult result;
    };
    const Case cases[] = {
        {"version file missing", "", false, "", KXEngineResult::DownloadFailed},
        {"empty version", "\r\n", false, "", KXEngineResult::ServerVersionFailed},
        {"version leaving the folder", "../../x\r\n", false, "", KXEngineResult::ServerVersionFailed},
        {"install information missing", "1.0\r\n", true, "", KXEngineResult::FailedFileList},
        {"no package list", "1.0\r\n", false, "[Packages]\r\nPackageNum=0\r\n", KXEngineResult::FailedFileList},
        {"unsafe package name", "1.0\r\n", false, "[Packages]\r\nPackageNum=1\r\nPackage0=../p.zip,1,10,AA\r\n",
         KXEngineResult::FailedFileList},
    };
    for (const Case& c : cases) {
        fs::remove_all("server");
        // Removes what the case before left in the work folder, so a version file or progress from
        // there cannot affect this one.
        fs::remove_all("work");
        Publish("1.0");
        // An empty string deletes the file and leads to a 404. A version file without a version is
        // a different case and is written as a bare line end.
        if (c.versionFile.empty())
            fs::remove("server/InstallVersion/version");
        else
            WriteFile("server/InstallVersion/version", c.versionFile);
        const std::string ini = "server/" + KXInstallFixture::PageFolder("1.0") + "/" +
                                KXInstallFixture::InstallInfoName("1.0");
        if (c.iniMissing)
            fs::remove(ini);
        if (!c.iniText.empty())
            WriteFile(ini, c.iniText);
        EXPECT_EQ(Run(), c.result) << c.what;
        EXPECT_FALSE(fs::exists("game/bin")) << c.what;
        // The failure must come before the first package is requested, not merely before it is
        // extracted.
        EXPECT_TRUE(PackageGets().empty()) << c.what;
    }
    EXPECT_FALSE(fs::exists("x")) << "nothing made from the unsafe version";
    EXPECT_NE(Log().find("fetch server version failed appkey=1001 remote=InstallVersion\\version local=work/version "
                         "result=ServerVersionFailed serverVersion=../../x"),
              std::string::npos);
}

// A trickle on a control file or a package ends at the stall bound (shortened here); an
// endless package or one longer than its listed size ends at that size. Each fails with the
// download error of its step and leaves no temporary file and no bad zip; the sentinels in
// HOME, beside the game and in the temporary folder stay.
TEST_F(KXGameInstallFlowTest, TricklingEndlessAndOverlongBodiesFailWithinTheirBounds)
{
    // Takes the limits in force and shortens the stall bound alone, so the others keep their
    // values.
    CurlExTransferLimits limits = CAutoDownload_CurlEx::TransferLimits();
    limits.stallSeconds = 1;
    CAutoDownload_CurlEx::SetTransferLimits(limits);
    const fs::path sentinels[] = {Root() / "home/sentinel.txt", Root() / "sentinel.txt", Root() / "tmp/sentinel.txt"};
    for (const fs::path& sentinel : sentinels)
        WriteFile(sentinel, "keep");
    const std::string ini = KXInstallFixture::PageFolder("1.0") + "/" + KXInstallFixture::InstallInfoName("1.0");

    struct Case {
        const char* what;
        // "p1" and "p2" are short names that the loop replaces with the package's path; other
        // values are used as they are.
        std::string path;
        KXHttpFault fault;
        bool overlong;
        KXEngineResult result;
        const char* curl;
        const char* zip; // the package that must not be left
    };
    // The curl codes tell the ways of failing apart: 28 is a timeout, 23 a refused write and 63 a
    // file larger than the size allowed. A body without end is cut off while it is being written,
    // one whose length is known to be too large is turned down as such.
    const Case cases[] = {
        {"version file trickles", "InstallVersion/version", KXHttpFault::Trickle(1, 1000), false,
         KXEngineResult::DownloadFailed, "curlResult=28", nullptr},
        {"install information trickles", ini, KXHttpFault::Trickle(1, 1000), false, KXEngineResult::FailedFileList,
         "curlResult=28", nullptr},
        {"package trickles", "p2", KXHttpFault::Trickle(2, 1000), false, KXEngineResult::DownloadFailed,
         "curlResult=28", "p2.zip"},
        {"package without end", "p1", KXHttpFault::Endless(), false, KXEngineResult::DownloadFailed, "curlResult=23",
         "p1.zip"},
        {"package longer than its size", "p1", {}, true, KXEngineResult::DownloadFailed, "curlResult=63", "p1.zip"},
    };
    for (const Case& c : cases) {
        fs::remove_all("server");
        fs::remove_all("work");
        fs::remove_all("game");
        // Faults stay set until they are cleared: the endless body of one case would otherwise
        // also hit the overlong one, which uses the same package.
        server->ClearFaults();
        Publish("1.0");
        // PagePath reads specs, which Publish has just filled. This is why the table holds short
        // names instead of finished paths.
        const std::string path = c.path == "p1" ? PagePath("1.0", 1) : c.path == "p2" ? PagePath("1.0", 2) : c.path;
        // The extra bytes are added after the list was written, so the file is longer than its
        // listed size by exactly that text.
        if (c.overlong)
            WriteFile("server/" + path, ReadFile("server/" + path) + "trailing bytes beyond the listed size");
        else
            server->SetFault(path, c.fault);
        // The log runs on over the cases, and three of them expect curlResult=28. Searching from
        // this offset keeps an earlier case from satisfying a later one.
        const size_t logStart = Log().size();
        EXPECT_EQ(Run(), c.result) << c.what;
        EXPECT_NE(Log().find(c.curl, logStart), std::string::npos) << c.what;
        if (c.zip) {
            EXPECT_FALSE(fs::exists(fs::path("work/1.0") / c.zip)) << c.what;
        }
        for (const auto& item : fs::recursive_directory_iterator(Root())) {
            // rfind with position 0 matches at the very start or not at all, so this is a test for
            // the prefix.
            EXPECT_FALSE(item.path().filename().string().rfind("~Mo.temp.", 0) == 0) << item.path();
            // Below tmp the sentinel is the one file allowed to remain; anything else there was
            // left behind by the run.
            if (item.is_regular_file() && item.path().string().rfind((Root() / "tmp").string(), 0) == 0) {
                EXPECT_EQ(item.path(), Root() / "tmp/sentinel.txt");
            }
        }
        for (const fs::path& sentinel : sentinels)
            EXPECT_EQ(ReadFile(sentinel), "keep") << sentinel;
    }
}

TEST_F(KXGameInstallFlowTest, AnInstallPathThatCannotBeMadeGivesCreateDirFailed)
{
    // An ordinary file stands where the parent folder of the install path would have to be, so the
    // folder cannot be created whatever the user's rights are.
    WriteFile("blocker", "a file");
    request.installPath = L"blocker/game";
    EXPECT_EQ(Run(), KXEngineResult::CreateDirFailed);
    EXPECT_NE(Log().find("KXGameInstallFlow::Run CreateDirectoryTree failed path=blocker/game"), std::string::npos);
}
