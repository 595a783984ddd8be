/*
 * Runs whole download tasks against three loopback mirrors and checks the order of requests, the
 * result code, the files left behind and the log. A task probes the length with HEAD, checks free
 * space, fetches with GET into a temporary file, compares the digest if there is one, and then
 * moves the file to its destination. Failures lead to further attempts and then to the next
 * mirror, with growing pauses between them. Pauses and transfer limits are static settings, so
 * tests that change the pause put it back at the end. The last tests cover URL queries, progress
 * reports and temporary paths without a server.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Download/AutoDownload_CurlEx.h"
#include "Download/KXDownloadPaths.h"
#include "Download/KXDownloadService.h"
#include "Download/KXDownloadTask.h"
#include "common/KXStringUtil.h"
#include "mo/MoChecksum.h"
#include "support/KXHttpFault.h"
#include "support/KXLoopbackServer.h"
#include "support/KXTempDir.h"

using namespace KXEngine;
namespace fs = std::filesystem;

namespace {

// 25 characters; sizeof also counts the terminating zero, hence the sizeof(kBody) - 1 in the size
// checks.
constexpr char kBody[] = "the good content of b.pak";

// Three mirrors on the loopback server, a request that names them and a task for
// GameVersion/b.pak into game/b.pak.
class DownloadTaskTest : public KXTempDirTest {
protected:
    // The retryCount of 2 means two attempts per mirror in all, not two on top of the first.
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        m_server = std::make_unique<KXLoopbackServer>(3);
        m_request.appkey = L"1001";
        m_request.tempDir = L"temp_game/1001";
        m_request.baseUrl1 = Utf8StringToCString(m_server->MirrorUrl(1));
        m_request.baseUrl2 = Utf8StringToCString(m_server->MirrorUrl(2));
        m_request.baseUrl3 = Utf8StringToCString(m_server->MirrorUrl(3));
        m_request.retryCount = 2;
    }

    // Copies m_request into the task, so changes to the request must be made before this call to
    // have an effect. The backslash in the remote path has to become a slash in the URL.
    KXDownloadTask Task(const std::wstring& md5 = L"") const
    {
        KXDownloadTask task;
        task.remotePath = L"GameVersion\\b.pak";
        task.localPath = L"game/b.pak";
        task.expectedMd5 = md5;
        task.request = m_request;
        return task;
    }

    // "HEAD 1", "GET 2", ... with the rand query checked on the way.
    std::vector<std::string> Sequence() const
    {
        std::vector<std::string> seq;
        for (const auto& r : m_server->Requests()) {
            // A GET carries a changing query against caches, a HEAD carries none. rfind with
            // position 0 matches only at the start of the string.
            if (r.method == "GET")
                EXPECT_EQ(r.query.rfind("rand=", 0), 0u) << r.query;
            else
                EXPECT_EQ(r.query, "");
            seq.push_back(r.method + " " + std::to_string(r.mirror));
        }
        return seq;
    }

    static std::string Md5Of(const std::string& text)
    {
        std::string hex;
        MoGetChecksum(3)->HashStringHex(text, hex);
        return hex;
    }

    std::string Log() { return ReadFile("Launch.log"); }
    // The appkey appears twice because tempDir already ends in 1001 and the engine adds a folder
    // per appkey below it.
    static bool TempFileLeft() { return fs::exists("temp_game/1001/1001/download/~Mo.temp.b.pak"); }

    std::unique_ptr<KXLoopbackServer> m_server;
    KXEngineRequest m_request;
};

} // namespace

TEST_F(DownloadTaskTest, FetchesThroughTheTemporaryFileBesideTheEngineFiles)
{
    m_server->AddFile("GameVersion/b.pak", kBody);
    std::vector<KXDownloadProgress> reports;
    m_request.onDownloadProgress = [&](const KXDownloadProgress& p) { reports.push_back(p); };
    // The digest is lower-cased here, while other tests pass it just as MoGetChecksum returned it.
    KXDownloadTask task = Task(ToLowerCopy(Utf8StringToCString(Md5Of(kBody))));
    EXPECT_EQ(task.Run(), KXEngineResult::Success);
    EXPECT_EQ(ReadFile("game/b.pak"), kBody);
    EXPECT_FALSE(TempFileLeft());
    // Only the temporary file is removed; its folder stays for later downloads.
    EXPECT_TRUE(fs::is_directory("temp_game/1001/1001/download"));
    EXPECT_EQ(Sequence(), (std::vector<std::string>{"HEAD 1", "GET 1"}));
    // Index 1 is the GET, since the length probe came first.
    EXPECT_EQ(m_server->Requests()[1].path, "/m1/GameVersion/b.pak");
    ASSERT_FALSE(reports.empty());
    const KXDownloadProgress& last = reports.back();
    EXPECT_EQ(last.appkey, L"1001");
    EXPECT_EQ(last.ownerId, 0);
    // The last report must carry the full 25 bytes, even for a body small enough to arrive at
    // once.
    EXPECT_EQ(last.bytesDone, static_cast<int64_t>(sizeof(kBody) - 1));
    EXPECT_EQ(last.bytesTotal, last.bytesDone);
    EXPECT_EQ(last.reserved1, 0);
    EXPECT_EQ(last.reserved2, 1);
    EXPECT_NE(Log().find("KXDownloadTask::Run success local=game/b.pak"), std::string::npos);
}

TEST_F(DownloadTaskTest, AMissingFileCostsEveryAttemptAtEveryMirrorInOrder)
{
    // The file is missing on the server, so the HEAD fails too, yet the GETs are still made: a
    // failed probe does not rule out a mirror.
    struct Case {
        int retryCount;
        bool threeMirrors;
        std::vector<std::string> sequence;
    };
    // With a retryCount of 2 each mirror gets one HEAD and two GETs. A retryCount of 0 falls back
    // to three attempts, as the second row shows with its single mirror.
    const Case cases[] = {
        {2, true, {"HEAD 1", "GET 1", "GET 1", "HEAD 2", "GET 2", "GET 2", "HEAD 3", "GET 3", "GET 3"}},
        {0, false, {"HEAD 1", "GET 1", "GET 1", "GET 1"}},
    };
    for (const Case& c : cases) {
        m_server->ClearRequests();
        m_request.retryCount = c.retryCount;
        if (!c.threeMirrors) {
            // Clearing the mirrors lasts for all later rows, so a row that needs three mirrors has
            // to come before this one.
            m_request.baseUrl2.clear();
            m_request.baseUrl3.clear();
        }
        EXPECT_EQ(Task().Run(), KXEngineResult::DownloadFailed) << c.retryCount;
        EXPECT_EQ(Sequence(), c.sequence) << c.retryCount;
        EXPECT_FALSE(fs::exists("game/b.pak"));
        EXPECT_FALSE(TempFileLeft());
    }
    EXPECT_NE(Log().find("KXDownloadTask::Run finished result=DownloadFailed local=game/b.pak"), std::string::npos);
}

TEST_F(DownloadTaskTest, ACorruptMirrorIsGivenUpForTheNextOne)
{
    m_server->AddFile("GameVersion/b.pak", kBody);
    // The last argument limits the fault to mirror 1. Its body is complete but wrong, so only the
    // digest can reveal it; both attempts there are used up before mirror 2 delivers.
    m_server->SetFault("GameVersion/b.pak", KXHttpFault::Corrupt(), 1);
    WriteFile("game/b.pak", "old");
    EXPECT_EQ(Task(Utf8StringToCString(Md5Of(kBody))).Run(), KXEngineResult::Success);
    EXPECT_EQ(Sequence(), (std::vector<std::string>{"HEAD 1", "GET 1", "GET 1", "HEAD 2", "GET 2"}));
    EXPECT_EQ(ReadFile("game/b.pak"), kBody);
    EXPECT_NE(Log().find("KXDownloadTask::VerifyLocalMd5 mismatch"), std::string::npos);
}

TEST_F(DownloadTaskTest, AWrongDigestNeverReplacesTheDestination)
{
    m_server->AddFile("GameVersion/b.pak", kBody);
    m_server->SetFault("GameVersion/b.pak", KXHttpFault::Corrupt());
    WriteFile("game/b.pak", "old");
    // All mirrors are corrupt now. The digest is checked on the temporary file before the move,
    // which is why the old destination survives.
    EXPECT_EQ(Task(Utf8StringToCString(Md5Of(kBody))).Run(), KXEngineResult::Md5Failed);
    EXPECT_EQ(ReadFile("game/b.pak"), "old");
    EXPECT_FALSE(TempFileLeft());
    EXPECT_NE(Log().find("KXDownloadTask::Run finished result=Md5Failed"), std::string::npos);

    // Without a digest whatever a complete transfer delivered is taken.
    EXPECT_EQ(Task().Run(), KXEngineResult::Success);
    // The corrupt body has the right length but other bytes, so a transfer without a digest has no
    // reason to refuse it.
    EXPECT_EQ(ReadFile("game/b.pak").size(), sizeof(kBody) - 1);
    EXPECT_NE(ReadFile("game/b.pak"), kBody);
}

TEST_F(DownloadTaskTest, TooLargeForTheVolumeEndsWithoutAnyDownload)
{
    m_server->AddFile("GameVersion/b.pak", kBody);
    // Mirror 1 announces 2^60 bytes, more than the volume can offer. The other mirrors have the
    // true length but are not asked: lack of space ends the task at once.
    m_server->SetFault("GameVersion/b.pak", KXHttpFault::FalseLength(uint64_t{1} << 60), 1);
    KXDownloadService service;
    EXPECT_EQ(service.DownloadOne(L"GameVersion/b.pak", L"game/b.pak", L"", m_request),
              KXEngineResult::InsufficientDiskSpace);
    EXPECT_EQ(Sequence(), (std::vector<std::string>{"HEAD 1"}));
    const std::string log = Log();
    // urlIndex counts from 0, so this is mirror 1.
    EXPECT_NE(log.find("KXDownloadTask::Run insufficient disk space urlIndex=0"), std::string::npos);
    EXPECT_NE(log.find("KXDownloadService::DownloadOne done result=InsufficientDiskSpace"), std::string::npos);
}

TEST_F(DownloadTaskTest, FreeSpaceIsCheckedWhereTheBytesLandAndAtTheDestination)
{
    // Needs the work folder and the game folder on different devices, otherwise one space check
    // would cover both.
    struct stat shm {
    }, here{};
    if (stat("/dev/shm", &shm) != 0 || stat(".", &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second volume";
    const fs::path work = fs::path("/dev/shm") / ("kxdl-" + std::to_string(getpid()));
    m_request.tempDir = Utf8StringToCString(work.string());
    m_server->AddFile("GameVersion/b.pak", kBody);
    const std::wstring workVolume = GetVolumeRootOfPath(m_request.tempDir);
    const std::wstring gameVolume = GetVolumeRootOfPath(L"game/b.pak");

    // Each round leaves one volume with 10 bytes, too few for the 25 of the body, and gives the
    // other 2^40. Either shortage alone has to stop the task, so checking just one volume would
    // fail one of the rounds.
    for (const std::wstring* tight : {&workVolume, &gameVolume}) {
        std::vector<std::wstring> asked;
        KXDownloadTask task = Task();
        task.freeSpaceProbe = [&](const std::wstring& volume, uint64_t& freeBytes) {
            asked.push_back(volume);
            freeBytes = volume == *tight ? 10 : uint64_t{1} << 40;
            return true;
        };
        EXPECT_EQ(task.Run(), KXEngineResult::InsufficientDiskSpace);
        EXPECT_FALSE(asked.empty());
    }
    std::vector<std::wstring> asked;
    KXDownloadTask task = Task();
    task.freeSpaceProbe = [&](const std::wstring& volume, uint64_t& freeBytes) {
        asked.push_back(volume);
        freeBytes = uint64_t{1} << 40;
        return true;
    };
    EXPECT_EQ(task.Run(), KXEngineResult::Success);
    fs::remove_all(work);
    // With room on both volumes each is asked exactly once, in either order.
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_NE(std::find(asked.begin(), asked.end(), workVolume), asked.end());
    EXPECT_NE(std::find(asked.begin(), asked.end(), gameVolume), asked.end());
}

TEST_F(DownloadTaskTest, AnAbortSetBeforehandTouchesNothing)
{
    // The file is there to be fetched, so the abort is the only thing that can stop the task.
    m_server->AddFile("GameVersion/b.pak", kBody);
    m_request.abortEvent = KXCreateEvent(true, true);
    KXDownloadService service;
    EXPECT_EQ(service.DownloadOne(L"GameVersion/b.pak", L"game/b.pak", L"", m_request), KXEngineResult::Aborted);
    // No folder may appear either, so the event has to be looked at before any directory is
    // created.
    EXPECT_FALSE(fs::exists("temp_game"));
    EXPECT_FALSE(fs::exists("game"));
    EXPECT_TRUE(m_server->Requests().empty());
    EXPECT_NE(Log().find("KXDownloadTask::Run aborted before start remote=GameVersion/b.pak"), std::string::npos);
}

TEST_F(DownloadTaskTest, FolderFailuresAndMissingMirrorsKeepTheirCodes)
{
    KXDownloadService service;
    // A plain file stands where the destination's parent folder should be, so that folder can't be
    // created.
    WriteFile("blocked", "a file where a folder should be");
    EXPECT_EQ(service.DownloadOne(L"GameVersion/b.pak", L"blocked/b.pak", L"", m_request),
              KXEngineResult::CreateDirFailed);
    EXPECT_NE(Log().find("KXDownloadService::DownloadOne done result=CreateDirFailed"), std::string::npos);

    // Works on a copy, because the last call of this test needs the mirrors in m_request.
    KXEngineRequest noMirrors = m_request;
    noMirrors.baseUrl1.clear();
    noMirrors.baseUrl2.clear();
    noMirrors.baseUrl3.clear();
    EXPECT_EQ(service.DownloadOne(L"GameVersion/b.pak", L"game/b.pak", L"", noMirrors), KXEngineResult::DownloadFailed);
    EXPECT_NE(Log().find("KXDownloadTask::Run no download URL remote=GameVersion/b.pak"), std::string::npos);

    // A null service is answered with Unknown and not dereferenced.
    EXPECT_EQ(DownloadFileUnchecked(nullptr, m_request, L"GameVersion/b.pak", L"game/b.pak"), KXEngineResult::Unknown);
    m_server->AddFile("GameVersion/b.pak", kBody);
    EXPECT_EQ(DownloadFileUnchecked(&service, m_request, L"GameVersion/b.pak", L"game/b.pak"), KXEngineResult::Success);
    EXPECT_TRUE(m_server->Requests().size() >= 2);
}

TEST_F(DownloadTaskTest, RemotePathsBecomeEncodedUrlPaths)
{
    // The bytes e6 b8 b8 are the UTF-8 form of U+6E38, the character used in the wide path below.
    // The file is added under its decoded name, while Requests() shows the path as it was sent.
    m_server->AddFile("Game Version/\xe6\xb8\xb8/b.pak", kBody);
    KXDownloadTask task = Task();
    // The leading backslash must not give a double slash in the URL, the others become slashes,
    // and both the space and the non-ASCII character are percent-encoded byte by byte.
    task.remotePath = L"\\Game Version\\\u6e38\\b.pak";
    EXPECT_EQ(task.Run(), KXEngineResult::Success);
    ASSERT_EQ(m_server->Requests().size(), 2u);
    EXPECT_EQ(m_server->Requests()[1].path, "/m1/Game%20Version/%E6%B8%B8/b.pak");
}

// Each retry of one file waits a little longer than the one before, before the next attempt
// and before the next mirror (and its length probe); all pauses stay within the budget.
TEST_F(DownloadTaskTest, RetriesPauseLongerEachTimeWithinABudget)
{
    std::vector<std::pair<uint32_t, size_t>> pauses; // (ms, requests the server had by then)
    // Takes the place of the real wait, so the test runs without delay. Returning false lets the
    // task go on; the abort test returns true to end it.
    KXDownloadTask::SetRetryPause([&](uint32_t ms, const KXEventHandle&) {
        pauses.emplace_back(ms, m_server->Requests().size());
        return false;
    });
    EXPECT_EQ(Task().Run(), KXEngineResult::DownloadFailed);
    // Traced: HEAD 1 and GET 1 make 2 requests, then 100 ms; the second GET makes 3, then 200 ms
    // before mirror 2; its HEAD and GET make 5, then 400 ms. The next doubling would be 800 but is
    // capped at 500. Nothing follows the last GET, so six attempts give five pauses.
    EXPECT_EQ(pauses, (std::vector<std::pair<uint32_t, size_t>>{{100, 2}, {200, 3}, {400, 5}, {500, 6}, {500, 8}}));

    pauses.clear();
    // Six attempts at each of three mirrors are 18, hence 17 retries.
    m_request.retryCount = 6;
    EXPECT_EQ(Task().Run(), KXEngineResult::DownloadFailed);
    std::vector<uint32_t> waited;
    uint32_t total = 0;
    for (const auto& [ms, requests] : pauses) {
        waited.push_back(ms);
        total += ms;
    }
    // Seventeen retries: the budget is spent by the tenth, the rest follow at once.
    std::vector<uint32_t> expected{100, 200, 400};
    // 100 + 200 + 400 and six times 500 make 3700 ms; the tenth pause is cut to the 300 left of
    // the 4000 ms budget. Later retries don't call the hook at all.
    expected.insert(expected.end(), 6, 500);
    expected.push_back(300);
    EXPECT_EQ(waited, expected);
    EXPECT_EQ(total, KXDownloadTask::kRetryPauseBudgetMs);

    // A first attempt that works waits for nothing.
    pauses.clear();
    m_server->AddFile("GameVersion/b.pak", kBody);
    EXPECT_EQ(Task().Run(), KXEngineResult::Success);
    EXPECT_TRUE(pauses.empty());
    // The hook is static and refers to locals of this test, so it must be taken out before they go
    // out of scope.
    KXDownloadTask::SetRetryPause(nullptr);
}

TEST_F(DownloadTaskTest, AnAbortDuringARetryPauseEndsTheTask)
{
    m_request.abortEvent = KXCreateEvent(true);
    // Signals the event and returns true, as a real wait would when it is interrupted. The task
    // has to stop there, with the second attempt never sent.
    KXDownloadTask::SetRetryPause([&](uint32_t, const KXEventHandle& abort) {
        abort->Set();
        return true;
    });
    EXPECT_EQ(Task().Run(), KXEngineResult::Aborted);
    EXPECT_EQ(Sequence(), (std::vector<std::string>{"HEAD 1", "GET 1"}));
    EXPECT_FALSE(TempFileLeft());
    EXPECT_NE(Log().find("KXDownloadTask::Run aborted urlIndex=0 attempt=1"), std::string::npos);
    KXDownloadTask::SetRetryPause(nullptr);
}

// A trickle gives up its mirror at the stall bound (shortened here) without further attempts
// there; the next mirror may serve the file.
TEST_F(DownloadTaskTest, AStalledTransferGivesUpItsMirror)
{
    std::vector<uint32_t> pauses;
    KXDownloadTask::SetRetryPause([&](uint32_t ms, const KXEventHandle&) {
        pauses.push_back(ms);
        return false;
    });
    // Reads the current limits and changes one field, so the other bounds keep their values.
    CurlExTransferLimits limits = CAutoDownload_CurlEx::TransferLimits();
    limits.stallSeconds = 1;
    CAutoDownload_CurlEx::SetTransferLimits(limits);
    m_server->AddFile("GameVersion/b.pak", kBody);
    // Limited to GET so that the HEAD still answers at once. Two bytes per second would need over
    // 12 s for the 25 bytes, long past the stall bound of 1 s.
    m_server->SetFault("GameVersion/b.pak", KXHttpFault::Trickle(2, 1000).ForMethod("GET"), 1);
    m_server->SetFault("GameVersion/b.pak", KXHttpFault::Trickle(2, 1000).ForMethod("GET"), 2);
    // Allows three attempts per mirror, so the single GET at mirrors 1 and 2 shows that the stall
    // rule cut them short and not the retry count.
    m_request.retryCount = 3;
    EXPECT_EQ(Task().Run(), KXEngineResult::Success);
    EXPECT_EQ(Sequence(), (std::vector<std::string>{"HEAD 1", "GET 1", "HEAD 2", "GET 2", "HEAD 3", "GET 3"}));
    // Moving on to the next mirror after a stall counts as a retry and grows the pause in the same
    // way.
    EXPECT_EQ(pauses, (std::vector<uint32_t>{100, 200}));
    EXPECT_FALSE(TempFileLeft());
    EXPECT_EQ(ReadFile("game/b.pak"), kBody);
    const std::string log = Log();
    EXPECT_NE(log.find("KXDownloadTask::Run download failed urlIndex=0 attempt=1 curlResult=28"), std::string::npos);
    EXPECT_NE(log.find("KXDownloadTask::Run transfer too slow, next mirror urlIndex=1 attempt=1 local=game/b.pak"),
              std::string::npos);

    // Slow everywhere: one attempt per mirror, then the download error.
    m_server->SetFault("GameVersion/b.pak", KXHttpFault::Trickle(2, 1000).ForMethod("GET"));
    m_server->ClearRequests();
    fs::remove("game/b.pak");
    EXPECT_EQ(Task().Run(), KXEngineResult::DownloadFailed);
    EXPECT_EQ(Sequence(), (std::vector<std::string>{"HEAD 1", "GET 1", "HEAD 2", "GET 2", "HEAD 3", "GET 3"}));
    EXPECT_FALSE(TempFileLeft());
    EXPECT_FALSE(fs::exists("game/b.pak"));
    KXDownloadTask::SetRetryPause(nullptr);
}

// The failure line carries libcurl's own code.
TEST_F(DownloadTaskTest, AFailedAttemptIsLoggedWithLibcurlsCode)
{
    KXDownloadTask::SetRetryPause([](uint32_t, const KXEventHandle&) { return false; });
    m_server->AddFile("GameVersion/b.pak", kBody);
    // Starts a server only to get a URL on a port that was in use a moment ago; once stopped, a
    // connection to it is refused.
    KXLoopbackServer gone(1);
    const std::wstring refused = Utf8StringToCString(gone.MirrorUrl(1));
    gone.Stop();
    struct Case {
        const char* name;
        std::wstring base;
        KXHttpFault fault;
        const char* line;
    };
    // The rows copy baseUrl1 here, before the loop overwrites it. Code 7 is CURLE_COULDNT_CONNECT,
    // with http=0 because no answer came. The cut transfer shows http=200 next to code 18, since
    // the headers had arrived before the body broke off.
    const Case cases[] = {
        {"connection refused", refused, {}, "attempt=1 curlResult=7 http=0"},
        {"cut short", m_request.baseUrl1, KXHttpFault::CutAfter(5), "attempt=1 curlResult=18 http=200"},
        {"not found", m_request.baseUrl1, KXHttpFault::Status(404), "attempt=1 curlResult=0 http=404"},
    };
    for (const Case& c : cases) {
        m_server->ClearFaults();
        // The first row's default fault has neither a status nor a byte count, so none is
        // installed for it.
        if (c.fault.status || c.fault.bytes)
            m_server->SetFault("GameVersion/b.pak", c.fault);
        m_request.baseUrl1 = c.base;
        m_request.baseUrl2.clear();
        m_request.baseUrl3.clear();
        m_request.retryCount = 1;
        // The log grows across the rows; searching from its present end keeps a line of an earlier
        // row from matching.
        const size_t logStart = Log().size();
        EXPECT_EQ(Task().Run(), KXEngineResult::DownloadFailed) << c.name;
        EXPECT_NE(Log().find(std::string("KXDownloadTask::Run download failed urlIndex=0 ") + c.line, logStart),
                  std::string::npos)
            << c.name;
    }
    KXDownloadTask::SetRetryPause(nullptr);
}

// A file of known size may not grow past it; a control file of unknown size stops at the
// ceiling and its attempts at the time bound (both shortened here). Temporary files go.
TEST_F(DownloadTaskTest, KnownSizesAndControlFilesBoundTheBody)
{
    KXDownloadTask::SetRetryPause([](uint32_t, const KXEventHandle&) { return false; });
    CurlExTransferLimits limits = CAutoDownload_CurlEx::TransferLimits();
    // 65536 bytes, below the 100000 of the served file, so the file fits its own known size but
    // not this ceiling.
    limits.controlFileMaxBytes = 64 * 1024;
    limits.controlFileTimeoutMs = 300;
    CAutoDownload_CurlEx::SetTransferLimits(limits);
    const std::string big(100000, 'c');
    m_server->AddFile("GameVersion/b.pak", big);
    m_request.retryCount = 1;
    KXDownloadService service;

    // size is passed to DownloadOne only; rows with control set go through DownloadFileUnchecked,
    // which takes no size. A null curl means that no failure line is expected.
    struct Case {
        const char* name;
        KXHttpFault fault;
        bool faulted;
        bool control;
        int64_t size;
        KXEngineResult result;
        const char* curl;
    };
    // Code 63 means that the announced length was already over the bound (100000 against 99999 or
    // 65536), 23 that the body ran into it while being written, and 28 that time ran out. The last
    // row passes with 100000 bytes although the ceiling is lower, because DownloadOne is bound by
    // the given size instead.
    const Case cases[] = {
        {"endless, size known", KXHttpFault::Endless(), true, false, 100000, KXEngineResult::DownloadFailed,
         "curlResult=23"},
        {"longer than its size", {}, false, false, 99999, KXEngineResult::DownloadFailed, "curlResult=63"},
        {"endless control file", KXHttpFault::Endless(), true, true, -1, KXEngineResult::DownloadFailed,
         "curlResult=23"},
        {"control file above the ceiling", {}, false, true, -1, KXEngineResult::DownloadFailed, "curlResult=63"},
        {"control file too slow in all", KXHttpFault::Trickle(4096, 50), true, true, -1, KXEngineResult::DownloadFailed,
         "curlResult=28"},
        {"the ceiling is for control files only", {}, false, false, 100000, KXEngineResult::Success, nullptr},
    };
    for (const Case& c : cases) {
        if (c.control) {
            // The trickle row gets 1 MiB, as its announced 100000 bytes would otherwise be refused
            // with 63 before the time bound could act. At 4096 bytes per 50 ms the file needs
            // about 1.2 s, against 300 ms allowed. The other control rows set the ceiling back to
            // 64 KiB, so they don't depend on the order.
            limits.controlFileMaxBytes = c.faulted && c.fault.kind == KXHttpFault::Kind::Trickle ? 1 << 20 : 64 * 1024;
            CAutoDownload_CurlEx::SetTransferLimits(limits);
        }
        m_server->ClearFaults();
        if (c.faulted)
            m_server->SetFault("GameVersion/b.pak", c.fault);
        const size_t logStart = Log().size();
        fs::remove("game/b.pak");
        const KXEngineResult result = c.control ? DownloadFileUnchecked(&service, m_request, L"GameVersion/b.pak",
                                                                        L"game/b.pak")
                                                : service.DownloadOne(L"GameVersion/b.pak", L"game/b.pak", L"",
                                                                      m_request, c.size);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_FALSE(TempFileLeft()) << c.name;
        EXPECT_EQ(fs::exists("game/b.pak"), c.result == KXEngineResult::Success) << c.name;
        if (c.curl) {
            EXPECT_NE(Log().find(c.curl, logStart), std::string::npos) << c.name;
        }
    }
    KXDownloadTask::SetRetryPause(nullptr);
}

TEST(KXDownloadTask, CacheBusterJoinsAnyQuery)
{
    // The query starts with ? when the URL has none and is joined with & otherwise. 4294967295 is
    // the largest 32-bit value and must be printed unsigned.
    EXPECT_EQ(KXDownloadTask::AppendRandQuery("http://h/a/b.pak", 42), "http://h/a/b.pak?rand=42");
    EXPECT_EQ(KXDownloadTask::AppendRandQuery("http://h/a/b.pak?k=v", 4294967295u),
              "http://h/a/b.pak?k=v&rand=4294967295");
}

TEST(KXDownloadTask, ProgressGoesToBytesOrElsePercent)
{
    KXDownloadTask task;
    task.ownerId = 7;
    task.request.appkey = L"1001";
    std::vector<std::pair<int, int>> percents;
    task.request.onFileProgress = [&](int current, int total) { percents.emplace_back(current, total); };
    // 50 of 200 bytes become 25 of 100.
    task.ReportProgress(50, 200, 9);
    // A total of 0 gives no percentage, so this call must not reach the callback; the list checked
    // next has a single entry.
    task.ReportProgress(5, 0, 9);
    EXPECT_EQ(percents, (std::vector<std::pair<int, int>>{{25, 100}}));

    KXDownloadProgress seen;
    task.request.onDownloadProgress = [&](const KXDownloadProgress& p) { seen = p; };
    // Once the byte callback is set it takes over completely: percents stays at the one entry from
    // before.
    task.ReportProgress(50, 200, 9);
    EXPECT_EQ(percents.size(), 1u);
    EXPECT_EQ(seen.appkey, L"1001");
    EXPECT_EQ(seen.ownerId, 7);
    EXPECT_EQ(seen.bytesDone, 50);
    EXPECT_EQ(seen.bytesTotal, 200);
    EXPECT_EQ(seen.speedBps, 9);
}

TEST(KXDownloadPaths, TemporaryFilesLiveInTheAppkeysDownloadFolder)
{
    KXEngineRequest request;
    request.appkey = L"1001";
    request.tempDir = L"temp_game\\1001\\";
    // Either kind of slash separates folders in both inputs, whatever the platform, and the
    // trailing one in tempDir is not doubled. Only the last part of the destination goes into the
    // temporary name.
    EXPECT_EQ(KXDownloadPaths::GetTempFilePath(request, L"C:\\Games\\x/b.pak"),
              L"temp_game/1001/1001/download/~Mo.temp.b.pak");
    // A path that ends in a slash has no file name, so a fixed one stands in.
    EXPECT_EQ(KXDownloadPaths::GetTempFilePath(request, L"dir/"),
              L"temp_game/1001/1001/download/~Mo.temp.download.bin");

    // A key of blanks counts as missing and gives the folder _default; without a tempDir the root
    // falls back to KXEngine under TMPDIR.
    request.appkey = L"  ";
    request.tempDir.clear();
    // The 1 replaces a value already set, which the expected paths depend on. The trailing slash
    // checks that joining adds no second one.
    setenv("TMPDIR", "/var/kxtmp/", 1);
    EXPECT_EQ(KXDownloadPaths::GetEngineRoot(L""), L"/var/kxtmp/KXEngine");
    EXPECT_EQ(KXDownloadPaths::GetTempFilePath(request, L"a.ini"),
              L"/var/kxtmp/KXEngine/_default/download/~Mo.temp.a.ini");

    // An appkey is one folder name; anything else has no download folder.
    for (const wchar_t* key : {L"..", L"../x", L"a/b", L"a\\b"})
        EXPECT_EQ(KXDownloadPaths::GetDownloadDir(key, L"temp"), L"") << CStringToUtf8(key);
}
