/*
 * Tests the bridge that carries typed text messages to a web page, with the test playing both the
 * browser thread and the page. The bridge posts its timers to a loop with a virtual clock and
 * sends through a callback that notes time, type and text. The normal order is navigation, load
 * end, then the page's answer; until that answer, state is replayed with each probe and one-shot
 * messages are held back. Progress messages are thinned out per game. The last test replaces the
 * virtual loop with real threads and a locked queue.
 */
#include "cef/VTJsBridgeHelper.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/KXJsonUtil.h"

namespace {

// One browser thread with a virtual clock: posted tasks run when the test advances time.
class FakeLoop {
public:
    // The key is the due time and then a running number. Tasks due at the same moment thus run in
    // the order they were posted, and no two keys are equal, so emplace cannot drop a task.
    void Post(int delayMs, std::function<void()> task)
    {
        m_tasks.emplace(std::make_pair(m_now + static_cast<uint64_t>(delayMs), m_seq++), std::move(task));
    }
    // Also runs tasks that are posted along the way, if they fall due within the span: a retry
    // that posts the next one is followed through in a single call. Advance(0) runs what is due
    // right now.
    void Advance(uint64_t ms)
    {
        const uint64_t end = m_now + ms;
        while (!m_tasks.empty() && m_tasks.begin()->first.first <= end) {
            auto it = m_tasks.begin();
            // The clock moves to the task's own due time, so that a delay posted from inside the
            // task counts from there and not from the end of the span.
            m_now = it->first.first;
            // Taken out of the map before it runs, because the task may post others and change the
            // map.
            auto task = std::move(it->second);
            m_tasks.erase(it);
            task();
        }
        m_now = end;
    }
    uint64_t Now() const { return m_now; }
    size_t Pending() const { return m_tasks.size(); }

private:
    uint64_t m_now = 0;
    uint64_t m_seq = 0;
    std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> m_tasks;
};

// The time is the loop's virtual clock in milliseconds, so spacing can be checked exactly.
struct Sent {
    uint64_t at;
    std::string type;
    std::string text;
};

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VTJsBridgeHelper::Environment env;
        env.post = [this](int delay, VTJsBridgeHelper::Task task) { loop.Post(delay, std::move(task)); };
        env.onBrowserThread = [] { return true; };
        env.send = [this](const std::string& type, const std::string& text) {
            // A refused message is not noted, so a test sees whether the bridge kept it and sent
            // it again later.
            if (!frameReady)
                return false;
            sent.push_back({loop.Now(), type, text});
            return true;
        };
        env.frameReady = [this] { return frameReady; };
        bridge.SetEnvironment(std::move(env));
    }

    // Types delivered (probes left out unless asked).
    std::vector<std::string> Types(bool withProbes = false) const
    {
        std::vector<std::string> out;
        for (const auto& s : sent)
            if (withProbes || s.type != "vtJsProbe")
                out.push_back(s.type);
        return out;
    }
    std::vector<Sent> OfType(const std::string& type) const
    {
        std::vector<Sent> out;
        for (const auto& s : sent)
            if (s.type == type)
                out.push_back(s);
        return out;
    }
    // Navigation, load end and the page's answer: a listening page.
    void LoadAndAnswer()
    {
        // State that is already cached goes out twice here, once with the load end and once on the
        // answer; tests that count messages after this call expect that. The answer must carry the
        // current epoch, since an older one is not accepted.
        bridge.BeginNavigation();
        bridge.OnMainFrameLoadEnd(false);
        bridge.OnInboundJsEvent("vtJsProbe", "{\"epoch\":" + std::to_string(bridge.Epoch()) + "}");
    }

    // The bridge's callbacks use the three members before it. Declared last, it is destroyed
    // first, while they still exist.
    FakeLoop loop;
    bool frameReady = true;
    std::vector<Sent> sent;
    VTJsBridgeHelper bridge;
};

