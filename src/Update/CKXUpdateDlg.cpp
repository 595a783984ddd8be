/*
 * Runs the update on a worker thread and turns the messages it posts into window changes on the
 * dialog's own thread. The worker reaches the dialog only through those posts and the shared
 * cancel event, so the dialog's members need no lock. While m_workerRunning is set, OK is ignored
 * and Cancel merely signals the event; the dialog ends when the not-needed or finished message
 * arrives. The launcher is restarted on both of these ways out, unless its folder was left
 * incomplete.
 */
#include "Update/CKXUpdateDlg.h"

#include "Config/KXAppInfo.h"
#include "Config/KXBiMonitor.h"
#include "Shell/KXCommandLineManager.h"
#include "Shell/KXProcessUtil.h"
#include "UIControl/CKXSkinAlertDlg.h"
#include "UIControl/KXSkinConfig.h"
#include "Update/CKXUpdateWorker.h"
#include "Update/KXUpdateMessages.h"
#include "common/KXLog.h"
#include "common/KXStringUtil.h"
#include "platform/window/KXWindowSystem.h"

namespace {

std::wstring LocaleText(const wchar_t* key)
{
    return KXSkinConfig::Instance().GetLocalText(key, L"");
}

} // namespace

CKXUpdateDlg::CKXUpdateDlg(HWND parent) : CKXSkinDialog(0, parent) {}

// Destroying a std::thread that is still joinable ends the program through std::terminate, so the
// join is needed however the dialog ends. If no thread was started, joinable() is false and
// nothing is waited for.
CKXUpdateDlg::~CKXUpdateDlg()
{
    // The worker's last act is its finishing post, so this wait is short.
    if (m_worker.joinable())
        m_worker.join();
}

bool CKXUpdateDlg::OnInitDialog()
{
    CKXSkinDialog::OnInitDialog();
    // The window layer has no window icons, so the icon step has nothing to do here.
    SetWindowText(m_hwnd, CKXAppInfo::GetInstance().GetWindowTitle());
    // Group 1 is the plain status view and group 2 the progress view; each switch is followed by a
    // new layout.
    SetDisplayGroup(1);
    RelayoutControls();
    SetStatus(L"status_starting");
    m_workerRunning = true;
    StartWorker();
    return true;
}

void CKXUpdateDlg::StartWorker()
{
    // The thread gets copies of the window and event handles instead of the dialog pointer, so it
    // reads no member that the dialog's thread may be changing.
    const HWND window = m_hwnd;
    const KXEventHandle cancel = m_cancel;
    m_worker = std::thread([window, cancel] {
        if (!IsWindow(window))
            return;
        const CKXUpdateWorker::PostFunction post = [window](UINT message, WPARAM wParam, LPARAM lParam) {
            PostMessage(window, message, wParam, lParam);
        };
        // The same event goes into the engine's request and into the worker, so one cancel reaches
        // both a running engine call and the checks and pauses between calls.
        const CKXUpdateWorker::Engine engine = CKXUpdateWorker::MakeEngine(
            CKXUpdateWorker::BuildUpdateEngineConfig(post, cancel));
        CKXUpdateWorker worker(engine, post,
                               [](const wchar_t* name) { CKXBiMonitor::GetInstance().PostEvent(name, L"{}"); });
        // Run reads these settings as it starts, so they must be made before it. The backup lies
        // below temp_launcher, which the engine's request names as its temporary folder.
        worker.SetWaitForLauncher(true);
        worker.SetAbortEvent(cancel);
        worker.SetBackupFolder(L"temp_launcher/backup");
        worker.Run();
    });
}

void CKXUpdateDlg::OnOK()
{
    if (m_workerRunning) {
        KX_LOG_INFO("CKXUpdateDlg::OnOK ignored while the update runs");
        return;
    }
    CKXSkinDialog::OnOK();
}

void CKXUpdateDlg::OnCancel()
{
    if (m_workerRunning) {
        // Only the first close signals the event; later ones are swallowed too, and the dialog
        // stays open until the worker reports back.
        if (!m_cancelRequested) {
            KX_LOG_INFO("CKXUpdateDlg::OnCancel cancelling the running update");
            m_cancelRequested = true;
            m_cancel->Set();
        }
        return;
    }
    CKXSkinDialog::OnCancel();
}

LRESULT CKXUpdateDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (OnWndMsg(message, wParam, lParam))
        return 0;
    return CKXSkinDialog::WindowProc(message, wParam, lParam);
}

bool CKXUpdateDlg::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_KXUPDATE_SPEED:
        OnSpeed(static_cast<long long>(wParam));
        return true;
    case WM_KXUPDATE_STARTED:
        m_updating = true;
        SetProgressMode(true);
        SetStatus(L"status_updating");
        return true;
    case WM_KXUPDATE_NOT_NEEDED:
        // The started message is not sent on this path, so m_updating is still false and the
        // progress view was never shown.
        KX_LOG_INFO("CKXUpdateDlg::OnWndMsg no update needed, restarting the launcher");
        RestartLauncher();
        EndAfterWork(IDOK);
        return true;
    case WM_KXUPDATE_FINISHED:
        // wParam carries the engine result, and a non-zero lParam says that the old folder could
        // not be put back.
        OnFinished(static_cast<int>(wParam), lParam != 0);
        return true;
    case WM_KXUPDATE_PROGRESS:
        OnProgress(static_cast<long long>(wParam), static_cast<long long>(lParam));
        return true;
    default:
        return false;
    }
}

