#pragma once

#include <cstdint>
#include <string>

// Values of one game's key under the current user. Every accessor takes the key's path
// first; an empty path or a failed call gives false or the default, and nothing is logged.
// A value stored with another type than its accessor expects reads as absent.

// A non-empty name only.
bool UpdateGameName(const std::wstring& gameKey, const std::wstring& name);
// These write an empty text too.
bool UpdateGameIcon(const std::wstring& gameKey, const std::wstring& icon);
bool UpdateInstallPath(const std::wstring& gameKey, const std::wstring& path);
bool UpdateCurVersion(const std::wstring& gameKey, const std::wstring& version);

// The flag reads true by default; the result says whether a value was read.
bool UpdateAutoUpdate(const std::wstring& gameKey, bool on);
bool ReadAutoUpdate(const std::wstring& gameKey, bool& on);
bool UpdateCreateShortcut(const std::wstring& gameKey, bool on);
bool ReadCreateShortcut(const std::wstring& gameKey, bool& on);

bool UpdateGameStatus(const std::wstring& gameKey, uint32_t status);
uint32_t ReadGameStatus(const std::wstring& gameKey, uint32_t defaultStatus);

bool UpdateProgressType(const std::wstring& gameKey, uint32_t type);
// 0 when absent.
uint32_t ReadProgressType(const std::wstring& gameKey);

bool SetFirstRunFlag(const std::wstring& gameKey);
// The stored number, 0 when absent.
uint32_t ReadFirstRunFlag(const std::wstring& gameKey);

// The id's UTF-8 bytes and one zero byte; false for an empty id.
bool UpdateCpsID(const std::wstring& gameKey, const std::wstring& id);

// Stores the id (UTF-8 bytes, no terminator) only when the key holds no id yet; true
// then without writing. False for an empty id.
bool UpdateDeviceID(const std::wstring& gameKey, const std::wstring& id);
// out is the default unless the value exists; false when absent or not hex.
bool ReadGameDeviceId(const std::wstring& gameKey, std::wstring& id, const std::wstring& defaultId = {});

// True when a game's registry tree may be deleted: a valid key below the first component
// of the launcher key ("SOFTWARE"), at least two levels deep, neither the launcher key nor
// one of its ancestors. The launcher and the uninstaller share this rule.
bool IsDeletableGameKey(const std::wstring& regKey, const std::wstring& launcherRegPath);
