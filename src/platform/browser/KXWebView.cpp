/*
 * Wraps one WebKit view in a GTK container and passes its events to the handlers given by the
 * owner. Create wires a content manager, the settings and the signals to the Impl before the first
 * load, and Destroy undoes this in an order that lets no callback reach a view being torn down.
 * Main-frame navigation is held to about:blank and documents below destRoot; web addresses go to
 * the external opener instead. Messages from the page are dropped unless the view shows such a
 * document at that moment. Everything runs on GTK's main loop.
 */
#include "platform/browser/KXWebView.h"

#include <algorithm>
#include <cmath>

#include <gtk/gtk.h>

#include "common/KXJsonUtil.h"
#include "common/KXLog.h"
#include "platform/browser/KXDocumentOrigin.h"
#include "platform/browser/KXWebContext.h"
#include "platform/browser/KXWebKitLibrary.h"
#include "platform/shell/KXUri.h"

namespace {

// kDragScript spells this name out in window.webkit.messageHandlers, so the two must change
// together.
constexpr char kDragHandlerName[] = "kxDragRegions";
// The drag script runs in a script world of its own, the only one whose message handlers
// know kxDragRegions: no script of a page or of any frame in it can post drag areas.
constexpr char kDragWorldName[] = "kxDragRegionsWorld";
// Page coordinates beyond this are no drag area of any screen; it also keeps x + width
// far inside int.
constexpr int kMaxDragCoordinate = 1 << 24;

// Collects the page's drag areas and posts them as JSON rows of left, top, width, height and a
// flag, 1 for drag and 0 for no-drag. Parents precede their children: an 800 by 30 title bar with
// a button at its right end gives [[0,0,800,30,1],[760,0,40,30,0]]. Custom properties inherit, so
// an element whose parent has the same value is skipped; otherwise each descendant would add a
// row. Changes are gathered for 30 ms, and a list equal to the last one is not posted again.
const char kDragScript[] = R"JS((function () {
  if (window.top !== window || window.__kxDragRegions) return;
  window.__kxDragRegions = true;
  var last = null, timer = 0;
  function regionOf(el) {
    var cs = getComputedStyle(el);
    var v = (cs.getPropertyValue('-webkit-app-region') || cs.getPropertyValue('--app-region') || '').trim();
    return cs.visibility === 'hidden' ? '' : v;
  }
  function collect() {
    timer = 0;
    var out = [];
    if (document.body) {
      var list = [document.body].concat(Array.prototype.slice.call(document.body.getElementsByTagName('*')));
      for (var i = 0; i < list.length; i++) {
        var el = list[i], v = regionOf(el);
        if (v !== 'drag' && v !== 'no-drag') continue;
        var p = el.parentElement;
        if (p && p !== document.documentElement && regionOf(p) === v) continue;
        var r = el.getBoundingClientRect();
        if (r.width <= 0 || r.height <= 0) continue;
        out.push([Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height), v === 'drag' ? 1 : 0]);
      }
    }
    var text = JSON.stringify(out);
    if (text === last) return;
    last = text;
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kxDragRegions;
    if (h) h.postMessage(text);
  }
  function schedule() { if (!timer) timer = setTimeout(collect, 30); }
  new MutationObserver(schedule).observe(document.documentElement,
    { attributes: true, childList: true, subtree: true, characterData: true });
  if (window.ResizeObserver) new ResizeObserver(schedule).observe(document.documentElement);
  window.addEventListener('resize', schedule);
  window.addEventListener('scroll', schedule, true);
  window.addEventListener('load', schedule);
  document.addEventListener('transitionend', schedule, true);
  schedule();
})();)JS";

// One opener serves all views; it is empty until SetExternalOpener fills it.
KXWebView::ExternalOpener& Opener()
{
    static KXWebView::ExternalOpener opener;
    return opener;
}

} // namespace

// The signals carry this object's address as their data, so it must stay in place until Destroy
// has disconnected them.
struct KXWebView::Impl {
    Handlers handlers;
    GtkWidget* widget = nullptr; // owned reference
    // Borrowed, no reference is held; MoveTo needs it to choose the matching move call.
    GtkWidget* container = nullptr;
    // Owned reference, released in Destroy after the view.
    WebKitUserContentManager* content = nullptr;
    // Whether a web process is taken to stand behind the widget: set by Create and by each load
    // start, cleared when the process ends and by Destroy.
    bool alive = false;
    // Kept here also while there is no widget, so that ApplyShape can use it after each new size.
    int cornerRadius = 0;

