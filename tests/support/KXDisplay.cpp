#include "support/KXDisplay.h"

#include <cairo.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/draw/KXImage.h"

#include <X11/Xatom.h>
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

KXSize KXTestScreenSize()
{
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return {};
    const KXSize size{DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy))};
    XCloseDisplay(dpy);
    return size;
}

namespace {

long PidOf(Display* dpy, Window w, Atom pidAtom)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(dpy, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32 && count == 1)
        pid = *reinterpret_cast<long*>(data);
    if (data)
        XFree(data);
    return pid;
}

// Top-level windows are the root's children, or a window manager's frames' children.
void Collect(Display* dpy, Window parent, Atom pidAtom, pid_t pid, int depth, std::vector<KXRect>& out)
{
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, parent, &root, &up, &children, &count))
        return;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable || a.width < 2 || a.height < 2)
            continue;
        if (PidOf(dpy, children[i], pidAtom) == pid) {
            int x = 0, y = 0;
            Window child = 0;
            XTranslateCoordinates(dpy, children[i], root, 0, 0, &x, &y, &child);
            out.push_back({x, y, a.width, a.height});
        } else if (depth < 2) {
            Collect(dpy, children[i], pidAtom, pid, depth + 1, out);
        }
    }
    if (children)
        XFree(children);
}

} // namespace

std::vector<KXRect> KXTestShownWindows(pid_t pid)
{
    std::vector<KXRect> found;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return found;
    Collect(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_WM_PID", False), pid, 0, found);
    XCloseDisplay(dpy);
    return found;
}
