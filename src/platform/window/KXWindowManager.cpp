/*
 * Turns the backend's native events into window messages and turns the windows' own drawing into
 * one picture per top-level. Input goes from Events through the Route methods to SendMessage, and
 * CoreProc hands each message to the window's procedure or to DefaultProc. Changes go the other
 * way: they mark a top-level with ScheduleCompose, and an idle callback then runs Update, which
 * paints invalid windows and composes the result for the native window. Capture, focus, hover,
 * active window and pressed buttons are shared by all top-levels. A handler may destroy any
 * window, so a Window pointer must be looked up again by handle after a message is sent.
 */
#include "platform/window/KXWindowManager.h"

#include <cairo.h>
#include <glib.h>

#include <algorithm>

#include "platform/draw/KXCanvas.h"
#include "platform/window/KXWindowBackend.h"
#include "platform/window/KXWindowSystem.h"

namespace {

// Packs x into the low word and y into the high word, so (10, 20) becomes 0x0014000A. Each
// coordinate has 16 bits; negative ones come back right if the receiver reads the words as signed.
LPARAM PackPoint(KXPoint p)
{
    return MAKELPARAM(p.x, p.y);
}

// Buttons count from 1, so 1, 2 and 3 give the bits 1, 2 and 4. A button of 0 would shift by a
// negative amount, which is undefined.
int ButtonBit(int button)
{
    return 1 << (button - 1);
}

// Button 3 is the right one and 2 the middle one. Any number other than 1 and 3 ends up as a
// middle-button message.
UINT ButtonMessage(int button, bool down)
{
    switch (button) {
    case 1:
        return down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
    case 3:
        return down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
    default:
        return down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
    }
}

} // namespace

// Native events of one top-level, turned into window messages.
class KXWindowManager::Events : public KXNativeEvents {
public:
    // Keeps the handle instead of a Window pointer, so an event that arrives after Forget finds
    // nothing.
    Events(KXWindowManager& m, HWND top) : m_m(m), m_top(top) {}

