#include <gtest/gtest.h>

#include "Install/KXInstallPackageExtractor.h"
#include "support/KXInstallFixture.h"
#include "support/KXTempDir.h"

using namespace KXEngine;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMargin = 1000;

class KXInstallPackageExtractorTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        // Zeros pack into a tiny zip: only the unpacked size shows how much room is needed.
        files = {{"data/zeros.bin", std::string(1 << 20, '\0')}, {"readme.txt", "hello"}};
        KXInstallFixture::WritePackage("pkg.zip", files);
        // 1048576 zero bytes plus the 5 bytes of "hello" give 1048581, the number that the log
        // lines report as zipBytes although it is the unpacked size.
        unpacked = (1 << 20) + 5;
    }

    // A probe that reports a fixed amount of free space.
    static KXDiskSpaceCheck::FreeSpaceProbe FreeBytes(uint64_t bytes)
    {
        // The path is ignored and true means that the query itself worked, so the extractor has to
        // decide from the byte count alone.
        return [bytes](const std::wstring&, uint64_t& free) {
            free = bytes;
            return true;
        };
    }

    std::string Log() { return ReadFile("Launch.log"); }

    KXInstallFixture::Files files;
    uint64_t unpacked = 0;
};

} // namespace

TEST_F(KXInstallPackageExtractorTest, ExtractsIntoTheInstallPath)
{
    const KXInstallPackageExtractor extractor;
    EXPECT_EQ(extractor.Extract(L"game", L"pkg.zip", kMargin, KXCreateEvent(true)), KXEngineResult::Success);
    EXPECT_TRUE(KXInstallFixture::ReadTree("game") == KXInstallFixture::ExpectedTree({{"pkg.zip", files}}));
    EXPECT_NE(Log().find("KXInstallPackageExtractor::Extract start zip=pkg.zip to=game zipBytes=1048581"),
              std::string::npos);
    EXPECT_NE(Log().find("KXInstallPackageExtractor::Extract done zip=pkg.zip to=game attempt=1/6"), std::string::npos);
}

TEST_F(KXInstallPackageExtractorTest, FreeSpaceIsCheckedAgainstTheUnpackedSize)
{
    uint64_t size = 0;
    int error = 0;
    ASSERT_TRUE(KXInstallPackageExtractor::GetUnpackedSize(L"pkg.zip", size, error));
    EXPECT_EQ(size, unpacked);
    ASSERT_LT(fs::file_size("pkg.zip") + kMargin, unpacked + kMargin - 1) << "the zip must be much smaller";

    const KXInstallPackageExtractor tight(FreeBytes(unpacked + kMargin - 1));
    EXPECT_EQ(tight.Extract(L"game", L"pkg.zip", kMargin, nullptr), KXEngineResult::InsufficientDiskSpace);
    EXPECT_FALSE(fs::exists("game/readme.txt"));
    EXPECT_NE(Log().find("Extract insufficient disk space zip=pkg.zip to=game zipBytes=1048581 margin=1000"),
              std::string::npos);

    const KXInstallPackageExtractor enough(FreeBytes(unpacked + kMargin));
    EXPECT_EQ(enough.Extract(L"game", L"pkg.zip", kMargin, nullptr), KXEngineResult::Success);
}

TEST_F(KXInstallPackageExtractorTest, MissingZipAndEarlyAbort)
{
    const KXInstallPackageExtractor extractor;
    EXPECT_EQ(extractor.Extract(L"game", L"none.zip", 0, nullptr), KXEngineResult::FailedFileList);
    EXPECT_NE(Log().find("Extract zip not found zip=none.zip to=game"), std::string::npos);

    // The event is already set when Extract starts, and the game folder must not even be created.
    const KXEventHandle abort = KXCreateEvent(true, true);
    EXPECT_EQ(extractor.Extract(L"game", L"pkg.zip", 0, abort), KXEngineResult::Aborted);
    EXPECT_NE(Log().find("Extract aborted before start zip=pkg.zip to=game"), std::string::npos);
    EXPECT_FALSE(fs::exists("game"));

    // Not a zip: the size is unknown (0) and every attempt fails.
    WriteFile("bad.zip", "not a zip at all");
    EXPECT_EQ(extractor.Extract(L"game", L"bad.zip", 0, nullptr), KXEngineResult::UnzipFailed);
    EXPECT_NE(Log().find("Extract get zip size open failed zip=bad.zip to=game err="), std::string::npos);
}

TEST_F(KXInstallPackageExtractorTest, RetriesSixTimesWithoutPause)
{
    struct Case {
        int failures;
        KXEngineResult result;
        int calls;
        const char* logged;
    };
    const Case cases[] = {
        {2, KXEngineResult::Success, 3, "Extract done zip=pkg.zip to=game attempt=3/6"},
        {6, KXEngineResult::UnzipFailed, 6, "Extract exhausted retries zip=pkg.zip to=game attempts=6"},
    };
    for (const Case& c : cases) {
        int calls = 0;
        const KXInstallPackageExtractor extractor(
            {}, [&](const std::string&, const std::string&, KXEvent*) { return ++calls > c.failures; });
        EXPECT_EQ(extractor.Extract(L"game", L"pkg.zip", 0, nullptr), c.result);
        EXPECT_EQ(calls, c.calls);
        EXPECT_NE(Log().find(c.logged), std::string::npos) << c.logged;
    }
    EXPECT_NE(Log().find("Extract unzip failed zip=pkg.zip to=game attempt=2/6"), std::string::npos);
}

TEST_F(KXInstallPackageExtractorTest, AnAbortDuringTheUnzipEndsWithAborted)
{
    const KXEventHandle abort = KXCreateEvent(true);
    int calls = 0;
    // The stub sets the very event that Extract received and then reports failure. The extractor
    // has to look at the event before it retries: a second call would break the count, and
    // UnzipFailed would hide the abort.
    const KXInstallPackageExtractor extractor({}, [&](const std::string&, const std::string&, KXEvent* event) {
        ++calls;
        event->Set();
        return false;
    });
    EXPECT_EQ(extractor.Extract(L"game", L"pkg.zip", 0, abort), KXEngineResult::Aborted);
    EXPECT_EQ(calls, 1);
    EXPECT_NE(Log().find("Extract aborted after unzip zip=pkg.zip to=game attempt=1/6"), std::string::npos);
}
