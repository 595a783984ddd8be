/*
 * Runs the GTK window backend against a live X server and compares what the server reports with
 * what the window functions report. Input is faked through XTest on a second connection, m_dpy, so
 * it arrives by way of the server like a user's. Most tests build the same dialog with
 * LayeredDialog, wait until it is viewable, send input and then count the messages that m_rec
 * recorded. Since events arrive asynchronously, nearly every step pumps messages before its result
 * is checked.
 */
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cairo.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include <unistd.h>

#include "platform/draw/KXCanvas.h"
#include "platform/draw/KXImage.h"
#include "platform/resources/KXResourceTable.h"
#include "platform/sync/KXClock.h"
#include "platform/window/KXFolderChooser.h"
#include "platform/window/KXWindow.h"
#include "platform/window/KXWindowBackend.h"
#include "platform/window/KXWindowSystem.h"
#include "support/KXDisplay.h"
#include "support/KXMessagePump.h"
#include "KXWindowRecorder.h"

namespace {

// Real windows on the test's X server, driven through XTest on a connection of our own.
class KXWindowGtk : public ::testing::Test {
protected:
    // Needs a display and the GTK backend before it opens its own connection. If an assertion here
    // fails, m_dpy may still be null.
    void SetUp() override
    {
        KX_REQUIRE_DISPLAY();
        ASSERT_TRUE(KXWindowSystem::Initialize(KXWindowBackendKind::kGtk))
            << KXWindowSystem::Backend().Name() << " DISPLAY=" << (getenv("DISPLAY") ? getenv("DISPLAY") : "");
        ASSERT_FALSE(KXWindowSystem::IsHeadless());
        m_dpy = XOpenDisplay(nullptr);
        ASSERT_NE(m_dpy, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when there may be no connection to close.
        if (m_dpy)
            XCloseDisplay(m_dpy);
    }

    static bool PumpUntil(const std::function<bool()>& done, uint32_t timeoutMs = 5000)
    {
        return KXPumpUntil(done, timeoutMs);
    }
    static void PumpFor(uint32_t ms) { KXPumpFor(ms); }
    int Count(HWND h, UINT m) const { return m_rec.Count(h, m); }

    // Goes from the dialog's container widget up to its toplevel, which owns the X window. Returns
    // 0 while there is no container or the toplevel has no GdkWindow yet.
    static Window Xid(HWND w)
    {
        GtkWidget* fixed = static_cast<GtkWidget*>(KXGetNativeContainer(w));
        if (!fixed)
            return 0;
        GdkWindow* g = gtk_widget_get_window(gtk_widget_get_toplevel(fixed));
        return g ? gdk_x11_window_get_xid(g) : 0;
    }
    // IsViewable means that the window and all its ancestors are mapped. An xid of 0 gives false,
    // so the result of Xid can be passed straight in.
    bool Viewable(Window xid)
    {
        XWindowAttributes a;
        return xid && XGetWindowAttributes(m_dpy, xid, &a) && a.map_state == IsViewable;
    }
    // Position and size on the screen. The x and y in the attributes are relative to the parent,
    // which may be a window manager's frame, so the window's own origin is translated to the root
    // window instead.
    KXRect XGeometry(Window xid)
    {
        XWindowAttributes a;
        if (!XGetWindowAttributes(m_dpy, xid, &a))
            return {};
        int x = 0;
        int y = 0;
        Window child;
        XTranslateCoordinates(m_dpy, xid, DefaultRootWindow(m_dpy), 0, 0, &x, &y, &child);
        return {x, y, a.width, a.height};
    }
    void MovePointer(int x, int y)
    {
        // Screen -1 means the one the pointer is on. The flush sends the request out at once, and
        // the pumping gives GTK time to handle the resulting events.
        XTestFakeMotionEvent(m_dpy, -1, x, y, 0);
        XFlush(m_dpy);
        PumpFor(60);
    }
    void Button(bool down)
    {
        // Button 1 is the left one. Press and release are separate calls, so that a drag can
        // happen between them.
        XTestFakeButtonEvent(m_dpy, 1, down ? True : False, 0);
        XFlush(m_dpy);
        PumpFor(60);
    }

public:
    // Presses and releases one key. It only flushes, so the caller must pump messages afterwards.
    // It is public because the folder chooser test calls it through a KXWindowGtk pointer, which
    // protected access would not allow.
    void Key(KeySym sym)
    {
        const KeyCode code = XKeysymToKeycode(m_dpy, sym);
        XTestFakeKeyEvent(m_dpy, code, True, 0);
        XTestFakeKeyEvent(m_dpy, code, False, 0);
        XFlush(m_dpy);
    }

protected:
    // The root window as the screen shows it, saved into the build tree.
    bool Screenshot(const char* name) { return KXSaveScreenshot(m_dpy, name); }

    // Builds three windows: a layered dialog, an overlay of the same size above it, and a round
    // button inside the overlay. The dialog's image and region are set before it is shown. The
    // overlay and button handles go to m_container and m_button, and the dialog's is returned.
    HWND LayeredDialog(KXRect r)
    {
        KXWindowSpec s;
        s.rect = r;
        s.layered = true;
        s.dialog = true;
        s.title = L"KX window test";
        HWND dlg = KXCreateWindow(s, m_rec.Proc());
        KXImage bg = KXWindowTestBackground(r.width, r.height);
        UpdateLayeredWindow(dlg, bg, 255);
        // The region comes from the image's alpha, so clicks on transparent parts miss the dialog.
        SetWindowRgn(dlg, KXRegion::FromAlpha(bg), false);
        KXWindowSpec o;
        o.kind = KXWindowKind::kOverlay;
        o.parent = dlg;
        // The overlay's rectangle is in screen coordinates like the dialog's, while the button's
        // further down is relative to the overlay.
        o.rect = r;
        o.visible = true;
        m_container = KXCreateWindow(o, m_rec.Proc());
        KXWindowSpec c;
        c.kind = KXWindowKind::kChild;
        c.parent = m_container;
        // For a dialog 240 wide the button spans x 180 to 220 and y 20 to 60. The overlay's region
        // starts at 179, 19 and is 42 wide and high, which leaves one pixel around it.
        c.rect = {r.width - 60, 20, 40, 40};
        c.visible = true;
        m_button = KXCreateWindow(c, m_rec.Proc());
        m_rec.fill[m_button.value] = {230, 40, 40, 255};
        SetWindowRgn(m_button, KXRegion::RoundRect({0, 0, 40, 40}, 40, 40), false);
        // The container lets everything outside its controls through to the dialog.
        SetWindowRgn(m_container, KXRegion(KXRect{r.width - 61, 19, 42, 42}), false);
        ShowWindow(dlg, SW_SHOW);
        UpdateWindow(dlg);
        return dlg;
    }

    Display* m_dpy = nullptr;
    KXWindowRecorder m_rec;
    // Set by LayeredDialog, as is m_button, so neither can be used before that call.
    HWND m_container;
    HWND m_button;
};

} // namespace

// Checks position, visual and hit testing of a shaped window: a press at the transparent corner,
// one on the dialog's body and one on the button.
TEST_F(KXWindowGtk, LayeredWindowIsMappedShapedAndTakesClicksInsideItsRegion)
{
    const KXSize screen{DisplayWidth(m_dpy, DefaultScreen(m_dpy)), DisplayHeight(m_dpy, DefaultScreen(m_dpy))};
    EXPECT_EQ(KXWindowSystem::ScreenSize(), screen);
    const KXRect want{300, 200, 240, 160};
    const HWND dlg = LayeredDialog(want);
    ASSERT_TRUE(dlg);
    const Window xid = Xid(dlg);
    ASSERT_NE(xid, 0u);
    ASSERT_TRUE(PumpUntil([&] { return Viewable(xid); }));
    PumpFor(200);
    EXPECT_EQ(XGeometry(xid), want);
    KXRect ours;
    GetWindowRect(dlg, &ours);
    EXPECT_EQ(ours, want);

    XVisualInfo vi;
    // Asks for a 32-bit window only where the server offers such a visual.
    if (XMatchVisualInfo(m_dpy, DefaultScreen(m_dpy), 32, TrueColor, &vi)) {
        XWindowAttributes a;
        XGetWindowAttributes(m_dpy, xid, &a);
        EXPECT_EQ(a.depth, 32) << "an RGBA visual for per-pixel alpha";
    }

    // The corner lies outside the region: the press goes past the window.
    MovePointer(want.x + 1, want.y + 1);
    Button(true);
    Button(false);
    EXPECT_EQ(Count(dlg, WM_LBUTTONDOWN), 0);
    // Inside the region the dialog and the button in its overlay get their clicks.
    MovePointer(want.x + 100, want.y + 100);
    Button(true);
    Button(false);
    // Events arrive in order: once this release is in, the press outside would have been too.
    EXPECT_TRUE(PumpUntil([&] { return Count(dlg, WM_LBUTTONUP) >= 1; }));
    EXPECT_EQ(Count(dlg, WM_LBUTTONDOWN), 1);
    EXPECT_EQ(Count(dlg, WM_LBUTTONUP), 1);
    // The middle of the button: 240 - 40 gives x 200 within the dialog, at y 40.
    MovePointer(want.x + want.width - 40, want.y + 40);
    Button(true);
    Button(false);
    EXPECT_TRUE(PumpUntil([&] { return Count(m_button, WM_LBUTTONDOWN) >= 1; }));
    EXPECT_EQ(Count(m_button, WM_LBUTTONDOWN), 1);
    // The count stays at one from the press before, so the button's click did not reach the dialog
    // as well.
    EXPECT_EQ(Count(dlg, WM_LBUTTONDOWN), 1);
    MovePointer(want.x + 100, want.y + 100);
    MovePointer(screen.width - 10, screen.height - 10);

    ASSERT_TRUE(Screenshot("window_gtk_layered.png"));
    DestroyWindow(dlg);
    // The window disappears only once the server has handled the request.
    PumpFor(100);
    EXPECT_FALSE(Viewable(xid));
}

// A press that hits the caption must move the window, and the drag must be framed by one
// WM_ENTERSIZEMOVE and one WM_EXITSIZEMOVE.
TEST_F(KXWindowGtk, CaptionPressStartsAMoveDragWrappedInSizeMove)
{
    const KXRect start{400, 300, 240, 160};
    const HWND dlg = LayeredDialog(start);
    // Makes the whole dialog answer hit tests as its caption. The press then starts a drag and
    // never arrives as WM_LBUTTONDOWN, which is checked at the end.
    m_rec.hit[dlg.value] = HTCAPTION;
    const Window xid = Xid(dlg);
    ASSERT_TRUE(PumpUntil([&] { return Viewable(xid); }));
    PumpFor(200);

    MovePointer(start.x + 100, start.y + 100);
    Button(true);
    EXPECT_TRUE(PumpUntil([&] { return Count(dlg, WM_ENTERSIZEMOVE) >= 1; }));
    EXPECT_EQ(Count(dlg, WM_ENTERSIZEMOVE), 1);
    // Ten steps of 15 by 8 pixels add up to the offset of 150, 80 expected below.
    for (int i = 1; i <= 10; ++i)
        MovePointer(start.x + 100 + i * 15, start.y + 100 + i * 8);
    Button(false);
    ASSERT_TRUE(PumpUntil([&] { return Count(dlg, WM_EXITSIZEMOVE) == 1; }, 3000));
    // The last move may arrive after the drag has ended. The result is not checked here, because
    // the comparisons below report a wrong position with its numbers.
    PumpUntil([&] { return XGeometry(xid).x == start.x + 150 && XGeometry(xid).y == start.y + 80; });
    PumpFor(200);
    const KXRect moved = XGeometry(xid);
    EXPECT_EQ(moved.x, start.x + 150);
    EXPECT_EQ(moved.y, start.y + 80);
    KXRect ours;
    GetWindowRect(dlg, &ours);
    EXPECT_EQ(ours, moved) << "the core follows the window manager";
    EXPECT_GE(Count(dlg, WM_MOVE), 1);
    GetWindowRect(m_button, &ours);
    // The button sits 60 pixels from the dialog's right edge, so at a width of 240 it must be 180
    // to the right of the new position.
    EXPECT_EQ(ours.x, moved.x + start.width - 60) << "the overlay moved along";
    EXPECT_EQ(Count(dlg, WM_LBUTTONDOWN), 0);
    ASSERT_TRUE(Screenshot("window_gtk_dragged.png"));
}

TEST_F(KXWindowGtk, EscapeOnTheFocusedDialogCancelsIt)
{
    const HWND dlg = LayeredDialog({500, 400, 240, 160});
    const Window xid = Xid(dlg);
    ASSERT_TRUE(PumpUntil([&] { return Viewable(xid); }));
    // Faked keys go to whichever window has the focus, so Escape must wait for it.
    ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == dlg; }, 3000)) << "the shown dialog takes the focus";
    Key(XK_Escape);
    ASSERT_TRUE(PumpUntil([&] { return Count(dlg, WM_COMMAND) == 1; }, 3000));
    // The dialog was cancelled before this call, so the modal loop has to return the stored result
    // instead of waiting for another.
    EXPECT_EQ(KXRunModal(dlg), IDCANCEL);
}

