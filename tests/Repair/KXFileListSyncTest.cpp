#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "Download/KXDownloadService.h"
#include "Repair/KXFileListSync.h"
#include "Shell/KXProcessUtil.h"
#include "common/KXStringUtil.h"
#include "platform/process/KXChildProcess.h"
#include "support/KXFakeGame.h"
#include "support/KXLoopbackServer.h"
#include "support/KXServerFixture.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;
using namespace KXEngine;

namespace {

class KXFileListSyncTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first because the server folder and the work folder are both built
        // from Root().
        KXTempDirTest::SetUp();
        server = std::make_unique<KXLoopbackServer>();
        server->ServeFolder(Root() / "server");
        request.appkey = L"1001";
        request.baseUrl1 = Utf8StringToCString(server->MirrorUrl(1));
        request.baseUrl2 = Utf8StringToCString(server->MirrorUrl(2));
        request.baseUrl3 = Utf8StringToCString(server->MirrorUrl(3));
        request.tempDir = (Root() / "work").wstring();
        request.retryCount = 1;
        // Downloads then report bytes here, so file progress counts files only.
        request.onDownloadProgress = [](const KXDownloadProgress&) {};
    }
    void TearDown() override
    {
        // Torn down in the reverse order of SetUp(): the server hands out files from below Root(),
        // so it stops before the base fixture ends.
        server.reset();
        KXTempDirTest::TearDown();
    }

    // Files on the server below "files/".
    void Serve(const KXFixtureFiles& files)
    {
        for (const KXFixtureFile& f : files)
            KXWriteFixtureBytes(Root() / "server/files" / f.path, f.bytes);
    }

    // The local list drives the deletions and the remote list the downloads; neither is read from
    // disk. The remote prefix "files" has to match the folder that Serve() writes to, or downloads
    // would miss.
    KXFileListSyncJob Job(const KXFixtureFiles& local, const KXFixtureFiles& remote,
                          KXManifestKind kind = KXManifestKind::JsonFileList)
    {
        KXFileListSyncJob job;
        job.repairDir = L"dir";
        job.localEntries = KXFixtureEntries(local);
        job.serverEntries = KXFixtureEntries(remote);
        job.tempDownloadDir = L"work/downloads";
        job.remotePrefix = L"files";
        job.manifestKind = kind;
        return job;
    }

    // GET paths below the first mirror, without the mirror prefix.
    std::vector<std::string> Fetched() const
    {
        std::vector<std::string> out;
        // HEAD requests are left out. The search starts at 1 to pass the leading slash: in
        // "/m/files/a" it finds index 2, and the text from 3 on is "files/a". A file tried on
        // several mirrors would therefore appear several times under the same name.
        for (const auto& r : server->Requests()) {
            if (r.method == "GET")
                out.push_back(r.path.substr(r.path.find('/', 1) + 1));
        }
        return out;
    }

    std::string Log() { return ReadFile("Launch.log"); }

    // Held by pointer so that TearDown() can destroy it ahead of the base fixture.
    std::unique_ptr<KXLoopbackServer> server;
    KXDownloadService service;
    KXEngineRequest request;
};

} // namespace

