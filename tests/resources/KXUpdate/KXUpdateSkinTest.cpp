/*
 * Pins the updater's skin, a progress window and an alert, to literal tables and then opens both
 * dialogs headless. Unlike the setup and uninstall skins, it has one text key that is meant to
 * stay undefined, and the control test checks that from both sides. The tests share the skin
 * through LoadedSkin and need no fixed order.
 */
#include "resources/KXSkinDialogCheck.h"
#include "resources/KXSkinResourceCheck.h"

using namespace kxskincheck;

namespace {

TEST(KXUpdateSkin, AssetsDecodeAtTheirSizes)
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
    });
}

TEST(KXUpdateSkin, DialogsAndControls)
{
    ExpectDialogs({
        {"update_dialog", 360, 128, "item_loading_bg.png"},
        {"update_alert", 323, 181, "item_alert_dlg_bg.png"},
    });
    // Every row is in group -1, so neither dialog changes its set of controls by state.
    // txt_progress_count and txt_speed are expected to have no text key at all.
    ExpectControls({
        {"update_dialog", "txt_title", "Text", 26, 21, 300, 18, -1, "update_title", "", ""},
        {"update_dialog", "txt_status", "Text", 26, 48, 300, 18, -1, "status_loading", "", ""},
        {"update_dialog", "txt_progress_count", "Text", 26, 96, 150, 18, -1, "", "", ""},
        {"update_dialog", "txt_speed", "Text", 230, 96, 100, 18, -1, "", "", ""},
        {"update_dialog", "progress_update", "Progress", 26, 72, 306, 12, -1, "", "", ""},
        {"update_alert", "update_alert_txt_title", "Text", 20, 20, 0, 0, -1, "update_alert_txt_title", "", ""},
        {"update_alert", "update_alert_btn_close", "Button", 280, 14, 30, 20, -1, "", "endDlg", "0"},
        {"update_alert", "update_alert_txt_content", "Text", 20, 45, 280, 70, -1, "update_alert_msg_failed", "", ""},
        {"update_alert", "update_alert_btn_confirm", "Button", 196, 128, 107, 32, -1, "update_alert_btn_confirm",
         "endDlg", "1"},
    });
    // The status line starts empty: its key has no text until the dialog sets one.
    EXPECT_FALSE(HasLocaleKey(L"status_loading"));
    // Exempts just this key. The check above keeps the exemption honest: once the key gets a text,
    // that line fails.
    ExpectReferencesResolve({L"status_loading"});
}

TEST(KXUpdateSkin, IdentityAndTexts)
{
    ExpectGameInfo({
        {"AppKey", ""},
        {"LauncherRegPath", "SOFTWARE\\KXLauncher"},
        {"WindowTitle", "KXLauncher"},
    });
    // Texts must match exactly, so the space that ends status_updating_prefix is part of the
    // expected value.
    ExpectLocaleTexts({
        {"update_title", "正在更新启动器"},
        {"status_starting", "启动中..."},
        {"status_updating", "正在更新..."},
        {"status_updating_prefix", "更新中: "},
        {"status_update_failed", "更新失败"},
        {"update_alert_txt_title", "提示"},
        {"update_alert_btn_confirm", "确定"},
        {"update_alert_msg_failed", "更新失败，请稍后重试。"},
        {"update_alert_msg_network_failed", "更新失败，请检查网络环境后重试。"},
    });
}

TEST(KXUpdateSkin, DialogsOpenAtTheirDesignSizes)
{
    // The table above lists no button for update_dialog, so the client size and the saved
    // screenshot are the main checks here.
    ExpectDialogOpens("update_dialog", {1920, 1080}, {360, 128}, "KXUpdate_update_dialog.png");
    ExpectDialogOpens("update_alert", {1920, 1080}, {323, 181}, "KXUpdate_update_alert.png");
}

} // namespace
