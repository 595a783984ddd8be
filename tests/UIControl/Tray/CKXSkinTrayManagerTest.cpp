#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UIControl/KXSkinImage.h"
#include "UIControl/KXSkinScale.h"
#include "UIControl/Tray/KXSkinTrayPlacement.h"
#include "KXTrayTestSupport.h"
#include "platform/resources/KXIconResource.h"
#include "platform/window/KXHeadlessBackend.h"
#include "platform/window/KXHeadlessTrayIcon.h"
#include "platform/window/KXWindowSystem.h"
#include "platform/window/KXWindowTypes.h"
#include "support/KXDisplay.h"

using namespace kxtraytest;

namespace {

// Rows of 20 px, no paddings, caps of 4 px (no slice images), a separator of 3 px.
const char* kBehaviourSkin = R"(<kxskin_config><skin_controls>
<owner designWidth="300" designHeight="200" layeredPng="item_alert_dlg_bg.png"/>
</skin_controls>
<tray_menu designItemHeight="20" designItemWidth="100" designPaddingTop="0" designPaddingBottom="0"
           designPaddingLeft="0" designPaddingRight="0" designCapTop="4" designCapBottom="4"
           designSeparatorHeight="3" maxVisibleItems="0" hoverColor="200,0,0" bgColor="0,0,90"
           leftClickAction="%ACTION%">
  <item id="1" text="last_a" placement="append" eventType="a"/>
  <item id="2" text="first" eventType="first" eventParams="p1"/>
  <item id="3" separator="1" eventType="sep"/>
  <item id="4" text="hidden" visible="false" eventType="h"/>
  <item id="5" text="off" enabled="0" eventType="off"/>
  <item id="6" text="last_b" placement="APPEND" eventType="b"/>
  <item id="7" text="second" enabled="maybe" eventType="second"/>
</tray_menu>
<locales defaultLocale="cn" supportedLocales="cn"><locale id="cn"><s key="first">First</s></locale></locales>
</kxskin_config>)";

// Has the same owner dialog but no tray_menu element, so the tray itself can start while loading
// its items fails.
const char* kNoMenuSkin = R"(<kxskin_config><skin_controls>
<owner designWidth="300" designHeight="200" layeredPng="item_alert_dlg_bg.png"/>
</skin_controls>
<locales defaultLocale="cn" supportedLocales="cn"><locale id="cn"/></locales></kxskin_config>)";

// The 8 is the length of "%ACTION%". The placeholder must be present in the skin, because replace
// throws when find returns npos.
std::string SkinWithAction(const char* action)
{
    std::string s = kBehaviourSkin;
    s.replace(s.find("%ACTION%"), 8, action);
    return s;
}

class TrayHeadless : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KXWindowSystem::Initialize(KXWindowBackendKind::kHeadless));
        b = KXHeadlessBackend::Active();
        ASSERT_NE(b, nullptr);
        // At a scale of 1000 one design pixel is one screen pixel, and the sizes expected below
        // are written on that basis.
        ASSERT_EQ(KXSkinGetScalePermille(), 1000);
    }
    void UseSkin(const std::string& xml)
    {
        // The text is kept in a member because InstallSkin gets a bare pointer. A temporary
        // argument would be gone before the test is over.
        m_skin = xml;
        InstallSkin(m_skin.c_str());
        ASSERT_TRUE(KXSkinConfig::Instance().Initialize());
    }
    void UseLauncherSkin()
    {
        InstallSkin(nullptr);
        ASSERT_TRUE(KXSkinConfig::Instance().Initialize());
    }
    // Runs body with an initialised manager whose menu comes from the current skin.
    void WithTray(const char* ownerTag, const std::function<void(OwnerDialog&)>& body)
    {
        // Init comes before the items are loaded, and the body runs after both. A failed ASSERT in
        // the lambda ends just the lambda, so DoModal still returns and the test goes on after the
        // call.
        OwnerDialog dlg(ownerTag, [&](OwnerDialog& d) {
            KXImage icon = KXImage::Create(16, 16);
            ASSERT_TRUE(d.tray.Init(&d, icon, L"KX launcher", &recorder));
            ASSERT_TRUE(d.tray.LoadStaticItemsFromXml());
            body(d);
        });
        EXPECT_EQ(dlg.DoModal(), 0);
    }
    static KXHeadlessTrayIcon* Icon()
    {
        const auto& icons = KXHeadlessTrayIcon::Icons();
        // Gives the icon created last, or null when there is none. Callers dereference it
        // directly, so they must have an icon registered.
        return icons.empty() ? nullptr : icons.back();
    }
    static std::vector<std::wstring> Texts(const CKXSkinTrayMenuPopup& popup)
    {
        std::vector<std::wstring> out;
        // Separators have no text to compare and appear as "-", so one list shows both the order
        // and the kinds of the rows.
        for (const auto& r : popup.GetRows())
            out.push_back(r.item.separator ? L"-" : r.item.text);
        return out;
    }
    // Row rectangles are relative to the popup, so the window's origin is added to get the screen
    // point of the row's centre. The index counts visible rows, not the items in the skin.
    static KXPoint ScreenOf(const CKXSkinTrayMenuPopup& popup, int row)
    {
        KXRect w;
        GetWindowRect(popup.GetHwnd(), &w);
        const KXRect& r = popup.GetRows()[row].rect;
        return {w.x + r.x + r.width / 2, w.y + r.y + r.height / 2};
    }

    KXHeadlessBackend* b = nullptr;
    // Belongs to the fixture and so outlives each dialog. Clicks add up over several dialogs in
    // one test unless they are cleared.
    Recorder recorder;
    std::string m_skin;
};

} // namespace

