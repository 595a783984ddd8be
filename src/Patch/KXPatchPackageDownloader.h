#pragma once

#include <string>
#include <vector>

#include "Engine/KXEngineRequest.h"
#include "Engine/KXEngineTypes.h"
#include "Patch/KXPatchStep.h"
#include "mo/MoPatchPackage.h"

namespace KXEngine {

class KXDownloadService;

// Fetches one step's patch information and packages into its local step folder.
class KXPatchPackageDownloader {
public:
    KXPatchPackageDownloader(KXDownloadService* service, const KXEngineRequest& request);

    // Downloads and reads patchinfo_<from>_<to>.ini (its local path goes to infoPath) and
    // fills packages: 0, 2, 3, 6 (information for other versions), 9, 14 (unreadable, no
    // packages, or a package name or entry path unfit for a path) or 19.
    KXEngineResult DownloadPatchInfo(const KXPatchStep& step, const std::wstring& stepFolder, std::wstring& infoPath,
                                     std::vector<MoPatchPackage>& packages);

    // Downloads every package not already there with its MD5, one at a time in list
    // order, reporting bytes over all of them: 0, 2, 3, 5, 14 or 19.
    KXEngineResult DownloadPackages(const KXPatchStep& step, const std::wstring& stepFolder,
                                    const std::vector<MoPatchPackage>& packages);

    // An empty expected MD5 always matches; otherwise the file's MD5, ignoring case.
    static bool Md5Matches(const std::wstring& path, const std::string& expectedMd5);

private:
    void ReportBytes(int64_t done, int64_t total) const;

    KXDownloadService* m_service;
    KXEngineRequest m_request;
};

} // namespace KXEngine
