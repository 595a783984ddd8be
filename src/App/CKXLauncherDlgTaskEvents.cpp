/*
 * Turns the engine's task messages into changes of a game's stored fields, messages to the page
 * and analytics events. OnTaskEvent picks a handler by id range and parses the payload. The
 * handlers mostly follow one pattern: set fields such as gameStatus, progressType and pause, send
 * the game list, and report the event. The fields must be set before SendMyGameListToJS, because
 * the list is read at that moment. The bool results tell whether the event was taken, and
 * OnTaskEvent does not use them. An event without an appkey changes no game's status.
 */
#include "App/CKXLauncherDlg.h"

#include "App/KXLauncherDlgUtil.h"
#include "Config/KXBiMonitor.h"
#include "Engine/impl/KXTaskEventId.h"
#include "Engine/impl/KXTaskNotifier.h"
#include "cef/CVTWebClient.h"

using namespace KXLauncherDlgUtil;

namespace {

// The status a refused or failed task gives back; 100 when the event carries none.
int PreviousStatus(const Json::Value& json)
{
    // A payload that is null or not an object also gives 100, the status a finished install gets.
    return json.isObject() && json.isMember("previousGameStatus") ? JInt(json, "previousGameStatus") : 100;
}

// Gives a null value for null, empty or malformed text, so callers need no error path; a payload
// that is the JSON literal null looks the same to them.
Json::Value ParseOrNull(const char* text)
{
    Json::Value value;
    if (!text || !*text)
        return value;
    Json::CharReaderBuilder builder;
    // Nesting deeper than 64 levels makes jsoncpp throw instead of returning false, which is why
    // the parse sits in a try block.
    builder["stackLimit"] = 64;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    const size_t size = strlen(text);
    try {
        if (!reader->parse(text, text + size, &value, &errors))
            return Json::Value();
    } catch (const std::exception&) {
        return Json::Value();
    }
    return value;
}

} // namespace

LRESULT CKXLauncherDlg::OnTaskEvent(UINT id, WPARAM wParam, LPARAM lParam)
{
    const std::string appkey = AppkeyFromTaskEvent(wParam);
    const char* text = reinterpret_cast<const char*>(lParam);
    if (id == KXTaskEventId::LauncherUpdateNeeded) {
        ShowLauncherNeedUpdate();
        return 0;
    }
    // The ranges leave gaps: 0x4B0D, 0x4B1E, 0x4B26, 0x4B2B and 0x4B33 match none of them and,
    // like ids outside the block, go to OnTaskStateEvent with the raw text. The two ranges from
    // 0x4B2C to 0x4B37 are resource events, which CVTLoadingDlg shows; here they are parsed and
    // dropped.
    if (id >= 0x4B03 && id <= 0x4B0C)
        OnInstallTaskEvent(id, appkey, ParseOrNull(text));
    else if (id >= 0x4B0E && id <= 0x4B1D)
        OnUpdateTaskEvent(id, appkey, ParseOrNull(text));
    else if (id >= 0x4B1F && id <= 0x4B25)
        OnRepairTaskEvent(id, appkey, ParseOrNull(text));
    else if (id >= 0x4B27 && id <= 0x4B2A)
        OnUninstallTaskEvent(id, appkey, ParseOrNull(text));
    else if ((id >= 0x4B2C && id <= 0x4B32) || (id >= 0x4B34 && id <= 0x4B37))
        ParseOrNull(text);
    else
        OnTaskStateEvent(id, appkey, text);
    return 0;
}

// Resets the unzip counters to 0 of 1 rather than moving them on. Nothing is sent from here, so
// callers follow it with SendMyGameListToJS.
void CKXLauncherDlg::UpdateUnzipProgress(const std::string& appkey)
{
    if (appkey.empty())
        return;
    Center().SetInt64Field(W(appkey), L"unzipStep", 0);
    Center().SetInt64Field(W(appkey), L"unzipTotal", 1);
}