TEST_F(BridgeTest, EarlyPushesReplayInTableOrderWithEveryProbeUntilThePageAnswers)
{
    bridge.SendMessageToJS("computerinfo", "{\"cpu\":1}");
    bridge.SendMessageToJS("gamelist", "[1]");
    bridge.SendMessageToJS("launcherOptions", "{}");
    bridge.SendMessageToJS("gamelist", "[1,2]"); // the latest text wins
    EXPECT_TRUE(sent.empty());

    bridge.BeginNavigation();
    bridge.OnMainFrameLoadEnd(true); // about:blank first
    EXPECT_TRUE(sent.empty());
    bridge.OnMainFrameLoadEnd(false);
    // The order is the bridge's own and not that of the pushes, where computerinfo came first.
    ASSERT_EQ(Types(true), (std::vector<std::string>{"gamelist", "launcherOptions", "computerinfo", "vtJsProbe"}));
    EXPECT_EQ(sent[0].text, "[1,2]");
    EXPECT_EQ(sent[3].text, "{\"epoch\":1}");

    // Retries back off: 50, 100, 200, 400, 800, then every 1000 ms.
    std::vector<uint64_t> probeTimes;
    loop.Advance(5000);
    for (const auto& s : OfType("vtJsProbe"))
        probeTimes.push_back(s.at);
    ASSERT_GE(probeTimes.size(), 8u);
    // Running sums of the delays: 0, 50, 50+100=150, 150+200=350, and so on. The 5000 ms also take
    // in the probe at 4550, which is not compared.
    const std::vector<uint64_t> expected = {0, 50, 150, 350, 750, 1550, 2550, 3550};
    EXPECT_EQ(std::vector<uint64_t>(probeTimes.begin(), probeTimes.begin() + 8), expected);
    EXPECT_EQ(OfType("gamelist").size(), probeTimes.size()); // whole cache with every probe

    sent.clear();
    // This event counts as an answer without naming an epoch, and it brings one last replay of the
    // cache.
    EXPECT_TRUE(bridge.OnInboundJsEvent("vueMethodsReady", ""));
    EXPECT_TRUE(bridge.IsReady());
    EXPECT_EQ(Types(true), (std::vector<std::string>{"gamelist", "launcherOptions", "computerinfo"}));
    sent.clear();
    loop.Advance(10000);
    EXPECT_TRUE(sent.empty()) << "no probe after the answer";
    // The retry that was already waiting may still run, but it must not post another.
    EXPECT_EQ(loop.Pending(), 0u);

    // Once ready, a push goes out at once.
    bridge.SendMessageToJS("mygamelist", "[]");
    EXPECT_EQ(Types(), (std::vector<std::string>{"mygamelist"}));
}

TEST_F(BridgeTest, OneShotPushesWaitForTheAnswerInOrderAndReportDelivery)
{
    int shown = 0;
    bridge.SendMessageToJS("showAlert", "{\"type\":\"launcher_need_update\"}", [&] { ++shown; });
    bridge.SendMessageToJS("gamelist", "[]");
    bridge.SendMessageToJS("installGameSuccess", "");
    bridge.BeginNavigation();
    bridge.OnMainFrameLoadEnd(false);
    loop.Advance(200);
    EXPECT_EQ(shown, 0) << "not delivered before the page answered";
    EXPECT_TRUE(OfType("showAlert").empty());

    sent.clear();
    bridge.OnInboundJsEvent("vueMethodsReady", "");
    // State goes first, so that the page has its data when the one-shot messages arrive; those
    // follow in the order they were pushed.
    EXPECT_EQ(Types(), (std::vector<std::string>{"gamelist", "showAlert", "installGameSuccess"}));
    EXPECT_EQ(shown, 1);

    // Delivered once: a reload replays state types only.
    sent.clear();
    LoadAndAnswer();
    EXPECT_EQ(Types(), (std::vector<std::string>{"gamelist", "gamelist"}));
    EXPECT_EQ(shown, 1);
}

TEST_F(BridgeTest, PushWhileTheFrameIsNotReadyIsKeptAndDeliveredLater)
{
    LoadAndAnswer();
    sent.clear();
    // The page has answered but its frame refuses messages, so being ready does not by itself mean
    // that a send succeeds.
    frameReady = false;
    int shown = 0;
    bridge.SendMessageToJS("showTips", "{\"tip\":1}", [&] { ++shown; });
    bridge.SendMessageToJS("gamelist", "[3]");
    EXPECT_EQ(shown, 0);
    frameReady = true;
    LoadAndAnswer();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(OfType("showTips").size(), 1u);
    EXPECT_EQ(OfType("gamelist").back().text, "[3]");
}

