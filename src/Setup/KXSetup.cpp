/*
 * Starts the setup program, runs its dialog and turns the outcome into an exit code. InitInstance
 * opens the log, the payload carried in the program and the window system, in that order, then
 * loads the skin and application settings, since the dialog is given this object and may read
 * them. Values such as the application key and game name come from the payload, with the skin's
 * game info passed as the default. The monitor is set up along the way and stopped after the
 * dialog is gone.
 */
#include "Setup/KXSetup.h"

#include <unistd.h>

#include "Config/KXAppInfo.h"
#include "Config/KXBiMonitor.h"
#include "Setup/KXSetupDlg.h"
#include "Setup/KXSetupPayloadFormat.h"
#include "Setup/KXSetupUtil.h"
#include "UIControl/KXSkinConfig.h"
#include "UIControl/KXSkinFolderPicker.h"
#include "UIControl/KXSkinFonts.h"
#include "UIControl/KXSkinGameInfo.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXSafeName.h"
#include "common/KXStringUtil.h"
#include "platform/fs/KXFileSystem.h"
#include "platform/window/KXWindowSystem.h"

// The setup's application sources have no folder in the log.
#define KX_LOG_SOURCE "KXSetup"

namespace {

std::string U8(const std::wstring& text)
{
    return CStringToUtf8(text);
}

} // namespace

// Sets the function name the log macros print for the next function, and is undefined right after
// it so that later functions are not logged under this name.
#define KX_LOG_FUNCTION "`anonymous-namespace'::KXSetupInitLog"
void KXSetupInitLog(const std::wstring& commandLine)
{
    // A private folder: the log names the install folder and the user's choices, and a
    // folder another user made there could read or redirect them.
    const std::wstring requested = PathJoin(GetTempDirectory(), L"kxsetup");
    const std::string privateFolder = KXFileSystem::PrivateFolder(U8(requested));
    // Nothing can be logged until InitWithFile has run, so the outcome is remembered here and
    // reported below. PrivateFolder may return a folder other than the requested one, which is why
    // the log path is built from its answer.
    const bool folderOk = !privateFolder.empty();
    const std::wstring folder = folderOk ? Utf8StringToCString(privateFolder) : requested;
    const std::wstring file = PathJoin(folder, L"KXSetup.log");
    // Removes the log and its numbered predecessors before logging starts, so the files hold the
    // current run alone.
    for (const wchar_t* suffix : {L"", L".1", L".2"})
        DeleteFileWithRetry(file + suffix);
    KXLog::InitWithFile(commandLine, U8(file).c_str());
    if (!folderOk)
        KX_LOG_WARN("kxsetup log dir unavailable path=%s", U8(file).c_str());
    else if (folder != requested)
        KX_LOG_WARN("kxsetup log dir not private, using a new one dir=%s instead of %s", U8(folder).c_str(),
                    U8(requested).c_str());
    KX_LOG_INFO("KXSetup log init pid=%lu path=%s", static_cast<unsigned long>(getpid()), U8(file).c_str());
}
#undef KX_LOG_FUNCTION

CKXSetupApp& CKXSetupApp::Instance()
{
    static CKXSetupApp app;
    return app;
}

int CKXSetupApp::InitInstance(const std::wstring& commandLine)
{
    m_commandLine = commandLine;
    KXSetupInitLog(commandLine);
    // Must precede InitializeSkinAndApp, which reads its strings from m_payload. A failure here is
    // only logged, and the setup goes on to the skin.
    if (!m_payload.OpenSelf())
        KX_LOG_WARN("InitInstance: no carried files error=%s", m_payload.Error().c_str());
    if (!KXWindowSystem::InitializeForProgram("KXSetup"))
        return 1;
    KXSkinFolderPicker::Install();
    if (!InitializeSkinAndApp()) {
        KX_LOG_ERROR("InitInstance: InitializeSkinAndApp failed");
        return 1;
    }
    KX_LOG_INFO("InitInstance entering UI");
    intptr_t response = 0;
    // The flag outlives the dialog: it is read while the dialog exists, and the block destroys the
    // dialog before the monitor is stopped. The dialog's response goes to the log but does not
    // decide the exit code.
    bool installed = false;
    {
        CKXSetupDlg dialog(*this);
        response = dialog.DoModal();
        installed = dialog.IsInstalled();
    }
    KX_LOG_INFO("InitInstance exit: dialog response=%d", static_cast<int>(response));
    CKXBiMonitor::GetInstance().Stop();
    // A caller (a script, a package manager) learns whether the launcher was installed.
    return installed ? 0 : 1;
}

