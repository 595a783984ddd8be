/*
 * Checks the skin dialog, its controls and the skin attribute parsers on the headless backend,
 * where screen size, pointer and keys are set from the test and geometry can be compared as exact
 * numbers. The fixture installs the skin resources before it loads the configuration. TestDialog
 * then posts a message to itself from OnInitDialog, and the script given to it runs inside
 * DoModal, where it drives the backend and reads back windows, regions and pictures. A script has
 * to end its dialog by a click, a key or EndDialog, and the value DoModal returns is checked after
 * it. The parser tests open no dialog.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Shell/KXProcessUtil.h"
#include "UIControl/CKXSkinButton.h"
#include "UIControl/CKXSkinDialog.h"
#include "UIControl/CKXSkinPanel.h"
#include "UIControl/CKXSkinPicture.h"
#include "UIControl/CKXSkinProgressCtrl.h"
#include "UIControl/CVTSkinText.h"
#include "platform/draw/KXTextMeasurer.h"
#include "UIControl/KXSkinConfig.h"
#include "UIControl/KXSkinMessages.h"
#include "UIControl/KXSkinParse.h"
#include "platform/resources/KXResourceTable.h"
#include "platform/window/KXHeadlessBackend.h"
#include "platform/window/KXWindowSystem.h"
#include "common/KXStringUtil.h"
#include "support/KXDisplay.h"

#include <cstring>

namespace {

constexpr UINT WM_TEST_SCRIPT = WM_APP + 1;

// The resolution_tier with screenHeight 0 is expected to have no effect: sizes still come from 760
// by 424. btn_close has the display group always, chk 1, page2 2 and nogroup none, which gives the
// visibility checks their four cases. The three pictures differ in width (20, 120 and 200 pixels),
// so a script can tell by the width which one a button shows.
const char* kSkin = R"(<kxskin_config><skin_controls>
<dlg designWidth="760" designHeight="424" layeredPng="item_test_bg.png">
  <resolution_tier screenWidth="1" screenHeight="0" designWidth="5" designHeight="5"/>
  <Button name="btn_close" posx="720" posy="10" width="25" height="25" normalResID="item_test_btn_nor.png"
          eventType="endDlg" eventParams="1" displayGroup="always"/>
  <CheckBox name="chk" posx="40" posy="300" width="60" height="40" normalResID="item_test_btn_nor.png"
            pressedResID="item_test_bg.png" hitTestFullRect="true" text="caption" FontSize="20" displayGroup="1"/>
  <Button name="page2" posx="200" posy="300" width="60" height="40" normalResID="item_test_btn_nor.png" displayGroup="2"/>
  <Button name="nogroup" posx="300" posy="300" width="60" height="40" normalResID="item_test_btn_nor.png"/>
  <Button name="broken" posx="400" posy="300" width="60" height="40" normalResID="not_in_map.png" displayGroup="always"/>
  <Button name="push" posx="500" posy="300" width="60" height="40" normalResID="item_test_btn_nor.png"
          eventType="openUrl" eventParams="file:///etc/passwd" displayGroup="always"/>
  <Button name="states" posx="100" posy="100" width="60" height="40" normalResID="item_test_btn_nor.png"
          hoverResID="item_test_bg.png" pressedResID="item_test_bar_bg.png" hitTestFullRect="1" displayGroup="always"/>
  <Button name="web" posx="600" posy="300" width="60" height="40" normalResID="item_test_btn_nor.png"
          eventType="OPENURL" eventParams="https://example.com/news" displayGroup="always"/>
</dlg>
<ctl designWidth="760" designHeight="424" layeredPng="item_test_bg.png">
  <Text name="seg" posx="100" posy="100" width="300" height="40" textAlign="center" eventType="own" displayGroup="always">
    <s text="a" textColor="255,0,0" eventType="segA"/><s text="b" eventParams="p"/><s text="c" eventType="segC" FontSize="20"/>
  </Text>
  <Text name="auto" posx="100" posy="200" width="100" height="60" text="long" textAlign="autocenter" displayGroup="always"/>
  <Text name="txt_content" posx="100" posy="300" width="300" height="40" text="caption" FontSize="16" displayGroup="always"/>
  <Image name="pic" posx="500" posy="100" width="60" height="40" resID="item_test_bg.png" displayGroup="always"/>
  <Image name="nopic" posx="500" posy="200" width="60" height="40" resID="missing.png" displayGroup="always"/>
  <Progress name="bar" posx="450" posy="300" width="200" height="20" backgroundResID="item_test_bg.png"
            progressResID="item_test_btn_nor.png" headResID="item_test_btn_nor.png" progressPos="50" displayGroup="always"/>
  <Panel name="panel" posx="400" posy="20" width="200" height="100" bgResID="item_test_bg.png" panelDesignWidth="400"
         panelDesignHeight="200" displayGroup="always">
    <Text name="inner" posx="200" posy="100" width="100" height="50" designWidth="999" designHeight="999" text="caption"/>
    <Text name="inner_hidden" posx="0" posy="0" width="100" height="50" displayGroup="2"/>
    <Progress name="inner_bar" posx="0" posy="150" width="400" height="20" backgroundResID="item_test_bg.png"
              progressResID="item_test_btn_nor.png" headResID="item_test_btn_nor.png" progressLower="10" progressUpper="50"/>
    <Panel name="nested" posx="0" posy="0" width="10" height="10" bgResID="item_test_bg.png"/>
  </Panel>
  <Progress name="nobar" posx="450" posy="350" width="200" height="20" backgroundResID="item_test_bg.png" displayGroup="always"/>
</ctl>
</skin_controls>
<locales defaultLocale="cn" supportedLocales="cn"><locale id="cn"><s key="caption">同意</s><s key="a">AAAA</s><s key="b">BBBB</s>
<s key="c">CC</s><s key="long">WWWWWWWWWWWWWWWW</s></locale></locales></kxskin_config>)";

const char* kMap =
    R"(<skin_asset_map><asset name="item_test_bg.png" id="30001"/><asset name="item_test_btn_nor.png" id="30002"/>
<asset name="item_test_bar_bg.png" id="30003"/></skin_asset_map>)";

// The compiled-in test images under a skin of this test.
class TestSkin {
public:
    // Fills the table from the pictures already found by id and adds the two XML texts as 250 and
    // 251. The entries are raw pointers, so the bytes behind them must outlive this constructor.
    TestSkin()
    {
        const auto bg = KXFindResource(30001, KX_RT_PNG);
        const auto btn = KXFindResource(30002, KX_RT_PNG);
        const auto bar = KXFindResource(30003, KX_RT_PNG);
        m_entries = {{30003, "PNG", bar.data(), bar.size()},
                     {250, "RCDATA", reinterpret_cast<const uint8_t*>(kSkin), strlen(kSkin)},
                     {251, "RCDATA", reinterpret_cast<const uint8_t*>(kMap), strlen(kMap)},
                     {30001, "PNG", bg.data(), bg.size()},
                     {30002, "PNG", btn.data(), btn.size()}};
        KXResourceTable::Install(m_entries.data(), m_entries.size());
    }

private:
    // A member, not a local, so that the installed array lives as long as the fixture.
    std::vector<KXResourceEntry> m_entries;
};

// The tag selects the skin element, and the script does the work of the test from inside the modal
// loop. An unknown tag is allowed and gives a dialog without container and controls.
class TestDialog : public CKXSkinDialog {
public:
    TestDialog(const char* tag, std::function<void(TestDialog&)> script)
        : CKXSkinDialog(0, HWND{}), m_tag(tag), m_script(std::move(script))
    {
    }
    bool HasSkinConfig() override { return true; }
    const char* GetSkinTag() override { return m_tag; }
    bool UsesConfigControls() override { return true; }
    bool OnInitDialog() override
    {
        CKXSkinDialog::OnInitDialog();
        // Posted so that the script starts only after OnInitDialog has returned and the modal loop
        // runs.
        PostMessage(m_hwnd, WM_TEST_SCRIPT, 0, 0);
        return true;
    }
    void OnSkinControlClicked(HWND sender, uint32_t id, const std::wstring& type, const std::wstring& params) override
    {
        // Stored as type:params, so an event without parameters ends in a colon, as in segA:.
        clicks.push_back(type + L":" + params);
        CKXSkinDialog::OnSkinControlClicked(sender, id, type, params);
    }
    // An unknown name gives null. The cast is unchecked, so the name has to belong to a button or
    // check box.
    CKXSkinButton* Button(const wchar_t* name) { return static_cast<CKXSkinButton*>(FindControl(name)); }
    KXRect Rect(HWND h)
    {
        KXRect r;
        GetWindowRect(h, &r);
        return r;
    }
    std::vector<std::wstring> clicks;

protected:
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override
    {
        if (m == WM_TEST_SCRIPT) {
            if (m_script)
                m_script(*this);
            return 0;
        }
        return CKXSkinDialog::WindowProc(m, w, l);
    }

private:
    // Not owned; the string must outlive the dialog, as the literals passed here do.
    const char* m_tag;
    std::function<void(TestDialog&)> m_script;
};

class CKXSkinDialogHeadless : public ::testing::Test {
protected:
    // The screen size is set before a dialog is made: 2560 by 1440 is four thirds of 1920 by 1080,
    // the size at which a design is drawn 1:1.
    void SetUp() override
    {
        ASSERT_TRUE(KXWindowSystem::Initialize(KXWindowBackendKind::kHeadless));
        b = KXHeadlessBackend::Active();
        b->SetScreenSize({2560, 1440});
        ASSERT_TRUE(KXSkinConfig::Instance().Initialize());
    }
    KXHeadlessBackend* b = nullptr;
    // Constructed before SetUp runs, so the test resources are already installed when SetUp
    // initializes the configuration.
    TestSkin skin;
};

KXPoint Center(const KXRect& r)
{
    return {r.x + r.width / 2, r.y + r.height / 2};
}

} // namespace

TEST_F(CKXSkinDialogHeadless, ScaledLayeredDialogWithButtonsDragsAndEnds)
{
    std::vector<std::string> opened;
    SetUriLauncher([&](const std::string& uri) {
        opened.push_back(uri);
        return true;
    });
    TestDialog dlg("dlg", [&](TestDialog& d) {
        KXRect client;
        GetClientRect(d.GetHwnd(), &client);
        // Four thirds of the 760 by 424 design: 1013.3 and 565.3, rounded to 1013 and 565.
        EXPECT_EQ(client.width, 1013);
        EXPECT_EQ(client.height, 565);
        KXRect container;
        GetWindowRect(d.GetContainer(), &container);
        EXPECT_EQ(container, d.Rect(d.GetHwnd())) << "the container lies exactly over the client area";

        CKXSkinButton* close = d.Button(L"btn_close");
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(d.FindControl(L"broken"), nullptr) << "a button whose image is not in the map is left out";
        ASSERT_NE(d.Button(L"push"), nullptr) << "its siblings are still made";
        EXPECT_EQ(close->GetControlId(), 1000u);
        EXPECT_EQ(d.Button(L"chk")->GetControlId(), 1001u);
        const KXRect cr = d.Rect(close->GetHwnd());
        // Positions scale with the client size: 720 * 1013 / 760 = 959.7 gives 960, 10 * 565 / 424
        // = 13.3 gives 13, and 25 gives 33 in both directions.
        EXPECT_EQ(cr.x - container.x, 960);
        EXPECT_EQ(cr.y - container.y, 13);
        EXPECT_EQ(cr.width, 33);
        EXPECT_EQ(cr.height, 33);

        // Display groups: always and group 1 shown, group 2 and no group hidden.
        EXPECT_TRUE(IsWindowVisible(d.Button(L"chk")->GetHwnd()));
        EXPECT_FALSE(IsWindowVisible(d.Button(L"page2")->GetHwnd()));
        EXPECT_FALSE(IsWindowVisible(d.Button(L"nogroup")->GetHwnd()));

        // The container region is the union of the visible controls' regions.
        KXRegion region;
        ASSERT_TRUE(GetWindowRgn(d.GetContainer(), &region));
        KXRegion expected;
        // Rebuilds the region by hand: a control with a window region counts with that region
        // moved to container coordinates, any other with its rectangle grown by one pixel on each
        // side, hence - 1 and + 2. Hidden controls are skipped.
        for (const auto& c : d.GetControls()) {
            if (!IsWindowVisible(c->GetHwnd()))
                continue;
            const KXRect r = d.Rect(c->GetHwnd());
            KXRegion own;
            if (GetWindowRgn(c->GetHwnd(), &own)) {
                own.Offset(r.x - container.x, r.y - container.y);
                expected.Union(own);
            } else {
                expected.Union(KXRect{r.x - container.x - 1, r.y - container.y - 1, r.width + 2, r.height + 2});
            }
        }
        EXPECT_TRUE(region == expected);
        EXPECT_TRUE(region.Contains(960 + 16, 13 + 16));
        EXPECT_FALSE(region.Contains(960, 13)) << "the round button's corner is not in it";

        // The layered picture shows the button over the background.
        UpdateWindow(d.GetHwnd());
        const KXImage pic = KXGetWindowPicture(d.GetHwnd());
        EXPECT_EQ(pic.PixelAt(960 + 16, 13 + 16) & 0xFFFFFF, 0xE03030u);
        EXPECT_EQ(pic.AlphaAt(0, 0), 0);
        KXImage shot = b->Screenshot();
        EXPECT_TRUE(shot.SavePng(KXTestScreenshotDir() / "skin_dialog_headless.png"));

        // A press on an empty spot drags the dialog; the container follows.
        const KXRect before = d.Rect(d.GetHwnd());
        // The point 500, 200 is clear of the controls: states ends near x 213 and the lower row
        // begins at y 400.
        b->MoveCursor({before.x + 500, before.y + 200});
        b->PressButton();
        EXPECT_TRUE(d.IsInSizeMove());
        b->MoveCursor({before.x + 560, before.y + 230});
        b->ReleaseButton();
        EXPECT_FALSE(d.IsInSizeMove());
        const KXRect after = d.Rect(d.GetHwnd());
        EXPECT_EQ(after.x, before.x + 60);
        EXPECT_EQ(after.y, before.y + 30);
        EXPECT_EQ(d.Rect(close->GetHwnd()).x, cr.x + 60);

        // Check box states: unchecked normal, checked pressed, hovered checked still pressed.
        CKXSkinButton* chk = d.Button(L"chk");
        const KXRect kr = d.Rect(chk->GetHwnd());
        b->MoveCursor(Center(kr));
        EXPECT_TRUE(chk->IsHovered());
        EXPECT_EQ(chk->GetStateImage()->Width(), 20) << "normal image while unchecked";
        b->PressButton();
        EXPECT_FALSE(d.IsInSizeMove()) << "a press on a control goes to the control";
        b->ReleaseButton();
        EXPECT_TRUE(d.GetControlCheck(L"chk"));
        EXPECT_EQ(chk->GetStateImage()->Width(), 120) << "checked shows the pressed image, hovered or not";
        // The font size 20 scales to MulDiv(20, 565, 424) = 27, and the default hover factor of
        // 1.2 makes it 32 after truncation.
        EXPECT_EQ(chk->CaptionPixelHeight(), static_cast<int>(MulDiv(20, 565, 424) * 1.2f)) << "hovered: zoomed";
        EXPECT_EQ(d.GetControlText(L"chk"), L"同意");
        EXPECT_TRUE(d.SetControlText(L"chk", L"OK"));
        EXPECT_EQ(d.GetControlText(L"chk"), L"OK");
        EXPECT_FALSE(d.SetControlCheck(L"btn_close", true)) << "a push button is no check box";
        EXPECT_TRUE(d.SetControlCheck(L"chk", false));
        EXPECT_FALSE(d.GetControlCheck(L"chk"));
        b->MoveCursor({after.x + 5, after.y + 5});
        EXPECT_FALSE(chk->IsHovered());

        // A click on a button without an event type toggles nothing and calls no handler.
        const size_t clicksBefore = d.clicks.size();
        b->Click(Center(d.Rect(d.Button(L"push")->GetHwnd())));
        ASSERT_EQ(d.clicks.size(), clicksBefore + 1);
        EXPECT_EQ(d.clicks.back(), L"openUrl:file:///etc/passwd");
        EXPECT_TRUE(opened.empty()) << "openUrl hands the shell web addresses only";
        // The skin spells this event OPENURL, so the event type is matched without regard to case.
        b->Click(Center(d.Rect(d.Button(L"web")->GetHwnd())));
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_NE(opened[0].find("https://example.com/news"), std::string::npos);

        // Push button states: normal 20 px wide, hover 120, pressed 200; disabled falls back to normal.
        CKXSkinButton* states = d.Button(L"states");
        const KXRect sr = d.Rect(states->GetHwnd());
        EXPECT_EQ(states->GetStateImage()->Width(), 20);
        b->MoveCursor(Center(sr));
        EXPECT_EQ(states->GetStateImage()->Width(), 120);
        b->PressButton();
        EXPECT_EQ(states->GetStateImage()->Width(), 200);
        // The button keeps the press while the pointer is away: coming back shows it pressed again
        // with no new press, and only the release ends it.
        b->MoveCursor({sr.x - 30, sr.y - 30});
        EXPECT_FALSE(states->IsPressed()) << "dragging off the button releases its look";
        b->MoveCursor(Center(sr));
        EXPECT_TRUE(states->IsPressed());
        b->ReleaseButton();
        EXPECT_EQ(states->GetStateImage()->Width(), 120);
        b->MoveCursor({after.x + 5, after.y + 5});
        EXPECT_EQ(states->GetStateImage()->Width(), 20);
        EnableWindow(states->GetHwnd(), false);
        EXPECT_EQ(states->GetStateImage()->Width(), 20);
        EnableWindow(states->GetHwnd(), true);

        // page2 takes the place of chk, the always button stays, and a button with no group is
        // hidden in either group.
        d.SetDisplayGroup(2);
        EXPECT_TRUE(IsWindowVisible(d.Button(L"page2")->GetHwnd()));
        EXPECT_FALSE(IsWindowVisible(chk->GetHwnd()));
        EXPECT_TRUE(IsWindowVisible(close->GetHwnd()));
        EXPECT_FALSE(IsWindowVisible(d.Button(L"nogroup")->GetHwnd()));

        b->Click(Center(d.Rect(close->GetHwnd())));
    });
    EXPECT_EQ(dlg.DoModal(), 1) << "endDlg with parameters 1";
    EXPECT_EQ(dlg.clicks.back(), L"endDlg:1");
}

TEST_F(CKXSkinDialogHeadless, DisplayAndDpiChangesResizeTheDialog)
{
    TestDialog dlg("dlg", [&](TestDialog& d) {
        KXRect c;
        GetClientRect(d.GetHwnd(), &c);
        EXPECT_EQ(c.width, 1013);
        // The backend applies the change at once, so the new sizes can be read with no pumping. At
        // 1920 by 1080 the scale is 1:1 and the design numbers 760, 424, 720 and 25 come back
        // unrounded.
        b->SetScreenSize({1920, 1080});
        GetClientRect(d.GetHwnd(), &c);
        EXPECT_EQ(c.width, 760);
        EXPECT_EQ(c.height, 424);
        const KXRect cr = d.Rect(d.Button(L"btn_close")->GetHwnd());
        KXRect container;
        GetWindowRect(d.GetContainer(), &container);
        EXPECT_EQ(cr.x - container.x, 720) << "controls are laid out again";
        EXPECT_EQ(cr.width, 25);
        // Twice the usual 96 dpi; the scale follows the screen size, not the DPI.
        b->SetDpi(192);
        GetClientRect(d.GetHwnd(), &c);
        EXPECT_EQ(c.width, 760) << "a DPI change without a mode change keeps every size";
        b->PressKey(VK_ESCAPE);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

// A tag that names no element leaves only the bare window: Escape still reaches it and ends it
// with IDCANCEL.
TEST_F(CKXSkinDialogHeadless, DialogWithoutItsSkinElementStillRunsAndCancels)
{
    TestDialog dlg("no_such_dialog", [&](TestDialog& d) {
        EXPECT_FALSE(d.GetContainer()) << "no background: no container, no controls";
        EXPECT_TRUE(d.GetControls().empty());
        EXPECT_TRUE(IsWindowVisible(d.GetHwnd()));
        b->PressKey(VK_ESCAPE);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST(KXSkinParse, KeywordsColoursAndAlignment)
{
    // Words are trimmed and matched in any case. The empty text is paired with a true default,
    // which shows that the default is returned; maybe, an unknown word, comes out false.
    struct Bool {
        const wchar_t* text;
        bool def;
        bool expected;
    } bools[] = {{L"1", false, true}, {L" TRUE ", false, true}, {L"Yes", false, true}, {L"on", false, true},
                 {L"0", true, false}, {L"False", true, false},  {L"no", true, false},  {L"OFF", true, false},
                 {L"", true, true},   {L"maybe", false, false}};
    for (const Bool& k : bools)
        EXPECT_EQ(KXSkinParseBool(k.text, k.def), k.expected) << CStringToUtf8(k.text);

    // The first number lands in the lowest byte: 255, 128, 0 gives 0x0080FF. Numbers outside 0 to
    // 255 are clamped, so 300,-5,10 becomes 255, 0, 10, or 0x0A00FF. A space after a comma is
    // accepted, one before it is not; that, a missing number or a word gives the fallback
    // 0xFFFFFF.
    struct Color {
        const wchar_t* text;
        uint32_t expected;
    } colors[] = {{L"255, 128, 0", 0x0080FFu}, {L"255 ,128,0", 0xFFFFFFu},        {L"255,128", 0xFFFFFFu},
                  {L"300,-5,10", 0x0A00FFu},   {L" 1,2,3 ", 0x030201u},           {L"", 0xFFFFFFu},
                  {L"a,b,c", 0xFFFFFFu},       {L"99999999999999,0,0", 0x0000FFu}};
    for (const Color& k : colors)
        EXPECT_EQ(KXSkinParseColor(k.text, 0xFFFFFF), k.expected) << CStringToUtf8(k.text);

    // The high digit is vertical, the low one horizontal: center changes 0x21 to 0x22, top to
    // 0x11, bottom to 0x41. autocenter is 0x22 with 0x80 added. An unknown word such as middle
    // gives the same as no word at all.
    EXPECT_EQ(KXSkinParseTextAlign(L""), 0x21);
    EXPECT_EQ(KXSkinParseTextAlign(L"Center"), 0x22);
    EXPECT_EQ(KXSkinParseTextAlign(L"right"), 0x24);
    EXPECT_EQ(KXSkinParseTextAlign(L"top"), 0x11);
    EXPECT_EQ(KXSkinParseTextAlign(L"bottom"), 0x41);
    EXPECT_EQ(KXSkinParseTextAlign(L"AUTOCENTER"), 0xA2);
    EXPECT_EQ(KXSkinParseTextAlign(L"middle"), 0x21);
    EXPECT_EQ(KXSkinParseEllipsisType(L"end"), 1);
    EXPECT_EQ(KXSkinParseEllipsisType(L"Word"), 2);
    EXPECT_EQ(KXSkinParseEllipsisType(L"path"), 0);
}

TEST_F(CKXSkinDialogHeadless, ButtonAttributes)
{
    // Each button varies one or two attributes; the parser results are read by position, so a new
    // button belongs at the end.
    const char* buttons = R"(<kxskin_config><skin_controls><d>
      <Button name="a" normalResID="item_test_btn_nor.png" hoverZoomFactor="0"/>
      <Button name="b" normalResID="item_test_btn_nor.png" hoverZoomFactor="abc" hoverZoom="no"/>
      <Button name="c" normalResID="item_test_btn_nor.png" type="CHECK" hitTestFullClientRect="1"/>
      <CheckBox name="d" normalPngPath="x.png"/>
      <Button name="e" normalResID="nope.png"/>
      <Button normalResID="item_test_btn_nor.png"/>
      <Button name="g" normalResID="item_test_btn_nor.png" hoverZoomFactor="1.05" designWidth="10"/>
    </d></skin_controls><locales defaultLocale="cn" supportedLocales="cn"/></kxskin_config>)";
    const auto btn = KXFindResource(30002, KX_RT_PNG);
    std::vector<KXResourceEntry> e = {{250, "RCDATA", reinterpret_cast<const uint8_t*>(buttons), strlen(buttons)},
                                      {251, "RCDATA", reinterpret_cast<const uint8_t*>(kMap), strlen(kMap)},
                                      {30002, "PNG", btn.data(), btn.size()}};
    // Puts this table in place of the fixture's one, and a KXSkinConfig of its own then reads it;
    // the shared instance is not loaded again.
    KXResourceTable::Install(e.data(), e.size());
    KXSkinConfig c;
    ASSERT_TRUE(c.Initialize());
    auto nodes = c.GetSkinControlsNode().GetChild("d").GetChildren("");
    ASSERT_EQ(nodes.size(), 7u);
    std::vector<KXSkinControlDesc> d(7);
    std::vector<bool> ok;
    for (size_t i = 0; i < nodes.size(); ++i)
        ok.push_back(KXSkinParseButtonAttributes(nodes[i], d[i]));
    // The button e fails because its image is not in the map, and the sixth because it has no
    // name. The check box d passes with a normalPngPath in place of a normalResID.
    EXPECT_EQ(ok, (std::vector<bool>{true, true, true, true, false, false, true}));
    // A factor of 0 and one that is no number both end up as 1, meaning no zoom.
    EXPECT_FLOAT_EQ(d[0].hoverZoomFactor, 1.0f);
    EXPECT_FLOAT_EQ(d[1].hoverZoomFactor, 1.0f);
    EXPECT_FALSE(d[1].hoverZoom);
    EXPECT_FLOAT_EQ(d[2].hoverZoomFactor, 1.2f) << "a missing factor keeps 1.2";
    EXPECT_TRUE(d[2].checkBox);
    EXPECT_TRUE(d[2].hitTestFullRect);
    EXPECT_TRUE(d[3].checkBox) << "a CheckBox without type";
    EXPECT_FALSE(d[0].checkBox);
    EXPECT_FLOAT_EQ(d[6].hoverZoomFactor, 1.05f);
    EXPECT_EQ(d[6].designWidth, 10);
    // A design width without a height does not count as a design size.
    EXPECT_FALSE(d[6].HasDesignSize());
}

namespace {

// Ten pixels per character at any size, wrapping by whole widths: layouts become exact.
struct FixedMeasurer : KXTextMeasurer {
    // The font only sets the height, so widths do not change with scaling. Lines are rounded up:
    // 160 pixels in a wrap width of 100 give (160 + 99) / 100 = 2. Empty text has a height but no
    // lines, and a wrapWidth of 0 or less means no wrapping.
    KXTextExtent Measure(const std::wstring& text, const KXFontSpec& font, int wrapWidth) const override
    {
        const int w = static_cast<int>(text.size()) * 10;
        if (text.empty())
            return {0, font.cellHeight, 0};
        if (wrapWidth > 0 && w > wrapWidth) {
            const int lines = (w + wrapWidth - 1) / wrapWidth;
            return {wrapWidth, lines * font.cellHeight, lines};
        }
        return {w, font.cellHeight, 1};
    }
};

} // namespace

// Runs at 1920 by 1080, so that design units are pixels, and with the fixed measurer, so that text
// widths are known in advance. Both are set before DoModal creates the controls.
TEST_F(CKXSkinDialogHeadless, TextPictureAndProgressControls)
{
    b->SetScreenSize({1920, 1080});
    KXTextMeasurer::Install(std::make_shared<FixedMeasurer>());
    TestDialog dlg("ctl", [&](TestDialog& d) {
        KXRect client;
        GetClientRect(d.GetHwnd(), &client);
        ASSERT_EQ(client.width, 760);
        EXPECT_EQ(d.FindControl(L"nopic"), nullptr);
        EXPECT_EQ(d.FindControl(L"nobar"), nullptr) << "a progress bar needs its three images";
        UpdateWindow(d.GetHwnd());

        // Segments drawn side by side as one centred line: 40 + 40 + 20 in 300 pixels.
        auto* seg = static_cast<CVTSkinText*>(d.FindControl(L"seg"));
        ASSERT_NE(seg, nullptr);
        EXPECT_EQ(seg->GetText(), L"AAAABBBBCC");
        ASSERT_EQ(seg->SegmentRects().size(), 3u);
        // The line of 100 pixels leaves 200 free in 300, half of it on the left, so the first
        // segment starts at 100.
        EXPECT_EQ(seg->SegmentRects()[0].x, 100);
        EXPECT_EQ(seg->SegmentRects()[1].x, 140);
        EXPECT_EQ(seg->SegmentRects()[2].x, 180);
        const KXRect sr = d.Rect(seg->GetHwnd());
        // Offsets 120, 150 and 190 fall into the three segments, 10 lies before them. The second
        // segment has only eventParams and records nothing; the click beside the segments uses the
        // event of the whole text.
        b->Click({sr.x + 120, sr.y + 20});
        b->Click({sr.x + 150, sr.y + 20});
        b->Click({sr.x + 190, sr.y + 20});
        b->Click({sr.x + 10, sr.y + 20});
        EXPECT_EQ(d.clicks, (std::vector<std::wstring>{L"segA:", L"segC:", L"own:"}))
            << "a segment with parameters but no event swallows the click";
        seg->SetText(L"plain");
        EXPECT_TRUE(seg->Segments().empty());
        EXPECT_EQ(seg->GetText(), L"plain");

        // autocenter: wrapped text goes left, a text that fits one line is centred.
        auto* autoText = static_cast<CVTSkinText*>(d.FindControl(L"auto"));
        UpdateWindow(d.GetHwnd());
        // More than 100 pixels of text wrap into two lines here. At 400 pixels below, the same
        // text fits one line and is centred.
        EXPECT_EQ(autoText->LineCount(), 2);
        EXPECT_FALSE(autoText->WasCentred());
        SetWindowPos(autoText->GetHwnd(), HWND{}, 0, 0, 400, 60, SWP_NOMOVE | SWP_NOZORDER);
        UpdateWindow(d.GetHwnd());
        EXPECT_EQ(autoText->LineCount(), 1);
        EXPECT_TRUE(autoText->WasCentred());

        // The design font size survives SetFontSize(0) and relayouts.
        auto* content = static_cast<CVTSkinText*>(d.FindControl(L"txt_content"));
        EXPECT_EQ(content->CurrentPixelHeight(), 16);
        b->SetScreenSize({2560, 1440});
        EXPECT_EQ(content->CurrentPixelHeight(), MulDiv(16, 565, 424));
        content->SetFontSize(0);
        // Each layout starts from the design size 16 again: scaling the current 21 anew would make
        // 28, and the height would grow with every pass.
        for (int i = 0; i < 3; ++i)
            d.RelayoutControls();
        EXPECT_EQ(content->CurrentPixelHeight(), MulDiv(16, 565, 424));
        b->SetScreenSize({1920, 1080});
        EXPECT_EQ(content->CurrentPixelHeight(), 16);
        EXPECT_TRUE(d.SetControlText(L"txt_content", L"message"));
        EXPECT_EQ(d.GetControlText(L"txt_content"), L"message");

        // Progress: clamped positions, ordered ranges, a span of 1 for an empty range.
        auto* bar = static_cast<CKXSkinProgressCtrl*>(d.FindControl(L"bar"));
        ASSERT_NE(bar, nullptr);
        KXRect br;
        GetClientRect(bar->GetHwnd(), &br);
        EXPECT_EQ(br.width, 200);
        EXPECT_EQ(bar->FilledWidth(), 100);
        EXPECT_TRUE(d.SetProgressPos(L"bar", 150));
        EXPECT_EQ(bar->GetPos(), 100);
        EXPECT_EQ(bar->FilledWidth(), 200);
        bar->SetPos(-5);
        EXPECT_EQ(bar->FilledWidth(), 0);
        // An empty range would divide by zero; with a span of 1 the result is (40 - 40) / 1 = 0.
        bar->SetRange(40, 40);
        bar->SetPos(40);
        EXPECT_EQ(bar->FilledWidth(), 0);
        bar->SetRange(100, 0);
        EXPECT_EQ(bar->GetLower(), 0);
        EXPECT_EQ(bar->GetUpper(), 100);
        // Position 30 is (30 - 10) / (50 - 10), one half of the range, so 100 of 200 pixels are
        // filled.
        bar->SetRange(10, 50);
        bar->SetPos(30);
        EXPECT_EQ(bar->FilledWidth(), 100);
        EXPECT_TRUE(d.ResetProgress(L"bar"));
        EXPECT_EQ(bar->GetLower(), 0);
        EXPECT_EQ(bar->GetUpper(), 100);
        EXPECT_EQ(bar->GetPos(), 0);
        EXPECT_FALSE(d.ResetProgress(L"seg"));
        bar->SetPos(60);
        UpdateWindow(d.GetHwnd());
        EXPECT_TRUE(b->Screenshot().SavePng(KXTestScreenshotDir() / "skin_controls_headless.png"));

        // Pressing the picture drags the dialog.
        auto* pic = d.FindControl(L"pic");
        ASSERT_NE(pic, nullptr);
        b->MoveCursor(Center(d.Rect(pic->GetHwnd())));
        b->PressButton();
        EXPECT_TRUE(d.IsInSizeMove());
        b->ReleaseButton();
        b->PressKey(VK_RETURN);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // Install is static, so the fixed measurer would stay for later tests. The check above is an
    // EXPECT, so this line runs even when it fails.
    KXTextMeasurer::Install(nullptr);
}

TEST_F(CKXSkinDialogHeadless, PanelsHoldTheirOwnControlsInTheirOwnDesign)
{
    b->SetScreenSize({1920, 1080});
    TestDialog dlg("ctl", [&](TestDialog& d) {
        auto* panel = d.FindControl(L"panel");
        ASSERT_NE(panel, nullptr);
        ASSERT_EQ(panel->GetKind(), CKXSkinControlT::Kind::kPanel);
        // The children are in skin order: inner, inner_hidden, inner_bar. The cast to the progress
        // control further down relies on inner_bar being the third.
        auto& children = static_cast<CKXSkinPanel*>(panel)->GetChildren();
        ASSERT_EQ(children.size(), 3u) << "a panel inside a panel is ignored";
        // Children are numbered from 30000, away from the dialog's own controls, which start at
        // 1000.
        EXPECT_EQ(children[0]->GetControlId(), 30000u);
        EXPECT_EQ(children[1]->GetControlId(), 30001u);
        KXRect pr;
        GetWindowRect(panel->GetHwnd(), &pr);
        KXRect ir;
        GetWindowRect(children[0]->GetHwnd(), &ir);
        // The panel is 200 by 100 with a design of 400 by 200, so everything halves: 200, 100,
        // 100, 50 becomes 100, 50, 50, 25.
        EXPECT_EQ((KXRect{ir.x - pr.x, ir.y - pr.y, ir.width, ir.height}), (KXRect{100, 50, 50, 25}))
            << "laid out in the panel's design coordinates whatever the child declares";
        // inner has no display group and is shown, unlike a control without a group directly on
        // the dialog.
        EXPECT_TRUE(IsWindowVisible(children[0]->GetHwnd()));
        EXPECT_FALSE(IsWindowVisible(children[1]->GetHwnd())) << "group 2 inside an always panel stays hidden";

        // The dialog finds controls inside panels by name as well, so the caller does not have to
        // name the panel.
        EXPECT_EQ(d.GetControlText(L"inner"), L"同意");
        EXPECT_TRUE(d.SetControlText(L"inner", L"through the panel"));
        EXPECT_EQ(d.GetControlText(L"inner"), L"through the panel");
        auto* innerBar = static_cast<CKXSkinProgressCtrl*>(children[2].get());
        EXPECT_EQ(innerBar->GetLower(), 10);
        EXPECT_TRUE(d.ResetProgress(L"inner_bar"));
        EXPECT_EQ(innerBar->GetLower(), 0);
        EXPECT_EQ(innerBar->GetUpper(), 100);
        EXPECT_TRUE(d.SetProgressPos(L"inner_bar", 40));
        EXPECT_EQ(innerBar->GetPos(), 40);

        EXPECT_TRUE(d.ShowControl(L"panel", false));
        EXPECT_FALSE(IsWindowVisible(children[0]->GetHwnd())) << "hiding a panel hides its children";
        // Returns true because the control was found; the request is kept and takes effect when
        // the panel is shown again.
        EXPECT_TRUE(d.ShowControl(L"inner_hidden", true));
        EXPECT_FALSE(IsWindowVisible(children[1]->GetHwnd())) << "nothing shows inside a hidden panel";
        EXPECT_TRUE(d.ShowControl(L"panel", true));
        EXPECT_TRUE(IsWindowVisible(children[1]->GetHwnd()));
        EXPECT_FALSE(d.ShowControl(L"", true));
        EXPECT_FALSE(d.ShowControl(L"nope", true));
        d.EndDialog(5);
    });
    EXPECT_EQ(dlg.DoModal(), 5);
}

namespace {

// The posted script needs no visible window, so it runs in DoModal although the dialog starts
// hidden.
class HiddenDialog : public TestDialog {
public:
    using TestDialog::TestDialog;
    bool IsInitiallyHidden() override { return true; }
};

} // namespace

TEST_F(CKXSkinDialogHeadless, InitiallyHiddenDialogShowsOnlyThroughShowSkinWindow)
{
    HiddenDialog dlg("dlg", [&](TestDialog& d) {
        EXPECT_FALSE(IsWindowVisible(d.GetHwnd()));
        ShowWindow(d.GetHwnd(), SW_SHOW);
        EXPECT_FALSE(IsWindowVisible(d.GetHwnd())) << "cannot be shown behind its back";
        EXPECT_TRUE(KXIsToolWindow(d.GetHwnd()));
        d.ShowSkinWindow();
        EXPECT_TRUE(IsWindowVisible(d.GetHwnd()));
        EXPECT_TRUE(IsWindowVisible(d.GetContainer()));
        EXPECT_FALSE(KXIsToolWindow(d.GetHwnd())) << "shown as an application window";

        // Minimise and restore: the container stays exactly over the client area.
        KXRect before;
        GetWindowRect(d.GetContainer(), &before);
        b->Click(Center(d.Rect(d.Button(L"push")->GetHwnd())));
        // Calls the handler directly, with no sender, so no button for it is needed in the skin.
        // MINI in capitals still minimizes.
        d.OnSkinControlClicked(HWND{}, 0, L"MINI", L"");
        EXPECT_TRUE(IsIconic(d.GetHwnd()));
        ShowWindow(d.GetHwnd(), SW_RESTORE);
        EXPECT_FALSE(IsIconic(d.GetHwnd()));
        KXRect after;
        GetWindowRect(d.GetContainer(), &after);
        EXPECT_EQ(after, before);
        EXPECT_EQ(after, d.Rect(d.GetHwnd()));

        d.HideSkinWindow();
        EXPECT_FALSE(IsWindowVisible(d.GetHwnd()));
        // The group of a control can be read from its window handle, also while hidden; the dialog
        // itself, which is no control, gives 0.
        EXPECT_EQ(KXSkinGetControlDisplayGroup(d.Button(L"page2")->GetHwnd()), 2);
        EXPECT_EQ(KXSkinGetControlDisplayGroup(d.GetHwnd()), 0);
        // Close without parameters ends the dialog with IDOK.
        d.OnSkinControlClicked(HWND{}, 0, L"Close", L"");
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
}
