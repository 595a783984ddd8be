#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

// Monotonic milliseconds (GetTickCount64's role): never goes back, unrelated to wall time.
uint64_t KXMonotonicMs();

// Sleeps the calling thread.
void KXSleepMs(uint32_t ms);

// A sleep that code with retries takes as a seam, so tests do not wait.
using KXSleepFunction = std::function<void(uint32_t ms)>;
