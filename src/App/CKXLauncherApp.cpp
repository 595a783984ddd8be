#include "App/CKXLauncherApp.h"

#include <unistd.h>

#include "App/CKXLauncherDlg.h"
#include "App/CVTLoadingDlg.h"
#include "App/KXLauncherShellIdentity.h"
#include "Config/KXAppInfo.h"
#include "Config/KXBiMonitor.h"
#include "Config/KXLauncherRegistry.h"
#include "Shell/KXCommandLineManager.h"
#include "Shell/KXProcessUtil.h"
#include "Shell/KXSelfCopy.h"
#include "UIControl/CKXSkinAlertDlg.h"
#include "UIControl/KXSkinGameInfo.h"
#include "UIControl/KXSkinConfig.h"
#include "cef/CVTWebviewHelper.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "platform/msg/KXMessageCore.h"
#include "platform/sync/KXClock.h"
#include "platform/window/KXWindow.h"
#include "platform/window/KXWindowSystem.h"

CKXLauncherApp theApp;

namespace {

constexpr uint32_t kRetrySleepMs = 100;

std::string Utf8(const std::wstring& text)
{
    return CStringToUtf8(text);
}

// Folds only A to Z, so the result does not depend on the locale: KXLAUNCHER equals KXLauncher,
// while other letters must match exactly.
bool EqualsIgnoringAsciiCase(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        wchar_t x = a[i], y = b[i];
        if (x >= L'A' && x <= L'Z')
            x = x - L'A' + L'a';
        if (y >= L'A' && y <= L'Z')
            y = y - L'A' + L'a';
        if (x != y)
            return false;
    }
    return true;
}

// The skinned dialog that currently runs, for a second launcher's messages.
CKXSkinDialog* g_currentDialog = nullptr;

} // namespace

CKXLauncherApp::CKXLauncherApp() = default;

std::wstring CKXLauncherApp::ProgramFolder()
{
    const std::wstring module = GetModuleFilePath();
    return module.empty() ? std::wstring() : GetParentDirectory(module);
}

CVTWebviewHelper::Options CKXLauncherApp::BrowserOptions()
{
    CVTWebviewHelper::Options options;
    options.programFolder = ProgramFolder();
    options.destRoot = PathJoin(options.programFolder, L"dest");
    options.debugUI = IsDebugUIMode();
    return options;
}

// Changes the folder of the whole process. The bare log names in doLaunchBin resolve against it.
// False when the program's path is unknown or chdir fails.
bool CKXLauncherApp::EnterProgramFolder()
{
    const std::wstring folder = ProgramFolder();
    return !folder.empty() && chdir(Utf8(folder).c_str()) == 0;
}

// Only the exact value 1 counts; -runbin=0 is treated like no switch.
bool CKXLauncherApp::IsRunBinMode()
{
    return CKXCommandLineManager::GetInstance().GetValue(L"-runbin") == L"1";
}

// The key matches in any ASCII case and the last matching entry decides, so -debugUI -debugUI=0 is
// off. The raw text is searched for an equals sign to tell the bare switch, which means on, from
// one with a value.
bool CKXLauncherApp::IsDebugUIMode()
{
    bool on = false;
    for (const KXCommandLineEntry& e : CKXCommandLineManager::GetInstance().GetEntries()) {
        if (EqualsIgnoringAsciiCase(e.key, L"-debugUI"))
            on = TrimmedCopy(e.raw).find(L'=') == std::wstring::npos || e.value != L"0";
    }
    return on;
}

bool CKXLauncherApp::InitializeSkinAndApp()
{
    KXSkinConfig& skin = KXSkinConfig::Instance();
    if (!skin.Initialize()) {
        KX_LOG_ERROR("InitializeSkinAndApp: KXSkinConfig::Initialize failed");
        return false;
    }
    KXApplySkinGameInfo(skin.GetGameInfoNode(),
                        {"UninstallRegKey", "UninstallDisplayName", "Publisher", "LauncherRegPath", "WindowTitle",
                         "BiMonitorDomain", "SingleInstanceMutexKey", "BootAutoRunTaskName", "UpdateUrl1", "UpdateUrl2",
                         "UpdateUrl3", "BaseResourceUrl1", "BaseResourceUrl2", "BaseResourceUrl3", "GameResourceUrl1",
                         "GameResourceUrl2", "GameResourceUrl3"});
    CKXAppInfo& app = CKXAppInfo::GetInstance();

    const std::wstring launcherKey = app.GetLauncherRegPath();
    const std::wstring stored = ReadLanguage(launcherKey);
    const bool changed = app.SetWorkLanguage(skin.GetSupportedLocales(), skin.GetCurrentLocale(), stored);
    const std::wstring language = app.GetWorkLanguage();
    if (changed && !launcherKey.empty() && !language.empty())
        UpdateLanguage(launcherKey, language);
    KX_LOG_INFO("SetWorkLanguage Done, work language is %s", Utf8(language).c_str());
    if (skin.IsLoaded())
        skin.SetLocale(language);

    CKXBiMonitor::GetInstance().Init(app.GetLauncherId(), app.GetBiMonitorDomain(), app.GetDeviceId());
    return true;
}

