#pragma once

#include <string>

#include "platform/sync/KXClock.h"

// The uninstaller program: its log, the hand-over to a temporary copy of itself (the
// launcher folder's own files cannot all go while the program in it runs), and the
// uninstall dialog in the copy.
class CKXUninstallApp {
public:
    CKXUninstallApp() = default;
    CKXUninstallApp(const CKXUninstallApp&) = delete;
    CKXUninstallApp& operator=(const CKXUninstallApp&) = delete;

    // The whole run; false when the dialog could not be shown (no display, no skin).
    bool InitInstance();

    // 0: this process is the copy and goes on; 1: this process ends (the copy was started,
    // or the hand-over failed).
    int doRunbin();
    int doRunbin(const std::wstring& modulePath);

    // Working folder = the program's folder; target = a new private folder (mode 0700)
    // under the temporary folder + the program's base name + ".bin".
    static bool PrepareRunBinTempFile(const std::wstring& modulePath, std::wstring& workDir, std::wstring& targetPath);

    // Skin, work language, locale font, identity, analytics; false only without a skin.
    static bool InitializeSkinAndApp();

    // The copy removes itself and its private folder when it ends; the original, which
    // lives in the launcher folder, is the engine's to remove.
    static void RemoveRunBinCopy(const std::wstring& modulePath);

    // The wait between hand-over attempts and inside their copy retries; tests make it
    // instant. Empty: real sleeps.
    void SetRetrySleep(KXSleepFunction sleep) { m_sleep = std::move(sleep); }

    // Prefix of the private folders the copies run from, below the temporary folder.
    static constexpr const char* kRunBinFolderPrefix = "KXUninstall.run.";

private:
    void InitLog();

    bool m_runBin = false;
    KXSleepFunction m_sleep;
};
