/*
 * Finds a process's main window on the X11 desktop and brings it to the front. Each public call
 * creates one XSession, which holds a process-wide lock, a connection and a temporary error
 * handler until it ends; the helpers borrow that session. Sessions must not be nested on one
 * thread, because the mutex is not recursive. With a window manager the code relies on its root
 * properties and a client message; without one it walks the root's children and sets the focus
 * itself.
 */
#include "platform/shell/KXDesktopWindowActivation.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// The few Xlib entry points we use, resolved from libX11 at run time.
struct XApi {
    void* lib = nullptr;
    decltype(&XOpenDisplay) openDisplay = nullptr;
    decltype(&XCloseDisplay) closeDisplay = nullptr;
    decltype(&XDefaultRootWindow) defaultRoot = nullptr;
    decltype(&XInternAtom) internAtom = nullptr;
    decltype(&XGetWindowProperty) getProperty = nullptr;
    decltype(&XFree) free = nullptr;
    decltype(&XQueryTree) queryTree = nullptr;
    decltype(&XGetWindowAttributes) getAttributes = nullptr;
    decltype(&XGetTransientForHint) getTransientFor = nullptr;
    decltype(&XMapRaised) mapRaised = nullptr;
    decltype(&XRaiseWindow) raise = nullptr;
    decltype(&XSendEvent) sendEvent = nullptr;
    decltype(&XSetInputFocus) setInputFocus = nullptr;
    decltype(&XSync) sync = nullptr;
    decltype(&XSetErrorHandler) setErrorHandler = nullptr;

    // lib is set last, after every symbol has been resolved, so a true result vouches for all the
    // function pointers.
    bool ok() const { return lib != nullptr; }
};

template <typename T>
bool Resolve(void* lib, const char* name, T& out)
{
    out = reinterpret_cast<T>(dlsym(lib, name));
    return out != nullptr;
}

// Loads the library once, even with several threads calling. A failure is remembered as well: one
// missing symbol gives an empty XApi for the rest of the process.
const XApi& Api()
{
    static const XApi api = [] {
        XApi a;
        void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return a;
        const bool all = Resolve(lib, "XOpenDisplay", a.openDisplay) && Resolve(lib, "XCloseDisplay", a.closeDisplay) &&
                         Resolve(lib, "XDefaultRootWindow", a.defaultRoot) &&
                         Resolve(lib, "XInternAtom", a.internAtom) &&
                         Resolve(lib, "XGetWindowProperty", a.getProperty) && Resolve(lib, "XFree", a.free) &&
                         Resolve(lib, "XQueryTree", a.queryTree) &&
                         Resolve(lib, "XGetWindowAttributes", a.getAttributes) &&
                         Resolve(lib, "XGetTransientForHint", a.getTransientFor) &&
                         Resolve(lib, "XMapRaised", a.mapRaised) && Resolve(lib, "XRaiseWindow", a.raise) &&
                         Resolve(lib, "XSendEvent", a.sendEvent) && Resolve(lib, "XSetInputFocus", a.setInputFocus) &&
                         Resolve(lib, "XSync", a.sync) && Resolve(lib, "XSetErrorHandler", a.setErrorHandler);
        if (!all) {
            dlclose(lib);
            return XApi{};
        }
        a.lib = lib;
        return a;
    }();
    return api;
}

int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// One private connection per call. The error handler is process-wide, so calls are
// serialised and a vanished window (BadWindow) is ignored instead of ending the process.
class XSession {
public:
    // Takes the lock before touching the error handler. Without the library or a display,
    // m_display stays null; callers must check display() before using atom() or longs(), which
    // call through the XApi pointers.
    XSession() : m_lock(Mutex())
    {
        const XApi& x = Api();
        if (!x.ok())
            return;
        m_display = x.openDisplay(nullptr);
        if (m_display)
            m_previous = x.setErrorHandler(IgnoreXError);
    }
    ~XSession()
    {
        if (!m_display)
            return;
        const XApi& x = Api();
        // Xlib buffers requests and errors arrive late. The sync brings them in while IgnoreXError
        // is still installed; otherwise they would reach the previous handler.
        x.sync(m_display, False);
        x.setErrorHandler(m_previous);
        x.closeDisplay(m_display);
    }
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    Display* display() const { return m_display; }
    Atom atom(const char* name) const { return Api().internAtom(m_display, name, False); }

    // The 32-bit items of a property (longs, windows or atoms).
    std::vector<unsigned long> longs(Window w, Atom property, Atom type) const
    {
        std::vector<unsigned long> out;
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // The length counts 32-bit units, so at most 4096 items are read. A missing property or
        // one of another type gives an empty result.
        if (Api().getProperty(m_display, w, property, 0, 4096, False, type, &actualType, &format, &count, &after,
                              &data) == Success &&
            data) {
            if (format == 32) {
                // Xlib hands over format 32 items as C longs, even where a long has 64 bits, so
                // reading them as uint32_t would be wrong.
                const auto* items = reinterpret_cast<const unsigned long*>(data);
                out.assign(items, items + count);
            }
            Api().free(data);
        }
        return out;
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex m;
        return m;
    }

