#pragma once

#include <mutex>
#include <thread>
#include <vector>

#include "Uninstall/GameInfoUtil/UninstallGameInfo.h"
#include "platform/sync/KXEvent.h"

// Loads the next game's file list on a thread of its own while the current game is being
// deleted. The engine's thread calls Start, Request, WaitReady and Stop; the prefetcher's
// thread only loads. Each plan is loaded at most once.
class CGameInfoPrefetcher {
public:
    CGameInfoPrefetcher();
    ~CGameInfoPrefetcher();
    CGameInfoPrefetcher(const CGameInfoPrefetcher&) = delete;
    CGameInfoPrefetcher& operator=(const CGameInfoPrefetcher&) = delete;

    // Takes over the games' plans (a ready one counts as loaded) and, with more than one
    // game, asks for the second at once.
    void Start(const std::vector<InstalledGame>& games);
    // Ends the thread and waits for it.
    void Stop();
    // Asks for the game's list unless it is loaded; out of range is ignored.
    void Request(int index);
    // Waits until the game's list is loaded (or the prefetcher stopped) and returns a copy.
    GameInfoPlan WaitReady(int index);

private:
    void ThreadMain();
    void LoadPlanForIndex(int index);

    std::vector<InstalledGame> m_games;
    std::vector<GameInfoPlan> m_plans;
    std::vector<int> m_done;
    std::mutex m_lock;
    std::thread m_thread;
    KXEvent m_wake;
    KXEvent m_stop;
    int m_requested = -1;
    bool m_running = false;
};
