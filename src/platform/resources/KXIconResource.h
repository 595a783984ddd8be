#pragma once

#include "platform/draw/KXImage.h"

inline constexpr const wchar_t* KX_RT_ICON = L"ICON";

// The program's icon drawn at size x size pixels from its compiled-in sizes ("ICON"
// resources whose id is their size): the smallest one at least that large, scaled down, or
// the largest one scaled up. Empty when the program carries no icon.
KXImage KXLoadProgramIcon(int size);