TEST(KXSkinTrayPlacement, MovesOffEachPanelEdgeAndStaysInTheWorkArea)
{
    struct Case {
        const char* name;
        KXPoint cursor;
        bool hasTaskbar;
        KXTaskbarPos taskbar;
        KXRect work;
        KXPoint expected;
    };
    const KXSize popup{110, 60};
    const Case cases[] = {
        {"bottom panel: above it, pulled left into the screen",
         {1892, 1060},
         true,
         {ABE_BOTTOM, {0, 1048, 1920, 32}},
         {0, 0, 1920, 1048},
         {1810, 984}},
        {"top panel: below it", {1800, 20}, true, {ABE_TOP, {0, 0, 1920, 40}}, {0, 40, 1920, 1040}, {1800, 44}},
        {"left panel: right of it", {20, 900}, true, {ABE_LEFT, {0, 0, 48, 1080}}, {48, 0, 1872, 1080}, {52, 900}},
        {"right panel: left of it",
         {1890, 500},
         true,
         {ABE_RIGHT, {1872, 0, 48, 1080}},
         {0, 0, 1872, 1080},
         {1758, 500}},
        {"cursor clear of the panel stays",
         {500, 500},
         true,
         {ABE_BOTTOM, {0, 1048, 1920, 32}},
         {0, 0, 1920, 1048},
         {500, 500}},
        {"no panel: right and bottom clamps", {1900, 1070}, false, {}, {0, 0, 1920, 1040}, {1810, 980}},
        {"no panel: left and top clamps", {10, 10}, false, {}, {100, 50, 800, 600}, {100, 50}},
        {"larger than the work area: its top-left corner wins", {0, 0}, false, {}, {0, 0, 100, 50}, {0, 0}},
    };
    for (const Case& c : cases) {
        const KXPoint p = KXSkinTrayPlaceNearTaskbar(c.cursor, popup, c.hasTaskbar ? &c.taskbar : nullptr, 4, c.work);
        EXPECT_EQ(p, c.expected) << c.name << ": got " << p.x << "," << p.y;
    }
}

// The second argument is the default, returned for each text that is not one of the four accepted
// words. Every odd text is tried with both defaults to show that the result follows the default
// and not the text.
TEST(KXSkinTrayMenuItem, FlagsAcceptOnlyTrueFalseOneZero)
{
    EXPECT_TRUE(KXSkinTrayMenuItem::ParseFlag(L"TRUE", false));
    EXPECT_TRUE(KXSkinTrayMenuItem::ParseFlag(L"1", false));
    EXPECT_FALSE(KXSkinTrayMenuItem::ParseFlag(L"False", true));
    EXPECT_FALSE(KXSkinTrayMenuItem::ParseFlag(L"0", true));
    for (const wchar_t* other : {L"yes", L"on", L"2", L"", L"maybe"}) {
        EXPECT_TRUE(KXSkinTrayMenuItem::ParseFlag(other, true)) << other;
        EXPECT_FALSE(KXSkinTrayMenuItem::ParseFlag(other, false)) << other;
    }
}

