#pragma once

#include <cstdint>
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
    // expectedSize: the size its list gives (a longer body fails at once); -1: unknown.
    KXEngineResult DownloadOne(const std::wstring& remotePath, const std::wstring& localPath,
                               const std::wstring& expectedMd5, const KXEngineRequest& request,
                               int64_t expectedSize = -1) const;

    // DownloadOne of a version text, list or INI file: no checksum, a fixed ceiling on its
    // size and a time bound on each attempt.
    KXEngineResult DownloadControlFile(const std::wstring& remotePath, const std::wstring& localPath,
                                       const KXEngineRequest& request) const;

private:
    KXEngineResult Run(const std::wstring& remotePath, const std::wstring& localPath, const std::wstring& expectedMd5,
                       const KXEngineRequest& request, int64_t expectedSize, bool controlFile) const;
};

// DownloadControlFile, for files whose readers check their content; 19 when
// there is no service.
KXEngineResult DownloadFileUnchecked(const KXDownloadService* service, const KXEngineRequest& request,
                                     const std::wstring& remotePath, const std::wstring& localPath);

} // namespace KXEngine
