/*
 * Keeps the known processes of each game and checks them on one background thread. Registering
 * fills m_watchedGames and starts the thread at the first valid id; PollLoop then waits out the
 * interval and calls Poll, which drops ended processes, searches again by program file and reports
 * finished games to the sink. m_lock guards the games and the sink pointer, m_threadLock the stop
 * flag. m_sinkCallLock spans each sink call and is taken before m_lock where both are needed.
 */
#include "dataCenter/GameMonitor.h"

#include "Shell/KXProcessUtil.h"

CGameMonitor& CGameMonitor::Instance()
{
    static CGameMonitor monitor;
    return monitor;
}

CGameMonitor::CGameMonitor(std::chrono::milliseconds pollInterval) : m_pollInterval(pollInterval) {}

CGameMonitor::~CGameMonitor()
{
    {
        // The flag changes under the mutex PollLoop waits with, so the wake-up cannot slip in
        // between its test and its sleep. The lock is released before the join because the thread
        // needs it to wake.
        std::lock_guard<std::mutex> lock(m_threadLock);
        m_stopping = true;
    }
    m_stopSignal.notify_all();
    if (m_pollThread.joinable())
        m_pollThread.join();
}

void CGameMonitor::Register(const std::wstring& appkey, pid_t pid, const std::wstring& exePath)
{
    if (appkey.empty() || pid <= 0)
        return;
    RegisterPids(appkey, {pid}, exePath);
}

void CGameMonitor::RegisterPids(const std::wstring& appkey, const std::vector<pid_t>& pids, const std::wstring& exePath)
{
    if (appkey.empty())
        return;
    bool validId = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        WatchRecord& record = m_watchedGames[appkey];
        if (!exePath.empty())
            record.exePath = exePath;
        for (pid_t pid : pids) {
            if (pid <= 0)
                continue;
            validId = true;
            // A process that has already ended is not kept; the next poll then decides by
            // the program file, as for any game without a live id.
            uint64_t startTime = 0;
            if (ReadProcessStartTime(pid, startTime))
                record.pids[pid] = startTime;
        }
    }
    if (validId)
        StartPollThreadOnce();
}

void CGameMonitor::StartPollThreadOnce()
{
    // Only the caller that changes 0 to 1 creates the thread; later registrations return at once.
    int expected = 0;
    if (!m_pollThreadStarted.compare_exchange_strong(expected, 1))
        return;
    std::lock_guard<std::mutex> lock(m_threadLock);
    if (!m_stopping)
        m_pollThread = std::thread([this] { PollLoop(); });
}

void CGameMonitor::PollLoop()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_threadLock);
            // wait_for returns the predicate: true means stop, false means the interval has passed
            // and a poll is due.
            if (m_stopSignal.wait_for(lock, m_pollInterval, [this] { return m_stopping; }))
                return;
        }
        Poll();
    }
}

void CGameMonitor::Poll()
{
    std::vector<std::wstring> ended;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto game = m_watchedGames.begin(); game != m_watchedGames.end();) {
            WatchRecord& record = game->second;
            for (auto it = record.pids.begin(); it != record.pids.end();) {
                if (IsProcessAlive(it->first, it->second))
                    ++it;
                else
                    it = record.pids.erase(it);
            }
            // A restarted game is found here and recorded with its new ids and start times, so it
            // is not reported as ended.
            if (record.pids.empty() && !record.exePath.empty()) {
                std::vector<KXProcessRef> found;
                FindProcessesByImagePath(record.exePath, found);
                for (const KXProcessRef& process : found)
                    record.pids[process.pid] = process.startTime;
            }
            if (record.pids.empty()) {
                ended.push_back(game->first);
                game = m_watchedGames.erase(game);
            } else {
                ++game;
            }
        }
    }
    // Reported after m_lock is released, so the callback may call IsWatching or Register without
    // deadlock. The sink is read afresh for each key, so one cleared meanwhile gets no further
    // calls.
    for (const std::wstring& appkey : ended) {
        std::lock_guard<std::recursive_mutex> call(m_sinkCallLock);
        IGameMonitorNotify* sink = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            sink = m_sink;
        }
        if (sink)
            sink->OnGameSessionEnded(appkey);
    }
}

void CGameMonitor::SetSink(IGameMonitorNotify* sink)
{
    // Taking this lock first waits for a callback running on another thread.
    std::lock_guard<std::recursive_mutex> call(m_sinkCallLock);
    std::lock_guard<std::mutex> lock(m_lock);
    m_sink = sink;
}

bool CGameMonitor::IsWatching(const std::wstring& appkey) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_watchedGames.count(appkey) != 0;
}

std::vector<pid_t> CGameMonitor::GetWatchedPids(const std::wstring& appkey) const
{
    std::vector<pid_t> pids;
    std::lock_guard<std::mutex> lock(m_lock);
    const auto game = m_watchedGames.find(appkey);
    if (game != m_watchedGames.end()) {
        for (const auto& entry : game->second.pids)
            pids.push_back(entry.first);
    }
    return pids;
}

bool CGameMonitor::ReadProcessStartTime(pid_t pid, uint64_t& startTime)
{
    return GetProcessStartTime(pid, startTime);
}

bool CGameMonitor::IsProcessAlive(pid_t pid, uint64_t startTime)
{
    uint64_t current = 0;
    // An id recorded with start time 9000 that now shows 12500 belongs to another process and
    // counts as ended.
    return pid > 0 && ReadProcessStartTime(pid, current) && current == startTime;
}
