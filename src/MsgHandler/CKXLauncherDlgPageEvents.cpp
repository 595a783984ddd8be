#include "App/CKXLauncherDlg.h"

#include "App/KXLauncherDlgUtil.h"
#include "Config/KXAppInfo.h"
#include "Config/KXLauncherRegistry.h"
#include "Engine/impl/KXTaskHelper.h"
#include "Shell/KXProcessUtil.h"
#include "Shell/KXRunOnBoot.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "platform/shell/KXUri.h"

// The main window writes under one file name, whichever of its files holds the line.
#define KX_LOG_SOURCE "MsgHandler\\CKXLauncherDlg"

using namespace KXLauncherDlgUtil;

namespace {

// Every number the page sends is read as an int; one that is not is a broken message.
bool NumbersAreInts(const Json::Value& value)
{
    if (value.isNumeric())
        return value.isInt();
    if (value.isArray() || value.isObject()) {
        for (const Json::Value& member : value)
            if (!NumbersAreInts(member))
                return false;
    }
    return true;
}

} // namespace

bool CKXLauncherDlg::ParsePageText(const std::string& name, const std::string& text, Json::Value& json)
{
    json = Json::Value();
    if (name.empty() || name.size() > 128 || text.size() > kMaxPageTextBytes) {
        KX_LOG_WARN("page event refused event=%.64s nameLen=%u textLen=%u", name.c_str(),
                    static_cast<unsigned>(name.size()), static_cast<unsigned>(text.size()));
        return false;
    }
    if (text.empty())
        return true;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["stackLimit"] = 64;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(text.data(), text.data() + text.size(), &json, &errors);
    } catch (const std::exception&) {
        parsed = false; // nesting deeper than the limit
    }
    if (!parsed) {
        KX_LOG_WARN("page event refused malformed JSON event=%s textLen=%u", name.c_str(),
                    static_cast<unsigned>(text.size()));
        json = Json::Value();
        return false;
    }
    if (!NumbersAreInts(json)) {
        KX_LOG_WARN("page event refused number out of range event=%s textLen=%u", name.c_str(),
                    static_cast<unsigned>(text.size()));
        json = Json::Value();
        return false;
    }
    return true;
}

bool CKXLauncherDlg::HandleKxlJsEvent(const std::string& name, const Json::Value& json)
{
    if (DispatchKxlJsGameEvent(name, json) || DispatchKxlJsSettingsEvent(name, json) ||
        DispatchKxlJsAlertEvent(name, json) || DispatchKxlJsMiscEvent(name, json))
        return true;
    KX_LOG_WARN("HandleKxlJsEvent unknown event=%s", name.c_str());
    return false;
}

bool CKXLauncherDlg::DispatchKxlJsGameEvent(const std::string& name, const Json::Value& json)
{
    static const char* const kWork[] = {"preorderGame",      "installLocateGame", "relocateGame", "installGame",
                                        "resumeInstallGame", "uninstallGame",     "startGame"};
    for (const char* work : kWork)
        if (name == work) {
            BeginEWorkThread(name, json);
            return true;
        }
    const std::string game = JStr(json, "game");
    if (name == "startUpdateGame") {
        SetGameInt(game, "pause", 0, false);
        EnqueueGameUpdateTask(game, true);
    } else if (name == "checkUpdate") {
        EnqueueGameUpdateTask(game, GameInt(game, "autoUpdate", 0) != 0);
    } else if (name == "repairGame") {
        EnqueueRepairTask(game);
    } else if (name == "pauseGame") {
        if (!game.empty() && GameInt(game, "gameStatus", 0) == static_cast<int>(KXGameStatus::Uninstalling))
            KX_LOG_INFO("pauseGame ignored appkey=%s uninstalling", game.c_str());
        else
            PauseGame(game);
    } else {
        return false;
    }
    return true;
}

void CKXLauncherDlg::PauseGame(const std::string& appkey)
{
    // Pausing one game leaves the other games' tasks alone.
    if (appkey.empty())
        ClearAllTasks();
    else
        ClearTasksOf(appkey);
}

