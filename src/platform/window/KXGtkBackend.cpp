/*
 * Puts the window layer on GTK 3 over X11: commands come in through the KXNativeWindow methods and
 * go to GTK, while GTK signals come back through static handlers that call KXNativeEvents. A
 * window holds a drawing area that shows the last presented picture, with a fixed container laid
 * over it for native child widgets. m_rect is the shared record of the geometry: commands write
 * it, and the handlers compare against it so that only real moves are reported. KXGtkBackend::Open
 * has to succeed first, as it initialises GTK; the remaining backend methods query the default
 * display.
 */
#include "platform/window/KXGtkBackend.h"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "common/KXStringUtil.h"
#include "platform/draw/KXImage.h"
#include "platform/draw/KXRegion.h"
#include "platform/sync/KXClock.h"
#include "platform/window/KXNativeEvents.h"
#include "platform/window/KXWindowSystem.h"
#include "platform/window/KXWindowTypes.h"

namespace {

// Maps a GDK key symbol to a Windows virtual key, or 0 for a key that is not passed on. Both
// letter cases give the same code, as virtual keys name keys and not characters: GDK_KEY_c and
// GDK_KEY_C both give 'C'.
int KeyvalToVk(guint keyval)
{
    switch (keyval) {
    case GDK_KEY_Escape:
        return VK_ESCAPE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
        return VK_RETURN;
    case GDK_KEY_Tab:
    // Shift+Tab arrives from X11 as its own symbol, yet it is the same key.
    case GDK_KEY_ISO_Left_Tab:
        return VK_TAB;
    case GDK_KEY_BackSpace:
        return VK_BACK;
    case GDK_KEY_space:
        return VK_SPACE;
    case GDK_KEY_Left:
        return VK_LEFT;
    case GDK_KEY_Right:
        return VK_RIGHT;
    case GDK_KEY_Up:
        return VK_UP;
    case GDK_KEY_Down:
        return VK_DOWN;
    case GDK_KEY_Delete:
        return VK_DELETE;
    default:
        break;
    }
    // The F keys are consecutive on both sides, so F5 is VK_F1 + 4.
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12)
        return VK_F1 + static_cast<int>(keyval - GDK_KEY_F1);
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z)
        return 'A' + static_cast<int>(keyval - GDK_KEY_a);
    // For capitals and digits the GDK symbol, the ASCII code and the virtual key are the same
    // number.
    if ((keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) || (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9))
        return static_cast<int>(keyval);
    return 0;
}

// The primary monitor, or the first one when none is marked primary, which X11 allows. Null
// without a display, so callers must check.
GdkMonitor* MainMonitor()
{
    GdkDisplay* d = gdk_display_get_default();
    if (!d)
        return nullptr;
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    return m ? m : gdk_display_get_monitor(d, 0);
}

