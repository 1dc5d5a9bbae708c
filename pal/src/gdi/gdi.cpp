// GDI objects, device contexts, rectangles and regions.
//
// Objects live in one table under one lock; a handle is the object's address, checked
// against the table before use, so a stale or foreign handle fails instead of being followed.
// A DC shares its selected objects, so deleting a selected object leaves the DC working.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "gdi_internal.h"
#include "pal/error.h"

namespace pal {
namespace {

// The lock guards both maps and also the regions inside RegionObjects, which change in place.
// Objects are shared with the DCs that have them selected; a DC is owned by the table alone.
struct ObjectTable {
    std::mutex lock;
    std::unordered_map<HGDIOBJ, std::shared_ptr<GdiObject>> objects;
    std::unordered_map<HDC, std::unique_ptr<DeviceContext>> dcs;
};

ObjectTable& Objects()
{
    static auto* table = new ObjectTable;  // never destroyed: objects may be used during exit
    return *table;
}

// Takes the type code from a default-built T, so the lookup checks that the stock slot holds that
// kind of object.
template <typename T>
std::shared_ptr<T> Stock(int kind)
{
    return Find<T>(GetStockObject(kind), T().type);
}

int ClipKind(const DeviceContext& dc) { return dc.clip.Kind(); }

}  // namespace

// Pixels start at zero. bits points into own, so whatever replaces own must set bits again, as
// Resize does. The sizes must not be negative, since they are multiplied as size_t.
std::shared_ptr<Surface> Surface::Make(int width, int height)
{
    auto surface = std::make_shared<Surface>();
    surface->width = width;
    surface->height = height;
    surface->own.assign(static_cast<std::size_t>(width) * height, 0);
    surface->bits = surface->own.data();
    return surface;
}

void Surface::Resize(int newWidth, int newHeight, DWORD fill)
{
    // Row still reads the old pixels, so the copy has to finish before the fields change. Going
    // from 100x50 to 80x60 keeps 80 pixels of each of the 50 rows and leaves 10 rows of fill.
    std::vector<DWORD> pixels(static_cast<std::size_t>(newWidth) * newHeight, fill);
    for (int y = 0; y < std::min(height, newHeight); ++y)
        std::copy_n(Row(y), std::min(width, newWidth), pixels.data() + static_cast<std::size_t>(y) * newWidth);
    own = std::move(pixels);
    bits = own.data();
    width = newWidth;
    height = newHeight;
    // The new buffer is laid out top row first, whatever the old order was. Pointers taken from
    // bits earlier are no longer valid.
    bottomUp = false;
}

HGDIOBJ AddObject(std::shared_ptr<GdiObject> object)
{
    // Read before the pointer is moved into the table.
    auto handle = reinterpret_cast<HGDIOBJ>(object.get());
    ObjectTable& table = Objects();
    std::lock_guard<std::mutex> guard(table.lock);
    table.objects.emplace(handle, std::move(object));
    return handle;
}

std::shared_ptr<GdiObject> FindObject(HGDIOBJ handle, UINT type)
{
    ObjectTable& table = Objects();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.objects.find(handle);
    // Type 0 accepts any object. The result shares ownership, so the object outlives a
    // DeleteObject made meanwhile.
    if (it == table.objects.end() || (type != 0 && it->second->type != type)) return nullptr;
    return it->second;
}

std::optional<Region> RegionOf(HRGN region)
{
    auto object = Find<RegionObject>(region, OBJ_REGION);
    if (!object) return std::nullopt;
    // Copied under the table lock because CombineRgn and OffsetRgn change regions in place under
    // it. The caller can then work on the copy unlocked.
    std::lock_guard<std::mutex> guard(Objects().lock);
    return object->region;
}

// Recomputes the effective clip from base, which is in surface coordinates, and the user clip,
// which is relative to the DC's origin. With the origin at (100,50) a user clip of 0,0,20,20
// covers 100,50 to 120,70. It has to run after a change of base, origin or user clip, since
// drawing reads the stored result.
void DeviceContext::UpdateClip()
{
    clip = base;
    if (state.userClip) {
        Region user = *state.userClip;
        user.Offset(origin.x, origin.y);
        clip = clip.Intersect(user);
    }
}

// The pointer is borrowed from the table and the lock is released on return, so it must not be
// used once the DC has been deleted.
DeviceContext* FindDc(HDC dc)
{
    ObjectTable& table = Objects();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.dcs.find(dc);
    return it == table.dcs.end() ? nullptr : it->second.get();
}

namespace {

HDC AddDc(std::unique_ptr<DeviceContext> dc)
{
    // The stock objects are fetched before the lock is taken: GetStockObject may add objects under
    // the same lock, which is not recursive.
    dc->state.brush = Stock<BrushObject>(WHITE_BRUSH);
    dc->state.pen = Stock<PenObject>(BLACK_PEN);
    dc->state.font = Stock<FontObject>(SYSTEM_FONT);
    dc->UpdateClip();
    auto handle = reinterpret_cast<HDC>(dc.get());
    ObjectTable& table = Objects();
    std::lock_guard<std::mutex> guard(table.lock);
    table.dcs.emplace(handle, std::move(dc));
    return handle;
}

}  // namespace

HDC MakeWindowDc(HWND hwnd, std::shared_ptr<Surface> surface, POINT origin, Region base)
{
    auto dc = std::make_unique<DeviceContext>();
    dc->surface = std::move(surface);
    dc->origin = origin;
    dc->base = std::move(base);
    // A non-null window marks a window's DC: DeleteDC refuses it, SelectObject takes no bitmap for
    // it and RestoreDC leaves its surface alone.
    dc->window = hwnd;
    return AddDc(std::move(dc));
}

COLORREF BrushColor(const DeviceContext& dc, const BrushObject& brush)
{
    // The DC_BRUSH object is shared between DCs, so its colour comes from the DC's own state.
    return brush.dcBrush ? dc.state.dcBrushColor : brush.color;
}

void FillShape(DeviceContext& dc, const Region& shape, COLORREF color)
{
    // A temporary brush that does not enter the table, so the fill needs no handle.
    BrushObject brush;
    brush.color = color;
    FillShape(dc, shape, brush);
}

void FillShape(DeviceContext& dc, const Region& shape, const BrushObject& brush)
{
    if (brush.null || !dc.surface) return;
    Surface& surface = *dc.surface;
    // Clipping to the surface as well keeps the row writes below in bounds, even if shape and clip
    // reach beyond it.
    const Region area = shape.Intersect(dc.clip).IntersectRect(RECT{0, 0, surface.width, surface.height});
    const DWORD pixel = PixelOf(BrushColor(dc, brush));
    std::lock_guard<std::mutex> guard(surface.lock);
    for (const Region::Band& band : area.bands)
        for (int y = band.top; y < band.bottom; ++y) {
            DWORD* row = surface.Row(y);
            for (const auto& [l, r] : band.spans) {
                if (!brush.pattern) {
                    std::fill(row + l, row + r, pixel);
                    continue;
                }
                Surface& pattern = *brush.pattern;
                // The pattern is anchored at the DC's origin, so adjoining fills line up. The
                // second modulo is for points left of or above it, where % gives a negative
                // remainder: y 3, origin 5 and height 8 give -2, then 6.
                const int py = ((y - dc.origin.y) % pattern.height + pattern.height) % pattern.height;
                const DWORD* prow = pattern.Row(py);
                for (int x = l; x < r; ++x)
                    row[x] = prow[((x - dc.origin.x) % pattern.width + pattern.width) % pattern.width];
            }
        }
}

}  // namespace pal

