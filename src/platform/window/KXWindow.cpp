/*
 * Offers the window calls as free functions over the single KXWindowManager. Some forward straight
 * to it; others look the handle up with Find and read or change the window's record here, passing
 * titles and the tool-window flag on to the native window if there is one. A handle that is not
 * found yields false, an empty value or the unchanged input, not an error. Painting goes through
 * KXPaintDC into a surface kept with the window.
 */
#include "platform/window/KXWindow.h"

#include "platform/draw/KXCanvas.h"
#include "platform/draw/KXImage.h"
#include "platform/window/KXWindowManager.h"
#include "platform/window/KXWindowSystem.h"

namespace {

KXWindowManager& M()
{
    return KXWindowManager::Instance();
}

} // namespace

HWND KXCreateWindow(const KXWindowSpec& spec, KXWindowProc procedure)
{
    return M().Create(spec, std::move(procedure));
}

LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return M().DefaultProc(window, message, wParam, lParam);
}

KXWindowProc KXSubclassWindow(HWND window, KXWindowProc procedure)
{
    return M().Subclass(window, std::move(procedure));
}

bool ShowWindow(HWND window, int command)
{
    return M().Show(window, command);
}

// Climbs from a child to its parent and from an overlay to its owner until it reaches another kind
// of window. An unknown handle or a missing link in that chain gives false. The minimized flag is
// not looked at.
bool IsWindowVisible(HWND window)
{
    // Visible only when every window it lies in is visible too.
    for (auto* w = M().Find(window); w;) {
        if (!w->visible)
            return false;
        if (w->kind == KXWindowKind::kChild)
            w = M().Find(w->parent);
        else if (w->kind == KXWindowKind::kOverlay)
            w = M().Find(w->owner);
        else
            return true;
    }
    return false;
}

bool IsIconic(HWND window)
{
    auto* w = M().Find(window);
    return w && w->minimized;
}

bool SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    return M().SetPos(window, insertAfter, x, y, cx, cy, flags);
}

