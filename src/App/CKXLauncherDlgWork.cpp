/*
 * Runs the dialog's long jobs on detached threads and counts them, so that the window can wait for
 * them when it closes. BeginEWorkThread counts a thread in, KXEWorkThread runs the request through
 * RunWorkRequest and counts it out, and StopWorkThreads sets the stop event and waits for the idle
 * event. m_workLock guards the count together with the idle event. Picking a folder, hiding and
 * restoring are passed to the window by message, while tasks go to the task layer through
 * EnqueueTask and its neighbours.
 */
#include "App/CKXLauncherDlg.h"

#include <thread>

#include "App/KXEWorkRequest.h"
#include "App/KXLauncherDlgUtil.h"
#include "Engine/impl/KXTaskDispatch.h"
#include "Shell/KXProcessUtil.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"

// The main window writes under one file name, whichever of its files holds the line.
#define KX_LOG_SOURCE "App\\CKXLauncherDlg"

using namespace KXLauncherDlgUtil;

void CKXLauncherDlg::WorkThreadStarted()
{
    std::lock_guard<std::mutex> lock(m_workLock);
    ++m_workThreads;
    m_workIdle->Reset();
}

void CKXLauncherDlg::WorkThreadEnded()
{
    // The event is set under the lock that guards the count, so this Set cannot land after the
    // Reset of a thread that is just being counted in.
    std::lock_guard<std::mutex> lock(m_workLock);
    if (--m_workThreads == 0)
        m_workIdle->Set();
}

int CKXLauncherDlg::WorkThreadCount() const
{
    std::lock_guard<std::mutex> lock(m_workLock);
    return m_workThreads;
}

bool CKXLauncherDlg::WorkStopping() const
{
    return m_workStop->IsSet();
}

bool CKXLauncherDlg::StopWorkThreads(uint32_t timeoutMs)
{
    m_workStop->Set();
    // A work thread in PickFolder sits in SendMessage until the window thread answers. A plain
    // wait on the window thread would hold both up until the timeout.
    const KXEventHandle idle = m_workIdle;
    // The window thread keeps handling what the threads send it while it waits.
    const bool ended = KXIsMessageThread() ? KXMsgWaitForEvents({idle.get()}, timeoutMs) == 0 : idle->Wait(timeoutMs);
    // A request that passed its stop check just before the stop may still be counted in after the
    // wait, so the count has the last word.
    return ended && WorkThreadCount() == 0;
}

void CKXLauncherDlg::BeginEWorkThread(const std::string& name, const Json::Value& params)
{
    // A closing window starts no more work.
    if (WorkStopping()) {
        KX_LOG_INFO("work request dropped, the launcher closes name=%s", name.c_str());
        return;
    }
    auto request = std::make_unique<KXEWorkRequest>(this, name, params);
    // Counted before the thread exists, so StopWorkThreads cannot find zero while one is starting.
    // If std::thread throws, the count is taken back, or the stop would wait for a thread that
    // never ran.
    WorkThreadStarted();
    try {
        std::thread(&CKXLauncherDlg::KXEWorkThread, std::move(request)).detach();
    } catch (...) {
        WorkThreadEnded();
    }
}

// The request is copied out and freed before the work begins. WorkThreadEnded must stay the last
// use of owner, because a closing window waits only until the count is 0.
int CKXLauncherDlg::KXEWorkThread(std::unique_ptr<KXEWorkRequest> request)
{
    CKXLauncherDlg* owner = request->owner;
    const std::string name = request->name;
    const Json::Value params = request->params;
    request.reset();
    if (!owner->WorkStopping())
        owner->RunWorkRequest(name, params);
    owner->WorkThreadEnded();
    return 0;
}

void CKXLauncherDlg::RunWorkRequest(const std::string& name, const Json::Value& params)
{
    if (name == "installLocateGame" || name == "relocateGame") {
        funcLocateGameInstall(params);
    } else if (name == "preorderGame") {
        funcPreorderGame(params);
    } else if (name == "installGame") {
        funcInstallGame(params);
    } else if (name == "resumeInstallGame") {
        funcResumeInstallGame(params);
    } else if (name == "runStartupGameUpdateCheck") {
        int expected = 0;
        // Only the first request finds 0 and puts 1 there; later or simultaneous ones see 1 and
        // leave.
        if (!startupUpdateCheckStarted.compare_exchange_strong(expected, 1)) {
            KX_LOG_INFO("startup game update check, already inited, skip");
            return;
        }
        funcRunStartupGameUpdateCheck();
    } else if (name == "onGameMonitorSessionEnded") {
        HandleGameMonitorSessionEnded(JStr(params, "appkey"));
    } else if (name == "uninstallGame") {
        funcUninstallGame(params);
    } else if (name == "startGame") {
        funcStartGame(JStr(params, "game"));
    } else if (name == "changeDefaultInstallPath") {
        funcChangeDefaultInstallPath();
    }
}

