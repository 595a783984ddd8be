#include "Download/KXDownloadTask.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>
#include <vector>

#include "Download/AutoDownload_CurlEx.h"
#include "Download/KXDownloadPaths.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "common/KXUrlUtil.h"
#include "mo/MoChecksum.h"
#include "mo/MoChecksum_MD5.h"
#include "mo/MoFileUtil.h"
#include "mo/MoNativePath.h"
#include "platform/sync/KXClock.h"

namespace KXEngine {

namespace {

// The cast wraps about every 49.7 days, which does no harm here: the value only makes one URL
// differ from another.
uint32_t TickCount()
{
    return static_cast<uint32_t>(KXMonotonicMs());
}

std::mutex g_pauseMutex;
KXDownloadTask::PauseFunction g_pause;

bool Pause(uint32_t ms, const KXEventHandle& abortEvent)
{
    KXDownloadTask::PauseFunction pause;
    {
        std::lock_guard<std::mutex> lock(g_pauseMutex);
        pause = g_pause;
    }
    if (pause)
        return pause(ms, abortEvent);
    if (abortEvent)
        return abortEvent->Wait(ms);
    KXSleepMs(ms);
    return false;
}

// The download folder holds files on their way in; nobody else needs to see them.
void MakePrivateFolder(const std::wstring& tempPath)
{
    std::string native;
    if (!MoWideToNativePath(tempPath, native))
        return;
    const size_t slash = native.rfind('/');
    // A slash at position 0 means the parent is the root folder, whose mode must not be touched.
    if (slash == std::string::npos || slash == 0)
        return;
    ::chmod(native.substr(0, slash).c_str(), S_IRWXU);
}

} // namespace

uint32_t KXDownloadTask::NextRetryPauseMs(uint32_t previousMs, uint32_t spentMs)
{
    if (spentMs >= kRetryPauseBudgetMs)
        return 0;
    const uint32_t next = previousMs == 0 ? kFirstRetryPauseMs : std::min(previousMs * 2, kMaxRetryPauseMs);
    return std::min(next, kRetryPauseBudgetMs - spentMs);
}

void KXDownloadTask::SetRetryPause(PauseFunction pause)
{
    std::lock_guard<std::mutex> lock(g_pauseMutex);
    g_pause = std::move(pause);
}

std::string KXDownloadTask::BuildMirrorUrl(const std::wstring& base, const std::wstring& remotePath)
{
    return CStringToUtf8(EncodeUrlPath(NormalizeUrl(JoinUrl(base, remotePath))));
}

std::string KXDownloadTask::AppendRandQuery(const std::string& url, uint32_t tick)
{
    char query[32];
    std::snprintf(query, sizeof(query), "%crand=%lu", url.find('?') == std::string::npos ? '?' : '&',
                  static_cast<unsigned long>(tick));
    return url + query;
}

bool KXDownloadTask::VerifyLocalMd5(const std::string& pathUtf8, const std::string& writtenMd5) const
{
    if (expectedMd5.empty())
        return true;
    std::string hex = writtenMd5;
    const MoChecksum* md5 = MoGetChecksum(MoChecksum_MD5::kType);
    if (hex.empty() && (!md5 || !md5->HashFileHex(pathUtf8, hex))) {
        KX_LOG_ERROR("KXDownloadTask::VerifyLocalMd5 checksum failed path=%s", pathUtf8.c_str());
        return false;
    }
    if (!StrEqualsNoCase(Utf8StringToCString(hex), expectedMd5)) {
        KX_LOG_WARN("KXDownloadTask::VerifyLocalMd5 mismatch path=%s local=%s expected=%s", pathUtf8.c_str(),
                    hex.c_str(), CStringToUtf8(expectedMd5).c_str());
        return false;
    }
    return true;
}

void KXDownloadTask::ReportProgress(int64_t bytesDone, int64_t bytesTotal, int speedBps) const
{
    if (request.onDownloadProgress) {
        KXDownloadProgress progress;
        progress.appkey = request.appkey;
        progress.ownerId = ownerId;
        progress.bytesDone = bytesDone;
        progress.bytesTotal = bytesTotal;
        progress.speedBps = speedBps;
        progress.reserved1 = 0;
        progress.reserved2 = 1;
        request.onDownloadProgress(progress);
    } else if (request.onFileProgress && bytesTotal > 0) {
        // 50 of 200 bytes reports 25 of 100. The test for a positive total keeps an unknown length
        // from dividing by zero or giving a negative percentage.
        request.onFileProgress(static_cast<int>(bytesDone * 100 / bytesTotal), 100);
    }
}

// The bytes land in the download folder first and then on the destination's volume;
// both must hold them when they are different volumes.
bool KXDownloadTask::HasRoomFor(int64_t length, const std::wstring& tempPath) const
{
    // A failed probe gives -1, which counts as no payload: only the margin must then be free, and
    // the download is still tried.
    const uint64_t payload = length > 0 ? static_cast<uint64_t>(length) : 0;
    const uint64_t margin = request.diskMargin > 0 ? static_cast<uint64_t>(request.diskMargin) : 0;
    if (!KXDiskSpaceCheck::HasEnoughDiskSpaceAtPath(localPath, payload, margin, freeSpaceProbe))
        return false;
    const std::wstring tempVolume = GetVolumeRootOfPath(tempPath);
    // On one volume the first check already covers the temporary file. When the temporary volume
    // can't be determined, that first check decides alone.
    if (tempVolume.empty() || tempVolume == GetVolumeRootOfPath(localPath))
        return true;
    return KXDiskSpaceCheck::HasEnoughDiskSpaceAtPath(tempPath, payload, margin, freeSpaceProbe);
}

KXEngineResult KXDownloadTask::Run()
{
    const std::string remoteUtf8 = CStringToUtf8(remotePath);
    if (request.abortEvent && request.abortEvent->IsSet()) {
        KX_LOG_INFO("KXDownloadTask::Run aborted before start remote=%s", remoteUtf8.c_str());
        return KXEngineResult::Aborted;
    }

    const std::wstring tempPath = KXDownloadPaths::GetTempFilePath(request, localPath);
    const std::string tempUtf8 = CStringToUtf8(tempPath);
    const std::string localUtf8 = CStringToUtf8(localPath);
    if (!KXDownloadPaths::EnsureDirectoryForFile(tempPath) || !KXDownloadPaths::EnsureDirectoryForFile(localPath)) {
        KX_LOG_ERROR("KXDownloadTask::Run CreateDirFailed temp=%s local=%s", tempUtf8.c_str(), localUtf8.c_str());
        return KXEngineResult::CreateDirFailed;
    }
    MakePrivateFolder(tempPath);
    KX_LOG_INFO("KXDownloadTask::Run paths abs local=%s temp=%s", ToAbsolutePathUtf8(localPath).c_str(),
                ToAbsolutePathUtf8(tempPath).c_str());

    std::vector<std::string> urls;
    for (const std::wstring* base : {&request.baseUrl1, &request.baseUrl2, &request.baseUrl3}) {
        if (!base->empty())
            urls.push_back(BuildMirrorUrl(*base, remotePath));
    }
    if (urls.empty()) {
        KX_LOG_ERROR("KXDownloadTask::Run no download URL remote=%s", remoteUtf8.c_str());
        return KXEngineResult::DownloadFailed;
    }

    const int attempts = request.retryCount < 1 ? 3 : request.retryCount;
    KXEngineResult result = KXEngineResult::DownloadFailed;
    CAutoDownload_CurlEx download;
    const CurlExTransferLimits limits = CAutoDownload_CurlEx::TransferLimits();
    const int64_t maxBytes = controlFile ? limits.controlFileMaxBytes : expectedSize >= 0 ? expectedSize : -1;
    const uint32_t timeoutMs = controlFile ? limits.controlFileTimeoutMs : 0;
    // A failure is often a short outage: each retry waits a little longer than the last.
    bool failedBefore = false;
    uint32_t lastPauseMs = 0;
    uint32_t pausedMs = 0;
    const auto pauseBeforeRetry = [&] {
        if (!failedBefore)
            return true;
        lastPauseMs = NextRetryPauseMs(lastPauseMs, pausedMs);
        pausedMs += lastPauseMs;
        return lastPauseMs == 0 || !Pause(lastPauseMs, request.abortEvent);
    };
    for (unsigned urlIndex = 0; urlIndex < urls.size(); ++urlIndex) {
        const std::string& url = urls[urlIndex];
        if (!pauseBeforeRetry()) {
            KX_LOG_INFO("KXDownloadTask::Run aborted urlIndex=%u attempt=%d", urlIndex, 0);
            return KXEngineResult::Aborted;
        }
        const int64_t length = CAutoDownload_CurlEx::ProbeContentLength(url.c_str(), request.abortEvent);
        if (!HasRoomFor(length, tempPath)) {
            KX_LOG_WARN("KXDownloadTask::Run insufficient disk space urlIndex=%u url=%s", urlIndex, url.c_str());
            return KXEngineResult::InsufficientDiskSpace;
        }
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            if ((attempt > 1 && !pauseBeforeRetry()) || (request.abortEvent && request.abortEvent->IsSet())) {
                KX_LOG_INFO("KXDownloadTask::Run aborted urlIndex=%u attempt=%d", urlIndex, attempt - 1);
                return KXEngineResult::Aborted;
            }
            const std::string attemptUrl = AppendRandQuery(url, TickCount());
            KX_LOG_INFO("KXDownloadTask::Run download urlIndex=%u attempt=%d/%d url=%s", urlIndex, attempt, attempts,
                        attemptUrl.c_str());

            bool md5Failed = false;
            CurlExDownloadParams params;
            params.url = attemptUrl.c_str();
            params.localPath = localUtf8.c_str();
            params.tempPath = tempUtf8.c_str();
            params.abortEvent = request.abortEvent;
            params.progress = [this](int64_t done, int64_t total, int speed) { ReportProgress(done, total, speed); };
            // Checked before the move, so a bad download never replaces a good file.
            // The MD5 is taken while the bytes arrive; the file is not read again.
            params.md5WhileWriting = !expectedMd5.empty();
            params.maxBytes = maxBytes;
            params.timeoutMs = timeoutMs;
            params.verifyTemp = [this, &md5Failed, &download](const char* path) {
                md5Failed = !VerifyLocalMd5(path, download.WrittenMd5());
                return !md5Failed;
            };
            const int rc = download.PerformDownload(params);
            if (rc == CAutoDownload_CurlEx::kCancelled) {
                KX_LOG_INFO("KXDownloadTask::Run download aborted urlIndex=%u attempt=%d", urlIndex, attempt);
                return KXEngineResult::Aborted;
            }
            if (rc == CAutoDownload_CurlEx::kDone) {
                KX_LOG_INFO("KXDownloadTask::Run success local=%s abs=%s", localUtf8.c_str(),
                            ToAbsolutePathUtf8(localPath).c_str());
                ReportProgress(download.BytesTotal(), download.BytesTotal(), download.SpeedBps());
                return KXEngineResult::Success;
            }
            failedBefore = true;
            if (md5Failed) {
                result = KXEngineResult::Md5Failed;
                continue;
            }
            KX_LOG_WARN("KXDownloadTask::Run download failed urlIndex=%u attempt=%d curlResult=%d http=%d", urlIndex,
                        attempt, download.CurlCode(), download.HttpStatus());
            result = KXEngineResult::DownloadFailed;
            // A stall has already waited out its bound; more attempts at the same mirror would
            // only wait it out again.
            if (download.TimedOut()) {
                KX_LOG_WARN("KXDownloadTask::Run transfer too slow, next mirror urlIndex=%u attempt=%d local=%s",
                            urlIndex, attempt, localUtf8.c_str());
                break;
            }
        }
    }
    KX_LOG_WARN("KXDownloadTask::Run finished result=%s local=%s", KXEngineResultName(result), localUtf8.c_str());
    return result;
}

} // namespace KXEngine
