#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "UIControl/CKXSkinAlertDlg.h"
#include "UIControl/CKXSkinControlT.h"
#include "UIControl/KXSkinConfig.h"
#include "UIControl/KXSkinMessages.h"
#include "platform/resources/KXResourceTable.h"
#include "platform/window/KXHeadlessBackend.h"
#include "platform/window/KXWindowSystem.h"
#include "support/KXDisplay.h"

namespace {

// Private message in the WM_APP range, which is reserved for applications and so does not collide
// with system messages.
constexpr UINT WM_TEST_SCRIPT = WM_APP + 1;

// The text attributes are keys into the locale table at the end: "failed" is shown as the sentence
// stored there, and "ok" as 确定. The two endDlg buttons carry their result in eventParams, 0 for
// close and 1 for confirm. broken_alert names a picture that the asset map does not list.
const char* kSkin = R"(<kxskin_config><skin_controls>
<update_alert designWidth="323" designHeight="181" layeredPng="item_test_bg.png">
  <Text name="update_alert_txt_title" posx="20" posy="20" width="283" height="24" text="title" textAlign="center" fontBold="1"
        textColor="151,160,161" FontSize="18" displayGroup="always"/>
  <Button name="update_alert_btn_close" posx="280" posy="14" width="30" height="20" normalResID="item_test_btn_nor.png"
          hitTestFullRect="true" eventType="endDlg" eventParams="0" displayGroup="always"/>
  <Text name="update_alert_txt_content" posx="20" posy="45" width="280" height="70" text="failed" textAlign="autocenter"
        FontSize="18" displayGroup="always"/>
  <Button name="update_alert_btn_confirm" posx="196" posy="128" width="107" height="32" normalResID="item_test_btn_nor.png"
          text="ok" FontSize="18" fontBold="true" hoverZoomFactor="1.05" eventType="endDlg" eventParams="1" displayGroup="always"/>
</update_alert>
<broken_alert designWidth="323" designHeight="181" layeredPng="missing.png"/>
</skin_controls>
<locales defaultLocale="cn" supportedLocales="cn"><locale id="cn"><s key="title">提示</s><s key="ok">确定</s>
<s key="failed">更新失败，请稍后重试。</s></locale></locales></kxskin_config>)";

const char* kMap =
    R"(<skin_asset_map><asset name="item_test_bg.png" id="30001"/><asset name="item_test_btn_nor.png" id="30002"/></skin_asset_map>)";

// ShowAlert blocks its caller, so the test's steps must run from within the alert's own message
// loop. The script is handed the alert itself to query its controls.
class TestAlert : public CKXSkinAlertDlg {
public:
    TestAlert(const wchar_t* tag, HWND parent, std::function<void(TestAlert&)> script)
        : CKXSkinAlertDlg(tag, parent), m_script(std::move(script))
    {
    }
    bool OnInitDialog() override
    {
        CKXSkinAlertDlg::OnInitDialog();
        // The message is posted, not sent, so the script runs only after initialisation has
        // returned and the loop is taking messages. Calling the script here would act on a dialog
        // that is not fully set up.
        PostMessage(m_hwnd, WM_TEST_SCRIPT, 0, 0);
        return true;
    }
    // Returns screen coordinates, which is what the backend's Click takes. The control must exist,
    // since the result of FindControl is used unchecked.
    KXPoint CenterOf(const wchar_t* name)
    {
        KXRect r;
        GetWindowRect(FindControl(name)->GetHwnd(), &r);
        return {r.x + r.width / 2, r.y + r.height / 2};
    }

protected:
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override
    {
        if (m == WM_TEST_SCRIPT) {
            m_script(*this);
            return 0;
        }
        return CKXSkinAlertDlg::WindowProc(m, w, l);
    }

private:
    std::function<void(TestAlert&)> m_script;
};

// Each test starts from a freshly initialised backend and skin configuration.
class CKXSkinAlertDlgHeadless : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KXWindowSystem::Initialize(KXWindowBackendKind::kHeadless));
        // The backend exists only once the window system has been initialised, so it is fetched
        // afterwards.
        b = KXHeadlessBackend::Active();
        // The pictures are taken from the table that is active now, before Install puts the test's
        // own table in its place.
        const auto bg = KXFindResource(30001, KX_RT_PNG);
        const auto btn = KXFindResource(30002, KX_RT_PNG);
        // Entry 250 holds the skin and 251 the asset map. The entries point at the string
        // constants and picture data instead of owning them. Initialize reads the skin, so it must
        // follow Install.
        m_entries = {{250, "RCDATA", reinterpret_cast<const uint8_t*>(kSkin), strlen(kSkin)},
                     {251, "RCDATA", reinterpret_cast<const uint8_t*>(kMap), strlen(kMap)},
                     {30001, "PNG", bg.data(), bg.size()},
                     {30002, "PNG", btn.data(), btn.size()}};
        KXResourceTable::Install(m_entries.data(), m_entries.size());
        ASSERT_TRUE(KXSkinConfig::Instance().Initialize());
    }
    KXHeadlessBackend* b = nullptr;
    // A member rather than a local of SetUp, so the array handed to Install lasts as long as the
    // test.
    std::vector<KXResourceEntry> m_entries;
};

} // namespace