void CKXUpdateDlg::EndAfterWork(intptr_t result)
{
    // Ends the dialog through the base class directly; OnOK and OnCancel would refuse or merely
    // signal as long as the flag is set.
    m_workerRunning = false;
    CKXSkinDialog::EndDialog(result);
}

void CKXUpdateDlg::OnFinished(int result, bool inconsistent)
{
    KX_LOG_INFO("CKXUpdateDlg::OnFinished result=%d inconsistent=%d", result, inconsistent ? 1 : 0);
    if (result == 0) {
        PostAnalyticsEvent(L"KX_Updateed");
        RestartLauncher();
        EndAfterWork(IDOK);
        return;
    }
    PostAnalyticsEvent(L"KX_UpdateFail");
    m_updating = false;
    // Cleared before the alert: the worker has nothing left to cancel, so a close handled from
    // here on goes to the base class and does not count as a cancel request.
    m_workerRunning = false;
    SetProgressMode(false);
    SetStatus(L"status_update_failed");
    // Who closed the dialog needs no alert to close as well.
    if (!m_cancelRequested)
        ShowFailureAlert(LocaleText(result == 10 ? L"update_alert_msg_network_failed" : L"update_alert_msg_failed"));
    // The old launcher is back in place, and the switch keeps it from handing over to the
    // updater again at once. A folder that could not be put back is left alone.
    if (inconsistent)
        KX_LOG_ERROR("CKXUpdateDlg::OnFinished the launcher folder is incomplete, the launcher is not started");
    else
        RestartLauncher();
    EndAfterWork(IDCANCEL);
}

void CKXUpdateDlg::ShowFailureAlert(const std::wstring& message)
{
    // Without a display nobody could ever close the alert, and the updater would never end.
    if (KXWindowSystem::IsHeadless()) {
        KX_LOG_WARN("CKXUpdateDlg::ShowFailureAlert no display, alert skipped: %s", CStringToUtf8(message).c_str());
        return;
    }
    CKXSkinAlertDlg alert(L"update_alert", m_hwnd);
    alert.ShowAlert(message.c_str(), L"update_alert_txt_content");
}

void CKXUpdateDlg::PostAnalyticsEvent(const wchar_t* name)
{
    CKXBiMonitor::GetInstance().PostEvent(name, L"{}");
}

std::wstring CKXUpdateDlg::BuildLauncherArguments()
{
    // For example "-a=1 -runbin=1 -RunByUpdate=0 -b=2" becomes "-a=1 -runByupdate=1 -b=2": the key
    // is matched without regard to case and keeps its place. With no such switch present, it is
    // appended last.
    std::vector<KXCommandLineEntry> entries = CKXCommandLineManager::GetInstance().GetEntriesExcluding({L"-runbin"});
    KXCommandLineEntry byUpdate;
    byUpdate.key = L"-runByupdate";
    byUpdate.value = L"1";
    byUpdate.raw = L"-runByupdate=1";
    bool replaced = false;
    for (KXCommandLineEntry& entry : entries) {
        if (StrEqualsNoCase(entry.key, byUpdate.key)) {
            entry = byUpdate;
            replaced = true;
        }
    }
    if (!replaced)
        entries.push_back(byUpdate);
    return EntriesToCommandLine(entries);
}

void CKXUpdateDlg::RestartLauncher()
{
    const std::wstring args = BuildLauncherArguments();
    // Program and working folder are relative, so the current folder must still be the launcher
    // folder here. A failed start is only logged, and the dialog ends all the same.
    const bool started = KXLaunchProcess(L"KXLauncher", args.c_str(), L"./");
    KX_LOG_INFO("CKXUpdateDlg::RestartLauncher started=%d args=%s", started ? 1 : 0, CStringToUtf8(args).c_str());
}

void CKXUpdateDlg::SetStatus(const wchar_t* key)
{
    SetControlText(L"txt_status", LocaleText(key));
}

void CKXUpdateDlg::SetProgressMode(bool on)
{
    SetDisplayGroup(on ? 2 : 1);
    RelayoutControls();
    if (!on)
        return;
    // Entering the progress view clears what an earlier use left behind; leaving it returns above,
    // since the values are not reset for the plain view.
    SetProgressPos(L"progress_update", 0);
    SetControlText(L"txt_speed", L"0 B/s");
    SetControlText(L"txt_progress_count", L"");
}

void CKXUpdateDlg::OnProgress(long long done, long long total)
{
    // Guards the division below; the last shown position stays.
    if (total <= 0)
        return;
    // Multiplying first keeps the fraction that integer division would lose: 3 of 8 files gives
    // 300 / 8 = 37. The worker's reset of 0 of 100 gives position 0 and the count "0/100".
    SetProgressPos(L"progress_update", static_cast<int>(done * 100 / total));
    SetControlText(L"txt_progress_count", LocaleText(L"status_updating_prefix") +
                                              std::to_wstring(static_cast<int>(done)) + L"/" +
                                              std::to_wstring(static_cast<int>(total)));
}

void CKXUpdateDlg::OnSpeed(long long bytesPerSecond)
{
    SetControlText(L"txt_speed", bytesPerSecond > 0 ? FormatByteSize(bytesPerSecond) + L"/s" : std::wstring(L"0 B/s"));
}
