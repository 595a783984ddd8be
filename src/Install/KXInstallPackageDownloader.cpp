#include "Install/KXInstallPackageDownloader.h"

#include "Download/KXDownloadService.h"
#include "Install/KXInstallProgressStore.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"

namespace KXEngine {

KXInstallPackageDownloader::KXInstallPackageDownloader(KXDownloadService* service, const KXEngineRequest& request,
                                                       KXDiskSpaceCheck::FreeSpaceProbe probe)
    : m_service(service), m_request(request), m_probe(std::move(probe))
{
}

KXEngineResult KXInstallPackageDownloader::DownloadPackage(const std::wstring& remoteFolder,
                                                           const std::wstring& versionFolder,
                                                           const KXInstallPackage& package, int64_t doneBytes,
                                                           int64_t totalBytes) const
{
    if (!m_service)
        return KXEngineResult::Unknown;
    if (KXIsAbortRequested(m_request))
        return KXEngineResult::Aborted;

    std::wstring localZip;
    if (!SafeJoinPath(versionFolder, package.name, localZip))
        return KXEngineResult::DownloadFailed;
    const std::wstring remotePath = PathJoin(remoteFolder, package.name);

    if (KXInstallProgressStore::ZipMatchesMd5(localZip, package.md5))
        return KXEngineResult::Success;

    if (package.zipBytes > 0) {
        const uint64_t payload = static_cast<uint64_t>(package.zipBytes);
        const uint64_t margin = static_cast<uint64_t>(m_request.diskMargin > 0 ? m_request.diskMargin : 0);
        const bool enough = m_probe ? KXDiskSpaceCheck::HasEnoughDiskSpaceAtPath(localZip, payload, margin, m_probe)
                                    : KXDiskSpaceCheck::HasEnoughDiskSpaceAtPath(localZip, payload, margin);
        if (!enough)
            return KXEngineResult::InsufficientDiskSpace;
    }

    // Reports of this file become reports of the whole install.
    KXEngineRequest request = m_request;
    if (request.onDownloadProgress && totalBytes > 0) {
        request.onDownloadProgress = [outer = m_request.onDownloadProgress, doneBytes,
                                      totalBytes](const KXDownloadProgress& progress) {
            KXDownloadProgress overall = progress;
            overall.bytesDone = doneBytes + progress.bytesDone;
            overall.bytesTotal = totalBytes;
            outer(overall);
        };
    }

    // The download checks the package MD5 on the bytes as they arrive, before the zip
    // takes its place; hashing the zip once more would only repeat that answer.
    const KXEngineResult result = m_service->DownloadOne(remotePath, localZip, package.md5, request,
                                                         package.zipBytes > 0 ? package.zipBytes : -1);
    switch (result) {
    case KXEngineResult::Success:
        return KXEngineResult::Success;
    case KXEngineResult::Aborted:
    case KXEngineResult::Md5Failed:
    case KXEngineResult::InsufficientDiskSpace:
        return result;
    default:
        return KXEngineResult::DownloadFailed;
    }
}

} // namespace KXEngine
