#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <cairo.h>
#include <json/json.h>

#include "cef/CVTContextMenuHandler.h"
#include "cef/VTDragRegion.h"
#include "cef/VTJsBridgeHelper.h"
#include "platform/browser/KXWebView.h"
#include "platform/msg/KXMsgTypes.h"

typedef struct _GtkWidget GtkWidget;

// The launcher's one embedded browser: created in the main window's container, kept
// placed and shaped, reporting load ends and page events to the notify window, owning the
// JS bridge and the window dragging over the page's drag areas. Main thread only, except
// the push calls (sendMessageToJS and friends), which any thread may make.
class CVTWebClient {
public:
    // Messages to the notify window (values as the main window knows them).
    static constexpr uint32_t kWmKxWebLoadEnd = 0x4912;
    static constexpr uint32_t kWmKxJsEvent = 0x4914;
    static constexpr uint32_t kWmKxSkinBringToFront = 0x807A;
    static constexpr uint32_t kWmNcLButtonDown = 0x00A1;
    static constexpr uintptr_t kHtCaption = 2;
    static constexpr uint32_t kBackground = 0xFFF8F9FA;
    // The constant wParam of kWmKxWebLoadEnd; never freed.
    static const char kLoadEndText[];

    // The notify window, shaped as PostMessage and SendMessage. A post that returns false
    // did not take ownership of heap payloads.
    struct NotifyTarget {
        std::function<bool(uint32_t message, uintptr_t wParam, intptr_t lParam)> post;
        std::function<intptr_t(uint32_t message, uintptr_t wParam, intptr_t lParam)> send;
        bool Valid() const { return static_cast<bool>(post); }
    };
    // The target for a window of the message core.
    static NotifyTarget NotifyWindow(HWND window);

    CVTWebClient();
    ~CVTWebClient();
    CVTWebClient(const CVTWebClient&) = delete;
    CVTWebClient& operator=(const CVTWebClient&) = delete;

    // Placement, written by the main window before OpenUrl and before ResizeBrowser.
    void SetBrowserRect(int x, int y, int width, int height);
    void SetEmbedParent(GtkWidget* container);
    // The native container of one of our windows.
    void SetEmbedParent(HWND window);
    void SetCornerRadius(int radius);

    void OpenUrl(const std::string& url, const NotifyTarget& notify);
    void Reload();
    void CloseBrowser();
    void ResizeBrowser();
    void EnsureBrowserVisible();
    GtkWidget* GetBrowserHwnd() const;
    // A picture of the page, or null.
    std::shared_ptr<cairo_surface_t> CaptureThumbnailBitmap();

    // Pushes (any thread).
    void sendMessageToJS(const std::string& type, const std::string& text,
                         VTJsBridgeHelper::DeliveredFunction delivered = {});
    // The compact JSON of value; an empty array or object goes as "[]" or "{}", null as "".
    void sendJsonToJS(const std::string& type, const Json::Value& value,
                      VTJsBridgeHelper::DeliveredFunction delivered = {});
    void FlushCoalescedNow(const std::string& type, const std::string& appkey);
    bool IsJsReady() const;
    VTJsBridgeHelper& Bridge() { return m_bridge; }

    // The script that delivers one message.
    static std::string BuildSetVTJSDataScript(const std::string& type, const std::string& base64);
    static std::string CompactJson(const Json::Value& value);

    // Browser events (public so the view's handlers reach them).
    bool DoExecuteSetVTJSData(const std::string& type, const std::string& json);
    bool IsFrameReady() const;
    void OnProcessMessageReceived(const std::string& name, const std::string& argument);
    void OnDraggableRegionsChanged(const std::vector<VTDragRegion::Entry>& regions);
    void UpdateDraggableRegions();
    void ReapplyDragRegionProps();
    const VTDragRegion& DragRegion() const { return m_drag; }
    bool DragHooksApplied() const { return m_dragHooksApplied; }

private:
    void PostTask(int delayMs, std::function<void()> task);
    void OnAfterCreated();
    void OnBeforeClose();
    void OnLoadStart();
    void OnLoadEnd(const std::string& uri);
    void OnLoadError(int code, const std::string& text, const std::string& uri);
    void OnWebProcessTerminated(bool crashed);
    bool OnButtonPress(const KXWebView::Press& press);
    void StartDrag(int xRoot, int yRoot);
    void RemoveDragHooks();

    CVTContextMenuHandler m_contextMenu;
    KXWebView m_view;
    int m_x = 0;
    int m_y = 0;
    int m_width = 0;
    int m_height = 0;
    GtkWidget* m_embedParent = nullptr;
    int m_cornerRadius = 0;
    bool m_closing = false;
    NotifyTarget m_notify;

    VTDragRegion m_drag;
    bool m_dragHooksApplied = false;
    std::vector<VTDragRegion::Entry> m_regionList;
    int m_regionGeneration = 0;

    int m_crashReloads = 0;
    std::thread::id m_mainThread;
    std::shared_ptr<int> m_alive;
    VTJsBridgeHelper m_bridge;
};
