#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/sync/KXEvent.h"

// The bounds every transfer is held to. Tests shorten them through SetTransferLimits.
struct CurlExTransferLimits {
    // Less than this many bytes a second for stallSeconds is a stall, and the attempt fails.
    // A slow real link (a few KiB/s) stays well above it; a trickling server does not.
    long stallBytesPerSecond = 1024;
    long stallSeconds = 30;
    // Control files of unknown size (version texts, lists, INI files): the most a body may
    // hold, and the longest one attempt may take.
    int64_t controlFileMaxBytes = int64_t{32} << 20;
    uint32_t controlFileTimeoutMs = 300000;
};

// Input of one download attempt. The three paths are UTF-8 and must be neither null nor
// empty.
struct CurlExDownloadParams {
    const char* url = nullptr;
    const char* localPath = nullptr;
    const char* tempPath = nullptr;
    // Signalled means cancel; may be null.
    KXEventHandle abortEvent;
    // (bytesDone, bytesTotal, speedBps); may be empty.
    std::function<void(int64_t bytesDone, int64_t bytesTotal, int speedBps)> progress;
    // Asked about the complete temporary file before it replaces the destination; false
    // fails the attempt and the destination stays as it was. May be empty.
    std::function<bool(const char* tempPath)> verifyTemp;
    // Hash the body while it is written, so verifyTemp can read WrittenMd5() instead of
    // reading the file again.
    bool md5WhileWriting = false;
    // A body longer than this fails the attempt as soon as it passes the mark; -1: no bound.
    int64_t maxBytes = -1;
    // The longest the whole attempt may take; 0: no bound beyond the stall rule.
    uint32_t timeoutMs = 0;
};

// The engine's one HTTP client over libcurl: a length probe, and single download
// attempts into a temporary file that is then moved (or copied) over the destination.
// One object per file, reused across attempts, used by one thread.
class CAutoDownload_CurlEx {
public:
    static constexpr int kFailed = 0;
    static constexpr int kDone = 1;
    static constexpr int kCancelled = 2;

    // Millisecond ticks (GetTickCount's role); tests hand in their own clock.
    using TickSource = std::function<uint32_t()>;

    CAutoDownload_CurlEx();
    CAutoDownload_CurlEx(const CAutoDownload_CurlEx&) = delete;
    CAutoDownload_CurlEx& operator=(const CAutoDownload_CurlEx&) = delete;

    // The length a body-less request announces; -1 when none, on failure or when the abort
    // event is signalled.
    static int64_t ProbeContentLength(const char* url, const KXEventHandle& abortEvent = nullptr);

    static CurlExTransferLimits TransferLimits();
    static void SetTransferLimits(const CurlExTransferLimits& limits);

    // The process is ending while transfers may still run on other threads: their temporary
    // files are deleted and no transfer starts or goes on any more. Also runs at exit().
    static void EndAllTransfers();

    // One attempt: kDone, kFailed or kCancelled. A failed or cancelled attempt leaves no
    // temporary file and an unchanged destination.
    int PerformDownload(const CurlExDownloadParams& params);

    // The last transfer: announced length (-1 when none), HTTP status, and the last
    // progress seen.
    int64_t ContentLength() const { return m_contentLength; }
    int HttpStatus() const { return m_httpStatus; }
    // libcurl's code of the last transfer (0 when libcurl saw no error).
    int CurlCode() const { return m_curlCode; }
    // The last transfer ended because it made too little progress or ran out of time.
    bool TimedOut() const;
    int64_t BytesTotal() const { return m_bytesTotal; }
    int SpeedBps() const { return m_speedBps; }
    int DisplayedSpeed() const { return m_displayedSpeed; }
    // Upper-case MD5 hex of the bytes written by the last transfer when the params asked for
    // it; empty otherwise or when hashing failed.
    const std::string& WrittenMd5() const { return m_writtenMd5; }

    void SetTickSource(TickSource tick);

    // Starts a new transfer state from the params: counters, speed ring and displayed
    // speed start over. PerformDownload begins with it.
    void ResetTransfer(const CurlExDownloadParams& params);

    // One progress step of a transfer at the tick source's now: samples, smoothed speed,
    // and a report through the params' progress at most every 200 ms.
    void OnProgress(int64_t total, int64_t received);

    // Bytes per second since the oldest sample of the ring; 0 for less than 500 ms.
    int ComputeSpeed(uint32_t now) const;
    void UpdateDisplayedSpeed(uint32_t now);

private:
    static constexpr int kRingSize = 5;

    static int TransferInfo(void* self, int64_t dltotal, int64_t dlnow, int64_t ultotal, int64_t ulnow);

    bool AbortSignalled() const;
    void RecordSample(uint32_t now);
    void Report(int speed);
    int FinishFailed(int result);

    int64_t m_contentLength = -1;
    int m_httpStatus = 0;
    int m_curlCode = 0;
    int64_t m_bytesTotal = 0;
    int64_t m_bytesNow = 0;
    bool m_reported = false;
    uint32_t m_lastReportTick = 0;
    int m_speedBps = 0;
    std::atomic<int> m_cancelled{0};

    std::string m_url;
    std::string m_localPath;
    std::string m_tempPath;
    std::string m_writtenMd5;
    KXEventHandle m_abortEvent;
    std::function<void(int64_t, int64_t, int)> m_progress;

    int64_t m_sampleBytes[kRingSize] = {};
    uint32_t m_sampleTick[kRingSize] = {};
    int m_sampleCount = 0;
    int m_ringHead = 0;
    bool m_sampled = false;
    uint32_t m_lastSampleTick = 0;
    uint32_t m_lastDisplayTick = 0;
    int m_displayedSpeed = 0;

    TickSource m_tick;
};

// "1023", "1.5K", "2.0M", "1.0G", "3.5T"; negative counts print as they are.
std::string FormatByteCount(int64_t bytes);
