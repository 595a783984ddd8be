#include "Setup/KXSetupDlg.h"

#include <chrono>

#include "Config/KXAppInfo.h"
#include "Config/KXBiMonitor.h"
#include "Config/KXInstallRegistryHelper.h"
#include "Config/KXKeyNames.h"
#include "Setup/KXSetup.h"
#include "Setup/KXSetupInstallJob.h"
#include "Setup/KXSetupUtil.h"
#include "Shell/KXProcessUtil.h"
#include "System/KXDiskSpaceCheck.h"
#include "UIControl/CKXSkinAlertDlg.h"
#include "UIControl/KXSkinConfig.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "platform/msg/KXMessageCore.h"
#include "platform/registry/KXRegKey.h"
#include "platform/sync/KXClock.h"

namespace {

constexpr uint32_t kDialogTemplate = 102;

std::string U8(const std::wstring& text)
{
    return CStringToUtf8(text);
}

std::wstring Text(const wchar_t* key)
{
    return KXSkinConfig::Instance().GetLocalText(key, L"");
}

} // namespace

CKXSetupDlg::CKXSetupDlg(CKXSetupApp& app) : CKXSkinDialog(kDialogTemplate, HWND{}), m_app(app) {}

// Both threads use this object, so they must end before its members go. Destroying a std::thread
// that is still joinable would also terminate the program.
CKXSetupDlg::~CKXSetupDlg()
{
    JoinWorker(m_installWorker);
    JoinWorker(m_launchWorker);
}

void CKXSetupDlg::JoinWorker(std::thread& worker)
{
    // A thread that was never started or was already joined is not joinable, and join() on it
    // would throw.
    if (worker.joinable())
        worker.join();
}

bool CKXSetupDlg::OnInitDialog()
{
    CKXSkinDialog::OnInitDialog();
    SetWindowText(m_hwnd, CKXAppInfo::GetInstance().GetWindowTitle());

    m_firstInstall = true;
    m_installPath.clear();
    const std::wstring key = CKXAppInfo::GetInstance().GetUninstallRegKey();
    std::wstring existing;
    // All three must hold for a cover install. A registry entry whose folder has been deleted
    // counts as a first install, so the user can choose a folder again.
    if (!IsBlank(key) && ReadExistingInstallLocation(key, existing) && DirectoryExists(existing)) {
        m_firstInstall = false;
        m_installPath = existing;
        KX_LOG_INFO("OnInitDialog: cover install path=%s", U8(existing).c_str());
    } else {
        KX_LOG_INFO("OnInitDialog: first install");
    }
    // Must follow the search above, because state 0 builds its page from m_firstInstall and
    // m_installPath.
    updateState(0);
    // "kxsetup_start" waits for the consent (TryBeginInstall).
    return true;
}

// Reads the install folder from the uninstall entry. The path is cleared first, so it is empty
// whenever the result is false: no key path, no registry key, no value, or nothing left after
// unquoting.
bool CKXSetupDlg::ReadExistingInstallLocation(const std::wstring& keyName, std::wstring& path)
{
    path.clear();
    const std::wstring subKey = BuildUninstallKeyPath(keyName);
    if (subKey.empty())
        return false;
    KXRegKey key;
    std::wstring text;
    if (KXRegKey::Open(KXRegRoot::kLocalMachine, subKey, key) != KXRegResult::kOk ||
        key.GetString(KXKeyNames::InstallLocation, text) != KXRegResult::kOk)
        return false;
    path = UnquoteInstallLocation(text);
    return !path.empty();
}

