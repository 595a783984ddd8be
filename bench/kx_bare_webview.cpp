// The reference for bench_start: a plain GTK window with one WebKit view of the launcher's
// page area (WxH, second argument), loading the page file given first. The page gets a
// doLauncherEvent of its own; at the page's handshake (its first "vueMethodsReady") this
// prints "handshake" and hands the page, as the launcher does, every push of the record file
// given third ("type<TAB>base64" lines, as the launcher made them). Stays up until killed.
#include <cstdio>
#include <fstream>
#include <gtk/gtk.h>
#include <string>
#include <utility>
#include <vector>
#include <webkit2/webkit2.h>

namespace {

constexpr char kHandlerName[] = "kxbench";
// The page's way out, as the launcher's web-process module gives it: name and text.
constexpr char kHostFunction[] = "window.doLauncherEvent = function (name, text) {"
                                 "  window.webkit.messageHandlers.kxbench.postMessage(String(name));"
                                 "};";

std::vector<std::pair<std::string, std::string>> g_pushes;
bool g_handshake = false;

// The script the launcher runs for one push.
std::string PushScript(const std::string& type, const std::string& base64)
{
    auto quoted = [](const std::string& text) {
        std::string out = "'";
        for (char c : text) {
            if (c == '\\' || c == '\'')
                out.push_back('\\');
            out.push_back(c);
        }
        return out + "'";
    };
    return "window.vueMethods.setVTJSData(" + quoted(type) + ", " + quoted(base64) + ");";
}

void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view)
{
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    gchar* name = value && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    const bool ready = name && std::string(name) == "vueMethodsReady";
    g_free(name);
    if (!ready || g_handshake)
        return;
    g_handshake = true;
    std::printf("handshake\n");
    std::fflush(stdout);
    for (const auto& [type, base64] : g_pushes) {
        const std::string script = PushScript(type, base64);
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    }
}

bool ReadPushes(const char* path)
{
    std::ifstream in(path);
    if (!in)
        return false;
    for (std::string line; std::getline(in, line);) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            g_pushes.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    int width = 0, height = 0;
    if (argc != 4 || std::sscanf(argv[2], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
        std::fprintf(stderr, "usage: %s <page file> <width>x<height> <push record>\n", argv[0]);
        return 2;
    }
    if (!ReadPushes(argv[3])) {
        std::fprintf(stderr, "cannot read %s\n", argv[3]);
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
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* host = webkit_user_script_new(kHostFunction, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, host);
    webkit_user_script_unref(host);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    g_signal_connect(content, (std::string("script-message-received::") + kHandlerName).c_str(),
                     G_CALLBACK(OnScriptMessage), view);
    webkit_user_content_manager_register_script_message_handler(content, kHandlerName);
    g_object_unref(content); // the view keeps it
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    gtk_main();
    return 0;
}
