#pragma once

#include <cstdint>

#include "platform/window/KXGeometry.h"

// What a backend reports about one native (top-level) window to the window core. Points
// are relative to the native window's top-left corner.
class KXNativeEvents {
public:
    virtual ~KXNativeEvents() = default;
    virtual void OnPointerMove(KXPoint local) = 0;
    // button: 1 left, 2 middle, 3 right.
    virtual void OnButton(KXPoint local, int button, bool down) = 0;
    virtual void OnPointerLeave() = 0;
    // vk: a virtual-key code.
    virtual void OnKey(int vk, bool down) = 0;
    virtual void OnFocus(bool focused) = 0;
    // The window manager (or a move-drag) placed the window.
    virtual void OnMoved(KXRect screenRect) = 0;
    virtual void OnMinimized(bool minimized) = 0;
    virtual void OnMoveDragEnded() = 0;
    virtual void OnCloseRequest() = 0;
    // The capture grab was broken by someone else.
    virtual void OnGrabBroken() = 0;
};
