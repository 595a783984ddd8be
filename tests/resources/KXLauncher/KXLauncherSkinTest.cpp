#include "resources/KXSkinDialogCheck.h"
#include "resources/KXSkinResourceCheck.h"

using namespace kxskincheck;

namespace {

TEST(KXLauncherSkin, AssetsDecodeAtTheirSizes)
{
    ExpectAssets({
        {"item_loading_bg.png", 30001, 360, 128},
        {"item_loading_progress_bg.png", 30002, 306, 6},
        {"item_loading_progress_fg.png", 30003, 306, 6},
        {"item_loading_progress_header.png", 30004, 12, 12},
        {"item_alert_dlg_bg.png", 30005, 323, 181},
        {"item_alert_dlg_btn_close_nor.png", 30006, 30, 20},
        {"item_alert_dlg_btn_close_hover.png", 30007, 30, 20},
        {"item_alert_dlg_btn_confirm.png", 30008, 107, 32},
        {"item_main_dlg_bg.png", 30009, 1024, 573},
        {"item_main_dlg_btn_close_nor.png", 30010, 30, 30},
        {"item_main_dlg_btn_close_hover.png", 30011, 30, 30},
        {"item_main_dlg_btn_mini_nor.png", 30012, 30, 30},
        {"item_main_dlg_btn_mini_hover.png", 30013, 30, 30},
        {"item_main_dlg_btn_setting_nor.png", 30014, 30, 30},
        {"item_main_dlg_btn_setting_hover.png", 30015, 30, 30},
        {"item_tray_restore.png", 30016, 16, 16},
        {"item_tray_exit.png", 30017, 16, 16},
        {"item_tray_menu_bg_top.png", 30018, 110, 6},
        {"item_tray_menu_bg_middle.png", 30019, 110, 4},
        {"item_tray_menu_bg_bottom.png", 30020, 110, 6},
    });
}

TEST(KXLauncherSkin, DialogsAndControls)
{
    ExpectDialogs({
        {"update_dialog", 360, 128, "item_loading_bg.png"},
        {"update_alert", 323, 181, "item_alert_dlg_bg.png"},
        {"launcher_dialog", 1024, 573, "item_main_dlg_bg.png"},
    });
    ExpectControls({
        {"update_dialog", "txt_title", "Text", 26, 21, 200, 18, -1, "update_title", "", ""},
        {"update_dialog", "txt_status", "Text", 26, 48, 200, 18, -1, "status_loading", "", ""},
        {"update_dialog", "txt_progress_count", "Text", 26, 96, 150, 18, -1, "", "", ""},
        {"update_dialog", "txt_speed", "Text", 230, 96, 100, 18, -1, "", "", ""},
        {"update_dialog", "progress_update", "Progress", 26, 72, 306, 12, -1, "", "", ""},
        {"update_alert", "update_alert_txt_title", "Text", 20, 20, 0, 0, -1, "update_alert_txt_title", "", ""},
        {"update_alert", "update_alert_btn_close", "Button", 280, 14, 30, 20, -1, "", "endDlg", "0"},
        {"update_alert", "update_alert_txt_content", "Text", 20, 45, 280, 70, -1, "update_alert_msg_failed", "", ""},
        {"update_alert", "update_alert_btn_confirm", "Button", 196, 128, 107, 32, -1, "update_alert_btn_confirm",
         "endDlg", "1"},
    });
    // The main window carries no native control: the page draws its own title bar.
    EXPECT_TRUE(Dialog("launcher_dialog").GetChildren("Button").empty());
    EXPECT_EQ(Dialog("launcher_dialog").GetIntAttr("webCornerRadius", 0), 8);
    std::vector<KXSkinNode> tiers = Dialog("launcher_dialog").GetChildren("resolution_tier");
    const int expected[][4] = {{1920, 1080, 1207, 676}, {2560, 1440, 1024, 573}, {3840, 2160, 994, 556}};
    ASSERT_EQ(tiers.size(), 3u);
    for (size_t i = 0; i < tiers.size(); ++i) {
        EXPECT_EQ(tiers[i].GetIntAttr("screenWidth", 0), expected[i][0]);
        EXPECT_EQ(tiers[i].GetIntAttr("screenHeight", 0), expected[i][1]);
        EXPECT_EQ(tiers[i].GetIntAttr("designWidth", 0), expected[i][2]);
        EXPECT_EQ(tiers[i].GetIntAttr("designHeight", 0), expected[i][3]);
    }
    ExpectReferencesResolve();
}

TEST(KXLauncherSkin, TrayMenuOpensFirstAndExitsLast)
{
    KXSkinNode tray = LoadedSkin().GetRootNode().GetChild("tray_menu");
    ASSERT_FALSE(tray.IsEmpty());
    EXPECT_EQ(tray.GetIntAttr("designItemHeight", 0), 24);
    EXPECT_EQ(tray.GetIntAttr("designItemWidth", 0), 110);
    EXPECT_EQ(tray.GetAttr("leftClickAction"), L"restore");
    std::vector<KXSkinNode> items = tray.GetChildren("item");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].GetIntAttr("id", 0), 1010);
    EXPECT_EQ(items[0].GetAttr("text"), L"tray_open");
    EXPECT_EQ(items[0].GetAttr("eventType"), L"trayRestore");
    EXPECT_TRUE(items[0].GetAttr("placement").empty());
    EXPECT_EQ(items[1].GetIntAttr("id", 0), 1011);
    EXPECT_EQ(items[1].GetAttr("text"), L"tray_exit");
    EXPECT_EQ(items[1].GetAttr("eventType"), L"trayExit");
    EXPECT_EQ(items[1].GetAttr("placement"), L"append");
}