bool CKXLauncherApp::doLaunchBin()
{
    return doLaunchBin(GetModuleFilePath());
}

bool CKXLauncherApp::doLaunchBin(const std::wstring& programPath)
{
    if (IsRunBinMode()) {
        KX_LOG_DEBUG("runbin mode active, continuing main instance");
        return false;
    }
    DeleteFileWithRetry(L"Launch.log.bak");
    rename("Launch.log", "Launch.log.bak");
    DeleteFileWithRetry(L"webview.log");

    if (programPath.empty()) {
        // Nothing to copy: this process is the launcher.
        KX_LOG_WARN("runbin skipped: module path empty");
        return RunInPlace();
    }
    if (!EqualsIgnoringAsciiCase(GetFileNamePart(programPath), kLauncherProgramName)) {
        KXSleepMs(kRetrySleepMs);
        return false;
    }
    KXSelfCopy copy;
    copy.program = programPath;
    copy.workDir = GetParentDirectory(programPath);
    copy.copy = PathJoin(copy.workDir, GetFileTitlePart(programPath) + kSelfCopyExtension);
    copy.args = EntriesToCommandLine(
        AddRunbinSwitch(CKXCommandLineManager::GetInstance().GetEntriesExcluding({L"-runbin"})));
    // The copy must find the guard free; this process only ends after the start.
    copy.beforeStart = [this] { m_singleInstance.reset(); };
    copy.startFailed = [](int attempt) {
        KX_LOG_DEBUG("runbin KXLaunchProcess failed attempt=%lu", static_cast<unsigned long>(attempt));
    };
    switch (KXStartSelfCopy(copy)) {
    case KXSelfCopyResult::kStarted:
        KX_LOG_INFO("runbin child launched bin=%s", Utf8(copy.copy).c_str());
        return true;
    case KXSelfCopyResult::kOldCopyKept:
        KX_LOG_WARN("runbin failed to delete existing bin");
        return RunInPlace();
    case KXSelfCopyResult::kNotStarted:
        break;
    }
    KX_LOG_WARN("runbin copy/launch retries exhausted");
    return RunInPlace();
}

// There are three cases. A guard still held means the failure came before it was released, so the
// launcher goes on. A guard that was not wanted, as when doLaunchBin is called on its own, needs
// no retaking. Otherwise the guard is taken again, and failure to get it gives true.
bool CKXLauncherApp::RunInPlace()
{
    KX_LOG_WARN("DoLaunchBin hand-off failed, running in place");
    if (m_singleInstance || !m_guardWanted)
        return false;
    // The guard was given up for the copy that did not start: take it back, or end when
    // another launcher has taken it meanwhile.
    return !TakeSingleInstance(false);
}

bool CKXLauncherApp::TakeSingleInstance(bool runBinMode)
{
    CKXAppInfo& app = CKXAppInfo::GetInstance();
    bool unavailable = false;
    if (!AcquireSingleInstance(app.GetSingleInstanceMutexKey(), app.GetWindowTitle(), m_pendingGame, m_singleInstance,
                               runBinMode, &unavailable)) {
        if (!unavailable)
            return false;
        // Nowhere to keep the guard: a launcher without one beats a launcher that never
        // shows.
        KX_LOG_WARN("CheckMutex unavailable, running without the single-instance guard");
        return true;
    }
    m_guardWanted = true;
    m_singleInstance->SetReceiver([this](const KXInstanceMessage& m) { return OnInstanceMessage(m); });
    return true;
}