// Only a skin that fails to initialise makes this return false; a bad key or size is logged and
// the setup continues. The work language is settled first, then the game info, then the key, which
// the monitor's Init needs.
bool CKXSetupApp::InitializeSkinAndApp()
{
    KXSkinConfig& skin = KXSkinConfig::Instance();
    if (!skin.Initialize()) {
        KX_LOG_ERROR("InitializeSkinAndApp: KXSkinConfig::Initialize failed");
        return false;
    }
    CKXAppInfo& info = CKXAppInfo::GetInstance();
    info.SetWorkLanguage(skin.GetSupportedLocales(), skin.GetCurrentLocale(), L"");
    if (skin.Locales().IsLoaded())
        skin.Locales().SetLocale(info.GetWorkLanguage());
    if (skin.GetLocaleFontResource() != 0 && !skin.GetLocaleFontName().empty())
        KXSkinLoadLocaleFont(skin.GetLocaleFontResource(), skin.GetLocaleFontName());

    const KXSkinNode gameInfo = skin.GetGameInfoNode();
    KXApplySkinGameInfo(gameInfo, {"UninstallRegKey", "LauncherRegPath", "WindowTitle", "BiMonitorDomain",
                                   "UninstallDisplayName", "Publisher", "BootAutoRunTaskName"});
    const auto value = [&](const char* key) { return gameInfo.GetChildText(key, L""); };

    using namespace KXSetupPayloadFormat;
    // The key names the game's folders and registry values: digits only.
    const std::wstring appKey = LoadStringResource(m_payload, kAppKeyId, "appkey", value("AppKey"));
    if (IsDecimalAppKey(appKey)) {
        m_appKey = appKey;
    } else {
        const std::wstring fallback = value("AppKey");
        // A carried key of 12a with a skin key of 1001 yields 1001. If neither is all digits the
        // key stays empty, so later code must cope with an empty m_appKey. The error is logged in
        // both cases and shows the refused text, not the fallback.
        m_appKey = IsDecimalAppKey(fallback) ? fallback : std::wstring();
        KX_LOG_ERROR("InitializeSkinAndApp: appkey is not decimal digits appKey=%s", U8(appKey).c_str());
    }
    m_gameName = LoadStringResource(m_payload, kGameNameId, "gamename", value("GameName"));
    m_gameRegPath = LoadStringResource(m_payload, kGameRegPathId, "regeditpath", value("GameRegPath"));
    m_packageSize = 0;
    const std::wstring sizeText = LoadStringResource(m_payload, kPackageSizeId, "packagesize", L"");
    // An empty text means no size was given and passes without a warning; the warning is for text
    // that is present but does not parse.
    if (!ParsePackageSizeStrict(sizeText, m_packageSize) && !sizeText.empty())
        KX_LOG_WARN("InitializeSkinAndApp: packagesize is not a byte count text=%s", U8(sizeText).c_str());

    CKXBiMonitor& bi = CKXBiMonitor::GetInstance();
    bi.Init(m_appKey, info.GetBiMonitorDomain(), info.GetDeviceId());
    bi.SetChannel(GetSetupChannelId());
    m_cpsId = LoadStringResource(m_payload, kCpsId, "cpsid", L"");
    if (!IsBlank(m_cpsId))
        bi.SetCpsId(m_cpsId);

    KX_LOG_INFO("InitializeSkinAndApp ok appKey=%s game=%s packageBytes=%llu cpsId=%s gameReg=%s", U8(m_appKey).c_str(),
                U8(m_gameName).c_str(), static_cast<unsigned long long>(m_packageSize), U8(m_cpsId).c_str(),
                U8(m_gameRegPath).c_str());
    return true;
}

// The channel is derived from the name of the running program file, so renaming the setup can
// change it. An unknown program path gives an empty channel.
std::wstring CKXSetupApp::GetSetupChannelId() const
{
    const std::string self = KXFileSystem::GetProgramPath();
    if (self.empty())
        return {};
    return ChannelIdFromProgramName(GetFileNamePart(Utf8StringToCString(self)));
}
