#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <cairo.h>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

// One embedded browser view over WebKitGTK, placed in a GTK container of its owner at a
// rectangle. Everything runs on the main thread. The view loads the launcher's local
// pages only: a main-frame navigation outside the context's dest folder is cancelled
// (http and https go to the desktop's browser), popups load in the view itself, there is
// no context menu, and page messages count only while the view shows a dest document.
class KXWebView {
public:
    struct Rect {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    // One page-reported drag area in page pixels.
    struct DragRect {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool draggable = false;
    };
    struct Press {
        double x = 0; // view coordinates
        double y = 0;
        double xRoot = 0; // screen coordinates
        double yRoot = 0;
        unsigned button = 0;
        uint32_t time = 0;
    };
    struct Handlers {
        std::function<void()> loadStarted; // main frame, every navigation and reload
        std::function<void(const std::string& uri)> loadFinished;
        std::function<void(int code, const std::string& text, const std::string& uri)> loadFailed;
        std::function<void(const std::string& name, const std::string& argument)> userMessage;
        std::function<void(bool crashed)> webProcessTerminated;
        std::function<void(const std::vector<DragRect>& regions)> dragRegions;
        std::function<bool(const Press& press)> buttonPress; // true: the press is used up
        std::function<bool()> contextMenu;                   // true or none: no menu; false lets it open
    };
    // Opens an http(s) address outside the launcher; tests replace it.
    using ExternalOpener = std::function<bool(const std::string& uri)>;

    KXWebView();
    ~KXWebView();
    KXWebView(const KXWebView&) = delete;
    KXWebView& operator=(const KXWebView&) = delete;

    void SetHandlers(Handlers handlers);
    // Creates the view inside container (GtkFixed, GtkLayout or any GtkContainer) and
    // starts loading uri. False without a web context or a container, or when it exists.
    bool Create(GtkWidget* container, const Rect& rect, const std::string& uri, uint32_t argbBackground);
    bool IsCreated() const;
    // The view exists and its web process runs.
    bool IsAlive() const;
    void Destroy();

    void LoadUri(const std::string& uri);
    void Reload();
    std::string Uri() const;
    // HTTP status of the main resource; 0 for local files or none.
    int MainResourceStatus() const;
    // Puts the view above its siblings in the container.
    void Raise();
    // Runs script in the main frame; no result is awaited.
    void RunJavaScript(const std::string& script, const std::string& sourceUri);

    void MoveTo(const Rect& rect);
    // Rounded corners of radius r (0: square).
    void SetCornerRadius(int radius);
    void Show();
    bool IsVisible() const;
    int Width() const;
    int Height() const;

    // A picture of the visible page; null on failure. Waits up to timeoutMs in a nested loop.
    std::shared_ptr<cairo_surface_t> Snapshot(int timeoutMs = 3000);

    GtkWidget* Widget() const;

    static void SetExternalOpener(ExternalOpener opener);
    static bool OpenExternal(const std::string& uri);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
