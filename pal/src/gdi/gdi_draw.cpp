// Drawing on device contexts: shapes, lines, pixels, blits and text.
#include <algorithm>
#include <cstring>
#include <string>

#include "gdi_internal.h"
#include "pal/error.h"
#include "pal/window.h"

namespace pal {
namespace {

// Takes two opposite corners in any order and sorts them before mapping, so corners (8, 2) and (3,
// 9) give the same region as (3, 2) and (8, 9). Region::FromRect gets device coordinates.
Region LogicalRect(const DeviceContext& dc, int left, int top, int right, int bottom)
{
    return Region::FromRect(dc.X(std::min(left, right)), dc.Y(std::min(top, bottom)), dc.X(std::max(left, right)),
                            dc.Y(std::max(top, bottom)));
}

// A pen flagged dcPen has its colour read from the context at drawing time, so a later change of
// dcPenColor affects shapes drawn afterwards without selecting the pen again.
COLORREF PenColor(const DeviceContext& dc, const PenObject& pen) { return pen.dcPen ? dc.state.dcPenColor : pen.color; }

// Callers test this before they read pen->width or pass *pen to PenColor, because the pen pointer
// may be null.
bool HasPen(const DeviceContext& dc) { return dc.state.pen && dc.state.pen->style != PS_NULL; }

// Outline in the pen and inside in the brush of a round-cornered shape (ellipse sizes of 0:
// a rectangle), as Rectangle, RoundRect and Ellipse draw it.
BOOL DrawShape(HDC handle, int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight)
{
    DeviceContext* dc = FindDc(handle);
    if (dc == nullptr) return FALSE;
    const int l = dc->X(std::min(left, right)), t = dc->Y(std::min(top, bottom));
    const int r = dc->X(std::max(left, right)), b = dc->Y(std::max(top, bottom));
    if (!HasPen(*dc)) {
        // Without a pen the shape is one pixel smaller to the right and bottom, as on Windows.
        FillShape(*dc, Region::RoundRect(l, t, r - 1, b - 1, ellipseWidth, ellipseHeight), *dc->state.brush);
        return TRUE;
    }
    // The pen's width lies wholly inside the bounds. With width 3, a 20 by 10 shape keeps a 14 by
    // 4 interior, and the corner ellipses shrink by 6 in each direction but not below 0, which
    // keeps the border even around the curve.
    const int w = dc->state.pen->width;
    const Region outer = Region::RoundRect(l, t, r, b, ellipseWidth, ellipseHeight);
    const Region inner = Region::RoundRect(l + w, t + w, r - w, b - w, std::max(0, ellipseWidth - 2 * w),
                                           std::max(0, ellipseHeight - 2 * w));
    // Interior and border are disjoint regions, since the border is outer minus inner, so neither
    // fill paints over the other.
    FillShape(*dc, inner, *dc->state.brush);
    FillShape(*dc, outer.Subtract(inner), PenColor(*dc, *dc->state.pen));
    return TRUE;
}

// The source pixel for a destination offset when stretching count pixels onto size.
int SourceOffset(int offset, int size, int count)
{
    // Samples at the centre of the destination pixel: 2 source pixels stretched onto 4 give 0, 0,
    // 1, 1, and 4 squeezed onto 2 give 1 and 3. For offsets from 0 to size - 1 the result stays
    // within 0 to count - 1. The size must not be 0, and long long keeps the product from
    // overflowing int.
    return static_cast<int>((static_cast<long long>(offset) * 2 + 1) * count / (2LL * size));
}

// Runs pixel(dest, source) for every destination pixel inside the clip whose source lies in
// the source surface; dest and source sizes may differ (nearest neighbour) and be negative
// (mirrored). The two surfaces may be one: the source is read from a copy then.
template <typename PixelFn>
BOOL Transfer(HDC destHandle, int x, int y, int width, int height, HDC sourceHandle, int sx, int sy, int swidth,
              int sheight, PixelFn pixel)
{
    DeviceContext* dest = FindDc(destHandle);
    DeviceContext* source = FindDc(sourceHandle);
    if (dest == nullptr || source == nullptr || !dest->surface || !source->surface) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // An empty rectangle counts as success with nothing drawn. Leaving here also keeps a zero size
    // away from the division in SourceOffset.
    if (width == 0 || height == 0 || swidth == 0 || sheight == 0) return TRUE;
    // Must be worked out before the signs are removed below. Only differing signs mirror: if both
    // widths are negative, the two flips cancel out.
    const bool mirrorX = (width < 0) != (swidth < 0);
    const bool mirrorY = (height < 0) != (sheight < 0);
    // With a negative width, x names the right edge. For example x = 10 and width = -4 become x =
    // 6 and width = 4, the same columns counted from the left.
    if (width < 0) {
        x += width;
        width = -width;
    }
    if (height < 0) {
        y += height;
        height = -height;
    }
    if (swidth < 0) {
        sx += swidth;
        swidth = -swidth;
    }
    if (sheight < 0) {
        sy += sheight;
        sheight = -sheight;
    }
    const int dx0 = dest->X(x), dy0 = dest->Y(y);
    const int sx0 = source->X(sx), sy0 = source->Y(sy);
    Surface& to = *dest->surface;
    Surface& from = *source->surface;
    // Limiting the area to the clip and the destination surface is what keeps out[px] within the
    // row, as the loops make no further check on the destination side.
    const Region area = dest->clip.IntersectRect(RECT{dx0, dy0, dx0 + width, dy0 + height})
                            .IntersectRect(RECT{0, 0, to.width, to.height});
    std::vector<DWORD> copy;
    const bool same = &to == &from;
    // The destination stays locked until the function returns, so the copy below and the writes
    // see no change from other holders of this lock.
    std::unique_lock<std::mutex> destLock(to.lock);
    // With one surface, overlapping areas would otherwise read pixels that this same call has
    // already written.
    if (same) {
        copy.assign(from.bits, from.bits + static_cast<std::size_t>(from.width) * from.height);
    }
    std::unique_lock<std::mutex> sourceLock;
    // A std::mutex must not be locked twice by one thread, so the source lock is taken only for a
    // different surface.
    if (!same) sourceLock = std::unique_lock<std::mutex>(from.lock);
    auto sourceRow = [&](int row) -> const DWORD* {
        if (!same) return from.Row(row);
        // The copy has the raw storage order. In a bottom-up surface row 0 is stored last, so with
        // a height of 10 logical row 2 is found at stored row 7.
        return copy.data() + static_cast<std::size_t>(from.bottomUp ? from.height - 1 - row : row) * from.width;
    };
    for (const Region::Band& band : area.bands)
        for (int py = band.top; py < band.bottom; ++py) {
            // The offset is measured from the unclipped top edge, so clipping hides part of the
            // picture without shifting or rescaling the rest.
            int oy = SourceOffset(py - dy0, height, sheight);
            if (mirrorY) oy = sheight - 1 - oy;
            const int srow = sy0 + oy;
            // Destination pixels whose source row or column falls outside the source surface keep
            // their old value, and the call still succeeds.
            if (srow < 0 || srow >= from.height) continue;
            const DWORD* in = sourceRow(srow);
            DWORD* out = to.Row(py);
            for (const auto& [l, r] : band.spans)
                for (int px = l; px < r; ++px) {
                    int ox = SourceOffset(px - dx0, width, swidth);
                    if (mirrorX) ox = swidth - 1 - ox;
                    const int scol = sx0 + ox;
                    if (scol >= 0 && scol < from.width) pixel(out[px], in[scol]);
                }
        }
    return TRUE;
}

// Combines whole 32-bit pixels, top byte included. An unsupported code returns false and leaves
// out unchanged, which lets StretchBlt use this function to test a code in advance.
bool RasterOp(DWORD rop, DWORD& out, DWORD in)
{
    switch (rop) {
        case SRCCOPY:
            out = in;
            return true;
        case SRCPAINT:
            out |= in;
            return true;
        case SRCAND:
            out &= in;
            return true;
        case SRCINVERT:
            out ^= in;
            return true;
        default:
            return false;
    }
}

// Raster operations without a source.
bool FillOp(HDC handle, int x, int y, int width, int height, DWORD rop)
{
    DeviceContext* dc = FindDc(handle);
    if (dc == nullptr) return false;
    // A negative width or height needs no special handling, since LogicalRect sorts the edges.
    const Region shape = LogicalRect(*dc, x, y, x + width, y + height);
    if (rop == PATCOPY)
        FillShape(*dc, shape, *dc->state.brush);
    else
        FillShape(*dc, shape, rop == WHITENESS ? RGB(255, 255, 255) : RGB(0, 0, 0));
    return true;
}

// The cast keeps the lowest 8 bits after the shift: 0 picks the lowest byte and 24 the top one,
// which AlphaBlend reads as alpha.
BYTE Channel(DWORD pixel, int shift) { return static_cast<BYTE>(pixel >> shift); }

}  // namespace
}  // namespace pal