TEST_F(KXFileListSyncTest, DeletesObsoleteSkipsMatchingAndDownloadsTheRest)
{
    // One path for each outcome: "a" is missing from the remote list and gets deleted, "b" matches
    // and is skipped, "sub\c" has new content, and "d/e" is new.
    const KXFixtureFiles local = {{"a", "old a"}, {"b", "same b"}, {"sub\\c", "old c"}};
    const KXFixtureFiles remote = {{"sub\\c", "new c!"}, {"b", "same b"}, {"d/e", "new d"}};
    WriteFile("dir/a", "old a");
    WriteFile("dir/b", "same b");
    WriteFile("dir/sub/c", "old c");
    // In neither list, so the run has no say over it.
    WriteFile("dir/unlisted", "mine");
    // These names become real files, hence "sub/c" here while the lists say "sub\c". The run has
    // to turn the backslash into a slash for both the URL and the local path.
    Serve({{"sub/c", "new c!"}, {"b", "same b"}, {"d/e", "new d"}});

    std::vector<std::pair<int, int>> progress;
    request.onFileProgress = [&](int i, int n) { progress.emplace_back(i, n); };
    EXPECT_EQ(KXFileListSync::Run(Job(local, remote), &service, request), KXEngineResult::Success);

    EXPECT_FALSE(fs::exists("dir/a"));
    EXPECT_EQ(ReadFile("dir/b"), "same b");
    EXPECT_EQ(ReadFile("dir/sub/c"), "new c!");
    EXPECT_EQ(ReadFile("dir/d/e"), "new d");
    EXPECT_EQ(ReadFile("dir/unlisted"), "mine");
    // The total of 4 is one deletion plus three remote entries. The skipped "b" advances the count
    // like the others.
    const std::vector<std::pair<int, int>> expected = {{1, 4}, {2, 4}, {3, 4}, {4, 4}};
    EXPECT_EQ(progress, expected);
    // Sorted by path as bytes: "b" < "d/e" < "sub\c".
    const std::vector<std::string> fetched = {"files/d/e", "files/sub/c"};
    EXPECT_EQ(Fetched(), fetched);
    EXPECT_NE(Log().find("KXFileListSync::Run done deleted=1 skipped=1 downloaded=2 total=4"), std::string::npos);
}

TEST_F(KXFileListSyncTest, AnObsoleteProgramThatRunsFromTheFolderIsKept)
{
    const std::string program = ReadFile(KXFakeGameProgram());
    WriteFile("dir/prog", program);
    ASSERT_EQ(::chmod("dir/prog", 0755), 0);
    WriteFile("dir/old.txt", "old");
    KXChildProcess running;
    ASSERT_TRUE(running.Start({(Root() / "dir/prog").string(), "--kxfg-stay"}));
    struct Stop {
        KXChildProcess& child;
        ~Stop()
        {
            ::kill(child.Pid(), SIGKILL);
            child.Wait();
        }
    } stop{running};
    std::vector<pid_t> pids;
    for (int i = 0; i < 500 && pids.empty(); ++i) {
        FindProcessIdsByImagePath((Root() / "dir/prog").wstring(), pids);
        if (pids.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(pids.size(), 1u);

    Serve({{"keep.txt", "k"}});
    KXFileListSyncJob job = Job({{"prog", program}, {"old.txt", "old"}}, {{"keep.txt", "k"}});
    job.keepRunningPrograms = true;
    EXPECT_EQ(KXFileListSync::Run(job, &service, request), KXEngineResult::Success);
    EXPECT_EQ(ReadFile("dir/prog"), program);
    EXPECT_FALSE(fs::exists("dir/old.txt"));
    EXPECT_NE(Log().find("KXFileListSync::Run keep running program file=dir/prog pid="), std::string::npos);

    // Without the rule the obsolete program goes like any file.
    job.keepRunningPrograms = false;
    EXPECT_EQ(KXFileListSync::Run(job, &service, request), KXEngineResult::Success);
    EXPECT_FALSE(fs::exists("dir/prog"));
}

// Deletion candidates come from the local list and not from a scan of the folder, so without a
// list the stray file stays and the total is just the one download.
TEST_F(KXFileListSyncTest, EmptyLocalListDeletesNothing)
{
    WriteFile("dir/stray", "x");
    Serve({{"n", "new"}});
    std::vector<std::pair<int, int>> progress;
    request.onFileProgress = [&](int i, int n) { progress.emplace_back(i, n); };
    EXPECT_EQ(KXFileListSync::Run(Job({}, {{"n", "new"}}), &service, request), KXEngineResult::Success);
    EXPECT_EQ(ReadFile("dir/stray"), "x");
    EXPECT_EQ(ReadFile("dir/n"), "new");
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 1}}));
}

// Paths are compared byte by byte, so "A.txt" and "a.txt" are two files although their content is
// equal. The checks need a file system that tells case apart; elsewhere "dir/A.txt" would still be
// found after the download.
TEST_F(KXFileListSyncTest, APathDifferingInCaseIsObsoleteAndFetchedAgain)
{
    WriteFile("dir/A.txt", "abc");
    Serve({{"a.txt", "abc"}});
    EXPECT_EQ(KXFileListSync::Run(Job({{"A.txt", "abc"}}, {{"a.txt", "abc"}}), &service, request),
              KXEngineResult::Success);
    EXPECT_FALSE(fs::exists("dir/A.txt"));
    EXPECT_EQ(ReadFile("dir/a.txt"), "abc");
}

