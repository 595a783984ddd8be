/*
 * Exercises the window layer on its headless backend, with no display server involved. The fixture
 * starts that backend, and its helpers create windows whose messages all pass through one
 * recorder, which also supplies hit-test answers and fill colours. A test drives input, the screen
 * and the clock through the backend. It then compares the recorded messages, the windows'
 * rectangles and the composed pixels with values worked out from the layout. The last groups check
 * how a backend is chosen from the environment and how disabled windows lose input.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/draw/KXCanvas.h"
#include "platform/draw/KXImage.h"
#include "platform/resources/KXResourceTable.h"
#include "platform/window/KXHeadlessBackend.h"
#include "platform/window/KXWindowBackend.h"
#include "platform/window/KXWindowManager.h"
#include "platform/window/KXWindow.h"
#include "platform/window/KXWindowSystem.h"
#include "support/KXDisplay.h"
#include "KXWindowRecorder.h"

namespace {

using Msg = KXWindowRecorder::Msg;

class KXWindowHeadless : public ::testing::Test {
protected:
    // Fatal assertions here keep the test body from running, so no test uses a null backend
    // pointer.
    void SetUp() override
    {
        ASSERT_TRUE(KXWindowSystem::Initialize(KXWindowBackendKind::kHeadless));
        ASSERT_TRUE(KXWindowSystem::IsHeadless());
        b = KXHeadlessBackend::Active();
        ASSERT_NE(b, nullptr);
    }
    // Delivers queued messages until none are left. The limit of 20 rounds keeps a test from
    // hanging if handling one message keeps queueing another.
    static void Pump()
    {
        for (int i = 0; i < 20 && KXPumpMessages(); ++i) {
        }
    }
    // Makes a visible top-level window at a screen rectangle. It is layered by default, which
    // means its picture comes from UpdateLayeredWindow; tests that rely on WM_PAINT for the window
    // itself pass false.
    HWND TopLevel(KXRect r, bool layered = true, bool dialog = false)
    {
        KXWindowSpec s;
        s.rect = r;
        s.layered = layered;
        s.dialog = dialog;
        s.visible = true;
        return KXCreateWindow(s, rec.Proc());
    }
    // The rectangle's meaning depends on the kind: an overlay's is in screen coordinates, a
    // child's is relative to its parent. That is why an overlay covering its dialog repeats the
    // dialog's own rectangle.
    HWND Make(KXWindowKind kind, HWND parent, KXRect r)
    {
        KXWindowSpec s;
        s.kind = kind;
        s.parent = parent;
        s.rect = r;
        s.visible = true;
        return KXCreateWindow(s, rec.Proc());
    }

    KXHeadlessBackend* b = nullptr;
    KXWindowRecorder rec;
};

} // namespace

TEST_F(KXWindowHeadless, LayeredWindowComposesItsOverlayAndChildren)
{
    const HWND dlg = TopLevel({100, 100, 240, 160});
    ASSERT_TRUE(dlg);
    KXImage bg = KXWindowTestBackground(240, 160);
    ASSERT_TRUE(UpdateLayeredWindow(dlg, bg, 255));
    const HWND container = Make(KXWindowKind::kOverlay, dlg, {100, 100, 240, 160});
    const HWND button = Make(KXWindowKind::kChild, container, {180, 20, 40, 40});
    ASSERT_TRUE(container);
    ASSERT_TRUE(button);
    // The recorder looks colours up by handle when WM_PAINT arrives, so this must be set before
    // UpdateWindow paints.
    rec.fill[button.value] = {255, 0, 0, 255};
    KXRegion round = KXRegion::RoundRect({0, 0, 40, 40}, 40, 40);
    SetWindowRgn(button, round, true);
    UpdateWindow(dlg);

    KXImage pic = KXGetWindowPicture(dlg);
    ASSERT_EQ(pic.Width(), 240);
    // The button covers x 180 to 219 and y 20 to 59 of the dialog, so (200,40) is its middle. The
    // next check, (181,21), is the button's own pixel (1,1), which lies in a rounded corner, so
    // the background shows there.
    EXPECT_EQ(pic.PixelAt(200, 40), 0xFFFF0000u) << "the button in the overlay";
    EXPECT_EQ(pic.PixelAt(181, 21), bg.PixelAt(181, 21)) << "the button's region cuts its corner";
    EXPECT_EQ(pic.AlphaAt(0, 0), 0) << "per-pixel alpha of the background";
    EXPECT_EQ(pic.PixelAt(120, 60), 0xFF2060C0u);

    // Half constant alpha.
    UpdateLayeredWindow(dlg, bg, 128);
    // This background pixel is opaque, so a constant alpha of 128 gives 255 * 128 / 255 = 128; the
    // tolerance of 1 allows for rounding.
    EXPECT_NEAR(KXGetWindowPicture(dlg).AlphaAt(120, 60), 128, 1);
    UpdateLayeredWindow(dlg, bg, 255);

    // The overlay keeps its place over the dialog when the dialog moves.
    SetWindowPos(dlg, HWND{}, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    KXRect r;
    ASSERT_TRUE(GetWindowRect(container, &r));
    // The dialog moved by (200,100), and the overlay's screen position has to follow by the same
    // amount although only the dialog was moved.
    EXPECT_EQ(r, (KXRect{300, 200, 240, 160}));
    ASSERT_TRUE(GetWindowRect(button, &r));
    // The overlay's new origin plus the child's offset: 300 + 180 = 480 and 200 + 20 = 220.
    EXPECT_EQ(r, (KXRect{480, 220, 40, 40}));
    EXPECT_EQ(ClientToScreen(button, {1, 2}), (KXPoint{481, 222}));

    KXImage shot = b->Screenshot();
    // Screenshots use screen coordinates: the dialog at (300,200) plus the button's middle at
    // (200,40).
    EXPECT_EQ(shot.PixelAt(500, 240), 0xFFFF0000u);
    EXPECT_TRUE(shot.SavePng(KXTestScreenshotDir() / "window_headless_layered.png"));
}

// A frame needs the layered picture and, when something is drawn over it, one composed
// picture: a handed-over picture is kept, not copied; a container that paints nothing has
// no buffer; with nothing drawn over an opaque picture the picture itself is the frame.
TEST_F(KXWindowHeadless, ALayeredWindowKeepsOnlyTheBuffersAFrameNeeds)
{
    KXWindowManager& m = KXWindowManager::Instance();
    const HWND dlg = TopLevel({100, 100, 240, 160});
    const HWND container = Make(KXWindowKind::kOverlay, dlg, {100, 100, 240, 160});
    const HWND button = Make(KXWindowKind::kChild, container, {180, 20, 40, 40});
    ASSERT_TRUE(dlg && container && button);
    rec.fill[button.value] = {255, 0, 0, 255};
    const KXImage bg = KXWindowTestBackground(240, 160);
    // The copy is given away below, while bg stays untouched as the reference for the pixel
    // comparisons.
    KXImage mine = bg.Copy();
    // The surface address identifies the pixel buffer. It has to be read before the move, since
    // mine no longer owns the buffer afterwards.
    const cairo_surface_t* pixels = mine.Surface();
    ASSERT_TRUE(UpdateLayeredWindow(dlg, std::move(mine), 255));
    UpdateWindow(dlg);
    EXPECT_EQ(m.Find(dlg)->layeredImage.Surface(), pixels);
    EXPECT_TRUE(m.Find(container)->surface.IsEmpty()) << "the container paints nothing";
    EXPECT_EQ(m.Find(button)->surface.Width(), 40);
    // Composing into the handed-over buffer would burn the button into the background, and hiding
    // the button later could not bring the old pixels back.
    EXPECT_NE(m.Find(dlg)->picture.Surface(), pixels) << "the button is drawn over the picture";
    EXPECT_EQ(KXGetWindowPicture(dlg).PixelAt(200, 40), 0xFFFF0000u);

    // Nothing drawn over it: the frame is the layered picture, pixel for pixel.
    ShowWindow(button, SW_HIDE);
    UpdateWindow(dlg);
    // With the button hidden there is nothing to compose, so the frame and the layered picture
    // share one buffer again.
    EXPECT_EQ(m.Find(dlg)->picture.Surface(), pixels);
    const KXImage frame = KXGetWindowPicture(dlg);
    // The samples are the place where the button was, an opaque spot and the transparent corner,
    // so a leftover button or a lost alpha would show.
    for (KXPoint p : {KXPoint{200, 40}, KXPoint{120, 60}, KXPoint{0, 0}})
        EXPECT_EQ(frame.PixelAt(p.x, p.y), bg.PixelAt(p.x, p.y)) << p.x << "," << p.y;
    EXPECT_EQ(b->Screenshot().PixelAt(300, 140), bg.PixelAt(200, 40)) << "shown as it is";

    // Blended, the frame is composed again; the picture stays as it was.
    UpdateLayeredWindow(dlg, m.Find(dlg)->layeredImage.Share(), 128);
    // The alpha has to go into a separate buffer. Applied to the shared one, it would fade the
    // stored picture a little more with each update.
    EXPECT_NE(m.Find(dlg)->picture.Surface(), pixels);
    EXPECT_NEAR(KXGetWindowPicture(dlg).AlphaAt(120, 60), 128, 1);
    EXPECT_EQ(m.Find(dlg)->layeredImage.PixelAt(120, 60), bg.PixelAt(120, 60));

    // A picture given by reference is copied: drawing into it later changes nothing shown.
    KXImage kept = bg.Copy();
    ASSERT_TRUE(UpdateLayeredWindow(dlg, kept, 255));
    // Passing kept without std::move leaves the caller as owner, so the window needs a buffer of
    // its own. Clearing kept below would otherwise blank the dialog.
    EXPECT_NE(m.Find(dlg)->layeredImage.Surface(), kept.Surface());
    KXCanvas(kept).Clear();
    UpdateWindow(dlg);
    EXPECT_EQ(KXGetWindowPicture(dlg).PixelAt(120, 60), bg.PixelAt(120, 60));
}

TEST_F(KXWindowHeadless, CaptionPressDragsTheWindowBetweenEnterAndExitSizeMove)
{
    const HWND dlg = TopLevel({100, 100, 240, 160});
    UpdateLayeredWindow(dlg, KXWindowTestBackground(240, 160), 255);
    // Answering HTCAPTION for the whole dialog turns its body into a drag handle.
    rec.hit[dlg.value] = HTCAPTION;
    const HWND container = Make(KXWindowKind::kOverlay, dlg, {100, 100, 240, 160});
    const HWND button = Make(KXWindowKind::kChild, container, {180, 20, 40, 40});
    const HWND picture = Make(KXWindowKind::kChild, container, {10, 100, 50, 50});
    rec.hit[picture.value] = HTTRANSPARENT;
    // The region is in the overlay's coordinates and leaves one pixel around each control: the
    // button at (180,20) sized 40 gives (179,19) sized 42. Elsewhere the overlay is not hit.
    KXRegion visible(KXRect{179, 19, 42, 42});
    visible.Union(KXRect{9, 99, 52, 52});
    SetWindowRgn(container, visible, false);

    // A click on the button reaches the button in its own coordinates.
    b->Click({100 + 185, 100 + 25});
    // Last returns a pointer into the recorder's vector, which may move when another message is
    // logged. Read it before sending more input.
    const Msg* down = rec.Last(button, WM_LBUTTONDOWN);
    ASSERT_NE(down, nullptr);
    // The click is at screen (285,125) and the button starts at (280,120), which leaves (5,5).
    EXPECT_EQ(GET_X_LPARAM(down->lParam), 5);
    EXPECT_EQ(GET_Y_LPARAM(down->lParam), 5);
    EXPECT_EQ(down->wParam & MK_LBUTTON, MK_LBUTTON);
    EXPECT_EQ(rec.Count(button, WM_LBUTTONUP), 1);
    EXPECT_EQ(rec.Count(dlg, WM_ENTERSIZEMOVE), 0);

    // A press outside every control drags the dialog.
    b->MoveCursor({150, 150});
    // Screen (150,150) is (50,50) in the dialog, outside both parts of the overlay's region, so
    // the press reaches the caption.
    b->PressButton();
    EXPECT_EQ(rec.Count(dlg, WM_ENTERSIZEMOVE), 1);
    EXPECT_EQ(rec.Count(dlg, WM_LBUTTONDOWN), 0) << "a caption press is not a client click";
    b->MoveCursor({180, 170});
    b->MoveCursor({250, 190});
    KXRect r;
    GetWindowRect(dlg, &r);
    // The pointer went from (150,150) to (250,190), a shift of (100,40), which takes the dialog
    // from (100,100) to (200,140).
    EXPECT_EQ(r, (KXRect{200, 140, 240, 160}));
    // One move message per pointer step is the minimum; others, such as from creation, are
    // allowed.
    EXPECT_GE(rec.Count(dlg, WM_MOVE), 2);
    EXPECT_EQ(rec.Count(dlg, WM_EXITSIZEMOVE), 0);
    b->ReleaseButton();
    EXPECT_EQ(rec.Count(dlg, WM_EXITSIZEMOVE), 1);
    GetWindowRect(button, &r);
    EXPECT_EQ(r.x, 200 + 180) << "the container moved with the dialog";

    // A transparent picture passes the press to the dialog, which drags.
    b->MoveCursor({200 + 30, 140 + 120});
    // The point is (30,120) in the dialog, inside the picture at (10,100) sized 50. Its
    // HTTRANSPARENT answer sends the search on to the window beneath.
    b->PressButton();
    EXPECT_EQ(rec.Count(dlg, WM_ENTERSIZEMOVE), 2);
    EXPECT_EQ(rec.Count(picture, WM_LBUTTONDOWN), 0);
    b->ReleaseButton();
    EXPECT_EQ(rec.Count(dlg, WM_EXITSIZEMOVE), 2);

    // Inside the container's rectangle but outside its region: the dialog, not the container.
    const size_t before = rec.log.size();
    b->MoveCursor({200 + 120, 140 + 80});
    b->PressButton();
    b->ReleaseButton();
    for (size_t i = before; i < rec.log.size(); ++i)
        EXPECT_NE(rec.log[i].hwnd, container);
    EXPECT_EQ(rec.Count(dlg, WM_ENTERSIZEMOVE), 3);
}

TEST_F(KXWindowHeadless, CaptureAndMouseLeave)
{
    const HWND top = TopLevel({0, 0, 300, 200}, false);
    const HWND a = Make(KXWindowKind::kChild, top, {10, 10, 50, 50});
    const HWND c = Make(KXWindowKind::kChild, top, {100, 10, 50, 50});

    b->MoveCursor({20, 20});
    EXPECT_EQ(rec.Count(a, WM_MOUSEMOVE), 1);
    // A tracking request is used up by one leave. Moving within the window keeps it pending, and
    // coming back later does not renew it.
    ASSERT_TRUE(KXTrackMouseLeave(a));
    b->MoveCursor({30, 30});
    EXPECT_EQ(rec.Count(a, WM_MOUSELEAVE), 0);
    b->MoveCursor({110, 20});
    EXPECT_EQ(rec.Count(a, WM_MOUSELEAVE), 1);
    EXPECT_EQ(rec.Count(c, WM_MOUSEMOVE), 1);
    b->MoveCursor({20, 20});
    b->MoveCursor({110, 20});
    EXPECT_EQ(rec.Count(a, WM_MOUSELEAVE), 1) << "one leave per tracking request";

    // Tracking a window the pointer is not over reports the leave at once.
    KXTrackMouseLeave(a);
    Pump();
    EXPECT_EQ(rec.Count(a, WM_MOUSELEAVE), 2);

    // With capture every move goes to the capturing window, in its coordinates.
    b->MoveCursor({20, 20});
    SetCapture(a);
    EXPECT_EQ(GetCapture(), a);
    b->MoveCursor({250, 150});
    const Msg* mv = rec.Last(a, WM_MOUSEMOVE);
    ASSERT_NE(mv, nullptr);
    // The window starts at (10,10), so screen (250,150) becomes (240,140), although the point is
    // far outside its 50 by 50 area.
    EXPECT_EQ(GET_X_LPARAM(mv->lParam), 240);
    EXPECT_EQ(GET_Y_LPARAM(mv->lParam), 140);
    b->MoveCursor({400, 500}); // outside the window altogether
    // Fetched again because the move just logged may have reallocated the log.
    mv = rec.Last(a, WM_MOUSEMOVE);
    ASSERT_NE(mv, nullptr);
    EXPECT_EQ(GET_X_LPARAM(mv->lParam), 390);
    SetCapture(c);
    // The window that loses capture is told, whether another window takes it or it is released.
    EXPECT_EQ(rec.Count(a, WM_CAPTURECHANGED), 1);
    ReleaseCapture();
    EXPECT_EQ(rec.Count(c, WM_CAPTURECHANGED), 1);
    EXPECT_EQ(GetCapture(), HWND{});
}

TEST_F(KXWindowHeadless, KeysEscapeCancelsAndReturnConfirmsADialog)
{
    const HWND dlg = TopLevel({0, 0, 100, 100}, false, true);
    ASSERT_EQ(GetActiveWindow(), dlg);
    b->PressKey(VK_ESCAPE);
    // A dialog turns Escape into its cancel result, so its window procedure never sees the key.
    EXPECT_EQ(rec.Count(dlg, WM_KEYDOWN), 0);
    // The key was pressed before the loop starts, so the result has to be kept until KXRunModal
    // collects it. The second run returning IDOK shows that the first result does not linger.
    EXPECT_EQ(KXRunModal(dlg), IDCANCEL);
    b->PressKey(VK_RETURN);
    EXPECT_EQ(KXRunModal(dlg), IDOK);

    // Other keys go to the focused window; a plain window gets Escape as a key.
    const HWND child = Make(KXWindowKind::kChild, dlg, {0, 0, 10, 10});
    SetFocus(child);
    EXPECT_EQ(rec.Count(child, WM_SETFOCUS), 1);
    // The dialog held the focus since its activation, so giving it to the child takes it from the
    // dialog.
    EXPECT_EQ(rec.Count(dlg, WM_KILLFOCUS), 1);
    b->PressKey('A');
    ASSERT_NE(rec.Last(child, WM_KEYDOWN), nullptr);
    EXPECT_EQ(rec.LastWParam(child, WM_KEYDOWN), static_cast<WPARAM>('A'));
    EXPECT_EQ(rec.Count(child, WM_KEYUP), 1);

    const HWND plain = TopLevel({200, 0, 100, 100}, false, false);
    EXPECT_EQ(GetActiveWindow(), plain);
    EXPECT_GE(rec.Count(dlg, WM_ACTIVATE), 2) << "activated, then deactivated";
    EXPECT_EQ(rec.LastWParam(dlg, WM_ACTIVATE), WA_INACTIVE);
    b->PressKey(VK_ESCAPE);
    ASSERT_NE(rec.Last(plain, WM_KEYDOWN), nullptr);
    EXPECT_EQ(rec.LastWParam(plain, WM_KEYDOWN), static_cast<WPARAM>(VK_ESCAPE));
}

TEST_F(KXWindowHeadless, ShowHideMinimiseRestore)
{
    const HWND w = TopLevel({10, 10, 50, 50}, false);
    rec.fill[w.value] = {0, 255, 0, 255};
    UpdateWindow(w);
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_EQ(b->Screenshot().PixelAt(20, 20), 0xFF00FF00u);

    ShowWindow(w, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(w));
    EXPECT_EQ(rec.LastWParam(w, WM_SIZE), SIZE_MINIMIZED);
    EXPECT_NE(b->Screenshot().PixelAt(20, 20), 0xFF00FF00u);
    ShowWindow(w, SW_RESTORE);
    EXPECT_FALSE(IsIconic(w));
    // LastWParam returns all ones when no such message was logged, so a missing WM_SIZE cannot
    // pass for SIZE_RESTORED, which is 0. The WM_SHOWWINDOW check below relies on the same rule.
    EXPECT_EQ(rec.LastWParam(w, WM_SIZE), SIZE_RESTORED);
    EXPECT_EQ(b->Screenshot().PixelAt(20, 20), 0xFF00FF00u);

    // ShowWindow returns the earlier visibility, not success: hiding a visible window gives true,
    // and showing a hidden one gives false.
    EXPECT_TRUE(ShowWindow(w, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(w));
    EXPECT_EQ(rec.LastWParam(w, WM_SHOWWINDOW), 0u);
    EXPECT_FALSE(ShowWindow(w, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(w));

    // A window may refuse to be shown by clearing SWP_SHOWWINDOW on its way.
    KXWindowSpec s;
    s.rect = {0, 0, 20, 20};
    const HWND stubborn = KXCreateWindow(s, [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        // WM_WINDOWPOSCHANGING comes before the change is applied and its lParam points to the
        // pending request, so edits to the flags take effect.
        if (m == WM_WINDOWPOSCHANGING)
            reinterpret_cast<WINDOWPOS*>(lp)->flags &= ~SWP_SHOWWINDOW;
        return DefWindowProc(h, m, wp, lp);
    });
    ShowWindow(stubborn, SW_SHOW);
    EXPECT_FALSE(IsWindowVisible(stubborn));

    // A child is visible only while its parent is.
    const HWND child = Make(KXWindowKind::kChild, w, {0, 0, 5, 5});
    EXPECT_TRUE(IsWindowVisible(child));
    ShowWindow(w, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(child));
}

TEST_F(KXWindowHeadless, ScreenQueriesAndDisplayBroadcasts)
{
    EXPECT_EQ(KXWindowSystem::ScreenSize(), (KXSize{1920, 1080}));
    const HWND w = TopLevel({10, 20, 50, 40}, true);
    const HWND o = Make(KXWindowKind::kOverlay, w, {10, 20, 50, 40});
    b->SetScreenSize({2560, 1440});
    EXPECT_EQ(KXWindowSystem::ScreenSize(), (KXSize{2560, 1440}));
    EXPECT_EQ(KXWindowSystem::WorkArea().width, 2560);
    const Msg* dc = rec.Last(w, WM_DISPLAYCHANGE);
    ASSERT_NE(dc, nullptr);
    // The message packs the new width into the low word of lParam and the height into the high
    // word.
    EXPECT_EQ(GET_X_LPARAM(dc->lParam), 2560);
    EXPECT_EQ(GET_Y_LPARAM(dc->lParam), 1440);
    EXPECT_EQ(rec.Count(o, WM_DISPLAYCHANGE), 1);

    b->SetDpi(144);
    EXPECT_EQ(KXWindowSystem::Dpi(), 144);
    EXPECT_EQ(rec.Count(w, WM_DPICHANGED), 1);
    EXPECT_EQ(HIWORD(rec.LastWParam(w, WM_DPICHANGED)), 144);
    // Overlays hear about a new screen size but not about a new DPI; that goes to the top-level
    // window.
    EXPECT_EQ(rec.Count(o, WM_DPICHANGED), 0);

    b->MoveCursor({321, 123});
    KXPoint p;
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(p, (KXPoint{321, 123}));
    const uint64_t t = KXWindowSystem::NowMs();
    b->AdvanceClock(250);
    // Exactly 250 can be expected because the headless clock is advanced by hand.
    EXPECT_EQ(KXWindowSystem::NowMs(), t + 250);
    EXPECT_EQ(KXGetNativeContainer(w), nullptr) << "no native widgets headless";
}

TEST_F(KXWindowHeadless, DestroyTakesChildrenOverlaysAndOwnedWindows)
{
    const HWND w = TopLevel({0, 0, 100, 100});
    const HWND o = Make(KXWindowKind::kOverlay, w, {0, 0, 100, 100});
    const HWND c = Make(KXWindowKind::kChild, o, {0, 0, 10, 10});
    // A parent with the kind left at its default gives an owned window, which GetOwner reports,
    // not a child.
    KXWindowSpec s;
    s.parent = w;
    s.rect = {0, 0, 10, 10};
    const HWND owned = KXCreateWindow(s, rec.Proc());
    EXPECT_EQ(GetOwner(owned), w);
    EXPECT_EQ(KXGetTopLevel(c), w);
    // Focus and capture sit on the innermost window, so destroying its distant ancestor has to
    // clear both.
    SetFocus(c);
    SetCapture(c);
    ASSERT_TRUE(DestroyWindow(w));
    for (HWND h : {w, o, c, owned})
        EXPECT_FALSE(IsWindow(h));
    // Destruction reaches the child through the overlay, and must do so exactly once.
    EXPECT_EQ(rec.Count(c, WM_DESTROY), 1);
    EXPECT_EQ(GetFocus(), HWND{});
    EXPECT_EQ(GetCapture(), HWND{});
    KXRect r;
    // Calls on a destroyed window's handle report failure and change nothing.
    EXPECT_FALSE(GetWindowRect(c, &r));
    EXPECT_FALSE(SetWindowPos(w, HWND{}, 0, 0, 1, 1, 0));
    EXPECT_FALSE(UpdateLayeredWindow(w, KXImage::Create(1, 1), 255));
    // A child needs a live parent.
    EXPECT_FALSE(Make(KXWindowKind::kChild, w, {0, 0, 1, 1}));
}

// Without a display nothing runs headless unless asked: the program is told why.
TEST(KXWindowSystem, NoDisplayIsAFailureNotAHeadlessRun)
{
    // Otherwise a setting inherited from the caller's environment could choose the headless
    // backend.
    unsetenv("KX_HEADLESS");
    const struct {
        const char* display;
        const char* why;
    } cases[] = {
        {nullptr, "no X display: DISPLAY is not set"},
        {":4321", "cannot open the X display \":4321\""},
    };
    for (const auto& c : cases) {
        if (c.display)
            setenv("DISPLAY", c.display, 1);
        else
            unsetenv("DISPLAY");
        EXPECT_EQ(KXWindowSystem::DisplayProblem(), c.why);
        // Automatic choice fails as well and does not fall back to headless. This needs a process
        // in which no backend has been started yet.
        EXPECT_FALSE(KXWindowSystem::Initialize(KXWindowBackendKind::kAuto));
        EXPECT_FALSE(KXWindowSystem::Initialize(KXWindowBackendKind::kGtk));
        EXPECT_FALSE(KXWindowSystem::IsInitialized());
    }
    // The failed attempts left nothing initialized, so an explicit choice still works.
    EXPECT_TRUE(KXWindowSystem::Initialize(KXWindowBackendKind::kHeadless));
    EXPECT_TRUE(KXWindowSystem::IsHeadless());
    EXPECT_FALSE(KXWindowSystem::Initialize(KXWindowBackendKind::kGtk)) << "the first choice stays";
    // DISPLAY still names the unreachable server here, but with the headless backend running it is
    // no longer a problem.
    EXPECT_EQ(KXWindowSystem::DisplayProblem(), "");
}

TEST(KXWindowSystem, HeadlessWhenAsked)
{
    // The request for headless wins over DISPLAY, even though that names a display that cannot be
    // opened.
    setenv("KX_HEADLESS", "1", 1);
    setenv("DISPLAY", ":4321", 1);
    EXPECT_EQ(KXWindowSystem::DisplayProblem(), "");
    // This test never calls Initialize; asking for the backend is enough to get one.
    EXPECT_EQ(std::string(KXWindowSystem::Backend().Name()), "headless");
    EXPECT_TRUE(KXWindowSystem::IsHeadless());
}

TEST_F(KXWindowHeadless, DisabledWindowsTakeNoInput)
{
    const HWND top = TopLevel({0, 0, 300, 200}, false);
    const HWND child = Make(KXWindowKind::kChild, top, {10, 10, 50, 50});
    EnableWindow(top, false);
    // The first click lands on the child, which is itself enabled, and the second on the bare
    // parent. The disabled parent blocks both.
    b->Click({20, 20});
    b->Click({200, 100});
    EXPECT_EQ(rec.Count(child, WM_LBUTTONDOWN), 0) << "nothing inside a disabled window gets clicks";
    EXPECT_EQ(rec.Count(top, WM_LBUTTONDOWN), 0);
    EnableWindow(top, true);
    b->Click({20, 20});
    // A count of exactly 1 also shows that the earlier clicks were dropped, not held back until
    // the window was enabled.
    EXPECT_EQ(rec.Count(child, WM_LBUTTONDOWN), 1);
}
