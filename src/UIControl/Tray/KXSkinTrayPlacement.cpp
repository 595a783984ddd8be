/*
 * Starts from the cursor, pushes the popup off the taskbar along one axis only, then clamps both
 * axes to the work area.
 */
#include "UIControl/Tray/KXSkinTrayPlacement.h"

#include <algorithm>

KXPoint KXSkinTrayPlaceNearTaskbar(KXPoint cursor, KXSize popup, const KXTaskbarPos* taskbar, int gap,
                                   const KXRect& workArea)
{
    int x = cursor.x;
    int y = cursor.y;
    if (taskbar) {
        const KXRect& t = taskbar->rect;
        switch (taskbar->edge) {
        case ABE_LEFT:
            if (x < t.Right())
                x = t.Right() + gap;
            break;
        case ABE_TOP:
            if (y < t.Bottom())
                y = t.Bottom() + gap;
            break;
        case ABE_RIGHT:
            if (x + popup.width > t.x)
                x = t.x - gap - popup.width;
            break;
        // Bottom edge and unknown edges. With y 1050, height 200, taskbar top 1040 and gap 8, y
        // becomes 1040 - 8 - 200 = 832.
        default:
            if (y + popup.height > t.y)
                y = t.y - gap - popup.height;
            break;
        }
    }
    if (x + popup.width > workArea.Right())
        x = workArea.Right() - popup.width;
    if (y + popup.height > workArea.Bottom())
        y = workArea.Bottom() - popup.height;
    // These come last so that a popup larger than the work area keeps its top-left corner visible.
    x = std::max(x, workArea.x);
    y = std::max(y, workArea.y);
    return {x, y};
}
