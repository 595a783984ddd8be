/*
 * Runs the libcurl wrapper against a loopback HTTP server and checks what a transfer leaves on
 * disk, in its result codes and in Launch.log. The body goes to a temporary file first and reaches
 * the destination only after a complete transfer, so the failure tests check both paths. Server
 * faults such as a cut body, a false length or a trickle are set per path before the fetch. Some
 * tests also change transfer limits or end all transfers through static calls, which act on the
 * wrapper class and not on one object.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "Download/AutoDownload_CurlEx.h"
#include "support/KXHttpFault.h"
#include "support/KXLoopbackServer.h"
#include "support/KXPatchFixture.h"
#include "support/KXTempDir.h"
#include "support/KXTestData.h"

namespace fs = std::filesystem;

namespace {

// One file on the loopback server and one wrapper that fetches it to dl/file.bin through
// tmp/~file.bin.
class CurlExTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        // Two mirrors are enough here: the redirect test sends a request from the first to the
        // second.
        m_server = std::make_unique<KXLoopbackServer>(2);
        m_body = std::string(100000, 'x');
        // A repeating alphabet makes lost or reordered pieces visible in a comparison, which a
        // body of equal letters would hide.
        for (size_t i = 0; i < m_body.size(); ++i)
            m_body[i] = static_cast<char>('a' + i % 26);
        m_server->AddFile("file.bin", m_body);
    }

    std::string Url(const std::string& path = "file.bin", int mirror = 1) const
    {
        return m_server->MirrorUrl(mirror) + "/" + path;
    }

    // Params hold bare pointers into the strings, so url, m_local and m_temp must outlive the
    // call. PerformDownload returns only when the transfer is over, so even a temporary passed as
    // url lives long enough.
    int Fetch(const std::string& url, KXEventHandle abort = nullptr)
    {
        CurlExDownloadParams params;
        params.url = url.c_str();
        params.localPath = m_local.c_str();
        params.tempPath = m_temp.c_str();
        params.abortEvent = std::move(abort);
        return m_download.PerformDownload(params);
    }

    bool TempLeft() const { return fs::exists(m_temp); }
    std::string Log() { return ReadFile("Launch.log"); }

    std::unique_ptr<KXLoopbackServer> m_server;
    std::string m_body;
    std::string m_local = "dl/file.bin";
    std::string m_temp = "tmp/~file.bin";
    CAutoDownload_CurlEx m_download;
};

} // namespace

TEST_F(CurlExTest, DownloadsIntoTheDestinationThroughTheTemporaryFile)
{
    int reports = 0;
    int64_t lastDone = 0;
    CurlExDownloadParams params;
    const std::string url = Url();
    params.url = url.c_str();
    params.localPath = m_local.c_str();
    params.tempPath = m_temp.c_str();
    params.progress = [&](int64_t done, int64_t total, int) {
        ++reports;
        lastDone = done;
        EXPECT_EQ(total, static_cast<int64_t>(m_body.size()));
    };
    EXPECT_EQ(m_download.PerformDownload(params), CAutoDownload_CurlEx::kDone);
    EXPECT_EQ(ReadFile(m_local), m_body);
    EXPECT_FALSE(TempLeft());
    EXPECT_EQ(m_download.HttpStatus(), 200);
    EXPECT_EQ(m_download.ContentLength(), static_cast<int64_t>(m_body.size()));
    // Reports are throttled, so a fast loopback transfer may give just the first one. For the same
    // reason lastDone may lie below the full size.
    EXPECT_GE(reports, 1);
    EXPECT_LE(lastDone, static_cast<int64_t>(m_body.size()));
    EXPECT_NE(Log().find("CurlEx::PerformDownload success local=dl/file.bin"), std::string::npos);
}

TEST_F(CurlExTest, FailedTransfersLeaveNoTemporaryFileAndNoDestination)
{
    // The result is kFailed in every row; curlCode and logText tell at which stage the transfer
    // was turned down.
    struct Case {
        const char* name;
        KXHttpFault fault;
        const char* logText;
        int curlCode; // libcurl's own code, 0 where libcurl saw no error
    };
    // A 404 or 500 is a finished exchange for libcurl, so its code stays 0 and the wrapper rejects
    // the status itself. Code 18 is CURLE_PARTIAL_FILE: the connection closed before the announced
    // length, be it 50000 bytes short or a single one (100001 announced, 100000 sent). A non-empty
    // body without any announced length also fails, as a size mismatch, although libcurl reports
    // no error.
    const Case cases[] = {
        {"404", KXHttpFault::Status(404), "CurlEx::PerformDownload http status=404", 0},
        {"500", KXHttpFault::Status(500), "CurlEx::PerformDownload http status=500", 0},
        {"cut at half", KXHttpFault::CutAfter(50000), "curl=18", 18},
        {"length one too long", KXHttpFault::FalseLength(100001), "curl=18", 18},
        {"no length, closed", KXHttpFault::NoLength(false), "CurlEx::PerformDownload size mismatch", 0},
        {"no length, chunked", KXHttpFault::NoLength(true), "CurlEx::PerformDownload size mismatch", 0},
    };
    for (const Case& c : cases) {
        m_server->SetFault("file.bin", c.fault);
        EXPECT_EQ(Fetch(Url()), CAutoDownload_CurlEx::kFailed) << c.name;
        EXPECT_EQ(m_download.CurlCode(), c.curlCode) << c.name;
        EXPECT_FALSE(TempLeft()) << c.name;
        EXPECT_FALSE(fs::exists(m_local)) << c.name;
        if (c.logText) {
            EXPECT_NE(Log().find(c.logText), std::string::npos) << c.name;
        }
    }
    EXPECT_EQ(Fetch(Url("missing.bin")), CAutoDownload_CurlEx::kFailed);
    EXPECT_EQ(m_download.HttpStatus(), 404);
    EXPECT_FALSE(TempLeft());
}

// A body may not pass its bound: an endless one is cut there, an announced length above it
// is refused before any byte, and the bound itself is allowed.
TEST_F(CurlExTest, ABodyBeyondItsBoundFailsAtTheMark)
{
    m_server->AddFile("empty.bin", "");
    struct Case {
        const char* name;
        std::string path;
        KXHttpFault fault;
        bool faulted;
        int64_t maxBytes;
        int result;
        int curlCode;
    };
    // Code 23 is CURLE_WRITE_ERROR, the bound being hit while bytes are written; code 63 is
    // CURLE_FILESIZE_EXCEEDED, the announced length being too big. Without a length, the 100000
    // bytes against a bound of 99999 can only be caught while writing, hence 23 and not 63. Zero
    // is a real bound and does not mean unlimited: an empty body passes it, an endless one does
    // not.
    const Case cases[] = {
        {"endless, bound at the file's size", "file.bin", KXHttpFault::Endless(), true, 100000,
         CAutoDownload_CurlEx::kFailed, 23},
        {"endless empty file, bound zero", "empty.bin", KXHttpFault::Endless(), true, 0, CAutoDownload_CurlEx::kFailed,
         23},
        {"one byte over, no length", "file.bin", KXHttpFault::NoLength(true), true, 99999,
         CAutoDownload_CurlEx::kFailed, 23},
        {"announced length over the bound", "file.bin", {}, false, 99999, CAutoDownload_CurlEx::kFailed, 63},
        {"exactly the bound", "file.bin", {}, false, 100000, CAutoDownload_CurlEx::kDone, 0},
        {"empty body, bound zero", "empty.bin", {}, false, 0, CAutoDownload_CurlEx::kDone, 0},
    };
    for (const Case& c : cases) {
        m_server->ClearFaults();
        if (c.faulted)
            m_server->SetFault(c.path, c.fault);
        // A file left by an earlier successful row would spoil the existence check below.
        fs::remove(m_local);
        const std::string url = Url(c.path);
        CurlExDownloadParams params;
        params.url = url.c_str();
        params.localPath = m_local.c_str();
        params.tempPath = m_temp.c_str();
        params.maxBytes = c.maxBytes;
        EXPECT_EQ(m_download.PerformDownload(params), c.result) << c.name;
        EXPECT_EQ(m_download.CurlCode(), c.curlCode) << c.name;
        EXPECT_FALSE(TempLeft()) << c.name;
        EXPECT_EQ(fs::exists(m_local), c.result == CAutoDownload_CurlEx::kDone) << c.name;
    }
    // Only the first row combines this URL with a limit of 100000 and code 23, so the line can't
    // come from another row.
    EXPECT_NE(Log().find("CurlEx::PerformDownload body larger than allowed url=" + Url() + " limit=100000 curl=23"),
              std::string::npos);
}

// A trickle ends at the stall rule; one fast enough for it ends at the attempt's time bound.
// Both bounds are shortened here.
TEST_F(CurlExTest, AStallOrTheTimeBoundEndsATrickle)
{
    // The limits are static and outlive m_download, so the normal stall time is kept to be put
    // back before the second half.
    CurlExTransferLimits limits = CAutoDownload_CurlEx::TransferLimits();
    const long stallSeconds = limits.stallSeconds;
    limits.stallSeconds = 1;
    CAutoDownload_CurlEx::SetTransferLimits(limits);
    // Two bytes every 1000 ms, slow enough to count as a stall.
    m_server->SetFault("file.bin", KXHttpFault::Trickle(2, 1000));
    EXPECT_EQ(Fetch(Url()), CAutoDownload_CurlEx::kFailed);
    // Code 28 is CURLE_OPERATION_TIMEDOUT. libcurl gives it for a transfer below the minimum speed
    // as well as for one over its total time, so both halves of the test expect it.
    EXPECT_EQ(m_download.CurlCode(), 28);
    EXPECT_FALSE(TempLeft());
    EXPECT_FALSE(fs::exists(m_local));

    // 80 KB/s is no stall; the whole file would take over a second.
    limits.stallSeconds = stallSeconds;
    CAutoDownload_CurlEx::SetTransferLimits(limits);
    // 100000 bytes in slices of 4096 take 25 slices, about 1.2 s at 50 ms each. That is well above
    // the 300 ms allowed below, while the speed stays clear of the stall rule.
    m_server->SetFault("file.bin", KXHttpFault::Trickle(4096, 50));
    const std::string url = Url();
    CurlExDownloadParams params;
    params.url = url.c_str();
    params.localPath = m_local.c_str();
    params.tempPath = m_temp.c_str();
    params.timeoutMs = 300;
    EXPECT_EQ(m_download.PerformDownload(params), CAutoDownload_CurlEx::kFailed);
    EXPECT_EQ(m_download.CurlCode(), 28);
    EXPECT_FALSE(TempLeft());
    EXPECT_FALSE(fs::exists(m_local));
    EXPECT_NE(Log().find("CurlEx::PerformDownload curl failed url=" + url + " curl=28"), std::string::npos);
}

// The process ends while a transfer runs on another thread: its temporary file goes at once,
// the transfer ends as cancelled, and nothing starts afterwards.
TEST_F(CurlExTest, EndingAllTransfersRemovesTheirTemporaryFiles)
{
    // The first bytes reach the file after a few hundred ms; the whole body takes seconds.
    m_server->SetFault("file.bin", KXHttpFault::Trickle(1000, 50));
    // The worker writes this and the test reads it only after join, so it needs no lock.
    int result = -1;
    std::thread worker([&] { result = Fetch(Url()); });
    std::error_code ec;
    // Waits up to 10 s (2000 times 5 ms) for bytes in the temporary file, so that the call below
    // meets a transfer that is really under way.
    for (int i = 0; i < 2000 && !(fs::exists(m_temp) && fs::file_size(m_temp, ec) > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(TempLeft());
    CAutoDownload_CurlEx::EndAllTransfers();
    // Checked before join: the file must be gone when EndAllTransfers returns, without waiting for
    // the worker to finish its own cleanup.
    EXPECT_FALSE(TempLeft());
    worker.join();
    EXPECT_EQ(result, CAutoDownload_CurlEx::kCancelled);
    EXPECT_FALSE(TempLeft());
    EXPECT_FALSE(fs::exists(m_local));

    // With the trickle gone the server would answer normally, so a cancelled result and an
    // unchanged request count show that the wrapper itself refuses to start.
    m_server->ClearFaults();
    const size_t requests = m_server->Requests().size();
    EXPECT_EQ(Fetch(Url()), CAutoDownload_CurlEx::kCancelled);
    EXPECT_EQ(CAutoDownload_CurlEx::ProbeContentLength(Url().c_str()), -1);
    EXPECT_EQ(m_server->Requests().size(), requests);
    EXPECT_FALSE(TempLeft());
}

TEST_F(CurlExTest, AnEmptyBodyWithoutLengthIsComplete)
{
    // Without a length the end of the body is marked either by closing the connection or by the
    // last chunk. Both count as complete when nothing was sent, unlike the non-empty bodies
    // without length above.
    for (bool chunked : {false, true}) {
        m_server->AddFile("empty.bin", "");
        m_server->SetFault("empty.bin", KXHttpFault::NoLength(chunked));
        fs::remove(m_local);
        EXPECT_EQ(Fetch(Url("empty.bin")), CAutoDownload_CurlEx::kDone) << chunked;
        // -1 stands for a length that was not announced, as opposed to an announced 0.
        EXPECT_EQ(m_download.ContentLength(), -1);
        ASSERT_TRUE(fs::exists(m_local));
        EXPECT_EQ(fs::file_size(m_local), 0u);
    }
}

TEST_F(CurlExTest, ReplacesAReadOnlyDestination)
{
    WriteFile(m_local, "old");
    // Takes away the write permission, so a plain open for writing would be refused to an ordinary
    // user.
    fs::permissions(m_local, fs::perms::owner_read | fs::perms::group_read, fs::perm_options::replace);
    EXPECT_EQ(Fetch(Url()), CAutoDownload_CurlEx::kDone);
    EXPECT_EQ(ReadFile(m_local), m_body);
}

TEST_F(CurlExTest, CancelDuringATrickleEndsSoonAndRemovesTheTemporaryFile)
{
    m_server->SetFault("file.bin", KXHttpFault::Trickle(100, 50));
    KXEventHandle abort = KXCreateEvent(true);
    std::thread canceller([&] {
        // Waiting for the request, then a little longer, puts the cancel inside the transfer. Set
        // earlier, the event would only repeat the case of a cancel before any request.
        m_server->WaitForRequests(1, 10000);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        abort->Set();
    });
    const auto start = std::chrono::steady_clock::now();
    const int result = Fetch(Url(), abort);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    canceller.join();
    EXPECT_EQ(result, CAutoDownload_CurlEx::kCancelled);
    // Only catches a hang: the whole trickle would take 50 s.
    EXPECT_LT(elapsed, std::chrono::seconds(15));
    EXPECT_FALSE(TempLeft());
    EXPECT_FALSE(fs::exists(m_local));
    EXPECT_NE(Log().find("CurlEx::PerformDownload cancelled url="), std::string::npos);
}

TEST_F(CurlExTest, ASignalledEventCancelsBeforeAnyRequest)
{
    // The second argument creates the event already signalled. The wrapper has to look at it
    // before it connects, or the server would have seen a request.
    EXPECT_EQ(Fetch(Url(), KXCreateEvent(true, true)), CAutoDownload_CurlEx::kCancelled);
    EXPECT_TRUE(m_server->Requests().empty());
    EXPECT_FALSE(TempLeft());
}

TEST_F(CurlExTest, FollowsAFewHttpRedirectsOnly)
{
    // The path answers on mirror 1 and points to mirror 2. It gets a body of its own so that the
    // comparison below would show if the redirect's body were saved in place of the target's.
    m_server->SetFault("to-m2", KXHttpFault::Redirect(Url("file.bin", 2)));
    m_server->AddFile("to-m2", "redirect body");
    EXPECT_EQ(Fetch(Url("to-m2")), CAutoDownload_CurlEx::kDone);
    EXPECT_EQ(ReadFile(m_local), m_body);

    // A redirect may not leave HTTP: followed, this one would copy a local file to the
    // destination.
    m_server->SetFault("to-file", KXHttpFault::Redirect("file:///etc/hostname"));
    m_server->AddFile("to-file", "redirect body");
    fs::remove(m_local);
    EXPECT_EQ(Fetch(Url("to-file")), CAutoDownload_CurlEx::kFailed);
    EXPECT_FALSE(fs::exists(m_local));

    // Points to itself, so only a limit on the number of redirects ends it.
    m_server->SetFault("loop", KXHttpFault::Redirect(Url("loop")));
    m_server->AddFile("loop", "redirect body");
    // Drops the requests of the two cases above, so that the count below covers the loop alone.
    m_server->ClearRequests();
    EXPECT_EQ(Fetch(Url("loop")), CAutoDownload_CurlEx::kFailed);
    EXPECT_LE(m_server->Requests().size(), 10u);
    EXPECT_FALSE(TempLeft());
}

TEST_F(CurlExTest, ACopyReplacesTheDestinationAcrossVolumes)
{
    // A rename can't cross file systems, and st_dev tells them apart. Where both folders share one
    // device, or /dev/shm is missing, the copy path can't be reached and the test is skipped.
    struct stat shm {
    }, here{};
    if (stat("/dev/shm", &shm) != 0 || stat(".", &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second volume";
    // The process id keeps test processes running side by side out of each other's folder.
    const fs::path folder = fs::path("/dev/shm") / ("kxdl-" + std::to_string(getpid()));
    m_temp = (folder / "~file.bin").string();
    EXPECT_EQ(Fetch(Url()), CAutoDownload_CurlEx::kDone);
    // Must be read before remove_all, which would delete the file anyway and make the check
    // meaningless.
    const bool tempLeft = TempLeft();
    fs::remove_all(folder);
    EXPECT_FALSE(tempLeft);
    EXPECT_EQ(ReadFile(m_local), m_body);
    // Here 18 is the system error EXDEV from the failed rename, not libcurl's code 18.
    EXPECT_NE(Log().find("CurlEx::MoveTempToLocalOrCopy MoveFileEx failed err=18 fallback copy"), std::string::npos);
}

TEST_F(CurlExTest, ProbeReadsTheAnnouncedLength)
{
    EXPECT_EQ(CAutoDownload_CurlEx::ProbeContentLength(Url().c_str()), static_cast<int64_t>(m_body.size()));
    // The length is only announced, never sent, and 2^50 does not fit into 32 bits, so a narrower
    // type on the way would show.
    m_server->SetFault("big.bin", KXHttpFault::FalseLength(uint64_t{1} << 50));
    m_server->AddFile("big.bin", "x");
    EXPECT_EQ(CAutoDownload_CurlEx::ProbeContentLength(Url("big.bin").c_str()), int64_t{1} << 50);
    m_server->SetFault("nolen.bin", KXHttpFault::NoLength(true));
    m_server->AddFile("nolen.bin", "x");
    EXPECT_EQ(CAutoDownload_CurlEx::ProbeContentLength(Url("nolen.bin").c_str()), -1);
    EXPECT_EQ(CAutoDownload_CurlEx::ProbeContentLength(""), -1);
    EXPECT_EQ(CAutoDownload_CurlEx::ProbeContentLength(Url().c_str(), KXCreateEvent(true, true)), -1);
    EXPECT_EQ(CAutoDownload_CurlEx::ProbeContentLength(nullptr), -1);
    // The first recorded request belongs to the first probe, which must ask for headers only.
    const auto requests = m_server->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "HEAD");

    // The URL is built while the server runs; after Stop nothing answers there, and the probe
    // reports -1 just as for an unknown length.
    const std::string dead = m_server->BaseUrl() + "/m1/file.bin";
    m_server->Stop();
    EXPECT_EQ(CAutoDownload_CurlEx::ProbeContentLength(dead.c_str()), -1);
    EXPECT_NE(Log().find("CurlEx::ProbeContentLength failed url="), std::string::npos);
}

TEST_F(CurlExTest, RejectsMissingPaths)
{
    // Default params leave the paths null, which is logged apart from the empty localPath tried
    // next. Both are turned down before a connection is made.
    CurlExDownloadParams params;
    EXPECT_EQ(m_download.PerformDownload(params), CAutoDownload_CurlEx::kFailed);
    const std::string url = Url();
    params.url = url.c_str();
    params.localPath = "";
    params.tempPath = m_temp.c_str();
    EXPECT_EQ(m_download.PerformDownload(params), CAutoDownload_CurlEx::kFailed);
    const std::string log = Log();
    EXPECT_NE(log.find("CurlEx::PerformDownload null path parameter"), std::string::npos);
    EXPECT_NE(log.find("CurlEx::PerformDownload empty path"), std::string::npos);
    EXPECT_TRUE(m_server->Requests().empty());
}

// The MD5 taken on the way in is the file's, across many write slices, and is there only
// when asked for.
TEST_F(CurlExTest, HashesTheBodyWhileWritingWhenAsked)
{
    // The second argument is a fixed seed, so each run hashes the same bytes.
    m_body = KXRandomBytes(3000000, 11);
    m_server->AddFile("file.bin", m_body);
    CurlExDownloadParams params;
    const std::string url = Url();
    params.url = url.c_str();
    params.localPath = m_local.c_str();
    params.tempPath = m_temp.c_str();
    params.md5WhileWriting = true;
    std::string seenByVerify;
    // Runs when the temporary file is complete but not yet moved, so the digest must already be
    // final at this point.
    params.verifyTemp = [&](const char*) {
        seenByVerify = m_download.WrittenMd5();
        return true;
    };
    ASSERT_EQ(m_download.PerformDownload(params), CAutoDownload_CurlEx::kDone);
    EXPECT_EQ(seenByVerify, KXMd5Hex(m_body));
    EXPECT_EQ(ReadFile(m_local), m_body);

    // The same wrapper and callback run again, so a digest left over from the first transfer would
    // show up here.
    params.md5WhileWriting = false;
    ASSERT_EQ(m_download.PerformDownload(params), CAutoDownload_CurlEx::kDone);
    EXPECT_EQ(seenByVerify, "");
}
