#include "support/KXDisplay.h"

#include <cstdlib>

#include <X11/Xlib.h>

bool KXTestHasDisplay()
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return false;
    Display* d = XOpenDisplay(name);
    if (!d)
        return false;
    XCloseDisplay(d);
    return true;
}

std::filesystem::path KXTestScreenshotDir()
{
    std::filesystem::path dir = std::filesystem::path(KX_TEST_BINARY_ROOT) / "screenshots";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}