void CKXLauncherDlg::ReportGameBiEvent(const std::string& name, const std::string& appkey)
{
    Json::Value v(Json::objectValue);
    v["appkey"] = appkey;
    v["deviceID"] = GameString(appkey, "deviceid_h1602965840");
    PostBiEvent(name, CVTWebClient::CompactJson(v));
}

void CKXLauncherDlg::PostBiEvent(const std::string& name, const std::string& data)
{
    CKXBiMonitor::GetInstance().PostEvent(W(name), W(data));
}

bool CKXLauncherDlg::OnInstallTaskEvent(UINT id, const std::string& key, const Json::Value& json)
{
    if (key.empty())
        return false;
    switch (id) {
    case KXTaskEventId::InstallStarted:
        SetGameInt(key, "gameStatus", 6, false);
        SetGameInt(key, "progressType", 2, false);
        UpdateUnzipProgress(key);
        SendMyGameListToJS();
        ReportGameBiEvent("KX_GameInstalling", key);
        break;
    case KXTaskEventId::InstallVersions: {
        const std::string server = JStr(json, "serverVersion");
        // An install has no older version to keep, so the server's version becomes both the
        // current and the new one; without it both stay as they were.
        if (!server.empty()) {
            SetGameString(key, "newVersion", server, false);
            SetGameString(key, "curVersion", server, false);
        }
        SendMyGameListToJS();
        break;
    }
    case KXTaskEventId::InstallChecking:
        SetGameInt(key, "gameStatus", 6, false);
        SendMyGameListToJS();
        break;
    case KXTaskEventId::InstallDownloading:
    case 0x4B07:
        break;
    case KXTaskEventId::InstallDownloadProgress:
        SendGameProgressToJS(key, JInt64(json, "bytesDone"), JInt64(json, "bytesTotal"));
        SendDownloadSpeedToJS(key, JInt64(json, "speedBps"));
        break;
    case KXTaskEventId::InstallPackageProgress: {
        const int64_t total = JInt64(json, "packageTotal");
        // A total of 0 or less is skipped, so no zero total is stored. For 3 of 5 packages the
        // list carries unzipStep 3 and unzipTotal 5.
        if (total > 0) {
            Center().SetInt64Field(W(key), L"unzipStep", JInt64(json, "packageDone"));
            Center().SetInt64Field(W(key), L"unzipTotal", total);
            SendMyGameListToJS();
        }
        break;
    }
    case KXTaskEventId::InstallDone: {
        SetGameInt(key, "gameStatus", 100, true);
        SetGameInt(key, "progressType", 0, false);
        // InstallVersions stored this version with false as the last argument; once the install is
        // done it is stored again with true. A dash counts as no version and is not written back.
        const std::string cur = GameString(key, "curVersion");
        if (!cur.empty() && cur != "-")
            SetGameString(key, "curVersion", cur, true);
        UpdateUnzipProgress(key);
        SendCachedGameProgressToJS(key);
        SendMyGameListToJS();
        ReportGameBiEvent("KX_GameInstalled", key);
        SendJsonToJS("installGameSuccess", Json::Value());
        break;
    }
    // A failed install falls back to gameStatus 2, the same as a game whose executable is missing
    // at startup. An aborted one keeps 6 with pause set to 1, so it stays an install, only paused.
    case KXTaskEventId::InstallFailed:
        SetGameInt(key, "gameStatus", 2, true);
        SetGameInt(key, "progressType", 0, true);
        UpdateUnzipProgress(key);
        SendCachedGameProgressToJS(key);
        SendMyGameListToJS();
        SendJsonToJS("installGameFailed", Json::Value());
        ReportGameBiEvent("KX_GameInstallFail", key);
        break;
    case KXTaskEventId::InstallAborted:
        SetGameInt(key, "gameStatus", 6, false);
        SetGameInt(key, "progressType", 0, false);
        SetGameInt(key, "pause", 1, false);
        UpdateUnzipProgress(key);
        SendCachedGameProgressToJS(key);
        SendMyGameListToJS();
        ReportGameBiEvent("KX_GameInstallPause", key);
        break;
    default:
        return false;
    }
    return true;
}

