#include "cef/CVTWebClient.h"

#include <algorithm>
#include <cstring>

#include <gtk/gtk.h>

#include "common/KXLog.h"
#include "common/KXStringUtil.h"
#include "platform/msg/KXLoopSource.h"
#include "platform/msg/KXMessageCore.h"
#include "platform/window/KXWindow.h"

// Posted by address in OnLoadEnd. It has static storage, so the receiver may read it at any later
// time and must not free it.
const char CVTWebClient::kLoadEndText[] = "OnLoadEnd";

namespace {

// The copy comes from new[] and has to be released with delete[]. A zero byte inside the text is
// copied, but a reader of the C string stops there.
char* HeapCopy(const std::string& text)
{
    char* out = new char[text.size() + 1];
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

} // namespace

CVTWebClient::CVTWebClient() : m_mainThread(std::this_thread::get_id()), m_alive(std::make_shared<int>(0))
{
    VTJsBridgeHelper::Environment env;
    env.post = [this](int delayMs, VTJsBridgeHelper::Task task) { PostTask(delayMs, std::move(task)); };
    env.onBrowserThread = [this] { return std::this_thread::get_id() == m_mainThread; };
    env.send = [this](const std::string& type, const std::string& text) { return DoExecuteSetVTJSData(type, text); };
    env.frameReady = [this] { return IsFrameReady(); };
    m_bridge.SetEnvironment(std::move(env));

    KXWebView::Handlers h;
    h.loadStarted = [this] { OnLoadStart(); };
    h.loadFinished = [this](const std::string& uri) { OnLoadEnd(uri); };
    h.loadFailed = [this](int code, const std::string& text, const std::string& uri) { OnLoadError(code, text, uri); };
    h.userMessage = [this](const std::string& name, const std::string& arg) { OnProcessMessageReceived(name, arg); };
    h.webProcessTerminated = [this](bool crashed) { OnWebProcessTerminated(crashed); };
    h.dragRegions = [this](const std::vector<KXWebView::DragRect>& rects) {
        std::vector<VTDragRegion::Entry> list;
        for (const auto& r : rects)
            list.push_back({r.x, r.y, r.width, r.height, r.draggable});
        OnDraggableRegionsChanged(list);
    };
    h.buttonPress = [this](const KXWebView::Press& press) { return OnButtonPress(press); };
    h.contextMenu = [this] { return m_contextMenu.OnBeforeContextMenu(); };
    m_view.SetHandlers(std::move(h));
}

// The alive token goes first, so no queued task can run against a client being taken down. The
// drag state and the view follow.
CVTWebClient::~CVTWebClient()
{
    m_alive.reset(); // tasks still queued on the loop find the client gone
    RemoveDragHooks();
    m_view.Destroy();
}

// The window handle is captured by value, so the target does not depend on the caller's variable.
// Post queues the message and returns; send waits until the window has handled it.
CVTWebClient::NotifyTarget CVTWebClient::NotifyWindow(HWND window)
{
    NotifyTarget target;
    target.post = [window](uint32_t message, uintptr_t wParam, intptr_t lParam) {
        return PostMessage(window, message, wParam, lParam);
    };
    target.send = [window](uint32_t message, uintptr_t wParam, intptr_t lParam) {
        return SendMessage(window, message, wParam, lParam);
    };
    return target;
}

void CVTWebClient::PostTask(int delayMs, std::function<void()> task)
{
    // The loop is the browser thread's; tasks still queued when the client goes find it gone.
    KXLoopSource::RunLater(static_cast<uint32_t>(std::max(delayMs, 0)),
                           [alive = std::weak_ptr<int>(m_alive), task = std::move(task)] {
                               if (alive.lock())
                                   task();
                           });
}

// Only stores the rectangle. It reaches the view at its creation or with the next ResizeBrowser.
void CVTWebClient::SetBrowserRect(int x, int y, int width, int height)
{
    m_x = x;
    m_y = y;
    m_width = width;
    m_height = height;
}

void CVTWebClient::SetEmbedParent(GtkWidget* container)
{
    m_embedParent = container;
}

void CVTWebClient::SetEmbedParent(HWND window)
{
    m_embedParent = static_cast<GtkWidget*>(KXGetNativeContainer(window));
}

void CVTWebClient::SetCornerRadius(int radius)
{
    // Takes effect with the next ResizeBrowser, as the rectangle does.
    m_cornerRadius = radius;
}

// ---- life span ----

void CVTWebClient::OpenUrl(const std::string& url, const NotifyTarget& notify)
{
    // An existing view is reused for the new address. The notify argument is not taken over in
    // this case; messages keep going to the target given when the view was created.
    if (m_view.IsCreated()) {
        // The next load start begins the bridge's new navigation.
        m_view.LoadUri(url);
        ResizeBrowser();
        return;
    }
    m_notify = notify;
    if (!m_embedParent || !GTK_IS_CONTAINER(m_embedParent)) {
        KX_LOG_WARN("OpenUrl embed parent invalid, fallback notifyWnd=%p", static_cast<void*>(&m_notify));
        return;
    }
    // A close before this may have left the flag set, and with it set IsFrameReady would stay
    // false and crash reloads would be ignored. It is cleared before Create so that events during
    // creation already see an open client.
    m_closing = false;
    if (!m_view.Create(m_embedParent, {m_x, m_y, m_width, m_height}, url, kBackground)) {
        KX_LOG_ERROR("OpenUrl create browser failed url=%s", url.c_str());
        return;
    }
    OnAfterCreated();
}

void CVTWebClient::OnAfterCreated()
{
    ResizeBrowser();
    GtkWidget* widget = m_view.Widget();
    if (widget)
        KX_LOG_INFO("OnAfterCreated browserHwnd=%p visible=%d client=%dx%d parent=%p", static_cast<void*>(widget),
                    gtk_widget_get_visible(widget) ? 1 : 0, m_width, m_height, static_cast<void*>(m_embedParent));
    else
        KX_LOG_WARN("OnAfterCreated browserHwnd invalid hwnd=%p", static_cast<void*>(widget));
}

void CVTWebClient::Reload()
{
    if (m_view.IsCreated())
        m_view.Reload();
}

void CVTWebClient::CloseBrowser()
{
    if (!m_view.IsCreated())
        return;
    // Set before anything is torn down, so that the bridge finds the frame not ready and a crash
    // reload still waiting in the queue does nothing.
    m_closing = true;
    OnBeforeClose();
}

void CVTWebClient::OnBeforeClose()
{
    // The bridge is reset while the view still exists, so it has let go of the old page before the
    // page disappears.
    RemoveDragHooks();
    m_bridge.Reset();
    m_view.Destroy();
}

GtkWidget* CVTWebClient::GetBrowserHwnd() const
{
    return m_view.Widget();
}

// Brings a created view in line with the stored rectangle and radius, and shows and raises it.
// Drag areas depend on the view's size, so they are fitted again at the end.
void CVTWebClient::ResizeBrowser()
{
    if (!m_view.IsCreated())
        return;
    m_view.MoveTo({m_x, m_y, m_width, m_height});
    m_view.SetCornerRadius(m_cornerRadius);
    EnsureBrowserVisible();
    if (m_drag.Exists())
        ReapplyDragRegionProps();
}

void CVTWebClient::EnsureBrowserVisible()
{
    GtkWidget* widget = m_view.Widget();
    if (!widget)
        return;
    m_view.Show();
    m_view.Raise();
    KX_LOG_DEBUG("EnsureBrowserVisible browserHwnd=%p isVisible=%d client=%dx%d embed=%p embedVisible=%d notify=%p",
                 static_cast<void*>(widget), m_view.IsVisible() ? 1 : 0, m_view.Width(), m_view.Height(),
                 static_cast<void*>(m_embedParent), m_embedParent && gtk_widget_get_visible(m_embedParent) ? 1 : 0,
                 static_cast<void*>(&m_notify));
}

// Takes a picture of the visible page. The result is empty when there is no view, when it is
// hidden or when the snapshot fails, so callers have to test it.
std::shared_ptr<cairo_surface_t> CVTWebClient::CaptureThumbnailBitmap()
{
    GtkWidget* widget = m_view.Widget();
    if (!widget || !m_view.IsVisible()) {
        KX_LOG_WARN("CaptureThumbnailBitmap skip browser not visible hwnd=%p", static_cast<void*>(widget));
        return {};
    }
    auto surface = m_view.Snapshot();
    if (!surface) {
        KX_LOG_WARN("CaptureThumbnailBitmap failed browser=%p capture=%p", static_cast<void*>(widget),
                    static_cast<void*>(widget));
        return {};
    }
    KX_LOG_INFO("CaptureThumbnailBitmap ok hwnd=%p size=%dx%d", static_cast<void*>(widget),
                cairo_image_surface_get_width(surface.get()), cairo_image_surface_get_height(surface.get()));
    return surface;
}

// ---- loading ----

void CVTWebClient::OnLoadStart()
{
    // Every main-frame load, the page's own navigations and reloads included, is a new
    // page for the bridge.
    m_bridge.BeginNavigation();
}

void CVTWebClient::OnLoadEnd(const std::string& uri)
{
    const bool blank = uri == "about:blank";
    KX_LOG_INFO("OnLoadEnd main url=%s blank=%d status=%d cacheTypes=%u ready=%d", uri.c_str(), blank ? 1 : 0,
                m_view.MainResourceStatus(), static_cast<unsigned>(m_bridge.CacheTypeCount()),
                m_bridge.IsReady() ? 1 : 0);
    m_bridge.OnMainFrameLoadEnd(blank);
    if (!blank && m_drag.Exists())
        ReapplyDragRegionProps();
    if (m_notify.Valid())
        m_notify.post(kWmKxWebLoadEnd, reinterpret_cast<uintptr_t>(kLoadEndText), 0);
}

void CVTWebClient::OnLoadError(int code, const std::string& text, const std::string& uri)
{
    KX_LOG_ERROR("OnLoadError main errorCode=%d text=%s url=%s", code, text.c_str(), uri.c_str());
}

void CVTWebClient::OnWebProcessTerminated(bool crashed)
{
    KX_LOG_ERROR("OnWebProcessTerminated crashed=%d reloads=%d", crashed ? 1 : 0, m_crashReloads);
    // Only a real crash leads to a reload. A web process that ended in another way, or during
    // closing, is just logged.
    if (!crashed || m_closing)
        return;
    // A dead page would leave the launcher without a face: load it again, waiting longer
    // after each crash that no page answer came between.
    const int delay = std::min(200 << std::min(m_crashReloads, 6), 10000);
    // Counted after the delay was worked out: the first crash waits 200 ms, the second 400, the
    // sixth 6400, and from the seventh on 12800 is cut to 10000. The inner limit of 6 also keeps
    // the shift from overflowing during a long series.
    ++m_crashReloads;
    // The view may be closed during the wait, so both conditions are tested again when the task
    // runs.
    PostTask(delay, [this] {
        if (m_view.IsCreated() && !m_closing)
            m_view.Reload();
    });
}

// ---- page events ----

void CVTWebClient::OnProcessMessageReceived(const std::string& name, const std::string& argument)
{
    // Without a target the message is dropped here, before the bridge sees it.
    if (!m_notify.Valid())
        return;
    KX_LOG_INFO("OnProcessMessageReceived name=%s argLen=%u", name.c_str(), static_cast<unsigned>(argument.size()));
    // The bridge returning true is taken as a sign of a living page, so the next crash starts
    // again with the shortest delay.
    if (m_bridge.OnInboundJsEvent(name, argument))
        m_crashReloads = 0;
    if (name == "vtJsProbe")
        return; // the page's echo of the bridge's probe is for the bridge alone
    // The message is handled after this call has returned, so it carries heap copies. A successful
    // post hands both to the receiver, which must delete[] them; after a failed post they still
    // belong to this method and are freed here.
    char* nameCopy = HeapCopy(name);
    char* argCopy = HeapCopy(argument);
    if (!m_notify.post(kWmKxJsEvent, reinterpret_cast<uintptr_t>(nameCopy), reinterpret_cast<intptr_t>(argCopy))) {
        delete[] nameCopy;
        delete[] argCopy;
    }
}

// Scripts may be sent only to a living view that is not closing and has an address. The bridge
// asks this through its environment, and DoExecuteSetVTJSData asks again before each send.
bool CVTWebClient::IsFrameReady() const
{
    return m_view.IsAlive() && !m_closing && !m_view.Uri().empty();
}

// ---- delivery to the page ----

std::string CVTWebClient::BuildSetVTJSDataScript(const std::string& type, const std::string& base64)
{
    // Both values stand between single quotes in the script, so a quote or backslash would end or
    // alter the literal: it's becomes it\'s.
    auto escape = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == '\\' || c == '\'')
                out.push_back('\\');
            out.push_back(c);
        }
        return out;
    };
    return "window.vueMethods.setVTJSData('" + escape(type) + "', '" + escape(base64) + "');";
}

