// The reference for bench_start: a plain GTK window with one WebKit view, the launcher
// launcher's page area (WxH, second argument), loading the page file given first. Prints "load-finished"
// once the main document has loaded, then stays up until it is killed.
#include <cstdio>
#include <gtk/gtk.h>
#include <string>
#include <webkit2/webkit2.h>

namespace {

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_FINISHED) {
        std::printf("load-finished\n");
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    int width = 0, height = 0;
    if (argc != 3 || std::sscanf(argv[2], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
        std::fprintf(stderr, "usage: %s <page file> <width>x<height>\n", argv[0]);
        return 2;
    }
    gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
    if (!uri) {
        std::fprintf(stderr, "not an absolute path: %s\n", argv[1]);
        return 2;
    }
    const std::string url = std::string(uri) + "?lang=cn";
    g_free(uri);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    gtk_main();
    return 0;
}
