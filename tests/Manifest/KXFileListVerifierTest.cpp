#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Manifest/KXFileListVerifier.h"
#include "support/KXServerFixture.h"
#include "support/KXTempDir.h"

using namespace KXEngine;

namespace {

class KXFileListVerifierTest : public KXTempDirTest {
protected:
    std::string Log() { return ReadFile("Launch.log"); }

    static size_t Count(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
};

} // namespace

TEST_F(KXFileListVerifierTest, EmptyListIsNoVersion)
{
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
    EXPECT_EQ(KXFileListVerifier::VerifyFiles(KXFixtureEntries(files), L"./dest/", KXManifestKind::JsonFileList, request),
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
    EXPECT_EQ(KXFileListVerifier::VerifyFiles({inside, outside}, L"root", KXManifestKind::JsonFileList,
                                              KXEngineRequest()),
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
        if (done == 2)
            request.abortEvent->Set();
    };
    EXPECT_EQ(KXFileListVerifier::VerifyFiles(KXFixtureEntries(files), L"dest", KXManifestKind::JsonFileList, request),
              KXEngineResult::Aborted);
    EXPECT_EQ(seen, 2);

    seen = 0;
    EXPECT_EQ(KXFileListVerifier::VerifyFiles(KXFixtureEntries(files), L"dest", KXManifestKind::JsonFileList, request),
              KXEngineResult::Aborted);
    EXPECT_EQ(seen, 0);
}
