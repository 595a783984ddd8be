/*
 * Pins the installer's skin to literal tables, so that a change in its images, layout, texts or
 * registry paths fails a test until the matching row changes too. The first four tests read the
 * skin through the shared LoadedSkin instance and open no window. The last one brings up the
 * headless window system and runs each dialog modally. No test depends on another having run,
 * since the skin is loaded on first use.
 */
#include "resources/KXSkinDialogCheck.h"
#include "resources/KXSkinResourceCheck.h"

using namespace kxskincheck;

namespace {

TEST(KXSetupSkin, AssetsDecodeAtTheirSizes)
{
    // The table must be complete: ExpectAssets also compares the number of rows with the asset map
    // and the set of names with load_assets, so adding an image to the skin needs a new row here.
    ExpectAssets({
        {"item_main_dlg_bg.png", 30001, 760, 424},
        {"item_btn_close_hover.png", 30002, 25, 25},
        {"item_btn_close_nor.png", 30003, 25, 25},
        {"item_btn_mini_nor.png", 30004, 25, 25},
        {"item_btn_mini_hover.png", 30005, 25, 25},
        {"item_btn_checked.png", 30006, 17, 17},
        {"item_btn_uncheck.png", 30007, 17, 17},
        {"item_btn_main_dlg_install.png", 30008, 160, 48},
        {"item_install_path_dlg_bg.png", 30009, 684, 43},
        {"item_install_path_dlg_btn_browse_path_nor.png", 30010, 21, 18},
        {"item_install_path_dlg_btn_browse_path_hover.png", 30011, 21, 18},
        {"item_main_dlg_progress_bg.png", 30012, 680, 6},
        {"item_main_dlg_progress_fg.png", 30013, 680, 6},
        {"item_main_dlg_progress_header.png", 30014, 10, 10},
        {"item_main_dlg_progress_regn.png", 30015, 680, 10},
        {"item_alert_dlg_bg.png", 30016, 323, 181},
        {"item_alert_dlg_btn_close_nor.png", 30017, 30, 20},
        {"item_alert_dlg_btn_close_hover.png", 30018, 30, 20},
        {"item_alert_dlg_btn_confirm.png", 30019, 107, 32},
    });
}

TEST(KXSetupSkin, DialogsAndControls)
{
    ExpectDialogs({
        {"main_dialog", 760, 424, "item_main_dlg_bg.png"},
        {"install_alert", 323, 181, "item_alert_dlg_bg.png"},
        {"privacy_not_checked_dialog", 323, 181, "item_alert_dlg_bg.png"},
    });
    // Columns follow ControlSpec: dialog, name, element, x, y, width, height, display group, text
    // key, event type, event parameters. Positions are unscaled skin values. Group -1 shows in
    // every state, while 1, 2 and 3 mark states of the same window, so rows of different groups
    // may overlap, as btn_install and txt_installing may.
    ExpectControls({
        {"main_dialog", "btn_close", "Button", 720, 10, 25, 25, -1, "", "close", ""},
        {"main_dialog", "btn_mini", "Button", 680, 10, 25, 25, -1, "", "mini", ""},
        {"main_dialog", "btn_privacy", "CheckBox", 46, 364, 17, 17, 1, "", "", ""},
        {"main_dialog", "txt_privacy", "Text", 70, 363, 0, 0, 1, "", "", ""},
        {"main_dialog", "btn_autoRun", "CheckBox", 46, 394, 17, 17, 1, "", "", ""},
        {"main_dialog", "txt_autoRun", "Text", 70, 393, 0, 0, 1, "autoRun", "", ""},
        {"main_dialog", "btn_install", "Button", 570, 364, 160, 48, 1, "btn_install", "install", ""},
        {"main_dialog", "install_path_panel", "Panel", 46, 266, 684, 43, 1, "", "", ""},
        {"main_dialog", "txt_install_path_label", "Text", 21, 11, 0, 0, 0, "", "", ""},
        {"main_dialog", "txt_install_path", "Text", 110, 11, 500, 0, 0, "", "", ""},
        {"main_dialog", "btn_install_path_browse", "Button", 640, 11, 21, 18, 0, "", "browsePath", ""},
        {"main_dialog", "txt_required_disk_space", "Text", 68, 322, 160, 20, 1, "required_disk_space", "", ""},
        {"main_dialog", "txt_free_disk_space", "Text", 230, 322, 200, 20, 1, "free_disk_space", "", ""},
        {"main_dialog", "progress_installing", "Progress", 40, 401, 680, 10, 2, "", "", ""},
        {"main_dialog", "txt_installing", "Text", 43, 370, 300, 20, 2, "installing", "", ""},
        {"main_dialog", "txt_installing_success", "Text", 43, 385, 300, 20, 3, "installing_success", "", ""},
        {"install_alert", "install_alert_txt_title", "Text", 20, 20, 0, 0, -1, "install_alert_txt_title", "", ""},
        {"install_alert", "install_alert_btn_close", "Button", 280, 14, 30, 20, -1, "", "endDlg", "0"},
        {"install_alert", "txt_content", "Text", 20, 45, 280, 70, -1, "install_alert_txt_content", "", ""},
        {"install_alert", "install_alert_btn_confirm", "Button", 196, 128, 107, 32, -1, "install_alert_btn_confirm",
         "endDlg", "1"},
        {"privacy_not_checked_dialog", "alert_privacy_txt_title", "Text", 20, 20, 0, 0, -1, "alert_privacy_txt_title",
         "", ""},
        {"privacy_not_checked_dialog", "alert_privacy_btn_close", "Button", 280, 14, 30, 20, -1, "", "endDlg", "0"},
        {"privacy_not_checked_dialog", "alert_privacy_txt_content", "Text", 20, 70, 280, 30, 1, "", "", ""},
        {"privacy_not_checked_dialog", "alert_privacy_btn_confirm", "Button", 196, 128, 107, 32, -1,
         "alert_privacy_btn_confirm", "endDlg", "1"},
    });
    // Walks the whole control tree, including controls with no row above. No key is exempted, so
    // each text key used in this skin must have a text.
    ExpectReferencesResolve();
}

// The terms line on page 1 and in the consent dialog: four segments, the second and the
// fourth open the two legal pages.
TEST(KXSetupSkin, PrivacySegmentsOpenTheLegalPages)
{
    // txt_privacy and alert_privacy_txt_content have an empty text key in the table above, because
    // their wording sits in child segments. Both places must carry the same four.
    const std::pair<const char*, const char*> places[] = {{"main_dialog", "txt_privacy"},
                                                          {"privacy_not_checked_dialog", "alert_privacy_txt_content"}};
    for (const auto& [dialog, name] : places) {
        SCOPED_TRACE(name);
        std::vector<KXSkinNode> segments = FindControl(Dialog(dialog), W(name)).GetChildren("s");
        // Has to be an ASSERT: the loop below indexes segments 0 to 3 and would read past the end
        // of a shorter list. A failure leaves the test, so the second place is then not checked.
        ASSERT_EQ(segments.size(), 4u);
        const wchar_t* keys[] = {L"privacy1", L"privacy2", L"privacy3", L"privacy4"};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(segments[i].GetAttr("text"), keys[i]);
            // Indexes 1 and 3 are links, 0 and 2 plain text.
            bool link = i % 2 == 1;
            EXPECT_EQ(segments[i].GetAttr("eventType"), link ? L"openUrl" : L"");
            // rfind with start position 0 can match only at index 0, which makes this a prefix
            // test. It works both ways: a link must begin with the scheme and a plain segment must
            // not.
            EXPECT_EQ(segments[i].GetAttr("eventParams").rfind(L"https://", 0) == 0, link);
            // Compared as text, not as a parsed colour, so even an added space after a comma
            // fails.
            EXPECT_EQ(segments[i].GetAttr("textColor"), link ? L"246,86,159" : L"255,255,255");
        }
        // Catches both links being given the same page, which the prefix test would accept.
        EXPECT_NE(segments[1].GetAttr("eventParams"), segments[3].GetAttr("eventParams"));
    }
}