// Touches controls, so it belongs on the window's thread; workers ask for a state with
// WM_SETUP_UPDATE_STATE. State 0 also serves as the way back after a failed install, and an
// unknown state changes nothing.
void CKXSetupDlg::updateState(int state)
{
    KX_LOG_DEBUG("updateState state=%d", state);
    switch (state) {
    case 0:
        m_launchBusy.store(0);
        SetDisplayGroup(1);
        RenderLayered();
        if (m_firstInstall) {
            SetControlText(L"txt_required_disk_space",
                           Text(L"required_disk_space") + FormatByteSize(m_app.GetPackageSize()));
            // After a failed install the path is already set, and the user's folder is shown again
            // instead of the default.
            if (IsBlank(m_installPath)) {
                const std::wstring def = DefaultInstallPath(m_app.GetPackageSize());
                if (IsBlank(def)) {
                    // Without a default place the box shows just the folder name from the skin's
                    // texts, and m_installPath stays blank.
                    SetControlText(L"txt_install_path", Text(L"install_path_text"));
                    UpdateFreeSpaceText(L"");
                } else {
                    ApplyInstallPath(def);
                }
            } else {
                SetControlText(L"txt_install_path", m_installPath);
                UpdateFreeSpaceText(m_installPath);
            }
            SetControlText(L"btn_install", Text(L"btn_install"));
            ShowControl(L"install_path_panel", true);
        } else {
            // Filled although the path panel is hidden: TryBeginInstall takes the folder from this
            // control for a cover install too.
            SetControlText(L"txt_install_path", m_installPath);
            SetControlText(L"btn_install", Text(L"btn_cover"));
            ShowControl(L"install_path_panel", false);
            ShowControl(L"txt_required_disk_space", false);
            ShowControl(L"txt_free_disk_space", false);
        }
        break;
    case 1:
        SetDisplayGroup(2);
        RenderLayered();
        // A second attempt would otherwise open with the bar where the failed one left it.
        ResetProgress(L"progress_installing");
        break;
    case 2:
        SetDisplayGroup(3);
        RenderLayered();
        // Showing page 3 is what starts the launcher; no further click is needed.
        BeginEndLaunchLauncher();
        break;
    default:
        break;
    }
}

// Keeps the member, the text box and the free space in step. A blank path leaves all three as they
// were.
void CKXSetupDlg::ApplyInstallPath(const std::wstring& path)
{
    if (IsBlank(path)) {
        KX_LOG_DEBUG("ApplyInstallPath: ignored blank path");
        return;
    }
    m_installPath = path;
    SetControlText(L"txt_install_path", path);
    UpdateFreeSpaceText(path);
}

void CKXSetupDlg::UpdateFreeSpaceText(const std::wstring& path)
{
    uint64_t free = 0;
    // A path shorter than three characters, such as "/a", is not looked up. It gets the label
    // without a figure, as does a failed query; state 0 passes an empty path for just that.
    const std::wstring root = path.size() < 3 ? std::wstring() : GetVolumeRootOfPath(path);
    if (!root.empty() && KXDiskSpaceCheck::QueryFreeBytes(root, free))
        SetControlText(L"txt_free_disk_space", Text(L"free_disk_space") + FormatByteSize(free));
    else
        SetControlText(L"txt_free_disk_space", Text(L"free_disk_space"));
}

std::wstring CKXSetupDlg::DefaultInstallPath(uint64_t requiredBytes)
{
    return DefaultInstallFolder(Text(L"install_path_text"), requiredBytes, KXInstallPlaceSources::System());
}

void CKXSetupDlg::OnSkinControlClicked(HWND sender, uint32_t controlId, const std::wstring& eventType,
                                       const std::wstring& eventParams)
{
    if (StrEqualsNoCase(eventType, L"browsePath")) {
        const std::wstring choice = BrowseForFolder(m_hwnd.ToParam());
        if (IsBlank(choice))
            return;
        // The user picks the parent folder and the skin's folder name is added: "/opt" with the
        // name "Game" becomes "/opt/Game".
        ApplyInstallPath(PathJoin(TrimmedCopy(choice), Text(L"install_path_text")));
        return;
    }
    if (StrEqualsNoCase(eventType, L"install")) {
        TryBeginInstall();
        return;
    }
    // Close is swallowed only during work; otherwise it goes on to the base class, like the events
    // not handled here.
    if (StrEqualsNoCase(eventType, L"close") && IsBusy()) {
        KX_LOG_DEBUG("OnSkinControlClicked: close ignored while busy");
        return;
    }
    CKXSkinDialog::OnSkinControlClicked(sender, controlId, eventType, eventParams);
}

