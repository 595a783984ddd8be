#pragma once

#include <string>

// One queued launcher task, copied by value into and out of the task queues.
struct KXTask {
    // "installGame", "DoGameUpdateAction", "doUpdateGameByPatch", "doUpdateGameByFull",
    // "repairGame", "checkLauncherUpdate" (main queue) or "DoInitGameUpdateAction" (init queue).
    std::string eventName;
    std::string appkey;
    std::string gameName; // for the desktop shortcut
    std::string installPath;
    int createShortcut = 0;
    int autoUpdate = 0;
    int updateType = -1;           // 0 patch update, 1 full update; other values are refused
    bool restoreOnFailure = false; // resource updates: restore the snapshot on failure
    int previousGameStatus = 100;  // reported back when a repair is refused
};
