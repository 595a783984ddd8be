#pragma once

#include "platform/msg/KXMsgTypes.h"

// What the update worker and the engine callbacks post to the update dialog.
inline constexpr UINT WM_KXUPDATE_SPEED = WM_USER + 1002;      // wParam bytes per second
inline constexpr UINT WM_KXUPDATE_STARTED = WM_USER + 1003;    // the update begins
inline constexpr UINT WM_KXUPDATE_NOT_NEEDED = WM_USER + 1004; // the launcher is up to date
// wParam the engine result; lParam 1 when the launcher folder could not be put back as it
// was (no launcher may be started from it), else 0.
inline constexpr UINT WM_KXUPDATE_FINISHED = WM_USER + 1005;
inline constexpr UINT WM_KXUPDATE_PROGRESS = WM_USER + 1006; // wParam files done, lParam total
