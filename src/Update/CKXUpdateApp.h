#pragma once

#include <string>

#include "platform/fs/KXFolderLock.h"

// The updater program: hands itself over to a copy of its program file ("KXUpdate.bin",
// started with "-runbin") so that its own file can be replaced, then sets up the skin, the
// launcher identity, the update URLs, the language and analytics, and runs the update
// dialog. One updater works on a launcher folder at a time: the one that updates holds a
// lock on the folder for its whole life, and any other start for that folder ends.
class CKXUpdateApp {
public:
    CKXUpdateApp() = default;
    virtual ~CKXUpdateApp() = default;
    CKXUpdateApp(const CKXUpdateApp&) = delete;
    CKXUpdateApp& operator=(const CKXUpdateApp&) = delete;

    // True when the process is to end at once (after the hand-over); false once the
    // dialog has run or when the skin cannot be loaded. No message loop follows either way.
    bool InitInstance();
    // The process's exit status: non-zero when the updater could not show itself.
    int ExitInstance();

    // 0: this process goes on (it is the copy, or the hand-over failed and it runs in
    // place); 1: the copy was started and this process ends.
    int DoLaunchBin();
    // False only when the skin cannot be loaded.
    bool InitializeSkinAndApp();

    // Shows the update dialog; a seam for tests.
    virtual void RunDialog();

private:
    // Another updater works on the launcher folder (the current folder): logged.
    bool AnotherUpdaterRuns();
    void LogAnotherUpdater();

    int m_exitCode = 0;
    KXFolderLock m_folderLock;
};
