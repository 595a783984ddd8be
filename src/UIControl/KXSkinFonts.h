#pragma once

#include <cstdint>
#include <string>

// The default face of every skin control without a font name of its own ("微软雅黑"; the
// drawing layer draws it with the installed CJK face).
extern std::wstring g_defaultFontFace;

std::wstring KXSkinDefaultFontName();
std::wstring KXSkinFontNameOrDefault(const std::wstring& name);
// Registers the font carried as RCDATA resourceId and makes faceName the default face
// (setup and uninstaller). False, and the default face restored, on any failure.
bool KXSkinLoadLocaleFont(uint16_t resourceId, const std::wstring& faceName);
