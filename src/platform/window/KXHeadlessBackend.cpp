/*
 * Simulates a window system in memory: the backend keeps its windows in a back-to-front stack of
 * borrowed pointers and turns the test's input calls into KXNativeEvents callbacks. Pointer input
 * goes to the grab holder if there is one, else to the frontmost window hit, while an active drag
 * takes over moves and the release of button 1. The windows call back into the backend to raise
 * themselves, take focus, grab or drag, and they unregister on destruction, so the backend must
 * outlive them. State is stored before a callback runs, because handlers may call back in.
 */
#include "platform/window/KXHeadlessBackend.h"

#include <algorithm>

#include "platform/draw/KXCanvas.h"
#include "platform/window/KXNativeEvents.h"
#include "platform/window/KXWindowSystem.h"

namespace {

// The backend constructed last wins; a destructor clears the pointer only while it still names
// that backend.
KXHeadlessBackend* g_active = nullptr;

} // namespace

class KXHeadlessBackend::Window : public KXNativeWindow {
public:
    Window(KXHeadlessBackend& b, const KXNativeWindowSpec& spec, KXNativeEvents* events)
        : m_b(b), m_events(events), m_rect(spec.rect), m_title(spec.title), m_topmost(spec.topmost),
          m_noActivate(spec.noActivate)
    {
    }
    ~Window() override { m_b.Remove(this); }

    // Reports no OnMoved; in this backend only a drag in MoveCursor does.
    void SetGeometry(const KXRect& r) override { m_rect = r; }
    KXRect Geometry() const override { return m_rect; }
    // Showing raises the window even if it was visible already. Hiding the focused window leaves
    // no window focused, as no successor is chosen.
    void Show(bool show, bool activate) override
    {
        m_visible = show;
        if (show) {
            m_b.Raise(this);
            if (activate && !m_noActivate)
                m_b.SetFocus(this);
        } else if (m_b.m_focus == this) {
            m_b.SetFocus(nullptr);
        }
    }
    // m_visible stays set, so Restore brings the window back at its old place in the stack, but
    // without the focus it lost here.
    void Minimize() override
    {
        m_minimized = true;
        if (m_b.m_focus == this)
            m_b.SetFocus(nullptr);
    }
    void Restore() override { m_minimized = false; }
    void Raise(bool activate) override
    {
        m_b.Raise(this);
        if (activate && m_visible && !m_noActivate)
            m_b.SetFocus(this);
    }
    // Raising again is what moves the window across the border between ordinary and top-most ones;
    // a window losing the flag lands in front of the ordinary ones.
    void SetTopmost(bool topmost) override
    {
        m_topmost = topmost;
        m_b.Raise(this);
    }
    void SetTitle(const std::wstring& title) override { m_title = title; }
    void SetToolWindow(bool) override {}
    void SetOwner(KXNativeWindow*) override {}
    void Present(const KXImage& image) override { m_picture = image.Share(); }
    void SetShape(const KXRegion* region) override
    {
        if (region)
            m_shape = *region;
        else
            m_shape.reset();
    }
    // Both arguments are ignored: StartDrag works from the backend's own cursor and button state.
    void BeginMoveDrag(KXPoint, int) override { m_b.StartDrag(this); }
    bool GrabPointer(bool grab) override
    {
        m_b.SetGrab(this, grab);
        return true;
    }
    void Focus() override
    {
        if (m_visible && !m_noActivate)
            m_b.SetFocus(this);
    }
    void* NativeContainer() override { return nullptr; }
    bool SetNativeChildGeometry(void*, const KXRect&) override { return false; }

    bool Shows() const { return m_visible && !m_minimized; }
    // The shape is in window coordinates: with the window at (100, 50), the screen point (110, 70)
    // is tested against the shape at (10, 20).
    bool Hits(KXPoint s) const
    {
        if (!Shows() || !m_rect.Contains(s.x, s.y))
            return false;
        return !m_shape || m_shape->Contains(s.x - m_rect.x, s.y - m_rect.y);
    }
    KXPoint Local(KXPoint s) const { return {s.x - m_rect.x, s.y - m_rect.y}; }

