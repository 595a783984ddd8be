#pragma once

#include <cstdint>
#include <functional>

#include "platform/msg/KXMessageCore.h"
#include "platform/sync/KXClock.h"

// Pumps the message thread until the condition holds (a generous bound, never a timing claim).
inline bool KXPumpUntil(const std::function<bool()>& done, uint32_t limitMs = 30000)
{
    const uint64_t end = KXMonotonicMs() + limitMs;
    while (!done()) {
        if (KXMonotonicMs() > end)
            return false;
        KXMsgWaitForEvents({}, 5);
    }
    return true;
}

// Pumps the message thread for a while, whatever arrives.
inline void KXPumpFor(uint32_t ms)
{
    KXPumpUntil([] { return false; }, ms);
}
