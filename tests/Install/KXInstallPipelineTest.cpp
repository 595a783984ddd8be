#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <json/json.h>

#include "Download/KXDownloadService.h"
#include "Install/KXGameInstallFlow.h"
#include "Install/KXInstallPipelineState.h"
#include "Install/KXInstallProgressStore.h"
#include "common/KXJsonUtil.h"
#include "common/KXStringUtil.h"
#include "mo/MoFileLibUtil.h"
#include "support/KXInstallFixture.h"
#include "support/KXTempDir.h"

using namespace KXEngine;
namespace fs = std::filesystem;

// The pipeline's two threads with a stand-in for the download service: a "download"
// copies the zip from a local folder. Networked runs are in the install-flow tests.

namespace {

// Upper limit for the wait in the overlap test, so a pipeline that works strictly one step after
// the other fails there instead of hanging.
constexpr uint32_t kGateMs = 30000;

class KXInstallPipelineTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        for (int i = 0; i < 3; ++i) {
            const std::string n = std::to_string(i);
            specs.push_back(
                {"p" + n + ".zip", {{"pkg" + n + "/file.txt", "content " + n}, {"shared.txt", "from " + n}}});
            packages.push_back(KXInstallFixture::WritePackage("server/" + specs.back().name, specs.back().files, i));
        }
        request.appkey = L"1001";
        request.installPath = L"game";
        request.abortEvent = KXCreateEvent(true);
        request.onPackageProgress = [this](int done, int total, const char* name) {
            std::lock_guard<std::mutex> lock(mutex);
            packageReports.push_back({done, total, name ? name : "(null)"});
        };
        request.onDownloadProgress = [this](const KXDownloadProgress& p) {
            std::lock_guard<std::mutex> lock(mutex);
            byteReports.push_back({p.bytesDone, p.bytesTotal});
        };
        hooks.download = [this](size_t index, const KXInstallPackage& package) {
            downloads.push_back(index);
            const auto it = downloadResults.find(index);
            if (it != downloadResults.end())
                return it->second;
            fs::create_directories("ver");
            fs::copy_file("server/" + CStringToUtf8(package.name), "ver/" + CStringToUtf8(package.name),
                          fs::copy_options::overwrite_existing);
            return KXEngineResult::Success;
        };
        for (const auto& p : packages)
            totalBytes += p.zipBytes;
    }

    KXEngineResult Run(const std::wstring& version = L"1.0")
    {
        return RunInstallPipeline(&service, request, L"InstallVersion/InstallPage_1.0", L"ver", version, packages,
                                  hooks);
    }

    // A progress file as an earlier run of the version would have left it.
    void WriteProgress(const std::wstring& version, const std::vector<std::pair<bool, bool>>& flags,
                       const std::vector<KXInstallPackage>& listed)
    {
        KXInstallProgressStore store;
        store.InitFromPackages(L"ver", request, version, listed);
        for (size_t i = 0; i < flags.size(); ++i) {
            store.Entries()[i].downloaded = flags[i].first;
            store.Entries()[i].extracted = flags[i].second;
        }
        fs::create_directories("ver");
        ASSERT_TRUE(store.Save());
    }

    struct PackageReport {
        int done;
        int total;
        std::string name;
        bool operator==(const PackageReport&) const = default;
    };

    KXDownloadService service;
    KXEngineRequest request;
    KXInstallHooks hooks;
    std::vector<KXInstallFixture::PackageSpec> specs;
    std::vector<KXInstallPackage> packages;
    int64_t totalBytes = 0;
    // Results to answer with instead of copying, by package index. An index that is absent here
    // gets a normal download.
    std::map<size_t, KXEngineResult> downloadResults;
    std::vector<size_t> downloads;
    // Guards packageReports and byteReports while the pipeline runs; the tests read them after Run
    // has returned.
    std::mutex mutex;
    std::vector<PackageReport> packageReports;
    std::vector<std::pair<int64_t, int64_t>> byteReports;
};

} // namespace