BOOL IsRectEmpty(const RECT* rect)
{
    // Right and bottom are exclusive, so equal edges mean empty, as do swapped ones and a null
    // pointer.
    return rect == nullptr || rect->left >= rect->right || rect->top >= rect->bottom ? TRUE : FALSE;
}

BOOL OffsetRect(LPRECT rect, int dx, int dy)
{
    if (rect == nullptr) return FALSE;
    *rect = RECT{rect->left + dx, rect->top + dy, rect->right + dx, rect->bottom + dy};
    return TRUE;
}

// Negative amounts shrink, and too large ones leave the edges crossed: 0,0,10,10 by -6 becomes
// 6,6,4,4, which IsRectEmpty reports as empty.
BOOL InflateRect(LPRECT rect, int dx, int dy)
{
    if (rect == nullptr) return FALSE;
    *rect = RECT{rect->left - dx, rect->top - dy, rect->right + dx, rect->bottom + dy};
    return TRUE;
}

BOOL IntersectRect(LPRECT out, const RECT* a, const RECT* b)
{
    if (out == nullptr || a == nullptr || b == nullptr) return FALSE;
    // Built in a local, so out may be the same rectangle as a or b. Rectangles that merely touch,
    // such as 0,0,10,10 and 10,0,20,10, have no common area, and out is zeroed.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(&r)) {
        *out = RECT{0, 0, 0, 0};
        return FALSE;
    }
    *out = r;
    return TRUE;
}

