/*
 * Shows the loading dialog while a worker thread checks and updates the launcher and its
 * resources. The worker goes through legacy migration, launcher check, base resources, game
 * resources and launcher data in that order, testing for a stop between phases. It leaves the
 * controls alone and posts stage, timer, failure, hand-off and done messages, which WindowProc
 * handles on the window thread; the engine's task events arrive there too and drive the bar. Only
 * a full pass ends the dialog with IDOK. Engine, registry and browser work sits behind the Work
 * interface, and posting can go to m_postSink, so both can be replaced.
 */
#include "App/CVTLoadingDlg.h"

#include <json/json.h>

#include <chrono>

#include "App/CKXLauncherApp.h"
#include "App/KXLauncherShellIdentity.h"
#include "Config/KXAppInfo.h"
#include "Config/KXBiMonitor.h"
#include "Config/KXGameRegistry.h"
#include "Config/KXGameResLaunchGuard.h"
#include "Config/KXInstallRegistryHelper.h"
#include "Download/AutoDownload_CurlEx.h"
#include "Engine/impl/KXTaskDispatch.h"
#include "Engine/impl/KXTaskHelper.h"
#include "Engine/impl/KXTaskNotifier.h"
#include "Engine/impl/KXTaskResourceImpl.h"
#include "Shell/KXCommandLineManager.h"
#include "Shell/KXProcessUtil.h"
#include "System/KXHardwareInfo.h"
#include "UIControl/CKXSkinAlertDlg.h"
#include "UIControl/KXSkinConfig.h"
#include "cef/CVTWebviewHelper.h"
#include "common/KXJsonUtil.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "dataCenter/KXGameDataCenter.h"
#include "dataCenter/SystemInfoCache.h"
#include "platform/msg/KXMessageCore.h"
#include "platform/process/KXProcessCommandLine.h"

#include <unistd.h>

using KXEngine::KXEngineResult;

namespace {

// These bounds are 0x4B01 and 0x4B3A in hexadecimal, the block that holds the ids OnTaskEvent
// tests for.
constexpr UINT kFirstTaskEvent = 19201;
constexpr UINT kLastTaskEvent = 19258;
constexpr int kRetryAttempts = 3;

// Touched by the UI thread only.
int g_progressCounter = 0;

// A local version that cannot be read counts as due, so it leads to an update instead of being
// passed over. Other failures do not.
bool UpdateIsDue(KXEngineResult result)
{
    return result == KXEngineResult::UpdateNeeded || result == KXEngineResult::LocalVersionFailed;
}

std::wstring LocalText(const wchar_t* key)
{
    return KXSkinConfig::Instance().GetLocalText(key, L"");
}

std::string Utf8(const std::wstring& text)
{
    return CStringToUtf8(text);
}

class LauncherLoadingWork : public CVTLoadingDlg::Work {
public:
    LauncherLoadingWork() : m_taskHelper(KXTaskHelper::Create()) {}

