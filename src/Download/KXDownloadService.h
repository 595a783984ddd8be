#pragma once

#include <string>

#include "Engine/KXEngineRequest.h"
#include "Engine/KXEngineTypes.h"

namespace KXEngine {

// Fetches every file the engine needs; it has no state of its own.
class KXDownloadService {
public:
    // One file from the request's mirrors into localPath, checked against expectedMd5
    // (hex, any case; empty: not checked). Results 0, 2, 3, 5, 9 or 16, as the download
    // task gives them.
    KXEngineResult DownloadOne(const std::wstring& remotePath, const std::wstring& localPath,
        const std::wstring& expectedMd5, const KXEngineRequest& request) const;
};

// DownloadOne without a checksum, for files whose readers check their content; 19 when
// there is no service.
KXEngineResult DownloadFileUnchecked(const KXDownloadService* service, const KXEngineRequest& request,
    const std::wstring& remotePath, const std::wstring& localPath);

} // namespace KXEngine