TEST_F(KXFileListSyncTest, PathsLeavingTheFolderAreLeftOutOfEveryStep)
{
    WriteFile("outside", "keep");
    WriteFile("dir/x/keep", "keep");
    const std::string absolute = (Root() / "outside").string();
    const KXFixtureFiles hostile = {
        {"../outside", "keep"}, {absolute, "keep"}, {"x\\..\\..\\outside", "keep"}, {"", "keep"}, {"x/./keep", "keep"}};
    Serve({{"ok", "fine"}});
    KXFixtureFiles remote = hostile;
    remote.push_back({"ok", "fine"});
    KXFileListSyncJob job = Job(hostile, remote);
    // Changed content, so that nothing would be skipped as matching.
    for (KXFileListEntry& e : job.serverEntries)
        e.md5 = "00000000000000000000000000000000";
    job.serverEntries.back() = KXFixtureEntry({"ok", "fine"});

    EXPECT_EQ(KXFileListSync::Run(job, &service, request), KXEngineResult::Success);
    EXPECT_EQ(ReadFile("outside"), "keep");
    EXPECT_EQ(ReadFile("dir/x/keep"), "keep");
    EXPECT_EQ(ReadFile("dir/ok"), "fine");
    EXPECT_EQ(Fetched(), std::vector<std::string>{"files/ok"});
    EXPECT_NE(Log().find("KXFileListSync::Run unsafe path skipped file=../outside"), std::string::npos);
}