    KXHeadlessBackend& m_b;
    KXNativeEvents* m_events;
    KXRect m_rect;
    std::wstring m_title;
    bool m_topmost;
    bool m_noActivate;
    bool m_visible = false;
    bool m_minimized = false;
    std::optional<KXRegion> m_shape;
    KXImage m_picture;
};

KXHeadlessBackend::KXHeadlessBackend()
{
    g_active = this;
}

KXHeadlessBackend::~KXHeadlessBackend()
{
    if (g_active == this)
        g_active = nullptr;
}

KXHeadlessBackend* KXHeadlessBackend::Active()
{
    return g_active;
}

// The caller owns the window; the stack only borrows the pointer until the window's destructor
// calls Remove.
std::unique_ptr<KXNativeWindow> KXHeadlessBackend::CreateNativeWindow(const KXNativeWindowSpec& spec,
                                                                      KXNativeEvents* events)
{
    auto w = std::make_unique<Window>(*this, spec, events);
    m_stack.push_back(w.get());
    Raise(w.get());
    return w;
}

// Drops each pointer the backend may hold to the window. The focus is cleared directly and not
// through SetFocus, so no OnFocus is sent for a window being destroyed.
void KXHeadlessBackend::Remove(Window* w)
{
    m_stack.erase(std::remove(m_stack.begin(), m_stack.end(), w), m_stack.end());
    if (m_focus == w)
        m_focus = nullptr;
    if (m_over == w)
        m_over = nullptr;
    if (m_grab == w)
        m_grab = nullptr;
    if (m_drag == w)
        m_drag = nullptr;
}

// Takes the window out first so that it is never listed twice. With A ordinary and T top-most,
// raising an ordinary B in [B, A, T] gives [A, B, T].
void KXHeadlessBackend::Raise(Window* w)
{
    m_stack.erase(std::remove(m_stack.begin(), m_stack.end(), w), m_stack.end());
    // Top-most windows stay above the others.
    auto pos = m_stack.end();
    if (!w->m_topmost)
        pos = std::find_if(m_stack.begin(), m_stack.end(), [](Window* o) { return o->m_topmost; });
    m_stack.insert(pos, w);
}

void KXHeadlessBackend::SetFocus(Window* w)
{
    if (m_focus == w)
        return;
    Window* old = m_focus;
    m_focus = w;
    if (old)
        old->m_events->OnFocus(false);
    // The OnFocus(false) handler may have moved the focus on or destroyed w, in which case Remove
    // cleared m_focus; only a window that still has the focus is told.
    if (w && m_focus == w)
        w->m_events->OnFocus(true);
}

// A new grab replaces the current one without telling its holder; a release by a window that is
// not the holder does nothing.
void KXHeadlessBackend::SetGrab(Window* w, bool grab)
{
    if (grab)
        m_grab = w;
    else if (m_grab == w)
        m_grab = nullptr;
}

// Remembers where both the cursor and the window were, so MoveCursor can place the window from the
// total distance and not step by step.
void KXHeadlessBackend::StartDrag(Window* w)
{
    if (!(m_buttons & 1)) {
        // The button is already up: the drag ends before it began.
        w->m_events->OnMoveDragEnded();
        return;
    }
    m_drag = w;
    m_dragStartCursor = m_cursor;
    m_dragStartPos = {w->m_rect.x, w->m_rect.y};
}

// Walks from the back of the vector, which is the front of the screen, so the first hit is the
// window on top.
KXHeadlessBackend::Window* KXHeadlessBackend::WindowAt(KXPoint s) const
{
    for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it) {
        if ((*it)->Hits(s))
            return *it;
    }
    return nullptr;
}

KXHeadlessBackend::Window* KXHeadlessBackend::Target() const
{
    return m_grab ? m_grab : WindowAt(m_cursor);
}