bool CKXLauncherDlg::OnUpdateTaskEvent(UINT id, const std::string& key, const Json::Value& json)
{
    if (key.empty())
        return false;
    auto step = [&](int progressType) {
        SetGameInt(key, "progressType", progressType, false);
        SetGameInt(key, "gameStatus", 5, false);
        SendMyGameListToJS();
    };
    switch (id) {
    case KXTaskEventId::UpdateCheckQueued:
    case KXTaskEventId::UpdateCheckStarted:
        SendCachedGameProgressToJS(key);
        SetGameInt(key, "gameStatus", id == KXTaskEventId::UpdateCheckQueued ? 13 : 4, false);
        SendMyGameListToJS();
        break;
    case KXTaskEventId::UpdateCheckResult:
        // A needed update gives 12 when autoUpdate is 1 and 8 otherwise; if none is needed the
        // game goes to 100. With needed 1 and autoUpdate 0 it ends at 8, the status a failed
        // update also leaves.
        if (JInt64(json, "needed") != 0)
            SetGameInt(key, "gameStatus", JInt64(json, "autoUpdate") == 1 ? 12 : 8, false);
        else
            SetGameInt(key, "gameStatus", 100, false);
        SendMyGameListToJS();
        break;
    case KXTaskEventId::PatchUpdateStarted:
        SetGameInt(key, "gameStatus", 5, false);
        SetGameInt(key, "progressType", 0, false);
        SendMyGameListToJS();
        ReportGameBiEvent("KX_GameUpdateing", key);
        break;
    case KXTaskEventId::UpdateVersions: {
        const std::string from = JStr(json, "patchFrom");
        const std::string to = JStr(json, "patchTo");
        // The pair is taken whole or not at all, so that one version is not mixed with an older
        // value of the other.
        if (!from.empty() && !to.empty()) {
            SetGameString(key, "curVersion", from, false);
            SetGameString(key, "newVersion", to, false);
        }
        SendMyGameListToJS();
        break;
    }
    case KXTaskEventId::PatchChecking:
        step(7);
        break;
    case KXTaskEventId::PatchDownloading:
        SetGameInt(key, "progressType", 1, false);
        SendMyGameListToJS();
        break;
    case KXTaskEventId::UpdateDownloadProgress:
        // Without a known total the progress message is left out, but the speed is still sent.
        if (JInt64(json, "bytesTotal") > 0)
            SendGameProgressToJS(key, JInt64(json, "bytesDone"), JInt64(json, "bytesTotal"));
        SendDownloadSpeedToJS(key, JInt64(json, "speedBps"));
        break;
    case KXTaskEventId::PatchUnzipping:
    case KXTaskEventId::PatchApplying:
    case KXTaskEventId::PatchCopying:
        // The stage follows from the distance between ids: PatchUnzipping gives 4, and ids one and
        // two above it give 5 and 6. The three ids must stay consecutive in this order, or the
        // page gets another progressType.
        step(4 + static_cast<int>(id - KXTaskEventId::PatchUnzipping));
        SendGameProgressToJS(key, 0, 1);
        break;
    case KXTaskEventId::FullUpdateStarted:
        step(8);
        ReportGameBiEvent("KX_GameUpdateing", key);
        break;
    case KXTaskEventId::UpdateFileProgress:
        SendGameProgressToJS(key, JInt64(json, "current"), JInt64(json, "total"));
        break;
    case KXTaskEventId::UpdateDone: {
        // Relies on newVersion having been stored earlier, for example by UpdateVersions; it now
        // becomes curVersion. An empty value or a dash leaves curVersion alone.
        const std::string next = GameString(key, "newVersion");
        if (!next.empty() && next != "-")
            SetGameString(key, "curVersion", next, true);
        SetGameInt(key, "gameStatus", 100, false);
        SetGameInt(key, "progressType", 0, false);
        SendCachedGameProgressToJS(key);
        SendMyGameListToJS();
        ReportGameBiEvent("KX_GameUpdateed", key);
        break;
    }
    case KXTaskEventId::UpdateFailed:
        // Back to 8, the status of a known update that does not start by itself, so the game still
        // counts as needing it.
        SetGameInt(key, "gameStatus", 8, false);
        SetGameInt(key, "progressType", 0, false);
        SendCachedGameProgressToJS(key);
        SendMyGameListToJS();
        ReportGameBiEvent("KX_GameUpdatefail", key);
        ShowPageAlert("game_update_fail");
        break;
    case KXTaskEventId::UpdateAborted:
        SetGameInt(key, "gameStatus", 5, false);
        SetGameInt(key, "progressType", 0, false);
        // Only pause sets an aborted update apart from a running one here, as both have gameStatus
        // 5.
        SetGameInt(key, "pause", 1, false);
        SendCachedGameProgressToJS(key);
        SendMyGameListToJS();
        ReportGameBiEvent("KX_GameUpdatePause", key);
        break;
    default:
        return false;
    }
    return true;
}