bool MoveWindow(HWND window, int x, int y, int width, int height, bool repaint)
{
    auto* w = M().Find(window);
    if (!w)
        return false;
    // An overlay's position is given relative to its owner and is shifted by the owner's screen
    // origin: (10, 20) with the owner at (100, 50) becomes (110, 70).
    if (w->kind == KXWindowKind::kOverlay) {
        const KXRect owner = M().Find(w->owner) ? M().ScreenRect(*M().Find(w->owner)) : KXRect{};
        x += owner.x;
        y += owner.y;
    }
    const bool ok = SetWindowPos(window, HWND{}, x, y, width, height,
                                 SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
    if (ok && repaint)
        InvalidateRect(window, nullptr, true);
    return ok;
}

bool GetWindowRect(HWND window, KXRect* rect)
{
    auto* w = M().Find(window);
    if (!w || !rect)
        return false;
    *rect = M().ScreenRect(*w);
    return true;
}

// The client area starts at (0, 0) and has the window's full size; no frame is subtracted, which
// is why ClientToScreen can use the window's own corner.
bool GetClientRect(HWND window, KXRect* rect)
{
    auto* w = M().Find(window);
    if (!w || !rect)
        return false;
    *rect = {0, 0, w->rect.width, w->rect.height};
    return true;
}

// With the window at (300, 200), (5, 6) becomes (305, 206). For an unknown window the point comes
// back unchanged, so the caller cannot tell failure from a window at the origin.
KXPoint ClientToScreen(HWND window, KXPoint point)
{
    KXRect r;
    if (!GetWindowRect(window, &r))
        return point;
    return {point.x + r.x, point.y + r.y};
}

KXPoint ScreenToClient(HWND window, KXPoint point)
{
    KXRect r;
    if (!GetWindowRect(window, &r))
        return point;
    return {point.x - r.x, point.y - r.y};
}

HWND GetParent(HWND window)
{
    auto* w = M().Find(window);
    return w ? w->parent : HWND{};
}

HWND GetOwner(HWND window)
{
    auto* w = M().Find(window);
    return w ? w->owner : HWND{};
}

// A top-level window gives itself. If a parent or owner on the way up no longer exists, the result
// is an empty handle.
HWND KXGetTopLevel(HWND window)
{
    for (auto* w = M().Find(window); w;) {
        if (w->kind == KXWindowKind::kTopLevel)
            return w->hwnd;
        w = M().Find(w->kind == KXWindowKind::kChild ? w->parent : w->owner);
    }
    return HWND{};
}

// Returns a copy of the list, so the caller can destroy or reorder children while walking it.
std::vector<HWND> KXGetChildWindows(HWND window)
{
    auto* w = M().Find(window);
    return w ? w->children : std::vector<HWND>();
}

bool KXSetToolWindow(HWND window, bool toolWindow)
{
    auto* w = M().Find(window);
    if (!w || w->kind != KXWindowKind::kTopLevel)
        return false;
    w->toolWindow = toolWindow;
    if (w->native)
        w->native->SetToolWindow(toolWindow);
    return true;
}

bool KXIsToolWindow(HWND window)
{
    auto* w = M().Find(window);
    return w && w->toolWindow;
}

bool SetWindowText(HWND window, const std::wstring& text)
{
    auto* w = M().Find(window);
    if (!w)
        return false;
    w->title = text;
    if (w->native)
        w->native->SetTitle(text);
    return true;
}

std::wstring GetWindowText(HWND window)
{
    auto* w = M().Find(window);
    return w ? w->title : std::wstring();
}

// The result is the former state, not success: enabling a disabled window gives true, disabling an
// enabled one gives false, and so does an unknown handle.
bool EnableWindow(HWND window, bool enable)
{
    auto* w = M().Find(window);
    if (!w)
        return false;
    const bool wasDisabled = !w->enabled;
    if (w->enabled != enable) {
        w->enabled = enable;
        // The handler may destroy the window, so w is not touched after this; InvalidateRect looks
        // the handle up again.
        SendMessage(window, WM_ENABLE, enable ? 1 : 0, 0);
        InvalidateRect(window, nullptr, true);
    }
    return wasDisabled;
}

bool IsWindowEnabled(HWND window)
{
    auto* w = M().Find(window);
    return w && w->enabled;
}

bool SetWindowRgn(HWND window, std::optional<KXRegion> region, bool redraw)
{
    return M().SetRegion(window, std::move(region));
}

// A window without a region also gives false, and the output is then left as it was.
bool GetWindowRgn(HWND window, KXRegion* region)
{
    auto* w = M().Find(window);
    if (!w || !w->region || !region)
        return false;
    *region = *w->region;
    return true;
}

// Copies the image so that the caller keeps its own; the overload below hands the caller's image
// over instead.
bool UpdateLayeredWindow(HWND window, const KXImage& image, uint8_t constantAlpha)
{
    return M().UpdateLayered(window, image.Copy(), constantAlpha);
}

bool UpdateLayeredWindow(HWND window, KXImage&& image, uint8_t constantAlpha)
{
    return M().UpdateLayered(window, std::move(image), constantAlpha);
}

// The whole window is invalidated, whatever rectangle is passed.
bool InvalidateRect(HWND window, const KXRect*, bool)
{
    if (!M().Find(window))
        return false;
    M().Invalidate(window);
    return true;
}

bool UpdateWindow(HWND window)
{
    if (!M().Find(window))
        return false;
    M().Update(window);
    return true;
}

// The surface is made anew only when the window's size has changed, so otherwise earlier pixels
// are still there. For an unknown or empty window m_canvas stays null.
KXPaintDC::KXPaintDC(HWND window)
{
    auto* w = M().Find(window);
    if (!w || w->rect.IsEmpty())
        return;
    if (w->surface.Width() != w->rect.width || w->surface.Height() != w->rect.height)
        w->surface = KXImage::Create(w->rect.width, w->rect.height);
    if (!w->surface.IsEmpty())
        m_canvas = std::make_unique<KXCanvas>(w->surface);
}

// Defined where KXCanvas is a complete type, which the unique_ptr needs to delete it.
KXPaintDC::~KXPaintDC() = default;

HWND SetCapture(HWND window)
{
    return M().SetCapture(window);
}

bool ReleaseCapture()
{
    return M().ReleaseCapture();
}

HWND GetCapture()
{
    return M().Capture();
}

bool KXTrackMouseLeave(HWND window)
{
    return M().TrackLeave(window);
}

HWND SetFocus(HWND window)
{
    return M().SetFocus(window);
}

HWND GetFocus()
{
    return M().Focus();
}

HWND GetActiveWindow()
{
    return M().Active();
}

bool SetForegroundWindow(HWND window)
{
    return M().Raise(window, true);
}

// Makes the same manager call as SetForegroundWindow, so the two do not differ in effect.
bool BringWindowToTop(HWND window)
{
    return M().Raise(window, true);
}

bool GetCursorPos(KXPoint* point)
{
    if (!point)
        return false;
    *point = KXWindowSystem::CursorPos();
    return true;
}

// The container belongs to the top-level window, so a child or overlay gives that of the window it
// lies in.
void* KXGetNativeContainer(HWND window)
{
    auto* w = M().Find(KXGetTopLevel(window));
    return w && w->native ? w->native->NativeContainer() : nullptr;
}

// The rectangle is passed on as it is, with no shift for the place of the given window inside its
// top-level one.
bool KXSetNativeChildGeometry(HWND window, void* widget, const KXRect& rect)
{
    auto* w = M().Find(KXGetTopLevel(window));
    return w && w->native && widget && w->native->SetNativeChildGeometry(widget, rect);
}

KXImage KXGetWindowPicture(HWND window)
{
    return M().Picture(window);
}