std::wstring CKXLauncherDlg::PickFolder()
{
    if (KXIsMessageThread())
        return BrowseForFolder(m_hwnd.value);
    // The picker is a window of the window thread; a work thread waits for it there.
    std::wstring chosen;
    // SendMessage returns only after the window thread has handled the message, so the pointer to
    // the local string stays valid. A posted message would outlive it.
    SendMessage(m_hwnd, kWmWorkPickFolder, 0, reinterpret_cast<LPARAM>(&chosen));
    return chosen;
}

void CKXLauncherDlg::HideForGame()
{
    PostMessage(m_hwnd, kWmWorkHide, 0, 0);
}

void CKXLauncherDlg::RestoreAfterGame()
{
    PostMessage(m_hwnd, kWmWorkRestore, 0, 0);
}

void CKXLauncherDlg::AddTaskToLayer(const KXTask& task)
{
    Tasks().AddTask(task);
}

bool CKXLauncherDlg::AddInitTaskToLayer(const KXTask& task)
{
    return Tasks().AddInitTask(task);
}

void CKXLauncherDlg::ClearAllTasks()
{
    Tasks().ClearTasks();
}

void CKXLauncherDlg::ClearTasksOf(const std::string& appkey)
{
    Tasks().ClearTasksOf(appkey);
}

int CKXLauncherDlg::CheckNeedUpdateNoLock(const KXTask& task)
{
    // A closing window stops the check instead of waiting for the server.
    return static_cast<int>(KXTaskDispatch::CheckNeedUpdateNoLock(task, m_workStop));
}

bool CKXLauncherDlg::EnqueueTask(const TaskRequest& request)
{
    // An empty appkey is allowed, for a task tied to no game; a non-empty one must be known.
    if (!request.appkey.empty() && !IsKnownAppkey(request.appkey)) {
        KX_LOG_WARN("EnqueueTask refused unknown appkey=%s event=%s", request.appkey.c_str(),
                    request.eventName.c_str());
        return false;
    }
    KXTask task;
    task.eventName = request.eventName;
    task.appkey = request.appkey;
    task.gameName = request.gameName;
    task.installPath = request.installPath;
    task.createShortcut = request.createShortcut;
    task.autoUpdate = request.autoUpdate;
    // A negative value means not given and keeps the default of KXTask.
    if (request.previousGameStatus >= 0)
        task.previousGameStatus = request.previousGameStatus;
    if (!task.appkey.empty())
        task.updateType = Center().GetUpdateType(W(task.appkey));
    AddTaskToLayer(task);
    return true;
}

void CKXLauncherDlg::funcRunStartupGameUpdateCheck()
{
    KX_LOG_INFO("startup game update check");
    for (const std::wstring& wkey : Center().GetMyGameAppkeys()) {
        if (WorkStopping())
            return;
        const std::string key = U(wkey);
        // Only games at 100 are looked at; a missing status reads as 0 and is skipped too.
        if (key.empty() || GameInt(key, "gameStatus", 0) != 100)
            continue;
        std::wstring runBin;
        if (!Center().TryResolveGameRunBin(wkey, runBin, true)) {
            KX_LOG_INFO("startup game update check, resolve runbin failed appkey=%s", key.c_str());
            continue;
        }
        const std::wstring exe = StripCommandArguments(runBin);
        // A game whose executable is gone goes to 2, loses its installPath and gets no update
        // check, and the page is told at once.
        if (!FileExists(exe)) {
            KX_LOG_ERROR("game bin not found: %s", U(exe).c_str());
            SetGameInt(key, "gameStatus", 2, true);
            SetGameString(key, "installPath", "", true);
            SendMyGameListToJS();
            continue;
        }
        KX_LOG_INFO("startup game update check, game appkey=%s, game bin=%s", key.c_str(), U(exe).c_str());
        if (funcTryMonitorGameRunning(key, exe))
            continue;
        KX_LOG_INFO("startup game update check, game appkey=%s, game not running, check game update", key.c_str());
        EnqueueInitGameUpdateTask(key, GameInt(key, "autoUpdate", 0) != 0);
    }
    funcCheckPreorderReleasedAndEnqueueInstall();
}
