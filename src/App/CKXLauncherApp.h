#pragma once

#include <memory>
#include <string>

#include "Shell/KXSingleInstance.h"
#include "cef/CVTWebviewHelper.h"
#include "platform/msg/KXMsgTypes.h"

// The launcher program: decides whether this process shows the launcher (single instance,
// self-copy hand-off), then runs the loading dialog and the main window.
class CKXLauncherApp {
public:
    static constexpr const wchar_t* kLauncherProgramName = L"KXLauncher";
    static constexpr const wchar_t* kSelfCopyExtension = L".bin";

    CKXLauncherApp();
    CKXLauncherApp(const CKXLauncherApp&) = delete;
    CKXLauncherApp& operator=(const CKXLauncherApp&) = delete;

    // The whole start-up; true for the early exits without a window, false after the
    // dialogs ran or when start-up failed. The process ends afterwards in every case.
    bool InitInstance();
    // The process's exit status: non-zero when the launcher could not show itself.
    int ExitInstance();
    bool InitializeSkinAndApp();
    static bool IsRunBinMode();
    // "-debugUI" given (bare or with a value other than 0): the page's developer mode.
    static bool IsDebugUIMode();
    // True when this process must end now (the self-copy was started).
    bool doLaunchBin();
    // The same for a given program file; tests call it with one in a temporary folder.
    bool doLaunchBin(const std::wstring& programPath);

    // The folder of the program file; empty when unknown.
    static std::wstring ProgramFolder();
    // What the browser runtime starts with: the program folder, its dest, -debugUI.
    static CVTWebviewHelper::Options BrowserOptions();
    // Makes the program folder the current folder, so relative paths are the launcher's.
    static bool EnterProgramFolder();

    // Takes the single-instance guard (retrying briefly in run-bin mode); false when
    // another launcher holds it. Where no guard can be set up at all, true without one
    // (logged).
    bool TakeSingleInstance(bool runBinMode);
    // The process must end without static destructors (a worker still runs).
    bool MustEndAtOnce() const { return m_endAtOnce; }
    bool HoldsSingleInstance() const { return static_cast<bool>(m_singleInstance); }

private:
    // After a failed hand-off: true only when this process must end after all.
    bool RunInPlace();
    bool OnInstanceMessage(const KXInstanceMessage& message);

    std::unique_ptr<KXSingleInstance> m_singleInstance;
    bool m_guardWanted = false;
    bool m_endAtOnce = false;
    int m_exitCode = 0;
    class CKXLauncherDlg* m_mainDlg = nullptr;
    std::wstring m_pendingGame;
};

extern CKXLauncherApp theApp;