// While a native child has the focus it gets every key, even those a dialog would act on. Escape
// reaches the dialog again once the child is gone.
TEST_F(KXWindowGtk, KeysGoToAFocusedNativeChildAndEscapeCancelsOnlyWithoutOne)
{
    const KXRect r{300, 250, 320, 200};
    const HWND dlg = LayeredDialog(r);
    const Window xid = Xid(dlg);
    ASSERT_TRUE(PumpUntil([&] { return Viewable(xid); }));
    // A text box where the launcher's page would be: a native child of the dialog.
    GtkWidget* entry = gtk_entry_new();
    ASSERT_TRUE(KXSetNativeChildGeometry(dlg, entry, {20, 60, 200, 40}));
    gtk_widget_show(entry);
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(entry); }));
    PumpFor(200);
    // The text box covers x 20 to 220 and y 60 to 100 of the dialog, so a click at 60, 80 lands in
    // it and gives it the focus.
    MovePointer(r.x + 60, r.y + 80);
    Button(true);
    Button(false);
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_has_focus(entry); }, 3000));

    auto text = [&] { return std::string(gtk_entry_get_text(GTK_ENTRY(entry))); };
    auto keys = [&](std::initializer_list<KeySym> syms) {
        for (KeySym sym : syms)
            Key(sym);
        // Key does not pump, so the whole batch is handled here, in order.
        PumpFor(150);
    };
    // Letters, digits and space are typed; the arrows, Backspace and Delete edit.
    keys({XK_a, XK_b, XK_space, XK_1, XK_2});
    EXPECT_EQ(text(), "ab 12");
    // From the end of "ab 12" two steps left put the cursor before the 1. Backspace then removes
    // the space and Delete the 1, which leaves "ab2" with the cursor before the 2.
    keys({XK_Left, XK_Left, XK_BackSpace, XK_Delete});
    EXPECT_EQ(text(), "ab2");
    // Escape, Return and the function keys are the text box's too: the dialog neither
    // cancels nor confirms, and no key reaches its window. (Up and Down would move a text
    // box's focus on, which is GTK's own rule, so they are left out here.)
    keys({XK_Escape, XK_Return, XK_KP_Enter, XK_F5, XK_End, XK_Right});
    EXPECT_EQ(text(), "ab2");
    keys({XK_BackSpace, XK_BackSpace, XK_BackSpace});
    EXPECT_EQ(text(), "") << "erased";
    EXPECT_EQ(Count(dlg, WM_COMMAND), 0);
    EXPECT_EQ(Count(dlg, WM_KEYDOWN), 0);
    ASSERT_TRUE(Screenshot("window_gtk_native_child_keys.png"));

    // Without a focused child the dialog's Escape cancels it.
    gtk_widget_destroy(entry);
    PumpFor(100);
    Key(XK_Escape);
    ASSERT_TRUE(PumpUntil([&] { return Count(dlg, WM_COMMAND) == 1; }, 3000));
    EXPECT_EQ(KXRunModal(dlg), IDCANCEL);
}

