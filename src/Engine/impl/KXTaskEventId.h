#pragma once

#include "platform/msg/KXMsgTypes.h"

// Window messages by which task workers and the task layer report to the window that
// queued the work. Sent synchronously: wParam the UTF-16 application key (std::wstring
// data) or 0, lParam the UTF-8 compact JSON payload; both valid during the call only.
// ResourcesUpdated and LauncherUpdateNeeded from the resource loop are posted with both
// parameters 0. Ids without a name have no sender.
struct KXTaskEventId {
    enum : UINT {
        TaskCancelled = 0x4B01,
        GameRunningPrompt = 0x4B02,
        InstallStarted = 0x4B03,
        InstallVersions = 0x4B04,
        InstallChecking = 0x4B05,
        InstallDownloading = 0x4B06,
        InstallDownloadProgress = 0x4B08,
        InstallPackageProgress = 0x4B09,
        InstallDone = 0x4B0A,
        InstallFailed = 0x4B0B,
        InstallAborted = 0x4B0C,
        UpdateCheckQueued = 0x4B0E,
        UpdateCheckStarted = 0x4B0F,
        UpdateCheckResult = 0x4B10,
        PatchUpdateStarted = 0x4B11,
        UpdateVersions = 0x4B12,
        PatchChecking = 0x4B13,
        PatchDownloading = 0x4B14,
        UpdateDownloadProgress = 0x4B15,
        PatchUnzipping = 0x4B16,
        PatchApplying = 0x4B17,
        PatchCopying = 0x4B18,
        FullUpdateStarted = 0x4B19,
        UpdateFileProgress = 0x4B1A,
        UpdateDone = 0x4B1B,
        UpdateFailed = 0x4B1C,
        UpdateAborted = 0x4B1D,
        RepairStarted = 0x4B1F,
        RepairVersions = 0x4B20,
        RepairFileProgress = 0x4B21,
        RepairSpeed = 0x4B22,
        RepairDone = 0x4B23,
        RepairFailed = 0x4B24,
        RepairAborted = 0x4B25,
        UninstallStarted = 0x4B27,
        UninstallProgress = 0x4B28,
        UninstallRefused = 0x4B29,
        UninstallDone = 0x4B2A,
        ResourceUpdateAttempt = 0x4B2C,
        ResourceFileProgress = 0x4B2D,
        ResourceSpeed = 0x4B2E,
        ResourceUpdateDone = 0x4B2F,
        ResourceUpdateFailed = 0x4B30,
        ResourceRollbackStarted = 0x4B31,
        ResourceRollbackProgress = 0x4B32,
        ResourceVerifyStarted = 0x4B34,
        ResourceVerifyProgress = 0x4B35,
        ResourceVerifyDone = 0x4B36,
        ResourceVerifyFailed = 0x4B37,
        ResourcesUpdated = 0x4B39,
        LauncherUpdateNeeded = 0x4B3A,

        First = TaskCancelled,
        Last = LauncherUpdateNeeded,
    };

    static constexpr bool IsTaskEvent(UINT message) { return message >= First && message <= Last; }
};
