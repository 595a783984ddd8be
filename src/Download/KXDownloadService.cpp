/*
 * Turns each call into a fresh KXDownloadTask, runs it on the caller's thread and returns its
 * result unchanged; mirrors, retries and checks are the task's work.
 */
#include "Download/KXDownloadService.h"

#include "Download/KXDownloadTask.h"
#include "common/KXLog.h"
#include "common/KXStringUtil.h"

namespace KXEngine {

KXEngineResult KXDownloadService::DownloadOne(const std::wstring& remotePath, const std::wstring& localPath,
    const std::wstring& expectedMd5, const KXEngineRequest& request) const
{
    KX_LOG_INFO("KXDownloadService::DownloadOne remote=%s local=%s md5=%s ownerId=%d retry=%d",
        CStringToUtf8(remotePath).c_str(), CStringToUtf8(localPath).c_str(), CStringToUtf8(expectedMd5).c_str(), 0,
        request.retryCount);
    KXDownloadTask task;
    task.remotePath = remotePath;
    task.localPath = localPath;
    task.expectedMd5 = expectedMd5;
    task.ownerId = 0;
    // The request is copied whole, so the task reads its retry count, mirrors and callbacks from
    // its own copy.
    task.request = request;
    const KXEngineResult result = task.Run();
    KX_LOG_INFO("KXDownloadService::DownloadOne done result=%s", KXEngineResultName(result));
    return result;
}

KXEngineResult DownloadFileUnchecked(const KXDownloadService* service, const KXEngineRequest& request,
    const std::wstring& remotePath, const std::wstring& localPath)
{
    if (!service)
        return KXEngineResult::Unknown;
    // The empty checksum makes VerifyLocalMd5 accept the file unread and leaves hashing during the
    // transfer switched off.
    return service->DownloadOne(remotePath, localPath, std::wstring(), request);
}

} // namespace KXEngine
