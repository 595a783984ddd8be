/*
 * Pins the uninstaller's skin to literal tables for images, dialogs, controls, registry paths and
 * texts, then opens both dialogs headless. The data checks share one loaded skin through
 * LoadedSkin and can run in any order. The main dialog is a single window whose controls are split
 * over display groups 1 to 5, so the control table also records which controls appear together.
 */
#include "resources/KXSkinDialogCheck.h"
#include "resources/KXSkinResourceCheck.h"

using namespace kxskincheck;

namespace {

TEST(KXUninstallSkin, AssetsDecodeAtTheirSizes)
{
    // Ids belong to one program's resources: 30009 is a button image here but the install path
    // background in the setup skin, so rows cannot be carried over by id. The list must be
    // complete, because its length is compared with the asset map.
    ExpectAssets({
        {"item_main_dlg_bg.png", 30001, 760, 424},
        {"item_btn_close_hover.png", 30002, 25, 25},
        {"item_btn_close_nor.png", 30003, 25, 25},
        {"item_btn_mini_nor.png", 30004, 25, 25},
        {"item_btn_mini_hover.png", 30005, 25, 25},
        {"item_btn_checked.png", 30006, 24, 24},
        {"item_btn_uncheck.png", 30007, 24, 24},
        {"item_btn_main_dlg_type1.png", 30008, 160, 48},
        {"item_btn_main_dlg_type2.png", 30009, 160, 48},
        {"item_main_dlg_progress_bg.png", 30010, 680, 6},
        {"item_main_dlg_progress_fg.png", 30011, 680, 6},
        {"item_main_dlg_progress_header.png", 30012, 10, 10},
        {"item_main_dlg_progress_regn.png", 30013, 680, 10},
        {"item_alert_dlg_bg.png", 30014, 323, 181},
        {"item_alert_dlg_btn_close_nor.png", 30015, 30, 20},
        {"item_alert_dlg_btn_close_hover.png", 30016, 30, 20},
        {"item_alert_dlg_btn_confirm.png", 30017, 107, 32},
    });
}

TEST(KXUninstallSkin, DialogsAndControls)
{
    ExpectDialogs({
        {"main_dialog", 760, 424, "item_main_dlg_bg.png"},
        {"uninstall_alert", 323, 181, "item_alert_dlg_bg.png"},
    });
    // Group 1 holds the choice, 2 the checking, 3 the removal, 4 the cleanup and 5 the end, while
    // -1 stays visible throughout. Positions may repeat across groups: progress_checking,
    // progress_current and progress_cleanup all sit at 40, 401. Within group 3 the two bars are 18
    // units apart, at 383 and 401.
    ExpectControls({
        {"main_dialog", "btn_close", "Button", 720, 10, 25, 25, -1, "", "close", ""},
        {"main_dialog", "btn_mini", "Button", 680, 10, 25, 25, -1, "", "mini", ""},
        {"main_dialog", "txt_start_tips1", "Text", 46, 120, 680, 30, 1, "start_tips1", "", ""},
        {"main_dialog", "txt_start_tips2", "Text", 46, 160, 680, 60, 1, "start_tips2", "", ""},
        {"main_dialog", "chk_del_games", "CheckBox", 46, 326, 24, 24, 1, "", "", ""},
        {"main_dialog", "txt_chk_del_games", "Text", 81, 326, 400, 24, 1, "chk_del_games", "", ""},
        {"main_dialog", "chk_del_data", "CheckBox", 46, 370, 24, 24, 1, "", "", ""},
        {"main_dialog", "txt_chk_del_data", "Text", 81, 370, 400, 24, 1, "chk_del_data", "", ""},
        {"main_dialog", "btn_cancel", "Button", 380, 336, 160, 48, 1, "btn_cancel", "cancel", ""},
        {"main_dialog", "btn_uninstall", "Button", 570, 336, 160, 48, 1, "btn_uninstall", "uninstall", ""},
        {"main_dialog", "txt_checking", "Text", 43, 370, 680, 24, 2, "txt_checking", "", ""},
        {"main_dialog", "progress_checking", "Progress", 40, 401, 680, 10, 2, "", "", ""},
        {"main_dialog", "txt_uninstalling", "Text", 43, 352, 680, 24, 3, "txt_uninstalling", "", ""},
        {"main_dialog", "progress_overall", "Progress", 40, 383, 680, 10, 3, "", "", ""},
        {"main_dialog", "progress_current", "Progress", 40, 401, 680, 10, 3, "", "", ""},
        {"main_dialog", "txt_cleanup", "Text", 43, 370, 680, 24, 4, "txt_cleanup", "", ""},
        {"main_dialog", "progress_cleanup", "Progress", 40, 401, 680, 10, 4, "", "", ""},
        {"main_dialog", "txt_done_tips", "Text", 46, 335, 400, 60, 5, "done_success_tips", "", ""},
        {"main_dialog", "btn_goodbye", "Button", 570, 336, 160, 48, 5, "btn_goodbye", "goodbye", ""},
        {"uninstall_alert", "uninstall_alert_txt_title", "Text", 20, 20, 0, 0, -1, "uninstall_alert_txt_title", "", ""},
        {"uninstall_alert", "uninstall_alert_btn_close", "Button", 280, 14, 30, 20, -1, "", "endDlg", "0"},
        {"uninstall_alert", "uninstall_alert_txt_content", "Text", 20, 45, 280, 70, -1, "uninstall_alert_txt_content",
         "", ""},
        {"uninstall_alert", "uninstall_alert_btn_confirm", "Button", 196, 128, 107, 32, -1,
         "uninstall_alert_btn_confirm", "endDlg", "1"},
    });
    // The buttons of the choice: uninstall and goodbye in the accent look, cancel in the quiet one.
    EXPECT_EQ(FindControl(Dialog("main_dialog"), L"btn_uninstall").GetAttr("normalResID"),
              L"item_btn_main_dlg_type1.png");
    // ControlSpec has no image column, so the normal images of these buttons are compared one by
    // one.
    EXPECT_EQ(FindControl(Dialog("main_dialog"), L"btn_goodbye").GetAttr("normalResID"),
              L"item_btn_main_dlg_type1.png");
    // Both button images are 160 x 48, so neither the asset sizes nor the control rows would
    // notice a swap of the two looks.
    EXPECT_EQ(FindControl(Dialog("main_dialog"), L"btn_cancel").GetAttr("normalResID"), L"item_btn_main_dlg_type2.png");
    // Called without exemptions, so each text key used in this skin needs a text. Keys chosen in
    // code, such as done_aborted_tips, are not reached by this walk and depend on the text table
    // in the next test.
    ExpectReferencesResolve();
}

TEST(KXUninstallSkin, IdentityAndTexts)
{
    // The empty UninstallRegKey row passes whether the child is absent or empty, and fails as soon
    // as it gets a value.
    ExpectGameInfo({
        {"LauncherRegPath", "SOFTWARE\\KXLauncher"},
        {"UninstallRegKey", ""},
    });
    // Any title will do, as long as there is one. The empty default makes a missing child fail.
    EXPECT_FALSE(LoadedSkin().GetGameInfoNode().GetChildText("WindowTitle", L"").empty());
    // Phase texts are looked up as "txt_checking_phase" + index, 0 to 5.
    ExpectLocaleTexts({
        {"start_tips1", "您真的要卸载Olvaris游戏启动器吗？"},
        {"start_tips2", "还有精彩内容没来得及和您分享..."},
        {"chk_del_games", "删除游戏资源"},
        {"chk_del_data", "删除用户数据"},
        {"btn_cancel", "再看看"},
        {"btn_uninstall", "卸载"},
        {"txt_checking", "正在检查卸载资源..."},
        {"txt_checking_phase0", "正在读取卸载配置..."},
        {"txt_checking_phase1", "正在验证安装路径..."},
        {"txt_checking_phase2", "正在扫描已安装游戏..."},
        {"txt_checking_phase3", "正在检查游戏是否运行..."},
        {"txt_checking_phase4", "正在加载删除清单..."},
        {"txt_checking_phase5", "正在准备卸载..."},
        {"txt_uninstalling", "正在卸载游戏..."},
        {"txt_uninstalling_launcher", "正在卸载启动器..."},
        {"txt_cleanup", "正在清理注册表及快捷方式..."},
        {"done_success_tips", "卸载完成，期待与您再次相见。"},
        {"done_aborted_tips", "卸载未能完成，请关闭程序后重试。"},
        {"btn_goodbye", "再见"},
        {"uninstall_alert_txt_title", "提示"},
        {"uninstall_alert_txt_content", "卸载提示"},
        {"uninstall_alert_btn_confirm", "确定"},
        {"uninstall_alert_msg_not_found", "未找到启动器安装路径，请从安装目录重新运行卸载程序。"},
        {"uninstall_alert_msg_launcher_running", "检测到启动器正在运行，请先退出后再卸载。"},
        {"uninstall_alert_msg_game_running", "检测到有游戏正在运行，请先退出后再卸载。"},
    });
}

// Besides the size, each opening checks the buttons at the start. In main_dialog, btn_cancel and
// btn_uninstall are in group 1 and must be visible, while btn_goodbye in group 5 must have been
// created but stay hidden.
TEST(KXUninstallSkin, DialogsOpenAtTheirDesignSizes)
{
    // This screen gives a scale of 1, so the expected sizes repeat the design sizes from the
    // dialog table.
    ExpectDialogOpens("main_dialog", {1920, 1080}, {760, 424}, "KXUninstall_main_dialog.png");
    ExpectDialogOpens("uninstall_alert", {1920, 1080}, {323, 181}, "KXUninstall_uninstall_alert.png");
}

} // namespace
