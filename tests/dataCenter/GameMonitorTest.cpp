#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <signal.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "Shell/KXProcessUtil.h"
#include "common/KXStringUtil.h"
#include "dataCenter/GameMonitor.h"
#include "platform/process/KXChildProcess.h"
#include "support/KXFakeGame.h"
#include "support/KXTempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Keeps every ended key; safe to read while the polling thread reports.
class RecordingSink : public IGameMonitorNotify {
public:
    void OnGameSessionEnded(const std::wstring& appkey) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_keys.push_back(appkey);
        m_changed.notify_all();
    }
    std::vector<std::wstring> Keys()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_keys;
    }
    bool WaitForCount(size_t count, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_keys.size() >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::wstring> m_keys;
};

// Polls that only run when the test calls Poll: the thread's first pass is an hour away.
constexpr std::chrono::milliseconds kNoThreadPoll = std::chrono::hours(1);

// Each test runs its own copy of the fake game, so games of tests running in parallel
// are never found by path.
class GameMonitorTest : public KXTempDirTest {
protected:
    void SetUp() override
    {
        KXTempDirTest::SetUp();
        fs::create_directories(Root() / "games/g1");
        m_program = (Root() / "games/g1/game").string();
        fs::copy_file(KXFakeGameProgram(), m_program);
        m_exe = Utf8StringToCString(m_program);
    }

    // A running copy of the game, once its program file is the copy.
    pid_t StartGame(KXChildProcess& child, const std::string& program = {})
    {
        const std::string file = program.empty() ? m_program : program;
        EXPECT_TRUE(child.Start({file, "--kxfg-stay"}));
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::wstring image;
        while (std::chrono::steady_clock::now() < deadline) {
            if (GetProcessImagePath(child.Pid(), image) && image == Utf8StringToCString(file))
                return child.Pid();
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "the game never ran " << file;
        return child.Pid();
    }
    // Killed and reaped: the id is free again.
    static void EndGame(KXChildProcess& child)
    {
        ASSERT_TRUE(child.Running());
        ASSERT_EQ(0, kill(child.Pid(), SIGKILL));
        child.Wait();
    }

    std::string m_program;
    std::wstring m_exe;
};

} // namespace

TEST_F(GameMonitorTest, InvalidRegistrationsStoreNothingAndStartNoThread)
{
    CGameMonitor monitor(kNoThreadPoll);
    KXChildProcess game;
    const pid_t pid = StartGame(game);

    monitor.Register(L"", pid, m_exe);
    monitor.Register(L"1001", 0, m_exe);
    monitor.Register(L"1002", -5, m_exe);
    monitor.RegisterPids(L"", {pid}, m_exe);
    monitor.RegisterPids(L"1003", {0, -1}, m_exe);

    EXPECT_FALSE(monitor.IsWatching(L""));
    EXPECT_FALSE(monitor.IsWatching(L"1001"));
    EXPECT_FALSE(monitor.IsWatching(L"1002"));
    EXPECT_TRUE(monitor.GetWatchedPids(L"1003").empty());
    EXPECT_FALSE(monitor.IsPollThreadStarted());

    monitor.RegisterPids(L"1004", {0, pid}, m_exe);
    EXPECT_EQ(std::vector<pid_t>{pid}, monitor.GetWatchedPids(L"1004"));
    EXPECT_TRUE(monitor.IsPollThreadStarted());
    EndGame(game);
}

// Two processes of one game: it ends only when both are gone, and the id of the one that
// ended first is dropped at once, so a later process under that id is not taken for it.
TEST_F(GameMonitorTest, PollEndsAGameWhenItsLastProcessHasEnded)
{
    CGameMonitor monitor(kNoThreadPoll);
    RecordingSink sink;
    monitor.SetSink(&sink);
    KXChildProcess first;
    KXChildProcess second;
    const pid_t a = StartGame(first);
    const pid_t b = StartGame(second);
    monitor.Register(L"1001", a, m_exe);
    monitor.Register(L"1001", b, m_exe);
    EXPECT_EQ((std::vector<pid_t>{std::min(a, b), std::max(a, b)}), monitor.GetWatchedPids(L"1001"));

    monitor.Poll();
    EXPECT_TRUE(sink.Keys().empty());

    EndGame(first);
    monitor.Poll();
    EXPECT_TRUE(sink.Keys().empty());
    EXPECT_EQ(std::vector<pid_t>{b}, monitor.GetWatchedPids(L"1001"));

    EndGame(second);
    monitor.Poll();
    EXPECT_EQ(std::vector<std::wstring>{L"1001"}, sink.Keys());
    EXPECT_FALSE(monitor.IsWatching(L"1001"));

    // Reported once; a game registered again gets a new record.
    monitor.Poll();
    EXPECT_EQ(1u, sink.Keys().size());
    KXChildProcess again;
    monitor.Register(L"1001", StartGame(again), m_exe);
    EXPECT_TRUE(monitor.IsWatching(L"1001"));
    EndGame(again);
    monitor.Poll();
    EXPECT_EQ((std::vector<std::wstring>{L"1001", L"1001"}), sink.Keys());
}

