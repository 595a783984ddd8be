#include "platform/draw/KXCanvas.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>

#include "common/KXStringUtil.h"
#include "platform/draw/KXImage.h"
#include "platform/draw/KXPangoFont.h"
#include "platform/draw/KXRegion.h"

namespace {

void SetColor(cairo_t* cr, const KXColor& c)
{
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

} // namespace

KXCanvas::KXCanvas(KXImage& target)
{
    // An empty image has no surface, so m_cr stays null and the drawing and state methods return
    // without doing anything.
    if (!target.IsEmpty())
        m_cr = cairo_create(target.Surface());
}

KXCanvas::~KXCanvas()
{
    if (m_cr) {
        cairo_destroy(m_cr);
        m_cr = nullptr;
    }
}

void KXCanvas::Clear()
{
    if (!m_cr)
        return;
    // The CLEAR operator would stay set on the context and make later drawing erase pixels, so it
    // is confined between save and restore. The current clip still limits what is cleared.
    cairo_save(m_cr);
    cairo_set_operator(m_cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(m_cr);
    cairo_restore(m_cr);
}

void KXCanvas::FillRect(const KXRect& rect, const KXColor& color)
{
    if (!m_cr || rect.IsEmpty())
        return;
    SetColor(m_cr, color);
    cairo_rectangle(m_cr, rect.x, rect.y, rect.width, rect.height);
    cairo_fill(m_cr);
}

void KXCanvas::DrawLine(int x1, int y1, int x2, int y2, const KXColor& color)
{
    if (!m_cr)
        return;
    SetColor(m_cr, color);
    cairo_set_line_width(m_cr, 1.0);
    // Cairo centres a stroke on its path, so the half pixel keeps a 1.0 wide line on one pixel
    // row. A horizontal line at y 2 runs along 2.5 and covers 2 to 3; without the shift it would
    // blur over two rows.
    cairo_move_to(m_cr, x1 + 0.5, y1 + 0.5);
    cairo_line_to(m_cr, x2 + 0.5, y2 + 0.5);
    cairo_stroke(m_cr);
}

void KXCanvas::DrawImage(const KXImage& image, const KXRect& dst, bool smooth)
{
    DrawImagePart(image, 0, 0, image.Width(), image.Height(), dst, smooth);
}

void KXCanvas::DrawImagePart(const KXImage& image, double srcX, double srcY, double srcW, double srcH,
                             const KXRect& dst, bool smooth)
{
    if (!m_cr || image.IsEmpty() || dst.IsEmpty() || srcW <= 0 || srcH <= 0)
        return;
    cairo_save(m_cr);
    cairo_rectangle(m_cr, dst.x, dst.y, dst.width, dst.height);
    cairo_clip(m_cr);
    cairo_translate(m_cr, dst.x, dst.y);
    // From here on one unit is one source pixel. A source width of 50 drawn into a dst width of
    // 200 gives a factor of 4; the division is in floating point because srcW is a double.
    cairo_scale(m_cr, dst.width / srcW, dst.height / srcH);
    // The negative offset brings the source point (srcX, srcY) to the origin, which the
    // translation has put at dst's top left corner.
    cairo_set_source_surface(m_cr, image.Surface(), -srcX, -srcY);
    // The context owns this pattern, so it is not destroyed here. Setting a source makes a new
    // pattern, so extend and filter have to be set after it.
    cairo_pattern_t* pattern = cairo_get_source(m_cr);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, smooth ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
    cairo_rectangle(m_cr, 0, 0, srcW, srcH);
    cairo_fill(m_cr);
    cairo_restore(m_cr);
}

void KXCanvas::DrawText(const std::wstring& text, const KXFontSpec& font, const KXRect& rect, const KXColor& color,
                        const KXTextFormat& format)
{
    if (!m_cr || text.empty() || rect.IsEmpty())
        return;
    PangoLayout* layout = pango_cairo_create_layout(m_cr);
    KXPangoFont pangoFont(font);
    pango_layout_set_font_description(layout, pangoFont.Description());
    const std::string utf8 = CStringToUtf8(text);
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    pango_layout_set_width(layout, rect.width * PANGO_SCALE);
    if (format.wrap) {
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        if (format.ellipsis != KXTextFormat::kNoEllipsis)
            pango_layout_set_height(layout, rect.height * PANGO_SCALE);
    } else {
        pango_layout_set_height(layout, 0);
    }
    switch (format.ellipsis) {
    case KXTextFormat::kEllipsisEnd:
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        break;
    case KXTextFormat::kEllipsisMiddle:
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_MIDDLE);
        break;
    default:
        break;
    }
    pango_layout_set_alignment(layout, format.hAlign == KXTextFormat::kCenter  ? PANGO_ALIGN_CENTER
                                       : format.hAlign == KXTextFormat::kRight ? PANGO_ALIGN_RIGHT
                                                                               : PANGO_ALIGN_LEFT);
    int w = 0;
    int h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    int y = rect.y;
    if (format.vAlign == KXTextFormat::kMiddle)
        y = rect.y + (rect.height - h) / 2;
    else if (format.vAlign == KXTextFormat::kBottom)
        y = rect.Bottom() - h;
    cairo_save(m_cr);
    cairo_rectangle(m_cr, rect.x, rect.y, rect.width, rect.height);
    cairo_clip(m_cr);
    SetColor(m_cr, color);
    cairo_move_to(m_cr, rect.x, y);
    pango_cairo_show_layout(m_cr, layout);
    cairo_restore(m_cr);
    g_object_unref(layout);
}

void KXCanvas::Save()
{
    if (m_cr)
        cairo_save(m_cr);
}

void KXCanvas::Restore()
{
    if (m_cr)
        cairo_restore(m_cr);
}

void KXCanvas::ClipRect(const KXRect& rect)
{
    if (!m_cr)
        return;
    // Negative sizes become 0, so an empty rectangle clips everything away instead of being
    // mirrored by Cairo. A clip can only shrink; Restore widens it again.
    cairo_rectangle(m_cr, rect.x, rect.y, std::max(rect.width, 0), std::max(rect.height, 0));
    cairo_clip(m_cr);
}

void KXCanvas::ClipRegion(const KXRegion& region)
{
    if (!m_cr)
        return;
    for (const KXRect& r : region.Rects())
        cairo_rectangle(m_cr, r.x, r.y, r.width, r.height);
    // The rectangles form one path and are clipped together, which keeps their union; clipping one
    // by one would keep their intersection. An empty region leaves nothing drawable.
    cairo_clip(m_cr);
}
