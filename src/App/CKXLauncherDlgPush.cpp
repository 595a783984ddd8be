/*
 * Sends the launcher's state to the web page as a message type plus text, usually compact JSON.
 * Single messages go through SendJsonToJS, which ends in PushToPage; progress resets take the
 * direct route of PushProgressNow instead. SeedJSInitData gives the page its first full set of
 * data, and the other senders then keep it current. Without a web view the messages are dropped,
 * not queued, so a page created later needs the seed.
 */
#include "App/CKXLauncherDlg.h"

#include "App/KXLauncherDlgUtil.h"
#include "Shell/KXCommandLineManager.h"
#include "cef/CVTWebClient.h"
#include "common/KXLog.h"
#include "dataCenter/SystemInfoCache.h"

// The main window writes under one file name, whichever of its files holds the line.
#define KX_LOG_SOURCE "App\\CKXLauncherDlg"

using namespace KXLauncherDlgUtil;

bool CKXLauncherDlg::HasPage() const
{
    return m_webview != nullptr;
}

void CKXLauncherDlg::PushToPage(const std::string& type, const std::string& text)
{
    if (m_webview)
        m_webview->sendMessageToJS(type, text);
}

void CKXLauncherDlg::PushProgressNow(const std::string& appkey, const std::string& text)
{
    if (!m_webview)
        return;
    // The old entry for this game is cleared before the new text is cached, and the flush comes
    // last so that it finds the new text.
    VTJsBridgeHelper& bridge = m_webview->Bridge();
    bridge.ClearCoalesceKey("gameProgress", appkey);
    bridge.UpdateCoalesceCache("gameProgress", appkey, text);
    m_webview->FlushCoalescedNow("gameProgress", appkey);
}

void CKXLauncherDlg::SendJsonToJS(const std::string& type, const Json::Value& value)
{
    if (!HasPage())
        return;
    // Null, {} and [] all go out as an empty string, while 0 and false are not empty here and go
    // out as JSON.
    const bool empty = value.isNull() || ((value.isArray() || value.isObject()) && value.empty());
    PushToPage(type, empty ? std::string() : CVTWebClient::CompactJson(value));
}

void CKXLauncherDlg::SendUpdateSelectGameToJS(const std::string& appkey)
{
    Json::Value v(Json::objectValue);
    v["appkey"] = appkey;
    SendJsonToJS("updateSelectGame", v);
}

void CKXLauncherDlg::SendTipsToJS(const std::string& key)
{
    Json::Value v(Json::objectValue);
    v["tips_key"] = "tips." + key;
    SendJsonToJS("tips", v);
}

void CKXLauncherDlg::ShowPageAlert(const std::string& type)
{
    Json::Value v(Json::objectValue);
    v["type"] = type;
    SendJsonToJS("ShowAlert", v);
}

void CKXLauncherDlg::SendMyGameListToJS()
{
    SendJsonToJS("mygamelist", Center().GetMyGameList());
}

void CKXLauncherDlg::SendDownloadSpeedToJS(const std::string& appkey, int64_t speed)
{
    if (appkey.empty() || speed < 1)
        return;
    Json::Value v(Json::objectValue);
    v["appkey"] = appkey;
    v["speed"] = static_cast<Json::Int64>(speed);
    SendJsonToJS("downloadSpeed", v);
}

void CKXLauncherDlg::SendGameProgressToJS(const std::string& appkey, int64_t step, int64_t total)
{
    if (appkey.empty())
        return;
    Json::Value v(Json::objectValue);
    v["appkey"] = appkey;
    v["step"] = static_cast<Json::Int64>(step);
    v["total"] = static_cast<Json::Int64>(total);
    SendJsonToJS("gameProgress", v);
}

// Despite the name no stored progress is read: the page gets 0 of 1, a bar back at its start. The
// total of 1 avoids sending 0 of 0.
void CKXLauncherDlg::SendCachedGameProgressToJS(const std::string& appkey)
{
    if (appkey.empty())
        return;
    Json::Value v(Json::objectValue);
    v["appkey"] = appkey;
    v["step"] = static_cast<Json::Int64>(0);
    v["total"] = static_cast<Json::Int64>(1);
    if (HasPage())
        PushProgressNow(appkey, CVTWebClient::CompactJson(v));
}

// The page hears of the selection only when Center accepts it; on false nothing is sent.
bool CKXLauncherDlg::SelectGame(const std::wstring& appkey)
{
    if (!Center().SetCurrentSelectedGame(appkey))
        return false;
    SendUpdateSelectGameToJS(U(appkey));
    return true;
}

void CKXLauncherDlg::SeedJSInitData()
{
    if (!HasPage()) {
        KX_LOG_WARN("SeedJSInitData skip m_webview null");
        return;
    }
    const std::wstring game = CKXCommandLineManager::GetInstance().GetGameValue(
        Center().GetCurrentSelectedGame().c_str());
    KX_LOG_INFO("SeedJSInitData begin selectedGame=%s jsBridgeReady=%d", U(game).c_str(),
                m_webview && m_webview->IsJsReady() ? 1 : 0);
    // The selection goes out before the lists. The lists use PushToPage directly, so an empty list
    // does not turn into the empty string that SendJsonToJS would send.
    SelectGame(game);
    PushToPage("gamelist", CVTWebClient::CompactJson(Center().GetGameList()));
    PushToPage("mygamelist", CVTWebClient::CompactJson(Center().GetMyGameList()));
    PushToPage("initSysDiskList", CSystemInfoCache::Instance().BuildDiskListJson());
    PushToPage("launcherOptions", CVTWebClient::CompactJson(Center().GetLauncherOptions()));
    PushToPage("computerinfo", CSystemInfoCache::Instance().BuildComputerInfoJson());
}