// The left and top edges belong to the rectangle, the right and bottom ones do not, so a point on
// the edge between two neighbours lies in just one of them.
BOOL PtInRect(const RECT* rect, POINT pt)
{
    return rect != nullptr && pt.x >= rect->left && pt.x < rect->right && pt.y >= rect->top && pt.y < rect->bottom
               ? TRUE
               : FALSE;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset)
{
    // Accepts uncompressed 32-bit images without a file mapping. A zero or negative width is
    // refused, but a negative height is valid and means rows stored from the top.
    if (info == nullptr || usage != DIB_RGB_COLORS || section != nullptr || offset != 0 ||
        info->bmiHeader.biBitCount != 32 || info->bmiHeader.biCompression != BI_RGB || info->bmiHeader.biWidth <= 0 ||
        info->bmiHeader.biHeight == 0 || info->bmiHeader.biWidth > 32768 ||
        std::abs(info->bmiHeader.biHeight) > 32768) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto bitmap = std::make_shared<pal::BitmapObject>();
    bitmap->surface = pal::Surface::Make(info->bmiHeader.biWidth, std::abs(info->bmiHeader.biHeight));
    bitmap->surface->bottomUp = info->bmiHeader.biHeight > 0;
    bitmap->dibSection = true;
    // The caller writes straight into the surface's memory, which lives as long as the table or a
    // DC holds the bitmap.
    if (bits != nullptr) *bits = bitmap->surface->bits;
    return pal::AddObject(bitmap);
}

// The DC is ignored: the surface has 32-bit pixels whatever it should be compatible with.
HBITMAP CreateCompatibleBitmap(HDC, int width, int height)
{
    if (width <= 0 || height <= 0 || width > 32768 || height > 32768) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto bitmap = std::make_shared<pal::BitmapObject>();
    bitmap->surface = pal::Surface::Make(width, height);
    return pal::AddObject(bitmap);
}

