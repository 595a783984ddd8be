#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Patch/KXPatchChain.h"
#include "support/KXPatchFixture.h"
#include "support/KXTempDir.h"

using namespace KXEngine;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

class KXPatchChainTest : public KXTempDirTest {
protected:
    std::string Log() { return ReadFile("Launch.log"); }
};

std::wstring W(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

} // namespace

TEST_F(KXPatchChainTest, BuildsTheChainFromTheInstalledVersion)
{
    const struct {
        const char* name;
        Pairs history;
        std::string local;
        std::string server;
        KXEngineResult result;
        Pairs steps;
        const char* warning;
    } cases[] = {
        {"two steps whatever the section order",
         {{"1.2", "1.3"}, {"1.0", "1.1"}, {"1.1", "1.2"}},
         "1.1",
         "1.3",
         KXEngineResult::Success,
         {{"1.1", "1.2"}, {"1.2", "1.3"}},
         nullptr},
        {"no chain from the installed version",
         {{"1.1", "1.2"}},
         "1.0",
         "1.2",
         KXEngineResult::PatchListFailed,
         {},
         "no chain local=1.0 server=1.2"},
        {"a loop is walked once and ends elsewhere",
         {{"1.0", "1.1"}, {"1.1", "1.0"}},
         "1.0",
         "1.1",
         KXEngineResult::PatchListFailed,
         {{"1.0", "1.1"}, {"1.1", "1.0"}},
         "incomplete chain end=1.0 server=1.1"},
        {"a history beyond VersionNow",
         {{"1.0", "1.1"}, {"1.1", "1.2"}},
         "1.0",
         "1.1",
         KXEngineResult::PatchListFailed,
         {{"1.0", "1.1"}, {"1.1", "1.2"}},
         "incomplete chain end=1.2 server=1.1"},
        {"1.10 is not 1.1", {{"1.1", "1.2"}}, "1.10", "1.2", KXEngineResult::PatchListFailed, {}, "no chain"},
        {"1.0a is not 1.0A", {{"1.0A", "1.1"}}, "1.0a", "1.1", KXEngineResult::PatchListFailed, {}, "no chain"},
        {"already at the server version", {{"1.0", "1.1"}}, "1.1", "1.1", KXEngineResult::Success, {}, nullptr},
        {"a later section with the same from-version wins",
         {{"1.0", "1.1"}, {"1.0", "1.5"}},
         "1.0",
         "1.5",
         KXEngineResult::Success,
         {{"1.0", "1.5"}},
         nullptr},
        {"a section without VersionTo is skipped",
         {{"1.0", ""}, {"1.0", "1.1"}},
         "1.0",
         "1.1",
         KXEngineResult::Success,
         {{"1.0", "1.1"}},
         nullptr},
        {"a version unfit for a folder name",
         {{"1.0", "../1.1"}},
         "1.0",
         "../1.1",
         KXEngineResult::PatchListFailed,
         {},
         "unsafe version from=1.0 to=../1.1"},
    };
    for (const auto& c : cases) {
        WriteFile("AutoPatch.ini", KXAutoPatchIniText(c.server, c.history));
        std::vector<KXPatchStep> steps{KXPatchStep::Make(L"stale", L"stale")};
        EXPECT_EQ(KXPatchChain::BuildFromAutoPatchIni(W(c.local), L"AutoPatch.ini", W(c.server), steps), c.result)
            << c.name;
        ASSERT_EQ(steps.size(), c.steps.size()) << c.name;
        for (size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(steps[i].from, W(c.steps[i].first)) << c.name;
            EXPECT_EQ(steps[i].to, W(c.steps[i].second)) << c.name;
            EXPECT_EQ(steps[i].remoteFolder, W("AutoPatch/AutoPatch_" + c.steps[i].first + "_" + c.steps[i].second));
        }
        if (c.warning) {
            EXPECT_NE(Log().find(c.warning), std::string::npos) << c.name;
        }
    }
}

TEST_F(KXPatchChainTest, CountsAndMissingFiles)
{
    std::vector<KXPatchStep> steps;
    EXPECT_EQ(KXPatchChain::BuildFromAutoPatchIni(L"1.0", L"missing.ini", L"1.1", steps),
              KXEngineResult::PatchListFailed);
    EXPECT_NE(Log().find("KXPatchChain::BuildFromAutoPatchIni file missing path=missing.ini"), std::string::npos);

    // Sections at or past PatchNum are not part of the history; a huge count costs nothing.
    WriteFile("AutoPatch.ini", "[PatchHistory]\r\nVersionNow=1.2\r\nPatchNum=1\r\n"
                               "[Patch_0]\r\nVersionFrom=1.0\r\nVersionTo=1.1\r\n"
                               "[Patch_1]\r\nVersionFrom=1.1\r\nVersionTo=1.2\r\n");
    // With PatchNum=1 only Patch_0 counts, so the walk ends at 1.1, one step short of 1.2.
    EXPECT_EQ(KXPatchChain::BuildFromAutoPatchIni(L"1.0", L"AutoPatch.ini", L"1.2", steps),
              KXEngineResult::PatchListFailed);
    EXPECT_EQ(steps.size(), 1u);

    // Counting up to this PatchNum would never finish, so the work has to depend on the sections
    // present. The chain comes from Patch_3 and patch_7: gaps in the numbers and the case of the
    // name do not matter, and the 9.9 of Patch_07 is not used.
    WriteFile("AutoPatch.ini", "[PatchHistory]\r\nVersionNow=1.2\r\nPatchNum=9223372036854775807\r\n"
                               "[patch_7]\r\nVersionFrom=1.1\r\nVersionTo=1.2\r\n"
                               "[Patch_07]\r\nVersionFrom=1.0\r\nVersionTo=9.9\r\n"
                               "[Patch_3]\r\nVersionFrom=1.0\r\nVersionTo=1.1\r\n");
    EXPECT_EQ(KXPatchChain::BuildFromAutoPatchIni(L"1.0", L"AutoPatch.ini", L"1.2", steps), KXEngineResult::Success);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].to, L"1.1");
    EXPECT_EQ(steps[1].to, L"1.2");
}
