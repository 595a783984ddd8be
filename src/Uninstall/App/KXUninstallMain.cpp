/*
 * Captures the command line, then lets InitInstance's result decide exit code 0 or 1.
 */
#include "Uninstall/App/CKXUninstallApp.h"
#include "platform/process/KXProcessCommandLine.h"

int main(int argc, char** argv)
{
    KXCaptureProcessCommandLine(argc, argv);
    CKXUninstallApp app;
    return app.InitInstance() ? 0 : 1;
}
