#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/msg/KXMessageCore.h"
#include "platform/sync/KXClock.h"
#include "platform/sync/KXEvent.h"
#include "support/KXMessagePump.h"

namespace {

// A window that records what it receives; react may answer or act on a message.
struct Recorder {
    struct Entry {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<Entry> got;
    std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> react;
    HWND hwnd;

    Recorder()
    {
        hwnd = KXCreateWindowHandle([this](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            got.push_back({m, w, l});
            return react ? react(h, m, w, l) : 0;
        });
    }
    ~Recorder()
    {
        if (IsWindow(hwnd))
            DestroyWindow(hwnd);
    }
    std::vector<UINT> Messages() const
    {
        std::vector<UINT> out;
        for (auto& e : got)
            out.push_back(e.message);
        return out;
    }
};

// Pumps until the condition holds; generous bound so a loaded machine never fails it.
bool PumpUntil(const std::function<bool()>& done, uint32_t limitMs = 20000)
{
    return KXPumpUntil(done, limitMs);
}

// Spins (without pumping) until something is queued for the message thread.
bool WaitForQueue(UINT flags, uint32_t limitMs = 20000)
{
    const uint64_t end = KXMonotonicMs() + limitMs;
    while ((KXGetQueueStatus() & flags) != flags) {
        if (KXMonotonicMs() > end)
            return false;
        KXSleepMs(1);
    }
    return true;
}

struct CountedPayload {
    static std::atomic<int> alive;
    int value;
    explicit CountedPayload(int v) : value(v) { ++alive; }
    ~CountedPayload() { --alive; }
};
std::atomic<int> CountedPayload::alive{0};

} // namespace

TEST(KXMessageCore, HandlesAreIndexPlusGenerationAndDieForGood)
{
    ASSERT_TRUE(KXIsMessageThread());
    void* data = reinterpret_cast<void*>(0x1234);
    std::vector<UINT> seen;
    HWND a = KXCreateWindowHandle(
        [&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
            seen.push_back(m);
            return 0;
        },
        data);
    ASSERT_TRUE(a);
    EXPECT_TRUE(IsWindow(a));
    EXPECT_EQ(KXGetWindowUserData(a), data);
    EXPECT_FALSE(IsWindow(HWND{}));

    EXPECT_TRUE(DestroyWindow(a));
    EXPECT_EQ(seen, (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(a));
    EXPECT_FALSE(DestroyWindow(a));
    EXPECT_EQ(KXGetWindowUserData(a), nullptr);

    // The slot comes back with a new generation: the old handle stays dead.
    HWND b = KXCreateWindowHandle([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    EXPECT_EQ(a.value & 0xFFFFFFFFu, b.value & 0xFFFFFFFFu);
    EXPECT_NE(a, b);
    EXPECT_FALSE(IsWindow(a));
    EXPECT_FALSE(PostMessage(a, WM_USER, 0, 0));
    EXPECT_EQ(SendMessage(a, WM_USER, 0, 0), 0);
    EXPECT_TRUE(IsWindow(b));
    EXPECT_EQ(KXHwnd::FromParam(b.ToParam()), b);
    DestroyWindow(b);

    // Off the message thread no window is made.
    HWND fromWorker;
    std::thread([&] {
        fromWorker = KXCreateWindowHandle([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    }).join();
    EXPECT_FALSE(fromWorker);
}

TEST(KXMessageCore, ProcedureCanBeReplacedAndSeesItsOwnMessages)
{
    Recorder r;
    EXPECT_EQ(SendMessage(r.hwnd, WM_USER + 1, 5, 6), 0);
    int replaced = 0;
    ASSERT_TRUE(KXSetWindowProc(r.hwnd, [&](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
        if (m == WM_USER + 2)
            ++replaced;
        return static_cast<LRESULT>(w) * 2;
    }));
    EXPECT_EQ(SendMessage(r.hwnd, WM_USER + 2, 21, 0), 42);
    EXPECT_EQ(replaced, 1);
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(r.got[0].wParam, 5u);
    EXPECT_EQ(r.got[0].lParam, 6);
}

TEST(KXMessageCore, PostsArriveInOrderFromEveryThread)
{
    Recorder r;
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                EXPECT_TRUE(PostMessage(r.hwnd, WM_USER + t, static_cast<WPARAM>(i), 0));
        });
    }
    ASSERT_TRUE(PumpUntil([&] { return r.got.size() == kThreads * kEach; }));
    for (auto& p : posters)
        p.join();
    std::vector<WPARAM> next(kThreads, 0);
    for (auto& e : r.got) {
        const int t = static_cast<int>(e.message - WM_USER);
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(e.wParam, next[t]++);
    }
}

TEST(KXMessageCore, OwnedPayloadIsFreedExactlyOnceWhateverHappens)
{
    ASSERT_EQ(CountedPayload::alive, 0);
    // A dead window: the post fails and the payload is gone before it returns.
    EXPECT_FALSE(KXPostOwnedMessage(HWND{}, WM_USER, 0, std::make_unique<CountedPayload>(1)));
    EXPECT_EQ(CountedPayload::alive, 0);

    // Handled: the receiver takes it over.
    auto r = std::make_unique<Recorder>();
    int received = 0;
    r->react = [&](HWND, UINT m, WPARAM, LPARAM l) -> LRESULT {
        if (m == WM_USER) {
            auto payload = KXAdoptPayload<CountedPayload>(l);
            received = payload->value;
        }
        return 0;
    };
    std::thread([&] {
        EXPECT_TRUE(KXPostOwnedMessage(r->hwnd, WM_USER, 0, std::make_unique<CountedPayload>(7)));
    }).join();
    EXPECT_EQ(CountedPayload::alive, 1);
    ASSERT_TRUE(PumpUntil([&] { return received == 7; }));
    EXPECT_EQ(CountedPayload::alive, 0);

    // Queued, then the window dies first: the core frees it, the receiver never sees it.
    EXPECT_TRUE(KXPostOwnedMessage(r->hwnd, WM_USER, 0, std::make_unique<CountedPayload>(8)));
    EXPECT_TRUE(KXPostOwnedMessage(r->hwnd, WM_USER, 0, std::make_unique<CountedPayload>(9)));
    EXPECT_EQ(CountedPayload::alive, 2);
    DestroyWindow(r->hwnd);
    EXPECT_EQ(CountedPayload::alive, 0);
    KXPumpMessages();
    EXPECT_EQ(received, 7);
}

TEST(KXMessageCore, CrossThreadSendsWhileTheOwnerPumpsDoNotDeadlock)
{
    Recorder r;
    r.react = [](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        return m == WM_USER ? static_cast<LRESULT>(w) + l : 0;
    };
    constexpr int kThreads = 4;
    constexpr int kEach = 100;
    KXEvent allDone(true);
    std::atomic<int> finished{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                if (SendMessage(r.hwnd, WM_USER, static_cast<WPARAM>(i), t * 1000) != i + t * 1000)
                    ++wrong;
            }
            if (++finished == kThreads)
                allDone.Set();
        });
    }
    EXPECT_EQ(KXMsgWaitForEvents({&allDone}, 60000), 0);
    for (auto& s : senders)
        s.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(r.got.size(), static_cast<size_t>(kThreads * kEach));
}

