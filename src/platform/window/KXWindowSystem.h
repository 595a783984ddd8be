#pragma once

#include <cstdint>
#include <string>

#include "platform/window/KXGeometry.h"

class KXWindowBackend;

enum class KXWindowBackendKind {
    kAuto,     // headless when KX_HEADLESS=1 asks for it, else GTK on X11
    kGtk,      // GTK on X11 only
    kHeadless, // windows render into images; input, screen and clock come from the caller
};

// Chooses the window backend once per process and answers the screen questions through it.
// Message thread only.
class KXWindowSystem {
public:
    // Chooses the backend; later calls keep the first choice and return whether it matches.
    // False, with no backend chosen, when GTK is wanted and no X display opens: a program
    // then says so and ends rather than run without a window anyone sees.
    static bool Initialize(KXWindowBackendKind kind = KXWindowBackendKind::kAuto);
    static bool IsInitialized();
    // Why kAuto would fail, without choosing anything (a quick connection to the X server
    // that is closed at once); empty when it would not.
    static std::string DisplayProblem();
    // For a program started for a person: Initialize(kAuto). When no display opens it
    // prints why on stderr under the program's name and logs it; false, and the program
    // ends with a non-zero status.
    static bool InitializeForProgram(const char* program);
    // The same check without choosing a backend, for a program that may hand over to
    // another process before it shows a window.
    static bool CheckDisplayForProgram(const char* program);
    // The chosen backend, choosing kAuto on first use; code that never chose gets the
    // headless backend when no display opens (logged).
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
