#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

// Display tests run on the X server that scripts/test.sh starts (Xvfb); a run without
// one skips them instead of failing on a missing display.
bool KXTestHasDisplay();

// Folder in the build tree where display tests leave their screenshots for people to look at.
std::filesystem::path KXTestScreenshotDir();

#define KX_REQUIRE_DISPLAY()                                             \
    do {                                                                 \
        if (!KXTestHasDisplay())                                         \
            GTEST_SKIP() << "no X display (run through scripts/test.sh)"; \
    } while (0)
