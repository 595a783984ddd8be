#pragma once

#include <cstdint>
#include <string>

#include "UIControl/KXSkinControlDesc.h"
#include "UIControl/KXSkinNode.h"

// Attribute parsing shared by all skin controls. Values are trimmed; keywords ignore case.
bool KXSkinParseBool(const std::wstring& text, bool def);
// "%d,%d,%d" (blanks after the commas allowed), each clamped to 0..255, as a COLORREF.
uint32_t KXSkinParseColor(const std::wstring& text, uint32_t def);
int KXSkinParseTextAlign(const std::wstring& text);
int KXSkinParseEllipsisType(const std::wstring& text);
// The head of a description; false only without a name.
bool KXSkinParseCommonAttributes(const KXSkinNode& node, KXSkinControlDesc& desc);
// Head plus button fields; true only when a normal image is given.
bool KXSkinParseButtonAttributes(const KXSkinNode& node, KXSkinControlDesc& desc);
