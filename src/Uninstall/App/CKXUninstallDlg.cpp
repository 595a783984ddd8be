#include "Uninstall/App/CKXUninstallDlg.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <unistd.h>

#include "Config/KXAppInfo.h"
#include "UIControl/CKXSkinAlertDlg.h"
#include "UIControl/KXSkinConfig.h"
#include "Uninstall/UninstallEngine.h"
#include "common/KXLog.h"
#include "common/KXStringUtil.h"
#include "platform/msg/KXMessageCore.h"

namespace {

// Six checking phases of 100 steps each. Only reports with exactly this total change the phase
// text.
constexpr int kCheckingTotal = 600;
constexpr size_t kMaxWorkDirChars = 260;

// The current folder without trailing separators; empty when unknown or too long.
std::wstring CurrentFolder()
{
    char buffer[PATH_MAX];
    if (!getcwd(buffer, sizeof buffer))
        return {};
    std::wstring folder = Utf8StringToCString(buffer);
    // Counts wide characters, not UTF-8 bytes, and is applied before trailing separators are
    // removed.
    if (folder.size() > kMaxWorkDirChars)
        return {};
    // Stops at one character so that the root folder stays "/" instead of becoming empty, which
    // would mean unknown.
    while (folder.size() > 1 && (folder.back() == L'/' || folder.back() == L'\\'))
        folder.pop_back();
    return folder;
}

const wchar_t* ProgressBarOf(UninstallState state)
{
    switch (state) {
    case UninstallState::CHECKING:
        return L"progress_checking";
    case UninstallState::UNINSTALLING:
        return L"progress_current";
    case UninstallState::CLEANUP:
        return L"progress_cleanup";
    default:
        return nullptr;
    }
}

const wchar_t* StateTextOf(UninstallState state)
{
    switch (state) {
    case UninstallState::CHECKING:
        return L"txt_checking";
    case UninstallState::UNINSTALLING:
        return L"txt_uninstalling";
    case UninstallState::CLEANUP:
        return L"txt_cleanup";
    default:
        return nullptr;
    }
}

int Percent(int cur, int total)
{
    // Widened before multiplying, since a cur of 30,000,000 times 100 would overflow a 32-bit int.
    // Division rounds down, so 199 of 200 shows 99. Callers make sure total is above zero.
    return static_cast<int>(static_cast<long long>(cur) * 100 / total);
}

} // namespace

std::wstring KXUninstallLocaleText(const std::wstring& key)
{
    return KXSkinConfig::Instance().GetLocalText(key.c_str(), std::wstring());
}

CKXUninstallDlg::CKXUninstallDlg(HWND parent) : CKXSkinDialog(0, parent) {}

CKXUninstallDlg::~CKXUninstallDlg()
{
    // Destroying a joinable std::thread terminates the process, and the worker uses this object's
    // members, so this blocks until the engine is done.
    if (m_worker.joinable())
        m_worker.join();
}

bool CKXUninstallDlg::OnInitDialog()
{
    CKXSkinDialog::OnInitDialog();
    // The main window of its own program: on the taskbar, so it can be minimised and found.
    ShowAsAppWindow();
    SetWindowText(m_hwnd, CKXAppInfo::GetInstance().GetWindowTitle());
    // The first page goes through the same function as later ones, which also unticks both delete
    // options.
    SetUninstallState(UninstallState::START);
    return true;
}

void CKXUninstallDlg::OnSkinControlClicked(HWND sender, uint32_t controlId, const std::wstring& eventType,
                                           const std::wstring& eventParams)
{
    if (StrEqualsNoCase(eventType, L"cancel")) {
        // Also refused in the moment between the uninstall click and the first post.
        if (m_state == UninstallState::START)
            OnCancel();
    } else if (StrEqualsNoCase(eventType, L"uninstall")) {
        TryBeginUninstall();
    } else if (StrEqualsNoCase(eventType, L"goodbye")) {
        // Bypasses the running check in OnOK: the last page may appear moments before the worker
        // clears its flag, and the destructor joins the thread in any case.
        EndDialog(IDOK);
    } else if (StrEqualsNoCase(eventType, L"mini")) {
        ShowWindow(m_hwnd, SW_MINIMIZE);
    } else {
        CKXSkinDialog::OnSkinControlClicked(sender, controlId, eventType, eventParams);
    }
}

// True means the close is refused. OnOK and OnCancel both ask here before handing over to the base
// class.
bool CKXUninstallDlg::RefuseCloseWhileRunning()
{
    // Ending the process mid-run would leave a half-removed launcher and no report.
    if (m_workerRunning.load() == 0)
        return false;
    KX_LOG_WARN("close rejected: uninstall worker running state=%d", static_cast<int>(m_state));
    return true;
}

