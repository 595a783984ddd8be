#include <string>
#include <unistd.h>

#include "Update/CKXUpdateApp.h"
#include "platform/fs/KXFileSystem.h"
#include "platform/process/KXProcessCommandLine.h"

// The updater works on the launcher folder it lives in, whoever started it from where.
int main(int argc, char** argv)
{
    KXCaptureProcessCommandLine(argc, argv);
    const std::string self = KXFileSystem::GetProgramPath();
    const size_t slash = self.rfind('/');
    if (slash != std::string::npos && chdir(self.substr(0, slash == 0 ? 1 : slash).c_str()) != 0)
        return 1;
    CKXUpdateApp app;
    app.InitInstance();
    return app.ExitInstance();
}
