#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Manifest/KXFileListVerifier.h"
#include "support/KXServerFixture.h"
#include "support/KXTempDir.h"

using namespace KXEngine;
namespace fs = std::filesystem;

namespace {

class KXFileListVerifierTest : public KXTempDirTest {
protected:
    std::string Log() { return ReadFile("Launch.log"); }

    static size_t Count(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        // Resumes one character after the last hit, so overlapping hits would count separately.
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
};

} // namespace

TEST_F(KXFileListVerifierTest, EmptyListIsNoVersion)
{
    // An empty list has nothing that could fail, yet it must not pass as Success.
    EXPECT_EQ(KXFileListVerifier::VerifyFiles({}, L"root", KXManifestKind::JsonFileList, KXEngineRequest()),
              KXEngineResult::LocalVersionFailed);
}

TEST_F(KXFileListVerifierTest, ChecksEveryFileAndLogsTheFirstTenMismatches)
{
    KXFixtureFiles files;
    for (int i = 0; i < 15; ++i)
        files.push_back({"d\\f" + std::to_string(i) + ".bin", "content " + std::to_string(i)});
    KXWriteLocalFolder(KXRepairScenario::BaseResource, Root(), {}, "1", files);
    for (int i = 0; i < 12; ++i)
        WriteFile("dest/d/f" + std::to_string(i) + ".bin", "CONTENT " + std::to_string(i));

    std::vector<std::pair<int, int>> progress;
    KXEngineRequest request;
    request.onFileProgress = [&](int done, int total) { progress.emplace_back(done, total); };
    EXPECT_EQ(
        KXFileListVerifier::VerifyFiles(KXFixtureEntries(files), L"./dest/", KXManifestKind::JsonFileList, request),
        KXEngineResult::Md5Failed);
    ASSERT_EQ(progress.size(), 15u);
    EXPECT_EQ(progress.back(), std::make_pair(15, 15));

    const std::string log = Log();
    EXPECT_EQ(Count(log, "KXFileListVerifier::VerifyFiles mismatch file="), 10u);
    EXPECT_NE(log.find("mismatch file=./dest/d/f0.bin expectedSize=9"), std::string::npos);
    EXPECT_EQ(log.find("mismatch file=./dest/d/f10.bin"), std::string::npos);
    EXPECT_NE(log.find("KXFileListVerifier::VerifyFiles failed count=12 total=15"), std::string::npos);
}

TEST_F(KXFileListVerifierTest, PathsLeavingTheRootNeverPass)
{
    WriteFile("secret", "abc");
    WriteFile("root/keep", "abc");
    KXFileListEntry outside = KXFixtureEntry({"../secret", "abc"});
    const KXFileListEntry inside = KXFixtureEntry({"keep", "abc"});
    EXPECT_EQ(
        KXFileListVerifier::VerifyFiles({inside, outside}, L"root", KXManifestKind::JsonFileList, KXEngineRequest()),
        KXEngineResult::Md5Failed);
    EXPECT_NE(Log().find("mismatch file=../secret"), std::string::npos);
    EXPECT_EQ(KXFileListVerifier::VerifyFiles({inside}, L"root", KXManifestKind::GameInfoIni, KXEngineRequest()),
              KXEngineResult::Success);
    EXPECT_NE(Log().find("KXFileListVerifier::VerifyFiles done ok fileCount=1"), std::string::npos);
}

TEST_F(KXFileListVerifierTest, AbortStopsAtTheNextFile)
{
    const KXFixtureFiles files = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
    KXWriteLocalFolder(KXRepairScenario::BaseResource, Root(), {}, "1", files);
    KXEngineRequest request;
    request.abortEvent = KXCreateEvent(true);
    int seen = 0;
    request.onFileProgress = [&](int done, int) {
        seen = done;
        // Sets the abort from within the second progress call. The third file must not be reported
        // any more, so seen stays at 2.
        if (done == 2)
            request.abortEvent->Set();
    };
    EXPECT_EQ(KXFileListVerifier::VerifyFiles(KXFixtureEntries(files), L"dest", KXManifestKind::JsonFileList, request),
              KXEngineResult::Aborted);
    EXPECT_EQ(seen, 2);

    // The event is still set, so a second run has to end before its first progress call.
    seen = 0;
    EXPECT_EQ(KXFileListVerifier::VerifyFiles(KXFixtureEntries(files), L"dest", KXManifestKind::JsonFileList, request),
              KXEngineResult::Aborted);
    EXPECT_EQ(seen, 0);
}

// The pool hashes ahead on several threads; what the caller sees must not depend on it.
TEST_F(KXFileListVerifierTest, OneThreadAndEightGiveTheSameResultLinesAndProgress)
{
    KXFixtureFiles files;
    for (int i = 0; i < 40; ++i)
        files.push_back({"p" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".bin",
                         std::string(1000 + i * 37, static_cast<char>('a' + i % 26))});
    KXWriteLocalFolder(KXRepairScenario::BaseResource, Root(), {}, "1", files);
    WriteFile("dest/p1/f5.bin", std::string(1000 + 5 * 37, 'Z')); // changed, same size
    fs::remove("dest/p1/f17.bin");                                // missing
    fs::remove("dest/p2/f30.bin");                                // unreadable: a link to itself
    fs::create_symlink("f30.bin", "dest/p2/f30.bin");

    const std::vector<KXFileListEntry> entries = KXFixtureEntries(files);
    std::vector<std::string> lines[2];
    std::vector<int> progress[2];
    KXEngineResult results[2];
    size_t logFrom = Log().size();
    for (int run = 0; run < 2; ++run) {
        KXEngineRequest request;
        request.onFileProgress = [&, run](int done, int total) {
            EXPECT_EQ(total, 40);
            progress[run].push_back(done);
        };
        results[run] = KXFileListVerifier::VerifyFiles(entries, L"dest", KXManifestKind::JsonFileList, request,
                                                       run == 0 ? 1 : 8);
        const std::string log = Log();
        for (size_t at = log.find("VerifyFiles ", logFrom); at != std::string::npos;
             at = log.find("VerifyFiles ", at + 1))
            lines[run].push_back(log.substr(at, log.find('\n', at) - at));
        logFrom = log.size();
    }
    EXPECT_EQ(results[0], KXEngineResult::Md5Failed);
    EXPECT_EQ(results[1], results[0]);
    ASSERT_EQ(lines[0].size(), 5u); // start, three mismatches, failed
    EXPECT_NE(lines[0][1].find("mismatch file=dest/p1/f5.bin"), std::string::npos);
    EXPECT_NE(lines[0][2].find("mismatch file=dest/p1/f17.bin"), std::string::npos);
    EXPECT_NE(lines[0][3].find("mismatch file=dest/p2/f30.bin"), std::string::npos);
    EXPECT_NE(lines[0][4].find("failed count=3 total=40"), std::string::npos);
    EXPECT_EQ(lines[1], lines[0]);
    std::vector<int> expected(40);
    for (int i = 0; i < 40; ++i)
        expected[static_cast<size_t>(i)] = i + 1;
    EXPECT_EQ(progress[0], expected);
    EXPECT_EQ(progress[1], expected);
}