    // A plain cast, because WebKit's own cast macro would call webkit_web_view_get_type directly
    // and so need WebKit at link time.
    WebKitWebView* view() const { return reinterpret_cast<WebKitWebView*>(widget); }
    const std::string& destRoot() const { return KXWebContext::Current().destRoot; }
    // Asks for the view's address at the time of the call, so the answer changes as the user moves
    // between documents.
    bool ShowsDestDocument() const
    {
        const char* uri = widget ? KXWebKit().webkit_web_view_get_uri(view()) : nullptr;
        return uri && KXIsDocumentUnderFolder(uri, destRoot());
    }
    // Where a navigation to uri may go: true to let the view load it.
    bool MayLoad(const std::string& uri) const
    {
        return uri == "about:blank" || KXIsDocumentUnderFolder(uri, destRoot());
    }
    // An address that is neither loadable here nor a web URL is dropped without a word, a mailto
    // link for example.
    void Route(const std::string& uri)
    {
        if (MayLoad(uri))
            KXWebKit().webkit_web_view_load_uri(view(), uri.c_str());
        else if (KXIsWebUrl(uri))
            KXWebView::OpenExternal(uri);
    }
    void ApplyShape();

    static void OnLoadChanged(WebKitWebView* v, WebKitLoadEvent event, gpointer data);
    static gboolean OnLoadFailed(WebKitWebView* v, WebKitLoadEvent, gchar* uri, GError* error, gpointer data);
    static gboolean OnDecidePolicy(WebKitWebView* v, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
    static GtkWidget* OnCreate(WebKitWebView* v, WebKitNavigationAction* action, gpointer data);
    static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
    static gboolean OnUserMessage(WebKitWebView* v, WebKitUserMessage* message, gpointer data);
    static void OnTerminated(WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer data);
    static void OnDragMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
    static gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer data);
    static void OnSizeAllocate(GtkWidget*, GdkRectangle*, gpointer data);
};

// Setting alive on a load start also revives a view whose web process had ended, once something is
// loaded again. WebKit reports a finished load after a failed one too, so loadFinished alone does
// not mean success.
void KXWebView::Impl::OnLoadChanged(WebKitWebView* v, WebKitLoadEvent event, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        self->alive = true;
        if (self->handlers.loadStarted)
            self->handlers.loadStarted();
    } else if (event == WEBKIT_LOAD_FINISHED) {
        const char* uri = KXWebKit().webkit_web_view_get_uri(v);
        if (self->handlers.loadFinished)
            self->handlers.loadFinished(uri ? uri : "");
    }
}

// Without an error object the handler gets code 0 and an empty text.
gboolean KXWebView::Impl::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    if (self->handlers.loadFailed)
        self->handlers.loadFailed(error ? error->code : 0, error && error->message ? error->message : "",
                                  uri ? uri : "");
    return TRUE; // no error page
}

// TRUE tells WebKit that the decision has been made here, FALSE leaves it to WebKit's default. An
// ordinary navigation passes at first and is judged when its response arrives; a request for a new
// window is settled at once.
gboolean KXWebView::Impl::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Sub-frames show what the page asks (they never get the bridge); the main frame
        // stays on the launcher's own documents. Only the response tells the frames apart.
        auto* response = reinterpret_cast<WebKitResponsePolicyDecision*>(decision);
        if (!KXWebKit().webkit_response_policy_decision_is_main_frame_main_resource(response))
            return FALSE;
        WebKitURIRequest* request = KXWebKit().webkit_response_policy_decision_get_request(response);
        const char* raw = request ? KXWebKit().webkit_uri_request_get_uri(request) : nullptr;
        // A missing request or address becomes an empty string, which MayLoad refuses.
        const std::string uri = raw ? raw : "";
        if (self->MayLoad(uri))
            return FALSE;
        KXWebKit().webkit_policy_decision_ignore(decision);
        if (KXIsWebUrl(uri))
            KXWebView::OpenExternal(uri);
        return TRUE;
    }
    // The two remaining decision types, navigation and new window, both carry this class, so the
    // cast holds for either.
    auto* navigation = reinterpret_cast<WebKitNavigationPolicyDecision*>(decision);
    WebKitNavigationAction* action = KXWebKit().webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = KXWebKit().webkit_navigation_action_get_request(action);
    const char* raw = request ? KXWebKit().webkit_uri_request_get_uri(request) : nullptr;
    const std::string uri = raw ? raw : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // No window opens: the request is dropped and its address goes through Route, so one of
        // the launcher's documents replaces the current page in this view.
        KXWebKit().webkit_policy_decision_ignore(decision);
        self->Route(uri);
        return TRUE;
    }
    return FALSE;
}

