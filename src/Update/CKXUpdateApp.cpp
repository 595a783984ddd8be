/*
 * Brings up the updater process: it looks for a display and for another updater, hands over to a
 * copy of its program, and in the process that goes on sets up the skin and shows the dialog. The
 * folder lock is only probed before the hand-over and taken after it, so a process that ends in
 * favour of its copy does not hold the folder against it. Once taken, the lock stays in its member
 * until ExitInstance.
 */
#include "Update/CKXUpdateApp.h"

#include <filesystem>

#include "Config/KXAppInfo.h"
#include "Config/KXBiMonitor.h"
#include "Config/KXLauncherRegistry.h"
#include "Shell/KXCommandLineManager.h"
#include "Shell/KXProcessUtil.h"
#include "Shell/KXSelfCopy.h"
#include "UIControl/KXSkinConfig.h"
#include "UIControl/KXSkinGameInfo.h"
#include "Update/CKXUpdateDlg.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "platform/fs/KXFileSystem.h"
#include "platform/window/KXWindowSystem.h"

// The updater's application lines name the launcher's application source, as its log
// readers expect.
#define KX_LOG_SOURCE "App\\KXLauncher"

namespace {

std::string Utf8(const std::wstring& text)
{
    return CStringToUtf8(text);
}

} // namespace

bool CKXUpdateApp::InitInstance()
{
    // Comes before the hand-over, so that without a usable display no copy is made or started.
    if (!KXWindowSystem::CheckDisplayForProgram("KXUpdate")) {
        m_exitCode = 1;
        return true;
    }
    // A second updater would restore the first one's backup in the middle of its update
    // and start the launcher a second time; it must not even replace KXUpdate.bin.
    if (AnotherUpdaterRuns())
        return true;
    if (DoLaunchBin() == 1) {
        KX_LOG_INFO("InitInstance exit after runbin handoff");
        return true;
    }
    // This process updates: from here it holds the folder.
    if (!m_folderLock.TryLock(".")) {
        // Another start can take the folder between the probe above and this attempt; the lock
        // decides, and the loser ends here.
        LogAnotherUpdater();
        return true;
    }
    KX_LOG_INFO("InitInstance entering UI");
    if (!KXWindowSystem::InitializeForProgram("KXUpdate")) {
        m_exitCode = 1;
        return true;
    }
    if (!InitializeSkinAndApp())
        return false;
    RunDialog();
    return false;
}

int CKXUpdateApp::ExitInstance()
{
    m_folderLock.Unlock();
    return m_exitCode;
}

bool CKXUpdateApp::AnotherUpdaterRuns()
{
    if (!KXFolderLock::IsLockedElsewhere("."))
        return false;
    LogAnotherUpdater();
    return true;
}

void CKXUpdateApp::LogAnotherUpdater()
{
    // With the error code, current_path does not throw on failure; the log line then carries an
    // empty path.
    std::error_code ec;
    const std::string folder = std::filesystem::current_path(ec).string();
    KX_LOG_INFO("InitInstance exit: another updater runs for this folder path=%s", folder.c_str());
}

void CKXUpdateApp::RunDialog()
{
    // The dialog is local, so its destructor has joined the worker thread before this returns. The
    // folder lock, released only in ExitInstance, therefore outlasts the worker.
    CKXUpdateDlg dialog;
    const intptr_t result = dialog.DoModal();
    KX_LOG_INFO("InitInstance dialog ended result=%d", static_cast<int>(result));
}

int CKXUpdateApp::DoLaunchBin()
{
    CKXCommandLineManager& commandLine = CKXCommandLineManager::GetInstance();
    // This switch tells the copy from the original; without the check the copy would hand over
    // once more instead of updating.
    if (commandLine.GetValue(L"-runbin") == L"1") {
        KX_LOG_DEBUG("runbin mode active, continuing main instance");
        return 0;
    }
    // Every failure below runs the update in place: ending here would leave the launcher
    // ended and nothing updated or started.
    const std::wstring self = Utf8StringToCString(KXFileSystem::GetProgramPath());
    if (self.empty()) {
        KX_LOG_WARN("runbin skipped: module path empty, running in place");
        return 0;
    }
    KXSelfCopy copy;
    copy.program = self;
    copy.workDir = GetParentDirectory(self);
    // The copy sits beside the original: KXUpdate becomes KXUpdate.bin in the same folder, which
    // is also the copy's working folder.
    copy.copy = PathJoin(copy.workDir, GetFileTitlePart(GetFileNamePart(self)) + L".bin");
    // An incoming "-runbin" is dropped before the switch is added, so an old value cannot
    // contradict the new one. The other switches travel on to the copy, which later passes them to
    // the launcher.
    copy.args = EntriesToCommandLine(AddRunbinSwitch(commandLine.GetEntriesExcluding({L"-runbin"})));
    copy.startFailed = [](int attempt) {
        KX_LOG_DEBUG("runbin KXLaunchProcess failed attempt=%lu", static_cast<unsigned long>(attempt) + 1);
    };
    switch (KXStartSelfCopy(copy)) {
    case KXSelfCopyResult::kStarted:
        KX_LOG_INFO("runbin child launched bin=%s", Utf8(copy.copy).c_str());
        return 1;
    case KXSelfCopyResult::kOldCopyKept:
        KX_LOG_WARN("runbin failed to delete existing bin, running in place");
        return 0;
    // Shares the warning and the in-place run below; only kStarted lets this process end.
    case KXSelfCopyResult::kNotStarted:
        break;
    }
    KX_LOG_WARN("runbin copy/launch retries exhausted, running in place");
    return 0;
}

bool CKXUpdateApp::InitializeSkinAndApp()
{
    KXSkinConfig& skin = KXSkinConfig::Instance();
    if (!skin.Initialize()) {
        KX_LOG_ERROR("InitializeSkinAndApp: KXSkinConfig::Initialize failed");
        return false;
    }
    // Has to come before the reads below: the registry path and the analytics domain are among the
    // keys applied here.
    KXApplySkinGameInfo(skin.GetGameInfoNode(), {"AppKey", "LauncherRegPath", "WindowTitle", "BiMonitorDomain",
                                                 "UpdateUrl1", "UpdateUrl2", "UpdateUrl3"});
    CKXAppInfo& info = CKXAppInfo::GetInstance();
    info.RefreshDeviceId();

    const std::wstring regPath = info.GetLauncherRegPath();
    // Without a registry path there is no stored choice to read, and the empty request leaves the
    // language to the supported and default locales.
    const std::wstring requested = regPath.empty() ? std::wstring() : ReadLanguage(regPath);
    const bool changed = info.SetWorkLanguage(skin.GetSupportedLocales(), skin.Locales().GetDefaultLocale(), requested);
    const std::wstring language = info.GetWorkLanguage();
    // Written back only when the language in use changed, and never with an empty path or an empty
    // language.
    if (changed && !regPath.empty() && !language.empty())
        UpdateLanguage(regPath, language);
    // Set before the dialog exists, because the dialog looks up its texts through this skin
    // object.
    skin.SetLocale(language);

    CKXBiMonitor::GetInstance().Init(info.GetLauncherId(), info.GetBiMonitorDomain(), info.GetDeviceId());
    return true;
}
