/*
 * Follows a whole download task from its request to the finished file, across up to three mirrors
 * on a loopback server. For each mirror a task asks for the length with HEAD, checks free space,
 * then tries GET into a temporary file and compares the digest before the destination is replaced.
 * The tests read the server's request list as a sequence such as "HEAD 1", "GET 1" to see how
 * retries and mirror changes come about. They also fix which result code each kind of failure
 * gives, and the last ones check the query, progress and path helpers without a server.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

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

// An array and not a pointer, so that sizeof(kBody) - 1 is the length of the text without its NUL,
// 25 bytes.
constexpr char kBody[] = "the good content of b.pak";

// Three mirrors on the loopback server, a request that names them and a task for
// GameVersion/b.pak into game/b.pak.
class DownloadTaskTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        m_server = std::make_unique<KXLoopbackServer>(3);
        m_request.appkey = L"1001";
        m_request.tempDir = L"temp_game/1001";
        m_request.baseUrl1 = Utf8StringToCString(m_server->MirrorUrl(1));
        m_request.baseUrl2 = Utf8StringToCString(m_server->MirrorUrl(2));
        m_request.baseUrl3 = Utf8StringToCString(m_server->MirrorUrl(3));
        // Two GET attempts for each mirror, which the expected sequences below depend on.
        m_request.retryCount = 2;
    }

    // The request is copied at the time of the call, so mirrors, callbacks or the abort event have
    // to be set in m_request before.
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
    // The folder 1001 appears twice because tempDir already ends in it and the appkey then adds
    // its own.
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
    KXDownloadTask task = Task(ToLowerCopy(Utf8StringToCString(Md5Of(kBody))));
    EXPECT_EQ(task.Run(), KXEngineResult::Success);
    EXPECT_EQ(ReadFile("game/b.pak"), kBody);
    EXPECT_FALSE(TempFileLeft());
    EXPECT_TRUE(fs::is_directory("temp_game/1001/1001/download"));
    // A download that goes well costs one HEAD and one GET, and the other mirrors aren't touched.
    EXPECT_EQ(Sequence(), (std::vector<std::string>{"HEAD 1", "GET 1"}));
    EXPECT_EQ(m_server->Requests()[1].path, "/m1/GameVersion/b.pak");
    ASSERT_FALSE(reports.empty());
    const KXDownloadProgress& last = reports.back();
    EXPECT_EQ(last.appkey, L"1001");
    EXPECT_EQ(last.ownerId, 0);
    EXPECT_EQ(last.bytesDone, static_cast<int64_t>(sizeof(kBody) - 1));
    // The final report has to show the whole size on both sides, so that a display ends full.
    EXPECT_EQ(last.bytesTotal, last.bytesDone);
    EXPECT_EQ(last.reserved1, 0);
    EXPECT_EQ(last.reserved2, 1);
    EXPECT_NE(Log().find("KXDownloadTask::Run success local=game/b.pak"), std::string::npos);
}

TEST_F(DownloadTaskTest, AMissingFileCostsEveryAttemptAtEveryMirrorInOrder)
{
    struct Case {
        int retryCount;
        bool threeMirrors;
        std::vector<std::string> sequence;
    };
    // A HEAD that finds nothing doesn't spare the mirror its GET attempts. With retryCount 2 each
    // mirror gets two of them, and a count of 0 stands for three. Empty mirror addresses are
    // passed over.
    const Case cases[] = {
        {2, true, {"HEAD 1", "GET 1", "GET 1", "HEAD 2", "GET 2", "GET 2", "HEAD 3", "GET 3", "GET 3"}},
        {0, false, {"HEAD 1", "GET 1", "GET 1", "GET 1"}},
    };
    for (const Case& c : cases) {
        m_server->ClearRequests();
        m_request.retryCount = c.retryCount;
        // The addresses are cleared in the shared request and not restored, so a case with three
        // mirrors can't follow this one.
        if (!c.threeMirrors) {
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
    // The last argument limits the fault to mirror 1. Its file arrives in full but with the wrong
    // digest, so both attempts there are used up before mirror 2 delivers at once.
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
    // Without a mirror number the fault applies to all three, so no attempt can succeed. The
    // result then names the digest, not a failed download, and the old file stays because the
    // check comes before the replacement.
    m_server->SetFault("GameVersion/b.pak", KXHttpFault::Corrupt());
    WriteFile("game/b.pak", "old");
    EXPECT_EQ(Task(Utf8StringToCString(Md5Of(kBody))).Run(), KXEngineResult::Md5Failed);
    EXPECT_EQ(ReadFile("game/b.pak"), "old");
    EXPECT_FALSE(TempFileLeft());
    EXPECT_NE(Log().find("KXDownloadTask::Run finished result=Md5Failed"), std::string::npos);

    // Without a digest whatever a complete transfer delivered is taken.
    EXPECT_EQ(Task().Run(), KXEngineResult::Success);
    // The corrupted body has the right length and other content, so nothing but a digest could
    // have told it apart.
    EXPECT_EQ(ReadFile("game/b.pak").size(), sizeof(kBody) - 1);
    EXPECT_NE(ReadFile("game/b.pak"), kBody);
}

TEST_F(DownloadTaskTest, TooLargeForTheVolumeEndsWithoutAnyDownload)
{
    m_server->AddFile("GameVersion/b.pak", kBody);
    // Mirror 1 alone announces 2^60 bytes. The others would give the true length, yet the sequence
    // stops after the first HEAD: a lack of space ends the task and doesn't lead to the next
    // mirror.
    m_server->SetFault("GameVersion/b.pak", KXHttpFault::FalseLength(uint64_t{1} << 60), 1);
    KXDownloadService service;
    EXPECT_EQ(service.DownloadOne(L"GameVersion/b.pak", L"game/b.pak", L"", m_request),
        KXEngineResult::InsufficientDiskSpace);
    EXPECT_EQ(Sequence(), (std::vector<std::string>{"HEAD 1"}));
    const std::string log = Log();
    EXPECT_NE(log.find("KXDownloadTask::Run insufficient disk space urlIndex=0"), std::string::npos);
    EXPECT_NE(log.find("KXDownloadService::DownloadOne done result=InsufficientDiskSpace"), std::string::npos);
}

TEST_F(DownloadTaskTest, FreeSpaceIsCheckedWhereTheBytesLandAndAtTheDestination)
{
    struct stat shm {}, here {};
    if (stat("/dev/shm", &shm) != 0 || stat(".", &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second volume";
    const fs::path work = fs::path("/dev/shm") / ("kxdl-" + std::to_string(getpid()));
    // Temporary file and destination now lie on different volumes, and each of them needs room.
    m_request.tempDir = Utf8StringToCString(work.string());
    m_server->AddFile("GameVersion/b.pak", kBody);
    const std::wstring workVolume = GetVolumeRootOfPath(m_request.tempDir);
    const std::wstring gameVolume = GetVolumeRootOfPath(L"game/b.pak");

    // Each round leaves 10 bytes free on one volume and 2^40 on the other. The file has 25 bytes,
    // so the task must fail whichever of the two is short.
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
    // Two volumes mean two questions, one for each. Their order is left open, so the entries are
    // searched for and not compared by position.
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_NE(std::find(asked.begin(), asked.end(), workVolume), asked.end());
    EXPECT_NE(std::find(asked.begin(), asked.end(), gameVolume), asked.end());
}

TEST_F(DownloadTaskTest, AnAbortSetBeforehandTouchesNothing)
{
    m_server->AddFile("GameVersion/b.pak", kBody);
    // The event is set before the task starts, and the task has to notice it before it creates
    // folders or sends a request.
    m_request.abortEvent = KXCreateEvent(true, true);
    KXDownloadService service;
    EXPECT_EQ(service.DownloadOne(L"GameVersion/b.pak", L"game/b.pak", L"", m_request), KXEngineResult::Aborted);
    EXPECT_FALSE(fs::exists("temp_game"));
    EXPECT_FALSE(fs::exists("game"));
    EXPECT_TRUE(m_server->Requests().empty());
    EXPECT_NE(Log().find("KXDownloadTask::Run aborted before start remote=GameVersion/b.pak"), std::string::npos);
}

TEST_F(DownloadTaskTest, FolderFailuresAndMissingMirrorsKeepTheirCodes)
{
    KXDownloadService service;
    // A plain file already has the name of the folder that the destination needs, so the folder
    // can't be created.
    WriteFile("blocked", "a file where a folder should be");
    EXPECT_EQ(service.DownloadOne(L"GameVersion/b.pak", L"blocked/b.pak", L"", m_request),
        KXEngineResult::CreateDirFailed);
    EXPECT_NE(Log().find("KXDownloadService::DownloadOne done result=CreateDirFailed"), std::string::npos);

    // Works on a copy, since the successful download at the end still needs the mirrors in
    // m_request.
    KXEngineRequest noMirrors = m_request;
    noMirrors.baseUrl1.clear();
    noMirrors.baseUrl2.clear();
    noMirrors.baseUrl3.clear();
    EXPECT_EQ(service.DownloadOne(L"GameVersion/b.pak", L"game/b.pak", L"", noMirrors),
        KXEngineResult::DownloadFailed);
    EXPECT_NE(Log().find("KXDownloadTask::Run no download URL remote=GameVersion/b.pak"), std::string::npos);

    // Without a service there is nothing to run the download, and the code is Unknown although the
    // request itself is good.
    EXPECT_EQ(DownloadFileUnchecked(nullptr, m_request, L"GameVersion/b.pak", L"game/b.pak"),
        KXEngineResult::Unknown);
    m_server->AddFile("GameVersion/b.pak", kBody);
    EXPECT_EQ(DownloadFileUnchecked(&service, m_request, L"GameVersion/b.pak", L"game/b.pak"),
        KXEngineResult::Success);
    EXPECT_TRUE(m_server->Requests().size() >= 2);
}

TEST_F(DownloadTaskTest, RemotePathsBecomeEncodedUrlPaths)
{
    // The server takes the decoded name, while the request list shows the path as it was sent. A
    // blank becomes %20, and U+6E38 becomes its three UTF-8 bytes, %E6%B8%B8. Backslashes turn
    // into slashes, and the leading one must not produce a double slash after the mirror address.
    m_server->AddFile("Game Version/\xe6\xb8\xb8/b.pak", kBody);
    KXDownloadTask task = Task();
    task.remotePath = L"\\Game Version\\\u6e38\\b.pak";
    EXPECT_EQ(task.Run(), KXEngineResult::Success);
    // A plain ASSERT guards the access to the second entry below.
    ASSERT_EQ(m_server->Requests().size(), 2u);
    EXPECT_EQ(m_server->Requests()[1].path, "/m1/Game%20Version/%E6%B8%B8/b.pak");
}

TEST(KXDownloadTask, CacheBusterJoinsAnyQuery)
{
    // The first parameter of an address follows a question mark, a further one an ampersand. The
    // second number is the largest 32-bit value and has to be printed unsigned.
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
    // 50 of 200 bytes arrive as 25 of 100. The call after it has a total of 0, from which no
    // percentage can be worked out, so nothing is reported.
    task.ReportProgress(50, 200, 9);
    task.ReportProgress(5, 0, 9);
    EXPECT_EQ(percents, (std::vector<std::pair<int, int>>{{25, 100}}));

    KXDownloadProgress seen;
    // Once the byte callback is set it takes over: the percent callback is still there, but its
    // list stays at one entry.
    task.request.onDownloadProgress = [&](const KXDownloadProgress& p) { seen = p; };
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
    // Backslashes and the one at the end are normalised, so the joined path has single forward
    // slashes. Of the destination just the file name is used, and a path that ends in a slash has
    // none, which gives download.bin.
    request.tempDir = L"temp_game\\1001\\";
    EXPECT_EQ(KXDownloadPaths::GetTempFilePath(request, L"C:\\Games\\x/b.pak"),
        L"temp_game/1001/1001/download/~Mo.temp.b.pak");
    EXPECT_EQ(KXDownloadPaths::GetTempFilePath(request, L"dir/"), L"temp_game/1001/1001/download/~Mo.temp.download.bin");

    // A blank appkey is replaced by the folder _default, and an empty tempDir by the engine's root
    // under the system's temporary folder.
    request.appkey = L"  ";
    request.tempDir.clear();
    // The value ends in a slash to show that none is doubled when KXEngine is appended. The last
    // argument lets it replace a TMPDIR that is already set.
    setenv("TMPDIR", "/var/kxtmp/", 1);
    EXPECT_EQ(KXDownloadPaths::GetEngineRoot(L""), L"/var/kxtmp/KXEngine");
    EXPECT_EQ(KXDownloadPaths::GetTempFilePath(request, L"a.ini"), L"/var/kxtmp/KXEngine/_default/download/~Mo.temp.a.ini");

    // An appkey is one folder name; anything else has no download folder.
    for (const wchar_t* key : {L"..", L"../x", L"a/b", L"a\\b"})
        EXPECT_EQ(KXDownloadPaths::GetDownloadDir(key, L"temp"), L"") << CStringToUtf8(key);
}