void CKXSetupDlg::OnCancel()
{
    // Escape is the close button: never while files are written or the launcher starts.
    if (IsBusy()) {
        KX_LOG_DEBUG("OnSkinControlClicked: close ignored while busy");
        return;
    }
    CKXSkinDialog::OnCancel();
}

bool CKXSetupDlg::IsBusy() const
{
    return m_installBusy.load() != 0 || m_launchBusy.load() != 0;
}

// Returns the alert's answer. Callers that ask a question take 1 as consent and anything else as
// refusal.
int CKXSetupDlg::ShowInstallAlert(HWND parent, const wchar_t* textKey)
{
    CKXSkinAlertDlg alert(L"install_alert", parent);
    const std::wstring message = Text(textKey);
    return alert.ShowAlert(message.c_str(), L"txt_content");
}

// Runs the checks from the cheapest to refuse to the most intrusive, and starts the worker only
// when all have passed. A refusal normally leaves page 1 open for another try; declining to end
// running processes closes the dialog instead.
void CKXSetupDlg::TryBeginInstall()
{
    KX_LOG_INFO("TryBeginInstall start");
    // Before anything is written: the launcher cannot show its page without the browser runtime.
    if (!IsWebKitRuntimeAvailable()) {
        KX_LOG_ERROR("TryBeginInstall rejected: WebKitGTK runtime missing package=%s", U8(kWebKitPackage).c_str());
        ShowInstallAlert(m_hwnd, L"install_alert_msg_webkit_missing");
        return;
    }
    // Read from the control, since its text can differ from m_installPath. TryPrepareInstall then
    // stores the validated folder in m_installPath, which the two checks after it use, so it must
    // come first.
    const std::wstring path = GetControlText(L"txt_install_path");
    if (!TryPrepareInstall(path)) {
        KX_LOG_WARN("TryBeginInstall rejected: TryPrepareInstall failed");
        return;
    }
    if (!TryValidateDiskSpaceBeforeInstall()) {
        KX_LOG_WARN("TryBeginInstall rejected: disk space check failed");
        return;
    }
    if (!TryHandleBlockingProcessesInInstallPath()) {
        KX_LOG_WARN("TryBeginInstall rejected: blocking process handling failed");
        return;
    }
    if (!GetControlCheck(L"btn_privacy")) {
        CKXSkinAlertDlg consent(L"privacy_not_checked_dialog", m_hwnd);
        if (consent.ShowAlert(L"", L"") != 1) {
            KX_LOG_INFO("TryBeginInstall rejected: privacy not accepted");
            return;
        }
        // Ticking the box records the consent, so another attempt does not ask again while it
        // stays ticked.
        SetControlCheck(L"btn_privacy", true);
    }
    // Usage is reported only once the user agreed to the privacy terms.
    if (!m_startReported) {
        m_startReported = true;
        CKXBiMonitor::GetInstance().PostEvent(L"kxsetup_start", L"");
        KX_LOG_INFO("TryBeginInstall: privacy accepted, event kxsetup_start posted");
    }
    int32_t idle = 0;
    // Changes 0 to 1 in one step, so only one caller gets through. Setting the flag here and not
    // in the worker means that closing is already refused before the thread runs.
    if (!m_installBusy.compare_exchange_strong(idle, 1)) {
        KX_LOG_WARN("TryBeginInstall rejected: worker already running");
        return;
    }
    // Stored before the thread starts, because the worker must not read controls.
    m_startAtLogon = GetControlCheck(L"btn_autoRun");
    KX_LOG_INFO("TryBeginInstall ok path=%s autoRun=%d firstInstall=%d", U8(m_installPath).c_str(),
                m_startAtLogon ? 1 : 0, m_firstInstall ? 1 : 0);
    // SendMessage returns only after page 2 is up and its bar is reset, so the worker's first
    // progress cannot be wiped by the reset.
    SendMessage(m_hwnd, WM_SETUP_UPDATE_STATE, 1, 0);
    // The worker of a failed attempt has finished but is still joinable, and assigning to a
    // joinable std::thread would terminate the program.
    JoinWorker(m_installWorker);
    m_installWorker = std::thread([this] { doInstallAction(); });
}

