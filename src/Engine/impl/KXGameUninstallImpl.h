#pragma once

#include <functional>
#include <string>

#include <json/json.h>

#include "Engine/KXEngineTypes.h"
#include "platform/msg/KXMsgTypes.h"

// Removes one installed game, synchronously on the caller's thread: the files its
// gameinfo.ini lists (and that file), the folders those files leave empty and then the
// install folder when it is empty, the launcher's shortcuts of the game, the launcher's
// temporary folders of the game, and its my-games entry and registry key. Refused while
// the game runs. Reports by task events to notifyWindow; takes no work lock.
//
// Only what the game's own list names is deleted, and only inside the install folder: a
// listed path must be relative without "." or ".." parts and must not pass through a
// link; an install folder that is the root, the home folder or holds the launcher is not
// touched. Files nobody listed stay, with their folders.
class KXGameUninstallImpl {
public:
    KXGameUninstallImpl() = default;

    // 0 done; 1 (FailedFileList) done but the game's files were left because its
    // gameinfo.ini was missing or unusable; 2 refused because the game runs; 19 a key that
    // is empty or not decimal digits.
    KXEngine::KXEngineResult Run();

    std::wstring appkey;
    HWND notifyWindow;
    // The page's parameters, kept for the caller.
    Json::Value params;
    // Sent back when the uninstall is refused.
    int previousGameStatus = 100;
    std::function<bool(const std::wstring& appkey)> isGameRunning;
};
