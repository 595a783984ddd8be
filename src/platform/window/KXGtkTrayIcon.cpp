/*
 * Shows a tray icon through GtkStatusIcon and brings it back when a tray manager turns up later. A
 * filter on the X root window spots the manager's announcement and starts a one-second timer; if
 * the icon is still not docked by then, it is destroyed and created anew. The picture and the tip
 * are therefore kept in members, from which CreateStatusIcon rebuilds the icon. Clicks and docking
 * changes go to the KXTrayIconEvents receiver, which may be null.
 */
#include "platform/window/KXGtkTrayIcon.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

#include <string>

#include "common/KXLog.h"
#include "common/KXStringUtil.h"
#include "platform/draw/KXImage.h"

// GtkStatusIcon is the only X11 tray client GTK 3 has; its deprecation does not matter here.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace {

// The caller owns the returned pixbuf. An empty image gives null.
GdkPixbuf* PixbufOf(const KXImage& image)
{
    if (image.IsEmpty())
        return nullptr;
    return gdk_pixbuf_get_from_surface(image.Surface(), 0, 0, image.Width(), image.Height());
}

gboolean OnButton(GtkStatusIcon*, GdkEventButton* e, gpointer data)
{
    auto* events = static_cast<KXTrayIconEvents*>(data);
    if (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE)
        return TRUE; // double and triple presses come as plain presses too
    // Root coordinates are passed, since the icon lies in the panel's window and not in one of
    // ours.
    if (events)
        events->OnTrayButton(static_cast<int>(e->button), e->type == GDK_BUTTON_PRESS,
                             {static_cast<int>(e->x_root), static_cast<int>(e->y_root)});
    return TRUE;
}

// Tray managers announce themselves with a MANAGER client message on the root window.
GdkFilterReturn RootFilter(GdkXEvent* xevent, GdkEvent*, gpointer data)
{
    auto* self = static_cast<KXGtkTrayIcon*>(data);
    const XEvent* x = static_cast<const XEvent*>(xevent);
    // For a MANAGER message, l[1] names the selection that was taken.
    if (x->type == ClientMessage && self->IsManagerMessage(x->xclient.message_type, x->xclient.data.l[1]))
        self->OnManagerAnnounced();
    // The event is passed on in every case, because GTK's own tray code needs the same message.
    return GDK_FILTER_CONTINUE;
}

} // namespace

KXGtkTrayIcon::KXGtkTrayIcon(const KXImage& image, KXTrayIconEvents* events) : m_events(events)
{
    m_pixbuf = PixbufOf(image);
    GdkDisplay* d = gdk_display_get_default();
    if (d && GDK_IS_X11_DISPLAY(d)) {
        Display* x = GDK_DISPLAY_XDISPLAY(d);
        // Each X screen has its own tray selection; for screen 0 the name is _NET_SYSTEM_TRAY_S0.
        const std::string sel = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
        m_selectionAtom = XInternAtom(x, sel.c_str(), False);
        m_managerAtom = XInternAtom(x, "MANAGER", False);
        GdkWindow* root = gdk_get_default_root_window();
        // MANAGER messages go to clients that selected structure events on the root. The bit is
        // added to the present mask so that events GDK already listens for are kept.
        gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_STRUCTURE_MASK));
        gdk_window_add_filter(root, RootFilter, this);
    }
    CreateStatusIcon();
}

KXGtkTrayIcon::~KXGtkTrayIcon()
{
    // The timer and the root filter both hold this pointer, so they are removed before anything
    // else is released.
    if (m_recheck)
        g_source_remove(m_recheck);
    if (GdkDisplay* d = gdk_display_get_default(); d && GDK_IS_X11_DISPLAY(d))
        gdk_window_remove_filter(gdk_get_default_root_window(), RootFilter, this);
    DestroyStatusIcon();
    if (m_pixbuf)
        g_object_unref(m_pixbuf);
}

void KXGtkTrayIcon::CreateStatusIcon()
{
    // Overwrites m_icon, so a former icon must have gone through DestroyStatusIcon first.
    m_icon = m_pixbuf ? gtk_status_icon_new_from_pixbuf(m_pixbuf) : gtk_status_icon_new();
    if (!m_tip.empty())
        gtk_status_icon_set_tooltip_text(m_icon, m_tip.c_str());
    g_signal_connect(m_icon, "button-press-event", G_CALLBACK(OnButton), m_events);
    g_signal_connect(m_icon, "button-release-event", G_CALLBACK(OnButton), m_events);
    g_signal_connect(m_icon, "notify::embedded", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                         auto* self = static_cast<KXGtkTrayIcon*>(data);
                         const bool now = self->IsEmbedded();
                         // The property can be notified without a change of value; m_embedded
                         // filters that, so the receiver hears of real transitions.
                         if (now == self->m_embedded)
                             return;
                         self->m_embedded = now;
                         if (self->m_events)
                             self->m_events->OnTrayEmbedded(now);
                     }),
                     this);
    gtk_status_icon_set_visible(m_icon, TRUE);
}

