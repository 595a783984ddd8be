#pragma once

#include <string>

// Registers an installed launcher and its first game: the uninstall entry (local
// machine), the launcher key's game list, selection and language, the desktop and menu
// entries, the game key's identity values and, when a task name is given, the
// run-at-logon entry. The setup runs it after writing its files; the launcher runs it
// when it takes over a game registered by an older launcher.
//
// The program values of the uninstall entry (DisplayIcon, UninstallString, LauncherRun)
// and InstallLocation are quoted command lines ("\"<folder>/KXLauncher\""), so a folder
// with blanks reads back whole; LauncherPath is the bare folder.
struct KXInstallRegistryHelper {
    std::wstring launcherPath;
    std::wstring gameReg;
    std::wstring launcherReg;
    std::wstring uninstallKey;
    std::wstring displayName;
    std::wstring publisher;
    std::wstring appKey;
    std::wstring gameName;
    std::wstring iconPath;
    std::wstring deviceId;
    std::wstring cpsId;
    std::wstring language;
    const wchar_t* extraArgs = nullptr;
    int bootAutoRun = 0;
    std::wstring bootTaskName;

    // True when every required step succeeded; what was written before a failure stays.
    bool ApplyPostInstallRegistry() const;
};

// The texts of one uninstall entry; InstallDate is computed when it is written. Empty
// texts are not written.
struct KXUninstallEntryValues {
    std::wstring displayName;
    std::wstring displayIcon;
    std::wstring displayVersion;
    std::wstring installLocation;
    std::wstring linkName;
    std::wstring publisher;
    std::wstring uninstallString;
    std::wstring launcherName;
    std::wstring launcherPath;
    std::wstring launcherRun;
    std::wstring gamePath;
    std::wstring gameRun;
    std::wstring modifyPath;
};

// Writes the entry's values in their fixed order under the local machine; false when
// the key cannot be made or a non-empty value cannot be written.
bool CreateAppInfo(const std::wstring& entryName, const KXUninstallEntryValues& values);

// "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\<name>"; empty for a blank name.
std::wstring BuildUninstallKeyPath(const std::wstring& entryName);

// A REG_SZ under the local machine; an empty text is skipped and counts as written.
bool WriteUninstallValue(const std::wstring& subKey, const std::wstring& name, const std::wstring& text);

// Today's local date as "year-month-day" without leading zeros.
std::wstring FormatInstallDate();

// "-game=<appKey>", then a blank and the trimmed extra arguments when they are not blank.
std::wstring BuildShortcutArguments(const std::wstring& appKey, const wchar_t* extra);

// The folder inside a quoted InstallLocation (or a bare one, as older versions wrote it);
// empty for a blank text.
std::wstring UnquoteInstallLocation(const std::wstring& text);