// The mouse of the default seat, or null when there is no display or seat.
GdkDevice* Pointer()
{
    GdkDisplay* d = gdk_display_get_default();
    GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

// One undecorated top-level window. Its address is the user data of the signal handlers and of the
// drag timer, so it must stay in place while they are connected. The events pointer is not owned
// and is called without a null check.
class GtkNativeWindow : public KXNativeWindow {
public:
    GtkNativeWindow(const KXNativeWindowSpec& spec, KXNativeEvents* events) : m_events(events), m_rect(spec.rect)
    {
        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // Takes a reference of our own, so that m_window remains a valid object until the unref in
        // the destructor, even after GTK has destroyed the widget.
        g_object_ref_sink(m_window);
        GtkWindow* win = GTK_WINDOW(m_window);
        gtk_window_set_decorated(win, FALSE);
        gtk_widget_set_app_paintable(m_window, TRUE);
        // The visual must be chosen before the window is realized. On a screen without an RGBA
        // visual the default one stays and the window is opaque.
        if (spec.perPixelAlpha) {
            if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(m_window)))
                gtk_widget_set_visual(m_window, rgba);
        }
        gtk_window_set_title(win, CStringToUtf8(spec.title).c_str());
        gtk_window_set_skip_taskbar_hint(win, spec.toolWindow);
        gtk_window_set_keep_above(win, spec.topmost);
        // Remembered because Show, Raise and Focus must also refuse to activate such a window
        // later.
        m_noActivate = spec.noActivate;
        if (spec.noActivate) {
            gtk_window_set_accept_focus(win, FALSE);
            gtk_window_set_focus_on_map(win, FALSE);
        }
        gtk_window_set_resizable(win, TRUE);

        m_overlay = gtk_overlay_new();
        m_area = gtk_drawing_area_new();
        gtk_widget_set_can_focus(m_area, TRUE);
        gtk_container_add(GTK_CONTAINER(m_overlay), m_area);
        m_fixed = gtk_fixed_new();
        gtk_overlay_add_overlay(GTK_OVERLAY(m_overlay), m_fixed);
        // The fixed container covers the whole drawing area. Pass-through lets pointer events
        // reach the area wherever no child widget lies.
        gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(m_overlay), m_fixed, TRUE);
        gtk_container_add(GTK_CONTAINER(m_window), m_overlay);

        // GDK delivers just the event kinds asked for; without these masks the handlers connected
        // below would miss input.
        gtk_widget_add_events(m_area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                          GDK_LEAVE_NOTIFY_MASK | GDK_ENTER_NOTIFY_MASK);
        gtk_widget_add_events(m_window,
                              GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK | GDK_STRUCTURE_MASK);
        g_signal_connect(m_area, "draw", G_CALLBACK(&GtkNativeWindow::OnDraw), this);
        g_signal_connect(m_area, "motion-notify-event", G_CALLBACK(&GtkNativeWindow::OnMotion), this);
        g_signal_connect(m_area, "button-press-event", G_CALLBACK(&GtkNativeWindow::OnButton), this);
        g_signal_connect(m_area, "button-release-event", G_CALLBACK(&GtkNativeWindow::OnButton), this);
        g_signal_connect(m_area, "leave-notify-event", G_CALLBACK(&GtkNativeWindow::OnLeave), this);
        g_signal_connect(m_window, "key-press-event", G_CALLBACK(&GtkNativeWindow::OnKey), this);
        g_signal_connect(m_window, "key-release-event", G_CALLBACK(&GtkNativeWindow::OnKey), this);
        g_signal_connect(m_window, "focus-in-event", G_CALLBACK(&GtkNativeWindow::OnFocusIn), this);
        g_signal_connect(m_window, "focus-out-event", G_CALLBACK(&GtkNativeWindow::OnFocusOut), this);
        g_signal_connect(m_window, "configure-event", G_CALLBACK(&GtkNativeWindow::OnConfigure), this);
        g_signal_connect(m_window, "window-state-event", G_CALLBACK(&GtkNativeWindow::OnState), this);
        g_signal_connect(m_window, "delete-event", G_CALLBACK(&GtkNativeWindow::OnDelete), this);
        g_signal_connect(m_window, "grab-broken-event", G_CALLBACK(&GtkNativeWindow::OnGrabBroken), this);
        ApplyGeometry();
        // Shows the contents but not the window itself, which waits for Show.
        gtk_widget_show_all(m_overlay);
    }

    ~GtkNativeWindow() override
    {
        // The timer and the handlers hold this pointer, so they go before the widget does.
        // Otherwise a signal sent during gtk_widget_destroy would call into an object that is
        // being torn down.
        StopDragPoll();
        if (m_grabbed)
            GrabPointer(false);
        g_signal_handlers_disconnect_by_data(m_area, this);
        g_signal_handlers_disconnect_by_data(m_window, this);
        gtk_widget_destroy(m_window);
        // Drops the reference taken in the constructor; it must be the last use of m_window.
        g_object_unref(m_window);
    }

    void SetGeometry(const KXRect& r) override
    {
        m_rect = r;
        ApplyGeometry();
    }
    KXRect Geometry() const override { return m_rect; }

    void Show(bool show, bool activate) override
    {
        if (!show) {
            gtk_widget_hide(m_window);
            return;
        }
        // Has to be set before the window is mapped, since the window manager reads it at that
        // moment.
        gtk_window_set_focus_on_map(GTK_WINDOW(m_window), activate && !m_noActivate);
        // Repeats the position, because a window manager may place a newly mapped window by its
        // own choice.
        ApplyGeometry();
        gtk_widget_show(m_window);
        // Carries the time of the last user input, by which the window manager judges whether the
        // window may take the focus.
        if (activate && !m_noActivate)
            gtk_window_present_with_time(GTK_WINDOW(m_window), m_lastTime);
    }
    void Minimize() override { gtk_window_iconify(GTK_WINDOW(m_window)); }
    void Restore() override
    {
        gtk_window_deiconify(GTK_WINDOW(m_window));
        ApplyGeometry();
    }
    void Raise(bool activate) override
    {
        // There is no GDK window until the widget is realized; raising is skipped until then.
        if (GdkWindow* g = gtk_widget_get_window(m_window))
            gdk_window_raise(g);
        if (activate && !m_noActivate && gtk_widget_get_visible(m_window))
            gtk_window_present_with_time(GTK_WINDOW(m_window), m_lastTime);
    }
    void SetTopmost(bool topmost) override { gtk_window_set_keep_above(GTK_WINDOW(m_window), topmost); }
    void SetOwner(KXNativeWindow* owner) override
    {
        // A null owner, or one of another window class, gives null here and clears the relation.
        auto* o = dynamic_cast<GtkNativeWindow*>(owner);
        gtk_window_set_transient_for(GTK_WINDOW(m_window), o ? GTK_WINDOW(o->m_window) : nullptr);
    }
    void SetToolWindow(bool toolWindow) override { gtk_window_set_skip_taskbar_hint(GTK_WINDOW(m_window), toolWindow); }
    void SetTitle(const std::wstring& title) override
    {
        gtk_window_set_title(GTK_WINDOW(m_window), CStringToUtf8(title).c_str());
    }
    void Present(const KXImage& image) override
    {
        // Painting is deferred: the picture is stored and a redraw queued, and OnDraw uses
        // whatever m_picture holds by then. Two calls before a redraw show just the second
        // picture.
        m_picture = image.Share();
        gtk_widget_queue_draw(m_area);
    }
    void SetShape(const KXRegion* region) override
    {
        // The first call cuts the visible outline and the second the area that takes input, so
        // clicks outside the region go to what lies behind. A null region removes both shapes.
        gtk_widget_shape_combine_region(m_window, region ? region->Native() : nullptr);
        gtk_widget_input_shape_combine_region(m_window, region ? region->Native() : nullptr);
    }
    void BeginMoveDrag(KXPoint local, int button) override
    {
        // GTK wants root coordinates: with the window at 100,50 and a local point of 10,5 it gets
        // 110,55.
        gtk_window_begin_move_drag(GTK_WINDOW(m_window), button, m_rect.x + local.x, m_rect.y + local.y, m_lastTime);
        // A poll left from an earlier drag is removed first, or its id would be lost and two
        // timers would report the end.
        StopDragPoll();
        // The window manager (or GDK's own fallback) owns the drag; it ends when the button is up.
        m_dragPoll = g_timeout_add(15, &GtkNativeWindow::PollDrag, this);
    }
    // Takes or releases the pointer so that a drag outside the window is still reported. Returns
    // whether the request was met; releasing succeeds even when nothing was held, as long as there
    // is a seat.
    bool GrabPointer(bool grab) override
    {
        GdkDisplay* d = gdk_display_get_default();
        GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
        GdkWindow* g = gtk_widget_get_window(m_area);
        if (!seat)
            return false;
        if (!grab) {
            // Ungrabs just a grab this window made, so that one held by another window is left
            // alone.
            if (m_grabbed)
                gdk_seat_ungrab(seat);
            m_grabbed = false;
            return true;
        }
        // A grab needs the area's GDK window, so it fails before the widget is realized.
        if (!g)
            return false;
        m_grabbed = gdk_seat_grab(seat, g, GDK_SEAT_CAPABILITY_ALL_POINTING, TRUE, nullptr, nullptr, nullptr,
                                  nullptr) == GDK_GRAB_SUCCESS;
        return m_grabbed;
    }
    void Focus() override
    {
        if (!m_noActivate && gtk_widget_get_visible(m_window))
            gtk_window_present_with_time(GTK_WINDOW(m_window), m_lastTime);
    }
    void* NativeContainer() override { return m_fixed; }
    bool SetNativeChildGeometry(void* widget, const KXRect& r) override
    {
        GtkWidget* child = static_cast<GtkWidget*>(widget);
        // Also rejects a null pointer.
        if (!GTK_IS_WIDGET(child))
            return false;
        if (gtk_widget_get_parent(child) != m_fixed) {
            // A child that already sits in some other container is refused and left where it is.
            if (gtk_widget_get_parent(child))
                return false;
            gtk_fixed_put(GTK_FIXED(m_fixed), child, r.x, r.y);
        } else {
            gtk_fixed_move(GTK_FIXED(m_fixed), child, r.x, r.y);
        }
        // GTK reads -1 as "natural size", so the size is kept at 1 or more; a rectangle of 0 by 20
        // becomes 1 by 20.
        gtk_widget_set_size_request(child, std::max(r.width, 1), std::max(r.height, 1));
        gtk_widget_show(child);
        return true;
    }

