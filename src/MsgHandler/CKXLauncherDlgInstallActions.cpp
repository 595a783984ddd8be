#include "App/CKXLauncherDlg.h"

#include <algorithm>

#include "App/KXLauncherDlgUtil.h"
#include "Engine/impl/KXTaskEngineHelper.h"
#include "Shell/KXProgramIcon.h"
#include "Shell/KXShortcutSpec.h"
#include "System/KXDiskSpaceCheck.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXSafeName.h"
#include "mo/MoVersionRepairInfo.h"

// The main window writes under one file name, whichever of its files holds the line.
#define KX_LOG_SOURCE "MsgHandler\\CKXLauncherDlg"

using namespace KXLauncherDlgUtil;

namespace {

// A page's install folder in one spelling: '/' separators, no empty or "." component, no
// trailing separator. False for an empty path, a NUL, and any ".." component: a catalogue
// folder key such as "../../x" joined to the default folder would climb out of it, and the
// climb would vanish unseen if it were resolved here.
bool NormalizeInstallPath(const std::string& raw, std::string& out)
{
    out.clear();
    if (raw.empty() || raw.find('\0') != std::string::npos)
        return false;
    std::string path = raw;
    std::replace(path.begin(), path.end(), '\\', '/');
    const bool absolute = path.front() == '/';
    std::string joined;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            joined += (joined.empty() ? "" : "/") + part;
        start = end + 1;
    }
    if (joined.empty() && !absolute)
        return false;
    out = absolute ? "/" + joined : joined;
    return true;
}

// A catalogue folder key names one folder below the default install folder.
bool IsSafeFolderKey(const std::string& key)
{
    return key.empty() || IsSafeRelativePath(W(key));
}

} // namespace

void CKXLauncherDlg::funcInstallGame(const Json::Value& params)
{
    const std::string key = JStr(params, "game");
    if (!IsKnownAppkey(key)) {
        KX_LOG_WARN("funcInstallGame refused appkey=%s", key.c_str());
        return;
    }
    // The check and the claim are one step: a second request meanwhile is refused.
    const GameClaim claim(*this, key, true);
    if (!claim) {
        KX_LOG_WARN("funcInstallGame refused busy appkey=%s status=%d", key.c_str(), GameInt(key, "gameStatus", 0));
        return;
    }
    const std::string gameName = JStr(params, "gameName");
    std::string installPath;
    if (!NormalizeInstallPath(JStr(params, "installPath"), installPath)) {
        KX_LOG_WARN("funcInstallGame refused installPath appkey=%s installPath=%s", key.c_str(),
                    JStr(params, "installPath").c_str());
        SendJsonToJS("installGameFailed", Json::Value());
        return;
    }
    const std::string icon = JStr(params, "gameIcon");
    const int autoUpdate = JInt(params, "autoUpdate");
    const int createShortcut = JInt(params, "createShortcut");
    for (const wchar_t* folder : {L"temp_game", L"temp_game_install", L"temp_game_patch"}) {
        const std::wstring dir = PathJoin(folder, W(key));
        KX_LOG_INFO("funcInstallGame cleanup temp dir appkey=%s dir=%s", key.c_str(), U(dir).c_str());
        // A folder that is not there (nor its parent) is already clean.
        if (!DeleteDirectoryIfExists(dir) && (FileExists(dir) || DirectoryExists(dir)))
            KX_LOG_WARN("funcInstallGame cleanup temp dir failed appkey=%s dir=%s", key.c_str(), U(dir).c_str());
    }
    Center().AddMyGame(W(key), W(installPath), W(gameName), autoUpdate != 0, createShortcut != 0, 2, W(icon));
    SetGameInt(key, "gameStatus", 10, false);
    SendMyGameListToJS();
    SelectGame(W(key));
    EnqueueTask({"installGame", key, gameName, installPath, createShortcut, autoUpdate, -1});
}

