/*
 * Chooses one "ICON" entry from KXResourceTable by its id, decodes its PNG bytes and resamples the
 * image with cairo when the decoded size is not the requested one.
 */
#include "platform/resources/KXIconResource.h"

#include <cairo.h>

#include <cstring>

#include "platform/resources/KXResourceTable.h"

namespace {

bool IsIcon(const KXResourceEntry& e)
{
    return e.type && std::strcmp(e.type, "ICON") == 0 && e.id > 0;
}

} // namespace

KXImage KXLoadProgramIcon(int size)
{
    if (size < 1)
        return {};
    const KXResourceEntry* best = nullptr;
    for (const KXResourceEntry& e : KXResourceTable::Entries()) {
        if (!IsIcon(e))
            continue;
        const bool fits = static_cast<int>(e.id) >= size;
        const bool bestFits = best && static_cast<int>(best->id) >= size;
        // The order of the table does not matter. With ids 16, 32 and 48, size 24 gives 32, the
        // smallest that fits; size 64 fits none, so the largest, 48, is kept.
        if (!best || (fits && (!bestFits || e.id < best->id)) || (!fits && !bestFits && e.id > best->id))
            best = &e;
    }
    if (!best)
        return {};
    KXImage source = KXImage::FromPngBytes(best->data, best->size);
    // The decoded width and height decide, not the id. A failed decode is returned as the empty
    // image.
    if (source.IsEmpty() || (source.Width() == size && source.Height() == size))
        return source;
    KXImage icon = KXImage::Create(size, size);
    if (icon.IsEmpty())
        return {};
    cairo_t* cr = cairo_create(icon.Surface());
    cairo_scale(cr, static_cast<double>(size) / source.Width(), static_cast<double>(size) / source.Height());
    cairo_set_source_surface(cr, source.Surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Completes pending drawing, so the pixels can be read directly.
    cairo_surface_flush(icon.Surface());
    return icon;
}
