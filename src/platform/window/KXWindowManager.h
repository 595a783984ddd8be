#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/draw/KXImage.h"
#include "platform/draw/KXRegion.h"
#include "platform/window/KXNativeEvents.h"
#include "platform/window/KXNativeWindow.h"
#include "platform/window/KXWindow.h"

// The state behind the window core's handles: the tree of windows, routing of native input
// to the window under the pointer, capture, focus and hover, and composing each
// top-level's picture from its own surface, its children and its overlays.
class KXWindowManager {
public:
    struct Window;

    static KXWindowManager& Instance();

    Window* Find(HWND window);
    HWND Create(const KXWindowSpec& spec, KXWindowProc procedure);
    LRESULT DefaultProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    KXWindowProc Subclass(HWND window, KXWindowProc procedure);

    bool Show(HWND window, int command);
    bool SetPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
    KXRect ScreenRect(const Window& w) const;
    bool SetRegion(HWND window, std::optional<KXRegion> region);
    // Keeps the image as the window's picture.
    bool UpdateLayered(HWND window, KXImage image, uint8_t alpha);
    void Invalidate(HWND window);
    void Update(HWND window);
    KXImage Picture(HWND window);

    HWND SetCapture(HWND window);
    bool ReleaseCapture();
    HWND Capture() const { return m_capture; }
    bool TrackLeave(HWND window);
    HWND SetFocus(HWND window);
    HWND Focus() const { return m_focus; }
    HWND Active() const { return m_active; }
    bool Raise(HWND window, bool activate);
    void BeginMoveDrag(HWND window);

    // Sends to every top-level window (and overlay); withRect passes the window's
    // rectangle in lParam as a RECT.
    void Broadcast(UINT message, WPARAM wParam, LPARAM lParam, bool withRect);

    struct Window {
        HWND hwnd;
        KXWindowKind kind = KXWindowKind::kTopLevel;
        HWND parent;
        HWND owner;
        KXWindowProc procedure;
        KXRect rect; // top-level: screen; child: parent client; overlay: owner client
        std::wstring title;
        bool visible = false;
        bool enabled = true;
        bool minimized = false;
        bool layered = false;
        bool dialog = false;
        bool noActivate = false;
        bool topmost = false;
        bool toolWindow = false;
        bool trackLeave = false;
        bool invalid = true;
        bool inMoveDrag = false;
        std::optional<KXRegion> region;
        KXImage layeredImage;
        uint8_t layeredAlpha = 255;
        KXImage surface;
        KXImage picture;
        std::vector<HWND> children;
        std::vector<HWND> overlays;
        std::unique_ptr<KXNativeWindow> native;
        std::unique_ptr<KXNativeEvents> events;
        KXPoint lastPointer;
    };

private:
    class Events;
    friend class Events;

    static LRESULT CoreProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void OnDestroy(HWND window);
    void Forget(HWND window);
    HWND HitTest(HWND top, KXPoint local, KXPoint* clientOut);
    HWND DeepestChild(HWND window, KXPoint inWindow);
    void RouteButton(HWND top, KXPoint local, int button, bool down);
    void RouteMove(HWND top, KXPoint local);
    void SetHover(HWND window);
    void PaintInvalid(HWND window);
    void Compose(HWND top);
    // A visible child or overlay below the window has a picture of its own.
    bool DrawsSomething(const Window& window);
    void DrawTree(KXCanvas& canvas, Window& w, int dx, int dy);
    void ScheduleCompose(HWND top);
    WPARAM ButtonState() const;
    bool TakesInput(HWND window);

    std::unordered_map<HWND, std::unique_ptr<Window>, KXHwndHash> m_windows;
    std::vector<HWND> m_topLevels; // creation order
    HWND m_capture;
    HWND m_focus;
    HWND m_active;
    HWND m_hover;
    int m_buttons = 0; // bit per pressed button
    std::vector<HWND> m_pendingCompose;
    unsigned m_idleSource = 0;
};