    std::lock_guard<std::mutex> m_lock;
    Display* m_display = nullptr;
    XErrorHandler m_previous = nullptr;
};

// Checks both conventions: the ICCCM WM_STATE property and the EWMH hidden state. WM_STATE has its
// own property type, hence AnyPropertyType.
bool IsMinimised(const XSession& s, Window w)
{
    const auto state = s.longs(w, s.atom("WM_STATE"), AnyPropertyType);
    if (!state.empty() && state[0] == IconicState)
        return true;
    const Atom hidden = s.atom("_NET_WM_STATE_HIDDEN");
    for (unsigned long a : s.longs(w, s.atom("_NET_WM_STATE"), XA_ATOM)) {
        if (a == hidden)
            return true;
    }
    return false;
}

bool HasWindowManager(const XSession& s, Window root)
{
    return !s.longs(root, s.atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW).empty();
}

} // namespace

bool KXDesktopHasDisplay()
{
    XSession s;
    return s.display() != nullptr;
}

namespace {

// Returns the first candidate that passes all tests. Windows without _NET_WM_PID cannot be matched
// and are skipped.
bool FindWindowOf(const XSession& s, pid_t pid, unsigned long& window)
{
    window = 0;
    if (!s.display() || pid <= 0)
        return false;
    const XApi& x = Api();
    Display* d = s.display();
    const Window root = x.defaultRoot(d);

    std::vector<unsigned long> candidates = s.longs(root, s.atom("_NET_CLIENT_LIST"), XA_WINDOW);
    // An empty client list is treated like no window manager: the direct children of the root are
    // tried instead.
    const bool managed = !candidates.empty();
    if (!managed) {
        Window rootOut = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (x.queryTree(d, root, &rootOut, &parent, &children, &count) && children) {
            candidates.assign(children, children + count);
            x.free(children);
        }
    }
    const Atom pidAtom = s.atom("_NET_WM_PID");
    for (unsigned long w : candidates) {
        const auto owner = s.longs(w, pidAtom, XA_CARDINAL);
        if (owner.empty() || static_cast<pid_t>(owner[0]) != pid)
            continue;
        XWindowAttributes attrs;
        // The window may have vanished since it was listed, in which case the call fails.
        // Override-redirect windows are typically menus and tooltips, and InputOnly ones show
        // nothing.
        if (!x.getAttributes(d, w, &attrs) || attrs.c_class == InputOnly || attrs.override_redirect)
            continue;
        // Shown, or minimised: a withdrawn (hidden) window does not count.
        if (!managed && attrs.map_state != IsViewable && !IsMinimised(s, w))
            continue;
        Window transientFor = 0;
        // Skips dialogs that belong to another window, so that the main window is the one found.
        if (x.getTransientFor(d, w, &transientFor) && transientFor != 0)
            continue;
        window = w;
        return true;
    }
    return false;
}

// True means that the window existed and the requests were sent, not that the window manager
// granted them.
bool Activate(const XSession& s, unsigned long window)
{
    if (window == 0 || !s.display())
        return false;
    const XApi& x = Api();
    Display* d = s.display();
    XWindowAttributes attrs;
    if (!x.getAttributes(d, window, &attrs))
        return false;
    if (attrs.map_state != IsViewable || IsMinimised(s, window))
        x.mapRaised(d, window);
    else
        x.raise(d, window);

    const Window root = x.defaultRoot(d);
    if (HasWindowManager(s, root)) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = s.atom("_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // a pager-like request: honoured over focus-stealing rules
        event.xclient.data.l[1] = CurrentTime;
        // Sent to the root with these masks because that is where a window manager listens for
        // such requests.
        x.sendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        // The map request must be processed before the state is read again: setting the focus to a
        // window that is not viewable is a BadMatch error.
        x.sync(d, False);
        if (x.getAttributes(d, window, &attrs) && attrs.map_state == IsViewable)
            x.setInputFocus(d, window, RevertToParent, CurrentTime);
    }
    x.sync(d, False);
    return true;
}

} // namespace

bool KXActivateDesktopWindow(unsigned long window)
{
    XSession s;
    return Activate(s, window);
}

KXRaiseResult KXRaiseProcessWindow(pid_t pid)
{
    XSession s;
    if (!s.display())
        return KXRaiseResult::kNoDisplay;
    unsigned long window = 0;
    if (!FindWindowOf(s, pid, window))
        return KXRaiseResult::kNoWindow;
    // The window can disappear between the two steps; that too is reported as kNoWindow.
    return Activate(s, window) ? KXRaiseResult::kRaised : KXRaiseResult::kNoWindow;
}
