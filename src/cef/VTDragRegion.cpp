/*
 * Keeps the area of a page that drags the window and decides whether a mouse press falls in it.
 * Rebuild folds the reported rectangles into one region and derives the logical page size from
 * their far edges, FitToClient corrects that size against the view, and HitTest scales a view
 * point into page pixels before testing it. The exclusion zones win over the region.
 */
#include "cef/VTDragRegion.h"

#include <algorithm>
#include <cstdint>

int VTDragRegion::MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    const int64_t product = static_cast<int64_t>(a) * b;
    int64_t q = product / c;
    const int64_t r = product % c;
    // The sign comes from the operands, since a quotient of 0 has lost it: MulDiv(-1, 1, 2) has q
    // = 0 and r = -1, and rounds to -1.
    const bool negative = (product < 0) != (c < 0);
    if (2 * (r < 0 ? -r : r) >= (c < 0 ? -static_cast<int64_t>(c) : c))
        q += negative ? -1 : 1;
    return static_cast<int>(q);
}

bool VTDragRegion::InExclusionZone(int x, int y, int lw, int lh)
{
    // Design space 1420 x 795: the left menu strip and the block at the bottom left keep
    // their clicks.
    if (x >= 0 && x < MulDiv(80, lw, 1420))
        return true;
    const int left = MulDiv(140, lw, 1420);
    const int right = left + MulDiv(480, lw, 1420);
    const int a = MulDiv(40, lh, 795);
    const int b = MulDiv(324, lh, 795);
    // The block is anchored to the bottom edge. At 1420 x 795 top is 795 - 324 - 40 = 431, so it
    // covers x 140 to 619 and y 431 to 754.
    const int top = lh - b - a;
    if (top < 0)
        return false;
    return x >= left && x < right && y >= top && y < lh - a;
}

bool VTDragRegion::Rebuild(const std::vector<Entry>& entries)
{
    // An empty region is still a region: Exists stays true when the entries cancel out, and turns
    // false only through Clear.
    m_region.emplace();
    m_logical = {};
    m_regionMax = {};
    m_dragMax = {};
    if (entries.empty()) {
        Clear();
        return false;
    }
    for (const Entry& e : entries) {
        const KXRect rect{e.x, e.y, e.width, e.height};
        if (e.width > 0 && e.height > 0) {
            if (e.draggable)
                m_region->Union(rect);
            else
                m_region->Subtract(KXRegion(rect));
        }
        m_regionMax.width = std::max(m_regionMax.width, e.x + e.width);
        m_regionMax.height = std::max(m_regionMax.height, e.y + e.height);
        if (e.draggable) {
            m_dragMax.width = std::max(m_dragMax.width, e.x + e.width);
            m_dragMax.height = std::max(m_dragMax.height, e.y + e.height);
        }
    }
    m_logical = m_regionMax;
    if (m_logical.width < 1 || m_logical.height < 1)
        m_logical = m_dragMax;
    if ((m_logical.width < 1 || m_logical.height < 1) && !m_region->IsEmpty()) {
        const KXRect box = m_region->Extents();
        if (box.x + box.width > 0 && box.y + box.height > 0)
            m_logical = {box.x + box.width, box.y + box.height};
    }
    return true;
}

void VTDragRegion::Clear()
{
    m_region.reset();
    m_logical = {};
}

bool VTDragRegion::Exists() const
{
    return m_region.has_value();
}

void VTDragRegion::FitToClient(int cw, int ch)
{
    if (cw <= 0 || ch <= 0)
        return;
    if (m_logical.width <= 0 || m_logical.height <= 0) {
        m_logical = {cw, ch};
        return;
    }
    // A size below half the view is taken as covering only part of the page. With cw = 1420 a
    // width of 700 becomes 1420, while 710 stays.
    if (m_logical.width < cw / 2)
        m_logical.width = cw;
    if (m_logical.height < ch / 2)
        m_logical.height = ch;
}

bool VTDragRegion::HitTest(int x, int y, int cw, int ch) const
{
    if (!m_region)
        return false;
    int lw = m_logical.width;
    int lh = m_logical.height;
    if (lw <= 0 || lh <= 0) {
        lw = cw;
        lh = ch;
    }
    if (lw <= 0 || lh <= 0)
        return false;
    // In a view 2840 wide showing a page 1420 wide, x = 200 becomes 100.
    if (cw > 0 && ch > 0 && (cw != lw || ch != lh)) {
        x = MulDiv(x, lw, cw);
        y = MulDiv(y, lh, ch);
    }
    if (InExclusionZone(x, y, lw, lh))
        return false;
    return m_region->Contains(x, y);
}
