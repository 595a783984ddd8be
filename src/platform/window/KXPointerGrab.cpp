/*
 * Takes the mouse capture for one window and remembers which, so that releasing leaves alone a
 * capture that has since passed to another window.
 */
#include "platform/window/KXPointerGrab.h"

#include "platform/msg/KXMessageCore.h"
#include "platform/window/KXWindow.h"

bool KXPointerGrab::Acquire(HWND window)
{
    Release();
    if (!IsWindow(window))
        return false;
    SetCapture(window);
    m_window = window;
    return GetCapture() == window;
}

void KXPointerGrab::Release()
{
    if (m_window && GetCapture() == m_window)
        ReleaseCapture();
    m_window = HWND{};
}

// A window that no longer exists counts as outside.
bool KXPointerGrab::IsOutside(HWND window, KXPoint client)
{
    KXRect r;
    if (!GetClientRect(window, &r))
        return true;
    return !r.Contains(client.x, client.y);
}