TEST_F(TrayHeadless, LauncherSkinMenuShowsOpenFirstAndExitLastAtItsDesignSizes)
{
    UseLauncherSkin();
    WithTray("update_alert", [&](OwnerDialog& d) {
        const KXSkinTrayMenuStyle& s = d.tray.GetStyle();
        EXPECT_EQ(s.designItemHeight, 24);
        EXPECT_EQ(s.designItemWidth, 110);
        EXPECT_EQ(s.designFontSize, 12);
        EXPECT_EQ(s.designPaddingTop + s.designPaddingBottom + s.designPaddingLeft + s.designPaddingRight, 0);
        EXPECT_EQ(s.maxVisibleItems, 12);
        EXPECT_EQ(s.leftClickAction, L"restore");
        EXPECT_EQ(s.bgMiddle, L"item_tray_menu_bg_middle.png");

        // Button 3 is the right button. A full click sends press and release, and the menu opens
        // on the release.
        Icon()->Click(3);
        CKXSkinTrayMenuPopup& popup = d.tray.GetPopup();
        ASSERT_TRUE(popup.IsShown());
        ASSERT_EQ(popup.GetRows().size(), 2u);
        EXPECT_EQ(popup.GetRows()[0].item.id, 1010u);
        EXPECT_EQ(popup.GetRows()[0].item.eventType, L"trayRestore");
        EXPECT_EQ(popup.GetRows()[1].item.id, 1011u);
        EXPECT_EQ(popup.GetRows()[1].item.eventType, L"trayExit");
        // The 110 x 6 slices keep their aspect at the menu's 110 px.
        EXPECT_EQ(popup.GetCapTopPx(), 6);
        EXPECT_EQ(popup.GetCapBottomPx(), 6);
        EXPECT_EQ(popup.GetRows()[0].rect, (KXRect{0, 6, 110, 24}));
        EXPECT_EQ(popup.GetRows()[1].rect, (KXRect{0, 30, 110, 24}));
        // Two caps of 6 and two rows of 24 add up to 60.
        EXPECT_EQ(popup.GetPopupSize(), (KXSize{110, 60}));

        // At the icon in the bottom-right corner: above the panel, inside the work area.
        KXRect w;
        GetWindowRect(popup.GetHwnd(), &w);
        EXPECT_EQ(w, (KXRect{1810, 980, 110, 60}));
        const KXImage& pic = popup.GetBackBuffer();
        ASSERT_EQ(pic.Width(), 110);
        // Sampled in the middle of the body, where a missing middle slice would leave the menu
        // transparent.
        EXPECT_GT(pic.AlphaAt(55, 30), 200) << "the middle slice fills the body";
        // Four times its size, so people can judge the slices and the text.
        KXSkinStretchImage(pic, 440, 240).SavePng(KXTestScreenshotDir() / "tray_menu_headless_x4.png");
    });
}

// Items without a placement come first in file order, followed by the appended ones in their own
// file order. So id 1 lands behind id 7 although the skin lists it first. The placement word is
// matched without regard to case.
TEST_F(TrayHeadless, AppendedItemsGoLastAndHiddenOnesAreNeitherDrawnNorCounted)
{
    UseSkin(SkinWithAction("restore"));
    WithTray("owner", [&](OwnerDialog& d) {
        // The static list still holds all seven items, including the hidden one. Hiding takes
        // effect when the rows are built.
        EXPECT_EQ(d.tray.GetStaticItems().size(), 7u);
        Icon()->Click(3);
        CKXSkinTrayMenuPopup& popup = d.tray.GetPopup();
        EXPECT_EQ(Texts(popup), (std::vector<std::wstring>{L"first", L"-", L"off", L"second", L"last_a", L"last_b"}));
        const auto& rows = popup.GetRows();
        // The first row starts below the top cap of 4. The separator takes 3 pixels instead of 20,
        // so the row after it begins at 24 + 3 = 27.
        EXPECT_EQ(rows[0].rect, (KXRect{0, 4, 100, 20}));
        EXPECT_EQ(rows[1].rect, (KXRect{0, 24, 100, 3}));
        EXPECT_EQ(rows[2].rect, (KXRect{0, 27, 100, 20}));
        // The two caps, five full rows and the separator make 111 pixels.
        EXPECT_EQ(popup.GetPopupSize(), (KXSize{100, 4 + 4 + 5 * 20 + 3}));
        EXPECT_TRUE(rows[3].item.enabled) << "an unknown flag keeps the default";

        // No slice images: the background colour fills the menu.
        EXPECT_EQ(popup.GetBackBuffer().PixelAt(50, 1), 0xFF00005Au);

        // Two rows at most: the first two visible items in order; the hidden item does not count.
        KXSkinTrayMenuStyle two = popup.GetStyle();
        two.maxVisibleItems = 2;
        popup.SetStyle(two);
        // The new style shows in the rows after the layout is computed again. The separator counts
        // towards the limit of two.
        ASSERT_TRUE(popup.RecalcLayout());
        EXPECT_EQ(Texts(popup), (std::vector<std::wstring>{L"first", L"-"}));
    });
}