private:
    void ApplyGeometry()
    {
        gtk_window_move(GTK_WINDOW(m_window), m_rect.x, m_rect.y);
        // gtk_window_resize demands positive sizes, so an empty rectangle just moves the window.
        if (m_rect.width > 0 && m_rect.height > 0) {
            // The size request is also the minimum size. It is set before the resize, as a request
            // of 400 left from before would stop the window from shrinking to 200.
            gtk_widget_set_size_request(m_window, m_rect.width, m_rect.height);
            gtk_window_resize(GTK_WINDOW(m_window), m_rect.width, m_rect.height);
        }
    }
    void StopDragPoll()
    {
        if (m_dragPoll) {
            g_source_remove(m_dragPoll);
            m_dragPoll = 0;
        }
    }

    // Runs every 15 ms during a move-drag and keeps going while one of the three main buttons is
    // down. When they are up, or no pointer is found, it reports the final position and then the
    // end of the drag.
    static gboolean PollDrag(gpointer data)
    {
        auto* self = static_cast<GtkNativeWindow*>(data);
        GdkDevice* pointer = Pointer();
        GdkModifierType mask = static_cast<GdkModifierType>(0);
        if (pointer)
            gdk_window_get_device_position(gdk_get_default_root_window(), pointer, nullptr, nullptr, &mask);
        if (pointer && (mask & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)))
            return G_SOURCE_CONTINUE;
        // Cleared before the callbacks, because returning G_SOURCE_REMOVE ends this source. A drag
        // started from a callback can then store its own timer id without this one being removed
        // twice.
        self->m_dragPoll = 0;
        int x = 0;
        int y = 0;
        gtk_window_get_position(GTK_WINDOW(self->m_window), &x, &y);
        // OnConfigure may have reported this position already, in which case there is no second
        // OnMoved.
        if (x != self->m_rect.x || y != self->m_rect.y) {
            self->m_rect.x = x;
            self->m_rect.y = y;
            self->m_events->OnMoved(self->m_rect);
        }
        self->m_events->OnMoveDragEnded();
        return G_SOURCE_REMOVE;
    }

    static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data)
    {
        auto* self = static_cast<GtkNativeWindow*>(data);
        cairo_save(cr);
        // SOURCE replaces the pixels together with their alpha. The default operator would blend a
        // translucent picture over what is already there.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        if (!self->m_picture.IsEmpty())
            cairo_set_source_surface(cr, self->m_picture.Surface(), 0, 0);
        else
            cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        return TRUE;
    }
    static gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer data)
    {
        auto* self = static_cast<GtkNativeWindow*>(data);
        self->m_lastTime = e->time;
        // floor and not a plain cast, as the pointer can be left of or above the window during a
        // grab: -0.5 must become -1, while a cast would give 0.
        self->m_events->OnPointerMove({static_cast<int>(std::floor(e->x)), static_cast<int>(std::floor(e->y))});
        return TRUE;
    }
    static gboolean OnButton(GtkWidget*, GdkEventButton* e, gpointer data)
    {
        auto* self = static_cast<GtkNativeWindow*>(data);
        self->m_lastTime = e->time;
        // GDK sends double and triple presses in addition to the plain press, so passing them on
        // would count a click twice.
        if (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE)
            return TRUE;
        if (e->button < 1 || e->button > 3)
            return TRUE;
        self->m_events->OnButton({static_cast<int>(std::floor(e->x)), static_cast<int>(std::floor(e->y))},
                                 static_cast<int>(e->button), e->type == GDK_BUTTON_PRESS);
        return TRUE;
    }
    static gboolean OnLeave(GtkWidget*, GdkEventCrossing* e, gpointer data)
    {
        auto* self = static_cast<GtkNativeWindow*>(data);
        // Skips crossings caused by a grab starting or ending, and those into a child window,
        // where the pointer has not really left.
        if (e->mode == GDK_CROSSING_NORMAL && e->detail != GDK_NOTIFY_INFERIOR)
            self->m_events->OnPointerLeave();
        return FALSE;
    }
    static gboolean OnKey(GtkWidget*, GdkEventKey* e, gpointer data)
    {
        auto* self = static_cast<GtkNativeWindow*>(data);
        self->m_lastTime = e->time;
        // A native child with the focus (the page's web view) takes every key itself, as the
        // browser's own child window does on Windows: neither the window core's dialog keys
        // nor anything else reach the window then.
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(self->m_window));
        if (focus && focus != self->m_area)
            return FALSE;
        const int vk = KeyvalToVk(e->keyval);
        // FALSE leaves a key without a mapping to GTK's own handling; TRUE below stops that
        // handling for keys we report.
        if (vk == 0)
            return FALSE;
        self->m_events->OnKey(vk, e->type == GDK_KEY_PRESS);
        return TRUE;
    }
    static gboolean OnFocusIn(GtkWidget*, GdkEventFocus*, gpointer data)
    {
        static_cast<GtkNativeWindow*>(data)->m_events->OnFocus(true);
        // FALSE lets GTK go on with its own focus bookkeeping.
        return FALSE;
    }
    static gboolean OnFocusOut(GtkWidget*, GdkEventFocus*, gpointer data)
    {
        static_cast<GtkNativeWindow*>(data)->m_events->OnFocus(false);
        return FALSE;
    }
    static gboolean OnConfigure(GtkWidget* w, GdkEventConfigure* e, gpointer data)
    {
        auto* self = static_cast<GtkNativeWindow*>(data);
        int x = e->x;
        int y = e->y;
        // The root origin replaces the event's coordinates once the window has a GDK window, so
        // the comparison below uses screen positions.
        if (GdkWindow* g = gtk_widget_get_window(w))
            gdk_window_get_root_origin(g, &x, &y);
        // Only the position is taken: the size is what the window core asked for.
        if (x != self->m_rect.x || y != self->m_rect.y) {
            // Stored before the callback, so Geometry already gives the new place inside OnMoved.
            // The echo of our own move compares equal and stays silent: SetGeometry to 100,50 is
            // followed by a configure event for 100,50.
            self->m_rect.x = x;
            self->m_rect.y = y;
            self->m_events->OnMoved(self->m_rect);
        }
        return FALSE;
    }
    static gboolean OnState(GtkWidget*, GdkEventWindowState* e, gpointer data)
    {
        auto* self = static_cast<GtkNativeWindow*>(data);
        // Other state changes, such as focus or keep-above, come through this signal too and are
        // ignored.
        if (e->changed_mask & GDK_WINDOW_STATE_ICONIFIED)
            self->m_events->OnMinimized((e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0);
        return FALSE;
    }
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data)
    {
        static_cast<GtkNativeWindow*>(data)->m_events->OnCloseRequest();
        // TRUE keeps GTK from destroying the window; closing is left to the receiver of
        // OnCloseRequest.
        return TRUE;
    }
    static gboolean OnGrabBroken(GtkWidget*, GdkEvent*, gpointer data)
    {
        auto* self = static_cast<GtkNativeWindow*>(data);
        if (self->m_grabbed) {
            // Cleared first, so that a GrabPointer(false) from the callback does not ungrab a
            // pointer we no longer hold.
            self->m_grabbed = false;
            self->m_events->OnGrabBroken();
        }
        return FALSE;
    }

    KXNativeEvents* m_events;
    KXRect m_rect;
    GtkWidget* m_window = nullptr;
    GtkWidget* m_overlay = nullptr;
    GtkWidget* m_area = nullptr;
    GtkWidget* m_fixed = nullptr;
    KXImage m_picture;
    bool m_noActivate = false;
    bool m_grabbed = false;
    guint m_dragPoll = 0;
    // Time stamp of the latest motion, button or key event. GDK_CURRENT_TIME stands in until the
    // first one.
    guint32 m_lastTime = GDK_CURRENT_TIME;
};

