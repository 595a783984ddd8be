#pragma once

#include <functional>
#include <string>
#include <vector>

// The files one file list (a game's gameinfo.ini, the launcher's GameInfo.ini) owns.
struct GameInfoPlan {
    std::vector<std::wstring> files; // relative to the list's folder, '\' separated
    int count = 0;
    bool ready = false; // count > 0
};

// One installed game as the scan found it.
struct InstalledGame {
    std::wstring regKey; // the game's key under the current user
    std::wstring installPath;
    std::wstring gameBin;  // program file relative to the install path
    std::wstring gameName; // registry name, else the catalogue name
    std::wstring appkey;
    std::wstring name; // catalogue name
    GameInfoPlan plan;
};

using UninstallProgressFn = std::function<void(int done, int total)>;

// The name of the list files: the engine writes "GameInfo.ini", older launchers wrote
// "gameinfo.ini"; either is found.
inline constexpr wchar_t kGameInfoFileName[] = L"gameinfo.ini";
inline constexpr wchar_t kLauncherGameInfoFileName[] = L"GameInfo.ini";

// The path of the entry of folder whose name equals name ignoring ASCII case (an exact
// match first); empty when there is none or the folder cannot be listed.
std::wstring FindFileIgnoringCase(const std::wstring& folder, const std::wstring& name);

// Reads root + name (found ignoring case) through the repair-info reader. Entries that are
// absolute or reach a parent folder are dropped, so every deletion stays inside root.
// True when the plan is ready.
bool LoadGameInfoFromIni(const std::wstring& root, const std::wstring& name, GameInfoPlan& plan,
                         const UninstallProgressFn& progress);