void CKXLauncherDlg::funcResumeInstallGame(const Json::Value& params)
{
    const std::string key = JStr(params, "game");
    if (!IsKnownAppkey(key)) {
        KX_LOG_WARN("funcResumeInstallGame refused appkey=%s", key.c_str());
        return;
    }
    const GameClaim claim(*this, key, true);
    if (!claim) {
        KX_LOG_WARN("funcResumeInstallGame refused busy appkey=%s status=%d", key.c_str(),
                    GameInt(key, "gameStatus", 0));
        return;
    }
    const Json::Value entry = Center().GetMyGameEntry(W(key));
    const std::string installPath = JStr(entry, "installPath");
    const int createShortcut = JInt(entry, "createShortcut");
    const int autoUpdate = JInt(entry, "autoUpdate");
    const std::string gameName = JStr(params, "gameName");
    SetGameInt(key, "gameStatus", 10, false);
    SetGameString(key, "gameName", gameName, true);
    SetGameInt(key, "pause", 0, false);
    SetGameString(key, "gameIcon", JStr(params, "gameIcon"), true);
    SendMyGameListToJS();
    EnqueueTask({"installGame", key, gameName, installPath, createShortcut, autoUpdate, -1});
}

void CKXLauncherDlg::funcPreorderGame(const Json::Value& params)
{
    const std::string key = JStr(params, "game");
    if (!IsKnownAppkey(key))
        return;
    const std::string def = JStr(Center().GetLauncherOptions(), "defInstallPath");
    const std::string folderKey = JStr(params, "gameInstallPathKey");
    const std::string given = JStr(params, "installPath");
    std::string installPath;
    if (!IsSafeFolderKey(folderKey)) {
        // Only a folder the page names itself can stand in for the catalogue's.
        KX_LOG_WARN("funcPreorderGame refused gameInstallPathKey appkey=%s key=%s", key.c_str(), folderKey.c_str());
        installPath = given;
    } else {
        installPath = def + "/" + folderKey;
        if (!given.empty() && given != installPath)
            installPath = given;
    }
    std::string normalized;
    if (!NormalizeInstallPath(installPath, normalized)) {
        KX_LOG_WARN("funcPreorderGame refused installPath appkey=%s installPath=%s", key.c_str(), installPath.c_str());
        SendJsonToJS("installGameFailed", Json::Value());
        return;
    }
    installPath = normalized;
    Center().AddMyGame(W(key), W(installPath), W(JStr(params, "gameName")), JInt(params, "autoUpdate") != 0,
                       JInt(params, "createShortcut") != 0, 1, W(JStr(params, "gameIcon")));
    SendMyGameListToJS();
    SelectGame(W(key));
}

void CKXLauncherDlg::funcLocateGameInstall(const Json::Value& params)
{
    const std::string key = JStr(params, "game");
    const std::string gameBin = JStr(params, "gameBin");
    const Json::Value empty(Json::objectValue);
    if (gameBin.empty() || !IsKnownAppkey(key)) {
        PushToPage("loactgameFailed", "{}");
        return;
    }
    const std::wstring folder = PickFolder();
    if (folder.empty() || WorkStopping())
        return;
    std::wstring command;
    CKXGameDataCenter::JoinRunCommand(folder, W(gameBin), command);
    const std::wstring exe = StripCommandArguments(command);
    if (exe.empty() || !FileExists(exe)) {
        PushToPage("loactgameFailed", "{}");
        return;
    }
    const std::string gameName = JStr(params, "gameName");
    const int autoUpdate = JInt(params, "autoUpdate");
    const int createShortcut = JInt(params, "createShortcut");
    const std::string icon = JStr(params, "gameIcon");
    const Json::Value before = Center().GetMyGameEntry(W(key));
    const bool hadEntry = before.isObject() && !before.empty();
    if (!Center().AddMyGame(W(key), folder, W(gameName), autoUpdate != 0, createShortcut != 0, 100, W(icon))) {
        KX_LOG_ERROR("funcLocateGameInstall AddMyGame failed appkey=%s installPath=%s", key.c_str(), U(folder).c_str());
        PushToPage("loactgameFailed", "{}");
        return;
    }
    if (hadEntry) {
        SetGameString(key, "installPath", U(folder), false);
        SetGameString(key, "gameName", gameName, false);
        SetGameString(key, "gameIcon", icon, false);
        SetGameInt(key, "autoUpdate", autoUpdate, false);
        SetGameInt(key, "createShortcut", createShortcut, false);
        SetGameInt(key, "gameStatus", 100, false);
    }
    MoVersionRepairInfo info;
    if (info.LoadRepairInfoFile(U(PathJoin(folder, L"GameInfo.ini"))) && !info.GetVersion().empty())
        SetGameString(key, "curVersion", info.GetVersion(), true);
    SelectGame(W(key));
    SendMyGameListToJS();
    if (createShortcut != 0)
        CreateGameShortcut(key, gameName, icon);
    PushToPage("loactgameSuccess", "{}");
    ReportGameBiEvent("KX_Gamelocateed", key);
    if (!funcTryMonitorGameRunning(key, exe))
        EnqueueGameUpdateTask(key, GameInt(key, "autoUpdate", 0) != 0);
}

