/*
 * Lays text out with the same KXPangoFont that KXCanvas draws with and returns its pixel size and
 * line count, with no surface needed.
 */
#include "platform/draw/KXPangoTextMeasurer.h"

#include <pango/pangocairo.h>

#include "common/KXStringUtil.h"
#include "platform/draw/KXPangoFont.h"

KXTextExtent KXPangoTextMeasurer::Measure(const std::wstring& text, const KXFontSpec& font, int wrapWidth) const
{
    KXTextExtent extent;
    PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    PangoLayout* layout = pango_layout_new(context);
    KXPangoFont pangoFont(font);
    pango_layout_set_font_description(layout, pangoFont.Description());
    const std::string utf8 = CStringToUtf8(text);
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    // Without a positive width the layout breaks only at line breaks in the text itself.
    if (wrapWidth > 0) {
        pango_layout_set_width(layout, wrapWidth * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    int w = 0;
    int h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    extent.width = w;
    extent.height = h;
    // Pango counts one line even for empty text, so 0 is set here; the height still is that of one
    // line.
    extent.lines = text.empty() ? 0 : pango_layout_get_line_count(layout);
    g_object_unref(layout);
    g_object_unref(context);
    return extent;
}
