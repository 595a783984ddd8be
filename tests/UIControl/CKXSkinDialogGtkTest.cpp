/*
 * Runs one skinned dialog and one alert on a real X display through the GTK backend and operates
 * them with synthetic pointer input. The test installs a resource table with its own skin, loads
 * the skin configuration from it and then blocks in DoModal. The script posted from OnInitDialog
 * runs inside that modal loop, so it has to pump messages itself after each input and wait for the
 * window to react. The alert opens a second modal loop inside the script, and the last click ends
 * the dialog with the value that DoModal returns.
 */
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>

#include <cstring>
#include <functional>
#include <vector>

#include "UIControl/CKXSkinAlertDlg.h"
#include "UIControl/CKXSkinControlT.h"
#include "UIControl/CKXSkinProgressCtrl.h"
#include "UIControl/KXSkinConfig.h"
#include "UIControl/KXSkinScale.h"
#include "platform/resources/KXResourceTable.h"
#include "platform/sync/KXClock.h"
#include "platform/window/KXWindowSystem.h"
#include "support/KXDisplay.h"
#include "support/KXMessagePump.h"

namespace {

constexpr UINT WM_TEST_SCRIPT = WM_APP + 1;

// The text attributes are keys into the locale table at the end, so the key title shows the
// translated string. The eventParams of the endDlg buttons, 7 for the dialog and 1 for the alert,
// are the results expected from DoModal and ShowAlert.
const char* kSkin = R"(<kxskin_config><skin_controls>
<gtk_dlg designWidth="480" designHeight="300" layeredPng="item_test_bg.png">
  <Text name="txt_title" posx="24" posy="20" width="300" height="28" text="title" fontBold="1" FontSize="20"
        textColor="246,247,250" eventType="titleClick" displayGroup="always"/>
  <Button name="btn_close" posx="436" posy="14" width="28" height="28" normalResID="item_test_btn_nor.png"
          eventType="endDlg" eventParams="7" displayGroup="always"/>
  <CheckBox name="chk_agree" posx="24" posy="70" width="160" height="36" normalResID="item_test_btn_nor.png"
            pressedResID="item_test_bg.png" hitTestFullRect="1" text="agree" FontSize="16" displayGroup="always"/>
  <Image name="logo" posx="300" posy="70" width="120" height="80" resID="item_test_bg.png" displayGroup="always"/>
  <Progress name="progress" posx="24" posy="240" width="432" height="26" backgroundResID="item_test_bar_bg.png"
            progressResID="item_test_bar_fg.png" headResID="item_test_btn_nor.png" progressPos="30" displayGroup="always"/>
</gtk_dlg>
<gtk_alert designWidth="323" designHeight="181" layeredPng="item_test_bg.png">
  <Text name="txt_title" posx="20" posy="16" width="283" height="24" text="notice" textAlign="center" FontSize="18" displayGroup="always"/>
  <Text name="txt_content" posx="20" posy="45" width="283" height="70" textAlign="autocenter" FontSize="16" displayGroup="always"/>
  <Button name="btn_confirm" posx="196" posy="128" width="107" height="32" normalResID="item_test_btn_nor.png" text="ok"
          FontSize="18" eventType="endDlg" eventParams="1" displayGroup="always"/>
</gtk_alert>
</skin_controls>
<locales defaultLocale="cn" supportedLocales="cn"><locale id="cn"><s key="title">游戏启动器 Launcher</s>
<s key="agree">同意协议</s><s key="notice">提示</s><s key="ok">确定</s></locale></locales></kxskin_config>)";

const char* kMap =
    R"(<skin_asset_map><asset name="item_test_bg.png" id="30001"/><asset name="item_test_btn_nor.png" id="30002"/><asset name="item_test_bar_bg.png" id="30003"/><asset name="item_test_bar_fg.png" id="30004"/></skin_asset_map>)";

bool PumpUntil(const std::function<bool()>& done, uint32_t ms = 5000)
{
    return KXPumpUntil(done, ms);
}

void PumpFor(uint32_t ms)
{
    KXPumpFor(ms);
}

// Walks from the native container up to its toplevel widget, whose GdkWindow carries the X id.
// Gives 0 when there is no container or the toplevel is not realized yet; Viewable treats 0 as not
// viewable.
Window Xid(HWND w)
{
    auto* fixed = static_cast<GtkWidget*>(KXGetNativeContainer(w));
    GdkWindow* g = fixed ? gtk_widget_get_window(gtk_widget_get_toplevel(fixed)) : nullptr;
    return g ? gdk_x11_window_get_xid(g) : 0;
}