// Reached when a page asks for a new view, as window.open does. The address is treated like that
// of a new-window link.
GtkWidget* KXWebView::Impl::OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    WebKitURIRequest* request = KXWebKit().webkit_navigation_action_get_request(action);
    const char* uri = request ? KXWebKit().webkit_uri_request_get_uri(request) : nullptr;
    if (uri && *uri)
        self->Route(uri);
    return nullptr; // never a second view
}

// With no handler the menu is suppressed. A handler that returns false lets WebKit show its own
// menu, one that returns true suppresses it.
gboolean KXWebView::Impl::OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                        gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    if (self->handlers.contextMenu && !self->handlers.contextMenu())
        return FALSE;
    KXWebKit().webkit_context_menu_remove_all(menu);
    return TRUE;
}

gboolean KXWebView::Impl::OnUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    if (!self->ShowsDestDocument())
        return TRUE; // dropped: only the launcher's own documents speak to it
    const char* name = KXWebKit().webkit_user_message_get_name(message);
    GVariant* params = KXWebKit().webkit_user_message_get_parameters(message);
    std::string argument;
    // A parameter that is missing or not a string reaches the handler as an empty argument. The
    // variant belongs to the message and is not released here.
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING))
        argument = g_variant_get_string(params, nullptr);
    if (self->handlers.userMessage && name)
        self->handlers.userMessage(name, argument);
    return TRUE;
}

void KXWebView::Impl::OnTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    // Cleared before the handler runs, so that IsAlive already answers false inside it. The widget
    // stays, and a later load can start a new process.
    self->alive = false;
    if (self->handlers.webProcessTerminated)
        self->handlers.webProcessTerminated(reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API);
}

// Takes the JSON text posted by kDragScript and hands the rectangles on in the same order. A row
// that is not five numbers is skipped; a number out of range refuses the whole message, and the
// handler is not called. An empty list is passed on, as it says that no drag area is left.
void KXWebView::Impl::OnDragMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    if (!self->handlers.dragRegions || !self->ShowsDestDocument())
        return;
    // The value belongs to result and is not released here, whereas the text made from it must be
    // freed.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSCValue* value = KXWebKit().webkit_javascript_result_get_js_value(result);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!value || !KXWebKit().jsc_value_is_string(value))
        return;
    gchar* text = KXWebKit().jsc_value_to_string(value);
    const Json::Value list = JsonFromString(text ? text : "");
    g_free(text);
    if (!list.isArray())
        return;
    std::vector<DragRect> regions;
    for (const auto& item : list) {
        if (!item.isArray() || item.size() != 5)
            continue;
        bool numbers = true;
        for (const auto& n : item)
            numbers = numbers && n.isNumeric();
        if (!numbers)
            continue;
        // Dropping one rectangle could turn a no-drag hole into drag area: the whole list goes.
        auto inRange = [](const Json::Value& n, int low) {
            // isInt comes first because asInt throws on a number that does not fit an int.
            return n.isInt() && n.asInt() >= low && n.asInt() <= kMaxDragCoordinate;
        };
        // Left and top may be negative, as for an element partly scrolled out of view; width and
        // height may not.
        if (!inRange(item[0], -kMaxDragCoordinate) || !inRange(item[1], -kMaxDragCoordinate) || !inRange(item[2], 0) ||
            !inRange(item[3], 0) || !item[4].isInt()) {
            KX_LOG_WARN("KXWebView drag areas refused, a number is out of range");
            return;
        }
        DragRect r;
        r.x = item[0].asInt();
        r.y = item[1].asInt();
        r.width = item[2].asInt();
        r.height = item[3].asInt();
        r.draggable = item[4].asInt() != 0;
        regions.push_back(r);
    }
    self->handlers.dragRegions(regions);
}