TEST_F(TrayHeadless, HoverMarksEnabledRowsAndClicksReachTheHandler)
{
    UseSkin(SkinWithAction("restore"));
    WithTray("owner", [&](OwnerDialog& d) {
        CKXSkinTrayMenuPopup& popup = d.tray.GetPopup();
        Icon()->Click(3);
        ASSERT_TRUE(popup.IsShown());
        // The skin's hover colour 200,0,0 as an opaque pixel, 200 being 0xC8.
        const uint32_t hover = 0xFFC80000u;
        // Fetches the row and the back buffer afresh at each call, because moving the pointer
        // repaints the menu.
        auto rowPixel = [&](int row) {
            const KXRect& r = popup.GetRows()[row].rect;
            return popup.GetBackBuffer().PixelAt(r.Right() - 2, r.y + r.height / 2);
        };

        b->MoveCursor(ScreenOf(popup, 3));
        EXPECT_EQ(popup.GetHoveredRow(), 3);
        EXPECT_EQ(rowPixel(3), hover);
        EXPECT_NE(rowPixel(0), hover);

        b->MoveCursor(ScreenOf(popup, 2));
        // The disabled row is still reported as hovered. It is the highlight alone that depends on
        // the row being enabled.
        EXPECT_EQ(popup.GetHoveredRow(), 2);
        EXPECT_NE(rowPixel(2), hover) << "a disabled row is not highlighted";
        EXPECT_NE(rowPixel(3), hover);

        // Disabled and separator rows ignore clicks and keep the menu open.
        b->Click(ScreenOf(popup, 2));
        b->Click(ScreenOf(popup, 1));
        // Gives a close that was merely queued the chance to happen, so the check that the menu is
        // still open means something.
        PumpFor(50);
        EXPECT_TRUE(popup.IsShown());
        EXPECT_TRUE(recorder.clicks.empty());

        b->Click(ScreenOf(popup, 0));
        ASSERT_EQ(recorder.clicks.size(), 1u);
        // A click on a row names the popup as sender, whereas a left click on the icon names the
        // dialog. The first row has id 2, as id 1 was moved to the end.
        EXPECT_EQ(recorder.clicks[0].sender, popup.GetHwnd());
        EXPECT_EQ(recorder.clicks[0].id, 2u);
        EXPECT_EQ(recorder.clicks[0].type, L"first");
        EXPECT_EQ(recorder.clicks[0].params, L"p1");
        EXPECT_FALSE(popup.IsShown());
        EXPECT_EQ(popup.GetHoveredRow(), -1);
        EXPECT_FALSE(static_cast<bool>(GetCapture())) << "the grab ends with the menu";
    });
}

// The open menu holds the capture, so presses elsewhere reach it and close it, whichever button is
// used. That includes a press on the owner's own window. None of these may produce a click event.
TEST_F(TrayHeadless, OutsidePressesAndEscapeClose)
{
    UseSkin(SkinWithAction("restore"));
    WithTray("owner", [&](OwnerDialog& d) {
        CKXSkinTrayMenuPopup& popup = d.tray.GetPopup();
        KXRect owner;
        GetWindowRect(d.GetHwnd(), &owner);
        struct Press {
            const char* where;
            KXPoint at;
            int button;
        };
        const Press presses[] = {
            {"left, on the empty desktop", {100, 100}, 1},
            {"right, on the empty desktop", {100, 100}, 3},
            {"middle, on the empty desktop", {100, 100}, 2},
            {"left, on the owner window", {owner.x + 10, owner.y + 10}, 1},
        };
        for (const Press& p : presses) {
            // Each press closes the menu, so it is opened again for every case.
            Icon()->Click(3);
            ASSERT_TRUE(popup.IsShown()) << p.where;
            EXPECT_EQ(GetCapture(), popup.GetHwnd());
            b->Click(p.at, p.button);
            // Waits instead of checking at once, since the menu may close after the press has been
            // handled.
            EXPECT_TRUE(PumpUntil([&] { return !popup.IsShown(); }, 500)) << p.where;
        }
        EXPECT_TRUE(recorder.clicks.empty());

        Icon()->Click(3);
        ASSERT_TRUE(popup.IsShown());
        b->PressKey(VK_DOWN);
        PumpFor(30);
        EXPECT_TRUE(popup.IsShown()) << "other keys leave it open";
        b->PressKey(VK_ESCAPE);
        EXPECT_TRUE(PumpUntil([&] { return !popup.IsShown(); }, 500));
    });
}

