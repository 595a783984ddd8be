#pragma once

// Names of the registry values under the launcher key, the game keys and the uninstall
// entry. The launcher and game names double as JSON keys of the game data, so both
// sides always spell them alike.
namespace KXKeyNames {

// Launcher key (current user).
inline constexpr wchar_t InstallGameList[] = L"InstallGameList";
inline constexpr wchar_t currentSelectedGame[] = L"currentSelectedGame";
inline constexpr wchar_t RunOnBoot[] = L"RunOnBoot";
inline constexpr wchar_t CloseBehavior[] = L"CloseBehavior";
inline constexpr wchar_t Language[] = L"Language";
inline constexpr wchar_t defInstallPath[] = L"defInstallPath";
inline constexpr wchar_t deviceid[] = L"deviceid";

// Game keys (current user).
inline constexpr wchar_t appkey[] = L"appkey";
inline constexpr wchar_t gameName[] = L"gameName";
inline constexpr wchar_t gameIcon[] = L"gameIcon";
inline constexpr wchar_t installPath[] = L"installPath";
inline constexpr wchar_t curVersion[] = L"curVersion";
inline constexpr wchar_t lastSelectGame[] = L"lastSelectGame";
inline constexpr wchar_t autoUpdate[] = L"autoUpdate";
inline constexpr wchar_t createShortcut[] = L"createShortcut";
inline constexpr wchar_t gameStatus[] = L"gameStatus";
inline constexpr wchar_t progressType[] = L"progressType";
inline constexpr wchar_t frist[] = L"frist"; // the stored spelling
inline constexpr wchar_t CpsID[] = L"CpsID";
inline constexpr wchar_t deviceid_h1602965840[] = L"deviceid_h1602965840";

// Uninstall entries (local machine), one sub-key each below this key.
inline constexpr wchar_t UninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr wchar_t DisplayName[] = L"DisplayName";
inline constexpr wchar_t DisplayIcon[] = L"DisplayIcon";
inline constexpr wchar_t DisplayVersion[] = L"DisplayVersion";
inline constexpr wchar_t InstallLocation[] = L"InstallLocation";
inline constexpr wchar_t InstallDate[] = L"InstallDate";
inline constexpr wchar_t LinkName[] = L"LinkName";
inline constexpr wchar_t Publisher[] = L"Publisher";
inline constexpr wchar_t UninstallString[] = L"UninstallString";
inline constexpr wchar_t LauncherName[] = L"LauncherName";
inline constexpr wchar_t LauncherPath[] = L"LauncherPath";
inline constexpr wchar_t LauncherRun[] = L"LauncherRun";
inline constexpr wchar_t GamePath[] = L"GamePath";
inline constexpr wchar_t GameRun[] = L"GameRun";
inline constexpr wchar_t ModifyPath[] = L"ModifyPath";

} // namespace KXKeyNames
