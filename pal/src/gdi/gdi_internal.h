// What the GDI files (gdi.cpp, gdi_draw.cpp, font.cpp, png.cpp) and the windows (paint.cpp,
// display.cpp) share: surfaces, GDI objects and device contexts.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "pal/gdi.h"
#include "region.h"

namespace pal {

// 32-bit pixels 0xAARRGGBB (bytes blue, green, red, alpha in memory). A DIB section's rows may
// run bottom-up; the pixels are then the caller's layout. The lock guards the pixels while a
// DC draws and while a capture or the presenter reads them.
struct Surface {
    int width = 0;
    int height = 0;
    DWORD* bits = nullptr;
    bool bottomUp = false;
    std::vector<DWORD> own;
    std::mutex lock;

    static std::shared_ptr<Surface> Make(int width, int height);
    DWORD* Row(int y) { return bits + static_cast<std::size_t>(bottomUp ? height - 1 - y : y) * width; }
    // Keeps the overlapping pixels of the old size; new pixels are fill.
    void Resize(int newWidth, int newHeight, DWORD fill);
};

// GDI's own pixel from a colour: alpha 0, as GDI writes into 32-bit bitmaps.
constexpr DWORD PixelOf(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }
constexpr COLORREF ColorOf(DWORD pixel)
{
    return RGB(static_cast<BYTE>(pixel >> 16), static_cast<BYTE>(pixel >> 8), static_cast<BYTE>(pixel));
}

struct GdiObject {
    explicit GdiObject(UINT type) : type(type) {}
    virtual ~GdiObject() = default;
    const UINT type;
    bool stock = false;
};

struct BitmapObject : GdiObject {
    BitmapObject() : GdiObject(OBJ_BITMAP) {}
    std::shared_ptr<Surface> surface;
    bool dibSection = false;
};

struct BrushObject : GdiObject {
    BrushObject() : GdiObject(OBJ_BRUSH) {}
    bool null = false;
    bool dcBrush = false;  // the DC's brush colour
    COLORREF color = 0;
    std::shared_ptr<Surface> pattern;
};

struct PenObject : GdiObject {
    PenObject() : GdiObject(OBJ_PEN) {}
    int style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
    bool dcPen = false;
};

struct FontObject : GdiObject {
    FontObject() : GdiObject(OBJ_FONT) {}
    LOGFONTW font{};
};

struct RegionObject : GdiObject {
    RegionObject() : GdiObject(OBJ_REGION) {}
    Region region;
};

// Registers an object and gives its handle.
HGDIOBJ AddObject(std::shared_ptr<GdiObject> object);
std::shared_ptr<GdiObject> FindObject(HGDIOBJ handle, UINT type);
template <typename T>
std::shared_ptr<T> Find(HGDIOBJ handle, UINT type)
{
    return std::static_pointer_cast<T>(FindObject(handle, type));
}
// A region's content under the object lock, or null.
std::optional<Region> RegionOf(HRGN region);

struct DcState {
    std::shared_ptr<BitmapObject> bitmap;
    std::shared_ptr<BrushObject> brush;
    std::shared_ptr<PenObject> pen;
    std::shared_ptr<FontObject> font;
    std::optional<Region> userClip;  // device coordinates
    POINT viewport{0, 0};
    POINT position{0, 0};
    COLORREF textColor = 0;
    COLORREF bkColor = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    COLORREF dcBrushColor = RGB(255, 255, 255);
    COLORREF dcPenColor = 0;
};

struct DeviceContext {
    std::shared_ptr<Surface> surface;
    POINT origin{0, 0};  // device (0, 0) in the surface
    Region base;         // where the DC may paint at all, in surface coordinates
    Region clip;         // base and the user's clip, in surface coordinates
    HWND window = nullptr;
    DcState state;
    std::vector<DcState> saved;

    void UpdateClip();
    // Logical to surface coordinates.
    int X(int x) const { return x + state.viewport.x + origin.x; }
    int Y(int y) const { return y + state.viewport.y + origin.y; }
};

DeviceContext* FindDc(HDC dc);
// A DC that paints a window's surface inside base (surface coordinates), for GetDC and
// BeginPaint.
HDC MakeWindowDc(HWND hwnd, std::shared_ptr<Surface> surface, POINT origin, Region base);

// Fills a shape (surface coordinates) inside the DC's clip with a brush.
void FillShape(DeviceContext& dc, const Region& shape, const BrushObject& brush);
void FillShape(DeviceContext& dc, const Region& shape, COLORREF color);
// The brush's colour for a solid brush (also the DC brush).
COLORREF BrushColor(const DeviceContext& dc, const BrushObject& brush);

// font.cpp
struct FontMetrics {
    int ascent;
    int descent;
    int internalLeading;
    int averageWidth;
    int maxWidth;
};
FontMetrics MetricsOf(const LOGFONTW& font);
int TextWidth(const LOGFONTW& font, const char16_t* text, std::size_t count);
// Draws text with its cell's top-left at (x, y) in surface coordinates, in color, inside clip.
void DrawText(Surface& surface, const Region& clip, const LOGFONTW& font, int x, int y, const char16_t* text,
              std::size_t count, COLORREF color);
// The font a DC draws with when none is selected (the system menu font).
const LOGFONTW& DefaultFont();

}  // namespace pal
