#pragma once

#include "platform/window/KXGeometry.h"
#include "platform/window/KXNotifyIcon.h"

// Top-left corner of the notification-area menu for a click at cursor: moved off the panel
// that holds the tray (null when unknown) by gap pixels, then kept inside the work area.
KXPoint KXSkinTrayPlaceNearTaskbar(KXPoint cursor, KXSize popup, const KXTaskbarPos* taskbar, int gap,
                                   const KXRect& workArea);