    void OnPointerMove(KXPoint local) override { m_m.RouteMove(m_top, local); }
    void OnButton(KXPoint local, int button, bool down) override { m_m.RouteButton(m_top, local, button, down); }
    void OnPointerLeave() override
    {
        // During a capture the pointer may leave the window while its moves still go to the
        // capturing window, so the hover stays as it is.
        if (!m_m.m_capture)
            m_m.SetHover(HWND{});
    }
    void OnKey(int vk, bool down) override
    {
        // A disabled top-level swallows its keys, whichever window inside it has the focus.
        Window* top = m_m.Find(m_top);
        if (!top || !top->enabled)
            return;
        // A dialog gets these two keys before the focused control does, and on the press alone;
        // the release still goes on as an ordinary WM_KEYUP.
        if (top->dialog && down && (vk == VK_ESCAPE || vk == VK_RETURN)) {
            SendMessage(m_top, WM_COMMAND, static_cast<WPARAM>(vk == VK_ESCAPE ? IDCANCEL : IDOK), 0);
            return;
        }
        // The focus may lie in another top-level; the key then goes to the top-level that received
        // it. The 1 in lParam is the repeat count.
        HWND target = m_m.m_focus && KXGetTopLevel(m_m.m_focus) == m_top ? m_m.m_focus : m_top;
        SendMessage(target, down ? WM_KEYDOWN : WM_KEYUP, static_cast<WPARAM>(vk), 1);
    }
    void OnFocus(bool focused) override
    {
        if (focused) {
            // Set before WM_ACTIVATE goes out, so the handler already runs with the new state.
            m_m.m_active = m_top;
            SendMessage(m_top, WM_ACTIVATE, WA_ACTIVE, 0);
            // A focus that is already inside this top-level, perhaps set by the WM_ACTIVATE
            // handler, is kept.
            if (!m_m.m_focus || KXGetTopLevel(m_m.m_focus) != m_top)
                m_m.SetFocus(m_top);
            return;
        }
        // Another top-level may have become active before this one hears of its loss; its entry
        // must not be wiped.
        if (m_m.m_active == m_top)
            m_m.m_active = HWND{};
        SendMessage(m_top, WM_ACTIVATE, WA_INACTIVE, 0);
        if (m_m.m_focus && KXGetTopLevel(m_m.m_focus) == m_top) {
            // The focus is cleared before the message, so that a handler which sets a new focus is
            // not overwritten afterwards.
            const HWND old = m_m.m_focus;
            m_m.m_focus = HWND{};
            SendMessage(old, WM_KILLFOCUS, 0, 0);
        }
    }
    // Takes over a geometry reported by the native side. SetPos stores the new rect before it
    // calls SetGeometry, so a report of that same rect stops at the comparison and sends no second
    // round of messages.
    void OnMoved(KXRect r) override
    {
        Window* w = m_m.Find(m_top);
        if (!w || w->rect == r)
            return;
        const bool moved = r.x != w->rect.x || r.y != w->rect.y;
        const bool sized = r.width != w->rect.width || r.height != w->rect.height;
        w->rect = r;
        // The flags tell the receiver what stayed the same: going from (100, 100) to (120, 100) at
        // equal size carries SWP_NOSIZE but not SWP_NOMOVE.
        WINDOWPOS wp{m_top,
                     HWND{},
                     r.x,
                     r.y,
                     r.width,
                     r.height,
                     SWP_NOZORDER | SWP_NOACTIVATE | (moved ? 0u : SWP_NOMOVE) | (sized ? 0u : SWP_NOSIZE)};
        SendMessage(m_top, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
        if (moved)
            SendMessage(m_top, WM_MOVE, 0, MAKELPARAM(r.x, r.y));
        if (sized) {
            // The messages above may have destroyed the window, so the old pointer cannot be used
            // here.
            w = m_m.Find(m_top);
            if (w)
                w->invalid = true;
            SendMessage(m_top, WM_SIZE, SIZE_RESTORED, MAKELPARAM(r.width, r.height));
            m_m.ScheduleCompose(m_top);
        }
    }
    // Show calls this directly after Minimize and Restore; when the native side reports the same
    // state later, the comparison drops it. The size sent is the stored one, even for a minimized
    // window.
    void OnMinimized(bool minimized) override
    {
        Window* w = m_m.Find(m_top);
        if (!w || w->minimized == minimized)
            return;
        w->minimized = minimized;
        SendMessage(m_top, WM_SIZE, minimized ? SIZE_MINIMIZED : SIZE_RESTORED,
                    MAKELPARAM(w->rect.width, w->rect.height));
    }
    void OnMoveDragEnded() override
    {
        Window* w = m_m.Find(m_top);
        if (!w || !w->inMoveDrag)
            return;
        w->inMoveDrag = false;
        // The end of the drag stands for the release of the left button. If the bit stayed set,
        // later mouse moves would still carry MK_LBUTTON.
        m_m.m_buttons &= ~ButtonBit(1);
        SendMessage(m_top, WM_EXITSIZEMOVE, 0, 0);
    }
    void OnCloseRequest() override { SendMessage(m_top, WM_CLOSE, 0, 0); }
    // The native grab is already gone, so this clears the capture without calling
    // GrabPointer(false) and tells the window that held it.
    void OnGrabBroken() override
    {
        if (m_m.m_capture && KXGetTopLevel(m_m.m_capture) == m_top) {
            const HWND old = m_m.m_capture;
            m_m.m_capture = HWND{};
            SendMessage(old, WM_CAPTURECHANGED, 0, 0);
        }
    }

private:
    KXWindowManager& m_m;
    HWND m_top;
};

KXWindowManager& KXWindowManager::Instance()
{
    // Built on the first call. CoreProc and the idle callback have no object of their own and
    // reach the manager through here.
    static KXWindowManager manager;
    return manager;
}

// The pointer is owned by m_windows and stays valid until Forget removes the entry. Null and
// unknown handles give null, which callers use as their test for a dead window.
KXWindowManager::Window* KXWindowManager::Find(HWND window)
{
    if (!window)
        return nullptr;
    auto it = m_windows.find(window);
    return it == m_windows.end() ? nullptr : it->second.get();
}

LRESULT KXWindowManager::CoreProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    KXWindowManager& m = Instance();
    Window* w = m.Find(hwnd);
    LRESULT result = 0;
    if (w && w->procedure) {
        // Copy: the procedure may replace itself while it runs.
        KXWindowProc proc = w->procedure;
        result = proc(hwnd, message, wParam, lParam);
    } else {
        // Also taken by messages that arrive while a handle has no entry in m_windows, as during
        // Create before the entry is made.
        result = m.DefaultProc(hwnd, message, wParam, lParam);
    }
    // The bookkeeping follows the window's own handling, so a WM_DESTROY handler still finds the
    // children and a WM_NCDESTROY handler still finds its window.
    if (message == WM_DESTROY)
        m.OnDestroy(hwnd);
    else if (message == WM_NCDESTROY)
        m.Forget(hwnd);
    return result;
}