bool CKXLauncherDlg::DispatchKxlJsSettingsEvent(const std::string& name, const Json::Value& json)
{
    if (name == "changeInstallPath") {
        Json::Value v(Json::objectValue);
        v["dir"] = U(PickFolder());
        SendJsonToJS("changeInstallPath", v);
    } else if (name == "changeDefaultInstallPath") {
        BeginEWorkThread(name, json);
    } else if (name == "changeAutoUpdateStatus") {
        const std::string game = JStr(json, "game");
        SetGameInt(game, "autoUpdate", JInt(json, "autoUpdate"), true);
        SendMyGameListToJS();
    } else if (name == "changeRunOnBootStatus") {
        const bool enable = JInt(json, "RunOnBoot") == 1;
        CKXAppInfo& app = CKXAppInfo::GetInstance();
        if (!RunOnBoot(enable, NormalizePathOrModule(L""), app.GetBootAutoRunTaskName(), app.GetLauncherRegPath()) &&
            enable) {
            UpdateRunOnBoot(app.GetLauncherRegPath(), false);
            KX_LOG_ERROR("changeRunOnBootStatus: enable failed err=%s", U(GetRunOnBootLastError()).c_str());
        }
        SendJsonToJS("launcherOptions", Center().GetLauncherOptions());
    } else if (name == "changeCloseBehaviorStatus") {
        Center().SetLauncherOption(L"CloseBehavior", W(JStr(json, "CloseBehavior")));
        SendJsonToJS("launcherOptions", Center().GetLauncherOptions());
    } else if (name == "changeLanguageStatus") {
        Center().SetLanguage(W(JStr(json, "Language")));
        LoadPageUrl();
    } else if (name == "updateSelectGame") {
        Center().SetCurrentSelectedGame(W(JStr(json, "game")));
    } else {
        return false;
    }
    return true;
}

bool CKXLauncherDlg::DispatchKxlJsAlertEvent(const std::string& name, const Json::Value& json)
{
    const bool confirm = name == "confirmAlert";
    if (!confirm && name != "closeAlert" && name != "cancelAlert")
        return false;
    const std::string key = JStr(json, "key");
    if (key == "launcher_need_update") {
        if (confirm)
            LaunchKXUpdateAndExit();
        else
            ClearLauncherUpdatePending();
    } else if (key == "game_is_running") {
        KXEventHandle ev = confirm ? Tasks().GameKillEvent() : Tasks().GameKeepEvent();
        if (ev)
            ev->Set();
    } else if (key == "task_exit_confirm" && confirm) {
        ClearAllTasks();
        Tasks().SetForceShutdown(true);
        m_workStop->Set();
        EndMainDialog(IDOK);
    }
    return true;
}

bool CKXLauncherDlg::DispatchKxlJsMiscEvent(const std::string& name, const Json::Value& json)
{
    if (name == "openURL") {
        const std::string url = JStr(json, "url");
        if (KXIsWebUrl(url))
            ShellOpen(W(url).c_str());
    } else if (name == "openLogs") {
        ShellOpen(W(CurrentFolder()).c_str());
    } else if (name == "vueMethodsReady") {
        KX_LOG_INFO("vueMethodsReady");
        // The page listens now: a catalogue that could not be loaded is said, not left
        // as an empty library.
        if (!Center().CatalogLoaded()) {
            KX_LOG_WARN("vueMethodsReady the game list could not be loaded, alert shown");
            ShowPageAlert("game_list_load_failed");
        }
    } else if (name == "clearCache") {
        funcClearCache(JStr(json, "game"), JStr(json, "cacheDir"));
    } else if (name == "clearLauncherCache") {
        ClearLauncherCache();
    } else if (name == "createShortcut") {
        CreateGameShortcut(JStr(json, "game"), JStr(json, "gameName"), JStr(json, "gameIcon"));
        SendJsonToJS("createShortcutSuccess", Json::Value());
    } else if (name == "closeWindow") {
        ApplyCloseBehavior();
    } else if (name == "minimizeWindow") {
        ShowWindow(m_hwnd, SW_MINIMIZE);
    } else {
        return false;
    }
    return true;
}

void CKXLauncherDlg::funcChangeDefaultInstallPath()
{
    const std::wstring folder = PickFolder();
    if (folder.empty() || WorkStopping())
        return;
    Center().SetLauncherOption(L"defInstallPath", folder);
    SendJsonToJS("launcherOptions", Center().GetLauncherOptions());
}