TEST_F(KXInstallPipelineTest, ExtractsWhileTheNextPackageDownloads)
{
    // The first extraction cannot finish before the second download is done: only an
    // overlapping pipeline gets through.
    const KXEventHandle secondDownloaded = KXCreateEvent(true);
    std::atomic<bool> overlapped{false};
    hooks.afterDownload = [&](size_t index, KXEngineResult) {
        if (index == 1)
            secondDownloaded->Set();
    };
    // Holds back p0.zip until the download of index 1 has ended, then unzips for real. Wait gives
    // false after kGateMs, which leaves overlapped false and fails the test.
    hooks.unzip = [&](const std::string& zip, const std::string& dir, KXEvent* abort) {
        if (zip.ends_with("p0.zip"))
            overlapped = secondDownloaded->Wait(kGateMs);
        return MoUnzipToDir(zip, dir, abort);
    };

    EXPECT_EQ(Run(), KXEngineResult::Success);
    EXPECT_TRUE(overlapped);
    EXPECT_EQ(downloads, (std::vector<size_t>{0, 1, 2}));
    EXPECT_TRUE(KXInstallFixture::ReadTree("game") == KXInstallFixture::ExpectedTree(specs));
    EXPECT_FALSE(fs::exists("ver/install_progress.json"));
    EXPECT_FALSE(fs::exists("ver/p0.zip")) << "zips go as soon as they are extracted";

    // At least five reports: the opening 0 of 3 without a name, one for each of the three
    // packages, and the closing 3 of 3 without a name.
    ASSERT_GE(packageReports.size(), 5u);
    EXPECT_EQ(packageReports.front(), (PackageReport{0, 3, "(null)"}));
    EXPECT_EQ(packageReports[1], (PackageReport{1, 3, "p0.zip"}));
    EXPECT_EQ(packageReports.back(), (PackageReport{3, 3, "(null)"}));
    ASSERT_FALSE(byteReports.empty());
    EXPECT_EQ(byteReports.front(), std::make_pair(int64_t{0}, totalBytes));
    EXPECT_EQ(byteReports.back(), std::make_pair(totalBytes, totalBytes));
    // Bytes reported as done may stand still but must not go back, although two threads are at
    // work.
    for (size_t i = 1; i < byteReports.size(); ++i)
        EXPECT_LE(byteReports[i - 1].first, byteReports[i].first);
}

TEST_F(KXInstallPipelineTest, EverythingExtractedAlreadyFinishesAtOnce)
{
    WriteProgress(L"1.0", {{true, true}, {true, true}, {true, true}}, packages);
    int unzips = 0;
    // The stub would report success, so an unwanted extraction is caught by the count and not by a
    // failed run.
    hooks.unzip = [&](const std::string&, const std::string&, KXEvent*) { return ++unzips > 0; };
    EXPECT_EQ(Run(), KXEngineResult::Success);
    EXPECT_TRUE(downloads.empty());
    EXPECT_EQ(unzips, 0);
    // With nothing left to do, the opening report already says 3 of 3 and the closing one repeats
    // it.
    EXPECT_EQ(packageReports, (std::vector<PackageReport>{{3, 3, "(null)"}, {3, 3, "(null)"}}));
    // Packages that were finished earlier count as downloaded bytes from the first report on.
    EXPECT_EQ(byteReports.front(), std::make_pair(totalBytes, totalBytes));
    EXPECT_FALSE(fs::exists("ver/install_progress.json"));
}