BOOL FillRect(HDC handle, const RECT* rect, HBRUSH brush)
{
    pal::DeviceContext* dc = pal::FindDc(handle);
    std::shared_ptr<pal::GdiObject> fill;
    // A brush argument may be a system colour index plus one instead of a handle, so the value 6
    // selects colour 5. The offset keeps index 0 distinct from a null brush, which goes to the
    // ordinary lookup.
    if (reinterpret_cast<ULONG_PTR>(brush) <= COLOR_BTNHIGHLIGHT + 1 && brush != nullptr)
        fill = pal::FindObject(GetSysColorBrush(static_cast<int>(reinterpret_cast<ULONG_PTR>(brush)) - 1), OBJ_BRUSH);
    else
        fill = pal::FindObject(brush, OBJ_BRUSH);
    if (dc == nullptr || rect == nullptr || !fill) return FALSE;
    // The cast relies on the lookup having asked for OBJ_BRUSH. The shared pointer keeps the brush
    // alive until the fill is done.
    pal::FillShape(*dc, pal::LogicalRect(*dc, rect->left, rect->top, rect->right, rect->bottom),
                   static_cast<pal::BrushObject&>(*fill));
    return TRUE;
}

BOOL FrameRect(HDC handle, const RECT* rect, HBRUSH brush)
{
    pal::DeviceContext* dc = pal::FindDc(handle);
    auto fill = pal::Find<pal::BrushObject>(brush, OBJ_BRUSH);
    if (dc == nullptr || rect == nullptr || !fill) return FALSE;
    const pal::Region outer = pal::LogicalRect(*dc, rect->left, rect->top, rect->right, rect->bottom);
    const pal::Region inner = pal::LogicalRect(*dc, rect->left + 1, rect->top + 1, rect->right - 1, rect->bottom - 1);
    // Filling the difference of the two regions leaves the interior untouched. A 10 by 5 rectangle
    // has an 8 by 3 hole, giving a border one unit thick.
    pal::FillShape(*dc, outer.Subtract(inner), *fill);
    return TRUE;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom)
{
    return pal::DrawShape(dc, left, top, right, bottom, 0, 0);
}

