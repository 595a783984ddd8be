#pragma once

#include <string>

// A font as the skins name it: a face, a cell height in pixels (ascent plus descent, as the
// desktop toolkits size fonts) and a weight.
struct KXFontSpec {
    std::wstring face;
    int cellHeight = 12;
    bool bold = false;
};