// GTK reports a double click as an extra event after the plain presses, and the type test leaves
// that one out. When the handler returns true the event stops here and the page does not see the
// press.
gboolean KXWebView::Impl::OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    if (!self->handlers.buttonPress || event->type != GDK_BUTTON_PRESS)
        return FALSE;
    Press press;
    press.x = event->x;
    press.y = event->y;
    press.xRoot = event->x_root;
    press.yRoot = event->y_root;
    press.button = event->button;
    press.time = event->time;
    return self->handlers.buttonPress(press) ? TRUE : FALSE;
}

void KXWebView::Impl::OnSizeAllocate(GtkWidget*, GdkRectangle*, gpointer data)
{
    static_cast<Impl*>(data)->ApplyShape();
}

// Cuts the widget's window to rounded corners. Nothing happens until the widget is realized with a
// window of its own and has a size; the radius remains stored for a later call from OnSizeAllocate
// or SetCornerRadius.
void KXWebView::Impl::ApplyShape()
{
    if (!widget || !gtk_widget_get_has_window(widget) || !gtk_widget_get_realized(widget))
        return;
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    if (w <= 0 || h <= 0)
        return;
    // Limited to half the shorter side, so that opposite corners do not overlap: a radius of 40 on
    // a 100 by 50 view becomes 25.
    const int r = std::min(cornerRadius, std::min(w, h) / 2);
    if (cornerRadius <= 0 || r <= 0) {
        // A null region takes away an earlier shape and gives the square corners back.
        gtk_widget_shape_combine_region(widget, nullptr);
        return;
    }
    // A rounded rectangle as one span per row.
    cairo_region_t* region = cairo_region_create();
    for (int y = 0; y < h; ++y) {
        int inset = 0;
        // The row's distance from the straight part, counted from 1. With r = 8 it runs from 8 in
        // row 0 down to 1 in row 7, is 0 in the middle and climbs back to 8 in the last row.
        const int dy = y < r ? r - y : (y >= h - r ? y - (h - r) + 1 : 0);
        if (dy > 0) {
            // The circle is measured at the middle of the row. For r = 8 and dy = 8, fy is 7.5,
            // the root of 64 - 56.25 is about 2.78, and the inset becomes 5 pixels on each side.
            const double fy = dy - 0.5;
            inset = static_cast<int>(r - std::sqrt(std::max(0.0, double(r) * r - fy * fy)));
        }
        cairo_rectangle_int_t row = {inset, y, w - 2 * inset, 1};
        if (row.width > 0)
            cairo_region_union_rectangle(region, &row);
    }
    // A shape on a client-side child window does not clip what WebKit paints; on a
    // native one the X server cuts it.
    gdk_window_ensure_native(gtk_widget_get_window(widget));
    gtk_widget_shape_combine_region(widget, region);
    cairo_region_destroy(region);
}

KXWebView::KXWebView() : m_impl(std::make_unique<Impl>()) {}

// The signals must be disconnected while the Impl still exists, so this cannot be left to the
// member's own destructor.
KXWebView::~KXWebView()
{
    Destroy();
}

// Replaces the whole set. An empty handler is allowed, as the callbacks test each one before using
// it. Set before Create, the handlers also see the first load.
void KXWebView::SetHandlers(Handlers handlers)
{
    m_impl->handlers = std::move(handlers);
}

