// Fonts: names mapped to font files, metrics and glyphs through FreeType, and the
// fixed-metric mode of pal/gdi.h. One lock serialises FreeType, whose faces are not safe to
// share between threads.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <sys/stat.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include "gdi_internal.h"
#include "pal/codepage.h"
#include "pal/machine.h"
#include "pal/text.h"

namespace pal {
namespace {

std::atomic<int> fixedMode{-1};  // -1: not yet read from the profile

// Follows links and accepts regular files only, so a directory named in the profile is not taken
// for a font.
bool Exists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The installed font with CJK coverage, which also draws Latin text.
const std::string& CjkFontFile()
{
    // Probed once per process; the result is kept, even an empty one, so a font installed later is
    // not noticed.
    static const std::string file = [] {
        for (const char* candidate : {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
                                      "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
                                      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"})
            if (Exists(candidate)) return std::string(candidate);
        return std::string();
    }();
    return file;
}

std::u16string FaceName(const LOGFONTW& font)
{
    std::u16string name;
    // A name that fills all LF_FACESIZE units has no terminator, so the loop is bounded by the
    // array too.
    for (int i = 0; i < LF_FACESIZE && font.lfFaceName[i] != 0; ++i)
        name += font.lfFaceName[i];
    return name;
}

// The lock covers the library and the map, and also the state inside each face: its size and its
// current glyph.
struct Engine {
    std::mutex lock;
    FT_Library library = nullptr;
    std::map<std::string, FT_Face> faces;  // by file; never closed
};

Engine& Fonts()
{
    // Created once and not freed, so it can still be used during exit. If FreeType does not start,
    // library stays null, FaceFor returns null and the callers fall back to fixed metrics.
    static auto* engine = [] {
        auto* e = new Engine;
        if (FT_Init_FreeType(&e->library) != 0) e->library = nullptr;
        return e;
    }();
    return *engine;
}

// Under the engine lock: the face for a font, sized; null when no font file can be opened
// (the fixed-metric boxes stand in then).
FT_Face FaceFor(Engine& engine, const LOGFONTW& font)
{
    if (engine.library == nullptr) return nullptr;
    std::string file;
    const std::u16string name = FaceName(font);
    // The profile maps a face name to a file path. A name without an entry, or whose file does not
    // exist, gets the CJK font.
    if (!name.empty()) file = Utf16ToUtf8(MachineProfileValue(u"Fonts", name));
    if (file.empty() || !Exists(file)) file = CjkFontFile();
    if (file.empty()) return nullptr;
    // The reference is to the map's own slot, so FT_New_Face fills the cache directly. After a
    // failure the slot is null again and the next call retries.
    FT_Face& face = engine.faces[file];
    if (face == nullptr && FT_New_Face(engine.library, file.c_str(), 0, &face) != 0) {
        face = nullptr;
        return nullptr;
    }
    // A negative height is the em size itself; a positive one is the full cell height and is
    // scaled by the face's proportions. With 2048 units per em, ascender 1900 and descender -500,
    // a height of 20 gives 20 * 2048 / 2400, rounded to 17.
    int em = font.lfHeight == 0 ? 16 : std::abs(font.lfHeight);
    if (font.lfHeight > 0 && face->ascender - face->descender > 0)
        em = static_cast<int>(
            std::lround(static_cast<double>(font.lfHeight) * face->units_per_EM / (face->ascender - face->descender)));
    // Fonts of different sizes share one face, so the size is set on each call and can be relied
    // on only until the lock is released.
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(std::max(1, em)));
    return face;
}

bool Bold(const LOGFONTW& font) { return font.lfWeight >= 600; }

int FixedHeight(const LOGFONTW& font) { return font.lfHeight == 0 ? 16 : std::abs(font.lfHeight); }

bool Wide(char32_t c) { return c >= 0x1100; }

// Characters from U+1100 up take a full cell, lower ones half a cell rounded up: a height of 15
// gives 15 and 8.
int FixedAdvance(const LOGFONTW& font, char32_t c)
{
    const int h = FixedHeight(font);
    return Wide(c) ? h : (h + 1) / 2;
}

// Code points of UTF-16 text; a lone surrogate stands for itself.
std::u32string CodePoints(const char16_t* text, std::size_t count)
{
    std::u32string out;
    for (std::size_t i = 0; i < count; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the low half is then
            // skipped.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        out += c;
    }
    return out;
}

// Under the engine lock: loads the glyph (rendered when asked), embolden for bold fonts.
bool LoadGlyph(FT_Face face, const LOGFONTW& font, char32_t c, bool render)
{
    if (FT_Load_Char(face, c, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_NORMAL) != 0) return false;
    // Emboldening works on the outline, so it must precede rendering, which turns the glyph into a
    // bitmap. The strength is in 1/64 pixel: 16 pixels per em give 32, half a pixel. The advance
    // grows by as much, for measuring and drawing alike.
    if (Bold(font) && face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_Outline_Embolden(&face->glyph->outline, face->size->metrics.y_ppem * 2);
        face->glyph->advance.x += face->size->metrics.y_ppem * 2;
    }
    return !render || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0;
}

// Rounds 26.6 fixed point to whole pixels, halves upwards: 96 (1.5) gives 2 and 95 gives 1.
int Round26(FT_Pos v) { return static_cast<int>((v + 32) >> 6); }

}  // namespace

void SetFixedMetricFonts(bool on) { fixedMode = on ? 1 : 0; }

bool FixedMetricFonts()
{
    int mode = fixedMode.load();
    // Once a mode is set, here or by SetFixedMetricFonts, the profile is not read again.
    if (mode < 0) {
        mode = MachineProfileValue(u"Display", u"FixedMetricFonts", u"0") == u"1" ? 1 : 0;
        fixedMode = mode;
    }
    return mode == 1;
}

const LOGFONTW& DefaultFont()
{
    static const LOGFONTW font = [] {
        LOGFONTW f{};
        f.lfHeight = -12;
        f.lfWeight = FW_NORMAL;
        f.lfCharSet = DEFAULT_CHARSET;
        const std::u16string name = MachineProfileValue(u"Fonts", u"MenuFont", u"宋体");
        // Leaves the last unit zero, so a long name is cut but stays terminated.
        for (std::size_t i = 0; i < name.size() && i < LF_FACESIZE - 1; ++i)
            f.lfFaceName[i] = name[i];
        return f;
    }();
    return font;
}

FontMetrics MetricsOf(const LOGFONTW& font)
{
    if (!FixedMetricFonts()) {
        Engine& engine = Fonts();
        std::lock_guard<std::mutex> guard(engine.lock);
        if (FT_Face face = FaceFor(engine, font)) {
            const FT_Size_Metrics& m = face->size->metrics;
            // FreeType gives the descender as negative below the baseline, hence the sign change.
            FontMetrics out{Round26(m.ascender), Round26(-m.descender), 0, 0, Round26(m.max_advance)};
            out.internalLeading = std::max(0, out.ascent + out.descent - static_cast<int>(m.y_ppem));
            // A face without a loadable 'x' falls back to half the em.
            out.averageWidth = LoadGlyph(face, font, U'x', false) ? Round26(face->glyph->advance.x) : m.y_ppem / 2;
            return out;
        }
    }
    const int h = FixedHeight(font);
    // Four fifths lie above the baseline, rounded: a height of 16 splits into 13 and 3. The
    // descent is the remainder, so the two add up to the height.
    const int ascent = (h * 4 + 2) / 5;
    return FontMetrics{ascent, h - ascent, 0, (h + 1) / 2, h};
}

int TextWidth(const LOGFONTW& font, const char16_t* text, std::size_t count)
{
    const std::u32string points = CodePoints(text, count);
    int width = 0;
    if (!FixedMetricFonts()) {
        Engine& engine = Fonts();
        std::lock_guard<std::mutex> guard(engine.lock);
        if (FT_Face face = FaceFor(engine, font)) {
            // Each advance is rounded by itself, as DrawText moves its pen, so the measured width
            // matches the drawn one. A glyph that fails to load adds nothing in either.
            for (char32_t c : points)
                if (LoadGlyph(face, font, c, false)) width += Round26(face->glyph->advance.x);
            return width;
        }
    }
    for (char32_t c : points)
        width += FixedAdvance(font, c);
    return width;
}

void DrawText(Surface& surface, const Region& clip, const LOGFONTW& font, int x, int y, const char16_t* text,
              std::size_t count, COLORREF color)
{
    const std::u32string points = CodePoints(text, count);
    // Limited to the surface as well as the clip, so blend can index a row without further checks.
    const Region area = clip.IntersectRect(RECT{0, 0, surface.width, surface.height});
    const DWORD pixel = PixelOf(color);
    auto blend = [&](int px, int py, unsigned coverage) {
        if (coverage == 0 || !area.Contains(px, py)) return;
        DWORD& out = surface.Row(py)[px];
        // Mixes each colour byte by coverage: 255 over 0 at coverage 128 gives 128. The top byte
        // ends as 0; Compose sets it when a window is captured.
        DWORD result = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const unsigned s = (pixel >> shift) & 0xFF, d = (out >> shift) & 0xFF;
            result |= ((s * coverage + d * (255 - coverage)) / 255) << shift;
        }
        out = result;
    };
    if (!FixedMetricFonts()) {
        Engine& engine = Fonts();
        std::lock_guard<std::mutex> engineGuard(engine.lock);
        if (FT_Face face = FaceFor(engine, font)) {
            // y is the top of the line, while glyph bitmaps are placed from the baseline, with
            // bitmap_top counting rows upwards from it.
            const int baseline = y + Round26(face->size->metrics.ascender);
            // The surface lock is taken inside the engine lock; code that took them the other way
            // round could deadlock.
            std::lock_guard<std::mutex> guard(surface.lock);
            int pen = x;
            for (char32_t c : points) {
                if (!LoadGlyph(face, font, c, true)) continue;
                const FT_GlyphSlot g = face->glyph;
                for (unsigned row = 0; row < g->bitmap.rows; ++row)
                    for (unsigned col = 0; col < g->bitmap.width; ++col)
                        blend(pen + g->bitmap_left + static_cast<int>(col),
                              baseline - g->bitmap_top + static_cast<int>(row),
                              g->bitmap.buffer[row * g->bitmap.pitch + col]);
                pen += Round26(g->advance.x);
            }
            return;
        }
    }
    // Fixed metrics: a solid box per visible character, one pixel short of its cell on the
    // right and at the top and bottom, so neighbouring boxes stay apart.
    const int h = FixedHeight(font);
    std::lock_guard<std::mutex> guard(surface.lock);
    int pen = x;
    for (char32_t c : points) {
        const int advance = FixedAdvance(font, c);
        // Blanks draw nothing but still move the pen.
        if (c != U' ' && c != U'\t')
            for (int py = y + 1; py < y + h - 1; ++py)
                for (int px = pen; px < pen + advance - 1; ++px)
                    blend(px, py, 255);
        pen += advance;
    }
}

}  // namespace pal
