#include <unistd.h>

#include "App/CKXLauncherApp.h"
#include "Download/AutoDownload_CurlEx.h"
#include "common/KXLog.h"

int main(int argc, char** argv)
{
    // Every relative path of the launcher (logs, dest, launcher.ini, the updater) is the
    // program folder's, whatever folder it was started from.
    const bool entered = CKXLauncherApp::EnterProgramFolder();
    if (!entered)
        KX_LOG_WARN("main: could not enter the program folder");
    theApp.InitInstance();
    const int code = theApp.ExitInstance();
    if (theApp.MustEndAtOnce()) {
        // A worker still inside a transfer leaves no partial file behind.
        CAutoDownload_CurlEx::EndAllTransfers();
        _exit(code);
    }
    return code;
}