// Handles what a second launcher sends: copy data of kind 0 selects a game, other kinds are
// accepted without effect, and any other message type brings the current window forward.
bool CKXLauncherApp::OnInstanceMessage(const KXInstanceMessage& message)
{
    if (message.type == KXInstanceMessage::Type::kCopyData) {
        if (message.kind == 0) {
            KX_LOG_INFO("OnInstanceMessage select game=%s", Utf8(message.text).c_str());
            // Remembered even without a main window, so a request that arrives during loading is
            // applied when InitInstance creates the window.
            m_pendingGame = message.text;
            if (m_mainDlg)
                m_mainDlg->SelectGame(message.text);
        }
        return true;
    }
    // Between dialogs there is no current one; the empty handle then fails the IsWindow checks and
    // nothing is shown.
    const HWND window = g_currentDialog ? g_currentDialog->GetHwnd() : HWND{};
    KX_LOG_INFO("OnInstanceMessage show window=%d", IsWindow(window) ? 1 : 0);
    if (m_mainDlg && IsWindow(window)) {
        // The main window also brings itself back from the notification area.
        PostMessage(window, CKXLauncherDlg::kWmShowMainWindow, 0, 0);
        return true;
    }
    if (IsWindow(window)) {
        // This path serves the loading dialog, which is restored only if minimized and then
        // brought to the front.
        if (IsIconic(window))
            ShowWindow(window, SW_RESTORE);
        SetForegroundWindow(window);
    }
    return true;
}

bool CKXLauncherApp::InitInstance()
{
    // Before the guard: a launcher nobody can see must not take the next start's place.
    if (!KXWindowSystem::CheckDisplayForProgram("KXLauncher")) {
        m_exitCode = 1;
        return false;
    }
    if (!InitializeSkinAndApp()) {
        KX_LOG_ERROR("InitializeSkinAndApp failed");
        return false;
    }
    CKXAppInfo& app = CKXAppInfo::GetInstance();
    ApplyLauncherProcessShellIdentity(app.GetWindowTitle());

    m_pendingGame = CKXCommandLineManager::GetInstance().GetGameValue();
    if (!TakeSingleInstance(IsRunBinMode())) {
        KX_LOG_INFO("CheckMutex failed");
        return true;
    }

    if (doLaunchBin()) {
        KX_LOG_INFO("DoLaunchBin Done");
        return true;
    }
    KX_LOG_INFO("DoLaunchBin Done");

    CKXBiMonitor::GetInstance().PostEvent(L"KX_Start", L"{}");
    // The browser engine takes about as long to load as GTK and the loading dialog to come
    // up: it loads beside them, and the dialog's worker finds it there.
    CVTWebviewHelper::preload(BrowserOptions());

    // Windows only from here: a launcher that hands over never opens the display.
    if (!KXWindowSystem::InitializeForProgram("KXLauncher")) {
        m_exitCode = 1;
        return false;
    }

    {
        auto loading = std::make_unique<CVTLoadingDlg>();
        KX_LOG_INFO("CreateLoadingDlg Done");
        g_currentDialog = loading.get();
        const intptr_t result = loading->DoModal();
        g_currentDialog = nullptr;
        if (result == IDCANCEL) {
            // Ended early (cancel) while the worker may be inside a long step: it keeps the
            // dialog object, and the process ends without waiting for it.
            if (!loading->StopWorker(1000)) {
                KX_LOG_WARN("CVTLoadingDlg worker still running, ending the launcher now");
                loading.release();
                m_endAtOnce = true;
            }
            return false;
        }
    }
    KX_LOG_INFO("DoModal Done");

    if (!CVTWebviewHelper::init(BrowserOptions())) {
        CKXSkinAlertDlg alert(L"update_alert", HWND{});
        alert.ShowAlert(KXSkinConfig::Instance().GetLocalText(L"update_alert_msg_cef_failed", L"").c_str(),
                        L"update_alert_txt_content");
        return false;
    }

    auto main = std::make_unique<CKXLauncherDlg>();
    m_mainDlg = main.get();
    if (!m_pendingGame.empty())
        main->SelectGame(m_pendingGame);
    g_currentDialog = main.get();
    main->DoModal();
    g_currentDialog = nullptr;
    m_mainDlg = nullptr;
    if (main->WorkThreadCount() > 0) {
        // A work thread that did not stop still uses the window object: it is kept, and the
        // launcher ends at once without waiting for the thread.
        KX_LOG_WARN("CKXLauncherDlg work still running, ending the launcher now");
        main.release();
        m_endAtOnce = true;
    }
    return false;
}

int CKXLauncherApp::ExitInstance()
{
    CKXBiMonitor::GetInstance().Stop();
    m_singleInstance.reset();
    return m_exitCode;
}
