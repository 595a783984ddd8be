#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/window/KXGeometry.h"

// Display tests run on the X server that scripts/test.sh starts (Xvfb); a run without
// one skips them instead of failing on a missing display.
bool KXTestHasDisplay();

// Folder in the build tree where display tests leave their screenshots for people to look at.
std::filesystem::path KXTestScreenshotDir();

struct _XDisplay; // Xlib's Display, kept out of this header: its macros clash with others

// Saves what the X server shows in the area (the whole screen without one) as a PNG named
// name in KXTestScreenshotDir(); false when the screen could not be read or written.
bool KXSaveScreenshot(_XDisplay* dpy, const char* name, int x, int y, int width, int height);
bool KXSaveScreenshot(_XDisplay* dpy, const char* name);

// The size of the test display's screen; zero without a display.
KXSize KXTestScreenSize();

// The shown windows of a process (by their _NET_WM_PID), where the screen shows them,
// topmost last.
std::vector<KXRect> KXTestShownWindows(pid_t pid);

#define KX_REQUIRE_DISPLAY()                                                                                           \
    do {                                                                                                               \
        if (!KXTestHasDisplay())                                                                                       \
            GTEST_SKIP() << "no X display (run through scripts/test.sh)";                                              \
    } while (0)
