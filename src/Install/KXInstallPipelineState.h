#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Engine/KXEngineRequest.h"
#include "Install/KXInstallHooks.h"
#include "Install/KXInstallPackage.h"
#include "Install/KXInstallPackageExtractor.h"
#include "platform/sync/KXEvent.h"

namespace KXEngine {

class KXDownloadService;
class KXInstallProgressStore;

// What the downloading caller and the extraction worker share during one pipeline run.
// No thread holds two of the three locks at once.
struct KXInstallPipelineState {
    KXInstallPipelineState(KXDownloadService* downloadService, const KXEngineRequest& engineRequest,
                           const std::wstring& remotePackageFolder, const std::wstring& localVersionFolder,
                           const std::vector<KXInstallPackage>& packageList, KXInstallProgressStore* progressStore,
                           const KXInstallHooks& installHooks)
        : service(downloadService), request(engineRequest), versionFolder(localVersionFolder),
          remoteFolder(remotePackageFolder), installPath(engineRequest.installPath), packages(packageList),
          store(progressStore), hooks(installHooks), extractor(installHooks.freeSpaceProbe, installHooks.unzip),
          wakeEvent(KXCreateEvent(false, false))
    {
        for (const KXInstallPackage& package : packages)
            totalBytes += package.zipBytes;
    }
    KXInstallPipelineState(const KXInstallPipelineState&) = delete;
    KXInstallPipelineState& operator=(const KXInstallPipelineState&) = delete;

    KXDownloadService* service = nullptr;
    KXEngineRequest request;
    std::wstring versionFolder;
    std::wstring remoteFolder;
    std::wstring installPath;
    std::vector<KXInstallPackage> packages;
    KXInstallProgressStore* store = nullptr;
    KXInstallHooks hooks;
    KXInstallPackageExtractor extractor;

    std::mutex queueLock;
    std::deque<size_t> queue; // package indexes waiting for extraction
    KXEventHandle wakeEvent;  // auto reset: after each push and when downloads end
    std::mutex extractLock;
    std::mutex storeLock; // the store's entries and every write of its file

    std::atomic<int> downloadsFinished{0};
    std::atomic<int> stopFlag{0};
    std::atomic<int> firstError{0};
    int64_t totalBytes = 0;
    std::atomic<int64_t> doneBytes{0};

    // Stores the code unless an error is recorded already, then raises the stop flag, so
    // a thread that sees the flag also sees the error.
    void RecordError(KXEngineResult code)
    {
        int expected = 0;
        firstError.compare_exchange_strong(expected, static_cast<int>(code));
        stopFlag.store(1);
    }
    KXEngineResult FirstError() const { return static_cast<KXEngineResult>(firstError.load()); }
    bool Stopped() const { return stopFlag.load() != 0; }
    bool AbortRequested() const { return KXIsAbortRequested(request); }

    void Push(size_t index)
    {
        {
            std::lock_guard<std::mutex> lock(queueLock);
            queue.push_back(index);
        }
        wakeEvent->Set();
    }
    std::optional<size_t> Pop()
    {
        std::lock_guard<std::mutex> lock(queueLock);
        if (queue.empty())
            return std::nullopt;
        const size_t index = queue.front();
        queue.pop_front();
        return index;
    }
};

// The extraction worker of one pipeline run: 1 at once without a state or store, else 0.
int ExtractWorkerThreadProc(KXInstallPipelineState* state);

} // namespace KXEngine