bool CKXSetupDlg::TryPrepareInstall(const std::wstring& path)
{
    const std::wstring trimmed = TrimmedCopy(path);
    if (trimmed.empty()) {
        KX_LOG_WARN("TryPrepareInstall failed: empty path");
        ShowInstallAlert(m_hwnd, L"install_alert_msg_path_invalid");
        return false;
    }
    std::wstring folder;
    if (!ValidateInstallFolder(trimmed, folder)) {
        KX_LOG_WARN("TryPrepareInstall failed: not an absolute folder below a root or the home folder path=%s",
                    U8(trimmed).c_str());
        ShowInstallAlert(m_hwnd, L"install_alert_msg_path_invalid");
        return false;
    }
    // Applied before the folder is created, so that the box shows the validated path even when
    // creation fails. From here on m_installPath is the folder that will be installed to.
    ApplyInstallPath(folder);
    if (!CreateDirectoryPath(folder)) {
        KX_LOG_ERROR("TryPrepareInstall failed: CreateDirectoryTree path=%s", U8(folder).c_str());
        ShowInstallAlert(m_hwnd, L"install_alert_msg_error");
        return false;
    }
    KX_LOG_DEBUG("TryPrepareInstall ok path=%s", U8(folder).c_str());
    return true;
}

bool CKXSetupDlg::TryValidateDiskSpaceBeforeInstall()
{
    const std::wstring path = TrimmedCopy(m_installPath);
    if (path.empty()) {
        KX_LOG_WARN("TryValidateDiskSpace failed: empty path");
        return false;
    }
    // The package size is 0 when the setup carries none, and the check then asks for zero bytes.
    if (!KXDiskSpaceCheck::HasEnoughDiskSpaceAtPath(path, m_app.GetPackageSize(), 0)) {
        KX_LOG_WARN("TryValidateDiskSpace failed: insufficient space path=%s required=%llu", U8(path).c_str(),
                    static_cast<unsigned long long>(m_app.GetPackageSize()));
        ShowInstallAlert(m_hwnd, L"install_alert_msg_disk_space");
        return false;
    }
    return true;
}

bool CKXSetupDlg::TryHandleBlockingProcessesInInstallPath()
{
    const std::wstring path = TrimmedCopy(m_installPath);
    if (path.empty())
        return true;
    const std::vector<KXBlockingProcess> found = FindBlockingProcessRefs(path);
    if (found.empty())
        return true;
    KX_LOG_WARN("TryHandleBlockingProcesses: %d blocking process(es) path=%s", static_cast<int>(found.size()),
                U8(path).c_str());
    if (ShowInstallAlert(m_hwnd, L"install_alert_msg_process_running") != 1) {
        KX_LOG_INFO("TryHandleBlockingProcesses: user cancelled install");
        EndDialog(IDCANCEL);
        return false;
    }
    // The alert may have stood for any time: an id is signalled only while it still names
    // the process found before it.
    for (const KXBlockingProcess& b : found)
        KXEndProcess(b.process, b.program, 0);
    // The processes may belong to a launcher that is ending anyway; give them 5 s.
    const uint64_t end = KXMonotonicMs() + 5000;
    while (!FindBlockingProcesses(path).empty() && KXMonotonicMs() < end)
        KXMsgWaitForEvents({}, 50);
    if (!FindBlockingProcesses(path).empty()) {
        KX_LOG_ERROR("TryHandleBlockingProcesses failed: process still running path=%s", U8(path).c_str());
        ShowInstallAlert(m_hwnd, L"install_alert_msg_process_terminate_failed");
        return false;
    }
    KX_LOG_INFO("TryHandleBlockingProcesses: terminated blocking processes");
    return true;
}