TEST_F(BridgeTest, ProgressIsCoalescedPerGameAtMostOnePer100Ms)
{
    LoadAndAnswer();
    sent.clear();
    auto progress = [](const char* key, int step) {
        return std::string("{\"appkey\":\"") + key + "\",\"step\":" + std::to_string(step) + ",\"total\":100}";
    };
    // Both games send every 10 ms for 300 ms.
    for (int t = 0; t < 300; t += 10) {
        bridge.SendMessageToJS("gameProgress", progress("101", t));
        bridge.SendMessageToJS("gameProgress", progress("202", t));
        loop.Advance(10);
    }
    // Lets the last delayed send go out; the newest value would otherwise still be waiting.
    loop.Advance(500);
    for (const char* key : {"101", "202"}) {
        std::vector<Sent> mine;
        for (const auto& s : OfType("gameProgress"))
            if (s.text.find(std::string("\"") + key + "\"") != std::string::npos)
                mine.push_back(s);
        ASSERT_GE(mine.size(), 3u) << key;
        EXPECT_EQ(mine[0].at, 0u) << "first value at once";
        EXPECT_EQ(mine[0].text, progress(key, 0));
        for (size_t i = 1; i < mine.size(); ++i)
            EXPECT_GE(mine[i].at - mine[i - 1].at, 100u);
        EXPECT_EQ(mine.back().text, progress(key, 290)) << "the newest value arrives";
        // With 100 ms between sends, values pushed from 0 to 290 ms need about four: near 0, 100,
        // 200 and 300.
        EXPECT_LE(mine.size(), 5u);
    }

    // An unchanged text is not sent again, unless flushed.
    sent.clear();
    bridge.SendMessageToJS("gameProgress", progress("101", 290));
    loop.Advance(300);
    EXPECT_TRUE(sent.empty());
    bridge.FlushCoalescedNow("gameProgress", "101");
    EXPECT_EQ(OfType("gameProgress").size(), 1u);
}

TEST_F(BridgeTest, ProgressThatMeetsAFrameNotYetReadyIsDeliveredOnceTheFrameIsReady)
{
    LoadAndAnswer();
    sent.clear();
    auto progress = [](int step) { return "{\"appkey\":\"9\",\"step\":" + std::to_string(step) + ",\"total\":10}"; };
    // The first value goes out; the final one waits for its delay and meets a frame that
    // is not ready (the reset overtakes nothing here: it is the last push of the game).
    bridge.SendMessageToJS("gameProgress", progress(1));
    // The first value is sent from a posted task and not inside the push, so the loop has to turn
    // once even though no time passes.
    loop.Advance(0);
    ASSERT_EQ(OfType("gameProgress").size(), 1u);
    bridge.SendMessageToJS("gameProgress", progress(10));
    frameReady = false;
    loop.Advance(1000);
    EXPECT_EQ(OfType("gameProgress").size(), 1u);
    // The frame becomes ready late, with no other push and no new navigation.
    frameReady = true;
    // One delay is enough, which shows that the bridge itself keeps trying while the frame is not
    // ready.
    loop.Advance(VTJsBridgeHelper::kCoalesceDelayMs);
    const auto shown = OfType("gameProgress");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].text, progress(10));
    // Once, and nothing keeps waiting.
    loop.Advance(1000);
    EXPECT_EQ(OfType("gameProgress").size(), 2u);
    EXPECT_EQ(loop.Pending(), 0u);

    // A flush that meets the frame not ready is delivered later too.
    bridge.ClearCoalesceKey("gameProgress", "9");
    bridge.UpdateCoalesceCache("gameProgress", "9", progress(0));
    frameReady = false;
    bridge.FlushCoalescedNow("gameProgress", "9");
    loop.Advance(500);
    EXPECT_EQ(OfType("gameProgress").size(), 2u);
    frameReady = true;
    loop.Advance(VTJsBridgeHelper::kCoalesceDelayMs);
    ASSERT_EQ(OfType("gameProgress").size(), 3u);
    EXPECT_EQ(OfType("gameProgress").back().text, progress(0));

    // A browser that closes stops the waiting: the bridge forgets its texts.
    bridge.SendMessageToJS("gameProgress", progress(5));
    frameReady = false;
    loop.Advance(500);
    bridge.Reset();
    loop.Advance(1000);
    EXPECT_EQ(loop.Pending(), 0u);
}

TEST_F(BridgeTest, ClearedKeyOvertakesAPendingTimer)
{
    LoadAndAnswer();
    sent.clear();
    bridge.SendMessageToJS("gameProgress", "{\"appkey\":\"7\",\"step\":1}");
    loop.Advance(0);
    bridge.SendMessageToJS("gameProgress", "{\"appkey\":\"7\",\"step\":2}"); // waits for the delay
    loop.Advance(0);
    // The timer for step 2 is still waiting. Clearing the key, storing the new text and flushing
    // must give exactly one send, after which that timer adds nothing; step 2 never reaches the
    // page.
    bridge.ClearCoalesceKey("gameProgress", "7");
    bridge.UpdateCoalesceCache("gameProgress", "7", "{\"appkey\":\"7\",\"step\":0,\"total\":1}");
    bridge.FlushCoalescedNow("gameProgress", "7");
    loop.Advance(1000);
    const auto progress = OfType("gameProgress");
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].text, "{\"appkey\":\"7\",\"step\":1}");
    EXPECT_EQ(progress[1].text, "{\"appkey\":\"7\",\"step\":0,\"total\":1}");
}