BOOL Ellipse(HDC dc, int left, int top, int right, int bottom)
{
    // Corner ellipses as large as the whole box leave no straight edges between them. The absolute
    // values match DrawShape, which accepts swapped edges.
    return pal::DrawShape(dc, left, top, right, bottom, std::abs(right - left), std::abs(bottom - top));
}

BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight)
{
    return pal::DrawShape(dc, left, top, right, bottom, ellipseWidth, ellipseHeight);
}

COLORREF GetPixel(HDC handle, int x, int y)
{
    pal::DeviceContext* dc = pal::FindDc(handle);
    if (dc == nullptr || !dc->surface) return CLR_INVALID;
    const int px = dc->X(x), py = dc->Y(y);
    pal::Surface& surface = *dc->surface;
    // A point outside the clip region is refused just like one outside the surface. The bounds
    // test must come before the row is indexed below.
    if (px < 0 || py < 0 || px >= surface.width || py >= surface.height || !dc->clip.Contains(px, py))
        return CLR_INVALID;
    // Transfer holds the same lock while it writes, so a pixel is not read in the middle of a
    // blit.
    std::lock_guard<std::mutex> guard(surface.lock);
    return pal::ColorOf(surface.Row(py)[px]);
}

BOOL MoveToEx(HDC handle, int x, int y, LPPOINT old)
{
    pal::DeviceContext* dc = pal::FindDc(handle);
    if (dc == nullptr) return FALSE;
    // The old position is handed out before it is overwritten. It is kept in logical coordinates,
    // and LineTo maps it only when drawing.
    if (old != nullptr) *old = dc->state.position;
    dc->state.position = POINT{x, y};
    return TRUE;
}

