#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include "platform/msg/KXMessageCore.h"
#include "support/KXDisplay.h"

// The core's loops are GLib's default context: GLib's and GTK's own sources run in them,
// with or without a display.

TEST(KXMessageCoreGlib, GlibSourcesRunInsideTheCoreLoops)
{
    int idleRuns = 0;
    g_idle_add(
        [](gpointer data) -> gboolean {
            ++*static_cast<int*>(data);
            return G_SOURCE_REMOVE;
        },
        &idleRuns);
    EXPECT_EQ(KXMsgWaitForEvents({}, 30), KXEvent::kTimeout);
    EXPECT_EQ(idleRuns, 1);

    g_timeout_add(
        5,
        [](gpointer) -> gboolean {
            PostQuitMessage(3);
            return G_SOURCE_REMOVE;
        },
        nullptr);
    EXPECT_EQ(KXRunMessageLoop(), 3);
}

TEST(KXMessageCoreGtk, GtkWindowEventsAreDeliveredByTheModalLoop)
{
    KX_REQUIRE_DISPLAY();
    // Opening the display now and then fails on a busy machine; a few tries ride that out.
    bool initialised = false;
    for (int attempt = 0; attempt < 10 && !initialised; ++attempt) {
        initialised = gtk_init_check(nullptr, nullptr);
        if (!initialised)
            g_usleep(100000);
    }
    ASSERT_TRUE(initialised);
    struct State {
        HWND dialog;
        bool mapped = false;
    } state;
    state.dialog = KXCreateWindowHandle([&](HWND h, UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m == WM_USER + 1) {
            state.mapped = true;
            EndDialog(h, IDOK);
        }
        return 0;
    });
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 100);
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         PostMessage(static_cast<State*>(data)->dialog, WM_USER + 1, 0, 0);
                         return FALSE;
                     }),
                     &state);
    gtk_widget_show_all(window);
    // The X server's map notification reaches GTK through this loop, and GTK's handler
    // reaches the core's window through it too.
    EXPECT_EQ(KXRunModal(state.dialog), IDOK);
    EXPECT_TRUE(state.mapped);
    gtk_widget_destroy(window);
    DestroyWindow(state.dialog);
}