TEST_F(KXWindowGtk, NativeContainerHostsAChildWidget)
{
    const HWND dlg = LayeredDialog({100, 100, 240, 160});
    GtkWidget* container = static_cast<GtkWidget*>(KXGetNativeContainer(dlg));
    ASSERT_TRUE(GTK_IS_FIXED(container));
    GtkWidget* child = gtk_drawing_area_new();
    // The child has no parent yet, so this call also puts it into the container. The second call
    // finds it there and only moves and resizes it.
    ASSERT_TRUE(KXSetNativeChildGeometry(dlg, child, {10, 20, 80, 40}));
    // GTK assigns sizes in a later layout pass, so the allocation has to be polled.
    ASSERT_TRUE(PumpUntil([&] {
        GtkAllocation a;
        gtk_widget_get_allocation(child, &a);
        return a.x == 10 && a.y == 20 && a.width == 80 && a.height == 40;
    }));
    ASSERT_TRUE(KXSetNativeChildGeometry(dlg, child, {30, 40, 60, 30}));
    ASSERT_TRUE(PumpUntil([&] {
        GtkAllocation a;
        gtk_widget_get_allocation(child, &a);
        return a.x == 30 && a.width == 60;
    }));
    GtkWidget* stranger = gtk_drawing_area_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(box), stranger);
    EXPECT_FALSE(KXSetNativeChildGeometry(dlg, stranger, {0, 0, 1, 1})) << "a widget with another parent";
    // Destroys the stranger along with the box that holds it.
    gtk_widget_destroy(box);
}