bool CKXLauncherDlg::OnRepairTaskEvent(UINT id, const std::string& key, const Json::Value& json)
{
    if (key.empty())
        return false;
    switch (id) {
    case KXTaskEventId::RepairStarted:
        SetGameInt(key, "gameStatus", 7, false);
        SetGameInt(key, "progressType", 0, false);
        SendMyGameListToJS();
        ReportGameBiEvent("KX_GameRepairing", key);
        break;
    case KXTaskEventId::RepairVersions: {
        const std::string local = JStr(json, "localVersion");
        const std::string server = JStr(json, "serverVersion");
        // Each version is taken on its own, unlike in UpdateVersions: a payload with only
        // serverVersion still changes newVersion.
        if (!local.empty())
            SetGameString(key, "curVersion", local, false);
        if (!server.empty())
            SetGameString(key, "newVersion", server, false);
        SendMyGameListToJS();
        break;
    }
    case KXTaskEventId::RepairFileProgress:
        SendGameProgressToJS(key, JInt64(json, "current"), JInt64(json, "total"));
        break;
    case KXTaskEventId::RepairSpeed:
        SendDownloadSpeedToJS(key, JInt64(json, "speedBps"));
        break;
    case KXTaskEventId::RepairDone: {
        const std::string next = GameString(key, "newVersion");
        if (!next.empty() && next != "-")
            SetGameString(key, "curVersion", next, true);
        SetGameInt(key, "gameStatus", 100, true);
        SendCachedGameProgressToJS(key);
        SendMyGameListToJS();
        ReportGameBiEvent("KX_GameRepaired", key);
        break;
    }
    case KXTaskEventId::RepairFailed: {
        // The detail game_running says nothing about damage. It takes the path after this block,
        // which shows no alert and reports no failure.
        if (JStr(json, "detail") != "game_running") {
            // The files are still damaged: the game keeps asking for a repair, and the
            // page hears that it failed.
            SetGameInt(key, "gameStatus", 7, true);
            SetGameInt(key, "pause", 1, false);
            SetGameInt(key, "progressType", 0, false);
            SendCachedGameProgressToJS(key);
            SendMyGameListToJS();
            ReportGameBiEvent("KX_GameRepairfail", key);
            ShowPageAlert("game_repair_fail");
            break;
        }
        // When a running process is found and registered, the status is left to
        // RegisterGameRunningIfPresent. A game that may be open more than once skips that lookup
        // through the short circuit and, as when no process is found, gets back its status from
        // before the repair.
        const bool registered = !Center().IsMultiOpen(W(key)) && RegisterGameRunningIfPresent(key);
        if (!registered) {
            SetGameInt(key, "gameStatus", PreviousStatus(json), false);
            SendMyGameListToJS();
        }
        SendCachedGameProgressToJS(key);
        break;
    }
    case KXTaskEventId::RepairAborted:
        // The game keeps 7, so an aborted repair still stands as a repair, only paused. It is
        // reported under the same event name as a failed one.
        SetGameInt(key, "gameStatus", 7, false);
        SetGameInt(key, "progressType", 0, false);
        SetGameInt(key, "pause", 1, false);
        SendCachedGameProgressToJS(key);
        SendMyGameListToJS();
        ReportGameBiEvent("KX_GameRepairfail", key);
        break;
    default:
        return false;
    }
    return true;
}