    KXEngineResult CheckNeedUpdate(HWND window, int kind) override
    {
        // One helper serves all calls, so the window is set anew each time: the launcher check
        // passes none, while the resource calls pass the dialog.
        m_taskHelper->SetNotifyWindow(window);
        return m_dispatch.CheckNeedUpdate(*m_taskHelper, kind, KXTask{});
    }
    KXEngineResult DoUpdate(HWND window, int kind, const KXTask& task) override
    {
        m_taskHelper->SetNotifyWindow(window);
        return m_dispatch.DoUpdate(*m_taskHelper, kind, task);
    }
    KXEngineResult Verify(HWND window, int kind) override
    {
        m_taskHelper->SetNotifyWindow(window);
        return KXTaskResourceImpl::Verify(m_taskHelper->NotifyWindow(), kind);
    }
    bool RecordLaunchAndIsThirdWithin5Min() override { return CKXResLaunchGuard::RecordLaunchAndIsThirdWithin5Min(); }
    void PostAnalytics(const std::wstring& name, const std::wstring& data) override
    {
        CKXBiMonitor::GetInstance().PostEvent(name, data);
    }
    bool ApplyPostInstallRegistry(const KXLegacyGameInfo& info, const std::wstring& launcherDir,
                                  const std::wstring& iconPath) override
    {
        const CKXAppInfo& app = CKXAppInfo::GetInstance();
        KXInstallRegistryHelper record;
        record.launcherPath = launcherDir;
        record.gameReg = info.reg;
        record.launcherReg = app.GetLauncherRegPath();
        record.uninstallKey = app.GetUninstallRegKey();
        record.displayName = app.GetUninstallDisplayName();
        record.publisher = app.GetPublisher();
        record.appKey = info.appkey;
        record.gameName = info.gameName;
        record.iconPath = iconPath;
        record.deviceId = app.GetDeviceId();
        record.language = app.GetWorkLanguage();
        return record.ApplyPostInstallRegistry();
    }
    void PrepareBrowser() override { CVTWebviewHelper::prepare(CKXLauncherApp::BrowserOptions()); }
    void PrepareLauncherData() override
    {
        CKXGameDataCenter::Instance().Init(L"./dest/");
        CSystemInfoCache::Instance().SetHardwareInfo(KXHardwareInfo{});
        CSystemInfoCache::Instance().Collect();
    }

private:
    std::shared_ptr<KXTaskHelper> m_taskHelper;
    KXTaskDispatch m_dispatch;
};

} // namespace

std::shared_ptr<CVTLoadingDlg::Work> CVTLoadingDlg::DefaultWork()
{
    return std::make_shared<LauncherLoadingWork>();
}

CVTLoadingDlg::CVTLoadingDlg(HWND parent, std::shared_ptr<Work> work)
    : CKXSkinDialog(129, parent), m_work(work ? std::move(work) : DefaultWork())
{
}

CVTLoadingDlg::~CVTLoadingDlg()
{
    // The worker uses this object until it returns; DoModal has destroyed the window by
    // now, so its sends and posts fail at once and it stops at the next step.
    m_stop = true;
    if (m_worker.joinable())
        m_worker.join();
}

void CVTLoadingDlg::StartWorker(std::function<void()> body)
{
    // Cleared before the thread starts and set as its last step, so StopWorker can poll it instead
    // of joining without a time limit. An earlier worker must have been joined by now, since
    // assigning to a joinable std::thread ends the program.
    m_workerDone = false;
    m_worker = std::thread([this, body = std::move(body)] {
        body();
        m_workerDone = true;
    });
}

// Polls every 10 ms until the worker is done or the time is up. On false m_stop stays set and the
// thread still runs, so the destructor joins it later. The steady clock keeps the limit right when
// the system time is changed.
bool CVTLoadingDlg::StopWorker(uint32_t timeoutMs)
{
    m_stop = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_workerDone && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!m_workerDone)
        return false;
    if (m_worker.joinable())
        m_worker.join();
    return true;
}

bool CVTLoadingDlg::OnInitDialog()
{
    CKXSkinDialog::OnInitDialog();
    const std::wstring title = CKXAppInfo::GetInstance().GetWindowTitle();
    SetWindowText(m_hwnd, title);
    KXLApplyLauncherShellIdentityToWindow(m_hwnd);
    SetStatusText(L"status_loading");
    EnableProgressTimer(true);
    StartWorker([this] { RunLoadingWorkflow(); });
    KX_LOG_INFO("CVTLoadingDlg loading worker started");
    // The dialog is drawn and its worker runs: the browser runtime (its engine loaded or
    // loading since before the dialog) gets ready beside the checks now.
    m_work->PrepareBrowser();
    return true;
}

void CVTLoadingDlg::RunLoadingWorkflow()
{
    KX_LOG_INFO("RunLoadingWorkflow begin");
    ProcessLegacyGameMigration();
    if (Stopped())
        return;
    // False means that the window has been asked to hand off. This thread must end here, because
    // ContinueAfterFailedHandoff joins it and runs the resource phases on a new one.
    if (!RunLauncherUpdatePhase()) {
        KX_LOG_INFO("RunLoadingWorkflow exit after launcher handoff");
        return;
    }
    RunResourcePhases();
}

