#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "UIControl/CKXSkinDialog.h"
#include "platform/sync/KXEvent.h"

// The updater's window: status, file count, speed and progress while the worker brings the
// launcher folder in step with the server; afterwards it starts the launcher again.
class CKXUpdateDlg : public CKXSkinDialog {
public:
    explicit CKXUpdateDlg(HWND parent = HWND{});
    ~CKXUpdateDlg() override;

    bool HasSkinConfig() override { return true; }
    const char* GetSkinTag() override { return "update_dialog"; }
    bool UsesConfigControls() override { return true; }
    bool OnInitDialog() override;
    // While the worker runs, Return is ignored; closing the dialog (Escape, the window's
    // close) cancels the update, and the dialog ends once the worker has put the old folder
    // back, starting the old launcher as after a failed update.
    void OnOK() override;
    void OnCancel() override;

    // The worker's and the engine's messages; false for any other message.
    bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam);

    bool IsUpdating() const { return m_updating; }
    bool IsWorkerRunning() const { return m_workerRunning; }
    bool IsCancelRequested() const { return m_cancelRequested; }
    // The worker's abort event, signalled by a cancel.
    const KXEventHandle& CancelEvent() const { return m_cancel; }

    // The updater's switches without "-runbin", with "-runByupdate=1" in place of any
    // earlier "-runByupdate" or after the others.
    static std::wstring BuildLauncherArguments();

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Seams of the tests; the real ones start the worker thread, the launcher, the alert
    // and the analytics event.
    virtual void StartWorker();
    virtual void RestartLauncher();
    virtual void ShowFailureAlert(const std::wstring& message);
    virtual void PostAnalyticsEvent(const wchar_t* name);

private:
    void SetStatus(const wchar_t* key);
    void SetProgressMode(bool on);
    void OnProgress(long long done, long long total);
    void OnSpeed(long long bytesPerSecond);
    void OnFinished(int result, bool inconsistent);
    void EndAfterWork(intptr_t result);

    bool m_updating = false;
    bool m_workerRunning = false;
    bool m_cancelRequested = false;
    KXEventHandle m_cancel = KXCreateEvent(true);
    std::thread m_worker;
};
