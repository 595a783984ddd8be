// The reference of bench_start: a bare WebKitGTK window of the launcher's size loading one
// page. Writes the marker file once the page has finished loading, then stays open until
// it is ended.
//   kx_bare_webview <file URI> <marker file>
#include <cstdio>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

const char* g_marker = nullptr;

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer)
{
    if (event != WEBKIT_LOAD_FINISHED || !g_marker)
        return;
    if (FILE* f = std::fopen(g_marker, "w"))
        std::fclose(f);
    g_marker = nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    gtk_init(&argc, &argv);
    g_marker = argv[2];
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 1207, 676);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
