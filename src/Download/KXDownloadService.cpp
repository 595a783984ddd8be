#include "Download/KXDownloadService.h"

#include "Download/KXDownloadTask.h"
#include "common/KXLog.h"
#include "common/KXStringUtil.h"

namespace KXEngine {

KXEngineResult KXDownloadService::DownloadOne(const std::wstring& remotePath, const std::wstring& localPath,
                                              const std::wstring& expectedMd5, const KXEngineRequest& request,
                                              int64_t expectedSize) const
{
    return Run(remotePath, localPath, expectedMd5, request, expectedSize, false);
}

KXEngineResult KXDownloadService::DownloadControlFile(const std::wstring& remotePath, const std::wstring& localPath,
                                                      const KXEngineRequest& request) const
{
    return Run(remotePath, localPath, std::wstring(), request, -1, true);
}

KXEngineResult KXDownloadService::Run(const std::wstring& remotePath, const std::wstring& localPath,
                                      const std::wstring& expectedMd5, const KXEngineRequest& request,
                                      int64_t expectedSize, bool controlFile) const
{
    KX_LOG_INFO("KXDownloadService::DownloadOne remote=%s local=%s md5=%s ownerId=%d retry=%d",
                CStringToUtf8(remotePath).c_str(), CStringToUtf8(localPath).c_str(), CStringToUtf8(expectedMd5).c_str(),
                0, request.retryCount);
    KXDownloadTask task;
    task.remotePath = remotePath;
    task.localPath = localPath;
    task.expectedMd5 = expectedMd5;
    task.ownerId = 0;
    task.expectedSize = expectedSize;
    task.controlFile = controlFile;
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
    return service->DownloadControlFile(remotePath, localPath, request);
}

} // namespace KXEngine