bool CKXLauncherDlg::CreateGameShortcut(const std::string& appkey, const std::string& gameName,
                                        const std::string& gameIcon)
{
    if (!IsDecimalAppKey(appkey))
        return false;
    const std::wstring program = KXTaskEngineHelper::LauncherProgramPath();
    const std::wstring folder = GetParentDirectory(program);
    std::wstring icon;
    if (!gameIcon.empty() && !SafeJoinPath(PathJoin(folder, L"dest/config"), W(gameIcon), icon))
        icon.clear();
    icon = KXEntryIconPath(folder, icon);
    KXShortcutSpec spec;
    spec.m_target = program;
    spec.SetName(W(gameName).c_str());
    spec.SetWorkingDirectory(folder.c_str());
    spec.SetArguments((L"-game=\"" + W(appkey) + L"\"").c_str());
    spec.SetIconLocation(icon.c_str());
    spec.SetDescription(W(gameName).c_str());
    spec.m_onlyIfMissing = 0;
    return spec.CreateAtLocations();
}

void CKXLauncherDlg::funcCheckPreorderReleasedAndEnqueueInstall()
{
    KX_LOG_INFO("preorder-release-check begin");
    const std::vector<std::wstring> keys = Center().GetPreorderedAppkeys();
    bool refreshed = false;
    for (const std::wstring& wkey : keys) {
        const Json::Value entry = Center().GetCatalogEntry(wkey);
        const int statue = entry.isObject() && entry["statue"].isInt() ? entry["statue"].asInt() : -1;
        if (statue != 0)
            continue;
        KX_LOG_INFO("preorder-release-check appkey=%s catalog released statue=0", U(wkey).c_str());
        TryEnqueuePreorderInstall(U(wkey));
        refreshed = true;
    }
    if (refreshed)
        SendMyGameListToJS();
    KX_LOG_INFO("preorder-release-check done preorderCount=%u refreshed=%d", static_cast<unsigned>(keys.size()),
                refreshed ? 1 : 0);
}

bool CKXLauncherDlg::TryEnqueuePreorderInstall(const std::string& appkey)
{
    if (appkey.empty())
        return false;
    const Json::Value entry = Center().GetMyGameEntry(W(appkey));
    const std::string installPath = JStr(entry, "installPath");
    if (installPath.empty()) {
        KX_LOG_INFO("preorder-release-check appkey=%s skip empty installPath", appkey.c_str());
        return false;
    }
    const Json::Value cat = Center().GetCatalogEntry(W(appkey));
    const std::string size = JStr(cat, "size");
    if (!KXDiskSpaceCheck::HasEnoughDiskSpaceAtPath(W(installPath), ParseByteSizeText(W(size)), 0)) {
        KX_LOG_INFO("preorder-release-check appkey=%s skip insufficient disk installPath=%s size=%s", appkey.c_str(),
                    installPath.c_str(), size.c_str());
        return false;
    }
    const std::string icon = JStr(entry, "gameIcon");
    SetGameInt(appkey, "gameStatus", 10, false);
    SetGameInt(appkey, "pause", 0, false);
    if (!icon.empty())
        SetGameString(appkey, "gameIcon", icon, true);
    EnqueueTask({"installGame", appkey, JStr(entry, "gameName"), installPath, JInt(entry, "createShortcut"),
                 JInt(entry, "autoUpdate"), -1});
    KX_LOG_INFO("preorder-release-check appkey=%s enqueued installGame path=%s", appkey.c_str(), installPath.c_str());
    return true;
}