TEST(KXMessageCore, DestroyingTheWindowReleasesEveryWaitingSenderWithZero)
{
    auto r = std::make_unique<Recorder>();
    r->react = [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 99; };
    const HWND hwnd = r->hwnd;
    constexpr int kSenders = 3;
    std::atomic<int> started{0};
    std::vector<LRESULT> results(kSenders, -1);
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t) {
        senders.emplace_back([&, t] {
            ++started;
            results[t] = SendMessage(hwnd, WM_USER, 0, 0);
        });
    }
    // Every sender is queued and blocked (nobody pumps); then the window dies.
    const uint64_t end = KXMonotonicMs() + 20000;
    while (started < kSenders && KXMonotonicMs() < end)
        KXSleepMs(1);
    ASSERT_TRUE(WaitForQueue(QS_SENDMESSAGE));
    KXSleepMs(50); // lets the last sender queue too; the assertion below does not rely on it
    DestroyWindow(hwnd);
    for (auto& s : senders)
        s.join();
    for (LRESULT v : results)
        EXPECT_EQ(v, 0);
    EXPECT_EQ(SendMessage(hwnd, WM_USER, 0, 0), 0);
    // Only the destroy messages reached the procedure.
    EXPECT_EQ(r->Messages(), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
}

TEST(KXMessageCore, PumpingWaitHandlesSentMessagesBeforePosts)
{
    Recorder r;
    std::thread worker([&] {
        PostMessage(r.hwnd, WM_USER + 1, 0, 0);
        SendMessage(r.hwnd, WM_USER + 2, 0, 0);
    });
    ASSERT_TRUE(WaitForQueue(QS_SENDMESSAGE | QS_POSTMESSAGE));
    ASSERT_TRUE(PumpUntil([&] { return r.got.size() == 2; }));
    worker.join();
    EXPECT_EQ(r.Messages(), (std::vector<UINT>{WM_USER + 2, WM_USER + 1}));
}