TEST_F(CKXSkinAlertDlgHeadless, ConfirmCloseAndEscape)
{
    // An owner whose front the alert asks for when it ends.
    std::vector<UINT> ownerMessages;
    KXWindowSpec os;
    os.rect = {100, 100, 800, 600};
    os.visible = true;
    const HWND owner = KXCreateWindow(os, [&](HWND h, UINT m, WPARAM w, LPARAM l) {
        ownerMessages.push_back(m);
        return DefWindowProc(h, m, w, l);
    });

    TestAlert confirm(L"update_alert", owner, [&](TestAlert& a) {
        EXPECT_FALSE(a.IsPlainFallback());
        EXPECT_EQ(a.GetControlText(L"update_alert_txt_content"), L"下载失败");
        EXPECT_EQ(a.GetControlText(L"update_alert_btn_confirm"), L"确定");
        EXPECT_FALSE(IsWindowEnabled(owner)) << "the owner is disabled while the alert runs";
        KXRect r;
        GetWindowRect(a.GetHwnd(), &r);
        EXPECT_NEAR(r.x + r.width / 2, 100 + 400, 1) << "centred on its parent";
        UpdateWindow(a.GetHwnd());
        EXPECT_TRUE(b->Screenshot().SavePng(KXTestScreenshotDir() / "skin_alert_headless.png"));
        b->Click(a.CenterOf(L"update_alert_btn_confirm"));
    });
    EXPECT_EQ(confirm.ShowAlert(L"下载失败", L"update_alert_txt_content"), 1);
    EXPECT_TRUE(IsWindowEnabled(owner));
    KXPumpMessages();
    EXPECT_NE(std::find(ownerMessages.begin(), ownerMessages.end(), WM_KXSKIN_BRING_TO_FRONT), ownerMessages.end());

    TestAlert close(L"update_alert", owner, [&](TestAlert& a) {
        EXPECT_EQ(a.GetControlText(L"update_alert_txt_content"), L"更新失败，请稍后重试。")
            << "an empty message keeps the skin's";
        b->Click(a.CenterOf(L"update_alert_btn_close"));
    });
    EXPECT_EQ(close.ShowAlert(nullptr, nullptr), 0);

    TestAlert escape(L"update_alert", owner, [&](TestAlert&) { b->PressKey(VK_ESCAPE); });
    EXPECT_EQ(escape.ShowAlert(L"x", L"no_such_control"), IDCANCEL) << "a message for a missing control is dropped";
}

TEST_F(CKXSkinAlertDlgHeadless, MissingTagOrBackgroundShowsAPlainVisibleMessage)
{
    // Three ways to have no usable skin: a tag that is not in it, a tag whose background picture
    // is missing, and no tag at all. The cast gives the null the same type as the other list
    // elements.
    for (const wchar_t* tag : {L"no_such_alert", L"broken_alert", static_cast<const wchar_t*>(nullptr)}) {
        TestAlert alert(tag, HWND{}, [&](TestAlert& a) {
            EXPECT_TRUE(a.IsPlainFallback());
            EXPECT_TRUE(IsWindowVisible(a.GetHwnd()));
            UpdateWindow(a.GetHwnd());
            const KXImage pic = KXGetWindowPicture(a.GetHwnd());
            ASSERT_FALSE(pic.IsEmpty());
            // Full alpha near the top middle shows that the window itself is painted. A layered
            // window without its picture could otherwise be open yet invisible, and the user would
            // be stuck in a modal call.
            EXPECT_EQ(pic.AlphaAt(pic.Width() / 2, 5), 255) << "a visible, opaque window";
            KXRect r;
            GetWindowRect(a.GetHwnd(), &r);
            const KXRect ok = a.PlainOkButton();
            if (!tag) {
                EXPECT_TRUE(b->Screenshot().SavePng(KXTestScreenshotDir() / "skin_alert_plain_headless.png"));
            }
            // PlainOkButton is relative to the window, so the window's origin is added to get the
            // screen point that Click needs.
            b->Click({r.x + ok.x + ok.width / 2, r.y + ok.y + ok.height / 2});
        });
        // With no skin there are no eventParams, so the plain button returns the standard IDOK.
        // The text is still shown although no control name is given.
        EXPECT_EQ(alert.ShowAlert(L"安装路径无效 / Invalid install path / Неверный путь", nullptr), IDOK);
    }
}