// An unknown action behaves like "restore", and "SHOWMENU" shows that case is ignored. With "none"
// a left click does nothing, yet the right button opens the menu under all four actions.
TEST_F(TrayHeadless, LeftClickFollowsTheSkinsAction)
{
    struct Case {
        const char* action;
        bool restores;
        bool showsMenu;
    };
    for (const Case c : {Case{"restore", true, false}, Case{"whatever", true, false}, Case{"none", false, false},
                         Case{"SHOWMENU", false, true}}) {
        UseSkin(SkinWithAction(c.action));
        // The recorder is shared by all cases, so the counts below would otherwise include clicks
        // of earlier ones.
        recorder.clicks.clear();
        WithTray("owner", [&](OwnerDialog& d) {
            Icon()->Click(1);
            EXPECT_EQ(d.tray.GetPopup().IsShown(), c.showsMenu) << c.action;
            ASSERT_EQ(recorder.clicks.size(), c.restores ? 1u : 0u) << c.action;
            if (c.restores) {
                EXPECT_EQ(recorder.clicks[0].sender, d.GetHwnd());
                // A restore from the icon belongs to no menu item, so its id is 0 and its
                // parameters are empty.
                EXPECT_EQ(recorder.clicks[0].id, 0u);
                EXPECT_EQ(recorder.clicks[0].type, L"trayRestore");
                EXPECT_EQ(recorder.clicks[0].params, L"");
            }
            // The showMenu case has just opened the menu, and it must be shut for the following
            // checks to prove anything.
            d.tray.GetPopup().Close();
            // The right button's release always opens the menu; other buttons do nothing.
            Icon()->Click(2);
            EXPECT_FALSE(d.tray.GetPopup().IsShown());
            // The press alone must not open the menu. The release that follows does.
            Icon()->Button(3, true);
            EXPECT_FALSE(d.tray.GetPopup().IsShown());
            Icon()->Button(3, false);
            EXPECT_TRUE(d.tray.GetPopup().IsShown()) << c.action;
        });
    }
}

TEST_F(TrayHeadless, TipIsCutToWholeCodePoints)
{
    UseLauncherSkin();
    OwnerDialog dlg("update_alert", [&](OwnerDialog& d) {
        KXImage icon = KXImage::Create(16, 16);
        const std::wstring game(200, L'\U0001F3AE');
        ASSERT_TRUE(d.tray.Init(&d, icon, game, &recorder));
        const KXHeadlessTrayIcon* shown = Icon();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->Tip(), std::wstring(127, L'\U0001F3AE'));
        EXPECT_EQ(d.tray.GetIconData().szTip[127], L'\0');

        EXPECT_EQ(CKXSkinTrayManager::CutTip(L"short", 127), L"short");
        // Text still holding UTF-16 pairs is not cut between the two halves.
        std::wstring pairs;
        for (int i = 0; i < 100; ++i)
            pairs += L"\xD83C\xDFAE";
        const std::wstring cut = CKXSkinTrayManager::CutTip(pairs, 127);
        EXPECT_EQ(cut.size(), 126u);
        EXPECT_EQ(cut.back(), L'\xDFAE');
    });
    EXPECT_EQ(dlg.DoModal(), 0);
}

