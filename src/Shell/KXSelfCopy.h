#pragma once

#include <functional>
#include <string>

#include "platform/sync/KXClock.h"

// The launcher, the updater and the uninstaller hand themselves over to a copy of their
// program file, so the file itself is never busy while they run.
struct KXSelfCopy {
    static constexpr int kAttempts = 21;
    static constexpr uint32_t kPauseMs = 100;

    std::wstring program; // the running program's file
    std::wstring copy;    // where the copy goes
    std::wstring args;    // the copy's command line
    std::wstring workDir;
    // Runs before each start of the copy.
    std::function<void()> beforeStart;
    // After each failed start, with the attempt's index from 0, for the caller's log line.
    std::function<void(int attempt)> startFailed;
    // The pauses (tests shorten them); empty: real sleeps.
    KXSleepFunction sleep;
};

enum class KXSelfCopyResult { kStarted, kOldCopyKept, kNotStarted };

// An old copy is made writable and deleted first, up to kAttempts tries kPauseMs apart
// (kOldCopyKept when it stays). Then, up to kAttempts times kPauseMs apart: the program
// file is copied over the copy and the copy started.
KXSelfCopyResult KXStartSelfCopy(const KXSelfCopy& request);
