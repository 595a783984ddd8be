#pragma once

#include <string>

#include "platform/window/KXGeometry.h"

class KXImage;
class KXRegion;

// How a native top-level window is asked for.
struct KXNativeWindowSpec {
    KXRect rect;
    std::wstring title;
    bool perPixelAlpha = false;
    bool topmost = false;
    bool toolWindow = false;
    bool noActivate = false;
};

// One native window of a backend. The window core composes what it shows.
class KXNativeWindow {
public:
    virtual ~KXNativeWindow() = default;
    virtual void SetGeometry(const KXRect& screenRect) = 0;
    virtual KXRect Geometry() const = 0;
    virtual void Show(bool show, bool activate) = 0;
    virtual void Minimize() = 0;
    virtual void Restore() = 0;
    virtual void Raise(bool activate) = 0;
    virtual void SetTopmost(bool topmost) = 0;
    virtual void SetTitle(const std::wstring& title) = 0;
    // Keeps this window above its owner (null: none).
    virtual void SetOwner(KXNativeWindow* owner) = 0;
    // Listed in the taskbar or not.
    virtual void SetToolWindow(bool toolWindow) = 0;
    // The composed picture, the window's size; alpha per pixel when asked at creation. The
    // picture is finished: keep a shared handle, nobody draws into it any more.
    virtual void Present(const KXImage& image) = 0;
    // The visible and clickable shape; null for the whole rectangle.
    virtual void SetShape(const KXRegion* region) = 0;
    virtual void BeginMoveDrag(KXPoint local, int button) = 0;
    virtual bool GrabPointer(bool grab) = 0;
    virtual void Focus() = 0;
    // A container for native child widgets (GtkWidget* in the GTK backend, else null).
    virtual void* NativeContainer() = 0;
    virtual bool SetNativeChildGeometry(void* widget, const KXRect& rect) = 0;
};