// Builds the view, places it in container and starts loading uri. It returns false and changes
// nothing when a view already exists, KXWebContext has not been set up or container is not a GTK
// container. After Destroy it may be called again.
bool KXWebView::Create(GtkWidget* container, const Rect& rect, const std::string& uri, uint32_t argbBackground)
{
    Impl& d = *m_impl;
    WebKitWebContext* context = KXWebContext::Get();
    if (d.widget || !context || !container || !GTK_IS_CONTAINER(container))
        return false;
    const auto& s = KXWebContext::Current();
    // The script and its message handler are in place before the view exists, so the first
    // document already gets them.
    d.content = KXWebKit().webkit_user_content_manager_new();
    WebKitUserScript* script = KXWebKit().webkit_user_script_new_for_world(
        kDragScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, kDragWorldName,
        nullptr, nullptr);
    KXWebKit().webkit_user_content_manager_add_script(d.content, script);
    KXWebKit().webkit_user_script_unref(script);
    // Connected before the handler is registered, so no message can arrive without a receiver. The
    // detail after "::" limits the callback to this one handler name.
    g_signal_connect(d.content, (std::string("script-message-received::") + kDragHandlerName).c_str(),
                     G_CALLBACK(Impl::OnDragMessage), &d);
    KXWebKit().webkit_user_content_manager_register_script_message_handler_in_world(d.content, kDragHandlerName,
                                                                                    kDragWorldName);

    WebKitSettings* settings = KXWebKit().webkit_settings_new();
    KXWebKit().webkit_settings_set_user_agent(settings, s.userAgent.c_str());
    KXWebKit().webkit_settings_set_enable_developer_extras(settings, s.developerExtras);
    // Scripts cannot open windows on their own, only in answer to a user's action; those requests
    // then end in OnDecidePolicy or OnCreate.
    KXWebKit().webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    // A web process started ahead for this view is taken over through its hidden view.
    WebKitWebView* processView = KXWebContext::TakeProcessView();
    // These properties can only be given at construction. A related view brings its context along
    // with its process, so "web-context" is passed only when there is none.
    d.widget = processView ? GTK_WIDGET(g_object_new(KXWebKit().webkit_web_view_get_type(), "related-view", processView,
                                                     "settings", settings, "user-content-manager", d.content, nullptr))
                           : GTK_WIDGET(g_object_new(KXWebKit().webkit_web_view_get_type(), "web-context", context,
                                                     "settings", settings, "user-content-manager", d.content, nullptr));
    // Let go only now that the new view shares the process; earlier, the process would have been
    // left without a view. The unref matches the reference taken in StartWebProcess.
    if (processView) {
        gtk_widget_destroy(GTK_WIDGET(processView));
        g_object_unref(processView);
    }
    g_object_unref(settings);
    // Makes the floating reference our own, so the widget outlives its removal from the container
    // and Destroy can still use the pointer.
    g_object_ref_sink(d.widget);

    GdkRGBA color;
    // The colour is packed as alpha, red, green, blue from the top byte down: 0x80FF0000 is red at
    // 128/255, about half opaque.
    color.alpha = ((argbBackground >> 24) & 0xFF) / 255.0;
    color.red = ((argbBackground >> 16) & 0xFF) / 255.0;
    color.green = ((argbBackground >> 8) & 0xFF) / 255.0;
    color.blue = (argbBackground & 0xFF) / 255.0;
    KXWebKit().webkit_web_view_set_background_color(d.view(), &color);

    g_signal_connect(d.widget, "load-changed", G_CALLBACK(Impl::OnLoadChanged), &d);
    g_signal_connect(d.widget, "load-failed", G_CALLBACK(Impl::OnLoadFailed), &d);
    g_signal_connect(d.widget, "decide-policy", G_CALLBACK(Impl::OnDecidePolicy), &d);
    g_signal_connect(d.widget, "create", G_CALLBACK(Impl::OnCreate), &d);
    g_signal_connect(d.widget, "context-menu", G_CALLBACK(Impl::OnContextMenu), &d);
    g_signal_connect(d.widget, "user-message-received", G_CALLBACK(Impl::OnUserMessage), &d);
    g_signal_connect(d.widget, "web-process-terminated", G_CALLBACK(Impl::OnTerminated), &d);
    g_signal_connect(d.widget, "button-press-event", G_CALLBACK(Impl::OnButtonPress), &d);
    // Connected after the default handler, so that ApplyShape reads the new size and not the one
    // before.
    g_signal_connect_after(d.widget, "size-allocate", G_CALLBACK(Impl::OnSizeAllocate), &d);

    d.container = container;
    if (GTK_IS_FIXED(container))
        gtk_fixed_put(GTK_FIXED(container), d.widget, rect.x, rect.y);
    else if (GTK_IS_LAYOUT(container))
        gtk_layout_put(GTK_LAYOUT(container), d.widget, rect.x, rect.y);
    else
        gtk_container_add(GTK_CONTAINER(container), d.widget);
    // At least one pixel each way, since GTK reads -1 as no request at all.
    gtk_widget_set_size_request(d.widget, std::max(rect.width, 1), std::max(rect.height, 1));
    gtk_widget_show(d.widget);
    d.alive = true;
    // Comes last, when all signals are connected. The address is not tested here; OnDecidePolicy
    // judges its response like that of a link.
    KXWebKit().webkit_web_view_load_uri(d.view(), uri.c_str());
    return true;
}