// A game that starts itself again under a new id from the same program file stays
// watched; one of another folder with the same file name does not keep it alive.
TEST_F(GameMonitorTest, PollFollowsAGameRestartedUnderANewPid)
{
    fs::create_directories(Root() / "games/other");
    const std::string otherCopy = (Root() / "games/other/game").string();
    fs::copy_file(m_program, otherCopy);

    CGameMonitor monitor(kNoThreadPoll);
    RecordingSink sink;
    monitor.SetSink(&sink);
    KXChildProcess launcher;
    monitor.Register(L"1001", StartGame(launcher), m_exe);

    KXChildProcess restarted;
    KXChildProcess sameName;
    const pid_t next = StartGame(restarted);
    StartGame(sameName, otherCopy);
    EndGame(launcher);
    monitor.Poll();
    EXPECT_TRUE(sink.Keys().empty());
    EXPECT_EQ(std::vector<pid_t>{next}, monitor.GetWatchedPids(L"1001"));

    EndGame(restarted);
    monitor.Poll();
    EXPECT_EQ(std::vector<std::wstring>{L"1001"}, sink.Keys());
    EndGame(sameName);
}

// Without a program path nothing is looked up: the game ends with its last id, even while
// another process of the same program runs.
TEST_F(GameMonitorTest, PollEndsAGameWithoutProgramPathWithItsLastId)
{
    CGameMonitor monitor(kNoThreadPoll);
    RecordingSink sink;
    monitor.SetSink(&sink);
    KXChildProcess game;
    KXChildProcess unrelated;
    monitor.Register(L"1001", StartGame(game), L"");
    StartGame(unrelated);

    monitor.Poll();
    EXPECT_TRUE(sink.Keys().empty());
    EndGame(game);
    monitor.Poll();
    EXPECT_EQ(std::vector<std::wstring>{L"1001"}, sink.Keys());
    EndGame(unrelated);
}

// A later registration of the game with a program path gives it one, an empty one keeps it.
TEST_F(GameMonitorTest, LaterRegistrationsReplaceOnlyAGivenProgramPath)
{
    CGameMonitor monitor(kNoThreadPoll);
    RecordingSink sink;
    monitor.SetSink(&sink);
    KXChildProcess first;
    KXChildProcess second;
    KXChildProcess restarted;
    monitor.Register(L"1001", StartGame(first), L"");
    monitor.Register(L"1001", StartGame(second), m_exe);
    monitor.RegisterPids(L"1001", {}, L"");
    const pid_t next = StartGame(restarted);
    EndGame(first);
    EndGame(second);
    monitor.Poll();
    EXPECT_TRUE(sink.Keys().empty());
    EXPECT_EQ(std::vector<pid_t>{next}, monitor.GetWatchedPids(L"1001"));
    EndGame(restarted);
}