void CVTLoadingDlg::RunResourcePhases()
{
    // The call also records this launch, so it must run once per start. After a hand-off request
    // the first worker does not get here, and the second one makes the call. The result decides
    // for both resource phases whether the local files are verified.
    m_verifyLocalFirst = m_work->RecordLaunchAndIsThirdWithin5Min() ? 1 : 0;
    if (Stopped())
        return;
    if (!RunBaseResourcePhase()) {
        KX_LOG_INFO("RunLoadingWorkflow exit after base resource failure");
        return;
    }
    if (Stopped())
        return;
    if (!RunGameResourcePhase()) {
        KX_LOG_INFO("RunLoadingWorkflow exit after game resource failure");
        return;
    }
    if (Stopped())
        return;
    PrepareLauncherData();
    PostSelf(WM_KXLOADING_DONE, 0);
    KX_LOG_INFO("RunLoadingWorkflow done");
}

void CVTLoadingDlg::ProcessLegacyGameMigration()
{
    const std::wstring iniPath = L"./geInfo.ini";
    if (!FileExists(iniPath) || IsDirectoryPath(iniPath))
        return;
    KXLegacyGameInfo info;
    if (!ReadLegacyGameInfo(iniPath, info))
        return;
    if (ReadFirstRunFlag(info.reg) != 0)
        return;
    // With the program at /games/one/launcher/app, launcherDir is /games/one/launcher and gameDir
    // is /games/one. Trailing separators are cut before the second step so that it really goes up
    // one folder.
    const std::wstring launcherDir = GetParentDirectory(GetModuleFilePath());
    if (TrimmedCopy(launcherDir).empty()) {
        KX_LOG_WARN("ProcessLegacyGameMigration: GetLauncherExeDirectory failed");
        return;
    }
    const std::wstring gameDir = GetParentDirectory(TrimTrailingSeparators(launcherDir));
    if (TrimmedCopy(gameDir).empty()) {
        KX_LOG_WARN("ProcessLegacyGameMigration: GetGameInstallParentDirectory failed launcherDir=%s",
                    Utf8(launcherDir).c_str());
        return;
    }
    UpdateInstallPath(info.reg, gameDir);
    if (!TrimmedCopy(info.gameIcon).empty())
        UpdateGameIcon(info.reg, info.gameIcon);
    // Status 100 needs the game's executable under gameDir; otherwise the game gets 2. Without a
    // runbin entry the status is left as it is.
    if (!TrimmedCopy(info.runbin).empty())
        UpdateGameStatus(info.reg, FileExists(PathJoin(gameDir, info.runbin)) ? 100 : 2);

    CKXAppInfo& app = CKXAppInfo::GetInstance();
    std::wstring iconPath;
    const std::wstring icon = ToNativeSeparators(TrimmedCopy(info.gameIcon));
    // No icon entry takes the path built from launcher id and language. A relative entry is joined
    // to launcherDir, so icons/a.ico becomes launcherDir/icons/a.ico, and one that starts with a
    // slash is used as it stands. Separators are made native first, because the test looks for a
    // slash.
    if (icon.empty())
        iconPath = launcherDir + ToNativeSeparators(app.BuildGameIconPath(app.GetLauncherId(), app.GetWorkLanguage()));
    else if (icon[0] != L'/')
        iconPath = PathJoin(launcherDir, icon);
    else
        iconPath = icon;

    // The flag is set only after the registry step has worked. A failure leaves it at 0, so the
    // next start runs the whole migration again, including the path and status writes above.
    if (m_work->ApplyPostInstallRegistry(info, launcherDir, iconPath)) {
        SetFirstRunFlag(info.reg);
        KX_LOG_INFO("ProcessLegacyGameMigration done gameReg=%s launcherDir=%s", Utf8(info.reg).c_str(),
                    Utf8(launcherDir).c_str());
    } else {
        KX_LOG_WARN("ProcessLegacyGameMigration: ApplyPostInstallRegistry failed reg=%s", Utf8(info.reg).c_str());
    }
}