TEST_F(BridgeTest, CoalescedTypesWithoutAppkeyAreDropped)
{
    LoadAndAnswer();
    sent.clear();
    for (const char* text : {"{\"step\":1}", "{\"appkey\":\"\"}", "not json", ""}) {
        bridge.SendMessageToJS("gameProgress", text);
        bridge.SendMessageToJS("downloadSpeed", text);
    }
    loop.Advance(1000);
    EXPECT_TRUE(sent.empty());
    // A second load would replay anything that had been cached, so this shows that the texts were
    // not merely held back.
    LoadAndAnswer();
    EXPECT_TRUE(OfType("gameProgress").empty());
}

TEST_F(BridgeTest, ReloadStartsANewEpochAndReplaysStateAndProgress)
{
    bridge.SendMessageToJS("gamelist", "[1]");
    bridge.SendMessageToJS("downloadSpeed", "{\"appkey\":\"9\",\"speed\":5}");
    bridge.SendMessageToJS("gameProgress", "{\"appkey\":\"9\",\"step\":5}");
    bridge.SendMessageToJS("gameProgress", "{\"appkey\":\"10\",\"step\":6}");
    LoadAndAnswer();
    EXPECT_EQ(bridge.Epoch(), 1);

    sent.clear();
    bridge.BeginNavigation(); // a reload
    EXPECT_FALSE(bridge.IsReady());
    bridge.OnMainFrameLoadEnd(false);
    // Progress comes before speed although speed was pushed first. Keys are compared as text, so
    // 10 comes before 9.
    EXPECT_EQ(Types(true),
              (std::vector<std::string>{"gamelist", "gameProgress", "gameProgress", "downloadSpeed", "vtJsProbe"}));
    EXPECT_EQ(sent[1].text, "{\"appkey\":\"10\",\"step\":6}") << "ascending appkey bytes";
    EXPECT_EQ(sent.back().text, "{\"epoch\":2}");

    // An echo of the old epoch is a late answer of the old page.
    EXPECT_FALSE(bridge.OnInboundJsEvent("vtJsProbe", "{\"epoch\":1}"));
    EXPECT_FALSE(bridge.IsReady());
    EXPECT_TRUE(bridge.OnInboundJsEvent("vtJsProbe", "{\"epoch\":2}"));
    EXPECT_TRUE(bridge.IsReady());
}

TEST_F(BridgeTest, LoadEndBookkeeping)
{
    bridge.SendMessageToJS("gamelist", "[]");
    bridge.BeginNavigation();
    bridge.OnMainFrameLoadEnd(false);
    const size_t afterFirst = sent.size();
    bridge.OnMainFrameLoadEnd(false); // duplicate of the same navigation
    EXPECT_EQ(sent.size(), afterFirst);

    // Ready before the load end (early page event): the load end replays once.
    bridge.BeginNavigation();
    // The page can report before the load end arrives. The load end then sends the state but no
    // probe, as there is nothing left to ask.
    bridge.OnInboundJsEvent("vueMethodsReady", "");
    sent.clear();
    bridge.OnMainFrameLoadEnd(false);
    EXPECT_EQ(Types(true), (std::vector<std::string>{"gamelist"}));

    // Frame not ready: no delivery, retries keep trying until it is.
    bridge.BeginNavigation();
    frameReady = false;
    sent.clear();
    bridge.OnMainFrameLoadEnd(false);
    loop.Advance(100);
    EXPECT_TRUE(sent.empty());
    frameReady = true;
    // By the delays checked above, the retry at 50 ms met a frame that was not ready, and the
    // next, at 150 ms, falls within this span.
    loop.Advance(200);
    EXPECT_FALSE(OfType("vtJsProbe").empty());
}

TEST_F(BridgeTest, TypesOutsideTheTableAreNeverReplayedAndResetForgetsEverything)
{
    LoadAndAnswer();
    bridge.SendMessageToJS("changeInstallPath", "{\"dir\":\"/g\"}");
    bridge.SendMessageToJS("gamelist", "[1]");
    EXPECT_EQ(OfType("changeInstallPath").size(), 1u);
    sent.clear();
    LoadAndAnswer();
    EXPECT_TRUE(OfType("changeInstallPath").empty());
    EXPECT_EQ(OfType("gamelist").size(), 2u);

    bridge.Reset();
    EXPECT_EQ(bridge.CacheTypeCount(), 0u);
    sent.clear();
    // No new SetEnvironment is needed: Reset drops the texts but keeps the callbacks, so the probe
    // still goes out.
    LoadAndAnswer();
    EXPECT_EQ(Types(true), (std::vector<std::string>{"vtJsProbe"}));
    loop.Advance(100);
    EXPECT_EQ(Types(true), (std::vector<std::string>{"vtJsProbe"}));
}