TEST(KXSetupSkin, IdentityAndTexts)
{
    ExpectGameInfo({
        {"GameRegPath", "SOFTWARE\\olvarisgame\\kestrune"},
        {"GameName", "Kestrune"},
        {"LauncherRegPath", "SOFTWARE\\KXLauncher"},
        {"WindowTitle", "Kestrune"},
    });
    // The key is checked by its shape, 13 decimal digits, not by its value. A missing child yields
    // the empty default and fails on the size.
    std::wstring appKey = LoadedSkin().GetGameInfoNode().GetChildText("AppKey", L"");
    EXPECT_EQ(appKey.size(), 13u);
    // npos would also come back for an empty string, so this line needs the size check beside it.
    EXPECT_EQ(appKey.find_first_not_of(L"0123456789"), std::wstring::npos);
    // Several keys, such as btn_cover and the install_alert_msg_ ones, appear in no row of the
    // control table, so this list is what pins their wording. Punctuation counts, including the
    // full-width colon and the three dots.
    ExpectLocaleTexts({
        {"btn_install", "开始安装"},
        {"btn_cover", "覆盖安装"},
        {"autoRun", "开机自启动"},
        {"install_path", "安装路径"},
        {"install_path_text", "KXLauncher"},
        {"required_disk_space", "所需空间："},
        {"free_disk_space", "剩余空间："},
        {"installing", "正在安装..."},
        {"installing_success", "安装成功，正在跳转启动器..."},
        {"privacy1", "我已阅读并同意"},
        {"privacy2", "《隐私政策》"},
        {"privacy3", "和"},
        {"privacy4", "《用户协议》"},
        {"alert_privacy_txt_title", "提示"},
        {"install_alert_txt_title", "提示"},
        {"alert_privacy_btn_confirm", "同意并继续"},
        {"install_alert_btn_confirm", "确定"},
        {"install_alert_txt_content", "安装提示"},
        {"install_alert_msg_path_invalid", "请选择有效的安装路径。"},
        {"install_alert_msg_disk_space", "所选磁盘剩余空间不足，请更换安装路径或释放磁盘空间后再试。"},
        {"install_alert_msg_process_running",
         "检测到安装目录中的启动器或更新程序正在运行，无法安装。点击「确定」将关闭这些程序并继续安装；点击关闭将退出安装程序。"},
        {"install_alert_msg_process_terminate_failed", "无法关闭正在运行的启动器或更新程序，请手动退出后重试安装。"},
        {"install_alert_msg_error", "安装失败，请稍后重试。"},
        {"install_alert_msg_launch_failed", "安装已完成，但无法启动启动器。请手动执行启动操作。"},
    });
}

// The screen size drives the expected client size: 760 * 1.333 = 1013.08 gives 1013 and 424 *
// 1.333 = 565.19 gives 565, so fractions are dropped.
TEST(KXSetupSkin, DialogsOpenAtTheirDesignSizes)
{
    // Scale 1333 on 2560 x 1440.
    ExpectDialogOpens("main_dialog", {2560, 1440}, {1013, 565}, "KXSetup_main_dialog.png");
    // On 1920 x 1080 the scale is 1, so the client size equals the design size in the dialog
    // table.
    ExpectDialogOpens("install_alert", {1920, 1080}, {323, 181}, "KXSetup_install_alert.png");
    ExpectDialogOpens("privacy_not_checked_dialog", {1920, 1080}, {323, 181}, "KXSetup_privacy_not_checked_dialog.png");
}

} // namespace