void CKXUninstallDlg::OnOK()
{
    if (!RefuseCloseWhileRunning())
        CKXSkinDialog::OnOK();
}

void CKXUninstallDlg::OnCancel()
{
    if (!RefuseCloseWhileRunning())
        CKXSkinDialog::OnCancel();
}

bool CKXUninstallDlg::TryBeginUninstall()
{
    // The state leaves START only once the first state message is handled, so a quick second click
    // can still pass this test. The flag exchange below stops it.
    if (m_state != UninstallState::START) {
        KX_LOG_WARN("TryBeginUninstall rejected: state=%d (expected START)", static_cast<int>(m_state));
        return false;
    }
    int expected = 0;
    if (!m_workerRunning.compare_exchange_strong(expected, 1)) {
        KX_LOG_WARN("TryBeginUninstall rejected: worker already running");
        return false;
    }
    m_launcherPath = CurrentFolder();
    if (m_launcherPath.empty())
        KX_LOG_WARN("TryBeginUninstall: launcher path unresolved (workdir empty)");
    // Read here and kept in members so that the worker never touches a control. Starting the
    // thread after these writes makes them visible to it without a lock.
    m_delGames = GetControlCheck(L"chk_del_games");
    m_delUserData = GetControlCheck(L"chk_del_data");
    KX_LOG_INFO("TryBeginUninstall delGames=%d delUserData=%d launcherPath=%s", m_delGames ? 1 : 0,
                m_delUserData ? 1 : 0, CStringToUtf8(m_launcherPath).c_str());
    // A worker of an earlier run has already ended (the flag was 0); only its join is left.
    if (m_worker.joinable())
        m_worker.join();
    m_worker = std::thread([this] {
        doUninstallAction();
        // Cleared last, after the engine has been destroyed, because from this moment the window
        // may close.
        m_workerRunning.store(0);
    });
    KX_LOG_INFO("TryBeginUninstall: worker thread started");
    return true;
}

void CKXUninstallDlg::doUninstallAction()
{
    KX_LOG_INFO("uninstall worker start");
    {
        CUninstallEngine engine(m_hwnd, m_delGames, m_delUserData, m_launcherPath, CurrentFolder());
        engine.Run();
    }
    KX_LOG_INFO("uninstall worker finished");
}

LRESULT CKXUninstallDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_UNINSTALL_PROGRESS) {
        // The message owns its payload, and the unique_ptr frees it when the handler returns. A
        // progress message without a record is dropped, whereas an alert is still shown without
        // its detail.
        const std::unique_ptr<UninstallProgressMsg> record = KXAdoptPayload<UninstallProgressMsg>(lParam);
        if (record)
            OnUninstallProgress(static_cast<int>(wParam), *record);
        return 0;
    }
    if (message == WM_UNINSTALL_ALERT) {
        const std::unique_ptr<std::wstring> detail = KXAdoptPayload<std::wstring>(lParam);
        OnUninstallAlert(static_cast<int>(wParam), detail ? *detail : std::wstring());
        return 0;
    }
    return CKXSkinDialog::WindowProc(message, wParam, lParam);
}

void CKXUninstallDlg::OnUninstallProgress(int flags, const UninstallProgressMsg& record)
{
    // The state comes first because entering one resets its bar and text. Progress and text in the
    // same message then land on the new page; in the reverse order they would go to the old page
    // or be wiped by the reset.
    if (flags & kUninstallFlagState) {
        // The check relies on START being the lowest and ABORTED the highest enumerator, so a
        // state added outside that range would be rejected.
        if (record.state >= static_cast<int>(UninstallState::START) &&
            record.state <= static_cast<int>(UninstallState::ABORTED))
            SetUninstallState(static_cast<UninstallState>(record.state));
        else
            KX_LOG_WARN("uninstall progress with unknown state=%d", record.state);
    }
    if (flags & kUninstallFlagStateProgress)
        SetStateProgress(record.cur, record.total);
    if (flags & kUninstallFlagOverallProgress)
        SetOverallProgress(record);
    if (flags & kUninstallFlagStateText)
        SetStateText(record);
}

