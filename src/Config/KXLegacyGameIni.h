#pragma once

#include <string>

// What an older game folder's INI (section "game") says about the game.
struct KXLegacyGameInfo {
    std::wstring reg; // the game's registry key path
    std::wstring appkey;
    std::wstring runbin; // the game's program, relative to the game folder
    std::wstring gameName;
    std::wstring gameIcon;
};

// One key of the "game" section; empty when the file or the key is missing. The file may
// be UTF-8 or GBK.
std::wstring ReadLegacyGameIniValue(const std::wstring& iniPath, const std::wstring& key);

// Clears info, then fills it from the file. True only when reg and appkey are both
// non-blank; otherwise those two are left empty.
bool ReadLegacyGameInfo(const std::wstring& iniPath, KXLegacyGameInfo& info);
