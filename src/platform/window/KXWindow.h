#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/draw/KXRegion.h"
#include "platform/msg/KXMessageCore.h"
#include "platform/window/KXGeometry.h"
#include "platform/window/KXWindowTypes.h"

class KXCanvas;
class KXImage;

// The window core: real windows as handles of the message core. All calls are for the
// message thread; other threads post or send.
//
// Kinds. A top-level window is a native window of the backend. A child window lies in
// its parent's client area and is drawn into its top-level. An overlay belongs to an
// owner top-level and is composited over it (the skinned dialogs' control container):
// it is not a second native window, its position is given in screen coordinates and it
// moves with its owner.
enum class KXWindowKind { kTopLevel, kChild, kOverlay };

struct KXWindowSpec {
    KXWindowKind kind = KXWindowKind::kTopLevel;
    HWND parent; // child: its parent; top-level and overlay: the owner (may be null)
    KXRect rect; // child: in the parent's client area; otherwise in screen coordinates
    std::wstring title;
    bool layered = false; // shows what UpdateLayeredWindow gives it, with per-pixel alpha
    bool dialog = false;  // Escape and Return reach it as IDCANCEL and IDOK
    bool topmost = false;
    bool toolWindow = false; // not listed in the taskbar
    bool noActivate = false; // clicks do not activate it
    bool visible = false;
};

HWND KXCreateWindow(const KXWindowSpec& spec, KXWindowProc procedure);
// The default handling: WM_NCHITTEST is HTCLIENT, WM_NCLBUTTONDOWN on HTCAPTION starts a
// move-drag, WM_CLOSE destroys, a dialog's IDOK and IDCANCEL end it.
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Replaces the procedure (subclassing); returns the previous one.
KXWindowProc KXSubclassWindow(HWND window, KXWindowProc procedure);

// Returns whether it was visible before.
bool ShowWindow(HWND window, int command);
bool IsWindowVisible(HWND window);
bool IsIconic(HWND window);
bool SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
bool MoveWindow(HWND window, int x, int y, int width, int height, bool repaint);
// Screen coordinates.
bool GetWindowRect(HWND window, KXRect* rect);
// (0, 0, width, height): windows here have no frame.
bool GetClientRect(HWND window, KXRect* rect);
KXPoint ClientToScreen(HWND window, KXPoint point);
KXPoint ScreenToClient(HWND window, KXPoint point);
HWND GetParent(HWND window);
HWND GetOwner(HWND window);
// The top-level a window belongs to (itself for a top-level; an overlay's owner).
HWND KXGetTopLevel(HWND window);
std::vector<HWND> KXGetChildWindows(HWND window);
// A tool window is not listed in the taskbar.
bool KXSetToolWindow(HWND window, bool toolWindow);
bool KXIsToolWindow(HWND window);
bool SetWindowText(HWND window, const std::wstring& text);
std::wstring GetWindowText(HWND window);
bool EnableWindow(HWND window, bool enable);
bool IsWindowEnabled(HWND window);

// A null region gives back the whole rectangle. For top-levels it shapes the native window.
bool SetWindowRgn(HWND window, std::optional<KXRegion> region, bool redraw);
bool GetWindowRgn(HWND window, KXRegion* region);

// The picture of a layered top-level: image is its size, premultiplied alpha; constant
// alpha blends the whole window. Shown at once. The window keeps a copy of the image, or,
// handed over, the image itself: whoever hands it over draws the next picture anew.
bool UpdateLayeredWindow(HWND window, const KXImage& image, uint8_t constantAlpha);
bool UpdateLayeredWindow(HWND window, KXImage&& image, uint8_t constantAlpha);
bool InvalidateRect(HWND window, const KXRect* rect, bool erase);
// Paints what is invalid in the window's top-level and shows it now.
bool UpdateWindow(HWND window);

// Drawing a window's own surface, during WM_PAINT or at any time.
class KXPaintDC {
public:
    explicit KXPaintDC(HWND window);
    ~KXPaintDC();
    KXPaintDC(const KXPaintDC&) = delete;
    KXPaintDC& operator=(const KXPaintDC&) = delete;
    // Null for a dead window or an empty client area.
    KXCanvas* Canvas() { return m_canvas.get(); }

private:
    std::unique_ptr<KXCanvas> m_canvas;
};

HWND SetCapture(HWND window);
bool ReleaseCapture();
HWND GetCapture();
// One WM_MOUSELEAVE when the pointer leaves the window (at once when it is not over it).
bool KXTrackMouseLeave(HWND window);

HWND SetFocus(HWND window);
HWND GetFocus();
HWND GetActiveWindow();
bool SetForegroundWindow(HWND window);
bool BringWindowToTop(HWND window);

bool GetCursorPos(KXPoint* point);

// The native container of a top-level for embedding a native child widget (a GtkFixed in
// the GTK backend, null headless), and the child's place in the window's client area.
void* KXGetNativeContainer(HWND window);
bool KXSetNativeChildGeometry(HWND window, void* widget, const KXRect& rect);

// The last picture a top-level showed (what a screenshot of it shows, before the shape).
KXImage KXGetWindowPicture(HWND window);
