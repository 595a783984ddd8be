#include <string>
#include <vector>

#include "Setup/KXSetup.h"
#include "common/KXStringUtil.h"
#include "platform/process/KXCommandLineArgs.h"
#include "platform/process/KXProcessCommandLine.h"

// Everything after the program path is the setup's command line, kept whole.
int main(int argc, char** argv)
{
    KXCaptureProcessCommandLine(argc, argv);
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(Utf8ToCString(argv[i]));
    return CKXSetupApp::Instance().InitInstance(KXJoinArguments(args));
}
