#pragma once

#include <optional>
#include <vector>

#include "platform/draw/KXRegion.h"

// The page's draggable area in page (logical) pixels, built from the reported rectangles
// in order (a draggable one is added, a non-draggable one cut out), with the page's
// logical size used to scale mouse points, and the two zones that never start a drag.
class VTDragRegion {
public:
    struct Entry {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool draggable = false;
    };
    struct Size {
        int width = 0;
        int height = 0;
    };

    // Windows' MulDiv: a * b / c rounded to nearest, halves away from zero; -1 when c is 0.
    static int MulDiv(int a, int b, int c);
    // Inside the left strip or the bottom block of a page of logical size (lw, lh).
    static bool InExclusionZone(int x, int y, int lw, int lh);

    // Rebuilds from the list; false (and the region empty) for an empty list.
    bool Rebuild(const std::vector<Entry>& entries);
    void Clear();
    bool Exists() const;
    // The logical size adjusted to the view's client size (cw, ch).
    void FitToClient(int cw, int ch);
    // A press at (x, y) in view coordinates of a view of client size (cw, ch).
    bool HitTest(int x, int y, int cw, int ch) const;

    Size LogicalSize() const { return m_logical; }
    Size RegionMax() const { return m_regionMax; }
    Size DragMax() const { return m_dragMax; }

private:
    std::optional<KXRegion> m_region;
    Size m_logical;
    Size m_regionMax;
    Size m_dragMax;
};
