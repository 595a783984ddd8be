#include "Uninstall/App/CKXUninstallApp.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "Config/KXAppInfo.h"
#include "Config/KXBiMonitor.h"
#include "Shell/KXCommandLineManager.h"
#include "Shell/KXProcessUtil.h"
#include "Shell/KXSelfCopy.h"
#include "UIControl/KXSkinConfig.h"
#include "UIControl/KXSkinFonts.h"
#include "UIControl/KXSkinGameInfo.h"
#include "Uninstall/App/CKXUninstallDlg.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "platform/fs/KXFileSystem.h"
#include "platform/process/KXProcessCommandLine.h"
#include "platform/sync/KXClock.h"
#include "platform/window/KXWindowSystem.h"

namespace {

// Accepts both kinds of slash. A path without one gives an empty string, and so does a file
// directly under the root.
std::wstring FolderOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"/\\");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring BaseNameWithoutExtension(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"/\\");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    // Only the last extension goes: "a.b.exe" becomes "a.b". A leading dot is no extension, so
    // ".tool" stays whole.
    const size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos && dot > 0)
        name.resize(dot);
    return name;
}

// The log of both processes, under the temporary folder; returns the run-bin flag.
bool KXUninstallInitLog()
{
    // A folder another user made there could read or redirect the lines.
    const std::wstring wantedFolder = GetTempDirectory() + L"/kxuninstall";
    const std::string privateFolder = KXFileSystem::PrivateFolder(CStringToUtf8(wantedFolder));
    const bool ok = !privateFolder.empty();
    const std::wstring folder = ok ? Utf8StringToCString(privateFolder) : wantedFolder;
    const std::wstring file = folder + L"/KXUninstall.log";
    for (const wchar_t* suffix : {L"", L".1", L".2"})
        DeleteFileWithRetry(file + suffix);
    const std::wstring commandLine = KXGetProcessCommandLine();
    const std::string requested = CStringToUtf8(file);
    KXLog::InitWithFile(commandLine, requested.c_str());
    int level = KXLog::kDebug;
    std::string actual = requested;
    KXLog::ParseLogSwitches(commandLine, level, actual);
    KX_LOG_INFO("KXUninstall log path resolved requested=%s actual=%s", requested.c_str(), actual.c_str());
    if (!ok)
        KX_LOG_WARN("kxuninstall log dir unavailable path=%s", CStringToUtf8(folder).c_str());
    else if (folder != wantedFolder)
        KX_LOG_WARN("kxuninstall log dir not private, using a new one dir=%s instead of %s",
                    CStringToUtf8(folder).c_str(), CStringToUtf8(wantedFolder).c_str());
    const bool runBin = CKXCommandLineManager::GetInstance().GetValue(L"-runbin") == L"1";
    KX_LOG_INFO("KXUninstall log init pid=%lu runbin=%d path=%s", static_cast<unsigned long>(getpid()), runBin ? 1 : 0,
                requested.c_str());
    return runBin;
}

} // namespace

void CKXUninstallApp::InitLog()
{
    m_runBin = KXUninstallInitLog();
}

bool CKXUninstallApp::InitInstance()
{
    InitLog();
    if (!KXWindowSystem::CheckDisplayForProgram("KXUninstall"))
        return false;
    if (doRunbin() == 1) {
        KX_LOG_INFO("InitInstance exit after runbin handoff");
        return true;
    }
    KX_LOG_INFO("InitInstance entering UI");
    if (!KXWindowSystem::InitializeForProgram("KXUninstall"))
        return false;
    if (!InitializeSkinAndApp()) {
        KX_LOG_ERROR("InitializeSkinAndApp failed");
        return false;
    }
    {
        CKXUninstallDlg dialog;
        dialog.DoModal();
    }
    KX_LOG_INFO("InitInstance exit: dialog closed");
    CKXBiMonitor::GetInstance().Stop();
    RemoveRunBinCopy(Utf8StringToCString(KXFileSystem::GetProgramPath()));
    return true;
}

int CKXUninstallApp::doRunbin()
{
    if (m_runBin) {
        KX_LOG_DEBUG("runbin mode active, continuing main instance");
        return 0;
    }
    return doRunbin(Utf8StringToCString(KXFileSystem::GetProgramPath()));
}

