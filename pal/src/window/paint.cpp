// Painting windows: update regions, WM_PAINT, window DCs and window regions.
#include <algorithm>

#include "gdi_internal.h"
#include "pal/error.h"
#include "pal/thread.h"
#include "window_internal.h"

namespace pal {
namespace {

// Tracks which parts of a window need repainting and hands out the device contexts to paint them
// with. Invalidating adds to a window's update region and validating takes away from it; a
// WM_PAINT handler then calls BeginPaint, which takes the region over, and EndPaint, which
// releases the DC. The lock of the window table guards the update regions, the erase and frame
// flags and the window shapes. It is a plain std::mutex, so messages are sent only once it is
// released: a window procedure may well call back into these functions.
const Region& Everything()
{
    static const Region all = Region::FromRect(-(1 << 24), -(1 << 24), 1 << 24, 1 << 24);
    return all;
}

// A DC on the window's top-level surface; client or whole window; limited to extra (client
// or window coordinates) when given.
HDC WindowDc(HWND hwnd, bool client, const Region* extra)
{
    std::shared_ptr<Window> window = LookupWindowOrFail(hwnd);
    if (!window) return nullptr;
    WindowTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    std::shared_ptr<Window> root = RootOf(table, window);
    const POINT origin = SurfaceOrigin(table, *window, client);
    Region base =
        VisibleLocked(table, *window) || window->parent == nullptr ? VisibleRegion(table, *window, client) : Region();
    if (extra != nullptr) {
        Region limit = *extra;
        // extra is relative to the window or its client area, while base is in surface
        // coordinates, so it has to be shifted by the origin before the two can be intersected.
        limit.Offset(origin.x, origin.y);
        base = base.Intersect(limit);
    }
    return MakeWindowDc(hwnd, root->surface, origin, std::move(base));
}

bool InvalidateArea(HWND hwnd, const Region* area, bool erase)
{
    std::shared_ptr<Window> window = LookupWindowOrFail(hwnd);
    if (!window) return false;
    WindowTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    if (!VisibleLocked(table, *window)) return true;  // a hidden window gets its paint when shown
    InvalidateLocked(table, *window, area != nullptr ? *area : Everything(), erase, false);
    return true;
}

}  // namespace
}  // namespace pal

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint)
{
    if (paint == nullptr) return nullptr;
    std::shared_ptr<pal::Window> window = pal::LookupWindowOrFail(hwnd);
    if (!window) return nullptr;
    pal::Region update;
    bool erase, frame;
    {
        pal::WindowTable& table = pal::Table();
        std::lock_guard<std::mutex> guard(table.lock);
        // The region and flags are taken and reset in one step under the lock. Whatever is
        // invalidated during painting then collects in the fresh region and leads to another
        // WM_PAINT instead of being lost.
        update = std::move(window->update);
        window->update = pal::Region();
        erase = window->erase;
        frame = window->frameDirty;
        window->erase = window->frameDirty = false;
        pal::SetPaintPending(window->thread, hwnd, false);
    }
    // The frame is painted before the client DC is made, and outside the lock, because the handler
    // may need the table itself.
    if (frame) SendMessageW(hwnd, WM_NCPAINT, 1, 0);
    *paint = PAINTSTRUCT{};
    // The DC is clipped to the update region, so drawing outside the invalid area changes nothing.
    paint->hdc = pal::WindowDc(hwnd, true, &update);
    paint->rcPaint = update.Box();
    paint->fErase = TRUE;
    if (erase && paint->hdc != nullptr)
        paint->fErase = SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint->hdc), 0) != 0 ? FALSE : TRUE;
    return paint->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint)
{
    if (paint == nullptr) return FALSE;
    ReleaseDC(hwnd, paint->hdc);
    return TRUE;
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase)
{
    if (rect == nullptr) return pal::InvalidateArea(hwnd, nullptr, erase != FALSE) ? TRUE : FALSE;
    const pal::Region area = pal::Region::FromRect(*rect);
    return pal::InvalidateArea(hwnd, &area, erase != FALSE) ? TRUE : FALSE;
}

BOOL InvalidateRgn(HWND hwnd, HRGN region, BOOL erase)
{
    // A null region means the whole client area, as a null rect does.
    if (region == nullptr) return InvalidateRect(hwnd, nullptr, erase);
    std::optional<pal::Region> area = pal::RegionOf(region);
    if (!area) return FALSE;
    return pal::InvalidateArea(hwnd, &*area, erase != FALSE) ? TRUE : FALSE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect)
{
    std::shared_ptr<pal::Window> window = pal::LookupWindow(hwnd);
    if (!window) return FALSE;
    std::lock_guard<std::mutex> guard(pal::Table().lock);
    window->update = rect == nullptr ? pal::Region() : window->update.Subtract(pal::Region::FromRect(*rect));
    // With nothing left to paint, a pending erase is dropped as well.
    if (window->update.Empty()) window->erase = false;
    // A dirty frame keeps the paint pending even when the client area is fully valid.
    pal::SetPaintPending(window->thread, hwnd, !window->update.Empty() || window->frameDirty);
    return TRUE;
}

// Only looks: the region stays as it is and no WM_ERASEBKGND is sent. The rect is the bounding
// box, so it can cover areas that are valid.
BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL)
{
    std::shared_ptr<pal::Window> window = pal::LookupWindow(hwnd);
    if (!window) return FALSE;
    std::lock_guard<std::mutex> guard(pal::Table().lock);
    if (rect != nullptr) *rect = window->update.Box();
    return window->update.Empty() ? FALSE : TRUE;
}