std::wstring CVTLoadingDlg::RawCommandLine() const
{
    return m_hasRawCommandLine ? m_rawCommandLine : KXGetProcessCommandLine();
}

bool CVTLoadingDlg::RunLauncherUpdatePhase()
{
    // This argument skips the check, so a launcher started with it is not handed to the updater
    // again in a loop.
    if (RawCommandLine().find(L"-runByupdate=1") != std::wstring::npos) {
        KX_LOG_INFO("RunLauncherUpdatePhase skip check, runByupdate=1");
        return true;
    }
    PostStage(kLoadingCheckLauncher, 0);
    const KXEngineResult result = m_work->CheckNeedUpdate(HWND{}, 1);
    KX_LOG_INFO("RunLauncherUpdatePhase check result=%s", KXEngine::KXEngineResultName(result));
    if (UpdateIsDue(result)) {
        PostSelf(WM_KXLOADING_HANDOFF, 0);
        return false;
    }
    // Any other result, a failed check included, goes on with the launcher that runs, so a start
    // without a network is not stopped here.
    KX_LOG_DEBUG("RunLauncherUpdatePhase degraded continue, result=%s", KXEngine::KXEngineResultName(result));
    return true;
}

// Without the base file list the resources are updated at once. With it, the third launch within
// five minutes first verifies the local files, and a failed verify goes straight to the update. A
// good verify still leads to the server check, as on any other launch.
bool CVTLoadingDlg::RunBaseResourcePhase()
{
    if (!IsBaseResourceReady()) {
        KX_LOG_INFO("RunBaseResourcePhase base resource not ready, force update");
        return RunBaseResourceUpdateOnly();
    }
    if (m_verifyLocalFirst) {
        KX_LOG_INFO("RunBaseResourcePhase dest exists, 3rd launch in 5min, verify local");
        PostStage(kLoadingVerifyBase, 0);
        if (m_work->Verify(m_hwnd, 2) != KXEngineResult::Success) {
            KX_LOG_WARN("RunBaseResourcePhase verify failed, direct update");
            return RunBaseResourceUpdateOnly();
        }
        KX_LOG_INFO("RunBaseResourcePhase verify ok, check update needed");
        return RunBaseResourceCheckUpdatePath();
    }
    KX_LOG_INFO("RunBaseResourcePhase dest exists, check update needed");
    return RunBaseResourceCheckUpdatePath();
}

bool CVTLoadingDlg::RunBaseResourceCheckUpdatePath()
{
    PostStage(kLoadingCheckBase, 0);
    const KXEngineResult check = m_work->CheckNeedUpdate(m_hwnd, 2);
    KX_LOG_INFO("RunBaseResourcePhase check result=%s", KXEngine::KXEngineResultName(check));
    if (UpdateIsDue(check)) {
        m_work->PostAnalytics(L"KX_ResUpdateing", L"{\"type\":\"base\"}");
        // The bar now follows the real counts of the update, so the timer must not move it as
        // well.
        PostSelf(WM_KXLOADING_TIMER_OFF, 0);
        // Set before DoUpdate, because OnTaskEvent falls back on it for events whose payload is
        // not a JSON object.
        m_isGameKind = 0;
        const KXEngineResult result = m_work->DoUpdate(m_hwnd, 2, KXTask{});
        KX_LOG_INFO("RunBaseResourcePhase update result=%s", KXEngine::KXEngineResultName(result));
        if (result != KXEngineResult::Success) {
            PostSelf(WM_KXLOADING_FAILED, static_cast<WPARAM>(result));
            return false;
        }
        m_work->PostAnalytics(L"KX_ResUpdateed", L"{\"type\":\"base\"}");
        return true;
    }
    if (check == KXEngineResult::NoUpdateNeeded)
        return true;
    // The check gave neither an update nor a clear no, for example without a network. The local
    // verify only chooses the log line: files that fail it still let the start go on from here.
    PostStage(kLoadingVerifyBase, 0);
    const KXEngineResult verify = m_work->Verify(m_hwnd, 2);
    if (verify == KXEngineResult::Success)
        KX_LOG_INFO("RunBaseResourcePhase offline local verify ok, continue");
    else
        KX_LOG_WARN("RunBaseResourcePhase check failed, local verify=%s, continue degraded",
                    KXEngine::KXEngineResultName(verify));
    return true;
}

