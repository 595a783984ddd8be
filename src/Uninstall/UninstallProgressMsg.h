#pragma once

#include <string>

#include "platform/msg/KXMsgTypes.h"

// What the uninstall worker tells the uninstall dialog, and how. The worker only posts;
// each record or text it posts is a new heap object that the dialog owns once posted
// (it takes it with KXAdoptPayload); a post that fails frees it.

enum class UninstallState : int {
    START = 0,
    CHECKING = 1,
    UNINSTALLING = 2,
    CLEANUP = 3,
    DONE = 4,
    ABORTED = 5, // refused at checking, or a run that left something it had to remove
};

// wParam: the alert type; lParam: a new std::wstring with the detail, or 0.
inline constexpr UINT WM_UNINSTALL_ALERT = WM_USER + 1003;
// wParam: the flags below; lParam: a new UninstallProgressMsg.
inline constexpr UINT WM_UNINSTALL_PROGRESS = WM_USER + 1006;

// Alert types.
inline constexpr int kUninstallAlertNotFound = 0;
inline constexpr int kUninstallAlertLauncherRunning = 1;
inline constexpr int kUninstallAlertGameRunning = 2;

// Progress flags, combined.
inline constexpr int kUninstallFlagState = 1;
inline constexpr int kUninstallFlagStateProgress = 2;
inline constexpr int kUninstallFlagOverallProgress = 4;
inline constexpr int kUninstallFlagStateText = 8;

struct UninstallProgressMsg {
    int state = 0; // an UninstallState value
    int cur = 0;
    int total = 100;
    int overallCur = 0;
    int overallTotal = 100;
    int overallFlag = 0;
    std::wstring textKey; // a locale key, shown before the detail
    std::wstring detail;
};

// Each does nothing without a window; false when nothing was posted.
bool PostUninstallProgress(HWND window, int flags, const UninstallProgressMsg& record);
// Flag 1 with a fresh record carrying the state.
bool PostUninstallState(HWND window, UninstallState state);
// The detail travels only when it is not empty.
bool PostUninstallAlert(HWND window, int type, const std::wstring& detail);
