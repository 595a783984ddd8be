#include "support/KXAccessibilityBus.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <atspi/atspi.h>
#include <gio/gio.h>

namespace {

// One read of the address line the daemon prints; empty when it ended first.
std::string ReadLine(int fd)
{
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n')
        line.push_back(c);
    return line;
}

// The accessibility bus's address from the session bus; asking starts it.
std::string AccessibilityAddress(const std::string& session)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        session.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return {};
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                  nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 30000,
                                                  nullptr, &error);
    std::string address;
    if (reply) {
        const gchar* text = nullptr;
        g_variant_get(reply, "(&s)", &text);
        address = text ? text : "";
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_object_unref(bus);
    return address;
}

bool Showing(AtspiAccessible* node)
{
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    if (!states)
        return false;
    const bool showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING) &&
                         atspi_state_set_contains(states, ATSPI_STATE_VISIBLE);
    g_object_unref(states);
    return showing;
}

bool Matches(AtspiAccessible* node, const std::string& id, const std::string& name)
{
    if (!id.empty()) {
        GHashTable* attributes = atspi_accessible_get_attributes(node, nullptr);
        if (!attributes)
            return false;
        const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, "id"));
        const bool same = value && id == value;
        g_hash_table_unref(attributes);
        return same;
    }
    if (atspi_accessible_get_role(node, nullptr) != ATSPI_ROLE_MENU_ITEM)
        return false;
    gchar* own = atspi_accessible_get_name(node, nullptr);
    const bool same = own && name == own;
    g_free(own);
    return same;
}

// Depth first; the containers between a window and the page it embeds need not say they
// are showing, the element itself must.
AtspiAccessible* Search(AtspiAccessible* node, const std::string& id, const std::string& name, int depth)
{
    if (depth > 64)
        return nullptr;
    if (Matches(node, id, name) && Showing(node))
        return static_cast<AtspiAccessible*>(g_object_ref(node));
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        if (!child)
            continue;
        AtspiAccessible* found = Search(child, id, name, depth + 1);
        g_object_unref(child);
        if (found)
            return found;
    }
    return nullptr;
}

} // namespace

KXAccessibilityBus::~KXAccessibilityBus()
{
    if (m_client)
        atspi_exit();
    if (m_daemon > 0) {
        kill(m_daemon, SIGTERM);
        waitpid(m_daemon, nullptr, 0);
    }
}

bool KXAccessibilityBus::Start()
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    m_daemon = fork();
    if (m_daemon < 0) {
        close(fds[0]);
        close(fds[1]);
        m_daemon = 0;
        return false;
    }
    if (m_daemon == 0) {
        close(fds[0]);
        // Without a display the accessibility bus is not announced on the X server, where
        // every other test on it would find it.
        unsetenv("DISPLAY");
        const std::string print = "--print-address=" + std::to_string(fds[1]);
        execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", print.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    const std::string session = ReadLine(fds[0]);
    close(fds[0]);
    if (session.empty())
        return false;
    const std::string accessibility = AccessibilityAddress(session);
    if (accessibility.empty())
        return false;
    setenv("DBUS_SESSION_BUS_ADDRESS", session.c_str(), 1);
    setenv("AT_SPI_BUS_ADDRESS", accessibility.c_str(), 1);
    // GTK programs expose their windows only with the bridge on.
    unsetenv("NO_AT_BRIDGE");
    m_client = atspi_init() >= 0;
    return m_client;
}

bool KXAccessibilityBus::FindById(pid_t pid, const std::string& id, KXRect& where)
{
    return !id.empty() && Find(pid, id, {}, where);
}

bool KXAccessibilityBus::FindMenuItem(pid_t pid, const std::string& text, KXRect& where)
{
    return !text.empty() && Find(pid, {}, text, where);
}

bool KXAccessibilityBus::Find(pid_t pid, const std::string& id, const std::string& name, KXRect& where)
{
    if (!m_client)
        return false;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop)
        return false;
    // The page changes under us: read it afresh every time.
    atspi_accessible_clear_cache(desktop);
    AtspiAccessible* found = nullptr;
    const int apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < apps && !found; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app)
            continue;
        if (static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
            const int windows = atspi_accessible_get_child_count(app, nullptr);
            for (int w = 0; w < windows && !found; ++w) {
                AtspiAccessible* window = atspi_accessible_get_child_at_index(app, w, nullptr);
                if (window) {
                    found = Search(window, id, name, 0);
                    g_object_unref(window);
                }
            }
        }
        g_object_unref(app);
    }
    g_object_unref(desktop);
    if (!found)
        return false;
    bool ok = false;
    if (AtspiComponent* component = atspi_accessible_get_component_iface(found)) {
        if (AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
            where = {r->x, r->y, r->width, r->height};
            ok = r->width > 0 && r->height > 0;
            g_free(r);
        }
        g_object_unref(component);
    }
    g_object_unref(found);
    return ok;
}