bool CVTLoadingDlg::RunBaseResourceUpdateOnly()
{
    m_work->PostAnalytics(L"KX_ResUpdateing", L"{\"type\":\"base\"}");
    PostSelf(WM_KXLOADING_TIMER_OFF, 0);
    m_isGameKind = 0;
    const KXEngineResult result = m_work->DoUpdate(m_hwnd, 2, KXTask{});
    KX_LOG_INFO("RunBaseResourcePhase direct update result=%s", KXEngine::KXEngineResultName(result));
    if (result != KXEngineResult::Success) {
        PostSelf(WM_KXLOADING_FAILED, static_cast<WPARAM>(result));
        return false;
    }
    m_work->PostAnalytics(L"KX_ResUpdateed", L"{\"type\":\"base\"}");
    return true;
}

// Unlike the base resources, the game resources get no server check here: if both files exist and
// this is not the third quick launch, the phase ends at once.
bool CVTLoadingDlg::RunGameResourcePhase()
{
    if (!IsGameResourceReady()) {
        KX_LOG_INFO("RunGameResourcePhase game resource not ready, force update");
        return RunGameResourceUpdateOnly();
    }
    if (!m_verifyLocalFirst) {
        KX_LOG_INFO("RunGameResourcePhase dest exists, skip (not 3rd launch in 5min)");
        return true;
    }
    KX_LOG_INFO("RunGameResourcePhase dest exists, 3rd launch in 5min, verify local");
    PostStage(kLoadingVerifyGame, 0);
    if (m_work->Verify(m_hwnd, 3) == KXEngineResult::Success)
        return true;
    KX_LOG_WARN("RunGameResourcePhase verify failed, direct update");
    return RunGameResourceUpdateOnly();
}

bool CVTLoadingDlg::RunGameResourceUpdateOnly()
{
    m_work->PostAnalytics(L"KX_ResUpdateing", L"{\"type\":\"game\"}");
    PostSelf(WM_KXLOADING_TIMER_OFF, 0);
    m_isGameKind = 1;
    KXTask task;
    // Asks for the old files back when the update fails; the base resource update does not set
    // this.
    task.restoreOnFailure = true;
    const KXEngineResult result = m_work->DoUpdate(m_hwnd, 3, task);
    KX_LOG_INFO("RunGameResourcePhase direct update result=%s", KXEngine::KXEngineResultName(result));
    if (result != KXEngineResult::Success) {
        PostSelf(WM_KXLOADING_FAILED, static_cast<WPARAM>(result));
        return false;
    }
    m_work->PostAnalytics(L"KX_ResUpdateed", L"{\"type\":\"game\"}");
    return true;
}

void CVTLoadingDlg::PrepareLauncherData()
{
    PostStage(kLoadingGameList, 0);
    m_work->PrepareLauncherData();
}

bool CVTLoadingDlg::IsBaseResourceReady()
{
    // Tests only that the list exists, not what is in it; the content is left to Verify.
    return FileExists(PathJoin(L"./dest/", L"baseFileList.json"));
}

bool CVTLoadingDlg::IsGameResourceReady()
{
    return FileExists(PathJoin(L"./dest/", L"gamesFileList.json")) &&
           FileExists(PathJoin(PathJoin(L"./dest/", L"config"), L"games.json"));
}

bool CVTLoadingDlg::IsGameResKind(const std::string& json)
{
    Json::Value value;
    // A payload without resKind counts as base even while a game update runs, because OnTaskEvent
    // uses m_isGameKind only when the payload is not a JSON object.
    return JsonParseString(value, json) && value.isObject() && JsonGetString(value, "resKind", "") == "game";
}

