#include "platform/browser/KXWebKitLibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gmodule.h>
#include <thread>

namespace {

// The loader thread runs WebKit's library constructors (libsoup's asks GModule about the
// process) while the main thread keeps opening modules and starting threads, as GTK and
// the loading dialog do meanwhile. Neither may wait for the other for good.
TEST(KXWebKitLibrary, LoadsInTheBackgroundWhileTheMainThreadOpensModules)
{
    std::atomic<bool> done{false};
    std::thread watchdog([&done] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!done) {
            std::fprintf(stderr, "WebKit's background load and the main thread wait for each other\n");
            std::abort();
        }
    });

    KXWebKitLibrary::LoadInBackground();
    KXWebKitLibrary::LoadInBackground(); // once loading has begun, nothing more
    std::atomic<bool> loaded{false};
    std::thread waiter([&loaded] {
        KXWebKitLibrary::Get();
        loaded = true;
    });
    int opened = 0;
    while (!loaded) {
        // A library the process already has: GModule still takes its lock, then the loader's.
        if (GModule* gio = g_module_open("libgio-2.0.so.0", G_MODULE_BIND_LAZY)) {
            g_module_close(gio);
            ++opened;
        }
        std::thread([] {}).join();
    }
    waiter.join();
    done = true;
    watchdog.join();

    const KXWebKitLibrary::Api* api = KXWebKitLibrary::Get();
    ASSERT_NE(api, nullptr);
    EXPECT_GT(opened, 0);
    // Every function resolved, and they are WebKit's own: its view type is a GTK widget.
    EXPECT_NE(api->jsc_value_to_string, nullptr);
    EXPECT_NE(api->webkit_website_data_manager_new, nullptr);
    EXPECT_TRUE(g_type_is_a(api->webkit_web_view_get_type(), GTK_TYPE_WIDGET));
    EXPECT_EQ(KXWebKitLibrary::Get(), api);
}

// What is to follow the load runs on the main loop's thread only, also when the main thread
// is busy elsewhere when loading ends: WebKit takes the first thread that uses it for its
// main thread, and a view made later on the real one would wait for that thread forever.
TEST(KXWebKitLibrary, WhatFollowsTheLoadRunsOnTheMainLoop)
{
    const std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<bool> ran{false};
    std::thread::id ranOn;
    KXWebKitLibrary::LoadInBackground([&] {
        ranOn = std::this_thread::get_id();
        ran = true;
    });
    ASSERT_NE(KXWebKitLibrary::Get(), nullptr);
    // Busy, not running the main loop, for a good while after the load.
    const auto busyUntil = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!ran && std::chrono::steady_clock::now() < busyUntil)
        std::this_thread::yield();
    EXPECT_FALSE(ran) << "ran beside the busy main thread";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ran && std::chrono::steady_clock::now() < end)
        g_main_context_iteration(nullptr, FALSE);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ranOn, mainThread);
}

// A process starts the load early and gives what is to follow later, once the load is
// under way or over, as the launcher does before and after its loading dialog shows: each
// follower still runs, on the main loop's thread, and only there.
TEST(KXWebKitLibrary, WhatIsGivenAfterTheLoadBeganStillFollowsIt)
{
    const std::thread::id mainThread = std::this_thread::get_id();
    KXWebKitLibrary::LoadInBackground();
    std::atomic<int> ran{0};
    std::atomic<bool> elsewhere{false};
    auto follower = [&] {
        if (std::this_thread::get_id() != mainThread)
            elsewhere = true;
        ++ran;
    };
    auto runLoopUntil = [&ran](int count) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ran < count && std::chrono::steady_clock::now() < end)
            g_main_context_iteration(nullptr, FALSE);
    };
    KXWebKitLibrary::LoadInBackground(follower); // while loading
    ASSERT_NE(KXWebKitLibrary::Get(), nullptr);
    runLoopUntil(1);
    ASSERT_EQ(ran, 1);
    KXWebKitLibrary::LoadInBackground(follower); // the loader has handed its followers on: over
    runLoopUntil(2);
    EXPECT_EQ(ran, 2);
    EXPECT_FALSE(elsewhere);
}

} // namespace