// Choose blocks until the chooser closes, so a timer set beforehand inspects the window and
// presses Escape from inside the chooser's own loop.
TEST_F(KXWindowGtk, FolderChooserOpensOverItsOwnerAndCancelsOnEscape)
{
    const HWND dlg = LayeredDialog({100, 100, 240, 160});
    ASSERT_TRUE(PumpUntil([&] { return Viewable(Xid(dlg)); }));
    // Carries results from the timer callback, which captures nothing, back to the test. It lives
    // on the test's stack, so the timer must have ended before the test returns.
    struct Probe {
        KXWindowGtk* test;
        bool seen = false;
        bool ownerIsParent = false;
        GtkWindow* owner = nullptr;
    } probe{this};
    probe.owner = GTK_WINDOW(gtk_widget_get_toplevel(static_cast<GtkWidget*>(KXGetNativeContainer(dlg))));
    // Once the chooser is up, look at it and press Escape as a user would.
    g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Probe*>(data);
            GList* tops = gtk_window_list_toplevels();
            for (GList* l = tops; l; l = l->next) {
                if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) {
                    p->seen = true;
                    // The chooser must be transient for the dialog's toplevel, which ties it to
                    // its owner.
                    p->ownerIsParent = gtk_window_get_transient_for(GTK_WINDOW(l->data)) == p->owner;
                }
            }
            // Frees only the list. The windows in it belong to GTK.
            g_list_free(tops);
            // Tries again every 100 ms until the chooser is mapped, since Escape sent earlier
            // would not reach it.
            if (!p->seen)
                return G_SOURCE_CONTINUE;
            p->test->Key(XK_Escape);
            return G_SOURCE_REMOVE;
        },
        &probe);
    // An empty folder of the test's own: the chooser is not still reading a busy shared /tmp
    // in GIO's threads when the test ends (the leak checker would find that work in flight).
    char folder[] = "/tmp/kxchooser-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::wstring chosen = KXFolderChooser::Choose(dlg, L"Choose a folder",
                                                        std::wstring(folder, folder + strlen(folder)));
    rmdir(folder);
    EXPECT_TRUE(probe.seen);
    EXPECT_TRUE(probe.ownerIsParent);
    // Cancelling gives an empty path, not the folder the chooser started in.
    EXPECT_EQ(chosen, L"");
}
