// A small XEmbed system-tray host for the display tests: it owns the tray manager
// selection of screen 0, shows a panel along the bottom edge and docks every icon that
// asks, right to left. Prints "ready" once it owns the selection; ends when it loses it.
// With --ignore-first-dock it drops the first dock request, as a host busy starting might.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kPanelHeight = 32;
constexpr int kIconSize = 24;
constexpr long kRequestDock = 0;
constexpr long kEmbeddedNotify = 0;

void SendClient(Display* d, Window to, Atom type, long a, long b, long c, long e, long f, long mask)
{
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = to;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = a;
    ev.xclient.data.l[1] = b;
    ev.xclient.data.l[2] = c;
    ev.xclient.data.l[3] = e;
    ev.xclient.data.l[4] = f;
    XSendEvent(d, to, False, mask, &ev);
}

} // namespace

int main(int argc, char** argv)
{
    bool ignoreNext = argc > 1 && std::strcmp(argv[1], "--ignore-first-dock") == 0;
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return 1;
    const int screen = DefaultScreen(d);
    const Window root = RootWindow(d, screen);
    const int width = DisplayWidth(d, screen);
    const int height = DisplayHeight(d, screen);

    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = 0x2B2F36;
    const Window panel = XCreateWindow(d, root, 0, height - kPanelHeight, width, kPanelHeight, 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XSelectInput(d, panel, SubstructureNotifyMask | StructureNotifyMask);

    const Atom selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
    const Atom opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
    const Atom manager = XInternAtom(d, "MANAGER", False);
    const Atom xembed = XInternAtom(d, "_XEMBED", False);
    const Atom orientation = XInternAtom(d, "_NET_SYSTEM_TRAY_ORIENTATION", False);
    const Atom visualAtom = XInternAtom(d, "_NET_SYSTEM_TRAY_VISUAL", False);
    long horizontal = 0;
    XChangeProperty(d, panel, orientation, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&horizontal), 1);
    long visual = static_cast<long>(XVisualIDFromVisual(DefaultVisual(d, screen)));
    XChangeProperty(d, panel, visualAtom, XA_VISUALID, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&visual),
                    1);
    XMapRaised(d, panel);

    XSetSelectionOwner(d, selection, panel, CurrentTime);
    if (XGetSelectionOwner(d, selection) != panel)
        return 2;
    SendClient(d, root, manager, CurrentTime, static_cast<long>(selection), static_cast<long>(panel), 0, 0,
               StructureNotifyMask);
    XFlush(d);
    std::printf("ready\n");
    std::fflush(stdout);

    int docked = 0;
    for (;;) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == SelectionClear)
            break;
        if (ev.type != ClientMessage || ev.xclient.message_type != opcode || ev.xclient.data.l[1] != kRequestDock)
            continue;
        const Window icon = static_cast<Window>(ev.xclient.data.l[2]);
        if (ignoreNext) {
            ignoreNext = false;
            continue;
        }
        ++docked;
        const int x = width - 4 - docked * (kIconSize + 4);
        XSelectInput(d, icon, StructureNotifyMask);
        // Should this host end, the icon goes back to the root window instead of dying with it.
        XAddToSaveSet(d, icon);
        XReparentWindow(d, icon, panel, x, (kPanelHeight - kIconSize) / 2);
        XResizeWindow(d, icon, kIconSize, kIconSize);
        SendClient(d, icon, xembed, CurrentTime, kEmbeddedNotify, 0, static_cast<long>(panel), 0, NoEventMask);
        XMapRaised(d, icon);
        XFlush(d);
    }
    XCloseDisplay(d);
    return 0;
}
