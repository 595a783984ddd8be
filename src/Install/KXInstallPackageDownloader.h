#pragma once

#include <cstdint>
#include <string>

#include "Engine/KXEngineRequest.h"
#include "Engine/KXEngineTypes.h"
#include "Install/KXInstallPackage.h"
#include "System/KXDiskSpaceCheck.h"

namespace KXEngine {

class KXDownloadService;

// Fetches one package zip into the version folder, unless a valid one is there already.
class KXInstallPackageDownloader {
public:
    // An empty probe uses the real free space.
    KXInstallPackageDownloader(KXDownloadService* service, const KXEngineRequest& request,
                               KXDiskSpaceCheck::FreeSpaceProbe probe = {});

    // 0 (the zip is there with its MD5), 2, 3, 5, 16 or 19. Byte reports count doneBytes
    // before this package and totalBytes over all of them.
    KXEngineResult DownloadPackage(const std::wstring& remoteFolder, const std::wstring& versionFolder,
                                   const KXInstallPackage& package, int64_t doneBytes, int64_t totalBytes) const;

private:
    KXDownloadService* m_service;
    KXEngineRequest m_request;
    KXDiskSpaceCheck::FreeSpaceProbe m_probe;
};

} // namespace KXEngine