void CKXUninstallDlg::SetUninstallState(UninstallState state)
{
    // Stored before the switch because UpdateCheckingPhaseText, called below, returns at once
    // unless the state is already CHECKING.
    m_state = state;
    switch (state) {
    case UninstallState::START:
        SetDisplayGroup(1);
        SetControlCheck(L"chk_del_games", false);
        SetControlCheck(L"chk_del_data", false);
        break;
    case UninstallState::CHECKING:
        SetDisplayGroup(2);
        ResetProgress(L"progress_checking");
        // No real phase has index -1, so the call below always writes the text of phase 0.
        m_lastCheckingPhase = -1;
        UpdateCheckingPhaseText(0, kCheckingTotal);
        break;
    case UninstallState::UNINSTALLING:
        SetDisplayGroup(3);
        // Flag and control are reset together; SetOverallProgress shows the bar again only when
        // the flag says it is hidden.
        m_overallVisible = false;
        ShowControl(L"progress_overall", false);
        ResetProgress(L"progress_current");
        SetControlText(L"txt_uninstalling", KXUninstallLocaleText(L"txt_uninstalling"));
        break;
    case UninstallState::CLEANUP:
        SetDisplayGroup(4);
        m_overallVisible = false;
        ShowControl(L"progress_overall", false);
        ResetProgress(L"progress_cleanup");
        SetControlText(L"txt_cleanup", KXUninstallLocaleText(L"txt_cleanup"));
        break;
    case UninstallState::DONE:
        SetDisplayGroup(5);
        SetControlText(L"txt_done_tips", KXUninstallLocaleText(L"done_success_tips"));
        break;
    case UninstallState::ABORTED:
        // Shares page 5 with DONE and differs only in the tip text.
        SetDisplayGroup(5);
        SetControlText(L"txt_done_tips", KXUninstallLocaleText(L"done_aborted_tips"));
        break;
    }
}

void CKXUninstallDlg::SetStateProgress(int cur, int total)
{
    // A total of zero or less leaves the bar where it is and avoids a division by zero.
    if (total > 0) {
        if (const wchar_t* bar = ProgressBarOf(m_state))
            SetProgressPos(bar, Percent(cur, total));
    }
    if (m_state == UninstallState::CHECKING && total == kCheckingTotal)
        UpdateCheckingPhaseText(cur, total);
}

void CKXUninstallDlg::UpdateCheckingPhaseText(int cur, int total)
{
    if (m_state != UninstallState::CHECKING || total != kCheckingTotal)
        return;
    // A cur of 250 gives phase 2. The end value 600 would give 6 and is held at 5, the last phase.
    const int index = cur < 1 ? 0 : std::min(cur / 100, 5);
    // Skips the lookup and redraw while the phase stays the same, as it does for most steps within
    // a hundred.
    if (index == m_lastCheckingPhase)
        return;
    m_lastCheckingPhase = index;
    SetControlText(L"txt_checking", KXUninstallLocaleText(L"txt_checking_phase" + std::to_wstring(index)));
}

void CKXUninstallDlg::SetOverallProgress(const UninstallProgressMsg& record)
{
    // The overall bar needs more than one item and the delete-games option; item 1 of 4 puts it at
    // 25. If the flag is set but another condition fails, neither branch runs and the bar stays as
    // it was. Only a report with the flag cleared hides it.
    if (record.overallFlag && record.overallTotal > 1 && m_delGames) {
        if (!m_overallVisible) {
            ShowControl(L"progress_overall", true);
            m_overallVisible = true;
        }
        SetProgressPos(L"progress_overall", Percent(record.overallCur, record.overallTotal));
    } else if (!record.overallFlag && m_overallVisible) {
        ShowControl(L"progress_overall", false);
        m_overallVisible = false;
    }
}

void CKXUninstallDlg::SetStateText(const UninstallProgressMsg& record)
{
    const wchar_t* control = StateTextOf(m_state);
    if (!control)
        return;
    std::wstring text;
    // The localised text comes first and the detail is appended as it stands. When both are empty,
    // the text already on the page is kept.
    if (!record.textKey.empty())
        text = KXUninstallLocaleText(record.textKey);
    text += record.detail;
    if (!text.empty())
        SetControlText(control, text);
}

void CKXUninstallDlg::OnUninstallAlert(int type, const std::wstring& detail)
{
    const wchar_t* key = type == kUninstallAlertLauncherRunning ? L"uninstall_alert_msg_launcher_running"
                         : type == kUninstallAlertGameRunning   ? L"uninstall_alert_msg_game_running"
                                                                : L"uninstall_alert_msg_not_found";
    ShowUninstallAlert(KXUninstallLocaleText(key) + detail);
}

void CKXUninstallDlg::ShowUninstallAlert(const std::wstring& text)
{
    CKXSkinAlertDlg alert(L"uninstall_alert", m_hwnd);
    alert.ShowAlert(text.c_str(), L"uninstall_alert_txt_content");
}