void OnScreenChanged(GdkScreen*, gpointer)
{
    KXWindowSystem::NotifyDisplayChanged();
}

void OnResolutionChanged(GObject*, GParamSpec*, gpointer)
{
    KXWindowSystem::NotifyDpiChanged(KXWindowSystem::Dpi());
}

} // namespace

// Starts GTK on X11 and hooks the screen's change signals. The backend choice has to precede
// gtk_init_check, which opens the display; an unset or empty DISPLAY returns before GTK is
// touched.
std::unique_ptr<KXGtkBackend> KXGtkBackend::Open()
{
    g_setenv("GDK_BACKEND", "x11", TRUE);
    const char* display = g_getenv("DISPLAY");
    if (!display || !*display)
        return nullptr;
    // GDK keeps a copy of the list for good: once per process, also when a display only
    // opens on a later try.
    static std::once_flag once;
    std::call_once(once, [] { gdk_set_allowed_backends("x11"); });
    if (!gtk_init_check(nullptr, nullptr))
        return nullptr;
    GdkDisplay* d = gdk_display_get_default();
    // Confirms that the display really is X11, since the tray and window code relies on X11
    // behaviour.
    if (!d || !GDK_IS_X11_DISPLAY(d))
        return nullptr;
    GdkScreen* screen = gdk_screen_get_default();
    g_signal_connect(screen, "size-changed", G_CALLBACK(OnScreenChanged), nullptr);
    g_signal_connect(screen, "monitors-changed", G_CALLBACK(OnScreenChanged), nullptr);
    g_signal_connect(screen, "notify::resolution", G_CALLBACK(OnResolutionChanged), nullptr);
    return std::unique_ptr<KXGtkBackend>(new KXGtkBackend());
}