// Drives the real pointer of the test X server.
struct XInput {
    // A connection of its own, apart from the one GDK uses. Requests wait in its buffer until
    // XFlush, and the resulting events reach the dialog only when the GTK side is pumped, which is
    // why Move and Button do both.
    Display* dpy = XOpenDisplay(nullptr);
    ~XInput()
    {
        if (dpy)
            XCloseDisplay(dpy);
    }
    void Move(KXPoint p)
    {
        XTestFakeMotionEvent(dpy, -1, p.x, p.y, 0);
        XFlush(dpy);
        PumpFor(60);
    }
    void Button(bool down)
    {
        XTestFakeButtonEvent(dpy, 1, down ? True : False, 0);
        XFlush(dpy);
        PumpFor(60);
    }
    void Click(KXPoint p)
    {
        // The button events carry no position, so the pointer has to be in place first.
        Move(p);
        Button(true);
        Button(false);
    }
    // IsViewable also requires every ancestor to be mapped. The test for 0 comes first because
    // asking the server about an invalid window raises an X error.
    bool Viewable(Window xid)
    {
        XWindowAttributes a;
        return xid && XGetWindowAttributes(dpy, xid, &a) && a.map_state == IsViewable;
    }
    KXPoint Origin(Window xid)
    {
        int x = 0;
        int y = 0;
        Window child;
        XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
        return {x, y};
    }
    bool Screenshot(const char* name, const KXRect& area)
    {
        return KXSaveScreenshot(dpy, name, area.x, area.y, area.width, area.height);
    }
};

template <class Base>
class Scripted : public Base {
public:
    template <class... A>
    explicit Scripted(std::function<void(Scripted&)> script, A&&... a)
        : Base(std::forward<A>(a)...), m_script(std::move(script))
    {
    }
    bool OnInitDialog() override
    {
        Base::OnInitDialog();
        // Posted, not called: the script runs once the message loop dispatches it, after the
        // initialization has finished.
        PostMessage(this->m_hwnd, WM_TEST_SCRIPT, 0, 0);
        return true;
    }
    void OnSkinControlClicked(HWND s, uint32_t id, const std::wstring& t, const std::wstring& p) override
    {
        // Recorded before the base class acts, since its handling may end the dialog.
        clicks.push_back(t);
        Base::OnSkinControlClicked(s, id, t, p);
    }
    KXRect RectOf(const wchar_t* name)
    {
        KXRect r;
        // Precondition: the skin has a control of this name. The result is in screen coordinates,
        // ready for Click.
        GetWindowRect(this->FindControl(name)->GetHwnd(), &r);
        return r;
    }
    std::vector<std::wstring> clicks;

protected:
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override
    {
        if (m == WM_TEST_SCRIPT) {
            // The script pumps messages while this call is still on the stack, so other messages
            // re-enter WindowProc before it returns.
            m_script(*this);
            return 0;
        }
        return Base::WindowProc(m, w, l);
    }

private:
    std::function<void(Scripted&)> m_script;
};

class SkinnedDialog : public CKXSkinDialog {
public:
    SkinnedDialog() : CKXSkinDialog(0, HWND{}) {}
    bool HasSkinConfig() override { return true; }
    const char* GetSkinTag() override { return "gtk_dlg"; }
    bool UsesConfigControls() override { return true; }
};

KXPoint Center(const KXRect& r)
{
    return {r.x + r.width / 2, r.y + r.height / 2};
}

} // namespace