BOOL UpdateWindow(HWND hwnd)
{
    std::shared_ptr<pal::Window> window = pal::LookupWindowOrFail(hwnd);
    if (!window) return FALSE;
    // The window, then its children, each while its update region is not empty.
    std::vector<HWND> order{hwnd};
    {
        std::lock_guard<std::mutex> guard(pal::Table().lock);
        // order grows while it is walked, so children of children are reached too, with each
        // parent ahead of its children.
        for (std::size_t i = 0; i < order.size(); ++i)
            for (const auto& child : pal::ChildrenTopFirst(pal::Table(), order[i]))
                order.push_back(child->hwnd);
    }
    for (HWND each : order) {
        // Looked up again each time, since an earlier WM_PAINT handler may have destroyed the
        // window.
        std::shared_ptr<pal::Window> w = pal::LookupWindow(each);
        if (!w) continue;
        bool pending;
        {
            std::lock_guard<std::mutex> guard(pal::Table().lock);
            // Read under the lock, but the message goes out after it is released, because
            // BeginPaint locks the same mutex.
            pending = !w->update.Empty() || w->frameDirty;
        }
        if (pending) SendMessageW(each, WM_PAINT, 0, 0);
    }
    return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags)
{
    if ((flags & RDW_INVALIDATE) != 0) {
        // A region, when given, takes precedence over rect.
        if (region != nullptr ? !InvalidateRgn(hwnd, region, (flags & RDW_ERASE) != 0)
                              : !InvalidateRect(hwnd, rect, (flags & RDW_ERASE) != 0))
            return FALSE;
        if ((flags & RDW_FRAME) != 0)
            if (std::shared_ptr<pal::Window> w = pal::LookupWindow(hwnd)) {
                std::lock_guard<std::mutex> guard(pal::Table().lock);
                // BeginPaint turns this into a WM_NCPAINT. The paint is marked pending explicitly,
                // since the flag alone does not do that.
                w->frameDirty = true;
                pal::SetPaintPending(w->thread, hwnd, true);
            }
    }
    if ((flags & RDW_VALIDATE) != 0) ValidateRect(hwnd, rect);
    if ((flags & (RDW_UPDATENOW | RDW_ERASENOW)) != 0) UpdateWindow(hwnd);
    return TRUE;
}

HDC GetDC(HWND hwnd)
{
    if (hwnd == nullptr) hwnd = GetDesktopWindow();
    if (hwnd == GetDesktopWindow()) return CreateCompatibleDC(nullptr);  // no screen surface to paint
    return pal::WindowDc(hwnd, true, nullptr);
}

HDC GetWindowDC(HWND hwnd) { return pal::WindowDc(hwnd, false, nullptr); }

int ReleaseDC(HWND, HDC dc)
{
    pal::DeviceContext* found = pal::FindDc(dc);
    if (found == nullptr) return 0;
    // EndPaint comes through here as well, so the DC of each BeginPaint is deleted at its end.
    found->window = nullptr;  // so that DeleteDC takes it
    return DeleteDC(dc) ? 1 : 0;
}

// On success the region handle passes to the window; after a return of 0 the caller still has it.
// A null region removes the shape.
int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw)
{
    std::shared_ptr<pal::Window> window = pal::LookupWindowOrFail(hwnd);
    if (!window) return 0;
    std::optional<pal::Region> shape;
    if (region != nullptr) {
        shape = pal::RegionOf(region);
        if (!shape) return 0;
        // shape already holds the contents, so the handle is no longer needed.
        DeleteObject(region);  // the window owns it now
    }
    pal::WindowTable& table = pal::Table();
    std::lock_guard<std::mutex> guard(table.lock);
    window->windowRegion = std::move(shape);
    if (redraw && pal::VisibleLocked(table, *window)) {
        pal::InvalidateLocked(table, *window, pal::Everything(), true, true);
        if (std::shared_ptr<pal::Window> parent =
                window->parent != nullptr ? pal::FindWindowLocked(table, window->parent) : nullptr)
            pal::InvalidateLocked(table, *parent, pal::Region::FromRect(window->rect), true, false);
    }
    return 1;
}

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags)
{
    std::shared_ptr<pal::Window> window = pal::LookupWindowOrFail(hwnd);
    if (!window) return FALSE;
    // A request that cannot be met is refused before the window is touched: other flags as
    // invalid, an alpha below 255 as not supported.
    if ((flags & ~(LWA_COLORKEY | LWA_ALPHA)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if ((flags & LWA_ALPHA) != 0 && alpha != 255) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    pal::WindowTable& table = pal::Table();
    std::lock_guard<std::mutex> guard(table.lock);
    // Applies only to top-level windows created or marked with WS_EX_LAYERED.
    if ((window->exStyle & WS_EX_LAYERED) == 0 || window->parent != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Leaving out LWA_COLORKEY removes a key set earlier.
    window->colourKey = (flags & LWA_COLORKEY) != 0 ? std::optional<DWORD>(pal::PixelOf(key)) : std::nullopt;
    if (pal::VisibleLocked(table, *window)) pal::InvalidateLocked(table, *window, pal::Everything(), true, true);
    return TRUE;
}