TEST_F(KXInstallPipelineTest, AChangedVersionOrMd5RedoesThePackages)
{
    struct Case {
        const char* what;
        const wchar_t* storedVersion;
        bool changeMd5OfSecond;
        std::vector<size_t> downloads;
    };
    // Another version makes the whole stored progress invalid, so all three packages are fetched.
    // A different MD5 affects just its own package, here index 1.
    const Case cases[] = {
        {"other version", L"0.9", false, {0, 1, 2}},
        {"changed MD5", L"1.0", true, {1}},
    };
    for (const Case& c : cases) {
        // Both folders go before each case: files that the first case extracted would spoil the
        // check on game/pkg0 in the second.
        fs::remove_all("ver");
        fs::remove_all("game");
        downloads.clear();
        // The difference is put into the stored list and not into the current one, so the
        // downloaded zip still matches the MD5 that the pipeline expects.
        std::vector<KXInstallPackage> stored = packages;
        if (c.changeMd5OfSecond)
            stored[1].md5 = L"00000000000000000000000000000000";
        WriteProgress(c.storedVersion, {{true, true}, {true, true}, {true, true}}, stored);

        EXPECT_EQ(Run(), KXEngineResult::Success) << c.what;
        EXPECT_EQ(downloads, c.downloads) << c.what;
        EXPECT_TRUE(fs::exists("game/pkg1/file.txt")) << c.what;
        // The stored flags say that pkg0 is extracted although game was deleted. Where that
        // progress is accepted its file therefore stays missing, which shows that it was skipped;
        // where it is refused the file comes back.
        EXPECT_EQ(fs::exists("game/pkg0/file.txt"), c.downloads.size() == 3) << c.what;
    }
}

TEST_F(KXInstallPipelineTest, ADownloadAnsweringAbortedStopsBothThreads)
{
    // No abort event is set: the result alone must end the worker, or the run never returns.
    downloadResults[1] = KXEngineResult::Aborted;
    EXPECT_EQ(Run(), KXEngineResult::Aborted);
    // Index 2 must not be requested after the aborted answer for index 1.
    EXPECT_EQ(downloads, (std::vector<size_t>{0, 1}));
    EXPECT_TRUE(fs::exists("ver/install_progress.json"));
}

TEST_F(KXInstallPipelineTest, AFailedExtractionIsTheResultAndKeepsTheZip)
{
    hooks.unzip = [](const std::string&, const std::string&, KXEvent*) { return false; };
    EXPECT_EQ(Run(), KXEngineResult::UnzipFailed);
    // The zip stays, and the saved entry says downloaded but not extracted, so a later run can
    // extract it without fetching it again.
    EXPECT_TRUE(fs::exists("ver/p0.zip"));

    Json::Value saved;
    ASSERT_TRUE(JsonParseFile(saved, "ver/install_progress.json"));
    EXPECT_EQ(saved["packages"][0]["downloaded"].asInt(), 1);
    EXPECT_EQ(saved["packages"][0]["extracted"].asInt(), 0);
}

TEST_F(KXInstallPipelineTest, AnAbortDuringTheRunGivesAborted)
{
    // Sets the abort once the first download is complete. The event has to be noticed before the
    // next download starts, so index 1 is never requested.
    hooks.afterDownload = [&](size_t index, KXEngineResult) {
        if (index == 0)
            request.abortEvent->Set();
    };
    EXPECT_EQ(Run(), KXEngineResult::Aborted);
    EXPECT_EQ(downloads, (std::vector<size_t>{0}));
    EXPECT_TRUE(fs::exists("ver/install_progress.json"));
}

TEST_F(KXInstallPipelineTest, BadArgumentsGiveUnknown)
{
    // One bad argument per call: no service, no packages, an empty version folder and, below, an
    // empty install path.
    EXPECT_EQ(RunInstallPipeline(nullptr, request, L"r", L"ver", L"1.0", packages, hooks), KXEngineResult::Unknown);
    EXPECT_EQ(RunInstallPipeline(&service, request, L"r", L"ver", L"1.0", {}, hooks), KXEngineResult::Unknown);
    EXPECT_EQ(RunInstallPipeline(&service, request, L"r", L"", L"1.0", packages, hooks), KXEngineResult::Unknown);
    KXEngineRequest noPath = request;
    noPath.installPath.clear();
    EXPECT_EQ(RunInstallPipeline(&service, noPath, L"r", L"ver", L"1.0", packages, hooks), KXEngineResult::Unknown);
    // The arguments are refused before anything happens: no download was requested and ver was not
    // created.
    EXPECT_TRUE(downloads.empty());
    EXPECT_FALSE(fs::exists("ver"));
    // A null thread argument must end the worker procedure with exit code 1 instead of being
    // dereferenced.
    EXPECT_EQ(ExtractWorkerThreadProc(nullptr), 1);
}
