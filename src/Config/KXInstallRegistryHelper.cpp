#include "Config/KXInstallRegistryHelper.h"

#include <ctime>

#include "Config/KXGameRegistry.h"
#include "Config/KXKeyNames.h"
#include "Config/KXLauncherRegistry.h"
#include "Config/KXRegValue.h"
#include "Shell/KXProcessUtil.h"
#include "Shell/KXProgramIcon.h"
#include "Shell/KXRunOnBoot.h"
#include "Shell/KXShortcutSpec.h"
#include "common/KXLog.h"
#include "common/KXPathUtil.h"
#include "common/KXStringUtil.h"
#include "platform/registry/KXRegKey.h"

// Shared with the launcher, which names the registration by its own folder.
#define KX_LOG_SOURCE "Install\\KXInstallRegistryHelper"

namespace {

std::string U8(const std::wstring& text)
{
    return CStringToUtf8(text);
}

std::wstring Quoted(const std::wstring& path)
{
    return BuildQuotedCommandLine(path, L"");
}

} // namespace

std::wstring BuildUninstallKeyPath(const std::wstring& entryName)
{
    // Without this test a blank name would give a path that names no entry of its own below the
    // shared Uninstall key. CreateAppInfo takes the empty result as a failure.
    if (IsBlank(entryName))
        return {};
    return std::wstring(KXKeyNames::UninstallKey) + L"\\" + entryName;
}

bool WriteUninstallValue(const std::wstring& subKey, const std::wstring& name, const std::wstring& text)
{
    // Success here lets CreateAppInfo go on past unused fields. A value already stored under that
    // name is left as it was, not cleared.
    if (text.empty())
        return true;
    return WriteRegValue(KXRegRoot::kLocalMachine, subKey, name, REG_SZ, text);
}

std::wstring FormatInstallDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 100 and 0 are written as 2000 and 1.
    return std::to_wstring(local.tm_year + 1900) + L"-" + std::to_wstring(local.tm_mon + 1) + L"-" +
           std::to_wstring(local.tm_mday);
}

bool CreateAppInfo(const std::wstring& entryName, const KXUninstallEntryValues& v)
{
    const std::wstring subKey = BuildUninstallKeyPath(entryName);
    if (subKey.empty())
        return false;
    KXRegKey key;
    if (KXRegKey::Create(KXRegRoot::kLocalMachine, subKey, key) != KXRegResult::kOk)
        return false;
    key.Close();

    using namespace KXKeyNames;
    const std::pair<const wchar_t*, std::wstring> values[] = {
        {DisplayName, v.displayName},
        {DisplayIcon, v.displayIcon},
        {DisplayVersion, v.displayVersion},
        {InstallLocation, v.installLocation},
        {InstallDate, FormatInstallDate()},
        {LinkName, v.linkName},
        {Publisher, v.publisher},
        {UninstallString, v.uninstallString},
        {LauncherName, v.launcherName},
        {LauncherPath, v.launcherPath},
        {LauncherRun, v.launcherRun},
        {GamePath, v.gamePath},
        {GameRun, v.gameRun},
        {ModifyPath, v.modifyPath},
    };
    for (const auto& [name, text] : values) {
        if (!WriteUninstallValue(subKey, name, text))
            return false;
    }
    return true;
}

std::wstring BuildShortcutArguments(const std::wstring& appKey, const wchar_t* extra)
{
    // With appKey "abc" and extra " -x " the result is "-game=abc -x"; a null or blank extra gives
    // "-game=abc", with no trailing blank.
    std::wstring args = L"-game=" + appKey;
    if (extra) {
        const std::wstring trimmed = TrimmedCopy(extra);
        if (!trimmed.empty())
            args += L" " + trimmed;
    }
    return args;
}

std::wstring UnquoteInstallLocation(const std::wstring& text)
{
    std::wstring t = TrimmedCopy(text);
    // A lone quote is both first and last character; the size test keeps it from being taken for a
    // pair. Only one pair is removed.
    if (t.size() >= 2 && t.front() == L'"' && t.back() == L'"')
        t = t.substr(1, t.size() - 2);
    return TrimmedCopy(t);
}