BOOL LineTo(HDC handle, int x, int y)
{
    pal::DeviceContext* dc = pal::FindDc(handle);
    if (dc == nullptr) return FALSE;
    const POINT from = dc->state.position;
    // The position moves even when there is no pen to draw with, so a chain of LineTo calls
    // continues from the right point.
    dc->state.position = POINT{x, y};
    if (!pal::HasPen(*dc)) return TRUE;
    // Bresenham, leaving out the end point as Windows does; wide pens draw squares.
    const int w = dc->state.pen->width;
    // Offset from the line's centre to the square's top-left corner: 0 for widths 1 and 2, -1 for
    // widths 3 and 4.
    const int lo = -(w - 1) / 2;
    int cx = from.x, cy = from.y;
    const int dx = std::abs(x - cx), dy = -std::abs(y - cy);
    const int stepX = cx < x ? 1 : -1, stepY = cy < y ? 1 : -1;
    // dy is kept negative, so one error term serves both axes. From (0, 0) to (3, 1) it starts at
    // 3 - 1 = 2, and the loop visits (0, 0), (1, 0) and (2, 1), then stops at the end point.
    int error = dx + dy;
    pal::Region line;
    while (cx != x || cy != y) {
        // The squares of a wide pen overlap, so they are gathered into one region and filled once
        // after the loop. A line of zero length leaves the region empty.
        line = line.Union(pal::LogicalRect(*dc, cx + lo, cy + lo, cx + lo + w, cy + lo + w));
        // Both tests below must use this value from before the step, since the first one changes
        // error. When both hold, the step is diagonal.
        const int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            cx += stepX;
        }
        if (twice <= dx) {
            error += dx;
            cy += stepY;
        }
    }
    pal::FillShape(*dc, line, pal::PenColor(*dc, *dc->state.pen));
    return TRUE;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop)
{
    // With equal sizes SourceOffset returns the offset unchanged, so the stretch becomes a plain
    // copy. Negative sizes have the same sign on both sides and do not mirror.
    return StretchBlt(dest, x, y, width, height, source, sx, sy, width, height, rop);
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int swidth, int sheight,
                DWORD rop)
{
    // These codes need no source, so they are handled before the source handle is looked at, and
    // it may be null.
    if (rop == PATCOPY || rop == BLACKNESS || rop == WHITENESS)
        return pal::FillOp(dest, x, y, width, height, rop) ? TRUE : FALSE;
    DWORD probe = 0;
    // The code is tried once on a dummy pixel because the lambda below ignores RasterOp's result.
    // An unsupported code is thus reported before any pixel is touched.
    if (!pal::RasterOp(rop, probe, 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return pal::Transfer(dest, x, y, width, height, source, sx, sy, swidth, sheight,
                         [rop](DWORD& out, DWORD in) { pal::RasterOp(rop, out, in); });
}

BOOL AlphaBlend(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int swidth, int sheight,
                BLENDFUNCTION blend)
{
    // Negative sizes are refused here, so the mirroring in Transfer does not come into play for
    // blends.
    if (blend.BlendOp != AC_SRC_OVER || width < 0 || height < 0 || swidth < 0 || sheight < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const unsigned constant = blend.SourceConstantAlpha;
    const bool perPixel = (blend.AlphaFormat & AC_SRC_ALPHA) != 0;
    return pal::Transfer(dest, x, y, width, height, source, sx, sy, swidth, sheight, [=](DWORD& out, DWORD in) {
        DWORD result = 0;
        // The constant scales the pixel's own alpha: alpha 128 with constant 255 stays 128, and
        // with constant 0 it becomes 0 and the destination shows through unchanged if the colours
        // are 0 as well.
        const unsigned sourceAlpha = perPixel ? pal::Channel(in, 24) * constant / 255 : constant;
        for (int shift = 0; shift < 32; shift += 8) {
            const unsigned s = (shift == 24 && !perPixel ? 255u : pal::Channel(in, shift)) * constant / 255;
            const unsigned d = pal::Channel(out, shift);
            // Per-pixel mode expects colours already multiplied by their alpha, so s is added as
            // it is. Source 100 with alpha 128 over 200, constant 255, gives 100 + 200 * 127 / 255
            // = 199. Otherwise the constant weighs both sides: source 200 over 100 with constant
            // 64 gives 31900 / 255 = 125.
            const unsigned value = perPixel ? s + d * (255 - sourceAlpha) / 255
                                            : (pal::Channel(in, shift) * constant + d * (255 - constant)) / 255;
            // A colour larger than its alpha can push the sum above 255. Without the limit the
            // excess would spill into the next channel's bits.
            result |= std::min(255u, value) << shift;
        }
        out = result;
    });
}

BOOL TransparentBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int swidth, int sheight,
                    UINT transparent)
{
    if (width < 0 || height < 0 || swidth < 0 || sheight < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD key = pal::PixelOf(transparent);
    return pal::Transfer(dest, x, y, width, height, source, sx, sy, swidth, sheight, [key](DWORD& out, DWORD in) {
        // The source's top byte is left out of the comparison but is copied along with the colour
        // when the pixel does not match.
        if ((in & 0xFFFFFF) != key) out = in;
    });
}

HFONT CreateFontIndirectW(const LOGFONTW* font)
{
    if (font == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<pal::FontObject>();
    object->font = *font;
    // The caller's face name may fill the whole array, so the last character is forced to 0 in the
    // object's own copy.
    object->font.lfFaceName[LF_FACESIZE - 1] = 0;
    return pal::AddObject(object);
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCWSTR faceName)
{
    // The values are matched by position, so their order must follow the fields of LOGFONTW. The
    // final empty braces zero the face name.
    LOGFONTW font{height,
                  width,
                  escapement,
                  orientation,
                  weight,
                  static_cast<BYTE>(italic),
                  static_cast<BYTE>(underline),
                  static_cast<BYTE>(strikeOut),
                  static_cast<BYTE>(charSet),
                  static_cast<BYTE>(outPrecision),
                  static_cast<BYTE>(clipPrecision),
                  static_cast<BYTE>(quality),
                  static_cast<BYTE>(pitchAndFamily),
                  {}};
    // At most LF_FACESIZE - 1 characters are copied, so a longer name is cut and the zero at the
    // end survives. A null name leaves the face empty.
    if (faceName != nullptr)
        for (int i = 0; i < LF_FACESIZE - 1 && faceName[i] != 0; ++i)
            font.lfFaceName[i] = faceName[i];
    return CreateFontIndirectW(&font);
}

namespace pal {
namespace {

// Returns a reference, not a copy. With a selected font it points into that font object, so it
// must not be used after the object is gone.
const LOGFONTW& DcFont(const DeviceContext& dc) { return dc.state.font ? dc.state.font->font : DefaultFont(); }

std::size_t Length(LPCWSTR text, int count)
{
    // A negative count means zero-terminated text. With a count of 0 or more the text is not read,
    // so zeros inside it are counted too.
    if (count >= 0) return static_cast<std::size_t>(count);
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

int LineHeight(const LOGFONTW& font)
{
    const FontMetrics m = MetricsOf(font);
    return m.ascent + m.descent;
}

// Draws one line at its cell's top-left (x, y), logical coordinates, with an optional
// underline under the character at underlineAt.
void DrawLine(DeviceContext& dc, int x, int y, const std::u16string& line, std::size_t underlineAt, const RECT* clipTo)
{
    const LOGFONTW& font = DcFont(dc);
    const FontMetrics m = MetricsOf(font);
    Region clip = dc.clip;
    // The clip is narrowed in a local copy, so the context's own clip region stays as it was for
    // later drawing.
    if (clipTo != nullptr)
        clip = clip.Intersect(LogicalRect(dc, clipTo->left, clipTo->top, clipTo->right, clipTo->bottom));
    const int width = TextWidth(font, line.data(), line.size());
    // The background covers the full cell of the line and has to be painted before the glyphs, or
    // it would hide them.
    if (dc.state.bkMode == OPAQUE) {
        BrushObject background;
        background.color = dc.state.bkColor;
        Region shape = LogicalRect(dc, x, y, x + width, y + m.ascent + m.descent).Intersect(clip);
        FillShape(dc, shape, background);
    }
    if (!dc.surface) return;
    DrawText(*dc.surface, clip, font, dc.X(x), dc.Y(y), line.data(), line.size(), dc.state.textColor);
    // The npos that stands for no underline is larger than any line's size, so this one test also
    // covers that case.
    if (underlineAt < line.size()) {
        // The bar starts after the width of the text before the marked character and is as wide as
        // that character alone. It is one unit high and begins one unit below the ascent.
        const int ux = x + TextWidth(font, line.data(), underlineAt);
        const int uw = TextWidth(font, line.data() + underlineAt, 1);
        Region bar = LogicalRect(dc, ux, y + m.ascent + 1, ux + uw, y + m.ascent + 2).Intersect(clip);
        FillShape(dc, bar, dc.state.textColor);
    }
}

// One output line after prefix removal. underlineAt indexes text as stored here, not the raw
// string, and npos means that no character is marked.
struct Line {
    std::u16string text;
    std::size_t underlineAt = std::u16string::npos;
};

// Removes the "&" prefixes of one line, remembering the marked character.
Line StripPrefix(const std::u16string& raw, bool prefixes)
{
    Line line;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // "&File" becomes "File" with index 0 marked, and "&&" becomes a plain "&" with no mark.
        // An "&" at the very end has nothing to mark and stays in the text. With several marks the
        // last one wins.
        if (prefixes && raw[i] == u'&' && i + 1 < raw.size()) {
            ++i;
            // Taken before the character is appended, so the current length is the index it is
            // about to get.
            if (raw[i] != u'&') line.underlineAt = line.text.size();
        }
        line.text += raw[i];
    }
    return line;
}

// Lines of DrawTextW's text: broken at line ends and, with a width, where the next word (or
// character, for a word wider than the line) would not fit.
std::vector<Line> BreakLines(const LOGFONTW& font, const std::u16string& text, UINT format, int width)
{
    std::vector<std::u16string> raws;
    // In single-line mode line ends are dropped without a replacement: "a", CR, LF, "b" becomes
    // "ab".
    if ((format & DT_SINGLELINE) != 0) {
        std::u16string one;
        for (char16_t c : text)
            if (c != u'\r' && c != u'\n') one += c;
        raws.push_back(one);
    } else {
        std::u16string current;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == u'\r' || text[i] == u'\n') {
                raws.push_back(current);
                current.clear();
                // A CR directly followed by LF counts as one line end, while either alone counts
                // as one too.
                if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
                continue;
            }
            current += text[i];
        }
        // Added even when empty, so empty text yields one line and text ending in a line end
        // yields a last blank line. Both count in DrawTextW's height.
        raws.push_back(current);
    }
    const bool prefixes = (format & DT_NOPREFIX) == 0;
    std::vector<Line> lines;
    for (const std::u16string& raw : raws) {
        // Prefixes are removed before measuring, so the "&" characters take up no width when lines
        // are broken.
        Line whole = StripPrefix(raw, prefixes);
        if ((format & DT_WORDBREAK) == 0 || (format & DT_SINGLELINE) != 0 || width <= 0) {
            lines.push_back(whole);
            continue;
        }
        std::size_t start = 0;
        const std::u16string& t = whole.text;
        // The second condition lets an empty line through once, so blank lines are kept. The break
        // at the end of the body then stops the loop, as start would remain 0.
        while (start < t.size() || (start == 0 && t.empty())) {
            std::size_t end = start;
            std::size_t lastBreak = std::u16string::npos;
            while (end < t.size() && TextWidth(font, t.data() + start, end - start + 1) <= width) {
                if (t[end] == u' ') lastBreak = end;
                ++end;
            }
            // Reaching this with text left over means the character at end did not fit. If five
            // characters of "one two" fit, end is 5 and lastBreak 3, so the line is "one" and the
            // next starts at "two".
            if (end < t.size()) {
                if (lastBreak != std::u16string::npos && lastBreak > start) end = lastBreak;
                // Takes at least one character per line. Without this, start would not advance and
                // the loop would not end.
                if (end == start) end = start + 1;  // one character wider than the line
            }
            Line piece;
            piece.text = t.substr(start, end - start);
            // The mark is an index into the whole line, so it is shifted to the piece that
            // contains it, and the other pieces stay unmarked.
            if (whole.underlineAt >= start && whole.underlineAt < end) piece.underlineAt = whole.underlineAt - start;
            lines.push_back(piece);
            start = end;
            // Spaces at the break belong to neither line, so the next one does not begin with an
            // indent.
            while (start < t.size() && t[start] == u' ')
                ++start;
            if (t.empty()) break;
        }
    }
    return lines;
}

}  // namespace
}  // namespace pal

BOOL GetTextMetricsW(HDC handle, LPTEXTMETRICW metrics)
{
    pal::DeviceContext* dc = pal::FindDc(handle);
    if (dc == nullptr || metrics == nullptr) return FALSE;
    const LOGFONTW& font = pal::DcFont(*dc);
    const pal::FontMetrics m = pal::MetricsOf(font);
    *metrics = TEXTMETRICW{};
    metrics->tmHeight = m.ascent + m.descent;
    metrics->tmAscent = m.ascent;
    metrics->tmDescent = m.descent;
    metrics->tmInternalLeading = m.internalLeading;
    metrics->tmAveCharWidth = m.averageWidth;
    metrics->tmMaxCharWidth = m.maxWidth;
    // A weight of 0 in LOGFONTW means no preference, so it is reported as normal weight.
    metrics->tmWeight = font.lfWeight == 0 ? FW_NORMAL : font.lfWeight;
    metrics->tmFirstChar = 0x20;
    metrics->tmLastChar = 0xFFFF;
    metrics->tmDefaultChar = u'?';
    metrics->tmBreakChar = u' ';
    metrics->tmItalic = font.lfItalic;
    metrics->tmUnderlined = font.lfUnderline;
    metrics->tmCharSet = font.lfCharSet;
    metrics->tmDigitizedAspectX = metrics->tmDigitizedAspectY = 96;
    return TRUE;
}

BOOL GetTextExtentPoint32W(HDC handle, LPCWSTR text, int count, LPSIZE size)
{
    pal::DeviceContext* dc = pal::FindDc(handle);
    // Null text is accepted only with a count of 0. Unlike DrawTextW, a negative count fails
    // instead of meaning zero-terminated text.
    if (dc == nullptr || size == nullptr || (text == nullptr && count != 0) || count < 0) return FALSE;
    const LOGFONTW& font = pal::DcFont(*dc);
    *size = SIZE{pal::TextWidth(font, text, static_cast<std::size_t>(count)), pal::LineHeight(font)};
    return TRUE;
}

BOOL TextOutW(HDC handle, int x, int y, LPCWSTR text, int count)
{
    pal::DeviceContext* dc = pal::FindDc(handle);
    if (dc == nullptr || (text == nullptr && count != 0) || count < 0) return FALSE;
    // The text is drawn as a single line with no prefix handling, so "&" appears as itself. With
    // no rectangle, only the context's clip applies.
    pal::DrawLine(*dc, x, y, std::u16string(text, static_cast<std::size_t>(count)), std::u16string::npos, nullptr);
    return TRUE;
}

int DrawTextW(HDC handle, LPCWSTR text, int count, LPRECT rect, UINT format)
{
    pal::DeviceContext* dc = pal::FindDc(handle);
    if (dc == nullptr || rect == nullptr || text == nullptr) return 0;
    const LOGFONTW& font = pal::DcFont(*dc);
    const std::u16string all(text, pal::Length(text, count));
    const int width = rect->right - rect->left;
    std::vector<pal::Line> lines = pal::BreakLines(font, all, format, width);
    const int lineHeight = pal::LineHeight(font);
    // Left out when only measuring, so DT_CALCRECT reports the width of the full text.
    if ((format & DT_END_ELLIPSIS) != 0 && (format & DT_CALCRECT) == 0)
        for (pal::Line& line : lines) {
            if (pal::TextWidth(font, line.text.data(), line.text.size()) <= width) continue;
            // Characters are dropped from the end until the rest fits together with the three
            // dots. If not even the dots fit, the text runs empty and the dots alone remain.
            while (!line.text.empty() &&
                   pal::TextWidth(font, (line.text + u"...").data(), line.text.size() + 3) > width)
                line.text.pop_back();
            line.text += u"...";
        }
    const int height = lineHeight * static_cast<int>(lines.size());
    // Measuring draws nothing. It keeps the rectangle's top-left corner and moves the right and
    // bottom edges to the widest line and the total height.
    if ((format & DT_CALCRECT) != 0) {
        int widest = 0;
        for (const pal::Line& line : lines)
            widest = std::max(widest, pal::TextWidth(font, line.text.data(), line.text.size()));
        rect->right = rect->left + widest;
        rect->bottom = rect->top + height;
        return height;
    }
    int y = rect->top;
    if ((format & DT_SINGLELINE) != 0) {
        if ((format & DT_VCENTER) != 0) y = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
        if ((format & DT_BOTTOM) != 0) y = rect->bottom - lineHeight;
    }
    const RECT* clipTo = (format & DT_NOCLIP) != 0 ? nullptr : rect;
    for (const pal::Line& line : lines) {
        const int w = pal::TextWidth(font, line.text.data(), line.text.size());
        int x = rect->left;
        // Each line is placed by its own width: 40 wide in a rectangle of 100 starts 30 from the
        // left. DT_RIGHT overrides DT_CENTER when both are set.
        if ((format & DT_CENTER) != 0) x = rect->left + (width - w) / 2;
        if ((format & DT_RIGHT) != 0) x = rect->right - w;
        pal::DrawLine(*dc, x, y, line.text, line.underlineAt, clipTo);
        y += lineHeight;
    }
    // The height of all lines together, including any that the rectangle clipped away.
    return height;
}