bool CKXLauncherDlg::OnUninstallTaskEvent(UINT id, const std::string& key, const Json::Value& json)
{
    if (key.empty())
        return false;
    switch (id) {
    case KXTaskEventId::UninstallStarted:
        SetGameInt(key, "gameStatus", 9, false);
        SendMyGameListToJS();
        SendGameProgressToJS(key, 0, 1);
        break;
    case KXTaskEventId::UninstallProgress:
        SendGameProgressToJS(key, JInt64(json, "current"), JInt64(json, "total"));
        break;
    case KXTaskEventId::UninstallRefused: {
        // UninstallStarted has set 9, so a refusal must put back the status from the payload, or
        // 100 without one; otherwise the game would stay at 9.
        SetGameInt(key, "gameStatus", PreviousStatus(json), false);
        SendMyGameListToJS();
        SendCachedGameProgressToJS(key);
        ShowPageAlert("game_running_cannot_uninstall");
        break;
    }
    case KXTaskEventId::UninstallDone: {
        if (JStr(json, "result") == "files_left") {
            // The game's files are still there: it stays in my games as it was.
            SetGameInt(key, "gameStatus", PreviousStatus(json), false);
            SendMyGameListToJS();
            SendCachedGameProgressToJS(key);
            ShowPageAlert("game_uninstall_fail");
            break;
        }
        // No field is changed on this path: the list is sent as Center holds it by now, and only
        // then does the page hear of the success.
        SendMyGameListToJS();
        SendCachedGameProgressToJS(key);
        Json::Value v(Json::objectValue);
        v["game"] = key;
        SendJsonToJS("uninstallGameSuccess", v);
        break;
    }
    default:
        return false;
    }
    return true;
}

// Text that is present but cannot be parsed stops the event, while null or empty text goes on with
// a null json. That is enough for GameRunningPrompt and ResourcesUpdated, which read nothing from
// it.
bool CKXLauncherDlg::OnTaskStateEvent(UINT id, const std::string& key, const char* text)
{
    Json::Value json;
    if (text && *text) {
        json = ParseOrNull(text);
        if (json.isNull())
            return false;
    }
    switch (id) {
    case KXTaskEventId::TaskCancelled: {
        if (key.empty())
            return true;
        const std::string event = JStr(json, "eventName");
        SendCachedGameProgressToJS(key);
        // A cancelled update check puts the game back to 100. Any other cancelled task, also one
        // without eventName, is marked as paused, but only the names tested below are reported.
        if (event == "DoInitGameUpdateAction")
            SetGameInt(key, "gameStatus", 100, false);
        else
            SetGameInt(key, "pause", 1, false);
        SendMyGameListToJS();
        if (event == "installGame")
            ReportGameBiEvent("KX_GameInstallPause", key);
        else if (event == "repairGame")
            ReportGameBiEvent("KX_GameRepairfail", key);
        else if (event == "doUpdateGameByPatch" || event == "doUpdateGameByFull" || event == "patchGame")
            ReportGameBiEvent("KX_GameUpdatePause", key);
        return true;
    }
    case KXTaskEventId::GameRunningPrompt:
        ShowPageAlert("game_is_running");
        return true;
    case KXTaskEventId::ResourcesUpdated:
        // The catalog is reloaded first so that the preorder check and the game list work on the
        // new data. The list is pushed before the page is told to reload.
        Center().ReloadCatalog();
        funcCheckPreorderReleasedAndEnqueueInstall();
        if (HasPage()) {
            PushToPage("gamelist", CVTWebClient::CompactJson(Center().GetGameList()));
            if (m_webview)
                m_webview->Reload();
        }
        PostBiEvent("KX_ResUpdateed", "{\"type\":\"game\"}");
        return true;
    default:
        return false;
    }
}