TEST_F(BridgeTest, TasksOfADestroyedBridgeDoNothing)
{
    auto local = std::make_unique<VTJsBridgeHelper>();
    VTJsBridgeHelper::Environment env;
    env.post = [this](int delay, VTJsBridgeHelper::Task task) { loop.Post(delay, std::move(task)); };
    env.onBrowserThread = [] { return true; };
    int sends = 0;
    env.send = [&](const std::string&, const std::string&) { return ++sends > 0; };
    env.frameReady = [] { return true; };
    local->SetEnvironment(std::move(env));
    local->BeginNavigation();
    local->OnMainFrameLoadEnd(false);
    const int before = sends;
    // The first retry is still in the loop, which outlives the bridge. When it runs it has to
    // notice that the bridge is gone and not touch it.
    local.reset();
    loop.Advance(1000);
    EXPECT_EQ(sends, before);
}

} // namespace

namespace {

// Work threads push while the browser thread delivers: every game's newest progress and
// the newest state arrive, nothing is sent off the browser thread.
TEST(BridgeThreads, PushesFromWorkThreadsReachThePageInTheEnd)
{
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    const std::thread::id browser = std::this_thread::get_id();
    // The two result holders have no lock because only the browser thread should write them;
    // offThread records a send from elsewhere, and is atomic because such a send would come from
    // another thread.
    std::map<std::string, std::string> lastProgress;
    std::string lastList;
    std::atomic<bool> offThread{false};

    VTJsBridgeHelper bridge;
    VTJsBridgeHelper::Environment env;
    // The delay is ignored and tasks run as soon as they are taken, so this test is about order
    // and threads, not about spacing.
    env.post = [&](int, VTJsBridgeHelper::Task task) {
        std::lock_guard<std::mutex> guard(lock);
        queue.push_back(std::move(task));
        wake.notify_one();
    };
    env.onBrowserThread = [&] { return std::this_thread::get_id() == browser; };
    env.send = [&](const std::string& type, const std::string& text) {
        if (std::this_thread::get_id() != browser)
            offThread = true;
        if (type == "gameProgress")
            lastProgress[JsonGetString(JsonFromString(text), "appkey", "")] = text;
        else if (type == "gamelist")
            lastList = text;
        return true;
    };
    env.frameReady = [] { return true; };
    bridge.SetEnvironment(std::move(env));
    bridge.BeginNavigation();
    bridge.OnMainFrameLoadEnd(false);
    bridge.OnInboundJsEvent("vueMethodsReady", "");

    std::atomic<int> running{4};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i <= 500; ++i) {
                bridge.SendMessageToJS("gameProgress",
                                       "{\"appkey\":\"" + std::to_string(w) + "\",\"step\":" + std::to_string(i) + "}");
                // Only one worker pushes the list, so there is a definite newest value to expect
                // at the end.
                if (w == 0)
                    bridge.SendMessageToJS("gamelist", "[" + std::to_string(i) + "]");
            }
            --running;
            wake.notify_one();
        });
    }
    // The browser thread: run tasks until the workers are done and the queue is dry.
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> guard(lock);
            // The workers count down without holding the lock, so a wake-up can slip in between
            // the check and the sleep. The 5 ms limit keeps that from hanging the loop.
            wake.wait_for(guard, std::chrono::milliseconds(5), [&] { return !queue.empty() || running == 0; });
            if (queue.empty()) {
                // Both conditions are checked under the lock. A worker needs that lock to post and
                // counts down only after its last push, so an empty queue with no worker running
                // means that no worker will add more.
                if (running == 0)
                    break;
                continue;
            }
            task = std::move(queue.front());
            queue.pop_front();
        }
        // Runs after the lock is released, because a task may post another; taking the same mutex
        // again on this thread would deadlock.
        task();
    }
    for (auto& t : workers)
        t.join();
    EXPECT_FALSE(offThread);
    for (int w = 0; w < 4; ++w)
        EXPECT_EQ(lastProgress[std::to_string(w)], "{\"appkey\":\"" + std::to_string(w) + "\",\"step\":500}");
    EXPECT_EQ(lastList, "[500]");
}

} // namespace
