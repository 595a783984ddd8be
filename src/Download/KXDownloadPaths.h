#pragma once

#include <string>

#include "Engine/KXEngineRequest.h"

namespace KXEngine {

// Where the engine keeps the files it is still downloading.
class KXDownloadPaths {
public:
    // tempDir without trailing separators, or the system temporary folder + "KXEngine".
    static std::wstring GetEngineRoot(const std::wstring& tempDir);

    // root/<appkey>/download; a blank appkey is "_default". Empty for an appkey that is
    // not a plain folder name (it would lead outside the root).
    static std::wstring GetDownloadDir(const std::wstring& appkey, const std::wstring& tempDir);

    // The download folder + "~Mo.temp." + the file name of localPath ("download.bin"
    // when it has none). Empty when there is no download folder.
    static std::wstring GetTempFilePath(const KXEngineRequest& request, const std::wstring& localPath);

    // Creates the folders that will hold path; logs and fails for an empty path.
    static bool EnsureDirectoryForFile(const std::wstring& path);
};

} // namespace KXEngine
