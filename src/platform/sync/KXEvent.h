#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// A Win32-style event: manual reset stays signalled until Reset, auto reset releases
// one waiter and clears itself. Shared by handle (KXEventHandle) between threads.
class KXEvent {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;
    static constexpr int kTimeout = -1;

    explicit KXEvent(bool manualReset, bool initiallySet = false);
    KXEvent(const KXEvent&) = delete;
    KXEvent& operator=(const KXEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;

    // True when the event was (or became) signalled within the time-out.
    bool Wait(uint32_t timeoutMs = kInfinite);

    // Index of the first signalled event of the list, or kTimeout. Null entries never
    // signal.
    static int WaitAny(const std::vector<KXEvent*>& events, uint32_t timeoutMs = kInfinite);

    // Calls onSet each time the event is set, until Unwatch with the returned token. It
    // runs under the events' lock, so it may only wake something (a loop), never touch an
    // event. Lets a message loop wait for events and messages at once.
    int Watch(std::function<void()> onSet);
    void Unwatch(int token);

private:
    bool TryConsumeLocked();

    const bool m_manualReset;
    bool m_signalled;
    std::vector<std::pair<int, std::function<void()>>> m_watchers;
};

using KXEventHandle = std::shared_ptr<KXEvent>;

inline KXEventHandle KXCreateEvent(bool manualReset, bool initiallySet = false)
{
    return std::make_shared<KXEvent>(manualReset, initiallySet);
}