TEST(CKXSkinDialogGtk, SkinnedDialogAndAlertOnX11)
{
    KX_REQUIRE_DISPLAY();
    ASSERT_TRUE(KXWindowSystem::Initialize(KXWindowBackendKind::kGtk));
    XInput x;
    ASSERT_NE(x.dpy, nullptr);
    const KXSize screen{DisplayWidth(x.dpy, DefaultScreen(x.dpy)), DisplayHeight(x.dpy, DefaultScreen(x.dpy))};
    ASSERT_EQ(KXWindowSystem::ScreenSize(), screen);
    // The design is drawn at the screen's scale (1:1 on 1920 x 1080).
    const int scale = KXSkinScalePermilleFor(screen);
    const auto bg = KXFindResource(30001, KX_RT_PNG);
    const auto btn = KXFindResource(30002, KX_RT_PNG);
    const auto barBg = KXFindResource(30003, KX_RT_PNG);
    const auto barFg = KXFindResource(30004, KX_RT_PNG);
    // The entries hold plain pointers into the skin strings and the pictures above, so these must
    // stay in scope until DoModal has returned. Install has to come before Initialize, which reads
    // the configuration from the table.
    std::vector<KXResourceEntry> entries = {{250, "RCDATA", reinterpret_cast<const uint8_t*>(kSkin), strlen(kSkin)},
                                            {251, "RCDATA", reinterpret_cast<const uint8_t*>(kMap), strlen(kMap)},
                                            {30001, "PNG", bg.data(), bg.size()},
                                            {30002, "PNG", btn.data(), btn.size()},
                                            {30003, "PNG", barBg.data(), barBg.size()},
                                            {30004, "PNG", barFg.data(), barFg.size()}};
    KXResourceTable::Install(entries.data(), entries.size());
    ASSERT_TRUE(KXSkinConfig::Instance().Initialize());

    Scripted<SkinnedDialog> dlg([&](Scripted<SkinnedDialog>& d) {
        const Window xid = Xid(d.GetHwnd());
        ASSERT_TRUE(PumpUntil([&] { return x.Viewable(xid); }));
        PumpFor(300);
        KXRect r;
        GetWindowRect(d.GetHwnd(), &r);
        EXPECT_EQ(r.width, MulDiv(480, scale, 1000));
        EXPECT_EQ(r.height, MulDiv(300, scale, 1000));
        EXPECT_EQ(x.Origin(xid), (KXPoint{r.x, r.y}));

        x.Click(Center(d.RectOf(L"chk_agree")));
        EXPECT_TRUE(PumpUntil([&] { return d.GetControlCheck(L"chk_agree"); }));
        x.Click(Center(d.RectOf(L"txt_title")));
        EXPECT_TRUE(PumpUntil([&] { return !d.clicks.empty(); }));
        // chk_agree has no eventType, so its click changed the check state but left no entry here.
        EXPECT_EQ(d.clicks, (std::vector<std::wstring>{L"titleClick"}));
        EXPECT_TRUE(d.SetProgressPos(L"progress", 70));

        // Pressing the picture drags the whole dialog.
        const KXPoint start = Center(d.RectOf(L"logo"));
        x.Move(start);
        x.Button(true);
        // Eight steps of 5 and 3 pixels add up to 40 and 24, the offset checked below; these are
        // pointer pixels and are not scaled.
        for (int i = 1; i <= 8; ++i)
            x.Move({start.x + i * 5, start.y + i * 3});
        x.Button(false);
        // The move reaches the X server asynchronously, so the test waits for both the end of the
        // drag and the new position.
        ASSERT_TRUE(PumpUntil([&] { return !d.IsInSizeMove() && x.Origin(xid).x == r.x + 40; }, 3000));
        EXPECT_EQ(x.Origin(xid), (KXPoint{r.x + 40, r.y + 24}));
        x.Move({5, 5});
        PumpFor(300);
        GetWindowRect(d.GetHwnd(), &r);
        EXPECT_TRUE(x.Screenshot("skin_dialog_gtk.png", {r.x - 20, r.y - 20, r.width + 40, r.height + 40}));

        // An alert over the dialog, confirmed with a click.
        Scripted<CKXSkinAlertDlg> alert(
            [&](Scripted<CKXSkinAlertDlg>& a) {
                const Window axid = Xid(a.GetHwnd());
                ASSERT_TRUE(PumpUntil([&] { return x.Viewable(axid); }));
                PumpFor(300);
                KXRect ar;
                GetWindowRect(a.GetHwnd(), &ar);
                EXPECT_TRUE(x.Screenshot("skin_alert_gtk.png", {ar.x - 20, ar.y - 20, ar.width + 40, ar.height + 40}));
                x.Click(Center(a.RectOf(L"btn_confirm")));
            },
            L"gtk_alert", d.GetHwnd());
        // ShowAlert blocks in a nested loop that runs the alert's script; 1 comes from the
        // eventParams of btn_confirm.
        EXPECT_EQ(alert.ShowAlert(L"更新失败，请检查网络环境后重试。Update failed.", nullptr), 1);

        x.Click(Center(d.RectOf(L"btn_close")));
    });
    EXPECT_EQ(dlg.DoModal(), 7);
}
