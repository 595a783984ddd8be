#include "App/CKXLauncherDlg.h"

#include "App/KXLauncherDlgUtil.h"
#include "Engine/impl/KXGameUninstallImpl.h"
#include "Engine/impl/KXTaskHelper.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXSafeName.h"

// The main window writes under one file name, whichever of its files holds the line.
#define KX_LOG_SOURCE "MsgHandler\\CKXLauncherDlg"

using KXEngine::KXEngineResult;

using namespace KXLauncherDlgUtil;

void CKXLauncherDlg::EnqueueGameUpdateTask(const std::string& key, bool autoUpdate)
{
    if (key.empty())
        return;
    const Json::Value entry = Center().GetMyGameEntry(W(key));
    if (!EnqueueTask({"DoGameUpdateAction", key, JStr(entry, "gameName"), JStr(entry, "installPath"),
                      JInt(entry, "createShortcut"), autoUpdate ? 1 : 0, -1}))
        return;
    SetGameInt(key, "gameStatus", 12, false);
    SendMyGameListToJS();
}

void CKXLauncherDlg::EnqueueInitGameUpdateTask(const std::string& key, bool autoUpdate)
{
    if (key.empty())
        return;
    const Json::Value entry = Center().GetMyGameEntry(W(key));
    KXTask task;
    task.eventName = "DoInitGameUpdateAction";
    task.appkey = key;
    task.gameName = JStr(entry, "gameName");
    task.installPath = JStr(entry, "installPath");
    task.createShortcut = JInt(entry, "createShortcut");
    task.autoUpdate = autoUpdate ? 1 : 0;
    task.updateType = Center().GetUpdateType(W(key));
    const bool added = AddInitTaskToLayer(task);
    KX_LOG_INFO("EnqueueInitGameUpdateTask appkey=%s autoUpdate=%d added=%d", key.c_str(), autoUpdate ? 1 : 0,
                added ? 1 : 0);
}

void CKXLauncherDlg::EnqueueRepairTask(const std::string& key)
{
    if (!IsKnownAppkey(key))
        return;
    const Json::Value entry = Center().GetMyGameEntry(W(key));
    const int previous = GameInt(key, "gameStatus", 100);
    SetGameInt(key, "pause", 0, false);
    SetGameInt(key, "gameStatus", 11, false);
    SendMyGameListToJS();
    EnqueueTask({"repairGame", key, JStr(entry, "gameName"), JStr(entry, "installPath"), 1, JInt(entry, "autoUpdate"),
                 previous});
}

bool CKXLauncherDlg::FillUpdateTaskFromMyGame(const std::string& key, KXTask& task)
{
    if (key.empty())
        return false;
    const std::string installPath = JStr(Center().GetMyGameEntry(W(key)), "installPath");
    if (installPath.empty())
        return false;
    task.appkey = key;
    task.installPath = installPath;
    task.updateType = Center().GetUpdateType(W(key));
    return true;
}

void CKXLauncherDlg::funcUninstallGame(const Json::Value& params)
{
    const std::string key = JStr(params, "game");
    if (key.empty()) {
        KX_LOG_WARN("funcUninstallGame empty appkey");
        return;
    }
    if (!IsDecimalAppKey(key)) {
        KX_LOG_WARN("funcUninstallGame refused appkey=%s", key.c_str());
        return;
    }
    const GameClaim claim(*this, key, true);
    if (!claim) {
        KX_LOG_WARN("funcUninstallGame refused busy appkey=%s status=%d", key.c_str(), GameInt(key, "gameStatus", 0));
        return;
    }
    ReportGameBiEvent("KX_GameUnInstall", key);
    KXGameUninstallImpl impl;
    impl.appkey = W(key);
    impl.notifyWindow = m_hwnd;
    impl.params = params;
    impl.isGameRunning = [this](const std::wstring& appkey) { return IsGameProcessRunning(appkey); };
    impl.previousGameStatus = GameInt(key, "gameStatus", 100);
    const KXEngineResult result = impl.Run();
    if (result != KXEngineResult::Success)
        KX_LOG_WARN("funcUninstallGame result=%s appkey=%s", KXEngine::KXEngineResultName(result), key.c_str());
}

