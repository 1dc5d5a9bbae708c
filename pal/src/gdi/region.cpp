// Region arithmetic over bands (region.h).
#include "region.h"

#include <algorithm>
#include <cmath>

namespace pal {
namespace {

using Spans = std::vector<std::pair<int, int>>;

// Combines, tests and measures areas stored as rows of bands, each band with its sorted spans;
// tops and lefts are included, bottoms and rights are not. Combine cuts both regions at every band
// edge, CombineSpans does the same across each strip, and Inside decides for each piece, treating
// any mode other than AND, OR and XOR as a difference. Append then joins equal neighbours. Lookup
// relies on the order of the bands, and comparison on their merged form.
bool Inside(bool a, bool b, int mode)
{
    switch (mode) {
        case RGN_AND:
            return a && b;
        case RGN_OR:
            return a || b;
        case RGN_XOR:
            return a != b;
        default:
            return a && !b;
    }
}

// One row's spans combined: a sweep over the edges of both.
Spans CombineSpans(const Spans& a, const Spans& b, int mode)
{
    std::vector<int> edges;
    for (const auto* list : {&a, &b})
        for (const auto& [l, r] : *list) {
            edges.push_back(l);
            edges.push_back(r);
        }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    auto covers = [](const Spans& spans, int x) {
        for (const auto& [l, r] : spans)
            if (x >= l && x < r) return true;
        return false;
    };
    Spans out;
    // Between two neighbouring edges neither list changes, so testing the left end decides the
    // whole piece. For [0, 10) and [5, 15) the edges are 0, 5, 10 and 15; XOR keeps [0, 5) and
    // [10, 15).
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        const int l = edges[i];
        if (!Inside(covers(a, l), covers(b, l), mode)) continue;
        // Touching pieces grow into one span, so OR of the same two lists gives [0, 15) instead of
        // three spans.
        if (!out.empty() && out.back().second == l)
            out.back().second = edges[i + 1];
        else
            out.emplace_back(l, edges[i + 1]);
    }
    return out;
}

// Finds by binary search the first band that ends below y; if y lies above its top, the row falls
// into a gap. The result is never null, but it may point into the region, which must outlive it.
const Spans* SpansAt(const Region& region, int y)
{
    static const Spans none;
    auto it = std::upper_bound(region.bands.begin(), region.bands.end(), y,
                               [](int v, const Region::Band& band) { return v < band.bottom; });
    if (it == region.bands.end() || y < it->top) return &none;
    return &it->spans;
}

// Appends a band, merging it into the previous one when they touch with the same spans.
void Append(Region& region, int top, int bottom, Spans spans)
{
    // Empty rows are left out rather than stored, so a stored band has at least one span, which
    // Box depends on.
    if (spans.empty() || top >= bottom) return;
    if (!region.bands.empty() && region.bands.back().bottom == top && region.bands.back().spans == spans) {
        region.bands.back().bottom = bottom;
        return;
    }
    region.bands.push_back({top, bottom, std::move(spans)});
}

}  // namespace

Region Region::FromRect(int left, int top, int right, int bottom)
{
    Region region;
    if (left < right && top < bottom) region.bands.push_back({top, bottom, {{left, right}}});
    return region;
}

Region Region::RoundRect(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight)
{
    Region region;
    const int width = right - left;
    const int height = bottom - top;
    if (width <= 0 || height <= 0) return region;
    // An ellipse larger than the rectangle is cut to its size: with width 10 and ellipse width 20,
    // rx is 5.
    const double rx = std::min(std::abs(ellipseWidth), width) / 2.0;
    const double ry = std::min(std::abs(ellipseHeight), height) / 2.0;
    for (int y = top; y < bottom; ++y) {
        // Distance of the pixel row's centre into the corner's vertical extent.
        const double cy = y + 0.5;
        double dy = 0;
        if (cy < top + ry) dy = top + ry - cy;
        if (cy > bottom - ry) dy = cy - (bottom - ry);
        double inset = 0;
        // The ellipse's equation gives how far the row is cut in at both ends. For a 10 by 10
        // circle the top row has dy 4.5 and an inset of 2.82, rounded to 3, so it covers 3 to 7.
        // The max keeps rounding errors from putting a negative number under the root.
        if (ry > 0 && dy > 0) inset = rx - rx * std::sqrt(std::max(0.0, 1 - (dy / ry) * (dy / ry)));
        const int l = left + static_cast<int>(std::lround(inset));
        const int r = right - static_cast<int>(std::lround(inset));
        if (l < r) Append(region, y, y + 1, {{l, r}});
    }
    return region;
}

bool Region::Contains(int x, int y) const
{
    for (const auto& [l, r] : *SpansAt(*this, y))
        if (x >= l && x < r) return true;
    return false;
}

RECT Region::Box() const
{
    if (bands.empty()) return RECT{0, 0, 0, 0};
    RECT box{bands.front().spans.front().first, bands.front().top, bands.front().spans.back().second,
             bands.back().bottom};
    // Top and bottom follow from the first and last band, but any band may reach furthest left or
    // right.
    for (const Band& band : bands) {
        box.left = std::min<LONG>(box.left, band.spans.front().first);
        box.right = std::max<LONG>(box.right, band.spans.back().second);
    }
    return box;
}

int Region::Kind() const
{
    if (bands.empty()) return NULLREGION;
    return bands.size() == 1 && bands[0].spans.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

void Region::Offset(int dx, int dy)
{
    // Moving all edges by the same amount keeps bands and spans in order, so nothing needs merging
    // again.
    for (Band& band : bands) {
        band.top += dy;
        band.bottom += dy;
        for (auto& span : band.spans) {
            span.first += dx;
            span.second += dx;
        }
    }
}

bool Region::operator==(const Region& other) const
{
    // Comparing the stored bands is enough because equal areas built through Append have the same
    // bands.
    if (bands.size() != other.bands.size()) return false;
    for (std::size_t i = 0; i < bands.size(); ++i)
        if (bands[i].top != other.bands[i].top || bands[i].bottom != other.bands[i].bottom ||
            bands[i].spans != other.bands[i].spans)
            return false;
    return true;
}

Region Region::Combine(const Region& a, const Region& b, int mode)
{
    std::vector<int> rows;
    for (const Region* region : {&a, &b})
        for (const Band& band : region->bands) {
            rows.push_back(band.top);
            rows.push_back(band.bottom);
        }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    Region out;
    // For rows 0 to 10 and 5 to 15 the strips are 0 to 5, 5 to 10 and 10 to 15. No band begins or
    // ends inside a strip, so the spans at its first row hold for all of it.
    for (std::size_t i = 0; i + 1 < rows.size(); ++i)
        Append(out, rows[i], rows[i + 1], CombineSpans(*SpansAt(a, rows[i]), *SpansAt(b, rows[i]), mode));
    return out;
}

}  // namespace pal
