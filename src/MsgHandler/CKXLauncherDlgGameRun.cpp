#include "App/CKXLauncherDlg.h"

#include <unistd.h>

#include "App/KXLauncherDlgUtil.h"
#include "Config/KXRegValue.h"
#include "Engine/impl/KXTaskDispatch.h"
#include "Shell/KXMakeProgramExecutable.h"
#include "Shell/KXProcessUtil.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "dataCenter/GameMonitor.h"
#include "platform/process/KXCommandLineArgs.h"

// The main window writes under one file name, whichever of its files holds the line.
#define KX_LOG_SOURCE "MsgHandler\\CKXLauncherDlg"

using KXEngine::KXEngineResult;

using namespace KXLauncherDlgUtil;

bool CKXLauncherDlg::FindRunningProcessIds(const std::wstring& exe, std::vector<pid_t>* pids)
{
    if (exe.empty())
        return false;
    std::vector<pid_t> found;
    FindProcessIdsByImagePath(exe, found);
    if (found.empty())
        return false;
    if (pids)
        *pids = std::move(found);
    return true;
}

std::wstring CKXLauncherDlg::ResolveGameBinPath(const std::string& appkey, const std::wstring& bin)
{
    if (!bin.empty())
        return StripCommandArguments(bin);
    std::wstring runBin;
    if (!Center().TryResolveGameRunBin(W(appkey), runBin, false))
        return {};
    return StripCommandArguments(runBin);
}

std::wstring CKXLauncherDlg::ReadRegTextOrDefault(const std::wstring& keyPath, const std::wstring& name,
                                                  const std::wstring& defaultText)
{
    std::wstring text;
    if (ReadRegValue(keyPath, name, REG_SZ, text) || ReadRegValue(keyPath, name, REG_DWORD, text))
        return text;
    return defaultText;
}

bool CKXLauncherDlg::IsDlssOrRayTracingEnabled(const std::wstring& keyPath)
{
    if (keyPath.empty())
        return false;
    return ReadRegTextOrDefault(keyPath, L"UserSettingType_DLSS_h2296658573", L"0") == L"19" ||
           ReadRegTextOrDefault(keyPath, L"UserSettingType_RayTracing_h205829675", L"0") == L"19";
}

std::wstring CKXLauncherDlg::GetArgumentsAfterExe(const std::wstring& command, const std::wstring& exe)
{
    // The run command is joined by the command-line rules, its program quoted when it holds
    // a blank: the program is its first argument, not a prefix of its text.
    const std::vector<std::wstring> argv = KXSplitCommandLine(command);
    if (exe.empty() || argv.size() < 2 || !StrEqualsNoCase(ToNativeSeparators(argv[0]), ToNativeSeparators(exe)))
        return {};
    return KXJoinArguments(std::vector<std::wstring>(argv.begin() + 1, argv.end()));
}

void CKXLauncherDlg::funcStartGame(const std::string& key)
{
    const int status = GameInt(key, "gameStatus", 100);
    if (IsBusyStatus(status, GameInt(key, "pause", 0))) {
        KX_LOG_INFO("startGame blocked by update status appkey=%s status=%d", key.c_str(), status);
        return;
    }
    const bool multiOpen = Center().IsMultiOpen(W(key));
    // A second start of the same game while the first is on its way is the same start; no
    // start goes on beside an install or uninstall request of the game.
    const GameClaim claim(*this, key, !multiOpen);
    if (!claim) {
        KX_LOG_INFO("startGame already starting appkey=%s", key.c_str());
        return;
    }

    const std::wstring runBin = Center().GetGameRunBin(W(key));
    const std::wstring exe = StripCommandArguments(runBin);
    if (exe.empty() || !FileExists(exe)) {
        KX_LOG_INFO("game run bin is not exist %s", U(exe).c_str());
        ShowPageAlert("game_run_not_exist_fail");
        // Only this session forgets it: a drive that is away now may come back.
        SetGameInt(key, "gameStatus", 2, false);
        SendMyGameListToJS();
        return;
    }
    std::vector<pid_t> pids;
    if (!multiOpen && FindRunningProcessIds(exe, &pids)) {
        KX_LOG_INFO("game already running, bring to front. pid=%d", static_cast<int>(pids.front()));
        BringProcessWindowToFront(pids.front());
        SetGameInt(key, "gameStatus", 3, false);
        SendMyGameListToJS();
        CGameMonitor::Instance().RegisterPids(W(key), pids, exe);
        return;
    }
    if (status == 12 || status == 5) {
        KX_LOG_INFO("startGame blocked by update status appkey=%s status=%d", key.c_str(), status);
        return;
    }
    KXTask task;
    if (FillUpdateTaskFromMyGame(key, task)) {
        const int result = CheckNeedUpdateNoLock(task);
        if (WorkStopping()) {
            KX_LOG_INFO("startGame stopped, the launcher closes appkey=%s", key.c_str());
            return;
        }
        if (result == static_cast<int>(KXEngineResult::UpdateNeeded)) {
            KX_LOG_INFO("startGame enqueue update after no-lock check appkey=%s result=%s", key.c_str(),
                        KXEngine::KXEngineResultName(result));
            EnqueueGameUpdateTask(key, GameInt(key, "autoUpdate", 0) != 0);
            return;
        }
    }
    const std::wstring workDir = GetParentDirectory(NormalizePath(exe));
    std::wstring command = runBin;
    if (StrEqualsNoCase(W(key), L"2983570419362") && IsDlssOrRayTracingEnabled(Center().GetRegKey(W(key))))
        command += L" -force-d3d12";
    const std::wstring args = GetArgumentsAfterExe(command, exe);
    KX_LOG_INFO("game run exe=%s args=%s", U(exe).c_str(), U(args).c_str());
    // Packages made elsewhere may lose the execute bit on the way.
    if (access(U(exe).c_str(), X_OK) != 0) {
        const std::wstring root = GameString(key, "installPath").empty() ? workDir : W(GameString(key, "installPath"));
        const bool mended = KXMakeProgramExecutable(root, exe);
        KX_LOG_INFO("startGame program lacked the execute bit appkey=%s exe=%s mended=%d", key.c_str(), U(exe).c_str(),
                    mended ? 1 : 0);
    }
    pid_t pid = 0;
    if (!KXLaunchProcess(exe, args.empty() ? nullptr : args.c_str(), workDir.c_str(), &pid)) {
        KX_LOG_WARN("KXLaunchProcess failed appkey=%s lastError=%lu", key.c_str(), static_cast<unsigned long>(errno));
        ShowPageAlert("game_start_fail");
        SendMyGameListToJS();
        return;
    }
    if (!multiOpen) {
        SetGameInt(key, "gameStatus", 3, false);
        SendMyGameListToJS();
    }
    HideForGame();
    CGameMonitor::Instance().Register(W(key), pid, exe);
    KX_LOG_INFO("game started, monitor pid=%u appkey=%s", static_cast<unsigned>(pid), key.c_str());
}