TEST_F(KXFileListSyncTest, FailuresEndTheRunAndLeaveTheDestination)
{
    struct Case {
        const char* name;
        KXFileListEntry entry;
        // Runs after the server has been emptied and its faults cleared, so a case that arranges
        // nothing finds no file at all.
        std::function<void()> arrange;
        KXEngineResult result;
    };
    const KXFixtureFile good{"f", "server bytes"};
    // With the digest cleared, the size is what disagrees: "server bytes" has 12 bytes and the
    // entry claims 13. The result is Md5Failed all the same.
    KXFileListEntry noMd5WrongSize = KXFixtureEntry(good);
    noMd5WrongSize.md5.clear();
    noMd5WrongSize.size += 1;
    KXFileListEntry goodEntry = KXFixtureEntry(good);
    const Case cases[] = {
        {"missing on every mirror", goodEntry, [] {}, KXEngineResult::DownloadFailed},
        {"corrupt on every mirror", goodEntry,
         [&] {
             Serve({good});
             server->SetFault("files/f", KXHttpFault::Corrupt());
         },
         KXEngineResult::Md5Failed},
        {"size differs from the entry", noMd5WrongSize, [&] { Serve({good}); }, KXEngineResult::Md5Failed},
        {"no room for the announced size", goodEntry,
         [&] {
             // The false length, 2 to the power of 60 bytes, is given for HEAD alone. The expected
             // result thus shows that the room check relies on the HEAD answer, before the file is
             // fetched.
             Serve({good});
             server->SetFault("files/f", KXHttpFault::FalseLength(1ull << 60).ForMethod("HEAD"));
         },
         KXEngineResult::InsufficientDiskSpace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files and faults of the previous case would otherwise carry over and change the result
        // of this one.
        fs::remove_all(Root() / "server");
        server->ClearFaults();
        WriteFile("dir/f", "local bytes");
        c.arrange();
        // The entry is set directly, since Job() would derive it from fixture bytes and lose the
        // altered size.
        KXFileListSyncJob job = Job({}, {});
        job.serverEntries = {c.entry};
        EXPECT_EQ(KXFileListSync::Run(job, &service, request), c.result);
        EXPECT_EQ(ReadFile("dir/f"), "local bytes");
        // A failed download must not leave its partial or rejected file in the work folder either.
        EXPECT_FALSE(fs::exists("work/downloads/f"));
    }
}

TEST_F(KXFileListSyncTest, InstallAndFolderFailures)
{
    Serve({{"d", "file"}, {"p/x", "file"}});
    fs::create_directories("dir/d/inner"); // a folder where the file goes
    EXPECT_EQ(KXFileListSync::Run(Job({}, {{"d", "file"}}), &service, request), KXEngineResult::CopyFailed);
    EXPECT_TRUE(fs::is_directory("dir/d/inner"));
    EXPECT_FALSE(fs::exists("work/downloads/d"));
    EXPECT_NE(Log().find("KXFileListSync::Run install file failed"), std::string::npos);
    EXPECT_NE(Log().find("MoveTempToLocalOrCopy move failed"), std::string::npos);
    EXPECT_EQ(Log().find("MoveTempToLocalOrCopy copy"), std::string::npos); // no copy after a failed move

    WriteFile("dir/p", "a file where a folder goes");
    EXPECT_EQ(KXFileListSync::Run(Job({}, {{"p/x", "file"}}), &service, request), KXEngineResult::CreateDirFailed);
}

// Deletions come before the service is needed, so "old" is gone even though the run then fails.
TEST_F(KXFileListSyncTest, NullServiceFailsAfterTheDeletions)
{
    WriteFile("dir/old", "x");
    EXPECT_EQ(KXFileListSync::Run(Job({{"old", "x"}}, {{"new", "y"}}), nullptr, request),
              KXEngineResult::DownloadFailed);
    EXPECT_FALSE(fs::exists("dir/old"));
    EXPECT_NE(Log().find("KXFileListSync::Run download service is null"), std::string::npos);
}

TEST_F(KXFileListSyncTest, AbortKeepsWhatWasInstalled)
{
    const KXFixtureFiles remote = {{"1", "one"}, {"2", "two"}, {"3", "three"}};
    Serve(remote);
    // The second half of the test never calls Set() again; it depends on this event staying
    // signalled until Reset().
    request.abortEvent = KXCreateEvent(true);
    // Set during the report for file 2, after "1" was installed and before "3" is begun. What
    // becomes of "2" is not checked here.
    request.onFileProgress = [&](int i, int) {
        if (i == 2)
            request.abortEvent->Set();
    };
    EXPECT_EQ(KXFileListSync::Run(Job({}, remote), &service, request), KXEngineResult::Aborted);
    EXPECT_EQ(ReadFile("dir/1"), "one");
    EXPECT_FALSE(fs::exists("dir/3"));

    // Signalled before the run: nothing happens.
    request.onFileProgress = nullptr;
    WriteFile("dir/old", "x");
    EXPECT_EQ(KXFileListSync::Run(Job({{"old", "x"}}, remote), &service, request), KXEngineResult::Aborted);
    EXPECT_TRUE(fs::exists("dir/old"));
    EXPECT_NE(Log().find("KXFileListSync::Run aborted before sync"), std::string::npos);
}

TEST_F(KXFileListSyncTest, RepairInfoListsAreCheckedByCrc)
{
    KXFixtureFile file{"g.bin", "game data"};
    WriteFile("dir/g.bin", file.bytes);
    KXFileListSyncJob job = Job({}, {file}, KXManifestKind::GameInfoIni);
    // Turns the hexadecimal digits to lower case, to show that the comparison ignores case. The
    // cast matters because std::tolower is undefined for negative char values.
    for (char& c : job.serverEntries[0].crc)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // With a useless MD5, the file can count as matching by its CRC alone; an MD5 comparison would
    // cause a fetch, and nothing is served yet.
    job.serverEntries[0].md5 = "not checked for a matching file";
    EXPECT_EQ(KXFileListSync::Run(job, &service, request), KXEngineResult::Success);
    EXPECT_TRUE(Fetched().empty());

    // A served file with the right MD5 but another CRC than the list's is not installed.
    Serve({{"h.bin", "other"}});
    job = Job({}, {{"h.bin", "other"}}, KXManifestKind::GameInfoIni);
    job.serverEntries[0].crc = "00000000";
    EXPECT_EQ(KXFileListSync::Run(job, &service, request), KXEngineResult::Md5Failed);
    EXPECT_FALSE(fs::exists("dir/h.bin"));
}

TEST_F(KXFileListSyncTest, MovesWithinAFileSystemAndCopiesAcross)
{
    WriteFile("t1", "moved");
    EXPECT_TRUE(KXFileListSync::IsSameFileSystem(L"t1", L"dir/not/yet/made"));
    EXPECT_TRUE(KXFileListSync::MoveTempToLocalOrCopy(L"t1", L"dest1"));
    EXPECT_EQ(ReadFile("dest1"), "moved");
    EXPECT_FALSE(fs::exists("t1"));
    EXPECT_NE(Log().find("KXFileListSync::MoveTempToLocalOrCopy move ok temp=t1 local=dest1"), std::string::npos);
    EXPECT_FALSE(KXFileListSync::MoveTempToLocalOrCopy(L"", L"dest1"));

    struct stat shm;
    struct stat here;
    if (stat("/dev/shm", &shm) != 0 || stat(".", &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    char tmpl[] = "/dev/shm/kxsync-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path other(tmpl);
    WriteFile(other / "t2", "copied");
    WriteFile("dest2", "old");
    fs::permissions("dest2", fs::perms::owner_read, fs::perm_options::replace); // read-only
    EXPECT_FALSE(KXFileListSync::IsSameFileSystem((other / "t2").wstring(), L"dest2"));
    EXPECT_TRUE(KXFileListSync::MoveTempToLocalOrCopy((other / "t2").wstring(), L"dest2"));
    EXPECT_EQ(ReadFile("dest2"), "copied");
    EXPECT_FALSE(fs::exists(other / "t2"));
    EXPECT_NE(Log().find("MoveTempToLocalOrCopy copy ok"), std::string::npos);
    fs::remove_all(other);
}

TEST_F(KXFileListSyncTest, AnInstalledFileKeepsTheModeOfTheFileItReplaces)
{
    ::umask(022);
    // Uses lstat so that a link reports its own mode and not its target's. The fallback 010000
    // lies outside the 07777 mask and can never equal an expected mode.
    auto mode = [](const fs::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 010000u;
    };
    // The temporary file gets mode 0600, which no case expects, so a plain move that kept this
    // mode would fail all of them.
    auto temp = [&](const std::string& name) {
        WriteFile(name, "downloaded " + name);
        ::chmod(name.c_str(), 0600);
        return Utf8StringToCString(name);
    };
    WriteFile("program", "old");
    ::chmod("program", 0755);
    WriteFile("setid", "old");
    ::chmod("setid", 06750);
    WriteFile("locked", "old");
    ::chmod("locked", 0555);
    fs::create_symlink(Root() / "program", "link");

    // The expected modes follow from the umask 022: "fresh" gets 0666 without 022, which is 0644.
    // "setid" goes from 06750 to 0750, and "locked" from 0555 to 0755 once the owner's write bit
    // is added.
    const struct {
        const char* destination;
        unsigned expected;
    } cases[] = {
        {"program", 0755}, // a game program stays startable
        {"setid", 0750},   // never set-id bits
        {"locked", 0755},  // read-only is cleared first, as before
        {"fresh", 0644},   // new to the folder
        {"link", 0644},    // a link is replaced, its target's mode not taken
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(KXFileListSync::MoveTempToLocalOrCopy(temp(std::string("t-") + c.destination),
                                                          Utf8StringToCString(c.destination)));
        EXPECT_EQ(mode(c.destination), c.expected) << c.destination;
        EXPECT_EQ(ReadFile(c.destination), std::string("downloaded t-") + c.destination);
    }
    // "link" pointed at this file, so an unchanged mode shows that replacing the link did not
    // reach through to its target.
    EXPECT_EQ(mode("program"), 0755u);

    struct stat shm;
    struct stat here;
    if (stat("/dev/shm", &shm) != 0 || stat(".", &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    char tmpl[] = "/dev/shm/kxsync-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path other(tmpl);
    WriteFile(other / "t", "copied");
    ::chmod((other / "t").c_str(), 0600);
    // The copy across file systems creates a new file, so here too the mode of the replaced one
    // has to be carried over.
    EXPECT_TRUE(KXFileListSync::MoveTempToLocalOrCopy((other / "t").wstring(), L"program"));
    EXPECT_EQ(ReadFile("program"), "copied");
    EXPECT_EQ(mode("program"), 0755u);
    fs::remove_all(other);
}
