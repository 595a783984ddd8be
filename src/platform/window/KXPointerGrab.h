#pragma once

#include "platform/msg/KXMsgTypes.h"
#include "platform/window/KXGeometry.h"

// Holds the pointer for one window, as pop-up menus do: moves and presses anywhere on the
// screen reach that window in its client coordinates (outside its rectangle for presses
// elsewhere) until the grab is released or broken. Message thread only.
class KXPointerGrab {
public:
    KXPointerGrab() = default;
    ~KXPointerGrab() { Release(); }
    KXPointerGrab(const KXPointerGrab&) = delete;
    KXPointerGrab& operator=(const KXPointerGrab&) = delete;

    // Replaces any grab this object held.
    bool Acquire(HWND window);
    // Lets go when the grab is still this object's.
    void Release();

    // A point in the window's client coordinates lies outside the window.
    static bool IsOutside(HWND window, KXPoint client);

private:
    HWND m_window;
};
