#pragma once

#include <vector>

#include "platform/draw/KXRect.h"

class KXImage;
typedef struct _cairo_region cairo_region_t;

// A set of pixels made of rectangles (a window's shape or input area). A value type.
class KXRegion {
public:
    KXRegion();
    explicit KXRegion(const KXRect& rect);
    ~KXRegion();
    KXRegion(const KXRegion& other);
    KXRegion& operator=(const KXRegion& other);
    KXRegion(KXRegion&& other) noexcept;
    KXRegion& operator=(KXRegion&& other) noexcept;

    // Every run of pixels whose alpha is at least minAlpha, row by row.
    static KXRegion FromAlpha(const KXImage& image, int minAlpha = 9);
    // A rectangle with corners rounded by an ellipse of ellipseWidth x ellipseHeight
    // (the round-rectangle region of the desktop toolkits).
    static KXRegion RoundRect(const KXRect& rect, int ellipseWidth, int ellipseHeight);

    void Union(const KXRegion& other);
    void Union(const KXRect& rect);
    void Subtract(const KXRegion& other);
    void Offset(int dx, int dy);

    bool IsEmpty() const;
    bool Contains(int x, int y) const;
    KXRect Extents() const;
    std::vector<KXRect> Rects() const;
    bool operator==(const KXRegion& other) const;

    cairo_region_t* Native() const { return m_region; }

private:
    cairo_region_t* m_region;
};