// Fails with a null handle off the message thread, for a child or overlay without a live parent,
// when the native window cannot be made, or when the window destroys itself during WM_CREATE or
// its first show.
HWND KXWindowManager::Create(const KXWindowSpec& spec, KXWindowProc procedure)
{
    if (!KXIsMessageThread())
        return HWND{};
    Window* parent = nullptr;
    if (spec.kind != KXWindowKind::kTopLevel) {
        parent = Find(spec.parent);
        if (!parent)
            return HWND{};
        // A child may lie in any kind of window, but an overlay needs a top-level: its offset is
        // taken from the owner's rect, which is in screen coordinates only there.
        if (spec.kind == KXWindowKind::kOverlay && parent->kind != KXWindowKind::kTopLevel)
            return HWND{};
    }
    auto w = std::make_unique<Window>();
    w->kind = spec.kind;
    w->procedure = std::move(procedure);
    w->title = spec.title;
    w->layered = spec.layered;
    w->dialog = spec.dialog;
    w->noActivate = spec.noActivate;
    w->topmost = spec.topmost;
    w->toolWindow = spec.toolWindow;
    w->rect = spec.rect;
    Window* raw = w.get();
    const HWND hwnd = KXCreateWindowHandle(&KXWindowManager::CoreProc, raw);
    if (!hwnd)
        return HWND{};
    raw->hwnd = hwnd;
    if (spec.kind == KXWindowKind::kChild) {
        raw->parent = spec.parent;
        parent->children.push_back(hwnd);
    } else if (spec.kind == KXWindowKind::kOverlay) {
        raw->owner = spec.parent;
        // Stored relative to the owner, so that moving the owner moves the overlay with no further
        // work. With the owner at (100, 50), an overlay given at (130, 90) is kept as (30, 40).
        // ScreenRect adds the owner's position again.
        raw->rect.x -= parent->rect.x;
        raw->rect.y -= parent->rect.y;
        parent->overlays.push_back(hwnd);
    } else {
        // A top-level whose given owner is dead is still created, just without an owner.
        raw->owner = Find(spec.parent) ? spec.parent : HWND{};
        KXNativeWindowSpec ns{spec.rect, spec.title, spec.layered, spec.topmost, spec.toolWindow, spec.noActivate};
        // Must exist before the native window, which is given the pointer at its creation.
        raw->events = std::make_unique<Events>(*this, hwnd);
        raw->native = KXWindowSystem::Backend().CreateNativeWindow(ns, raw->events.get());
        if (!raw->native) {
            DestroyWindow(hwnd);
            return HWND{};
        }
        // The backend may place the window differently from what was asked; its answer is what hit
        // tests and drawing go by.
        raw->rect = raw->native->Geometry();
        if (Window* owner = Find(raw->owner); owner && owner->native)
            raw->native->SetOwner(owner->native.get());
        m_topLevels.push_back(hwnd);
    }
    // The entry has to be in place before WM_CREATE, or CoreProc would not find the procedure and
    // the message would go to DefaultProc.
    m_windows[hwnd] = std::move(w);
    SendMessage(hwnd, WM_CREATE, 0, 0);
    // The WM_CREATE handler may have destroyed the window, so its handle is checked before showing
    // and again before it is returned.
    if (spec.visible && IsWindow(hwnd))
        Show(hwnd, spec.noActivate ? SW_SHOWNA : SW_SHOW);
    return IsWindow(hwnd) ? hwnd : HWND{};
}

LRESULT KXWindowManager::DefaultProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* w = Find(hwnd);
    switch (message) {
    case WM_NCHITTEST:
        return HTCLIENT;
    case WM_NCLBUTTONDOWN:
        // The message may have gone to a child or overlay that answered HTCAPTION; it is the whole
        // top-level that moves.
        if (static_cast<LRESULT>(wParam) == HTCAPTION)
            BeginMoveDrag(KXGetTopLevel(hwnd));
        return 0;
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_COMMAND:
        // The command is in the low word of wParam. Windows not created as dialogs ignore both
        // commands here.
        if (w && w->dialog && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL))
            EndDialog(hwnd, LOWORD(wParam));
        return 0;
    case WM_ERASEBKGND:
        // Reports the background as handled; PaintInvalid has already cleared or dropped the
        // surface by then.
        return 1;
    default:
        return 0;
    }
}

// Returns an empty procedure for an unknown window. When called from within the running procedure,
// the new one takes effect with the next message, as CoreProc runs a copy.
KXWindowProc KXWindowManager::Subclass(HWND hwnd, KXWindowProc procedure)
{
    Window* w = Find(hwnd);
    if (!w)
        return {};
    KXWindowProc old = std::move(w->procedure);
    w->procedure = std::move(procedure);
    return old;
}

void KXWindowManager::OnDestroy(HWND hwnd)
{
    Window* w = Find(hwnd);
    if (!w)
        return;
    // Owned and child windows go first, as their owner's death takes them.
    const std::vector<HWND> children = w->children;
    const std::vector<HWND> overlays = w->overlays;
    for (HWND c : children)
        DestroyWindow(c);
    for (HWND o : overlays)
        DestroyWindow(o);
    // Collected first for the same reason: destroying a top-level changes m_topLevels, which would
    // break the loop over it.
    std::vector<HWND> owned;
    for (HWND t : m_topLevels) {
        Window* tw = Find(t);
        if (tw && tw->owner == hwnd)
            owned.push_back(t);
    }
    for (HWND t : owned)
        DestroyWindow(t);
}

void KXWindowManager::Forget(HWND hwnd)
{
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end())
        return;
    // The record leaves the map first, so that Find no longer returns the window, but it lives on
    // in w for the cleanup below.
    std::unique_ptr<Window> w = std::move(it->second);
    m_windows.erase(it);
    if (m_capture == hwnd) {
        m_capture = HWND{};
        if (w->native)
            w->native->GrabPointer(false);
    }
    if (m_focus == hwnd)
        m_focus = HWND{};
    if (m_active == hwnd)
        m_active = HWND{};
    if (m_hover == hwnd)
        m_hover = HWND{};
    auto drop = [hwnd](std::vector<HWND>& v) { v.erase(std::remove(v.begin(), v.end(), hwnd), v.end()); };
    drop(m_topLevels);
    drop(m_pendingCompose);
    if (Window* p = Find(w->parent))
        drop(p->children);
    if (w->kind == KXWindowKind::kOverlay) {
        if (Window* o = Find(w->owner))
            drop(o->overlays);
    }
    // What remains of the picture must be composed again without this window. The top-level is
    // worked out while w still exists; a top-level itself has nothing left to redraw.
    const HWND top = w->kind == KXWindowKind::kTopLevel
                         ? HWND{}
                         : KXGetTopLevel(w->kind == KXWindowKind::kOverlay ? w->owner : w->parent);
    if (w->native)
        w->native->Show(false, false);
    w.reset();
    if (top)
        ScheduleCompose(top);
}