bool CKXLauncherDlg::funcTryMonitorGameRunning(const std::string& key, const std::wstring& exe)
{
    if (GameInt(key, "gameStatus", 0) != 100) {
        KX_LOG_INFO("game not launch enabled, appkey=%s", key.c_str());
        return false;
    }
    if (exe.empty()) {
        KX_LOG_WARN("monitor exe path empty, appkey=%s", key.c_str());
        return false;
    }
    std::vector<pid_t> pids;
    if (!FindRunningProcessIds(exe, &pids))
        return false;
    KX_LOG_INFO("game running, appkey=%s, pid count=%u, exe=%s", key.c_str(), static_cast<unsigned>(pids.size()),
                U(exe).c_str());
    SetGameInt(key, "gameStatus", 3, false);
    SendMyGameListToJS();
    CGameMonitor::Instance().RegisterPids(W(key), pids, exe);
    return true;
}

bool CKXLauncherDlg::RegisterGameRunningIfPresent(const std::string& key)
{
    if (key.empty() || Center().IsMultiOpen(W(key)))
        return false;
    const std::wstring exe = ResolveGameBinPath(key, L"");
    if (exe.empty()) {
        KX_LOG_WARN("RegisterGameRunningIfPresent monitor exe path empty, appkey=%s", key.c_str());
        return false;
    }
    std::vector<pid_t> pids;
    if (!FindRunningProcessIds(exe, &pids))
        return false;
    KX_LOG_INFO("RegisterGameRunningIfPresent appkey=%s pid count=%u exe=%s", key.c_str(),
                static_cast<unsigned>(pids.size()), U(exe).c_str());
    SetGameInt(key, "gameStatus", 3, false);
    SendMyGameListToJS();
    CGameMonitor::Instance().RegisterPids(W(key), pids, exe);
    return true;
}

void CKXLauncherDlg::OnGameSessionEnded(const std::wstring& appkey)
{
    Json::Value params(Json::objectValue);
    params["appkey"] = U(appkey);
    BeginEWorkThread("onGameMonitorSessionEnded", params);
}

void CKXLauncherDlg::HandleGameMonitorSessionEnded(const std::string& key)
{
    // Only a running game becomes ready again; a game that meanwhile went on to an update
    // or an uninstall keeps that state. A game that may run several times is never marked
    // running: it is ready while it runs, and its session ends the same way.
    const int status = GameInt(key, "gameStatus", 0);
    const bool ended = status == static_cast<int>(KXGameStatus::Running) ||
                       (status == static_cast<int>(KXGameStatus::Ready) && Center().IsMultiOpen(W(key)));
    if (!ended) {
        KX_LOG_INFO("game session ended, status kept appkey=%s status=%d", key.c_str(), status);
        SendMyGameListToJS();
        RestoreAfterGame();
        return;
    }
    SetGameInt(key, "gameStatus", 100, false);
    const std::wstring exe = ResolveGameBinPath(key, L"");
    if (funcTryMonitorGameRunning(key, exe)) {
        KX_LOG_WARN("game still running after session end, appkey=%s", key.c_str());
        return;
    }
    KX_LOG_INFO("game session ended, check update appkey=%s", key.c_str());
    SendMyGameListToJS();
    const int autoUpdate = GameInt(key, "autoUpdate", 0);
    KXTask task;
    const bool built = FillUpdateTaskFromMyGame(key, task);
    int result = static_cast<int>(KXEngineResult::Unknown);
    bool enqueued = false;
    if (built) {
        result = CheckNeedUpdateNoLock(task);
        if (WorkStopping()) {
            KX_LOG_INFO("game session ended, the launcher closes appkey=%s", key.c_str());
            return;
        }
        if (result == static_cast<int>(KXEngineResult::UpdateNeeded)) {
            EnqueueGameUpdateTask(key, autoUpdate != 0);
            enqueued = true;
        }
    }
    KX_LOG_INFO("game session ended check update appkey=%s autoUpdate=%d buildOk=%d checkResult=%s enqueued=%d",
                key.c_str(), autoUpdate, built ? 1 : 0, KXEngine::KXEngineResultName(result), enqueued ? 1 : 0);
    RestoreAfterGame();
}