TEST(KXMessageCore, PumpingWaitReturnsTheSignalledEventOrTimesOut)
{
    Recorder r;
    KXEvent a(false), b(true);
    const uint64_t t0 = KXMonotonicMs();
    EXPECT_EQ(KXMsgWaitForEvents({&a, &b}, 60), KXEvent::kTimeout);
    EXPECT_GE(KXMonotonicMs() - t0, 55u);

    // A worker posts, then signals: the post is dispatched during the wait.
    std::thread worker([&] {
        PostMessage(r.hwnd, WM_USER, 1, 0);
        SendMessage(r.hwnd, WM_USER, 2, 0);
        b.Set();
    });
    EXPECT_EQ(KXMsgWaitForEvents({&a, nullptr, &b}, KXEvent::kInfinite), 2);
    worker.join();
    EXPECT_TRUE(b.IsSet()); // manual reset stays set
    EXPECT_EQ(r.got.size(), 2u);

    // Off the message thread it is a plain wait.
    std::thread([&] { EXPECT_EQ(KXMsgWaitForEvents({&a, &b}, 0), 1); }).join();
}

TEST(KXMessageCore, TimersComeInDueOrderRepeatAndDieWithTheirWindow)
{
    Recorder r;
    std::vector<WPARAM> fired;
    r.react = [&](HWND h, UINT m, WPARAM w, LPARAM) -> LRESULT {
        if (m == WM_TIMER) {
            fired.push_back(w);
            if (w != 9)
                KillTimer(h, w);
        }
        return 0;
    };
    // Armed longest first, so creation order cannot pass for due order.
    EXPECT_EQ(SetTimer(r.hwnd, 3, 150), 3u);
    EXPECT_EQ(SetTimer(r.hwnd, 2, 80), 2u);
    EXPECT_EQ(SetTimer(r.hwnd, 1, 20), 1u);
    EXPECT_EQ(SetTimer(r.hwnd, 0, 20), 0u);
    EXPECT_EQ(SetTimer(HWND{}, 5, 20), 0u);
    ASSERT_TRUE(PumpUntil([&] { return fired.size() == 3; }));
    EXPECT_EQ(fired, (std::vector<WPARAM>{1, 2, 3}));

    // Even when the loop comes late and all are due at once, the earliest due goes first.
    fired.clear();
    SetTimer(r.hwnd, 3, 30);
    SetTimer(r.hwnd, 2, 20);
    SetTimer(r.hwnd, 1, 10);
    KXSleepMs(60);
    KXPumpMessages();
    EXPECT_EQ(fired, (std::vector<WPARAM>{1, 2, 3}));

    // A repeating timer keeps firing until killed; the window's death kills it too.
    fired.clear();
    SetTimer(r.hwnd, 9, 5);
    ASSERT_TRUE(PumpUntil([&] { return fired.size() >= 3; }));
    EXPECT_TRUE(KillTimer(r.hwnd, 9));
    EXPECT_FALSE(KillTimer(r.hwnd, 9));
    const size_t count = fired.size();
    KXMsgWaitForEvents({}, 40);
    EXPECT_EQ(fired.size(), count);

    SetTimer(r.hwnd, 9, 5);
    DestroyWindow(r.hwnd);
    EXPECT_FALSE(KillTimer(r.hwnd, 9));
    fired.clear();
    KXMsgWaitForEvents({}, 30);
    EXPECT_TRUE(fired.empty());
}