// Adds up the offsets towards the top-level, whose rect is already in screen coordinates. A child
// at (10, 20) of a top-level at (100, 100) with its own child at (5, 5) puts the latter at (115,
// 125).
KXRect KXWindowManager::ScreenRect(const Window& w) const
{
    KXRect r = w.rect;
    auto self = const_cast<KXWindowManager*>(this);
    if (w.kind == KXWindowKind::kOverlay) {
        if (Window* o = self->Find(w.owner)) {
            r.x += o->rect.x;
            r.y += o->rect.y;
        }
    } else if (w.kind == KXWindowKind::kChild) {
        if (Window* p = self->Find(w.parent)) {
            const KXRect pr = ScreenRect(*p);
            r.x += pr.x;
            r.y += pr.y;
        }
    }
    return r;
}

// The commands go through SetPos, so showing and hiding send the same messages as a direct call.
// The return value is read before anything changes.
bool KXWindowManager::Show(HWND hwnd, int command)
{
    Window* w = Find(hwnd);
    if (!w)
        return false;
    const bool wasVisible = w->visible;
    switch (command) {
    case SW_HIDE:
        SetPos(hwnd, HWND{}, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
        // A hidden window is first shown without activation, since the step below minimizes
        // visible windows only.
        if (!w->visible)
            SetPos(hwnd, HWND{}, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        w = Find(hwnd);
        if (w && w->native && w->visible) {
            w->native->Minimize();
            // Updates the state and sends WM_SIZE at once instead of waiting for the native
            // report.
            w->events->OnMinimized(true);
        }
        break;
    case SW_RESTORE:
        if (w->native && w->minimized) {
            w->native->Restore();
            w->events->OnMinimized(false);
        }
        SetPos(hwnd, HWND{}, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
        break;
    default: {
        UINT flags = SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER;
        // SWP_NOACTIVATE comes from the command or from the window itself; the remaining commands,
        // SW_SHOW among them, activate.
        if (command == SW_SHOWNA || command == SW_SHOWNOACTIVATE || w->noActivate)
            flags |= SWP_NOACTIVATE;
        SetPos(hwnd, HWND{}, 0, 0, 0, 0, flags);
        break;
    }
    }
    return wasVisible;
}

// Positions are in the parent's client area for a child and in screen coordinates otherwise. The
// order is fixed: ask the window, store the result, change the native window, then report. Of
// insertAfter, just HWND_TOPMOST and HWND_NOTOPMOST have an effect, and on top-levels alone; the
// order of siblings does not change.
bool KXWindowManager::SetPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    Window* w = Find(hwnd);
    if (!w)
        return false;
    const KXRect screen = ScreenRect(*w);
    WINDOWPOS wp{hwnd, insertAfter, x, y, cx, cy, flags};
    // Unused arguments are replaced by the current values, so the WM_WINDOWPOSCHANGING handler
    // sees a real position and size instead of the caller's zeros.
    if (flags & SWP_NOMOVE) {
        wp.x = w->kind == KXWindowKind::kChild ? w->rect.x : screen.x;
        wp.y = w->kind == KXWindowKind::kChild ? w->rect.y : screen.y;
    }
    if (flags & SWP_NOSIZE) {
        wp.cx = w->rect.width;
        wp.cy = w->rect.height;
    }
    SendMessage(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
    w = Find(hwnd);
    if (!w)
        return false;
    // The handler may have changed the position, the size or the flags; from here on its version
    // counts.
    flags = wp.flags;
    KXRect r = w->rect;
    if (!(flags & SWP_NOMOVE)) {
        r.x = wp.x;
        r.y = wp.y;
        if (w->kind == KXWindowKind::kOverlay) {
            if (Window* o = Find(w->owner)) {
                // Back from screen coordinates to the stored offset from the owner.
                r.x -= o->rect.x;
                r.y -= o->rect.y;
            }
        }
    }
    if (!(flags & SWP_NOSIZE)) {
        // Negative sizes become 0, so a cx of -5 gives an empty window.
        r.width = std::max(wp.cx, 0);
        r.height = std::max(wp.cy, 0);
    }
    const bool moved = r.x != w->rect.x || r.y != w->rect.y;
    const bool sized = r.width != w->rect.width || r.height != w->rect.height;
    // Stored before SetGeometry, so that OnMoved recognizes the echo of this change.
    w->rect = r;
    // A new size needs a new surface and a repaint; after a mere move the old surface is composed
    // at the new place.
    if (sized)
        w->invalid = true;
    bool showChanged = false;
    if ((flags & SWP_SHOWWINDOW) && !w->visible) {
        w->visible = true;
        showChanged = true;
    } else if ((flags & SWP_HIDEWINDOW) && w->visible) {
        w->visible = false;
        showChanged = true;
    }
    if (w->native) {
        if (!(flags & SWP_NOZORDER)) {
            // The assignment inside the call keeps the stored flag in step with the native state.
            if (wp.hwndInsertAfter == HWND_TOPMOST)
                w->native->SetTopmost(w->topmost = true);
            else if (wp.hwndInsertAfter == HWND_NOTOPMOST)
                w->native->SetTopmost(w->topmost = false);
        }
        if (moved || sized)
            w->native->SetGeometry(r);
        if (showChanged)
            w->native->Show(w->visible, !(flags & SWP_NOACTIVATE) && !w->noActivate);
    }
    if (showChanged) {
        SendMessage(hwnd, WM_SHOWWINDOW, w->visible ? 1 : 0, 0);
        w = Find(hwnd);
        // The window died while being told, but the change itself was made, hence true.
        if (!w)
            return true;
        if (!w->visible) {
            // A hidden window can hold neither hover nor capture. The hover is dropped here
            // without a WM_MOUSELEAVE.
            if (m_hover == hwnd)
                m_hover = HWND{};
            if (m_capture == hwnd)
                ReleaseCapture();
        }
    }
    if (moved || sized || showChanged) {
        // Reports the position in the coordinates the caller used, with the size after clamping.
        // WM_MOVE below carries the stored position instead, which for an overlay is relative to
        // its owner.
        WINDOWPOS done{hwnd, wp.hwndInsertAfter, wp.x, wp.y, r.width, r.height, flags};
        SendMessage(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&done));
        if (moved && IsWindow(hwnd))
            SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(r.x, r.y));
        if (sized && IsWindow(hwnd))
            SendMessage(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(r.width, r.height));
    }
    if (IsWindow(hwnd) && (moved || sized || showChanged))
        ScheduleCompose(KXGetTopLevel(hwnd));
    return true;
}

// The region is in the window's own coordinates, with (0, 0) at its top left corner; drawing and
// hit tests shift to match. An empty optional removes it.
bool KXWindowManager::SetRegion(HWND hwnd, std::optional<KXRegion> region)
{
    Window* w = Find(hwnd);
    if (!w)
        return false;
    w->region = std::move(region);
    if (w->native)
        w->native->SetShape(w->region ? &*w->region : nullptr);
    ScheduleCompose(KXGetTopLevel(hwnd));
    return true;
}

// Refuses an empty image and any window that is not a layered top-level, leaving the old picture
// in place. Composes directly instead of through the idle callback, so the picture is shown before
// this returns.
bool KXWindowManager::UpdateLayered(HWND hwnd, KXImage image, uint8_t alpha)
{
    Window* w = Find(hwnd);
    if (!w || w->kind != KXWindowKind::kTopLevel || !w->layered || image.IsEmpty())
        return false;
    w->layeredImage = std::move(image);
    w->layeredAlpha = alpha;
    Compose(hwnd);
    return true;
}

// Marks the whole window. Painting waits for Update, so several calls before the idle callback
// cost one WM_PAINT.
void KXWindowManager::Invalidate(HWND hwnd)
{
    Window* w = Find(hwnd);
    if (!w)
        return;
    w->invalid = true;
    ScheduleCompose(KXGetTopLevel(hwnd));
}

void KXWindowManager::ScheduleCompose(HWND top)
{
    if (!Find(top))
        return;
    // A top-level is listed once, however many changes it has seen.
    if (std::find(m_pendingCompose.begin(), m_pendingCompose.end(), top) == m_pendingCompose.end())
        m_pendingCompose.push_back(top);
    // One idle source serves all top-levels; a nonzero id means it is still waiting to run.
    if (m_idleSource)
        return;
    m_idleSource = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer) -> gboolean {
            KXWindowManager& m = Instance();
            // The id is reset and the list swapped out before any painting, so a handler that
            // invalidates again gets a new source and adds to a fresh list, not to the one being
            // walked.
            m.m_idleSource = 0;
            std::vector<HWND> pending;
            pending.swap(m.m_pendingCompose);
            for (HWND t : pending)
                m.Update(t);
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

void KXWindowManager::PaintInvalid(HWND hwnd)
{
    Window* w = Find(hwnd);
    // A hidden window keeps its invalid flag, as do the windows inside it, and they paint once it
    // is visible again.
    if (!w || !w->visible)
        return;
    if (w->invalid) {
        // Cleared before WM_PAINT, so that an invalidation made while painting survives for the
        // next pass.
        w->invalid = false;
        // A window gets its surface when it paints (KXPaintDC): one that draws nothing, such
        // as a container of controls, keeps no window-sized buffer of nothing.
        if (w->surface.Width() != w->rect.width || w->surface.Height() != w->rect.height)
            w->surface = KXImage();
        else {
            KXCanvas c(w->surface);
            c.Clear();
        }
        SendMessage(hwnd, WM_ERASEBKGND, 0, 0);
        SendMessage(hwnd, WM_PAINT, 0, 0);
        w = Find(hwnd);
        if (!w)
            return;
    }
    // Handlers may create or destroy windows during the walk, so it runs over a copy; a dead
    // handle is dropped by Find.
    const std::vector<HWND> children = w->children;
    for (HWND c : children)
        PaintInvalid(c);
    const std::vector<HWND> overlays = w->overlays;
    for (HWND o : overlays)
        PaintInvalid(o);
}

void KXWindowManager::Update(HWND hwnd)
{
    const HWND top = KXGetTopLevel(hwnd);
    Window* w = Find(top);
    if (!w)
        return;
    if (!w->layered)
        PaintInvalid(top);
    else {
        // A layered top-level gets no WM_PAINT, as its picture comes from UpdateLayered. What lies
        // in it and over it still paints itself.
        for (HWND c : std::vector<HWND>(w->children))
            PaintInvalid(c);
        for (HWND o : std::vector<HWND>(w->overlays))
            PaintInvalid(o);
    }
    Compose(top);
}

// dx and dy are the place of w on the canvas: with w at (10, 20), a child at (5, 5) is drawn at
// (15, 25). Later children cover earlier ones, which is why DeepestChild searches from the end.
void KXWindowManager::DrawTree(KXCanvas& canvas, Window& w, int dx, int dy)
{
    for (HWND ch : w.children) {
        Window* c = Find(ch);
        if (!c || !c->visible || c->rect.IsEmpty())
            continue;
        const int x = dx + c->rect.x;
        const int y = dy + c->rect.y;
        // The clips nest through Save and Restore, so a window cannot draw outside any window it
        // lies in.
        canvas.Save();
        canvas.ClipRect({x, y, c->rect.width, c->rect.height});
        if (c->region) {
            // A copy is shifted; the stored region must stay in the window's own coordinates.
            KXRegion r = *c->region;
            r.Offset(x, y);
            canvas.ClipRegion(r);
        }
        // A window without a surface still has its children drawn. A surface is drawn at its own
        // size, so it is not stretched when the window has been resized but not yet painted.
        if (!c->surface.IsEmpty())
            canvas.DrawImagePart(c->surface, 0, 0, c->surface.Width(), c->surface.Height(),
                                 {x, y, c->surface.Width(), c->surface.Height()}, false);
        DrawTree(canvas, *c, x, y);
        canvas.Restore();
    }
}

// Tells Compose whether anything covers the layered picture. Regions are not considered, so the
// answer may be true for a window clipped away entirely; that costs a full composition but does
// not change the picture.
bool KXWindowManager::DrawsSomething(const Window& w)
{
    for (const std::vector<HWND>* list : {&w.children, &w.overlays})
        for (HWND h : *list) {
            const Window* c = Find(h);
            if (c && c->visible && !c->rect.IsEmpty() && (!c->surface.IsEmpty() || DrawsSomething(*c)))
                return true;
        }
    return false;
}

void KXWindowManager::Compose(HWND top)
{
    Window* w = Find(top);
    if (!w || !w->native || w->rect.IsEmpty())
        return;
    // With nothing drawn over it, an opaque-blended layered picture is the frame itself.
    if (w->layered && w->layeredAlpha == 255 && w->layeredImage.Width() == w->rect.width &&
        w->layeredImage.Height() == w->rect.height && !DrawsSomething(*w)) {
        w->native->Present(w->layeredImage);
        w->picture = w->layeredImage.Share();
        return;
    }
    KXImage image = KXImage::Create(w->rect.width, w->rect.height);
    // If no image can be made, the last picture stays.
    if (image.IsEmpty())
        return;
    {
        // The inner block ends the canvas before the image is presented.
        KXCanvas canvas(image);
        const KXImage& base = w->layered ? w->layeredImage : w->surface;
        if (!base.IsEmpty()) {
            canvas.Save();
            cairo_t* cr = canvas.Native();
            cairo_set_source_surface(cr, base.Surface(), 0, 0);
            // The constant alpha dims the layered base alone: 128 gives about 0.5, while children
            // and overlays are drawn over it at full strength.
            cairo_paint_with_alpha(cr, w->layered ? w->layeredAlpha / 255.0 : 1.0);
            canvas.Restore();
        }
        DrawTree(canvas, *w, 0, 0);
        for (HWND oh : w->overlays) {
            Window* o = Find(oh);
            if (!o || !o->visible || o->rect.IsEmpty())
                continue;
            canvas.Save();
            // An overlay's rect is relative to its owner, so it can be used on this canvas as it
            // is. Overlays come after the whole child tree and so lie above it.
            canvas.ClipRect(o->rect);
            if (o->region) {
                KXRegion r = *o->region;
                r.Offset(o->rect.x, o->rect.y);
                canvas.ClipRegion(r);
            }
            if (!o->surface.IsEmpty())
                canvas.DrawImagePart(o->surface, 0, 0, o->surface.Width(), o->surface.Height(),
                                     {o->rect.x, o->rect.y, o->surface.Width(), o->surface.Height()}, false);
            DrawTree(canvas, *o, o->rect.x, o->rect.y);
            canvas.Restore();
        }
    }
    // The composed picture is finished here: the window and its native side share it.
    w->native->Present(image);
    w->picture = std::move(image);
}

// Any window may be given; the answer is a copy of its top-level's last picture, or an empty image
// for an unknown window.
KXImage KXWindowManager::Picture(HWND hwnd)
{
    Window* w = Find(KXGetTopLevel(hwnd));
    return w ? w->picture.Copy() : KXImage();
}

// p is in the client area of hwnd. The point is shifted on each level: (50, 40) over a child at
// (30, 30) is looked up inside it as (20, 10). Null means that no child was hit. Disabled windows
// are found too; TakesInput drops their input later.
HWND KXWindowManager::DeepestChild(HWND hwnd, KXPoint p)
{
    Window* w = Find(hwnd);
    if (!w)
        return HWND{};
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
        Window* c = Find(*it);
        if (!c || !c->visible || !c->rect.Contains(p.x, p.y))
            continue;
        const KXPoint inner{p.x - c->rect.x, p.y - c->rect.y};
        // A point outside the region falls through to the sibling beneath.
        if (c->region && !c->region->Contains(inner.x, inner.y))
            continue;
        const HWND deeper = DeepestChild(*it, inner);
        return deeper ? deeper : *it;
    }
    return HWND{};
}

// Overlays are searched before children and the last one first, the reverse of the drawing order
// in Compose. Falls back to the top-level itself, so null means that it is dead. The last
// parameter is not used.
HWND KXWindowManager::HitTest(HWND top, KXPoint local, KXPoint*)
{
    Window* w = Find(top);
    if (!w)
        return HWND{};
    for (auto it = w->overlays.rbegin(); it != w->overlays.rend(); ++it) {
        Window* o = Find(*it);
        if (!o || !o->visible || !o->rect.Contains(local.x, local.y))
            continue;
        const KXPoint inner{local.x - o->rect.x, local.y - o->rect.y};
        if (o->region && !o->region->Contains(inner.x, inner.y))
            continue;
        const HWND c = DeepestChild(*it, inner);
        return c ? c : *it;
    }
    const HWND c = DeepestChild(top, local);
    return c ? c : top;
}

bool KXWindowManager::TakesInput(HWND hwnd)
{
    // A disabled window takes no input, nor does anything inside it.
    for (Window* w = Find(hwnd); w;) {
        if (!w->enabled)
            return false;
        // The walk ends here: whether the owner of a top-level is enabled plays no part.
        if (w->kind == KXWindowKind::kTopLevel)
            return true;
        w = Find(w->kind == KXWindowKind::kChild ? w->parent : w->owner);
    }
    // The window or one of its ancestors no longer exists.
    return false;
}

WPARAM KXWindowManager::ButtonState() const
{
    WPARAM s = 0;
    if (m_buttons & ButtonBit(1))
        s |= MK_LBUTTON;
    if (m_buttons & ButtonBit(3))
        s |= MK_RBUTTON;
    if (m_buttons & ButtonBit(2))
        s |= MK_MBUTTON;
    return s;
}

// The new hover is stored before the old window is told. Each TrackLeave request is used up by one
// WM_MOUSELEAVE, so a window must ask again after the pointer returns.
void KXWindowManager::SetHover(HWND hwnd)
{
    if (m_hover == hwnd)
        return;
    const HWND old = m_hover;
    m_hover = hwnd;
    if (Window* o = Find(old)) {
        if (o->trackLeave) {
            o->trackLeave = false;
            SendMessage(old, WM_MOUSELEAVE, 0, 0);
        }
    }
}

void KXWindowManager::RouteMove(HWND top, KXPoint local)
{
    Window* t = Find(top);
    if (!t)
        return;
    // BeginMoveDrag later starts from this point.
    t->lastPointer = local;
    const KXPoint screen{t->rect.x + local.x, t->rect.y + local.y};
    // A capturing window gets the moves wherever the pointer is, without hit test or hover change.
    // It may belong to another top-level, so the point travels in screen coordinates: (30, 40) in
    // a top-level at (100, 100) is (130, 140).
    HWND target = m_capture;
    if (!target) {
        target = HitTest(top, local, nullptr);
        // HTTRANSPARENT passes the move to the top-level, not to a sibling beneath.
        if (target != top && SendMessage(target, WM_NCHITTEST, 0, PackPoint(screen)) == HTTRANSPARENT)
            target = top;
        SetHover(target);
    }
    // The WM_NCHITTEST or WM_MOUSELEAVE handler may have destroyed the target.
    if (!IsWindow(target) || !TakesInput(target))
        return;
    SendMessage(target, WM_MOUSEMOVE, ButtonState(), PackPoint(ScreenToClient(target, screen)));
}

void KXWindowManager::RouteButton(HWND top, KXPoint local, int button, bool down)
{
    Window* t = Find(top);
    if (!t)
        return;
    t->lastPointer = local;
    // Recorded before any early return, so that a release over a disabled window does not leave
    // the button marked as pressed.
    if (down)
        m_buttons |= ButtonBit(button);
    else
        m_buttons &= ~ButtonBit(button);
    const KXPoint screen{t->rect.x + local.x, t->rect.y + local.y};
    if (!TakesInput(top))
        return;
    HWND target = m_capture;
    // With a capture no WM_NCHITTEST is sent, and the button counts as a client-area one.
    LRESULT hit = HTCLIENT;
    if (!target) {
        target = HitTest(top, local, nullptr);
        hit = SendMessage(target, WM_NCHITTEST, 0, PackPoint(screen));
        if (hit == HTTRANSPARENT && target != top) {
            target = top;
            // The top-level is asked for itself, since it may answer HTCAPTION where the window
            // above it was transparent.
            hit = SendMessage(target, WM_NCHITTEST, 0, PackPoint(screen));
        }
        SetHover(target);
    }
    if (!IsWindow(target))
        return;
    Window* tw = Find(top);
    // A press asks for the native focus before the window gets its message; m_active changes when
    // OnFocus reports it.
    if (down && tw && !tw->noActivate && m_active != top && tw->native)
        tw->native->Focus();
    // On a caption a left press goes on, to start a move by default; other presses and all
    // releases end here.
    if (hit == HTCAPTION) {
        if (down && button == 1)
            SendMessage(target, WM_NCLBUTTONDOWN, static_cast<WPARAM>(HTCAPTION), PackPoint(screen));
        return;
    }
    if (hit != HTCLIENT)
        return;
    if (!TakesInput(target))
        return;
    // The button state already includes this event: a left press carries MK_LBUTTON, its release
    // does not.
    SendMessage(target, ButtonMessage(button, down), ButtonState(), PackPoint(ScreenToClient(target, screen)));
}

void KXWindowManager::BeginMoveDrag(HWND top)
{
    Window* w = Find(top);
    if (!w || !w->native || w->inMoveDrag)
        return;
    // Blocks a second drag until OnMoveDragEnded clears it.
    w->inMoveDrag = true;
    SendMessage(top, WM_ENTERSIZEMOVE, 0, 0);
    w = Find(top);
    // The WM_ENTERSIZEMOVE handler may have destroyed the window or ended the drag.
    if (w && w->native && w->inMoveDrag)
        w->native->BeginMoveDrag(w->lastPointer, 1);
}

HWND KXWindowManager::SetCapture(HWND hwnd)
{
    Window* w = Find(hwnd);
    if (!w)
        return HWND{};
    const HWND old = m_capture;
    // Stored before the old holder is told. Its message names the new window in lParam; capturing
    // again for the same window sends nothing.
    m_capture = hwnd;
    if (Window* t = Find(KXGetTopLevel(hwnd)); t && t->native)
        t->native->GrabPointer(true);
    if (old && old != hwnd && IsWindow(old))
        SendMessage(old, WM_CAPTURECHANGED, 0, static_cast<LPARAM>(hwnd.ToParam()));
    return old;
}

bool KXWindowManager::ReleaseCapture()
{
    if (!m_capture)
        return true;
    const HWND old = m_capture;
    // Cleared before the message, so a handler that calls ReleaseCapture again returns at once
    // instead of looping.
    m_capture = HWND{};
    if (Window* t = Find(KXGetTopLevel(old)); t && t->native)
        t->native->GrabPointer(false);
    SendMessage(old, WM_CAPTURECHANGED, 0, 0);
    return true;
}

bool KXWindowManager::TrackLeave(HWND hwnd)
{
    Window* w = Find(hwnd);
    if (!w)
        return false;
    if (m_hover != hwnd) {
        // Posted, not sent, so the caller finishes its current handling before the leave arrives.
        PostMessage(hwnd, WM_MOUSELEAVE, 0, 0);
        return true;
    }
    w->trackLeave = true;
    return true;
}

// A null handle takes the focus away from everyone; a dead one changes nothing. The return value
// is the window that had the focus before.
HWND KXWindowManager::SetFocus(HWND hwnd)
{
    const HWND old = m_focus;
    if (hwnd && !Find(hwnd))
        return old;
    if (old == hwnd)
        return old;
    m_focus = hwnd;
    if (old && IsWindow(old))
        SendMessage(old, WM_KILLFOCUS, static_cast<WPARAM>(hwnd.ToParam()), 0);
    // The WM_KILLFOCUS handler may have moved the focus on or destroyed this window; WM_SETFOCUS
    // would then be wrong.
    if (hwnd && IsWindow(hwnd) && m_focus == hwnd)
        SendMessage(hwnd, WM_SETFOCUS, static_cast<WPARAM>(old.ToParam()), 0);
    return old;
}

bool KXWindowManager::Raise(HWND hwnd, bool activate)
{
    Window* w = Find(KXGetTopLevel(hwnd));
    if (!w || !w->native)
        return false;
    // A window made not to activate is raised without activation, whatever the caller asks.
    w->native->Raise(activate && !w->noActivate);
    return true;
}

// Reaches top-levels and their overlays, not child windows. The targets are collected first, as
// handlers may create or destroy windows meanwhile.
void KXWindowManager::Broadcast(UINT message, WPARAM wParam, LPARAM lParam, bool withRect)
{
    std::vector<HWND> targets;
    for (HWND t : m_topLevels) {
        targets.push_back(t);
        if (Window* w = Find(t))
            targets.insert(targets.end(), w->overlays.begin(), w->overlays.end());
    }
    for (HWND h : targets) {
        Window* w = Find(h);
        if (!w)
            continue;
        // With a rect, overlays are skipped and the lParam passed in is ignored: each top-level
        // gets a pointer to its own rect. It points to a local, so a receiver must not keep it,
        // and changes made to it are not read back.
        if (withRect) {
            if (w->kind != KXWindowKind::kTopLevel)
                continue;
            const KXRect r = ScreenRect(*w);
            RECT rc{r.x, r.y, r.Right(), r.Bottom()};
            SendMessage(h, message, wParam, reinterpret_cast<LPARAM>(&rc));
        } else {
            SendMessage(h, message, wParam, lParam);
        }
    }
}
