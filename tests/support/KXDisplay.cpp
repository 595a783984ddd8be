/*
 * Probes for an X server and turns what it shows into a PNG file. The whole-screen overload passes
 * the default screen's size on to the area overload, which reads the pixels through Xlib into a
 * cairo-backed image. The file lands in a folder below the build tree, created when needed.
 */
#include "support/KXDisplay.h"

#include <cairo.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/draw/KXImage.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

bool KXSaveScreenshot(Display* dpy, const char* name, int x, int y, int width, int height)
{
    // Waits until the server has handled the requests queued on this connection, so drawing just
    // issued through it is in the picture.
    XSync(dpy, False);
    XImage* xi = XGetImage(dpy, DefaultRootWindow(dpy), x, y, width, height, AllPlanes, ZPixmap);
    if (!xi)
        return false;
    KXImage shot = KXImage::Create(width, height);
    cairo_surface_t* s = shot.Surface();
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            // Sets the top byte so that the pixel is opaque: 0x00102030 becomes 0xFF102030.
            const uint32_t p = 0xFF000000u | (static_cast<uint32_t>(XGetPixel(xi, col, row)) & 0xFFFFFFu);
            std::memcpy(data + row * stride + col * 4, &p, 4);
        }
    cairo_surface_mark_dirty(s);
    XDestroyImage(xi);
    return shot.SavePng(KXTestScreenshotDir() / name);
}

bool KXSaveScreenshot(Display* dpy, const char* name)
{
    return KXSaveScreenshot(dpy, name, 0, 0, DisplayWidth(dpy, DefaultScreen(dpy)),
                            DisplayHeight(dpy, DefaultScreen(dpy)));
}
