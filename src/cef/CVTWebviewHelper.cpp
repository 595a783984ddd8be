/*
 * Gathers the folders and switches the browser runtime needs from the running process, then starts
 * the runtime through CVTBrowserApp. The init without arguments fills an Options and hands it to
 * the other init, which turns it into KXWebContext settings, checks that VTWebviewWindow.so is
 * present and only then starts. The engine library can be loaded in the background ahead of that.
 */
#include "cef/CVTWebviewHelper.h"

#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "cef/CVTBrowserApp.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "platform/browser/KXWebKitLibrary.h"
#include "platform/fs/KXFileSystem.h"
#include "platform/process/KXCommandLineArgs.h"
#include "platform/process/KXProcessCommandLine.h"

// A file directly under the root, such as /launcher, is cut at 0 and gives an empty folder;
// /opt/app/launcher gives /opt/app.
std::wstring CVTWebviewHelper::ProgramFolderOf(const std::wstring& moduleName)
{
    // Linux paths are not limited to 260 characters, so the whole name counts.
    const std::wstring& name = moduleName;
    const size_t cut = name.find_last_of(L"\\/");
    return cut == std::wstring::npos ? name : name.substr(0, cut);
}

bool CVTWebviewHelper::init()
{
    Options options;
    options.programFolder = ProgramFolderOf(Utf8StringToCString(KXFileSystem::GetProgramPath()));
    char cwd[4096];
    // If the current folder can't be read, destRoot stays empty and init(options) leaves
    // settings.destRoot unset.
    if (getcwd(cwd, sizeof cwd))
        options.destRoot = PathJoin(Utf8ToCString(cwd), L"dest");
    for (const auto& arg : KXSplitCommandLine(KXGetProcessCommandLine()))
        if (arg == L"-debugUI")
            options.debugUI = true;
    return init(options);
}

bool CVTWebviewHelper::init(const Options& options)
{
    const std::wstring folder = ToNativeSeparators(options.programFolder);
    KXWebContext::Settings settings;
    settings.userAgent = "launcher";
    settings.cacheDir = CStringToUtf8(PathJoin(folder, L"cache"));
    settings.dataDir = CStringToUtf8(PathJoin(folder, L"webdata"));
    settings.extensionDir = CStringToUtf8(folder);
    if (!options.destRoot.empty()) {
        // WebKit names documents by their real paths.
        settings.destRoot = CStringToUtf8(ToNativeSeparators(options.destRoot));
        // realpath returns null for a path that does not exist, and then the unresolved path
        // stays. Its buffer is allocated with malloc, hence the free after the copy.
        if (char* real = realpath(settings.destRoot.c_str(), nullptr)) {
            settings.destRoot = real;
            free(real);
        }
    }
    settings.developerExtras = options.debugUI;

    const std::wstring module = PathJoin(folder, L"VTWebviewWindow.so");
    // Checked before Start, so a missing module ends start-up before any runtime exists.
    if (!FileExists(module)) {
        KX_LOG_ERROR("VTWebviewWindow.so not found at [%s], CEF may spawn main exe as subprocess (multiple Launcher "
                     "processes). Deploy VTWebviewWindow.so next to the launcher.",
                     CStringToUtf8(module).c_str());
        return false;
    }
    CVTBrowserApp app;
    if (!app.Start(settings)) {
        KX_LOG_ERROR("CefInitialize failed");
        return false;
    }
    KX_LOG_INFO("CefInitialize ok cachePath=%s subprocess=%s", settings.cacheDir.c_str(),
                CStringToUtf8(module).c_str());
    return true;
}

void CVTWebviewHelper::preload()
{
    KXWebKitLibrary::LoadInBackground();
}
