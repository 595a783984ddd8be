#pragma once

#include <memory>

#include "platform/window/KXGeometry.h"
#include "platform/window/KXNativeWindow.h"

class KXNativeEvents;

// The platform table of the window core: one real backend (GTK 3 on X11) and one headless,
// chosen once at start.
class KXWindowBackend {
public:
    virtual ~KXWindowBackend() = default;
    virtual const char* Name() const = 0;
    virtual bool IsHeadless() const = 0;
    virtual std::unique_ptr<KXNativeWindow> CreateNativeWindow(const KXNativeWindowSpec& spec,
                                                               KXNativeEvents* events) = 0;
    // Pixel size of the current display mode.
    virtual KXSize ScreenSize() = 0;
    virtual KXRect WorkArea() = 0;
    virtual KXPoint CursorPos() = 0;
    virtual int Dpi() = 0;
    virtual uint64_t NowMs() = 0;
};
