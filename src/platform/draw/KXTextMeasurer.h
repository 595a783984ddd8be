#pragma once

#include <memory>
#include <string>

#include "platform/draw/KXFontSpec.h"

struct KXTextExtent {
    int width = 0;
    int height = 0;
    int lines = 0;
};

// Measures texts for layout. Pango does it by default; tests install a measurer of fixed
// metrics so layouts do not depend on the fonts of the machine.
class KXTextMeasurer {
public:
    virtual ~KXTextMeasurer() = default;
    // wrapWidth above 0 wraps at word boundaries (breaking long words) within that width.
    virtual KXTextExtent Measure(const std::wstring& text, const KXFontSpec& font, int wrapWidth) const = 0;

    static const KXTextMeasurer& Current();
    // Replaces the process-wide measurer; null puts Pango back.
    static void Install(std::shared_ptr<const KXTextMeasurer> measurer);
};