bool KXInstallRegistryHelper::ApplyPostInstallRegistry() const
{
    if (IsBlank(launcherPath) || IsBlank(gameReg) || IsBlank(launcherReg) || IsBlank(uninstallKey) || IsBlank(appKey)) {
        KX_LOG_ERROR("ApplyPostInstallRegistry: invalid params launcherPath=%s gameReg=%s launcherReg=%s "
                     "uninstallKey=%s appKey=%s",
                     U8(launcherPath).c_str(), U8(gameReg).c_str(), U8(launcherReg).c_str(), U8(uninstallKey).c_str(),
                     U8(appKey).c_str());
        return false;
    }
    KX_LOG_INFO("ApplyPostInstallRegistry begin launcherPath=%s gameReg=%s appKey=%s", U8(launcherPath).c_str(),
                U8(gameReg).c_str(), U8(appKey).c_str());

    const std::wstring launcherExe = PathJoin(launcherPath, L"KXLauncher");
    const std::wstring uninstallExe = PathJoin(launcherPath, L"KXUninstall");
    const std::wstring folder = TrimTrailingSeparators(NormalizePath(launcherPath));

    KXUninstallEntryValues entry;
    entry.displayName = displayName;
    entry.displayIcon = Quoted(launcherExe);
    entry.displayVersion = L"1.0.0";
    entry.installLocation = Quoted(folder);
    entry.linkName = displayName;
    entry.publisher = publisher;
    entry.uninstallString = Quoted(uninstallExe);
    entry.launcherName = displayName;
    entry.launcherPath = folder;
    entry.launcherRun = Quoted(launcherExe);
    if (!CreateAppInfo(uninstallKey, entry)) {
        KX_LOG_ERROR("ApplyPostInstallRegistry: CreateAppInfo failed uninstallKey=%s path=%s", U8(uninstallKey).c_str(),
                     U8(launcherPath).c_str());
        return false;
    }
    KX_LOG_DEBUG("ApplyPostInstallRegistry: CreateAppInfo ok");

    if (!AddInstallGame(launcherReg, appKey)) {
        KX_LOG_ERROR("ApplyPostInstallRegistry: AddInstallGame failed launcherReg=%s appKey=%s",
                     U8(launcherReg).c_str(), U8(appKey).c_str());
        return false;
    }
    KX_LOG_DEBUG("ApplyPostInstallRegistry: AddInstallGame ok");

    if (!UpdateCurrentSelectedGame(launcherReg, appKey))
        KX_LOG_WARN("ApplyPostInstallRegistry: UpdateCurrentSelectedGame failed launcherReg=%s appKey=%s",
                    U8(launcherReg).c_str(), U8(appKey).c_str());
    if (!UpdateLanguage(launcherReg, language))
        KX_LOG_DEBUG("ApplyPostInstallRegistry: UpdateLanguage skipped or failed lang=%s", U8(language).c_str());

    KXShortcutSpec shortcut;
    shortcut.m_target = launcherExe;
    shortcut.SetName(gameName.c_str());
    shortcut.SetWorkingDirectory(folder.c_str());
    const std::wstring args = BuildShortcutArguments(appKey, extraArgs);
    shortcut.SetArguments(args.c_str());
    const std::wstring icon = KXEntryIconPath(folder, iconPath);
    if (!icon.empty())
        shortcut.SetIconLocation(icon.c_str());
    shortcut.SetDescription(gameName.c_str());
    shortcut.SetGroup(publisher.c_str());
    shortcut.m_onlyIfMissing = 0;
    shortcut.CreateAtLocations();
    KX_LOG_INFO("ApplyPostInstallRegistry: shortcuts created name=%s target=%s", U8(gameName).c_str(),
                U8(launcherExe).c_str());

    if (!WriteRegValue(KXRegRoot::kCurrentUser, gameReg, KXKeyNames::appkey, REG_SZ, appKey)) {
        KX_LOG_ERROR("ApplyPostInstallRegistry: UpdateAppKey failed gameReg=%s appKey=%s", U8(gameReg).c_str(),
                     U8(appKey).c_str());
        return false;
    }
    if (!UpdateGameName(gameReg, gameName))
        KX_LOG_DEBUG("ApplyPostInstallRegistry: UpdateGameName skipped or failed gameName=%s", U8(gameName).c_str());
    if (!UpdateDeviceID(gameReg, deviceId))
        KX_LOG_DEBUG("ApplyPostInstallRegistry: UpdateDeviceID skipped or failed");
    if (!UpdateCpsID(gameReg, cpsId))
        KX_LOG_DEBUG("ApplyPostInstallRegistry: UpdateCpsID skipped or failed");

    if (!IsBlank(bootTaskName)) {
        const bool wanted = bootAutoRun != 0;
        const bool applied = RunOnBoot(wanted, launcherExe, bootTaskName, launcherReg);
        if (applied || !wanted)
            KX_LOG_DEBUG("ApplyPostInstallRegistry: boot autorun=%d applied=%d", wanted ? 1 : 0, applied ? 1 : 0);
        else
            KX_LOG_WARN("ApplyPostInstallRegistry: ApplyBootAutoRun requested but returned FALSE task=%s",
                        U8(bootTaskName).c_str());
        UpdateRunOnBoot(launcherReg, wanted && applied);
    }

    KX_LOG_INFO("ApplyPostInstallRegistry done launcherPath=%s gameReg=%s", U8(launcherPath).c_str(),
                U8(gameReg).c_str());
    return true;
}