TEST(KXLauncherSkin, IdentityAndTexts)
{
    ExpectGameInfo({
        {"AppKey", ""},
        {"LauncherRegPath", "SOFTWARE\\KXLauncher"},
        {"SingleInstanceMutexKey", "KXLauncher_SingleInstanceMutex_For_Windows"},
        {"WindowTitle", "Olvaris游戏启动器"},
        {"UninstallRegKey", ""},
        {"UninstallDisplayName", ""},
        {"Publisher", ""},
        {"BootAutoRunTaskName", ""},
    });
    ExpectLocaleTexts({
        {"update_title", "正在更新启动器"},
        {"status_loading", "启动中..."},
        {"status_updating", "更新中"},
        {"status_updating_prefix", "更新中: "},
        {"status_verify_prefix", "校验中: "},
        {"status_update_failed", "更新失败"},
        {"status_check_launcher_update", "正在检查 Launcher 更新..."},
        {"status_check_base_resource", "正在检查基础资源..."},
        {"status_verify_base_resource", "正在校验基础资源..."},
        {"status_updating_base_resource", "正在更新基础资源..."},
        {"status_retry_update", "正在重试更新 %d/%d"},
        {"status_check_game_resource", "正在检查游戏资源..."},
        {"status_verify_game_resource", "正在校验游戏资源..."},
        {"status_updating_game_resource", "正在更新游戏资源..."},
        {"status_rollback_files", "更新失败，正在回滚文件..."},
        {"status_loading_game_list", "正在加载游戏列表..."},
        {"update_alert_txt_title", "提示"},
        {"update_alert_btn_confirm", "确定"},
        {"update_alert_msg_failed", "更新失败，请稍后重试。"},
        {"update_alert_msg_network_failed", "更新失败，请检查网络环境后重试。"},
        {"update_alert_msg_cef_failed", "浏览器组件初始化失败，请重新安装启动器。"},
        {"tray_open", "打开主窗口"},
        {"tray_exit", "退出"},
    });
}

TEST(KXLauncherSkin, DialogsOpenAtTheirDesignSizes)
{
    ExpectDialogOpens("update_dialog", {1920, 1080}, {360, 128}, "KXLauncher_update_dialog.png");
    ExpectDialogOpens("update_alert", {1920, 1080}, {323, 181}, "KXLauncher_update_alert.png");
    // The main window takes its 1920 x 1080 tier.
    ExpectDialogOpens("launcher_dialog", {1920, 1080}, {1207, 676}, "KXLauncher_launcher_dialog.png");
}

} // namespace
