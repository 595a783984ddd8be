#include "Uninstall/GameInfoUtil/GameInfoPrefetcher.h"

#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "platform/sync/KXClock.h"

namespace {

constexpr uint32_t kWakeTimeoutMs = 500;
constexpr uint32_t kReadyPollMs = 15;

} // namespace

CGameInfoPrefetcher::CGameInfoPrefetcher() : m_wake(false), m_stop(true) {}

CGameInfoPrefetcher::~CGameInfoPrefetcher()
{
    Stop();
}

void CGameInfoPrefetcher::Start(const std::vector<InstalledGame>& games)
{
    Stop();
    std::lock_guard<std::mutex> lock(m_lock);
    m_games = games;
    m_plans.clear();
    m_done.clear();
    // Done means that no load is needed, which a ready plan already meets; plans and marks share
    // the games' indexes.
    for (const auto& game : m_games) {
        m_plans.push_back(game.plan);
        m_done.push_back(game.plan.ready ? 1 : 0);
    }
    if (m_games.size() > 1) {
        if (!m_done[1])
            m_requested = 1;
        m_wake.Set();
    }
    // The new thread blocks on m_lock in ThreadMain until this method returns, so it first sees
    // m_running already true.
    m_running = true;
    m_thread = std::thread(&CGameInfoPrefetcher::ThreadMain, this);
}

void CGameInfoPrefetcher::Stop()
{
    m_stop.Set();
    m_wake.Set();
    // The thread reads the games and writes the plans: it must be gone before either
    // changes or the prefetcher goes away.
    if (m_thread.joinable())
        m_thread.join();
    // Cleared only after the join, since a thread still looking for the stop would miss it; the
    // next thread needs both events clear.
    m_stop.Reset();
    m_wake.Reset();
    std::lock_guard<std::mutex> lock(m_lock);
    m_requested = -1;
    m_running = false;
}

void CGameInfoPrefetcher::Request(int index)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (index < 0 || index >= static_cast<int>(m_plans.size()))
            return;
        // A newer index replaces one the thread has not taken yet.
        if (!m_done[index])
            m_requested = index;
    }
    m_wake.Set();
}

GameInfoPlan CGameInfoPrefetcher::WaitReady(int index)
{
    GameInfoPlan plan;
    bool done = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (index < 0 || index >= static_cast<int>(m_plans.size())) {
            KX_LOG_WARN("WaitReady: invalid index=%d plans=%u", index, static_cast<unsigned>(m_plans.size()));
            return {};
        }
        plan = m_plans[index];
        done = m_done[index] != 0;
    }
    // A list nobody asked for yet would never come.
    if (!done)
        Request(index);
    // Done, not ready, ends the wait: a failed load returns a plan with ready false.
    while (!done) {
        if (m_stop.IsSet()) {
            std::lock_guard<std::mutex> lock(m_lock);
            plan = m_plans[index];
            KX_LOG_WARN("WaitReady: stopped before ready index=%d ready=%d", index, plan.ready ? 1 : 0);
            return plan;
        }
        KXSleepMs(kReadyPollMs);
        std::lock_guard<std::mutex> lock(m_lock);
        plan = m_plans[index];
        done = m_done[index] != 0;
        // A stopped prefetcher never loads; nothing else would end the wait.
        if (!done && !m_running) {
            KX_LOG_WARN("WaitReady: stopped before ready index=%d ready=%d", index, plan.ready ? 1 : 0);
            return plan;
        }
    }
    return plan;
}

void CGameInfoPrefetcher::ThreadMain()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_running)
            return;
    }
    for (;;) {
        // The result is the position in the list, so 1 is m_stop; the second test catches a stop
        // set together with a wake. A timeout goes on to look at the slot.
        const int signalled = KXEvent::WaitAny({&m_wake, &m_stop}, kWakeTimeoutMs);
        if (signalled == 1 || m_stop.IsSet())
            break;
        int index = -1;
        {
            // Taken and cleared under one lock, so a request made during the load stays for the
            // next round.
            std::lock_guard<std::mutex> lock(m_lock);
            index = m_requested;
            m_requested = -1;
            if (!m_running)
                break;
        }
        if (index >= 0)
            LoadPlanForIndex(index);
    }
}

void CGameInfoPrefetcher::LoadPlanForIndex(int index)
{
    std::wstring installPath;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (index < 0 || index >= static_cast<int>(m_games.size())) {
            KX_LOG_WARN("LoadPlanForIndex: invalid index=%d games=%u", index, static_cast<unsigned>(m_games.size()));
            return;
        }
        if (m_done[index]) {
            KX_LOG_DEBUG("LoadPlanForIndex: already finished index=%d ready=%d", index, m_plans[index].ready ? 1 : 0);
            return;
        }
        installPath = m_games[index].installPath;
    }
    // Deciphering takes a while; the engine may read the other plans meanwhile.
    GameInfoPlan plan;
    if (!LoadGameInfoFromIni(installPath, kGameInfoFileName, plan, nullptr))
        KX_LOG_WARN("LoadPlanForIndex: LoadGameInfo failed index=%d path=%s", index,
                    CStringToUtf8(PathJoin(installPath, kGameInfoFileName)).c_str());
    std::lock_guard<std::mutex> lock(m_lock);
    m_plans[index] = std::move(plan);
    // Set after a failed load too, or WaitReady would go on polling; the plan is then empty.
    m_done[index] = 1;
}