bool CKXLauncherDlg::IsGameProcessRunning(const std::wstring& appkey)
{
    std::wstring runBin;
    if (!Center().TryResolveGameRunBin(appkey, runBin, false))
        return false;
    return FindRunningProcessIds(StripCommandArguments(runBin));
}

std::wstring CKXLauncherDlg::ResolveCacheDir(const std::wstring& base, const std::string& rest)
{
    if (rest.empty() || (rest[0] != '/' && rest[0] != '\\'))
        return {};
    // One separator joins the text to its base; what follows must name a folder strictly
    // below it, so no component may be empty (that would name the base or climb nowhere).
    const std::wstring root = TrimTrailingSeparators(NormalizePath(base));
    const std::wstring tail = TrimTrailingSeparators(W(rest.substr(1)));
    std::wstring full;
    if (root.empty() || !SafeJoinPath(root, tail, full))
        return {};
    return full;
}

void CKXLauncherDlg::funcClearCache(const std::string& key, const std::string& cacheDir)
{
    if (cacheDir.size() < 4)
        return;
    const std::string prefix = cacheDir.substr(0, 4);
    std::wstring base;
    if (prefix == "temp") {
        base = GetTempDirectory();
    } else if (prefix == "game") {
        if (!IsKnownAppkey(key))
            return;
        base = W(GameString(key, "installPath"));
        if (base.empty())
            return;
    } else {
        return;
    }
    const std::wstring path = ResolveCacheDir(base, cacheDir.substr(4));
    if (path.empty()) {
        KX_LOG_WARN("clearCache refused appkey=%s cacheDir=%s", key.c_str(), cacheDir.c_str());
        return;
    }
    // The OS would follow a link on the way to the folder; every step must be a real folder.
    const std::wstring root = TrimTrailingSeparators(NormalizePath(base));
    const KXFolderWalk walk = WalkRealFolders(root, path.substr(root.size() + 1));
    if (walk == KXFolderWalk::kBlocked) {
        KX_LOG_WARN("clearCache refused link or file on the way appkey=%s cacheDir=%s absPath=%s", key.c_str(),
                    cacheDir.c_str(), U(path).c_str());
        return;
    }
    KX_LOG_INFO("clearCache appkey=%s cacheDir=%s absPath=%s", key.c_str(), cacheDir.c_str(), U(path).c_str());
    if (walk == KXFolderWalk::kFolder && !DeleteDirectoryIfExists(path)) {
        KX_LOG_WARN("clearCache delete failed absPath=%s", U(path).c_str());
        return;
    }
    PushToPage("clearCacheSuccess", "{}");
}

void CKXLauncherDlg::ClearLauncherCache()
{
    if (Tasks().IsBusy()) {
        KX_LOG_WARN("ClearLauncherCache refused while tasks run");
        return;
    }
    // The folders are the engine's work folders (temp_launcher_res the silent resource
    // update's, with its backup): their work locks are held for the whole clear, so no
    // engine work runs while they go and none starts meanwhile.
    std::unique_lock<KXWorkLock> resources(g_resourceWorkLock, std::try_to_lock);
    std::unique_lock<KXWorkLock> launcher(g_launcherCheckLock, std::try_to_lock);
    std::unique_lock<KXWorkLock> games(g_gameWorkLock, std::try_to_lock);
    if (!resources.owns_lock() || !launcher.owns_lock() || !games.owns_lock()) {
        KX_LOG_WARN("ClearLauncherCache refused while engine work runs resources=%d launcher=%d games=%d",
                    resources.owns_lock() ? 0 : 1, launcher.owns_lock() ? 0 : 1, games.owns_lock() ? 0 : 1);
        return;
    }
    for (const wchar_t* dir :
         {L"cache", L"temp_download", L"temp_launcher", L"temp_game_install", L"temp_launcher_res"})
        DeleteDirectoryIfExists(dir);
    PushToPage("clearCacheSuccess", "{}");
}
