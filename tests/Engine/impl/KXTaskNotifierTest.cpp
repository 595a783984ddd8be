/*
 * Checks how a task event travels from a KXTaskNotifier to a window: the key goes in wParam, the
 * payload in lParam as one line of JSON, and Send reports whether it got there. EventSink owns a
 * window whose handler copies each message into got, which the tests read once the sends are over.
 * The tests cover the payload's form, a missing or destroyed window, and sends from a worker
 * thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Engine/impl/KXTaskEventId.h"
#include "Engine/impl/KXTaskNotifier.h"
#include "common/KXJsonUtil.h"
#include "platform/msg/KXMessageCore.h"
#include "platform/sync/KXEvent.h"

namespace {

struct Received {
    UINT message;
    bool hadKey;
    std::string appkey;
    std::string json;
};

// A window that keeps copies of what task events carry (the pointers die with the call).
struct EventSink {
    std::vector<Received> got;
    HWND hwnd;
    EventSink()
    {
        // The handler holds this, so the sink must stay at its address until the destructor has
        // destroyed the window.
        hwnd = KXCreateWindowHandle([this](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            // A zero lParam is stored as an empty string, since a std::string must not be built
            // from a null pointer.
            got.push_back({m, w != 0, AppkeyFromTaskEvent(w), l ? reinterpret_cast<const char*>(l) : ""});
            return 0;
        });
    }
    ~EventSink() { DestroyWindow(hwnd); }
};

} // namespace

TEST(KXTaskNotifier, SendsKeyAndCompactJsonAndDropsNullTexts)
{
    EventSink sink;
    EXPECT_TRUE(KXTaskNotifier(sink.hwnd, KXTaskEventId::InstallPackageProgress, L"10086")
                    .AddInt64("packageDone", 3)
                    .AddInt64("bytesTotal", 5000000000LL)
                    .AddString("packageName", nullptr)
                    .AddString("detail", "")
                    .AddString("name", std::string("\xE6\xB8\xB8\xE6\x88\x8F"))
                    .Send());
    // Empty key: wParam 0, the payload still arrives; no members: "{}" and a line feed.
    EXPECT_TRUE(KXTaskNotifier(sink.hwnd, KXTaskEventId::LauncherUpdateNeeded, L"").Send());

    ASSERT_EQ(sink.got.size(), 2u);
    EXPECT_EQ(sink.got[0].message, 0x4B09u);
    EXPECT_TRUE(sink.got[0].hadKey);
    EXPECT_EQ(sink.got[0].appkey, "10086");
    // One line with a line feed; the text member reads back as the UTF-8 it was given.
    const std::string& json = sink.got[0].json;
    EXPECT_EQ(json.find('\n'), json.size() - 1);
    const Json::Value parsed = JsonFromString(json);
    EXPECT_EQ(parsed.getMemberNames(), (std::vector<std::string>{"bytesTotal", "detail", "name", "packageDone"}));
    // This value needs more than 32 bits; cut to 32 it would read back as 705032704.
    EXPECT_EQ(JsonGetInt64(parsed, 0, "bytesTotal"), 5000000000LL);
    EXPECT_EQ(JsonGetInt64(parsed, 0, "packageDone"), 3);
    // The default "?" tells a missing member from one that is there but empty: the null
    // packageName was dropped, the empty detail was kept.
    EXPECT_EQ(JsonGetString(parsed, "detail", "?"), "");
    EXPECT_EQ(JsonGetString(parsed, "name", ""), "\xE6\xB8\xB8\xE6\x88\x8F");
    EXPECT_EQ(sink.got[1].message, 0x4B3Au);
    EXPECT_FALSE(sink.got[1].hadKey);
    EXPECT_EQ(sink.got[1].appkey, "");
    EXPECT_EQ(sink.got[1].json, "{}\n");
    EXPECT_EQ(AppkeyFromTaskEvent(0), "");
}

TEST(KXTaskNotifier, NoWindowOrADeadOneSendsNothing)
{
    Json::Value payload(Json::objectValue);
    EXPECT_FALSE(KXTaskNotifier::SendTo(HWND{}, KXTaskEventId::InstallDone, L"1", payload));
    HWND dead;
    {
        // The inner block ends the sink's life, so dead names a window that did exist and has been
        // destroyed.
        EventSink sink;
        dead = sink.hwnd;
    }
    EXPECT_FALSE(KXTaskNotifier(dead, KXTaskEventId::InstallDone, L"1").AddString("detail", "x").Send());
}

TEST(KXTaskNotifier, AWorkerWaitsUntilTheWindowHandledTheEvent)
{
    EventSink sink;
    std::atomic<bool> sent{false};
    KXEvent done(true);
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i)
            KXTaskNotifier(sink.hwnd, KXTaskEventId::UpdateFileProgress, L"7").AddInt64("current", i).Send();
        sent = true;
        done.Set();
    });
    EXPECT_EQ(KXMsgWaitForEvents({&done}, 60000), 0);
    worker.join();
    // Stops the test on a wrong count, because the loop below indexes got up to 19.
    ASSERT_EQ(sink.got.size(), 20u);
    // Each send returned only after its event was handled: all are in, in order.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(sink.got[i].json, "{\"current\":" + std::to_string(i) + "}\n");
}
