#include <gtest/gtest.h>

#include <filesystem>
#include <ctime>
#include <string>

#include "Config/KXGameResLaunchGuard.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr long long kNow = 1767000000;

// Builds the line form the guard writes, with CRLF. Seeds with bare LF and stray blanks must come
// back in this form too.
std::string Stamp(long long seconds)
{
    return std::to_string(seconds) + "\r\n";
}

class KXResLaunchGuardTest : public KXTempDirTest {
protected:
    std::string Stamps() { return ReadFile("temp_launcher_res/res_launch.tsv"); }
};

} // namespace

TEST_F(KXResLaunchGuardTest, KeepsTheLastFiveMinutesAndCountsThisStart)
{
    struct Case {
        const char* name;
        std::string file; // empty: no file
        bool third;
        std::string after;
    };
    const Case cases[] = {
        {"no file", "", false, Stamp(kNow)},
        {"oldest dropped", Stamp(kNow - 400) + Stamp(kNow - 200) + Stamp(kNow - 100), true,
         Stamp(kNow - 200) + Stamp(kNow - 100) + Stamp(kNow)},
        {"300 s is within, 301 s is not", Stamp(kNow - 301) + Stamp(kNow - 300), false,
         Stamp(kNow - 300) + Stamp(kNow)},
        {"same second", Stamp(kNow) + Stamp(kNow), true, Stamp(kNow) + Stamp(kNow) + Stamp(kNow)},
        {"zero, negatives and text ignored",
         "0\n-5\nabc\n12x\n\n  " + std::to_string(kNow - 10) + " \t\n" + std::to_string(kNow - 20) + "\n", true,
         Stamp(kNow - 10) + Stamp(kNow - 20) + Stamp(kNow)},
        // A clock set back must not leave stamps that count as recent for hours.
        {"future stamps dropped", Stamp(kNow + 1) + Stamp(kNow + 100) + Stamp(kNow - 5), false,
         Stamp(kNow - 5) + Stamp(kNow)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("temp_launcher_res");
        if (!c.file.empty())
            WriteFile("temp_launcher_res/res_launch.tsv", c.file);
        EXPECT_EQ(CKXResLaunchGuard::RecordLaunchAndIsThirdWithin5Min(kNow), c.third);
        EXPECT_EQ(Stamps(), c.after);
    }
    EXPECT_NE(ReadFile("Launch.log").find("KXResLaunchGuard RecordLaunch count=2 isThird=0"), std::string::npos);
}

TEST_F(KXResLaunchGuardTest, ThirdStartWithinFiveMinutesOnAClock)
{
    // Starts at t, t+100, t+200 trip the guard at the third; a start after a quiet spell
    // counts alone again.
    const struct {
        long long at;
        bool third;
    } starts[] = {{kNow, false},       {kNow + 100, false},  {kNow + 200, true}, {kNow + 290, true},
                  {kNow + 900, false}, {kNow + 1000, false}, {kNow + 1199, true}};
    for (const auto& s : starts)
        EXPECT_EQ(CKXResLaunchGuard::RecordLaunchAndIsThirdWithin5Min(s.at), s.third) << s.at - kNow;
    EXPECT_NE(ReadFile("Launch.log").find("KXResLaunchGuard RecordLaunch count=3 isThird=1"), std::string::npos);

    // The real clock writes a stamp of now.
    fs::remove_all("temp_launcher_res");
    const long long before = static_cast<long long>(time(nullptr));
    EXPECT_FALSE(CKXResLaunchGuard::RecordLaunchAndIsThirdWithin5Min());
    const long long written = std::stoll(Stamps());
    EXPECT_GE(written, before);
    EXPECT_LE(written, before + 5);
}

TEST_F(KXResLaunchGuardTest, OlderFileNameIsReadWhenTheNewOneIsMissing)
{
    WriteFile("temp_launcher_res/game_res_launch.tsv", Stamp(kNow - 50) + Stamp(kNow - 40));
    EXPECT_TRUE(CKXResLaunchGuard::RecordLaunchAndIsThirdWithin5Min(kNow));
    // The two old stamps move into the new file together with this start, while the old file keeps
    // its text.
    EXPECT_EQ(Stamps(), Stamp(kNow - 50) + Stamp(kNow - 40) + Stamp(kNow));
    EXPECT_EQ(ReadFile("temp_launcher_res/game_res_launch.tsv"), Stamp(kNow - 50) + Stamp(kNow - 40));

    // Once the new file exists, the older one is no longer read, even when empty.
    WriteFile("temp_launcher_res/res_launch.tsv", "");
    // The older file still holds two recent stamps; reading it would give a count of three and a
    // true result here.
    EXPECT_FALSE(CKXResLaunchGuard::RecordLaunchAndIsThirdWithin5Min(kNow));
    EXPECT_EQ(Stamps(), Stamp(kNow));
}
