#pragma once

#include <string>

#include "Engine/KXEngineRequest.h"
#include "Engine/KXEngineTypes.h"

namespace KXEngine {

class KXDownloadService;

// Brings a game from its installed version to the server's version through the chain of
// patch steps. Both operations run on the calling thread.
class KXGamePatchFlow {
public:
    // 17 UpdateNeeded, 18 NoUpdateNeeded, or a failure (10, 11, 13, 19, 2).
    static KXEngineResult CheckNeeded(const KXEngineRequest& request, KXDownloadService* service);

    // 0 when the game is at the server version afterwards, else a failure. A cancel
    // signalled before the call is honoured: the run stops before its first download.
    static KXEngineResult Run(const KXEngineRequest& request, KXDownloadService* service);

    // Downloads AutoPatch.ini into the temp root and reads its VersionNow: 0, 2, 10
    // (not downloaded) or 13 (no value).
    static KXEngineResult FetchPatchServerVersion(const KXEngineRequest& request, KXDownloadService* service,
                                                  const std::wstring& tempRoot, std::wstring& serverVersion);

    // The request's tempDir, else temp_game_patch/<appkey> below the current folder.
    static std::wstring GetTempRoot(const KXEngineRequest& request);
};

} // namespace KXEngine
