#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Engine/KXEngineTypes.h"
#include "platform/sync/KXEvent.h"

namespace KXEngine {

// Everything one engine operation needs; copied by value, callbacks included.
//
// Threads: every callback is called on the thread that called the engine, except
// onPackageProgress during an install, which comes from the install's extraction thread
// (its first and last report come from the calling thread). Byte progress of an install
// (onDownloadProgress) stays on the calling thread. Callbacks must not block for long;
// they run between transfers, hashes and extractions.
//
// The abort event: the engine only reads it; no flow resets it. Once signalled, every
// later call with the same event ends with Aborted at once, so its owner resets it
// before handing it to a new request.
struct KXEngineRequest {
    std::wstring appkey;
    std::wstring installPath;
    std::wstring baseUrl1;
    std::wstring baseUrl2;
    std::wstring baseUrl3;
    // When set, replaces both the scenario's temporary root and the download root. A
    // successful install deletes this whole folder, so it must hold nothing of the caller's.
    std::wstring tempDir;
    // The caller's window; carried along, never used by the engine.
    uint64_t notifyWindow = 0;
    // Manual-reset; signalled means cancel. Null means not cancellable. Never reset by the
    // engine (see above).
    KXEventHandle abortEvent;

    std::function<void(int current, int total)> onFileProgress;
    std::function<void(const KXDownloadProgress&)> onDownloadProgress;
    std::function<void(KXEngineWorkPhase)> onWorkPhase;
    std::function<void(int done, int total, const char* packageName)> onPackageProgress;
    std::function<void(const char* eventName)> onAborted;
    std::function<void(const KXEngineVersionInfo&)> onVersionInfo;
    std::function<bool(const char* appkey)> isGameRunning;

    int32_t reserved = 4;
    // Free space that must remain on the destination volume beyond a download.
    int64_t diskMargin = 0x4000000;
    // Attempts per mirror URL; below 1 means 3.
    int32_t retryCount = 6;
    // 1: bring a game up to date by a full file-list repair instead of the patch chain.
    int32_t updateMode = 0;
};

// Polls the abort event without waiting.
inline bool KXIsAbortRequested(const KXEngineRequest& request)
{
    return request.abortEvent && request.abortEvent->Wait(0);
}

} // namespace KXEngine
