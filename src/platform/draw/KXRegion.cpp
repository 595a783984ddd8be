#include "platform/draw/KXRegion.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/draw/KXImage.h"

namespace {

cairo_rectangle_int_t ToCairo(const KXRect& r)
{
    return {r.x, r.y, r.width, r.height};
}

} // namespace

KXRegion::KXRegion() : m_region(cairo_region_create()) {}

KXRegion::KXRegion(const KXRect& rect)
{
    // A negative size counts as empty too and never reaches Cairo.
    if (rect.IsEmpty()) {
        m_region = cairo_region_create();
        return;
    }
    const cairo_rectangle_int_t r = ToCairo(rect);
    m_region = cairo_region_create_rectangle(&r);
}

KXRegion::~KXRegion()
{
    if (m_region)
        cairo_region_destroy(m_region);
}

KXRegion::KXRegion(const KXRegion& other) : m_region(cairo_region_copy(other.m_region)) {}

KXRegion& KXRegion::operator=(const KXRegion& other)
{
    if (this != &other) {
        // A region is copied in full, so later changes to one object do not show in the other.
        cairo_region_t* copy = cairo_region_copy(other.m_region);
        cairo_region_destroy(m_region);
        m_region = copy;
    }
    return *this;
}

KXRegion::KXRegion(KXRegion&& other) noexcept : m_region(other.m_region)
{
    other.m_region = cairo_region_create();
}

KXRegion& KXRegion::operator=(KXRegion&& other) noexcept
{
    if (this != &other)
        std::swap(m_region, other.m_region);
    return *this;
}

KXRegion KXRegion::FromAlpha(const KXImage& image, int minAlpha)
{
    KXRegion region;
    if (image.IsEmpty())
        return region;
    cairo_surface_t* s = image.Surface();
    // Finishes pending drawing so that the bytes read below are current.
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    const int w = image.Width();
    const int h = image.Height();
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = data + static_cast<size_t>(y) * stride;
        int x = 0;
        while (x < w) {
            // Alpha is the high byte of each native-endian 32-bit pixel.
            auto alpha = [&](int px) { return static_cast<int>(reinterpret_cast<const uint32_t*>(row)[px] >> 24); };
            // Skips to the next run, then measures it. With minAlpha 9, a row of alphas 0, 20, 20,
            // 0, 255 yields a span at 1 of width 2 and a span at 4 of width 1.
            while (x < w && alpha(x) < minAlpha)
                ++x;
            const int start = x;
            while (x < w && alpha(x) >= minAlpha)
                ++x;
            // A row that ends in pixels below minAlpha leaves x equal to start, and no empty span
            // is added.
            if (x > start) {
                const cairo_rectangle_int_t r{start, y, x - start, 1};
                cairo_region_union_rectangle(region.m_region, &r);
            }
        }
    }
    return region;
}

KXRegion KXRegion::RoundRect(const KXRect& rect, int ellipseWidth, int ellipseHeight)
{
    if (rect.IsEmpty())
        return KXRegion();
    // The ellipse sizes are full diameters, so they are halved into radii. Limiting them to the
    // rectangle's sides keeps opposite corners from overlapping.
    const double rx = std::min(std::max(ellipseWidth, 0), rect.width) / 2.0;
    const double ry = std::min(std::max(ellipseHeight, 0), rect.height) / 2.0;
    // Radii under half a pixel would round nothing off, and returning here also keeps the division
    // by ry below away from zero.
    if (rx < 0.5 || ry < 0.5)
        return KXRegion(rect);
    KXRegion region;
    // Each row is one span, inset where it crosses a corner ellipse (sampled at the row's middle).
    for (int row = 0; row < rect.height; ++row) {
        const double cy = row + 0.5;
        double dy = 0;
        // dy is the distance from the row's middle to the nearest ellipse centre line; it stays 0
        // for the straight rows between the corners.
        if (cy < ry)
            dy = ry - cy;
        else if (cy > rect.height - ry)
            dy = cy - (rect.height - ry);
        int inset = 0;
        if (dy > 0) {
            const double t = std::max(0.0, 1.0 - (dy * dy) / (ry * ry));
            // With both radii 4, row 0 has dy 3.5 and an inset of 2.06, rounded to 2; row 1 has dy
            // 2.5 and an inset of 1. A rectangle 20 wide thus gets spans of 16 and 18.
            inset = static_cast<int>(std::lround(rx - rx * std::sqrt(t)));
        }
        const int width = rect.width - 2 * inset;
        // A row whose insets use up the whole width adds nothing.
        if (width > 0)
            region.Union(KXRect{rect.x + inset, rect.y + row, width, 1});
    }
    return region;
}

void KXRegion::Union(const KXRegion& other)
{
    cairo_region_union(m_region, other.m_region);
}

void KXRegion::Union(const KXRect& rect)
{
    if (rect.IsEmpty())
        return;
    const cairo_rectangle_int_t r = ToCairo(rect);
    cairo_region_union_rectangle(m_region, &r);
}

void KXRegion::Subtract(const KXRegion& other)
{
    cairo_region_subtract(m_region, other.m_region);
}

void KXRegion::Offset(int dx, int dy)
{
    cairo_region_translate(m_region, dx, dy);
}

bool KXRegion::IsEmpty() const
{
    return cairo_region_is_empty(m_region);
}

bool KXRegion::Contains(int x, int y) const
{
    return cairo_region_contains_point(m_region, x, y);
}

KXRect KXRegion::Extents() const
{
    cairo_rectangle_int_t r;
    // An empty region reports a rectangle of size 0.
    cairo_region_get_extents(m_region, &r);
    return {r.x, r.y, r.width, r.height};
}

// The rectangles do not overlap, so callers can fill or clip them without touching a pixel twice.
// An empty region gives an empty vector.
std::vector<KXRect> KXRegion::Rects() const
{
    std::vector<KXRect> out;
    const int n = cairo_region_num_rectangles(m_region);
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(m_region, i, &r);
        out.push_back({r.x, r.y, r.width, r.height});
    }
    return out;
}

bool KXRegion::operator==(const KXRegion& other) const
{
    return cairo_region_equal(m_region, other.m_region);
}
