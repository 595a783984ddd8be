#pragma once

// The values of a game's gameStatus, in the my-games entries and in the game keys.
// The page reads them as plain integers.
enum class KXGameStatus : int {
    Preordered = 1,   // not released yet; also what a game key without a status shows
    NotInstalled = 2, // install failed, or the executable is missing
    Running = 3,
    UpdateChecking = 4,
    Updating = 5,
    Installing = 6,
    Repairing = 7,
    UpdateNeeded = 8, // found without auto-update, or an update failed
    Uninstalling = 9,
    InstallQueued = 10,
    RepairQueued = 11,
    UpdateQueued = 12,
    UpdateCheckQueued = 13,
    Ready = 100, // installed and idle
};
