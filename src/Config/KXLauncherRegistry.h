#pragma once

#include <string>
#include <vector>

// Values of the launcher key under the current user. Every accessor takes the key's path
// first; an empty path or a failed call gives false or the default, and nothing is logged.
// A path given here is also protected from tree deletes of its ancestors for the rest of
// the process.
//
// The install-list changes (add, put first, remove) run as one registry transaction, so
// programs changing the list at the same time lose none of each other's changes.

// Split at ",", items trimmed, empty items dropped; duplicates are kept.
std::vector<std::wstring> ParseInstallGameList(const std::wstring& text);
// The non-empty items joined with ",".
std::wstring FormatInstallGameList(const std::vector<std::wstring>& items);

std::vector<std::wstring> ReadInstallGameList(const std::wstring& launcherKey);
bool WriteInstallGameList(const std::wstring& launcherKey, const std::vector<std::wstring>& items);
// Appends the key unless an item equals it (case-sensitive); true also when it was there.
bool AddInstallGame(const std::wstring& launcherKey, const std::wstring& appKey);
// Rewrites the list with the key first and the other items after it, each once.
bool AddMyGameToInstallGameList(const std::wstring& launcherKey, const std::wstring& appKey);
// Removes every item equal to the key; true also when there was none.
bool RemoveInstallGame(const std::wstring& launcherKey, const std::wstring& appKey);

bool UpdateCurrentSelectedGame(const std::wstring& launcherKey, const std::wstring& appKey);
// out is cleared first; false when there is no value.
bool ReadCurrentSelectedGame(const std::wstring& launcherKey, std::wstring& appKey);

bool UpdateRunOnBoot(const std::wstring& launcherKey, bool on);
// On unless the value is 0; a missing value (or one of another type) is on.
bool ReadRunOnBoot(const std::wstring& launcherKey);

// Trimmed; "minimize" when there is no value.
std::wstring ReadCloseBehavior(const std::wstring& launcherKey);

// Writes only a non-empty code.
bool UpdateLanguage(const std::wstring& launcherKey, const std::wstring& code);
// Trimmed; empty when there is no value.
std::wstring ReadLanguage(const std::wstring& launcherKey);

// Trimmed; GetDefaultGamesDir when there is no value.
std::wstring ReadDefInstallPath(const std::wstring& launcherKey);
// The current folder with "games" appended, or "games" when the current folder is unknown.
std::wstring GetDefaultGamesDir();

// The id's UTF-8 bytes, no terminator; false for an empty id.
bool WriteLauncherDeviceId(const std::wstring& launcherKey, const std::wstring& id);
// The stored device id; when there is none, a new one from the device-id builder, stored
// (and returned even when storing fails). Empty for an empty path or when no id is built.
std::wstring GetOrCreateLauncherDeviceId(const std::wstring& launcherKey);

// Where GetOrCreateLauncherDeviceId gets a new id; null (the start state) builds none.
using KXDeviceIdBuilder = std::wstring (*)();
void SetDeviceIdBuilder(KXDeviceIdBuilder builder);