// Liveness is the process that was recorded: an ended one that nobody has reaped yet is
// gone, and so is an id whose start time differs (the id was handed out again).
TEST_F(GameMonitorTest, LivenessNeedsTheRecordedStartTime)
{
    KXChildProcess game;
    const pid_t pid = StartGame(game);
    uint64_t startTime = 0;
    ASSERT_TRUE(CGameMonitor::ReadProcessStartTime(pid, startTime));
    EXPECT_TRUE(CGameMonitor::IsProcessAlive(pid, startTime));
    EXPECT_FALSE(CGameMonitor::IsProcessAlive(pid, startTime + 1));
    EXPECT_FALSE(CGameMonitor::IsProcessAlive(0, startTime));
    EXPECT_FALSE(CGameMonitor::IsProcessAlive(-1, startTime));

    uint64_t own = 0;
    ASSERT_TRUE(CGameMonitor::ReadProcessStartTime(getpid(), own));
    EXPECT_LE(own, startTime);

    CGameMonitor monitor(kNoThreadPoll);
    RecordingSink sink;
    monitor.SetSink(&sink);
    monitor.Register(L"1001", pid, L"");
    ASSERT_EQ(0, kill(pid, SIGKILL));
    ASSERT_TRUE(KXWaitProcessGone(pid)); // a zombie until Wait
    EXPECT_FALSE(CGameMonitor::ReadProcessStartTime(pid, startTime));
    monitor.Poll();
    EXPECT_EQ(std::vector<std::wstring>{L"1001"}, sink.Keys());
    game.Wait();

    // An id that has already ended when it is registered is not kept.
    monitor.Register(L"1002", pid, L"");
    EXPECT_TRUE(monitor.IsWatching(L"1002"));
    EXPECT_TRUE(monitor.GetWatchedPids(L"1002").empty());
}

// The polling thread reports on its own; a sink cleared while it is being called is not
// released before that call has returned, and is never called again.
TEST_F(GameMonitorTest, PollingThreadNeverCallsAClearedSink)
{
    class BlockingSink : public IGameMonitorNotify {
    public:
        void OnGameSessionEnded(const std::wstring& appkey) override
        {
            std::unique_lock<std::mutex> lock(mutex);
            keys.push_back(appkey);
            inCall = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
            inCall = false;
        }
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::wstring> keys;
        bool inCall = false;
        bool release = false;
    };

    CGameMonitor monitor(20ms);
    auto sink = std::make_unique<BlockingSink>();
    monitor.SetSink(sink.get());
    KXChildProcess game;
    monitor.Register(L"1001", StartGame(game), L"");
    EndGame(game);
    {
        std::unique_lock<std::mutex> lock(sink->mutex);
        ASSERT_TRUE(sink->changed.wait_for(lock, 10s, [&] { return sink->inCall; }));
    }

    std::atomic<bool> cleared{false};
    std::thread teardown([&] {
        monitor.SetSink(nullptr);
        cleared = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(cleared.load()) << "the sink was cleared while it was being called";
    {
        std::lock_guard<std::mutex> lock(sink->mutex);
        sink->release = true;
    }
    sink->changed.notify_all();
    teardown.join();
    {
        std::lock_guard<std::mutex> lock(sink->mutex);
        EXPECT_FALSE(sink->inCall);
        EXPECT_EQ(std::vector<std::wstring>{L"1001"}, sink->keys);
    }
    sink.reset();

    // Further ended games go unreported, not to the released sink.
    KXChildProcess later;
    monitor.Register(L"1002", StartGame(later), L"");
    EndGame(later);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (monitor.IsWatching(L"1002") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(monitor.IsWatching(L"1002"));

    // A sink set again is called again.
    RecordingSink next;
    monitor.SetSink(&next);
    KXChildProcess third;
    monitor.Register(L"1003", StartGame(third), L"");
    EndGame(third);
    ASSERT_TRUE(next.WaitForCount(1));
    EXPECT_EQ(std::vector<std::wstring>{L"1003"}, next.Keys());
    monitor.SetSink(nullptr);
}

// A sink that detaches itself from its own callback does not deadlock the poll.
TEST_F(GameMonitorTest, SinkMayClearItselfFromItsCallback)
{
    class DetachingSink : public IGameMonitorNotify {
    public:
        explicit DetachingSink(CGameMonitor& monitor) : m_monitor(monitor) {}
        void OnGameSessionEnded(const std::wstring& appkey) override
        {
            keys.push_back(appkey);
            m_monitor.SetSink(nullptr);
        }
        std::vector<std::wstring> keys;

    private:
        CGameMonitor& m_monitor;
    };

    CGameMonitor monitor(kNoThreadPoll);
    DetachingSink sink(monitor);
    monitor.SetSink(&sink);
    KXChildProcess first;
    KXChildProcess second;
    monitor.Register(L"1001", StartGame(first), L"");
    monitor.Register(L"1002", StartGame(second), L"");
    EndGame(first);
    EndGame(second);
    monitor.Poll();
    EXPECT_EQ(std::vector<std::wstring>{L"1001"}, sink.keys);
    EXPECT_FALSE(monitor.IsWatching(L"1002"));
}
