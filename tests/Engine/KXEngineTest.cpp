/*
 * Checks the engine's public face: result names, request defaults and callback reports, the
 * facade's answers to update kinds, and its start of libcurl. The facade tests work in the
 * temporary directory of KXTempDirTest and read Launch.log, because the returned code alone does
 * not show which branch was taken. Requests are filled in first and then handed to the report
 * functions or the engine.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Engine/KXEngine.h"
#include "support/KXTempDir.h"

using namespace KXEngine;

namespace {

class KXEngineFacadeTest : public KXTempDirTest {
protected:
    std::string Log() { return ReadFile("Launch.log"); }
};

} // namespace

TEST(KXEngineResultName, NamesEveryCodeAndUnknownOutside)
{
    // Both sides of the range are probed: -1 lies below the first code and 20 just above 19, and
    // both must give the name of code 19.
    const std::pair<int, const char*> cases[] = {
        {0, "Success"},
        {1, "FailedFileList"},
        {2, "Aborted"},
        {5, "Md5Failed"},
        {9, "CreateDirFailed"},
        {10, "ServerVersionFailed"},
        {13, "ParseServerVersionFailed"},
        {16, "InsufficientDiskSpace"},
        {17, "UpdateNeeded"},
        {18, "NoUpdateNeeded"},
        {19, "Unknown"},
        {-1, "Unknown"},
        {20, "Unknown"},
    };
    for (const auto& [code, name] : cases)
        EXPECT_STREQ(KXEngineResultName(code), name) << code;
}

TEST(KXEngineRequest, DefaultsAndCopyKeepCallbacks)
{
    KXEngineRequest r;
    EXPECT_EQ(r.retryCount, 6);
    EXPECT_EQ(r.diskMargin, 67108864);
    EXPECT_EQ(r.reserved, 4);
    EXPECT_EQ(r.updateMode, 0);
    EXPECT_FALSE(r.abortEvent);

    int phases = 0;
    r.onWorkPhase = [&](KXEngineWorkPhase) { ++phases; };
    r.abortEvent = KXCreateEvent(true);
    KXEngineRequest copy;
    // Assigned after the callback and event are set: the copy's callback still counts in phases,
    // and Set() through r is seen through the copy because both hold the same event.
    copy = r;
    ReportWorkPhase(copy, KXEngineWorkPhase::Repairing);
    EXPECT_EQ(phases, 1);
    EXPECT_FALSE(KXIsAbortRequested(copy));
    r.abortEvent->Set();
    EXPECT_TRUE(KXIsAbortRequested(copy));
}

TEST(KXEngineRequest, ReportsSkipEmptyCallbacks)
{
    KXEngineRequest r;
    // Calling an empty std::function throws std::bad_function_call, so both reports must test for
    // a bound callback first.
    ReportWorkPhase(r, KXEngineWorkPhase::PatchCopying);
    ReportVersionInfo(r, L"1", L"2", L"", L"");
    KXEngineVersionInfo seen;
    r.onVersionInfo = [&](const KXEngineVersionInfo& v) { seen = v; };
    ReportVersionInfo(r, L"1.0", L"2.0", L"a", L"b");
    EXPECT_EQ(seen.localVersion, L"1.0");
    EXPECT_EQ(seen.serverVersion, L"2.0");
    EXPECT_EQ(seen.patchFrom, L"a");
    EXPECT_EQ(seen.patchTo, L"b");
}

TEST_F(KXEngineFacadeTest, UnknownKindsAnswerUnknownWithTheirWarnings)
{
    CKXEngine engine;
    EXPECT_EQ(engine.DoUpdate(7), KXEngineResult::Unknown);
    EXPECT_EQ(engine.DoUpdate(-1), KXEngineResult::Unknown);
    EXPECT_EQ(engine.CheckUpdateNeeded(4), KXEngineResult::Unknown);
    EXPECT_EQ(engine.VerifyLocalResources(0), KXEngineResult::Unknown);
    EXPECT_EQ(engine.VerifyLocalResources(9), KXEngineResult::Unknown);
    const std::string log = Log();
    EXPECT_NE(log.find("DoUpdate kind=7"), std::string::npos);
    EXPECT_NE(log.find("DoUpdate: unknown kind"), std::string::npos);
    EXPECT_NE(log.find("VerifyLocalResources: unsupported kind=0"), std::string::npos);
    EXPECT_NE(log.find("[KXEngine::CKXEngine::DoUpdate]"), std::string::npos);
}

TEST_F(KXEngineFacadeTest, GameUpdateDispatchFollowsUpdateMode)
{
    for (int mode : {0, 1, 2}) {
        CKXEngine engine;
        engine.Request().updateMode = mode;
        // The result is ignored; the logged mode shows the dispatch, and the missing warning shows
        // that kind 0 is accepted in each mode.
        engine.DoUpdate(0);
    }
    const std::string log = Log();
    for (int mode : {0, 1, 2})
        EXPECT_NE(log.find("DoUpdate Game mode=" + std::to_string(mode)), std::string::npos) << mode;
    EXPECT_EQ(log.find("DoUpdate: unknown kind"), std::string::npos);
}

TEST(KXEngineCurl, TwoEnginesAtOnceStartLibcurlOnce)
{
    // Two constructors may race here, and the third runs after both. The count is read through a
    // static call and covers the process, so engines from earlier tests do not change the expected
    // 1.
    std::thread a([] { CKXEngine e; });
    std::thread b([] { CKXEngine e; });
    a.join();
    b.join();
    CKXEngine third;
    EXPECT_EQ(CKXEngine::CurlGlobalInitCount(), 1);
}