std::wstring CVTLoadingDlg::FormatRetryText(const std::wstring& pattern, int attempt, int attempts)
{
    // The pattern comes from the skin; only its "%d" places are filled, nothing else is
    // read as a format.
    std::wstring out;
    // With the pattern "Retry %d/%d", attempt 2 and attempts 3, the text is "Retry 2/3". The first
    // place gets the attempt, the second the total, and a third %d is copied as it is.
    int filled = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == L'%' && i + 1 < pattern.size() && pattern[i + 1] == L'd' && filled < 2) {
            out += std::to_wstring(filled == 0 ? attempt : attempts);
            ++filled;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// With a sink set, messages go there and no window is needed. Otherwise a message for a window
// that is gone is dropped, so the worker may still call this while the dialog goes away.
void CVTLoadingDlg::PostSelf(UINT message, WPARAM wParam)
{
    if (m_postSink) {
        m_postSink(message, wParam, 0);
        return;
    }
    if (m_hwnd && IsWindow(m_hwnd))
        PostMessage(m_hwnd, message, wParam, 0);
}

void CVTLoadingDlg::PostStage(int stage, int value)
{
    if (m_postSink) {
        m_postSink(WM_KXLOADING_STAGE, static_cast<WPARAM>(stage), value);
        return;
    }
    if (m_hwnd && IsWindow(m_hwnd))
        PostMessage(m_hwnd, WM_KXLOADING_STAGE, static_cast<WPARAM>(stage), value);
}

LRESULT CVTLoadingDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // A null lParam becomes an empty string, since std::string cannot be built from a null
    // pointer. OnTaskEvent takes every id in this range, also those it has no case for, so none of
    // them reaches the base class.
    if (message >= kFirstTaskEvent && message <= kLastTaskEvent) {
        const char* json = reinterpret_cast<const char*>(lParam);
        if (OnTaskEvent(message, AppkeyFromTaskEvent(wParam), json ? json : ""))
            return 0;
    }
    switch (message) {
    case WM_KXLOADING_STAGE:
        OnStage(static_cast<int>(wParam), static_cast<int>(lParam));
        break;
    case WM_KXLOADING_TIMER_OFF:
        EnableProgressTimer(false);
        break;
    case WM_KXLOADING_FAILED:
        OnFailure(static_cast<int>(wParam));
        return 0;
    case WM_KXLOADING_DONE:
        EndDialog(IDOK);
        return 0;
    case WM_KXLOADING_HANDOFF:
        // A started updater ends the dialog with IDCANCEL, just as a failed update does, so the
        // caller cannot tell the two apart by the result.
        if (HandoffUpdate()) {
            EndDialog(IDCANCEL);
        } else {
            // Without the updater the launcher that runs is still usable: say so and go on.
            ShowAlert(L"update_alert_msg_failed");
            ContinueAfterFailedHandoff();
        }
        return 0;
    case WM_TIMER:
        if (wParam == kProgressTimerId) {
            OnTimer(wParam);
            return 0;
        }
        break;
    default:
        break;
    }
    return CKXSkinDialog::WindowProc(message, wParam, lParam);
}

void CVTLoadingDlg::OnTimer(uintptr_t id)
{
    if (id != kProgressTimerId)
        return;
    // Runs from 1 to 99 and then back to 1, so the bar keeps moving but does not show 100 while
    // the length of a step is unknown. The counter is not reset between stages.
    g_progressCounter = g_progressCounter < 99 ? g_progressCounter + 1 : 1;
    SetProgressPos(L"progress_update", g_progressCounter);
}

void CVTLoadingDlg::EnableProgressTimer(bool on)
{
    if (!m_hwnd)
        return;
    if (on)
        SetTimer(m_hwnd, kProgressTimerId, kProgressTimerMs);
    else
        KillTimer(m_hwnd, kProgressTimerId);
}

