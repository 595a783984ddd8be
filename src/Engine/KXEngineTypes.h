/*
 * Gives the engine and its callers shared numbers for results, work phases and kinds of work, plus
 * two plain records for progress and versions. The numeric values matter: result codes go out as
 * integers in task events, and kinds are passed between methods as int.
 */
#pragma once

#include <cstdint>
#include <string>

namespace KXEngine {

// Result of every engine operation; 17 and 18 are answers of the checks, not failures.
enum class KXEngineResult : int {
    Success = 0,
    FailedFileList = 1,
    Aborted = 2,
    DownloadFailed = 3,
    CopyFailed = 4,
    Md5Failed = 5,
    VersionMismatch = 6,
    InstallFailed = 7,
    UnzipFailed = 8,
    CreateDirFailed = 9,
    ServerVersionFailed = 10,
    // For the launcher and resource checks this counts as an update being due, like 17; the game
    // check accepts only 17.
    LocalVersionFailed = 11,
    ParseLocalVersionFailed = 12,
    ParseServerVersionFailed = 13,
    PatchListFailed = 14,
    PatchFailed = 15,
    InsufficientDiskSpace = 16,
    UpdateNeeded = 17,
    NoUpdateNeeded = 18,
    Unknown = 19,
};

// "Unknown" for 19 and for every value outside 0-18.
const char* KXEngineResultName(int code);
// The cast selects the int overload above; without it the call would resolve to this function
// again.
inline const char* KXEngineResultName(KXEngineResult code)
{
    return KXEngineResultName(static_cast<int>(code));
}

enum class KXEngineWorkPhase : int {
    Repairing = 1,
    InstallChecking = 2,
    InstallManifestReady = 3,
    InstallPipeline = 4,
    PatchChecking = 5,
    PatchDownloading = 6,
    PatchUnzipping = 7,
    PatchApplying = 8,
    PatchCopying = 9,
};

// Argument of DoUpdate, CheckUpdateNeeded and VerifyLocalResources.
enum class KXEngineKind : int {
    Game = 0,
    LauncherUpdate = 1,
    BaseResource = 2,
    GameResource = 3,
};

struct KXDownloadProgress {
    std::wstring appkey;
    int32_t ownerId = 0;
    int64_t bytesDone = 0;
    int64_t bytesTotal = 0;
    int32_t speedBps = 0;
    int32_t reserved1 = 0;
    int32_t reserved2 = 0;
};

struct KXEngineVersionInfo {
    std::wstring localVersion;
    std::wstring serverVersion;
    std::wstring patchFrom;
    std::wstring patchTo;
};

} // namespace KXEngine
