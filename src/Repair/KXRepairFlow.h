#pragma once

#include <string>

#include "Engine/KXEngineRequest.h"
#include "Engine/KXEngineTypes.h"
#include "Repair/KXRepairScenario.h"

namespace KXEngine {

class KXDownloadService;

// The four file-list scenarios: compare versions with the server, bring the folder in
// line with the server's list, or check it against the local list offline.
class KXRepairFlow {
public:
    // 17 update needed; 18 up to date; 11 no local list or no version in it; 10 the server
    // version could not be had; 2 cancelled; 19 invalid scenario.
    static KXEngineResult CheckNeeded(KXRepairScenario scenario, const KXEngineRequest& request,
                                      KXDownloadService* service);

    // Synchronises the folder with the server's list and then makes that list the local one.
    // A cancel signalled before the call is honoured: the owner resets the event when it
    // creates the work, not this flow.
    static KXEngineResult Run(KXRepairScenario scenario, const KXEngineRequest& request, KXDownloadService* service);

    // 0; 12 no local list; 1 it cannot be read; 11 it is empty; 5 mismatches; 2 cancelled;
    // 19 invalid scenario.
    static KXEngineResult VerifyLocal(KXRepairScenario scenario, const KXEngineRequest& request);
};

// The request's tempDir when it is set, else the scenario's own root.
std::wstring ResolveTempRoot(const KXEngineRequest& request, const std::wstring& scenarioRoot);

// The versions differ once a byte-order mark and surrounding white space are gone.
bool VersionsDiffer(const std::wstring& local, const std::wstring& server);

// The request without its file and download progress callbacks.
KXEngineRequest CopyRequestWithoutProgress(const KXEngineRequest& request);

} // namespace KXEngine
