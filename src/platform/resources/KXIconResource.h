#pragma once

#include "platform/draw/KXImage.h"

// The program's icon drawn at size x size pixels from its compiled-in sizes ("ICON"
// resources whose id is their size): the smallest one at least that large, scaled down, or
// the largest one scaled up. Empty when the program carries no icon.
KXImage KXLoadProgramIcon(int size);