bool KXWebView::IsCreated() const
{
    return m_impl->widget != nullptr;
}

// Differs from IsCreated once the web process has ended: the widget is still there, but nothing
// stands behind it.
bool KXWebView::IsAlive() const
{
    return m_impl->widget && m_impl->alive;
}

// Callbacks are disconnected before anything is torn down, so none runs on a half-destroyed view.
// A second call finds null pointers and does nothing. The handlers and the corner radius survive
// for another Create.
void KXWebView::Destroy()
{
    Impl& d = *m_impl;
    if (d.content) {
        g_signal_handlers_disconnect_by_data(d.content, &d);
        KXWebKit().webkit_user_content_manager_unregister_script_message_handler_in_world(d.content, kDragHandlerName,
                                                                                          kDragWorldName);
    }
    if (d.widget) {
        g_signal_handlers_disconnect_by_data(d.widget, &d);
        // Takes the widget out of its container, which drops the container's reference; ours keeps
        // the pointer valid until the unref.
        gtk_widget_destroy(d.widget);
        g_object_unref(d.widget);
        d.widget = nullptr;
    }
    if (d.content) {
        g_object_unref(d.content);
        d.content = nullptr;
    }
    d.container = nullptr;
    d.alive = false;
}

void KXWebView::LoadUri(const std::string& uri)
{
    if (m_impl->widget)
        KXWebKit().webkit_web_view_load_uri(m_impl->view(), uri.c_str());
}

void KXWebView::Reload()
{
    if (m_impl->widget)
        KXWebKit().webkit_web_view_reload(m_impl->view());
}

std::string KXWebView::Uri() const
{
    const char* uri = m_impl->widget ? KXWebKit().webkit_web_view_get_uri(m_impl->view()) : nullptr;
    return uri ? uri : "";
}

// 0 stands for no view, no main resource or no response yet.
int KXWebView::MainResourceStatus() const
{
    if (!m_impl->widget)
        return 0;
    WebKitWebResource* resource = KXWebKit().webkit_web_view_get_main_resource(m_impl->view());
    WebKitURIResponse* response = resource ? KXWebKit().webkit_web_resource_get_response(resource) : nullptr;
    return response ? static_cast<int>(KXWebKit().webkit_uri_response_get_status_code(response)) : 0;
}

void KXWebView::Raise()
{
    GtkWidget* widget = m_impl->widget;
    // Only a realized widget with its own window can be raised above its siblings; otherwise the
    // call does nothing.
    if (widget && gtk_widget_get_has_window(widget) && gtk_widget_get_realized(widget))
        gdk_window_raise(gtk_widget_get_window(widget));
}

// Runs in the page's own script world, not in that of the drag script. There is no completion
// callback, so neither the result nor a script error comes back to the caller.
void KXWebView::RunJavaScript(const std::string& script, const std::string& sourceUri)
{
    if (!m_impl->widget)
        return;
    KXWebKit().webkit_web_view_evaluate_javascript(m_impl->view(), script.c_str(), static_cast<gssize>(script.size()),
                                                   nullptr, sourceUri.empty() ? nullptr : sourceUri.c_str(), nullptr,
                                                   nullptr, nullptr);
}