TEST(KXMessageCore, NestedModalLoopsReceiveSentMessagesAndEndDeferred)
{
    Recorder outer;
    Recorder inner;
    std::vector<std::string> trace;
    std::atomic<bool> innerOpening{false};
    intptr_t innerResult = 0;
    inner.react = [&](HWND h, UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m == WM_USER + 1) {
            EXPECT_TRUE(EndDialog(h, 11));
            trace.push_back("inner end requested");
            trace.push_back("inner handler goes on");
            return 3;
        }
        return 0;
    };
    outer.react = [&](HWND h, UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m == WM_USER) {
            trace.push_back("outer opens inner");
            innerOpening = true;
            innerResult = KXRunModal(inner.hwnd);
            trace.push_back("inner returned");
            EndDialog(h, 22);
            return 5;
        }
        return 0;
    };
    // The first sender's message opens the inner loop; while it waits there, the second
    // sender's message reaches the inner loop and ends it.
    LRESULT first = 0, second = 0;
    std::thread a([&] { first = SendMessage(outer.hwnd, WM_USER, 0, 0); });
    std::thread b([&] {
        while (!innerOpening)
            KXSleepMs(1);
        second = SendMessage(inner.hwnd, WM_USER + 1, 0, 0);
    });
    EXPECT_EQ(KXRunModal(outer.hwnd), 22);
    a.join();
    b.join();
    EXPECT_EQ(first, 5);
    EXPECT_EQ(second, 3);
    EXPECT_EQ(innerResult, 11);
    EXPECT_EQ(trace, (std::vector<std::string>{"outer opens inner", "inner end requested", "inner handler goes on",
                                               "inner returned"}));

    // An end requested before the loop starts ends it at once, once.
    EXPECT_TRUE(EndDialog(inner.hwnd, IDCANCEL));
    EXPECT_EQ(KXRunModal(inner.hwnd), IDCANCEL);
    PostMessage(inner.hwnd, WM_USER + 1, 0, 0);
    EXPECT_EQ(KXRunModal(inner.hwnd), 11);
    // A window that dies ends its loop; a dead window's loop never starts.
    PostMessage(inner.hwnd, WM_USER + 5, 0, 0);
    inner.react = [](HWND h, UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m == WM_USER + 5)
            DestroyWindow(h);
        return 0;
    };
    EXPECT_EQ(KXRunModal(inner.hwnd), -1);
    EXPECT_EQ(KXRunModal(inner.hwnd), -1);
    EXPECT_FALSE(EndDialog(inner.hwnd, 1));
}

TEST(KXMessageCore, QuitLeavesNestedLoopsOutwardAndTheMainLoopTakesIt)
{
    Recorder dialog;
    Recorder main;
    intptr_t modalResult = 0;
    bool afterModal = false;
    dialog.react = [](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m == WM_TIMER)
            std::thread([] { PostQuitMessage(7); }).join();
        return 0;
    };
    main.react = [&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m == WM_USER) {
            SetTimer(dialog.hwnd, 1, 10);
            modalResult = KXRunModal(dialog.hwnd);
            afterModal = true;
            // A pumping wait inside does not eat the request either.
            KXMsgWaitForEvents({}, 5);
            EXPECT_TRUE(KXQuitPending());
        }
        return 0;
    };
    PostMessage(main.hwnd, WM_USER, 0, 0);
    EXPECT_EQ(KXRunMessageLoop(), 7);
    EXPECT_TRUE(afterModal);
    EXPECT_EQ(modalResult, -1);
    EXPECT_FALSE(KXQuitPending());

    // The main loop only runs on the message thread.
    std::thread([] { EXPECT_EQ(KXRunMessageLoop(), -1); }).join();
}
