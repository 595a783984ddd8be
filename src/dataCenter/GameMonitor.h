#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "dataCenter/IGameMonitorNotify.h"

// Watches the processes of running games and tells the sink when a game's last process
// has ended. A game whose processes are all gone is looked up again by its program file,
// so a game that restarts itself under a new id stays watched.
//
// A process id is only trusted together with the start time it had when it was recorded:
// an id the kernel has handed to another process since then counts as ended.
class CGameMonitor {
public:
    static constexpr std::chrono::milliseconds kPollInterval{2000};

    // The launcher's monitor, created on first use.
    static CGameMonitor& Instance();

    // A separate monitor, for tools and tests; the launcher uses Instance(). Its polling
    // thread starts with the first registration of a valid id and runs until the monitor
    // is destroyed.
    explicit CGameMonitor(std::chrono::milliseconds pollInterval = kPollInterval);
    ~CGameMonitor();
    CGameMonitor(const CGameMonitor&) = delete;
    CGameMonitor& operator=(const CGameMonitor&) = delete;

    // Watches one process; nothing for an empty key or an id of 0 or less.
    void Register(const std::wstring& appkey, pid_t pid, const std::wstring& exePath);
    // Watches several; ids of 0 or less are ignored. A non-empty exePath replaces the one
    // stored for the game.
    void RegisterPids(const std::wstring& appkey, const std::vector<pid_t>& pids, const std::wstring& exePath);

    // One polling pass: drops the ids of ended processes, looks a game without a live id
    // up again by its program file, and tells the sink about every game that has ended.
    void Poll();

    // Sets the sink, or clears it with nullptr. Returns only when no call of the previous
    // sink is running any more (a call from within the sink's own callback excepted), so
    // the owner may be destroyed right after clearing it. The sink must therefore never
    // wait in its callback for the thread that clears it.
    void SetSink(IGameMonitorNotify* sink);

    bool IsWatching(const std::wstring& appkey) const;
    // The watched ids of the game, ascending; empty when it is not watched.
    std::vector<pid_t> GetWatchedPids(const std::wstring& appkey) const;
    bool IsPollThreadStarted() const { return m_pollThreadStarted.load() != 0; }

    // The start time of the process in clock ticks after boot (/proc/<pid>/stat). False
    // when it does not exist or has already ended (a zombie waiting to be reaped).
    static bool ReadProcessStartTime(pid_t pid, uint64_t& startTime);
    // True when the id still names the running process that had that start time; an id
    // of 0 or less is not alive.
    static bool IsProcessAlive(pid_t pid, uint64_t startTime);

private:
    struct WatchRecord {
        std::wstring exePath;
        std::map<pid_t, uint64_t> pids; // id -> start time when it was recorded
    };

    void StartPollThreadOnce();
    void PollLoop();

    mutable std::mutex m_lock;
    std::map<std::wstring, WatchRecord> m_watchedGames;
    std::atomic<int> m_pollThreadStarted{0};
    IGameMonitorNotify* m_sink = nullptr; // not owned; guarded by m_lock

    // Held around every call of the sink, and by SetSink, so a cleared sink is never
    // called again. Re-entrant so the sink may clear itself from its callback.
    std::recursive_mutex m_sinkCallLock;

    const std::chrono::milliseconds m_pollInterval;
    std::mutex m_threadLock;
    std::condition_variable m_stopSignal;
    bool m_stopping = false; // guarded by m_threadLock
    std::thread m_pollThread;
};