void CKXSetupDlg::doInstallAction()
{
    struct BusyReset {
        std::atomic<int32_t>& flag;
        ~BusyReset() { flag.exchange(0); }
    } reset{m_installBusy};

    const HWND hwnd = m_hwnd;
    const std::wstring path = m_installPath;
    KX_LOG_INFO("install worker start path=%s", U8(path).c_str());
    if (!hwnd) {
        KX_LOG_WARN("doInstallAction abort: hwnd null");
        return;
    }
    CKXAppInfo& info = CKXAppInfo::GetInstance();
    KXInstallRegistryHelper r;
    r.launcherPath = path;
    r.gameReg = m_app.GetGameRegPath();
    r.launcherReg = info.GetLauncherRegPath();
    r.uninstallKey = info.GetUninstallRegKey();
    r.displayName = info.GetUninstallDisplayName();
    r.publisher = info.GetPublisher();
    r.appKey = m_app.GetAppKey();
    r.gameName = m_app.GetGameName();
    r.deviceId = info.GetDeviceId();
    r.language = info.GetWorkLanguage();
    r.bootTaskName = info.GetBootAutoRunTaskName();
    const std::wstring icon = info.BuildGameIconPath(m_app.GetAppKey(), info.GetWorkLanguage());
    if (!icon.empty())
        r.iconPath = PathJoin(path, icon);
    r.cpsId = m_app.GetCpsId();
    const std::wstring extra = m_app.GetCommandLine();
    r.extraArgs = extra.c_str();
    r.bootAutoRun = m_startAtLogon ? 1 : 0;

    KXSetupInstallJob job(m_app.Payload(), path, r);
    const int result = job.Run([hwnd](int percent) { PostMessage(hwnd, WM_SETUP_PROGRESS, percent, 100); });
    if (result != KXSetupInstallJob::kOk) {
        ReportInstallFailure(result);
        return;
    }
    m_installed.store(true);
    CKXBiMonitor::GetInstance().PostEvent(L"kxsetup_install_success", L"");
    PostMessage(hwnd, WM_SETUP_UPDATE_STATE, 2, 0);
    KX_LOG_INFO("doInstallAction done path=%s", U8(path).c_str());
}

// Analytics get the code as a word; the window gets the number and chooses the alert from it.
void CKXSetupDlg::ReportInstallFailure(int code)
{
    CKXBiMonitor::GetInstance().PostEvent(L"kxsetup_install_failed",
                                          Utf8ToCString(KXSetupInstallJob::ResultWord(code)));
    PostMessage(m_hwnd, WM_SETUP_INSTALL_ERROR, static_cast<WPARAM>(code), 0);
}

void CKXSetupDlg::BeginEndLaunchLauncher()
{
    int32_t idle = 0;
    // The flag stays set after a successful start until WM_SETUP_LAUNCH_OK arrives, so a repeated
    // state 2 cannot start a second launcher.
    if (!m_launchBusy.compare_exchange_strong(idle, 1)) {
        KX_LOG_DEBUG("BeginEndLaunchLauncher: already started");
        return;
    }
    KX_LOG_INFO("BeginEndLaunchLauncher: starting launch thread");
    JoinWorker(m_launchWorker);
    m_launchWorker = std::thread([this] { KXEndLaunchWorkThread(); });
}

// The game's key comes first and the setup's own command line follows. Key "1001" with " -x "
// gives "-game=1001 -x"; a blank command line adds nothing, not even a space.
std::wstring CKXSetupDlg::BuildLauncherArguments() const
{
    std::wstring args = L"-game=" + m_app.GetAppKey();
    const std::wstring extra = TrimmedCopy(m_app.GetCommandLine());
    if (!extra.empty())
        args += L" " + extra;
    return args;
}