void CVTLoadingDlg::SetStatusText(const wchar_t* key)
{
    SetControlText(L"txt_status", LocalText(key));
}

void CVTLoadingDlg::OnStage(int stage, int value)
{
    // The stage number is the index into this table, so its order must match the stage constants,
    // with kLoadingFailed as the last entry, 11. The range test below keeps other numbers out.
    static const wchar_t* const kKeys[] = {
        L"status_check_launcher_update",  L"status_check_base_resource",    L"status_verify_base_resource",
        L"status_updating_base_resource", L"status_retry_update",           L"status_check_game_resource",
        L"status_verify_game_resource",   L"status_updating_game_resource", L"status_retry_update",
        L"status_rollback_files",         L"status_loading_game_list",      L"status_update_failed",
    };
    if (stage < 0 || stage > kLoadingFailed)
        return;
    SetProgressPos(L"progress_update", 0);
    SetControlText(L"txt_speed", L"0KB/s");
    SetControlText(L"txt_progress_count", L"");
    // Stages 2 to 4 and 6 to 9 verify, update, retry or roll back files and have real counts, so
    // the timer stops for them. The others, such as stage 0, have no count and let the timer move
    // the bar.
    const bool measured = (stage >= 2 && stage <= 4) || (stage >= 6 && stage <= 9);
    EnableProgressTimer(!measured);
    if (stage == kLoadingRetryBase || stage == kLoadingRetryGame)
        SetControlText(L"txt_status", FormatRetryText(LocalText(kKeys[stage]), value, kRetryAttempts));
    else
        SetStatusText(kKeys[stage]);
}

void CVTLoadingDlg::OnFailure(int result)
{
    OnStage(kLoadingFailed, 0);
    // OnStage switches the timer on for a stage without counts, so it must be stopped after that
    // call, not before.
    EnableProgressTimer(false);
    // Only a failed query for the server's version is put down to the network; all other results
    // share the general text.
    const wchar_t* key = result == static_cast<int>(KXEngineResult::ServerVersionFailed)
                             ? L"update_alert_msg_network_failed"
                             : L"update_alert_msg_failed";
    ShowAlert(key);
    EndDialog(IDCANCEL);
}

void CVTLoadingDlg::ShowAlert(const wchar_t* textKey)
{
    if (m_postSink && !m_hwnd) {
        m_postSink(kAlertShown, 0, 0);
        return;
    }
    CKXSkinAlertDlg alert(L"update_alert", m_hwnd);
    alert.ShowAlert(LocalText(textKey).c_str(), L"update_alert_txt_content");
}

void CVTLoadingDlg::ContinueAfterFailedHandoff()
{
    // The worker ended right after asking for the hand-off.
    if (m_worker.joinable())
        m_worker.join();
    KX_LOG_WARN("HandoffUpdate failed, continuing with the current launcher");
    EnableProgressTimer(true);
    // Only the resource phases are left: the migration has run, and a new launcher check could ask
    // for the same hand-off again.
    StartWorker([this] { RunResourcePhases(); });
}

void CVTLoadingDlg::ShowCount(const wchar_t* prefixKey, int current, int total)
{
    if (total < 1) {
        SetProgressPos(L"progress_update", 0);
        SetControlText(L"txt_progress_count", L"");
        return;
    }
    // The product is made in 64 bits because current * 100 leaves the int range from 21474837 on.
    // For 3 of 8 the bar is set to 37, as the division cuts off the rest.
    SetProgressPos(L"progress_update", static_cast<int>(static_cast<int64_t>(current) * 100 / total));
    SetControlText(L"txt_progress_count",
                   LocalText(prefixKey) + std::to_wstring(current) + L"/" + std::to_wstring(total));
}

void CVTLoadingDlg::ShowUpdateCount(int current, int total)
{
    ShowCount(L"status_updating_prefix", current, total);
}

void CVTLoadingDlg::ShowVerifyCount(int current, int total)
{
    ShowCount(L"status_verify_prefix", current, total);
}

