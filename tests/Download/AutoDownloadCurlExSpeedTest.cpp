/*
 * Feeds OnProgress by hand with made-up ticks and byte counts, so that report throttling and the
 * displayed speed can be checked without network or real time. The fixture advances its own clock,
 * which the downloader reads through SetTickSource, and records the progress callbacks and the
 * ticks at which the displayed speed moved. The tests then look at the gaps between those records.
 * A separate test covers the text form of byte counts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Download/AutoDownload_CurlEx.h"

namespace {

struct Report {
    uint32_t tick;
    int64_t done;
    int speed;
};

// Drives OnProgress with explicit ticks and keeps what was reported and when the
// displayed speed changed.
class SpeedFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lambda reads m_now at each call, so time stands still unless Run advances it.
        m_download.SetTickSource([this] { return m_now; });
        CurlExDownloadParams params;
        params.progress = [this](int64_t done, int64_t, int speed) { m_reports.push_back({m_now, done, speed}); };
        m_download.ResetTransfer(params);
    }

    // ms of steps of stepMs, each bringing bytesPerStep (+ jitter alternating in sign).
    void Run(uint32_t ms, uint32_t stepMs, int64_t bytesPerStep, int64_t jitter = 0)
    {
        for (uint32_t t = 0; t < ms; t += stepMs) {
            m_now += stepMs;
            m_nominal += bytesPerStep;
            m_flip = !m_flip;
            // The total of 2^40 is far above what the tests deliver, so no call looks like the end
            // of a transfer. Jitter shifts the reported count but is not summed up: with 100000
            // and 1000 the counts are 101000, 199000, 301000, so the steps alternate between 98000
            // and 102000.
            m_download.OnProgress(int64_t{1} << 40, m_nominal + (m_flip ? jitter : -jitter));
            if (m_download.DisplayedSpeed() != m_lastDisplayed) {
                m_lastDisplayed = m_download.DisplayedSpeed();
                m_changes.push_back(m_now);
            }
        }
    }

    CAutoDownload_CurlEx m_download;
    uint32_t m_now = 1000;
    int64_t m_nominal = 0;
    bool m_flip = false;
    int m_lastDisplayed = 0;
    std::vector<Report> m_reports;
    std::vector<uint32_t> m_changes;
};

} // namespace

TEST_F(SpeedFixture, FirstReportAtOnceThenAtMostEvery200Ms)
{
    Run(3000, 50, 50000);
    ASSERT_GE(m_reports.size(), 5u);
    EXPECT_EQ(m_reports[0].tick, 1050u);
    EXPECT_EQ(m_reports[0].speed, 0);
    // The bound is strict, so with 50 ms steps the closest reports allowed are 250 ms apart.
    for (size_t i = 1; i < m_reports.size(); ++i)
        EXPECT_GT(m_reports[i].tick - m_reports[i - 1].tick, 200u) << i;
    EXPECT_EQ(m_reports.back().speed, m_download.DisplayedSpeed());
}

TEST_F(SpeedFixture, SteadyRateWithSmallJitterKeepsTheDisplayedSpeed)
{
    // 1 MB/s in 100 ms steps, each step 1 % off.
    Run(500, 100, 100000, 1000);
    // Five steps bring m_now to 1500, so this asks for tick 1400, only 400 ms after the start at
    // 1000.
    EXPECT_EQ(m_download.ComputeSpeed(m_now - 100), 0) << "under 500 ms of samples";
    Run(8000, 100, 100000, 1000);
    // The one change is the move from 0 to the first computed speed.
    ASSERT_EQ(m_changes.size(), 1u);
    EXPECT_NEAR(m_download.DisplayedSpeed(), 1000000, 10000);
    EXPECT_NEAR(m_download.SpeedBps(), 1000000, 10000);
}

TEST_F(SpeedFixture, RealChangesShowNoMoreOftenThanEvery500Ms)
{
    Run(3000, 100, 100000);
    Run(6000, 100, 300000);
    Run(7000, 100, 0);
    ASSERT_GE(m_changes.size(), 3u);
    for (size_t i = 1; i < m_changes.size(); ++i)
        EXPECT_GT(m_changes[i] - m_changes[i - 1], 500u) << i;
    // The stall is shown as 0, and the next movement shows at once.
    EXPECT_EQ(m_download.DisplayedSpeed(), 0);
    const size_t before = m_changes.size();
    Run(600, 100, 100000);
    // A second change needs a gap above 500 ms, so 600 ms in these steps. If the first falls on
    // step 1, the next could come on step 7 at the earliest, and Run makes six.
    ASSERT_EQ(m_changes.size(), before + 1);
    EXPECT_GT(m_download.DisplayedSpeed(), 0);
}

TEST(FormatByteCount, UnitsAndBoundaries)
{
    // The unit is chosen before rounding: 1048575 is still below 1048576, so it stays in K and
    // rounds up to 1024.0K. Negative counts are printed plain, without a unit.
    const std::pair<int64_t, const char*> cases[] = {
        {-5, "-5"},
        {0, "0"},
        {1023, "1023"},
        {1024, "1.0K"},
        {1536, "1.5K"},
        {1048575, "1024.0K"},
        {1048576, "1.0M"},
        {int64_t{3} << 29, "1.5G"},
        {int64_t{1} << 40, "1.0T"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(FormatByteCount(bytes), text) << bytes;
}