void KXGtkTrayIcon::DestroyStatusIcon()
{
    if (!m_icon)
        return;
    // The handlers were connected with two different data pointers, so it takes two calls to
    // remove them. This happens before hiding, which could otherwise report a docking change.
    g_signal_handlers_disconnect_by_data(m_icon, m_events);
    g_signal_handlers_disconnect_by_data(m_icon, this);
    gtk_status_icon_set_visible(m_icon, FALSE);
    g_object_unref(m_icon);
    // Lets the other methods, and a second call of this one, see that there is no icon.
    m_icon = nullptr;
}

void KXGtkTrayIcon::OnManagerAnnounced()
{
    // GTK docks again on its own as a rule; should it miss the new manager, a fresh icon
    // asks it directly.
    if (m_recheck)
        return;
    m_recheck = g_timeout_add(
        1000,
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<KXGtkTrayIcon*>(data);
            // The source ends when this function returns, so the destructor must not find its id
            // any more.
            self->m_recheck = 0;
            // Checked again now, as GTK may have docked in the meantime or the manager may be
            // gone.
            if (!self->IsEmbedded() && self->HasManager()) {
                KX_LOG_INFO("tray manager appeared, docking the icon again");
                self->DestroyStatusIcon();
                self->CreateStatusIcon();
            }
            return G_SOURCE_REMOVE;
        },
        this);
}

bool KXGtkTrayIcon::IsManagerMessage(unsigned long type, long selection) const
{
    // Managers of other selections announce themselves with the same message type, so the
    // selection must match as well.
    return m_managerAtom && type == m_managerAtom && static_cast<unsigned long>(selection) == m_selectionAtom;
}

bool KXGtkTrayIcon::HasManager() const
{
    GdkDisplay* d = gdk_display_get_default();
    if (!d || !GDK_IS_X11_DISPLAY(d) || !m_selectionAtom)
        return false;
    // A tray manager is running exactly while some window owns the tray selection.
    return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(d), m_selectionAtom) != None;
}

void KXGtkTrayIcon::SetImage(const KXImage& image)
{
    // An empty image changes nothing and the former picture stays. The new pixbuf is made before
    // the old one is released.
    if (GdkPixbuf* p = PixbufOf(image)) {
        if (m_pixbuf)
            g_object_unref(m_pixbuf);
        m_pixbuf = p;
        if (m_icon)
            gtk_status_icon_set_from_pixbuf(m_icon, m_pixbuf);
    }
}

void KXGtkTrayIcon::SetTip(const std::wstring& tip)
{
    // Stored even without an icon, as CreateStatusIcon applies it to the next one.
    m_tip = CStringToUtf8(tip);
    // Null removes the tooltip.
    if (m_icon)
        gtk_status_icon_set_tooltip_text(m_icon, m_tip.empty() ? nullptr : m_tip.c_str());
}

bool KXGtkTrayIcon::IsEmbedded() const
{
    return m_icon && gtk_status_icon_is_embedded(m_icon);
}

KXRect KXGtkTrayIcon::Geometry() const
{
    GdkRectangle area{};
    GtkOrientation o;
    // The geometry means something only while the icon is docked; otherwise an empty-initialised
    // rectangle is returned.
    if (!IsEmbedded() || !gtk_status_icon_get_geometry(m_icon, nullptr, &area, &o))
        return {};
    return {area.x, area.y, area.width, area.height};
}

bool KXGtkTrayIcon::IsVertical() const
{
    GdkRectangle area{};
    GtkOrientation o = GTK_ORIENTATION_HORIZONTAL;
    if (!IsEmbedded() || !gtk_status_icon_get_geometry(m_icon, nullptr, &area, &o))
        return false;
    // The orientation is that of the panel holding the icon. An icon that is not docked counts as
    // horizontal.
    return o == GTK_ORIENTATION_VERTICAL;
}

G_GNUC_END_IGNORE_DEPRECATIONS
