#include "App/CKXLauncherDlg.h"

#include "App/KXLauncherDlgUtil.h"
#include "common/KXLog.h"
#include "common/KXSafeName.h"

// The main window writes under one file name, whichever of its files holds the line.
#define KX_LOG_SOURCE "App\\CKXLauncherDlg"

using namespace KXLauncherDlgUtil;

int CKXLauncherDlg::GameInt(const std::string& appkey, const char* key, int fallback)
{
    int value = fallback;
    if (!Center().GetIntField(W(appkey), W(key), value))
        return fallback;
    return value;
}

std::string CKXLauncherDlg::GameString(const std::string& appkey, const char* key)
{
    std::wstring value;
    if (!Center().GetStringField(W(appkey), W(key), value))
        return {};
    return U(value);
}

void CKXLauncherDlg::SetGameInt(const std::string& appkey, const char* key, int value, bool persist)
{
    Center().SetIntField(W(appkey), W(key), value, persist);
}

void CKXLauncherDlg::SetGameString(const std::string& appkey, const char* key, const std::string& value, bool persist)
{
    Center().SetStringField(W(appkey), W(key), W(value), persist);
}

bool CKXLauncherDlg::IsKnownAppkey(const std::string& appkey) const
{
    if (!IsDecimalAppKey(appkey))
        return false;
    const Json::Value entry = Center().GetCatalogEntry(W(appkey));
    return entry.isObject() && !entry.empty();
}

bool CKXLauncherDlg::IsWorkingStatus(int status)
{
    switch (static_cast<KXGameStatus>(status)) {
    case KXGameStatus::UpdateChecking:
    case KXGameStatus::Updating:
    case KXGameStatus::Installing:
    case KXGameStatus::Repairing:
    case KXGameStatus::Uninstalling:
    case KXGameStatus::InstallQueued:
    case KXGameStatus::RepairQueued:
    case KXGameStatus::UpdateQueued:
    case KXGameStatus::UpdateCheckQueued:
        return true;
    default:
        return false;
    }
}

bool CKXLauncherDlg::IsBusyStatus(int status, int pause)
{
    // A paused game's task was dropped or stopped: the page offers to go on with it. An
    // uninstall is never paused.
    if (status == static_cast<int>(KXGameStatus::Uninstalling))
        return true;
    return IsWorkingStatus(status) && pause == 0;
}

bool CKXLauncherDlg::IsGameBusy(const std::string& appkey)
{
    return IsBusyStatus(GameInt(appkey, "gameStatus", 100), GameInt(appkey, "pause", 0));
}

CKXLauncherDlg::GameClaim::GameClaim(CKXLauncherDlg& dlg, const std::string& appkey, bool exclusive)
    : m_dlg(dlg), m_appkey(appkey)
{
    std::lock_guard<std::mutex> lock(dlg.m_claimLock);
    if (dlg.m_claimed.count(appkey) || dlg.IsGameBusy(appkey))
        return;
    m_held = true;
    m_inserted = exclusive;
    if (exclusive)
        dlg.m_claimed.insert(appkey);
}

CKXLauncherDlg::GameClaim::~GameClaim()
{
    if (!m_inserted)
        return;
    std::lock_guard<std::mutex> lock(m_dlg.m_claimLock);
    m_dlg.m_claimed.erase(m_appkey);
}

void CKXLauncherDlg::SettleStoredGameStates()
{
    // Working and queued states live in memory while their task runs. One read back from
    // the registry belongs to a task that a restart (or a failure) left behind: the game
    // is shown paused, so the page offers to go on, and a broken uninstall needs a repair.
    for (const std::wstring& wkey : Center().GetMyGameAppkeys()) {
        const std::string key = U(wkey);
        const int status = GameInt(key, "gameStatus", 0);
        if (!IsWorkingStatus(status))
            continue;
        const int shown = status == static_cast<int>(KXGameStatus::Uninstalling)
                              ? static_cast<int>(KXGameStatus::Repairing)
                              : status;
        KX_LOG_INFO("stored game state without a task appkey=%s status=%d shown=%d paused", key.c_str(), status, shown);
        SetGameInt(key, "gameStatus", shown, false);
        SetGameInt(key, "pause", 1, false);
    }
}