int GetObjectW(HGDIOBJ object, int size, LPVOID buffer)
{
    std::shared_ptr<pal::GdiObject> found = pal::FindObject(object, 0);
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (found->type == OBJ_BITMAP) {
        // A null buffer asks for the size needed. A buffer that is too small gives 0 without
        // setting the last error.
        if (buffer == nullptr) return sizeof(BITMAP);
        if (size < static_cast<int>(sizeof(BITMAP))) return 0;
        auto& bitmap = static_cast<pal::BitmapObject&>(*found);
        // A row has 4 bytes per pixel and no padding, so a width of 100 gives 400. The pixel
        // address is handed out for DIB sections only.
        BITMAP info{0,
                    bitmap.surface->width,
                    bitmap.surface->height,
                    bitmap.surface->width * 4,
                    1,
                    32,
                    bitmap.dibSection ? bitmap.surface->bits : nullptr};
        std::memcpy(buffer, &info, sizeof(info));
        return sizeof(BITMAP);
    }
    if (found->type == OBJ_FONT) {
        if (buffer == nullptr) return sizeof(LOGFONTW);
        if (size < static_cast<int>(sizeof(LOGFONTW))) return 0;
        std::memcpy(buffer, &static_cast<pal::FontObject&>(*found).font, sizeof(LOGFONTW));
        return sizeof(LOGFONTW);
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

HDC CreateCompatibleDC(HDC)
{
    auto dc = std::make_unique<pal::DeviceContext>();
    // A memory DC starts with a private 1x1 bitmap, so it has a surface from the start and
    // RestoreDC can follow state.bitmap without a check.
    dc->state.bitmap = std::make_shared<pal::BitmapObject>();
    dc->state.bitmap->surface = pal::Surface::Make(1, 1);
    dc->surface = dc->state.bitmap->surface;
    dc->base = pal::Region::FromRect(0, 0, 1, 1);
    return pal::AddDc(std::move(dc));
}

BOOL DeleteDC(HDC dc)
{
    pal::ObjectTable& table = pal::Objects();
    // Locals are destroyed in reverse order, so declaring this before the guard is what delays the
    // release. The DC may hold the last references to its objects.
    std::unique_ptr<pal::DeviceContext> gone;  // released after the lock
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.dcs.find(dc);
    if (it == table.dcs.end() || it->second->window != nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    gone = std::move(it->second);
    table.dcs.erase(it);
    return TRUE;
}

HGDIOBJ SelectObject(HDC handle, HGDIOBJ object)
{
    pal::DeviceContext* dc = pal::FindDc(handle);
    std::shared_ptr<pal::GdiObject> found = pal::FindObject(object, 0);
    if (dc == nullptr || !found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    pal::DcState& state = dc->state;
    auto previous = [](const auto& held) { return reinterpret_cast<HGDIOBJ>(held.get()); };
    switch (found->type) {
        case OBJ_BITMAP: {
            // A window's DC draws on the window's surface, which a bitmap must not replace. The
            // last error is not set here.
            if (dc->window != nullptr) return nullptr;
            HGDIOBJ old = previous(state.bitmap);
            state.bitmap = std::static_pointer_cast<pal::BitmapObject>(found);
            dc->surface = state.bitmap->surface;
            // The drawing area follows the new bitmap's size; a user clip set earlier stays and is
            // applied to it again.
            dc->base = pal::Region::FromRect(0, 0, dc->surface->width, dc->surface->height);
            dc->UpdateClip();
            return old;
        }
        case OBJ_BRUSH: {
            HGDIOBJ old = previous(state.brush);
            state.brush = std::static_pointer_cast<pal::BrushObject>(found);
            return old;
        }
        case OBJ_PEN: {
            HGDIOBJ old = previous(state.pen);
            state.pen = std::static_pointer_cast<pal::PenObject>(found);
            return old;
        }
        case OBJ_FONT: {
            HGDIOBJ old = previous(state.font);
            state.font = std::static_pointer_cast<pal::FontObject>(found);
            return old;
        }
        case OBJ_REGION: {
            // A region is copied into the clip, not held, so the result is the clip's kind in
            // place of a previous handle.
            const int kind = SelectClipRgn(handle, object);
            return reinterpret_cast<HGDIOBJ>(static_cast<ULONG_PTR>(kind));
        }
        default:
            return nullptr;
    }
}

BOOL DeleteObject(HGDIOBJ object)
{
    pal::ObjectTable& table = pal::Objects();
    std::shared_ptr<pal::GdiObject> gone;  // released after the lock
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.objects.find(object);
    if (it == table.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Reports success but keeps the object, since later GetStockObject calls return the same
    // handle.
    if (it->second->stock) return TRUE;
    gone = std::move(it->second);
    table.objects.erase(it);
    return TRUE;
}

// An unknown handle gives 0 and leaves the last error alone.
DWORD GetObjectType(HGDIOBJ object)
{
    std::shared_ptr<pal::GdiObject> found = pal::FindObject(object, 0);
    return found ? found->type : 0;
}

HGDIOBJ GetStockObject(int kind)
{
    static HGDIOBJ stock[20] = {};
    static std::once_flag once;
    // Runs on the first call, whichever kind it asks for. It adds objects under the table lock, so
    // GetStockObject must not be called while that lock is held.
    std::call_once(once, [] {
        auto add = [](int index, std::shared_ptr<pal::GdiObject> object) {
            // Marked before it enters the table, so DeleteObject cannot remove it in between.
            object->stock = true;
            stock[index] = pal::AddObject(std::move(object));
        };
        // Listed in index order: WHITE_BRUSH is 0 and BLACK_BRUSH is 4.
        const COLORREF grays[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128), RGB(64, 64, 64),
                                  RGB(0, 0, 0)};
        for (int i = 0; i < 5; ++i) {
            auto brush = std::make_shared<pal::BrushObject>();
            brush->color = grays[i];
            add(i, brush);
        }
        auto nullBrush = std::make_shared<pal::BrushObject>();
        nullBrush->null = true;
        add(NULL_BRUSH, nullBrush);
        auto dcBrush = std::make_shared<pal::BrushObject>();
        dcBrush->dcBrush = true;
        add(DC_BRUSH, dcBrush);
        for (auto [index, color, style] :
             {std::tuple{WHITE_PEN, RGB(255, 255, 255), PS_SOLID}, std::tuple{BLACK_PEN, RGB(0, 0, 0), PS_SOLID},
              std::tuple{NULL_PEN, RGB(0, 0, 0), PS_NULL}}) {
            auto pen = std::make_shared<pal::PenObject>();
            pen->color = color;
            pen->style = style;
            add(index, pen);
        }
        auto dcPen = std::make_shared<pal::PenObject>();
        dcPen->dcPen = true;
        add(DC_PEN, dcPen);
        for (int index : {SYSTEM_FONT, DEFAULT_GUI_FONT}) {
            auto font = std::make_shared<pal::FontObject>();
            font->font = pal::DefaultFont();
            add(index, font);
        }
    });
    // A kind within the range but without an object also gives null.
    if (kind < 0 || kind >= 20) return nullptr;
    return stock[kind];
}

int SaveDC(HDC handle)
{
    pal::DeviceContext* dc = pal::FindDc(handle);
    if (dc == nullptr) return 0;
    // The copy shares the selected objects, so they survive until the level is dropped, even if
    // deleted meanwhile. Levels count from 1.
    dc->saved.push_back(dc->state);
    return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC handle, int savedLevel)
{
    pal::DeviceContext* dc = pal::FindDc(handle);
    if (dc == nullptr) return FALSE;
    const int count = static_cast<int>(dc->saved.size());
    // A negative level counts back from the newest: with 3 saved, -1 is 3 and -3 is 1. A level of
    // 0 fails the check below.
    const int level = savedLevel < 0 ? count + savedLevel + 1 : savedLevel;
    if (level < 1 || level > count) return FALSE;
    dc->state = dc->saved[level - 1];
    // Drops the restored level and those above it, so a saved level can be restored once.
    dc->saved.resize(level - 1);
    // The saved state may hold another bitmap, so surface and base are derived from it again.
    if (dc->window == nullptr) {
        dc->surface = dc->state.bitmap->surface;
        dc->base = pal::Region::FromRect(0, 0, dc->surface->width, dc->surface->height);
    }
    dc->UpdateClip();
    return TRUE;
}

namespace {

// Swaps one field of the state through a member pointer and returns the old value, or failed for
// an unknown DC.
template <typename T>
T Exchange(HDC handle, T pal::DcState::*field, T value, T failed)
{
    pal::DeviceContext* dc = pal::FindDc(handle);
    if (dc == nullptr) return failed;
    T old = dc->state.*field;
    dc->state.*field = value;
    return old;
}

template <typename T>
T Read(HDC handle, T pal::DcState::*field, T failed)
{
    pal::DeviceContext* dc = pal::FindDc(handle);
    return dc == nullptr ? failed : dc->state.*field;
}

}  // namespace

COLORREF SetTextColor(HDC dc, COLORREF color) { return Exchange(dc, &pal::DcState::textColor, color, CLR_INVALID); }
COLORREF SetBkColor(HDC dc, COLORREF color) { return Exchange(dc, &pal::DcState::bkColor, color, CLR_INVALID); }
int SetBkMode(HDC dc, int mode)
{
    // 0 is neither of the two modes, so it can stand for failure, here and for an unknown DC.
    if (mode != TRANSPARENT && mode != OPAQUE) return 0;
    return Exchange(dc, &pal::DcState::bkMode, mode, 0);
}

BOOL SetViewportOrgEx(HDC dc, int x, int y, LPPOINT old)
{
    pal::DeviceContext* found = pal::FindDc(dc);
    if (found == nullptr) return FALSE;
    if (old != nullptr) *old = found->state.viewport;
    // The clip needs no update: it is kept in device coordinates and stays where it is when the
    // viewport moves.
    found->state.viewport = POINT{x, y};
    return TRUE;
}

BOOL OffsetViewportOrgEx(HDC dc, int dx, int dy, LPPOINT old)
{
    pal::DeviceContext* found = pal::FindDc(dc);
    if (found == nullptr) return FALSE;
    if (old != nullptr) *old = found->state.viewport;
    found->state.viewport.x += dx;
    found->state.viewport.y += dy;
    return TRUE;
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    auto brush = std::make_shared<pal::BrushObject>();
    brush->color = color & 0xFFFFFF;
    return pal::AddObject(brush);
}

HPEN CreatePen(int style, int width, COLORREF color)
{
    if (style != PS_SOLID && style != PS_NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto pen = std::make_shared<pal::PenObject>();
    pen->style = style;
    // A width of 0 or less becomes 1.
    pen->width = std::max(1, width);
    pen->color = color & 0xFFFFFF;
    return pal::AddObject(pen);
}

HRGN CreateRectRgn(int left, int top, int right, int bottom)
{
    auto region = std::make_shared<pal::RegionObject>();
    // Corners may come in either order: 50,0,10,20 gives the region 10,0,50,20.
    region->region = pal::Region::FromRect(std::min(left, right), std::min(top, bottom), std::max(left, right),
                                           std::max(top, bottom));
    return pal::AddObject(region);
}

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight)
{
    auto region = std::make_shared<pal::RegionObject>();
    region->region = pal::Region::RoundRect(std::min(left, right), std::min(top, bottom), std::max(left, right),
                                            std::max(top, bottom), ellipseWidth, ellipseHeight);
    return pal::AddObject(region);
}

int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode)
{
    auto target = pal::Find<pal::RegionObject>(dest, OBJ_REGION);
    // first and second are copies, so dest may be the same region as a or b. dest must already
    // exist, and RGN_COPY does not look at b.
    std::optional<pal::Region> first = pal::RegionOf(a);
    std::optional<pal::Region> second = mode == RGN_COPY ? first : pal::RegionOf(b);
    if (!target || !first || !second || mode < RGN_AND || mode > RGN_COPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ERROR;
    }
    pal::Region result = mode == RGN_COPY ? *first : pal::Region::Combine(*first, *second, mode);
    // Taken before result is moved away. The combination runs unlocked; the lock covers the
    // handover alone.
    const int kind = result.Kind();
    std::lock_guard<std::mutex> guard(pal::Objects().lock);
    target->region = std::move(result);
    return kind;
}

int OffsetRgn(HRGN region, int dx, int dy)
{
    auto target = pal::Find<pal::RegionObject>(region, OBJ_REGION);
    if (!target) return ERROR;
    std::lock_guard<std::mutex> guard(pal::Objects().lock);
    // Moves the region in place under its old handle. DC clips made from it earlier are copies and
    // do not move.
    target->region.Offset(dx, dy);
    return target->region.Kind();
}

BOOL PtInRegion(HRGN region, int x, int y)
{
    std::optional<pal::Region> found = pal::RegionOf(region);
    return found && found->Contains(x, y) ? TRUE : FALSE;
}

BOOL EqualRgn(HRGN a, HRGN b)
{
    // An unknown handle makes the answer FALSE, even when both arguments are that same handle.
    std::optional<pal::Region> first = pal::RegionOf(a);
    std::optional<pal::Region> second = pal::RegionOf(b);
    return first && second && *first == *second ? TRUE : FALSE;
}

int GetRgnBox(HRGN region, LPRECT box)
{
    std::optional<pal::Region> found = pal::RegionOf(region);
    if (!found || box == nullptr) return ERROR;
    *box = found->Box();
    return found->Kind();
}

int SelectClipRgn(HDC handle, HRGN region)
{
    pal::DeviceContext* dc = pal::FindDc(handle);
    if (dc == nullptr) return ERROR;
    if (region == nullptr) {
        // Null removes the user clip, and the base alone limits drawing.
        dc->state.userClip.reset();
    } else {
        std::optional<pal::Region> found = pal::RegionOf(region);
        if (!found) return ERROR;
        // The DC keeps a copy, so later changes to the region or its deletion do not affect the
        // clip. An unknown region handle leaves the old clip in place.
        dc->state.userClip = std::move(*found);
    }
    dc->UpdateClip();
    return pal::ClipKind(*dc);
}

namespace {

// The user clip as it stands: the DC's whole area in device coordinates when there is none.
pal::Region UserClip(const pal::DeviceContext& dc)
{
    if (dc.state.userClip) return *dc.state.userClip;
    pal::Region base = dc.base;
    // base is in surface coordinates, so the origin is taken off here; UpdateClip adds it back.
    base.Offset(-dc.origin.x, -dc.origin.y);
    return base;
}

int ChangeClip(HDC handle, int left, int top, int right, int bottom, int mode)
{
    pal::DeviceContext* dc = pal::FindDc(handle);
    if (dc == nullptr) return ERROR;
    // The rectangle is moved by the viewport as it is at the call: with a viewport of (10,0),
    // 0,0,5,5 becomes 10,0,15,5. UserClip supplies the whole area when no clip is set, which gives
    // RGN_DIFF something to subtract from.
    const int dx = dc->state.viewport.x;
    const int dy = dc->state.viewport.y;
    dc->state.userClip =
        pal::Region::Combine(UserClip(*dc), pal::Region::FromRect(left + dx, top + dy, right + dx, bottom + dy), mode);
    dc->UpdateClip();
    return pal::ClipKind(*dc);
}

}  // namespace

int IntersectClipRect(HDC dc, int left, int top, int right, int bottom)
{
    // This can only narrow the clip; RestoreDC or SelectClipRgn can widen it again.
    return ChangeClip(dc, left, top, right, bottom, RGN_AND);
}

int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom)
{
    return ChangeClip(dc, left, top, right, bottom, RGN_DIFF);
}

int GetClipBox(HDC handle, LPRECT box)
{
    pal::DeviceContext* dc = pal::FindDc(handle);
    if (dc == nullptr || box == nullptr) return ERROR;
    *box = dc->clip.Box();
    // The clip is held in surface coordinates, so its box is shifted before the caller sees it.
    OffsetRect(box, -dc->X(0), -dc->Y(0));
    return pal::ClipKind(*dc);
}