bool CVTWebClient::DoExecuteSetVTJSData(const std::string& type, const std::string& json)
{
    if (!IsFrameReady()) {
        KX_LOG_WARN("DoExecuteSetVTJSData skip frame not ready type=%s len=%u", type.c_str(),
                    static_cast<unsigned>(json.size()));
        return false;
    }
    // Base64 keeps quotes, line breaks and non-ASCII text of the JSON out of the script source;
    // the page has to decode it.
    const std::string b64 = Base64Encode(json);
    KX_LOG_DEBUG("DoExecuteSetVTJSData type=%s jsonLen=%u b64Len=%u b64Prefix=%.8s", type.c_str(),
                 static_cast<unsigned>(json.size()), static_cast<unsigned>(b64.size()), b64.c_str());
    m_view.RunJavaScript(BuildSetVTJSDataScript(type, b64), m_view.Uri());
    return true;
}

void CVTWebClient::sendMessageToJS(const std::string& type, const std::string& text,
                                   VTJsBridgeHelper::DeliveredFunction delivered)
{
    m_bridge.SendMessageToJS(type, text, std::move(delivered));
}

std::string CVTWebClient::CompactJson(const Json::Value& value)
{
    // A null value gives an empty string here, where the writer would produce the word null.
    if (value.isNull())
        return {};
    Json::StreamWriterBuilder builder;
    // An empty indentation makes the writer put everything on one line.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

void CVTWebClient::sendJsonToJS(const std::string& type, const Json::Value& value,
                                VTJsBridgeHelper::DeliveredFunction delivered)
{
    m_bridge.SendMessageToJS(type, CompactJson(value), std::move(delivered));
}

void CVTWebClient::FlushCoalescedNow(const std::string& type, const std::string& appkey)
{
    m_bridge.FlushCoalescedNow(type, appkey);
}

bool CVTWebClient::IsJsReady() const
{
    return m_bridge.IsReady();
}

// ---- window dragging ----

void CVTWebClient::OnDraggableRegionsChanged(const std::vector<VTDragRegion::Entry>& regions)
{
    m_regionList = regions;
    // Each change gets a new number, and a task acts only while its number is current. If changes
    // 1 and 2 arrive together, the task of 1 finds 2 and returns, so the areas are rebuilt once
    // from the newest list. The second step, 100 ms later, fits them again to the size the view
    // has by then.
    const int generation = ++m_regionGeneration;
    PostTask(0, [this, generation] {
        if (generation != m_regionGeneration)
            return;
        UpdateDraggableRegions();
        PostTask(100, [this, generation] {
            if (generation == m_regionGeneration && m_drag.Exists())
                ReapplyDragRegionProps();
        });
    });
}

void CVTWebClient::UpdateDraggableRegions()
{
    // When the list yields no drag area, the earlier one is removed as well, so that old places no
    // longer move the window.
    if (!m_drag.Rebuild(m_regionList)) {
        RemoveDragHooks();
        m_regionGeneration = 0;
        return;
    }
    m_drag.FitToClient(m_view.Width(), m_view.Height());
    const auto logical = m_drag.LogicalSize();
    const auto regionMax = m_drag.RegionMax();
    const auto dragMax = m_drag.DragMax();
    KX_LOG_DEBUG("UpdateDraggableRegions logical=%dx%d client=%dx%d regionMax=%dx%d dragMax=%dx%d regions=%u",
                 logical.width, logical.height, m_view.Width(), m_view.Height(), regionMax.width, regionMax.height,
                 dragMax.width, dragMax.height, static_cast<unsigned>(m_regionList.size()));
    // Areas may be built before a view exists; presses count only after this flag is set, here or
    // in ReapplyDragRegionProps.
    m_dragHooksApplied = m_view.IsCreated();
}

// Fits the existing areas to the present view size without rebuilding them from the list. Does
// nothing until both the areas and the view exist.
void CVTWebClient::ReapplyDragRegionProps()
{
    if (!m_drag.Exists() || !m_view.IsCreated())
        return;
    m_drag.FitToClient(m_view.Width(), m_view.Height());
    m_dragHooksApplied = true;
}

void CVTWebClient::RemoveDragHooks()
{
    m_dragHooksApplied = false;
    m_drag.Clear();
}

bool CVTWebClient::OnButtonPress(const KXWebView::Press& press)
{
    // Only the primary button drags, and only while the areas are in force. False means no drag
    // was started for this press.
    if (press.button != 1 || !m_dragHooksApplied || !m_drag.Exists())
        return false;
    if (!m_drag.HitTest(static_cast<int>(press.x), static_cast<int>(press.y), m_view.Width(), m_view.Height()))
        return false;
    // The hit test uses positions inside the view, but the window needs the place on the screen,
    // hence the root coordinates.
    StartDrag(static_cast<int>(press.xRoot), static_cast<int>(press.yRoot));
    return true;
}

void CVTWebClient::StartDrag(int xRoot, int yRoot)
{
    if (!m_notify.Valid())
        return;
    // Sent and not posted, so the window has come to the front before the caption press is queued.
    if (m_notify.send)
        m_notify.send(kWmKxSkinBringToFront, 0, 0);
    GdkDisplay* display = gdk_display_get_default();
    // The press on the page may still hold the pointer; the grab is released so the window's move
    // can take it over.
    if (display)
        gdk_seat_ungrab(gdk_display_get_default_seat(display));
    // Packs x into the low and y into the high 16 bits: 300 and 200 give 200 * 65536 + 300 =
    // 13107500. The mask keeps a negative x, possible on a screen to the left, from spilling into
    // y: -10 becomes 0xFFF6, to be read back as a signed 16-bit value.
    const intptr_t point = static_cast<intptr_t>((static_cast<uint32_t>(xRoot) & 0xFFFF) |
                                                 ((static_cast<uint32_t>(yRoot) & 0xFFFF) << 16));
    m_notify.post(kWmNcLButtonDown, kHtCaption, point);
}