bool CVTLoadingDlg::OnTaskEvent(UINT id, const std::string& appkey, const std::string& json)
{
    if (id < kFirstTaskEvent || id > kLastTaskEvent)
        return false;
    Json::Value value;
    const bool parsed = JsonParseString(value, json) && value.isObject();
    const bool game = parsed ? IsGameResKind(json) : m_isGameKind != 0;
    switch (id) {
    case 0x4B2C: { // ResourceUpdateAttempt
        // A retryTimes of 0, or a payload that is not an object, shows the updating text. A value
        // of 2 shows the retry text as attempt 2 of 3.
        const int retries = parsed ? JsonGetInt(value, 0, "retryTimes") : 0;
        if (retries != 0)
            PostStage(game ? kLoadingRetryGame : kLoadingRetryBase, retries);
        else
            PostStage(game ? kLoadingUpdatingGame : kLoadingUpdatingBase, 0);
        break;
    }
    case 0x4B2D: // ResourceFileProgress
    case 0x4B32: // ResourceRollbackProgress
        if (parsed)
            ShowUpdateCount(JsonGetInt(value, 0, "current"), JsonGetInt(value, 0, "total"));
        break;
    case 0x4B2E: { // ResourceSpeed
        // A speed of 0 or less leaves the speed shown last in place.
        const int64_t speed = parsed ? JsonGetInt64(value, 0, "speedBps") : 0;
        if (speed > 0)
            SetControlText(L"txt_speed", Utf8StringToCString(FormatByteCount(speed)) + L"/s");
        break;
    }
    case 0x4B31: // ResourceRollbackStarted
        // Only a game rollback gets its own status text; for base resources the text stays, and in
        // both cases the timer is stopped because rollback progress moves the bar.
        if (game)
            PostStage(kLoadingRollback, 0);
        PostSelf(WM_KXLOADING_TIMER_OFF, 0);
        break;
    case 0x4B34: // ResourceVerifyStarted
        PostStage(game ? kLoadingVerifyGame : kLoadingVerifyBase, 0);
        break;
    case 0x4B35: // ResourceVerifyProgress
        if (parsed)
            ShowVerifyCount(JsonGetInt(value, 0, "current"), JsonGetInt(value, 0, "total"));
        break;
    default:
        break;
    }
    return true;
}

// Logged as the message handler that runs the hand-off.
#define KX_LOG_FUNCTION "CVTLoadingDlg::OnWndMsg"
bool CVTLoadingDlg::HandoffUpdate()
{
    char cwd[4096] = {};
    const std::wstring folder = getcwd(cwd, sizeof(cwd)) ? Utf8StringToCString(cwd) : std::wstring();
    // The updater is looked for in the current folder, not next to the program file, and gets that
    // folder as its working directory.
    const std::wstring updateExe = PathJoin(folder, L"KXUpdate");
    // The updater gets this launcher's command line without the -runbin argument.
    const std::wstring args = CKXCommandLineManager::GetInstance().BuildCommandLineStringExclude({L"-runbin"});
    const bool exists = FileExists(updateExe) && !IsDirectoryPath(updateExe);
    KX_LOG_INFO("HandoffUpdate begin updateExe=%s exists=%d cwd=%s args=%s selfPid=%lu", Utf8(updateExe).c_str(),
                exists ? 1 : 0, Utf8(folder).c_str(), Utf8(args).c_str(), static_cast<unsigned long>(getpid()));
    bool started = false;
    if (exists) {
        pid_t child = 0;
        started = KXLaunchProcess(updateExe, args.c_str(), folder.c_str(), &child);
        KX_LOG_INFO("HandoffUpdate KXLaunchProcess result=%d childPid=%lu lastError=%lu", started ? 1 : 0,
                    static_cast<unsigned long>(child), started ? 0ul : static_cast<unsigned long>(errno));
    } else {
        KX_LOG_WARN("HandoffUpdate aborted: KXUpdate.exe not found path=%s", Utf8(updateExe).c_str());
    }
    return started;
}
#undef KX_LOG_FUNCTION
