/*
 * Downloads one package zip from a loopback server through KXInstallPackageDownloader and checks
 * the result code, the file left in ver and the progress reports. SetUp prepares the zip, the
 * server and a request; the tests then adjust the request, the server's faults or the free-space
 * probe before calling Download. An empty request list on the server is the proof that a call
 * ended without any transfer.
 */
#include <gtest/gtest.h>

#include "Download/KXDownloadService.h"
#include "Install/KXInstallPackageDownloader.h"
#include "common/KXStringUtil.h"
#include "support/KXInstallFixture.h"
#include "support/KXLoopbackServer.h"
#include "support/KXTempDir.h"

using namespace KXEngine;
namespace fs = std::filesystem;

namespace {

// Byte counts for the whole install, handed to DownloadPackage. A report that counted only this
// zip, with its 300,000 bytes of content, would fall below kDoneBefore and fail the range check.
constexpr int64_t kDoneBefore = 1000000;
constexpr int64_t kTotal = 5000000;

class KXInstallPackageDownloaderTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        std::string big(300000, '\0');
        // The pattern is the same on every run: byte 1, for instance, is 7919 >> 3 = 989, cut to
        // its low eight bits, 221.
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>((i * 7919) >> 3);
        package = KXInstallFixture::WritePackage("server/page/pkg.zip", {{"a.bin", big}});
        server.ServeFolder("server");
        request.appkey = L"1001";
        request.tempDir = L"work";
        request.baseUrl1 = Utf8StringToCString(server.MirrorUrl(1));
        request.retryCount = 1;
        fs::create_directories("ver");
    }

    KXEngineResult Download(const KXDiskSpaceCheck::FreeSpaceProbe& probe = {})
    {
        // A new downloader is built per call, so changes a test has made to request by then take
        // effect.
        const KXInstallPackageDownloader downloader(&service, request, probe);
        return downloader.DownloadPackage(L"page", L"ver", package, kDoneBefore, kTotal);
    }

    KXLoopbackServer server;
    KXDownloadService service;
    KXEngineRequest request;
    KXInstallPackage package;
};

} // namespace

TEST_F(KXInstallPackageDownloaderTest, ReportsCountTheWholeInstall)
{
    std::vector<KXDownloadProgress> reports;
    request.onDownloadProgress = [&](const KXDownloadProgress& p) { reports.push_back(p); };
    EXPECT_EQ(Download(), KXEngineResult::Success);
    EXPECT_TRUE(ReadFile("ver/pkg.zip") == ReadFile("server/page/pkg.zip"));
    ASSERT_FALSE(reports.empty());
    for (const auto& p : reports) {
        EXPECT_EQ(p.bytesTotal, kTotal);
        EXPECT_GE(p.bytesDone, kDoneBefore);
        EXPECT_LE(p.bytesDone, kDoneBefore + package.zipBytes);
        EXPECT_EQ(p.appkey, L"1001");
    }
    // The last report ends at this package's share, short of kTotal, since the rest belongs to
    // other packages.
    EXPECT_EQ(reports.back().bytesDone, kDoneBefore + package.zipBytes);
}

TEST_F(KXInstallPackageDownloaderTest, AValidZipInPlaceIsNotFetchedAgain)
{
    fs::copy_file("server/page/pkg.zip", "ver/pkg.zip");
    EXPECT_EQ(Download(), KXEngineResult::Success);
    // Has to be checked before the second Download, which does contact the server.
    EXPECT_TRUE(server.Requests().empty());

    // A damaged one is replaced.
    WriteFile("ver/pkg.zip", "damaged");
    EXPECT_EQ(Download(), KXEngineResult::Success);
    EXPECT_TRUE(ReadFile("ver/pkg.zip") == ReadFile("server/page/pkg.zip"));
}

TEST_F(KXInstallPackageDownloaderTest, RefusalsBeforeAnyTransfer)
{
    const uint64_t margin = static_cast<uint64_t>(request.diskMargin);
    const uint64_t needed = static_cast<uint64_t>(package.zipBytes) + margin;
    auto freeBytes = [](uint64_t bytes) {
        return [bytes](const std::wstring&, uint64_t& free) {
            free = bytes;
            return true;
        };
    };
    // One byte less than the zip size plus the margin is already too little.
    EXPECT_EQ(Download(freeBytes(needed - 1)), KXEngineResult::InsufficientDiskSpace);
    EXPECT_TRUE(server.Requests().empty());

    EXPECT_EQ(KXInstallPackageDownloader(nullptr, request).DownloadPackage(L"page", L"ver", package, 0, 0),
              KXEngineResult::Unknown);
    // This step comes last because abortEvent stays in the shared request and would reach any
    // later Download.
    request.abortEvent = KXCreateEvent(true, true);
    EXPECT_EQ(Download(), KXEngineResult::Aborted);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_FALSE(fs::exists("ver/pkg.zip"));
}

TEST_F(KXInstallPackageDownloaderTest, FailuresMapToTheirResults)
{
    server.SetFault("page/pkg.zip", KXHttpFault::Status(500));
    EXPECT_EQ(Download(), KXEngineResult::DownloadFailed);
    server.SetFault("page/pkg.zip", KXHttpFault::Corrupt());
    EXPECT_EQ(Download(), KXEngineResult::Md5Failed);
    // A zip that fails its MD5 check must not appear under its final name in ver.
    EXPECT_FALSE(fs::exists("ver/pkg.zip"));
}
