/*
 * Works out the browser settings from a program folder and a page folder and brings the browser
 * context up, provided VTWebviewWindow.so exists in the program folder. The three entry points go
 * in steps: preload only loads the engine library, prepare also makes the context early, and init
 * takes that context over or starts one itself. They meet in g_prepared, which the background-load
 * callback sets and init consumes.
 */
#include "cef/CVTWebviewHelper.h"

#include <stdlib.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "cef/CVTBrowserApp.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "platform/browser/KXWebKitLibrary.h"
#include "platform/fs/KXFileSystem.h"
#include "platform/process/KXCommandLineArgs.h"
#include "platform/process/KXProcessCommandLine.h"

std::wstring CVTWebviewHelper::ProgramFolderOf(const std::wstring& moduleName)
{
    // Linux paths are not limited to 260 characters, so the whole name counts.
    const std::wstring& name = moduleName;
    // Both separators count, so "C:\a/b.exe" gives "C:\a". A file directly under the root, such as
    // "/x", gives an empty folder.
    const size_t cut = name.find_last_of(L"\\/");
    return cut == std::wstring::npos ? name : name.substr(0, cut);
}

bool CVTWebviewHelper::init()
{
    Options options;
    options.programFolder = ProgramFolderOf(Utf8StringToCString(KXFileSystem::GetProgramPath()));
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd))
        options.destRoot = PathJoin(Utf8ToCString(cwd), L"dest");
    // The match is exact and case-sensitive on a whole argument.
    for (const auto& arg : KXSplitCommandLine(KXGetProcessCommandLine()))
        if (arg == L"-debugUI")
            options.debugUI = true;
    return init(options);
}

namespace {

KXWebContext::Settings SettingsFor(const CVTWebviewHelper::Options& options)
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
        // realpath resolves only a path that exists; otherwise the unresolved one stays. Its
        // result is malloc'ed, so it is copied into the string and then freed.
        if (char* real = realpath(settings.destRoot.c_str(), nullptr)) {
            settings.destRoot = real;
            free(real);
        }
    }
    settings.developerExtras = options.debugUI;
    return settings;
}

std::wstring ModulePath(const CVTWebviewHelper::Options& options)
{
    return PathJoin(ToNativeSeparators(options.programFolder), L"VTWebviewWindow.so");
}

// Set by prepare once it has made the context; taken by init, which starts the runtime once.
bool g_prepared = false;

// The context with its first web process under way; false when it cannot be made.
bool StartRuntime(const KXWebContext::Settings& settings)
{
    CVTBrowserApp app;
    if (!app.Start(settings))
        return false;
    KXWebContext::StartWebProcess();
    return true;
}

} // namespace

bool CVTWebviewHelper::init(const Options& options)
{
    const KXWebContext::Settings settings = SettingsFor(options);
    const std::wstring module = ModulePath(options);
    if (!FileExists(module)) {
        KX_LOG_ERROR("VTWebviewWindow.so not found at [%s], CEF may spawn main exe as subprocess (multiple Launcher "
                     "processes). Deploy VTWebviewWindow.so next to the launcher.",
                     CStringToUtf8(module).c_str());
        return false;
    }
    // The exchange runs first, so the flag is spent even when the settings differ. A prepared
    // context is taken over once, and only for equal settings; otherwise the runtime is started
    // here with the caller's settings.
    const bool prepared = std::exchange(g_prepared, false) && KXWebContext::Current() == settings;
    if (!prepared && !StartRuntime(settings)) {
        KX_LOG_ERROR("CefInitialize failed");
        return false;
    }
    KX_LOG_INFO("CefInitialize ok cachePath=%s subprocess=%s", settings.cacheDir.c_str(),
                CStringToUtf8(module).c_str());
    return true;
}

void CVTWebviewHelper::prepare(const Options& options)
{
    // Without the module init fails anyway; nothing to ready then.
    if (!FileExists(ModulePath(options)))
        return;
    // The settings are computed now and captured by value, because the options reference may be
    // gone when the callback runs.
    KXWebKitLibrary::LoadInBackground([settings = SettingsFor(options)] {
        if (!KXWebContext::IsInitialized())
            g_prepared = StartRuntime(settings);
    });
}

void CVTWebviewHelper::preload(const Options& options)
{
    if (FileExists(ModulePath(options)))
        KXWebKitLibrary::LoadInBackground();
}
