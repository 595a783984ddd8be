#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Engine/KXEngineRequest.h"
#include "Engine/KXEngineTypes.h"
#include "System/KXDiskSpaceCheck.h"

namespace KXEngine {

// One file fetched from the request's mirrors: several attempts per mirror, a free-space
// check before each mirror and an MD5 check of every download before it replaces the
// destination. An attempt that stalls (or runs out of time) gives up its mirror: that wait
// is bounded once per mirror, not once per attempt.
class KXDownloadTask {
public:
    // Server-relative path; backslashes become slashes in the URL.
    std::wstring remotePath;
    std::wstring localPath;
    // Hex MD5 the file must have; empty: not checked.
    std::wstring expectedMd5;
    // Copied into every progress record.
    int32_t ownerId = 0;
    // The file's size when its list gives it: a longer body fails at once. -1: unknown.
    int64_t expectedSize = -1;
    // A version text, list or INI file of unknown size: its body has the fixed ceiling and
    // each attempt the time bound of CurlExTransferLimits.
    bool controlFile = false;
    KXEngineRequest request;
    // Free space of a volume; tests replace it.
    KXDiskSpaceCheck::FreeSpaceProbe freeSpaceProbe = &KXDiskSpaceCheck::QueryFreeBytes;

    // 0, 2, 3, 5, 9 or 16.
    KXEngineResult Run();

    // The pause before a retry (the next attempt or mirror): the first is kFirstRetryPauseMs,
    // each later one twice the one before, at most kMaxRetryPauseMs, and all pauses of one
    // task at most kRetryPauseBudgetMs in all. 0 once the budget is spent.
    static constexpr uint32_t kFirstRetryPauseMs = 100;
    static constexpr uint32_t kMaxRetryPauseMs = 500;
    static constexpr uint32_t kRetryPauseBudgetMs = 4000;
    static uint32_t NextRetryPauseMs(uint32_t previousMs, uint32_t spentMs);

    // Waits ms unless the abort event (may be null) is signalled first; true when it was.
    using PauseFunction = std::function<bool(uint32_t ms, const KXEventHandle& abortEvent)>;
    // Tests: the pause of every task of the process; empty restores the real one.
    static void SetRetryPause(PauseFunction pause);

    // True when no MD5 is expected or the file at pathUtf8 has it. writtenMd5, when not
    // empty, is the file's MD5 taken while it was written, and the file is not read.
    bool VerifyLocalMd5(const std::string& pathUtf8, const std::string& writtenMd5 = std::string()) const;

    // To onDownloadProgress, or as a percent to onFileProgress when that is the only one.
    void ReportProgress(int64_t bytesDone, int64_t bytesTotal, int speedBps) const;

    // The download URL of one mirror base: joined, normalised and percent-encoded, UTF-8.
    static std::string BuildMirrorUrl(const std::wstring& base, const std::wstring& remotePath);

    // url + "?rand=<tick>", or "&rand=<tick>" when it already has a query.
    static std::string AppendRandQuery(const std::string& url, uint32_t tick);

private:
    bool HasRoomFor(int64_t length, const std::wstring& tempPath) const;
};

} // namespace KXEngine
