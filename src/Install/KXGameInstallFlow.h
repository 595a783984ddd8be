#pragma once

#include <string>
#include <vector>

#include "Engine/KXEngineRequest.h"
#include "Engine/KXEngineTypes.h"
#include "Install/KXInstallHooks.h"
#include "Install/KXInstallPackage.h"

namespace KXEngine {

class KXDownloadService;

// Installs a game from the packages the servers publish for the current install version.
class KXGameInstallFlow {
public:
    // Synchronous on the caller's thread; the pipeline adds one extraction thread.
    static KXEngineResult Run(const KXEngineRequest& request, KXDownloadService* service,
                              const KXInstallHooks& hooks = {});
};

// Downloads the packages one after another on the calling thread while one worker
// extracts each downloaded zip into the install path; progress is kept in the version
// folder so an interrupted run resumes.
KXEngineResult RunInstallPipeline(KXDownloadService* service, const KXEngineRequest& request,
                                  const std::wstring& remoteFolder, const std::wstring& versionFolder,
                                  const std::wstring& installVersion, const std::vector<KXInstallPackage>& packages,
                                  const KXInstallHooks& hooks = {});

} // namespace KXEngine
