/*
 * Checks events in manual-reset and auto-reset form, waits on several events at once, watchers,
 * and the monotonic clock. A successful wait on an auto-reset event takes the signal away, while a
 * manual-reset event keeps it until Reset. Waits with a timeout of 0 only test the state; the
 * tests that need a wake-up set the event from a second thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/sync/KXClock.h"
#include "platform/sync/KXEvent.h"

TEST(KXEvent, ManualResetStaysSignalledUntilReset)
{
    KXEvent ev(true);
    EXPECT_FALSE(ev.Wait(0));
    ev.Set();
    EXPECT_TRUE(ev.Wait(0));
    EXPECT_TRUE(ev.Wait(0));
    ev.Reset();
    EXPECT_FALSE(ev.Wait(0));
}

TEST(KXEvent, AutoResetReleasesOneWait)
{
    // The second argument starts the event signalled; the first wait uses that signal up.
    KXEvent ev(false, true);
    EXPECT_TRUE(ev.Wait(0));
    EXPECT_FALSE(ev.Wait(0));
    EXPECT_FALSE(ev.IsSet());
}

TEST(KXEvent, TimedWaitTimesOutAndWakesOnSet)
{
    KXEvent ev(true);
    const uint64_t t0 = KXMonotonicMs();
    EXPECT_FALSE(ev.Wait(50));
    // Asking for 45 ms after a wait of 50 leaves room for rounding in the clock.
    EXPECT_GE(KXMonotonicMs() - t0, 45u);

    std::thread setter([&] {
        KXSleepMs(20);
        ev.Set();
    });
    EXPECT_TRUE(ev.Wait(KXEvent::kInfinite));
    setter.join();
}

TEST(KXEvent, WaitAnyReturnsFirstSignalledAndConsumesOnlyIt)
{
    KXEvent a(false), b(false), c(true);
    EXPECT_EQ(KXEvent::WaitAny({&a, &b, &c}, 0), KXEvent::kTimeout);
    b.Set();
    c.Set();
    // A null entry is skipped but keeps its place, so b is reported as 2. c is signalled too, but
    // b comes earlier in the list.
    EXPECT_EQ(KXEvent::WaitAny({&a, nullptr, &b, &c}, 0), 2);
    EXPECT_FALSE(b.IsSet());
    // b has used up its signal, so this 2 is the place of c, which stays set as a manual-reset
    // event.
    EXPECT_EQ(KXEvent::WaitAny({&a, &b, &c}, 0), 2);
    EXPECT_TRUE(c.IsSet());

    std::thread setter([&] {
        KXSleepMs(20);
        a.Set();
    });
    EXPECT_EQ(KXEvent::WaitAny({&a, &b}, 5000), 0);
    setter.join();
}

TEST(KXClock, MonotonicNeverGoesBack)
{
    uint64_t last = KXMonotonicMs();
    for (int i = 0; i < 1000; ++i) {
        const uint64_t now = KXMonotonicMs();
        EXPECT_GE(now, last);
        last = now;
    }
}

TEST(KXEvent, WatchersHearEverySetUntilUnwatched)
{
    KXEvent ev(false);
    // Atomic because the callback is set off from two different threads.
    std::atomic<int> heard{0};
    const int token = ev.Watch([&] { ++heard; });
    std::thread setter([&] { ev.Set(); });
    setter.join();
    ev.Set();
    // The second Set counts although the event was already signalled.
    EXPECT_EQ(heard, 2);
    ev.Unwatch(token);
    ev.Set();
    EXPECT_EQ(heard, 2);
    // Watching does not use up the signal, so a wait still finds it.
    EXPECT_TRUE(ev.Wait(0));
}
