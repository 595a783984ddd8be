/*
 * Drives the tray icon and its menu on a real X display, with a separate process as tray host and
 * pointer and key events sent through XTest. Each test starts GTK, loads the skin, makes sure no
 * other host is present and passes its steps to a modal dialog that owns the tray. The steps run
 * in the same thread as the user interface, so each wait has to pump events or nothing would
 * change. They end by shutting the tray down, after which the host is stopped.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "KXTrayTestSupport.h"
#include "UIControl/KXSkinImage.h"
#include "platform/resources/KXIconResource.h"
#include "UIControl/KXSkinScale.h"
#include "platform/window/KXNotifyIcon.h"
#include "platform/window/KXWindowSystem.h"
#include "platform/window/KXWindowTypes.h"
#include "support/KXDisplay.h"

// POSIX leaves this declaration to the program. It is handed to the tray host so that the child
// sees the same display setting.
extern char** environ;

using namespace kxtraytest;

namespace {

// The small XEmbed tray host of tests/programs, started and stopped by the test.
class TrayHost {
public:
    ~TrayHost() { Stop(); }
    // Starts the host and returns only once it has reported that it is ready, so callers can count
    // on it from then on. The option becomes its single argument; a null option simply ends the
    // argument list early.
    bool Start(const char* option = nullptr)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe, which is how its ready message gets here.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string path = std::string(KX_TEST_HELPER_DIR) + "/kx_tray_host";
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(option), nullptr};
        const int rc = posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its write end. Otherwise the read below would never see the end
        // of the pipe if the child died without writing, and would hang.
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            // The pid is unspecified after a failed spawn, so it is cleared to keep Stop() from
            // signalling some other process.
            m_pid = 0;
            return false;
        }
        char buf[16] = {};
        // Blocks until the host writes or exits. One byte is held back so the zeroed buffer stays
        // terminated. If the message is wrong, m_pid stays set and Stop() still ends the child.
        const ssize_t n = read(fds[0], buf, sizeof(buf) - 1);
        close(fds[0]);
        return n > 0 && std::strncmp(buf, "ready", 5) == 0;
    }
    // Can be called repeatedly, and the destructor relies on that after an explicit stop. The wait
    // collects the child and makes sure it is gone before a new host is started.
    void Stop()
    {
        // A pid of 0 would send the signal to the test's own process group.
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

private:
    // Zero means that no host is running.
    pid_t m_pid = 0;
};

// The real pointer and keyboard of the test X server.
struct XInput {
    // A connection of its own, apart from the one GTK uses, so the events arrive as if from
    // outside. It is null when no display can be opened, which the tests check before use.
    Display* dpy = XOpenDisplay(nullptr);
    ~XInput()
    {
        if (dpy)
            XCloseDisplay(dpy);
    }
    // Takes screen coordinates. The flush sends the request, and the pumping lets the application
    // handle the motion before the caller goes on.
    void Move(KXPoint p)
    {
        XTestFakeMotionEvent(dpy, -1, p.x, p.y, 0);
        XFlush(dpy);
        PumpFor(80);
    }
    // Button 1 is left and 3 is right. Events are pumped between press and release so the
    // application sees them as two separate steps, as with a real click.
    void Click(KXPoint p, unsigned button)
    {
        Move(p);
        XTestFakeButtonEvent(dpy, button, True, 0);
        XFlush(dpy);
        PumpFor(60);
        XTestFakeButtonEvent(dpy, button, False, 0);
        XFlush(dpy);
        PumpFor(80);
    }
    void Key(KeySym sym)
    {
        // XTest takes key codes, which depend on the keyboard layout, so the symbol is translated
        // first.
        const KeyCode code = XKeysymToKeycode(dpy, sym);
        XTestFakeKeyEvent(dpy, code, True, 0);
        XTestFakeKeyEvent(dpy, code, False, 0);
        XFlush(dpy);
        PumpFor(80);
    }
    // A tray host announces itself by owning this selection; the S0 ending stands for screen 0.
    bool TrayOwned() { return XGetSelectionOwner(dpy, XInternAtom(dpy, "_NET_SYSTEM_TRAY_S0", False)) != None; }
    bool Screenshot(const char* name, const KXRect& area)
    {
        return KXSaveScreenshot(dpy, name, area.x, area.y, area.width, area.height);
    }
};

KXPoint Center(const KXRect& r)
{
    return {r.x + r.width / 2, r.y + r.height / 2};
}

} // namespace

TEST(CKXSkinTrayGtk, MenuOpensFromTheTrayIconUnderARealTrayHost)
{
    KX_REQUIRE_DISPLAY();
    ASSERT_TRUE(KXWindowSystem::Initialize(KXWindowBackendKind::kGtk));
    InstallSkin(nullptr);
    ASSERT_TRUE(KXSkinConfig::Instance().Initialize());
    XInput x;
    ASSERT_NE(x.dpy, nullptr);
    // With a second host the icon could dock elsewhere, and the fixed click position below would
    // miss it.
    ASSERT_FALSE(x.TrayOwned()) << "another tray host runs on this display";
    TrayHost host;
    Recorder recorder;

    // A failing ASSERT in here leaves only this lambda. The rest of the test still runs, so the
    // host is stopped either way.
    OwnerDialog dlg("update_alert", [&](OwnerDialog& d) {
        const KXImage icon = KXSkinLoadPngResource(30016, L"PNG");
        ASSERT_FALSE(icon.IsEmpty());
        ASSERT_TRUE(d.tray.Init(&d, icon, L"KX 游戏启动器", &recorder));
        ASSERT_TRUE(d.tray.LoadStaticItemsFromXml());
        CKXSkinTrayMenuPopup& popup = d.tray.GetPopup();

        // No tray yet: hiding minimises, so the window is never lost.
        PumpFor(200);
        EXPECT_FALSE(d.tray.IsIconShown());
        d.tray.HideToTray(d.GetHwnd());
        EXPECT_TRUE(IsIconic(d.GetHwnd()));
        EXPECT_TRUE(IsWindowVisible(d.GetHwnd()));
        ShowWindow(d.GetHwnd(), SW_RESTORE);

        // A host that starts after the launcher gets the icon.
        ASSERT_TRUE(host.Start());
        // The host is another process, so its effects arrive at no fixed time. The waits poll with
        // an upper limit instead of sleeping for a set period.
        ASSERT_TRUE(PumpUntil([&] { return d.tray.IsIconShown(); }, 5000));
        KXTaskbarPos bar;
        ASSERT_TRUE(PumpUntil([&] { return KXGetTaskbarPos(&bar) && bar.rect.y > 0; }, 2000));
        EXPECT_EQ(bar.edge, ABE_BOTTOM);
        const KXSize screen = KXWindowSystem::ScreenSize();
        // A point within the docked icon, 16 pixels from the right and bottom edges of the screen.
        const KXPoint iconAt{screen.width - 4 - 12, screen.height - 16};

        // A right click on the icon opens the menu above the panel, at the screen's edge.
        x.Click(iconAt, 3);
        ASSERT_TRUE(PumpUntil([&] { return popup.IsShown(); }, 3000));
        KXRect w;
        GetWindowRect(popup.GetHwnd(), &w);
        // The skin's 110-wide menu of two 24-high rows between its top and bottom slices, at
        // the screen's scale; the slices keep their aspect at the menu's width.
        const int scale = KXSkinScalePermilleFor(screen);
        const int width = MulDiv(110, scale, 1000);
        const KXImage top = KXSkinLoadPngResource(30018, L"PNG");
        const KXImage bottom = KXSkinLoadPngResource(30020, L"PNG");
        ASSERT_FALSE(top.IsEmpty());
        ASSERT_FALSE(bottom.IsEmpty());
        EXPECT_EQ(w.width, width);
        EXPECT_EQ(w.height, 2 * MulDiv(24, scale, 1000) + MulDiv(top.Height(), width, top.Width()) +
                                MulDiv(bottom.Height(), width, bottom.Width()));
        EXPECT_EQ(w.Right(), screen.width);
        // The menu keeps a gap of 4 design pixels, scaled, above the bar.
        EXPECT_EQ(w.Bottom(), bar.rect.y - MulDiv(4, scale, 1000));
        // The menu must hold the capture, as that is how it learns of a press outside its own
        // window.
        EXPECT_EQ(GetCapture(), popup.GetHwnd());

        const KXRect row1 = popup.GetRows()[1].rect;
        // Row rectangles are relative to the menu, so the window's origin is added to get screen
        // coordinates.
        x.Move(Center({w.x + row1.x, w.y + row1.y, row1.width, row1.height}));
        EXPECT_TRUE(PumpUntil([&] { return popup.GetHoveredRow() == 1; }, 1000));
        PumpFor(150);
        EXPECT_TRUE(x.Screenshot("tray_menu_x11.png", {screen.width - 240, screen.height - 200, 240, 200}));

        // A press anywhere else closes it without an event.
        x.Click({300, 300}, 1);
        EXPECT_TRUE(PumpUntil([&] { return !popup.IsShown(); }, 1000));
        EXPECT_TRUE(recorder.clicks.empty());

        // Escape closes it.
        x.Click(iconAt, 3);
        ASSERT_TRUE(PumpUntil([&] { return popup.IsShown(); }, 3000));
        x.Key(XK_Escape);
        EXPECT_TRUE(PumpUntil([&] { return !popup.IsShown(); }, 1000));

        // An item click reaches the handler and closes the menu.
        x.Click(iconAt, 3);
        ASSERT_TRUE(PumpUntil([&] { return popup.IsShown(); }, 3000));
        // Read again because the menu has been closed and reopened since the last measurement.
        GetWindowRect(popup.GetHwnd(), &w);
        const KXRect row0 = popup.GetRows()[0].rect;
        x.Click(Center({w.x + row0.x, w.y + row0.y, row0.width, row0.height}), 1);
        ASSERT_TRUE(PumpUntil([&] { return !recorder.clicks.empty(); }, 1000));
        EXPECT_EQ(recorder.clicks[0].id, 1010u);
        EXPECT_EQ(recorder.clicks[0].type, L"trayRestore");
        EXPECT_TRUE(PumpUntil([&] { return !popup.IsShown(); }, 1000));

        // A left click on the icon restores, as the launcher's skin asks.
        recorder.clicks.clear();
        x.Click(iconAt, 1);
        ASSERT_TRUE(PumpUntil([&] { return !recorder.clicks.empty(); }, 1000));
        EXPECT_EQ(recorder.clicks[0].sender, d.GetHwnd());
        EXPECT_EQ(recorder.clicks[0].type, L"trayRestore");
        EXPECT_FALSE(popup.IsShown());

        // The host restarts: the icon docks again and serves clicks.
        host.Stop();
        // The loss of the host is noticed only through events, so it needs pumping too. Waiting
        // for it first also keeps the later check from passing on the old docked state.
        EXPECT_TRUE(PumpUntil([&] { return !d.tray.IsIconShown(); }, 3000));
        ASSERT_TRUE(host.Start());
        ASSERT_TRUE(PumpUntil([&] { return d.tray.IsIconShown(); }, 5000));
        PumpFor(200);
        x.Click(iconAt, 3);
        EXPECT_TRUE(PumpUntil([&] { return popup.IsShown(); }, 3000));
        // The menu is still open at this point and is closed before the tray is shut down.
        popup.Close();
        d.tray.Shutdown();
    });
    EXPECT_EQ(dlg.DoModal(), 0);
    host.Stop();
}

TEST(CKXSkinTrayGtk, IconAsksAgainWhenTheNewTrayHostMissedItsDockRequest)
{
    KX_REQUIRE_DISPLAY();
    ASSERT_TRUE(KXWindowSystem::Initialize(KXWindowBackendKind::kGtk));
    InstallSkin(nullptr);
    ASSERT_TRUE(KXSkinConfig::Instance().Initialize());
    XInput x;
    ASSERT_NE(x.dpy, nullptr);
    ASSERT_FALSE(x.TrayOwned()) << "another tray host runs on this display";
    TrayHost host;
    Recorder recorder;
    OwnerDialog dlg("update_alert", [&](OwnerDialog& d) {
        const KXImage icon = KXSkinLoadPngResource(30016, L"PNG");
        ASSERT_TRUE(d.tray.Init(&d, icon, L"KX", &recorder));
        PumpFor(200);
        // The tray was set up first, so the host's arrival is what triggers the dock request, and
        // this option makes the host drop it.
        ASSERT_TRUE(host.Start("--ignore-first-dock"));
        // Long enough for the first request to be made and lost, yet short enough to come before
        // the repeat that the next wait looks for.
        PumpFor(500);
        EXPECT_FALSE(d.tray.IsIconShown()) << "the host dropped the first request";
        EXPECT_TRUE(PumpUntil([&] { return d.tray.IsIconShown(); }, 4000));
        d.tray.Shutdown();
    });
    EXPECT_EQ(dlg.DoModal(), 0);
    host.Stop();
}

// The tray shows the program's icon (its white ring and dot on the blue face), drawn from
// the compiled-in icon; the screenshot is for people to look at.
TEST(CKXSkinTrayGtk, TheTrayShowsTheProgramsIcon)
{
    KX_REQUIRE_DISPLAY();
    ASSERT_TRUE(KXWindowSystem::Initialize(KXWindowBackendKind::kGtk));
    InstallSkin(nullptr);
    ASSERT_TRUE(KXSkinConfig::Instance().Initialize());
    XInput x;
    ASSERT_NE(x.dpy, nullptr);
    ASSERT_FALSE(x.TrayOwned()) << "another tray host runs on this display";
    TrayHost host;
    Recorder recorder;
    // Loaded at 48 pixels, twice the size at which the host shows it, so the picture checked below
    // has been scaled down.
    const KXImage icon = KXLoadProgramIcon(48);
    ASSERT_EQ(icon.Width(), 48);
    OwnerDialog dlg("update_alert", [&](OwnerDialog& d) {
        ASSERT_TRUE(d.tray.Init(&d, icon, L"KX", &recorder));
        ASSERT_TRUE(host.Start());
        ASSERT_TRUE(PumpUntil([&] { return d.tray.IsIconShown(); }, 5000));
        // The icon can count as shown before it has been painted, so drawing gets some time before
        // the pixels are read.
        PumpFor(300);
        KXTaskbarPos bar;
        ASSERT_TRUE(KXGetTaskbarPos(&bar));
        // The host's one icon: 24 pixels, 8 from the right end of its panel; the bar starts at
        // the icon's top.
        const KXRect shown{KXWindowSystem::ScreenSize().width - 32, bar.rect.y, 24, 24};
        EXPECT_TRUE(x.Screenshot("tray_icon_x11.png", {shown.x - 8, shown.y - 4, 40, 32}));
        // Reading from the root window gives what is really on the screen, including the windows
        // of the host and the icon.
        XImage* image = XGetImage(x.dpy, DefaultRootWindow(x.dpy), shown.x, shown.y, 24, 24, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        int white = 0;
        int face = 0;
        for (int py = 0; py < 24; ++py) {
            for (int px = 0; px < 24; ++px) {
                const unsigned long p = XGetPixel(image, px, py);
                // Assumes the usual layout of red, green and blue in one byte each, with blue
                // lowest.
                const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
                // Each comparison adds 0 or 1. The limits are loose because scaling blends the
                // edges between white and blue.
                white += r > 220 && g > 220 && b > 220;
                face += b > 200 && r < 160 && g < 180;
            }
        }
        XDestroyImage(image);
        // Both counts are lower bounds out of 24 x 24 = 576 pixels, so small differences in
        // drawing do not matter.
        EXPECT_GT(white, 24) << "the ring and the dot";
        EXPECT_GT(face, 100) << "the blue face";
        d.tray.Shutdown();
    });
    EXPECT_EQ(dlg.DoModal(), 0);
    host.Stop();
}