int CKXUninstallApp::doRunbin(const std::wstring& modulePath)
{
    if (m_runBin) {
        KX_LOG_DEBUG("runbin mode active, continuing main instance");
        return 0;
    }
    if (modulePath.empty()) {
        KX_LOG_WARN("runbin skipped: module path empty");
        return 1;
    }
    std::wstring workDir;
    std::wstring target;
    if (!PrepareRunBinTempFile(modulePath, workDir, target)) {
        KX_LOG_WARN("runbin PrepareRunBinTempFile failed");
        return 1;
    }
    KXSelfCopy copy;
    copy.program = modulePath;
    copy.copy = target;
    // Only the switch travels: the copy finds the launcher through its working folder.
    copy.args = L"-runbin";
    copy.workDir = workDir;
    copy.startFailed = [](int attempt) {
        KX_LOG_DEBUG("runbin KXLaunchProcess failed attempt=%lu", static_cast<unsigned long>(attempt) + 1);
    };
    copy.sleep = m_sleep;
    switch (KXStartSelfCopy(copy)) {
    case KXSelfCopyResult::kStarted:
        KX_LOG_INFO("runbin child launched bin=%s", CStringToUtf8(target).c_str());
        return 1;
    case KXSelfCopyResult::kOldCopyKept:
        KX_LOG_WARN("runbin failed to delete existing temp bin");
        break;
    case KXSelfCopyResult::kNotStarted:
        KX_LOG_WARN("runbin copy/launch retries exhausted");
        break;
    }
    DeleteFileWithRetry(target);
    rmdir(CStringToUtf8(FolderOf(target)).c_str());
    return 1;
}

bool CKXUninstallApp::PrepareRunBinTempFile(const std::wstring& modulePath, std::wstring& workDir,
                                            std::wstring& targetPath)
{
    workDir = FolderOf(modulePath);
    // Cleared up front so that a false return leaves the target empty, while workDir is already
    // filled in.
    targetPath.clear();
    const std::wstring temp = GetTempDirectory();
    if (!DirectoryExists(temp) && !CreateDirectoryChain(temp))
        return false;
    // A fresh folder of this user's alone: nobody else can plant or swap the program that
    // is about to run with the user's rights.
    std::string folder = CStringToUtf8(temp) + "/" + kRunBinFolderPrefix + "XXXXXX";
    // mkdtemp replaces the six X characters in place, so folder holds the real name from here on.
    // RemoveRunBinCopy relies on that suffix length.
    if (!mkdtemp(folder.data())) {
        KX_LOG_WARN("runbin temp folder not created errno=%d", errno);
        return false;
    }
    targetPath = Utf8StringToCString(folder) + L"/" + BaseNameWithoutExtension(modulePath) + L".bin";
    KX_LOG_DEBUG("runbin temp target=%s", CStringToUtf8(targetPath).c_str());
    return true;
}

// Deletes only what matches the layout made by PrepareRunBinTempFile: a folder directly under the
// temporary folder, named with the prefix plus six characters. Any other path, such as a program
// started by hand with -runbin from elsewhere, is left untouched.
void CKXUninstallApp::RemoveRunBinCopy(const std::wstring& modulePath)
{
    const std::wstring folder = FolderOf(modulePath);
    const size_t slash = folder.find_last_of(L'/');
    if (slash == std::wstring::npos || folder.substr(0, slash) != GetTempDirectory())
        return;
    const std::string name = CStringToUtf8(folder.substr(slash + 1));
    const std::string prefix = kRunBinFolderPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() != prefix.size() + 6)
        return;
    const std::string folderUtf8 = CStringToUtf8(folder);
    struct stat st;
    // lstat does not follow a symbolic link, so a link with a matching name fails the directory
    // test. The folder must also belong to the current user.
    if (lstat(folderUtf8.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return;
    // A running program's file can be unlinked on POSIX systems; its contents last until the
    // process ends.
    DeleteFileWithRetry(modulePath);
    if (rmdir(folderUtf8.c_str()) != 0)
        KX_LOG_DEBUG("runbin folder kept path=%s errno=%d", folderUtf8.c_str(), errno);
}

bool CKXUninstallApp::InitializeSkinAndApp()
{
    KXSkinConfig& skin = KXSkinConfig::Instance();
    if (!skin.Initialize())
        return false;
    CKXAppInfo& info = CKXAppInfo::GetInstance();
    info.SetWorkLanguage(skin.GetSupportedLocales(), skin.Locales().GetDefaultLocale(), std::wstring());
    skin.SetLocale(info.GetWorkLanguage());
    KXSkinLoadLocaleFont(skin.GetLocaleFontResource(), skin.GetLocaleFontName());

    KXApplySkinGameInfo(skin.GetGameInfoNode(),
                        {"UninstallRegKey", "LauncherRegPath", "WindowTitle", "BiMonitorDomain"});

    // Nothing is ever posted; the uploader only stands ready like in the other programs.
    CKXBiMonitor::GetInstance().Init(info.GetLauncherId(), info.GetBiMonitorDomain(), info.GetDeviceId());
    return true;
}
