/*
 * Runs descriptor watches, one-shot timeouts and posted closures through the core's message loop
 * and checks when their callbacks run and what ends a registration. A callback sets an event, and
 * the test pumps the loop until that event ends the wait. To show that something does not run, a
 * test arms a later timeout, pumps until it fires and then checks that nothing else was recorded.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/msg/KXLoopSource.h"
#include "platform/msg/KXMessageCore.h"
#include "platform/sync/KXEvent.h"

namespace {

constexpr uint32_t kWaitMs = 10000;

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0); }
    // The test for -1 lets a test close one end early, as long as it stores -1 afterwards;
    // otherwise the same number would be closed twice.
    ~Pipe()
    {
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }
    void Write(char c) { ASSERT_EQ(write(fds[1], &c, 1), 1); }
    std::string Drain()
    {
        std::string out;
        char c;
        // The pipe is non-blocking, so an empty one ends the loop with -1 instead of hanging, and
        // a closed writing end ends it with 0.
        while (read(fds[0], &c, 1) == 1)
            out += c;
        return out;
    }
};

// Pumps the loop until the event is set; false when it is not set in time.
bool PumpUntil(KXEventHandle& event)
{
    return KXMsgWaitForEvents({event.get()}, kWaitMs) == 0;
}

} // namespace

TEST(KXLoopSource, WatchRunsWhileReadableUntilItSaysStop)
{
    Pipe p;
    std::string seen;
    // Auto-reset: the first PumpUntil uses up the signal, so the second succeeds only after a new
    // Set for 'b'.
    KXEventHandle got = KXCreateEvent(false);
    KXLoopSource watch = KXLoopSource::WatchReadable(p.fds[0], [&] {
        seen += p.Drain();
        got->Set();
        // After "a" the size is 1 and the watch goes on; after "ab" it is 2 and the watch ends.
        return seen.size() < 2;
    });
    ASSERT_TRUE(watch.Active());
    p.Write('a');
    ASSERT_TRUE(PumpUntil(got));
    EXPECT_TRUE(watch.Active());
    p.Write('b');
    ASSERT_TRUE(PumpUntil(got));
    EXPECT_EQ(seen, "ab");
    EXPECT_FALSE(watch.Active()) << "a watch that said stop is over";

    // Nothing more is read once it stopped, nor by a watch that was reset.
    KXLoopSource reset = KXLoopSource::WatchReadable(p.fds[0], [&] {
        ADD_FAILURE() << "a reset watch ran";
        return false;
    });
    reset.Reset();
    EXPECT_FALSE(reset.Active());
    p.Write('c');
    KXEventHandle later = KXCreateEvent(false);
    // Gives a watch that wrongly survived 20 ms to take the 'c'; finding it still in the pipe
    // shows that neither did.
    KXLoopSource sentinel = KXLoopSource::Timeout(20, [&] { later->Set(); });
    ASSERT_TRUE(PumpUntil(later));
    EXPECT_EQ(seen, "ab");
    EXPECT_EQ(p.Drain(), "c");

    EXPECT_FALSE(KXLoopSource::WatchReadable(-1, [] { return true; }).Active());
}

TEST(KXLoopSource, AWatchHangUpIsReportedAndTheHandleMayGoInsideItsCall)
{
    auto p = std::make_unique<Pipe>();
    auto watch = std::make_unique<KXLoopSource>();
    KXEventHandle got = KXCreateEvent(false);
    int calls = 0;
    *watch = KXLoopSource::WatchReadable(p->fds[0], [&] {
        ++calls;
        watch.reset(); // the owner ends the registration from inside the call
        // The captures are used after the handle is gone, so the callable has to outlive its
        // registration until this call returns.
        got->Set();
        return true;
    });
    close(p->fds[1]);
    p->fds[1] = -1;
    ASSERT_TRUE(PumpUntil(got));
    EXPECT_EQ(watch, nullptr);
    KXEventHandle later = KXCreateEvent(false);
    KXLoopSource::RunLater(20, [&] { later->Set(); });
    ASSERT_TRUE(PumpUntil(later));
    EXPECT_EQ(calls, 1) << "a hang-up that stays is not reported again after the reset";
}

TEST(KXLoopSource, TimeoutsRunOnceInDueOrderUnlessReset)
{
    std::vector<int> order;
    KXEventHandle done = KXCreateEvent(false);
    KXLoopSource late = KXLoopSource::Timeout(40, [&] {
        order.push_back(40);
        done->Set();
    });
    // Due first of the three, so -1 would lead the list if Reset did not hold.
    KXLoopSource cancelled = KXLoopSource::Timeout(0, [&] { order.push_back(-1); });
    KXLoopSource early = KXLoopSource::Timeout(5, [&] { order.push_back(5); });
    cancelled.Reset();
    ASSERT_TRUE(PumpUntil(done));
    EXPECT_EQ(order, (std::vector<int>{5, 40}));
    EXPECT_FALSE(late.Active());
    EXPECT_FALSE(early.Active());

    // Moving a handle moves the registration; the moved-from one ends nothing.
    KXLoopSource moved = KXLoopSource::Timeout(0, [&] { order.push_back(0); });
    KXLoopSource target = std::move(moved);
    moved.Reset();
    EXPECT_TRUE(target.Active());
    target = KXLoopSource::Timeout(0, [&] {
        order.push_back(1);
        done->Set();
    });
    ASSERT_TRUE(PumpUntil(done));
    EXPECT_EQ(order, (std::vector<int>{5, 40, 1})) << "assigning a handle ends the one it held";
}

TEST(KXLoopSource, RunLaterFromAnotherThreadRunsOnTheMessageThread)
{
    KXEventHandle done = KXCreateEvent(false);
    bool onMessageThread = false;
    std::thread poster([&] {
        KXLoopSource::RunLater(0, [&] {
            onMessageThread = KXIsMessageThread();
            done->Set();
        });
    });
    // The poster has ended before anything is pumped, so the closure must not depend on its
    // thread; it refers to the test's locals.
    poster.join();
    ASSERT_TRUE(PumpUntil(done));
    EXPECT_TRUE(onMessageThread);
}