// Fixed and layout containers take the position. Any other container places its child itself, so
// there only the size request changes.
void KXWebView::MoveTo(const Rect& rect)
{
    Impl& d = *m_impl;
    if (!d.widget)
        return;
    if (d.container && GTK_IS_FIXED(d.container))
        gtk_fixed_move(GTK_FIXED(d.container), d.widget, rect.x, rect.y);
    else if (d.container && GTK_IS_LAYOUT(d.container))
        gtk_layout_move(GTK_LAYOUT(d.container), d.widget, rect.x, rect.y);
    gtk_widget_set_size_request(d.widget, std::max(rect.width, 1), std::max(rect.height, 1));
}

void KXWebView::SetCornerRadius(int radius)
{
    m_impl->cornerRadius = radius;
    m_impl->ApplyShape();
}

void KXWebView::Show()
{
    if (m_impl->widget)
        gtk_widget_show(m_impl->widget);
}

bool KXWebView::IsVisible() const
{
    // Mapped is stricter than shown: it is false as well while a parent is hidden.
    return m_impl->widget && gtk_widget_get_mapped(m_impl->widget);
}

// The size GTK last allocated; a size asked for with MoveTo shows up only after the next layout.
int KXWebView::Width() const
{
    return m_impl->widget ? gtk_widget_get_allocated_width(m_impl->widget) : 0;
}

int KXWebView::Height() const
{
    return m_impl->widget ? gtk_widget_get_allocated_height(m_impl->widget) : 0;
}

namespace {

// Shared by Snapshot and its two callbacks. It lives on the heap because WebKit may answer after
// Snapshot has returned.
struct SnapshotWait {
    GMainLoop* loop = nullptr;
    cairo_surface_t* surface = nullptr;
    // Tells an answer from a time-out; a null surface cannot, as a failed snapshot gives one too.
    bool done = false;
};

void OnSnapshot(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* wait = static_cast<SnapshotWait*>(data);
    wait->surface = KXWebKit().webkit_web_view_get_snapshot_finish(reinterpret_cast<WebKitWebView*>(source), result,
                                                                   nullptr);
    wait->done = true;
    // In a late call the loop no longer runs, but it still exists, because Snapshot does not
    // release it after a time-out.
    g_main_loop_quit(wait->loop);
}

gboolean OnSnapshotTimeout(gpointer data)
{
    g_main_loop_quit(static_cast<SnapshotWait*>(data)->loop);
    return G_SOURCE_REMOVE;
}

} // namespace

// Waits in a nested main loop, so timers, input and this view's handlers go on running during the
// call, and callers must be ready for that. timeoutMs must not be negative: cast to unsigned, -1
// would wait for about 49 days.
std::shared_ptr<cairo_surface_t> KXWebView::Snapshot(int timeoutMs)
{
    if (!IsAlive())
        return {};
    auto* wait = new SnapshotWait; // the callback may come after a time-out
    wait->loop = g_main_loop_new(nullptr, FALSE);
    KXWebKit().webkit_web_view_get_snapshot(m_impl->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                            WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, OnSnapshot, wait);
    const guint timer = g_timeout_add(static_cast<guint>(timeoutMs), OnSnapshotTimeout, wait);
    g_main_loop_run(wait->loop);
    if (!wait->done)
        return {}; // the late callback still finds its record (it leaks one small struct)
    // The timer holds a pointer to the record, so it has to go before the record is deleted.
    g_source_remove(timer);
    g_main_loop_unref(wait->loop);
    cairo_surface_t* surface = wait->surface;
    delete wait;
    if (!surface)
        return {};
    // The surface is released with cairo_surface_destroy when the last holder lets go.
    return std::shared_ptr<cairo_surface_t>(surface, cairo_surface_destroy);
}

// Borrowed: null before Create, and not to be used after Destroy unless the caller took a
// reference.
GtkWidget* KXWebView::Widget() const
{
    return m_impl->widget;
}

// Applies to all views at once; an empty function brings back the desktop's default program.
void KXWebView::SetExternalOpener(ExternalOpener opener)
{
    Opener() = std::move(opener);
}

// Tests the address itself, so neither the opener nor the desktop is handed anything but a web
// URL. The result is that of whichever of the two was asked.
bool KXWebView::OpenExternal(const std::string& uri)
{
    if (!KXIsWebUrl(uri))
        return false;
    if (Opener())
        return Opener()(uri);
    return KXLaunchDefaultForUri(uri);
}
