#pragma once

#include <pthread.h>

// A process-wide lock for one kind of engine work. Recursive like the critical sections the
// launcher's workers were written against. It is initialised before any code runs and
// never torn down, so a worker left running after a forced shutdown can still release it
// while the process ends.
class KXWorkLock {
public:
    constexpr KXWorkLock() = default;
    KXWorkLock(const KXWorkLock&) = delete;
    KXWorkLock& operator=(const KXWorkLock&) = delete;

    void lock() { pthread_mutex_lock(&m_mutex); }
    void unlock() { pthread_mutex_unlock(&m_mutex); }
    bool try_lock() { return pthread_mutex_trylock(&m_mutex) == 0; }

private:
    pthread_mutex_t m_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

// Game install, full update, repair, patch runs and the locked game update checks.
extern constinit KXWorkLock g_gameWorkLock;
// Base and game resource checks, updates and verification.
extern constinit KXWorkLock g_resourceWorkLock;
// The launcher's self-update check.
extern constinit KXWorkLock g_launcherCheckLock;
