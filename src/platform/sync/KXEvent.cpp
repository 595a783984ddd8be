/*
 * Implements events on one mutex and one condition variable shared by all of them. Set marks the
 * event, runs its watchers and wakes all waiting threads; each waiter then rechecks its own list
 * under the lock and goes back to sleep if nothing is there for it. Wait is a WaitAny with one
 * entry, so the rules for consuming a signal exist in one place. The signalled flags and the
 * watcher lists are touched only under the lock.
 */
#include "platform/sync/KXEvent.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// One lock for every event keeps wait-any simple and exact: a waiter checks and
// consumes the signals of all its events in one step.
std::mutex& Lock()
{
    static std::mutex m;
    return m;
}

std::condition_variable& Changed()
{
    static std::condition_variable cv;
    return cv;
}

} // namespace

KXEvent::KXEvent(bool manualReset, bool initiallySet) : m_manualReset(manualReset), m_signalled(initiallySet) {}

void KXEvent::Set()
{
    {
        std::lock_guard<std::mutex> lock(Lock());
        m_signalled = true;
        // Watchers run on the thread that calls Set, and they run even if the event was already
        // signalled.
        for (auto& watcher : m_watchers)
            watcher.second();
    }
    // All waiters must be woken: they share the condition variable, so a single wake-up could go
    // to a thread that waits for a different event.
    Changed().notify_all();
}

// An event that is already set does not trigger the new watcher, so the caller has to check for
// that itself. Tokens start at 1 and are unique across events, as the counter is shared and
// guarded by the lock.
int KXEvent::Watch(std::function<void()> onSet)
{
    static int nextToken = 0;
    std::lock_guard<std::mutex> lock(Lock());
    const int token = ++nextToken;
    m_watchers.emplace_back(token, std::move(onSet));
    return token;
}

// Since watchers run under the same lock, the callback is not running once this returns and will
// not be called again. An unknown token is ignored.
void KXEvent::Unwatch(int token)
{
    std::lock_guard<std::mutex> lock(Lock());
    for (auto it = m_watchers.begin(); it != m_watchers.end(); ++it) {
        if (it->first == token) {
            m_watchers.erase(it);
            return;
        }
    }
}

void KXEvent::Reset()
{
    std::lock_guard<std::mutex> lock(Lock());
    m_signalled = false;
}

// Only a snapshot that consumes nothing; another thread may change the state right after.
bool KXEvent::IsSet() const
{
    std::lock_guard<std::mutex> lock(Lock());
    return m_signalled;
}

// The caller must hold the lock. Testing and clearing in one step is what lets an auto-reset
// signal release just one waiter.
bool KXEvent::TryConsumeLocked()
{
    if (!m_signalled)
        return false;
    if (!m_manualReset)
        m_signalled = false;
    return true;
}

bool KXEvent::Wait(uint32_t timeoutMs)
{
    return WaitAny({this}, timeoutMs) == 0;
}

int KXEvent::WaitAny(const std::vector<KXEvent*>& events, uint32_t timeoutMs)
{
    // The deadline is fixed once, so wake-ups meant for other events do not prolong the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(Lock());
    for (;;) {
        // The lowest index wins and only that signal is consumed: if entries 0 and 2 are set, 0 is
        // returned and 2 stays set for a later call.
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i] && events[i]->TryConsumeLocked())
                return static_cast<int>(i);
        }
        // A zero time-out is a pure poll: one pass over the list, no sleeping.
        if (timeoutMs == 0)
            return kTimeout;
        if (timeoutMs == kInfinite) {
            Changed().wait(lock);
        } else if (Changed().wait_until(lock, deadline) == std::cv_status::timeout) {
            // An event may be set between the time-out and regaining the lock, so the list is
            // checked once more before giving up.
            for (size_t i = 0; i < events.size(); ++i) {
                if (events[i] && events[i]->TryConsumeLocked())
                    return static_cast<int>(i);
            }
            return kTimeout;
        }
    }
}