// The work area leaves out the bottom 40 rows: 1920 by 1080 gives a height of 1040, and a screen
// lower than 40 gives 0. Both values are set before the broadcast, so a listener that asks for
// them gets the new ones.
void KXHeadlessBackend::SetScreenSize(KXSize size)
{
    m_screen = size;
    m_workArea = {0, 0, size.width, std::max(0, size.height - 40)};
    KXWindowSystem::NotifyDisplayChanged();
}

void KXHeadlessBackend::SetDpi(int dpi)
{
    m_dpi = dpi;
    KXWindowSystem::NotifyDpiChanged(dpi);
}

void KXHeadlessBackend::MoveCursor(KXPoint s)
{
    m_cursor = s;
    if (m_drag) {
        // A drag started with the cursor at (500, 300) and the window at (100, 100) puts the
        // window at (120, 90) once the cursor is at (520, 290). No window gets OnPointerMove
        // meanwhile.
        Window* w = m_drag;
        w->m_rect.x = m_dragStartPos.x + (s.x - m_dragStartCursor.x);
        w->m_rect.y = m_dragStartPos.y + (s.y - m_dragStartCursor.y);
        w->m_events->OnMoved(w->m_rect);
        return;
    }
    Window* target = Target();
    // The window left behind hears of it before the new one gets its move. During a grab the
    // target stays the holder, so crossing other windows causes no leave.
    if (m_over != target) {
        Window* old = m_over;
        m_over = target;
        if (old)
            old->m_events->OnPointerLeave();
    }
    if (target)
        target->m_events->OnPointerMove(target->Local(s));
}

void KXHeadlessBackend::PressButton(int button)
{
    // Button n is bit n - 1, so button 3 sets 4. The bit is set even when no window is hit, and
    // before the callback, since a handler that starts a drag has StartDrag check it.
    m_buttons |= 1 << (button - 1);
    Window* target = Target();
    if (!target)
        return;
    Raise(target);
    target->m_events->OnButton(target->Local(m_cursor), button, true);
}

void KXHeadlessBackend::ReleaseButton(int button)
{
    m_buttons &= ~(1 << (button - 1));
    if (m_drag && button == 1) {
        Window* w = m_drag;
        // Cleared before the callback, so the handler already finds the drag over. The dragged
        // window gets OnMoveDragEnded in place of the button-up event.
        m_drag = nullptr;
        w->m_events->OnMoveDragEnded();
        return;
    }
    Window* target = Target();
    if (target)
        target->m_events->OnButton(target->Local(m_cursor), button, false);
}

// The release looks up its target afresh, so a window shown or hidden by the press can change who
// receives it.
void KXHeadlessBackend::Click(KXPoint s, int button)
{
    MoveCursor(s);
    PressButton(button);
    ReleaseButton(button);
}

void KXHeadlessBackend::PressKey(int vk)
{
    if (!m_focus)
        return;
    Window* w = m_focus;
    w->m_events->OnKey(vk, true);
    // No key-up follows if the key-down moved the focus or destroyed the window; Remove clears
    // m_focus in the latter case.
    if (m_focus == w)
        w->m_events->OnKey(vk, false);
}

KXImage KXHeadlessBackend::Screenshot() const
{
    KXImage shot = KXImage::Create(m_screen.width, m_screen.height);
    KXCanvas c(shot);
    c.FillRect({0, 0, m_screen.width, m_screen.height}, {40, 40, 48, 255});
    for (Window* w : m_stack) {
        if (!w->Shows() || w->m_picture.IsEmpty())
            continue;
        c.Save();
        c.ClipRect(w->m_rect);
        if (w->m_shape) {
            // The shape is relative to the window, so a copy is shifted to screen coordinates and
            // the window's own region stays as it is.
            KXRegion r = *w->m_shape;
            r.Offset(w->m_rect.x, w->m_rect.y);
            c.ClipRegion(r);
        }
        // The picture is drawn at its own size, not stretched, when the window was resized after
        // the last Present; the clip cuts what sticks out.
        c.DrawImagePart(w->m_picture, 0, 0, w->m_picture.Width(), w->m_picture.Height(),
                        {w->m_rect.x, w->m_rect.y, w->m_picture.Width(), w->m_picture.Height()}, false);
        c.Restore();
    }
    return shot;
}