KXGtkBackend::~KXGtkBackend() = default;

std::unique_ptr<KXNativeWindow> KXGtkBackend::CreateNativeWindow(const KXNativeWindowSpec& spec, KXNativeEvents* events)
{
    return std::make_unique<GtkNativeWindow>(spec, events);
}

KXSize KXGtkBackend::ScreenSize()
{
    GdkMonitor* m = MainMonitor();
    if (!m)
        return {};
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    const int scale = gdk_monitor_get_scale_factor(m);
    return {g.width * scale, g.height * scale};
}

KXRect KXGtkBackend::WorkArea()
{
    // The work area leaves out the space panels reserve. Without a monitor a default rectangle is
    // returned.
    GdkMonitor* m = MainMonitor();
    if (!m)
        return {};
    GdkRectangle g;
    gdk_monitor_get_workarea(m, &g);
    return {g.x, g.y, g.width, g.height};
}

KXPoint KXGtkBackend::CursorPos()
{
    // The position is in root coordinates; a missing pointer device gives a default point.
    GdkDevice* p = Pointer();
    if (!p)
        return {};
    int x = 0;
    int y = 0;
    gdk_device_get_position(p, nullptr, &x, &y);
    return {x, y};
}

int KXGtkBackend::Dpi()
{
    const double r = gdk_screen_get_resolution(gdk_screen_get_default());
    // GDK reports -1 when no resolution is set, and then the usual 96 applies. Fractions are
    // rounded: 120.4 becomes 120.
    return r > 0 ? static_cast<int>(std::lround(r)) : 96;
}

uint64_t KXGtkBackend::NowMs()
{
    return KXMonotonicMs();
}
