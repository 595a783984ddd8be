/*
 * Holds the one WebKit context of the process, its settings and at most one hidden view that
 * starts a web process early. Init has to succeed before StartWebProcess does anything;
 * TakeProcessView then hands the hidden view to the code that makes the real one. All of it shares
 * the static ContextState, which has no lock.
 */
#include "platform/browser/KXWebContext.h"

#include <gtk/gtk.h>

#include <utility>

#include "common/KXLog.h"
#include "platform/browser/KXWebKitLibrary.h"

namespace {

struct ContextState {
    KXWebContext::Settings settings;
    WebKitWebContext* context = nullptr;  // kept for the life of the process
    WebKitWebView* processView = nullptr; // until the next view takes it
};

ContextState& State()
{
    static ContextState state;
    return state;
}

// WebKit emits this signal when it is about to start a web process, so the module's folder and its
// start data are set in time for that process.
void OnInitializeWebExtensions(WebKitWebContext* context, gpointer)
{
    const auto& s = State().settings;
    KXWebKit().webkit_web_context_set_web_extensions_directory(context, s.extensionDir.c_str());
    GVariant* destRoot = g_variant_new_string(s.destRoot.c_str());
    KXWebKit().webkit_web_context_set_web_extensions_initialization_user_data(context, destRoot);
}

} // namespace

bool KXWebContext::Init(const Settings& settings)
{
    ContextState& state = State();
    // WebKit's context needs GTK up on a display; without one it would abort the process.
    if (state.context || !gdk_display_get_default())
        return false;
    if (!KXWebKitLibrary::Get()) {
        KX_LOG_ERROR("KXWebContext WebKitGTK is not available");
        return false;
    }
    // Stored before the signal is connected, since OnInitializeWebExtensions reads the settings
    // from the state.
    state.settings = settings;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitWebsiteDataManager* data = KXWebKit().webkit_website_data_manager_new(
        "base-cache-directory", settings.cacheDir.c_str(), "base-data-directory", settings.dataDir.c_str(), nullptr);
    WebKitWebContext* context = KXWebKit().webkit_web_context_new_with_website_data_manager(data);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(data);
    if (!context)
        return false;
    KXWebKit().webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(OnInitializeWebExtensions), nullptr);
    state.context = context;
    return true;
}

void KXWebContext::StartWebProcess()
{
    ContextState& state = State();
    if (!state.context || state.processView)
        return;
    GtkWidget* view = GTK_WIDGET(
        g_object_new(KXWebKit().webkit_web_view_get_type(), "web-context", state.context, nullptr));
    // A new widget's reference is floating; sinking it makes the state its owner, as no container
    // holds this view.
    state.processView = reinterpret_cast<WebKitWebView*>(g_object_ref_sink(view));
    KXWebKit().webkit_web_view_load_uri(state.processView, "about:blank");
}

WebKitWebView* KXWebContext::TakeProcessView()
{
    // The state is left at null, so a second caller gets nothing and StartWebProcess may prepare
    // another view.
    return std::exchange(State().processView, nullptr);
}

bool KXWebContext::IsInitialized()
{
    return State().context != nullptr;
}

WebKitWebContext* KXWebContext::Get()
{
    return State().context;
}

const KXWebContext::Settings& KXWebContext::Current()
{
    return State().settings;
}
