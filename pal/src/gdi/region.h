// Regions as bands: rows [top, bottom) that share one sorted list of disjoint spans
// [left, right). Bands are sorted, disjoint, non-empty and never repeat their neighbour's
// spans, so two equal areas have equal representations.
#pragma once

#include <utility>
#include <vector>

#include "pal/gdi.h"

namespace pal {

struct Region {
    struct Band {
        int top;
        int bottom;
        std::vector<std::pair<int, int>> spans;
    };
    std::vector<Band> bands;

    static Region FromRect(int left, int top, int right, int bottom);
    static Region FromRect(const RECT& r) { return FromRect(r.left, r.top, r.right, r.bottom); }
    // The rows of an ellipse-cornered rectangle, as RoundRect fills them.
    static Region RoundRect(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight);

    bool Empty() const { return bands.empty(); }
    bool Contains(int x, int y) const;
    RECT Box() const;
    int Kind() const;  // NULLREGION, SIMPLEREGION or COMPLEXREGION
    void Offset(int dx, int dy);
    bool operator==(const Region& other) const;

    // mode is RGN_AND, RGN_OR, RGN_XOR or RGN_DIFF.
    static Region Combine(const Region& a, const Region& b, int mode);
    Region Intersect(const Region& other) const { return Combine(*this, other, RGN_AND); }
    Region Subtract(const Region& other) const { return Combine(*this, other, RGN_DIFF); }
    Region Union(const Region& other) const { return Combine(*this, other, RGN_OR); }
    Region IntersectRect(const RECT& r) const { return Intersect(FromRect(r)); }
};

}  // namespace pal
