#pragma once

#include <cstdint>

#include "platform/window/KXGeometry.h"

class KXWindowBackend;

enum class KXWindowBackendKind {
    kAuto,     // GTK on X11, headless when KX_HEADLESS=1 or there is no display
    kGtk,      // GTK on X11 only (falls back to headless when no display opens)
    kHeadless, // windows render into images; input, screen and clock come from the caller
};

// Chooses the window backend once per process and answers the screen questions through it.
// Message thread only.
class KXWindowSystem {
public:
    // Chooses the backend; later calls keep the first choice and return whether it matches.
    static bool Initialize(KXWindowBackendKind kind = KXWindowBackendKind::kAuto);
    static bool IsInitialized();
    // The chosen backend, choosing kAuto on first use.
    static KXWindowBackend& Backend();
    static bool IsHeadless();

    static KXSize ScreenSize();
    static KXRect WorkArea();
    static KXPoint CursorPos();
    static int Dpi();
    // Milliseconds of the backend's clock (the test's clock when headless).
    static uint64_t NowMs();

    // Backends report screen changes; every top-level window hears WM_DISPLAYCHANGE or
    // WM_DPICHANGED.
    static void NotifyDisplayChanged();
    static void NotifyDpiChanged(int dpi);
};