// Body of the launch worker. Each failure clears the busy flag here, while success leaves that to
// WindowProc.
void CKXSetupDlg::KXEndLaunchWorkThread()
{
    const HWND hwnd = m_hwnd;
    if (!hwnd) {
        KX_LOG_WARN("KXEndLaunchWorkThread abort: hwnd null");
        m_launchBusy.exchange(0);
        return;
    }
    KX_LOG_INFO("KXEndLaunchWorkThread start autoRun=%d", m_startAtLogon ? 1 : 0);
    const std::wstring path = TrimmedCopy(m_installPath);
    if (path.empty()) {
        KX_LOG_ERROR("KXEndLaunchWorkThread failed: empty_install_path");
        ReportLaunchFailure("empty_install_path");
        m_launchBusy.exchange(0);
        return;
    }
    const std::wstring exe = PathJoin(path, L"KXLauncher");
    if (!FileExists(exe)) {
        KX_LOG_ERROR("KXEndLaunchWorkThread failed: launcher_exe_missing exe=%s", U8(exe).c_str());
        ReportLaunchFailure("launcher_exe_missing");
        m_launchBusy.exchange(0);
        return;
    }
    const std::wstring args = BuildLauncherArguments();
    pid_t pid = 0;
    if (KXLaunchProcess(exe, args.c_str(), path.c_str(), &pid)) {
        KX_LOG_INFO("KXEndLaunchWorkThread: launched pid=%lu exe=%s", static_cast<unsigned long>(pid), U8(exe).c_str());
        // Keeps page 3 in view for a second after the start; closing is still refused during this
        // time.
        KXSleepMs(1000);
        PostMessage(hwnd, WM_SETUP_LAUNCH_OK, 0, 0);
        return;
    }
    KX_LOG_ERROR("KXEndLaunchWorkThread failed: create_process_failed exe=%s args=%s", U8(exe).c_str(),
                 U8(args).c_str());
    ReportLaunchFailure("create_process_failed");
    m_launchBusy.exchange(0);
}

// The detail goes to analytics only; the user sees the same alert for each cause.
void CKXSetupDlg::ReportLaunchFailure(const char* detail)
{
    CKXBiMonitor::GetInstance().PostEvent(L"kxsetup_launch_failed", Utf8ToCString(detail));
    PostMessage(m_hwnd, WM_SETUP_LAUNCH_FAILED, 0, 0);
}

LRESULT CKXSetupDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SETUP_UPDATE_STATE:
        updateState(static_cast<int>(wParam));
        return 0;
    case WM_SETUP_PROGRESS:
        // lParam carries the total and wParam the position, which is used as it is. A total below
        // 1 is ignored.
        if (lParam >= 1)
            SetProgressPos(L"progress_installing", static_cast<int>(wParam));
        return 0;
    case WM_SETUP_INSTALL_ERROR: {
        const int code = static_cast<int>(wParam);
        KX_LOG_WARN("install error UI err=%d detail=%s", code, KXSetupInstallJob::ResultWord(code));
        // Only an empty path has its own text; every other code shows the general error.
        ShowInstallAlert(m_hwnd, code == KXSetupInstallJob::kEmptyInstallPath ? L"install_alert_msg_path_invalid"
                                                                              : L"install_alert_msg_error");
        // Returns to page 1 once the alert is closed, with the folder kept for another try.
        updateState(0);
        return 0;
    }
    case WM_SETUP_LAUNCH_OK:
        KX_LOG_INFO("OnEndLaunchCloseOk");
        m_launchBusy.exchange(0);
        EndDialog(IDOK);
        return 0;
    case WM_SETUP_LAUNCH_FAILED:
        KX_LOG_WARN("OnEndLaunchFailed");
        m_launchBusy.exchange(0);
        ShowInstallAlert(m_hwnd, L"install_alert_msg_launch_failed");
        // The files are installed by now, so a failed launch ends the dialog with IDOK as well.
        EndDialog(IDOK);
        return 0;
    default:
        return CKXSkinDialog::WindowProc(message, wParam, lParam);
    }
}
