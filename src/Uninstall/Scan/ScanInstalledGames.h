#pragma once

#include <string>
#include <vector>

#include <json/json.h>

#include "Uninstall/GameInfoUtil/UninstallGameInfo.h"

// The installed games: the entries of the launcher's catalogue dest/config/games.json,
// filtered and ordered by the launcher key's InstallGameList when that is not empty, that
// have a game key whose installPath is a folder holding gameinfo.ini.
void ScanInstalledGames(std::vector<InstalledGame>& games, const std::wstring& launcherPath,
                        const std::wstring& launcherRegPath, const UninstallProgressFn& progress);

// One catalogue element; false when it names no installed game.
bool ReadInstalledGameEntry(const Json::Value& element, InstalledGame& game);

// The program part of a command text: the quoted part, else the text up to the first
// blank or tab.
std::wstring ExtractGameBinPath(const std::wstring& text);

// The whole file; false when it cannot be opened, is empty or is larger than 32 MiB.
bool ReadTextFileLimited(const std::wstring& path, std::string& bytes);
