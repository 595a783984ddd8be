#pragma once

#include "platform/draw/KXTextMeasurer.h"

// Measures with a Pango layout of plain text (never markup: texts hold game names and paths).
class KXPangoTextMeasurer : public KXTextMeasurer {
public:
    KXTextExtent Measure(const std::wstring& text, const KXFontSpec& font, int wrapWidth) const override;
};