// Init refuses a null window and an empty image. The second refusal happens while another tray is
// active, and must not add an icon beside it.
TEST_F(TrayHeadless, InitNeedsAWindowAndAnIconAndShutdownRemovesEverything)
{
    UseLauncherSkin();
    CKXSkinTrayManager unused;
    KXImage icon = KXImage::Create(16, 16);
    EXPECT_FALSE(unused.Init(nullptr, icon, L"tip", &recorder));
    WithTray("update_alert", [&](OwnerDialog& d) {
        CKXSkinTrayManager other;
        EXPECT_FALSE(other.Init(&d, KXImage{}, L"tip", &recorder)) << "no icon";
        ASSERT_EQ(KXHeadlessTrayIcon::Icons().size(), 1u);
        // The handle is saved beforehand, so the window's destruction can be checked after
        // Shutdown.
        const HWND popup = d.tray.GetPopup().GetHwnd();
        EXPECT_TRUE(IsWindow(popup));
        d.tray.Shutdown();
        EXPECT_TRUE(KXHeadlessTrayIcon::Icons().empty());
        EXPECT_FALSE(IsWindow(popup));
        EXPECT_TRUE(d.tray.GetStaticItems().empty());
        // Notifications may still arrive late, so after Shutdown they must be handled without a
        // handler and without recording anything.
        d.tray.OnTrayNotify(WM_RBUTTONUP);
        d.tray.OnTrayNotify(WM_LBUTTONDOWN);
        EXPECT_TRUE(recorder.clicks.empty()) << "a shut-down manager has no handler";
    });
}

TEST_F(TrayHeadless, MissingTrayMenuIsReported)
{
    UseSkin(kNoMenuSkin);
    OwnerDialog dlg("owner", [&](OwnerDialog& d) {
        KXImage icon = KXImage::Create(16, 16);
        ASSERT_TRUE(d.tray.Init(&d, icon, L"tip", &recorder));
        EXPECT_FALSE(d.tray.LoadStaticItemsFromXml());
    });
    EXPECT_EQ(dlg.DoModal(), 0);
}

TEST_F(TrayHeadless, IconShowsWhenATrayHostStartsLateOrRestartsAndHidingFallsBackToMinimise)
{
    UseLauncherSkin();
    // This switch is static and reaches beyond the test. The body turns it back on, so later tests
    // find a running host.
    KXHeadlessTrayIcon::SetHostRunning(false);
    WithTray("update_alert", [&](OwnerDialog& d) {
        // Added and shown are separate states: the icon is registered at once, but it is shown
        // only while a host runs.
        EXPECT_TRUE(d.tray.IsIconAdded()) << "the icon waits for a host";
        EXPECT_FALSE(d.tray.IsIconShown());
        // Hiding the window without a visible icon would leave no way back to it, so it is
        // minimised instead.
        d.tray.HideToTray(d.GetHwnd());
        EXPECT_TRUE(IsIconic(d.GetHwnd())) << "without a tray the window is minimised, never lost";
        ShowWindow(d.GetHwnd(), SW_RESTORE);

        KXHeadlessTrayIcon::SetHostRunning(true);
        EXPECT_TRUE(d.tray.IsIconShown());
        d.tray.HideToTray(d.GetHwnd());
        // With an icon in place the window is really hidden, and is not minimised as well.
        EXPECT_FALSE(IsWindowVisible(d.GetHwnd()));
        EXPECT_FALSE(IsIconic(d.GetHwnd()));

        // The host restarts: the same icon shows again and serves clicks.
        KXHeadlessTrayIcon::SetHostRunning(false);
        EXPECT_FALSE(d.tray.IsIconShown());
        KXHeadlessTrayIcon::SetHostRunning(true);
        EXPECT_TRUE(d.tray.IsIconShown());
        Icon()->Click(3);
        EXPECT_TRUE(d.tray.GetPopup().IsShown());
        ShowWindow(d.GetHwnd(), SW_SHOW);
    });
}

// The launcher's icon comes in the sizes the desktop uses; any other size is drawn from them.
TEST(KXProgramIcon, AnySizeIsDrawnFromTheCompiledInSizes)
{
    const struct {
        int asked;
        bool empty;
    } cases[] = {{16, false}, {20, false}, {24, false}, {48, false}, {256, false}, {300, false}, {0, true}, {-4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        const KXImage icon = KXLoadProgramIcon(c.asked);
        EXPECT_EQ(icon.IsEmpty(), c.empty);
        if (c.empty)
            continue;
        EXPECT_EQ(icon.Width(), c.asked);
        EXPECT_EQ(icon.Height(), c.asked);
        // Transparent corners, an opaque face, a white dot in the middle.
        EXPECT_EQ(icon.AlphaAt(0, 0), 0);
        EXPECT_EQ(icon.AlphaAt(c.asked / 5, c.asked / 2), 255);
        const uint32_t middle = icon.PixelAt(c.asked / 2, c.asked / 2);
        EXPECT_TRUE(((middle >> 16) & 0xFF) > 220 && ((middle >> 8) & 0xFF) > 220 && (middle & 0xFF) > 220)
            << std::hex << middle;
    }
}
