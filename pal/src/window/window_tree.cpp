// The window tree: geometry, styles, the z-order, showing, moving and sizing, and the
// parent, owner and sibling relations. Changes run on the window's owner thread (a call from
// another thread is carried there), since they send messages the procedure must see in order.
#include <algorithm>
#include <cstring>

#include "gdi_internal.h"
#include "pal/error.h"
#include "pal/thread.h"
#include "window_internal.h"

namespace pal {

// Widths of the non-client border on each side of a window, which painting, hit testing and
// coordinate mapping share. The four fields are distances, not a rectangle: with metrics of 1
// (border), 4 (sizing frame) and 22 (caption), a captioned, sizable window gets left 5, top 27,
// right 5, bottom 5. The extended style plays no part.
RECT FrameInsets(DWORD style, DWORD)
{
    if ((style & WS_CHILD) == 0 && (style & (WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_BORDER)) == 0)
        style |= WS_CAPTION;  // an overlapped window always has a caption
    int edge = (style & (WS_BORDER | WS_DLGFRAME)) != 0 ? GetSystemMetrics(SM_CXBORDER) : 0;
    if ((style & WS_THICKFRAME) != 0) edge += GetSystemMetrics(SM_CXFRAME);
    // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so both bits must be set; a window with a
    // border alone gets no caption height.
    const int caption = (style & WS_CAPTION) == WS_CAPTION ? GetSystemMetrics(SM_CYCAPTION) : 0;
    return RECT{edge, edge + caption, edge, edge};
}

// Climbs the parent links to the window whose surface the whole branch shares. Owners are not
// followed. If a parent is no longer in the table, the last window reached counts as the root. The
// caller holds the table lock, and the result is null only for a null argument.
std::shared_ptr<Window> RootOf(WindowTable& table, const std::shared_ptr<Window>& window)
{
    std::shared_ptr<Window> w = window;
    while (w && w->parent != nullptr && w->parent != HWND_MESSAGE) {
        std::shared_ptr<Window> up = FindWindowLocked(table, w->parent);
        if (!up) break;
        w = up;
    }
    return w;
}

// Position of a window's outer corner, or of its client corner, on the root's surface. The root's
// outer corner is (0, 0) wherever it stands on the screen, so callers that need screen coordinates
// add the root's rectangle. With root insets of 5 and 27, a child at (10, 10) starts at (15, 37),
// and its client area at (16, 38) if it has a one-pixel border.
POINT SurfaceOrigin(WindowTable& table, const Window& window, bool client)
{
    POINT origin{0, 0};
    if (window.parent != nullptr && window.parent != HWND_MESSAGE)
        if (std::shared_ptr<Window> parent = FindWindowLocked(table, window.parent)) {
            // A child's rectangle is relative to its parent's client area, so the recursion asks
            // for the parent's client origin even when the caller wants the outer corner.
            origin = SurfaceOrigin(table, *parent, true);
            origin.x += window.rect.left;
            origin.y += window.rect.top;
        }
    if (client) {
        const RECT insets = FrameInsets(window.style, window.exStyle);
        origin.x += insets.left;
        origin.y += insets.top;
    }
    return origin;
}

// A window counts as visible when it and all its ancestors have WS_VISIBLE and the chain ends at
// the top level. A chain that ends at HWND_MESSAGE, or at a parent missing from the table, is not
// visible.
bool VisibleLocked(WindowTable& table, const Window& window)
{
    const Window* w = &window;
    // Keeps the current ancestor alive while the raw pointer w refers to it.
    std::shared_ptr<Window> hold;
    for (;;) {
        if ((w->style & WS_VISIBLE) == 0) return false;
        if (w->parent == nullptr || w->parent == HWND_MESSAGE) return w->parent == nullptr;
        hold = FindWindowLocked(table, w->parent);
        if (!hold) return false;
        w = hold.get();
    }
}

// The visible children in painting priority, topmost ones first and then by falling z. Clipping,
// invalidation and hit testing depend on this order. A null parent gives the top-level windows.
// GetWindow uses the same sort but keeps hidden windows.
std::vector<std::shared_ptr<Window>> ChildrenTopFirst(WindowTable& table, HWND parent)
{
    std::vector<std::shared_ptr<Window>> children;
    for (const auto& w : table.windows)
        if (w->parent == parent && !w->destroying && (w->style & WS_VISIBLE) != 0) children.push_back(w);
    std::stable_sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
        const bool topA = (a->exStyle & WS_EX_TOPMOST) != 0, topB = (b->exStyle & WS_EX_TOPMOST) != 0;
        if (topA != topB) return topA;
        return a->z > b->z;
    });
    return children;
}

namespace {

RECT Size(const RECT& r) { return RECT{0, 0, r.right - r.left, r.bottom - r.top}; }

// The maximum keeps the rectangle from turning inside out when the window is smaller than its
// frame: the client area is then empty rather than negative.
RECT ClientIn(const Window& w)  // the client rectangle in window coordinates
{
    const RECT insets = FrameInsets(w.style, w.exStyle);
    const RECT size = Size(w.rect);
    return RECT{insets.left, insets.top, std::max(insets.left, size.right - insets.right),
                std::max(insets.top, size.bottom - insets.bottom)};
}

// The window's shape (rectangle and region) in surface coordinates.
Region Shape(WindowTable& table, const Window& w)
{
    const POINT at = SurfaceOrigin(table, w, false);
    Region shape = Region::FromRect(Size(w.rect));
    // The window region is kept in window coordinates, so it must be applied before the shape is
    // moved to its place on the surface.
    if (w.windowRegion) shape = shape.Intersect(*w.windowRegion);
    shape.Offset(at.x, at.y);
    return shape;
}

}  // namespace

// The part of a window, or of its client area, that may be drawn, in surface coordinates. It
// starts from the window's own shape and takes away what covers it at each level up to the root.
// Other top-level windows are not considered, since each root has a surface of its own.
Region VisibleRegion(WindowTable& table, const Window& window, bool client)
{
    const POINT at = SurfaceOrigin(table, window, false);
    RECT area = client ? ClientIn(window) : Size(window.rect);
    OffsetRect(&area, at.x, at.y);
    Region visible = Shape(table, window).IntersectRect(area);
    // Up the tree: each parent's client area and shape, and the siblings above each level.
    const Window* w = &window;
    std::shared_ptr<Window> hold;
    while (w->parent != nullptr && w->parent != HWND_MESSAGE) {
        hold = FindWindowLocked(table, w->parent);
        if (!hold) break;
        for (const auto& sibling : ChildrenTopFirst(table, w->parent)) {
            // The list runs from the top down, so the siblings after this one lie below it and
            // cover nothing.
            if (sibling.get() == w) break;
            visible = visible.Subtract(Shape(table, *sibling));
        }
        const POINT parentAt = SurfaceOrigin(table, *hold, false);
        RECT parentClient = ClientIn(*hold);
        OffsetRect(&parentClient, parentAt.x, parentAt.y);
        // A child never draws outside its parent's client area or the parent's region, and this is
        // applied again for each ancestor.
        visible = visible.IntersectRect(parentClient).Intersect(Shape(table, *hold));
        w = hold.get();
    }
    // Children cover the client area of their parent, so they are cut out whether or not the
    // parent has WS_CLIPCHILDREN. The outer area asked for with client false keeps them.
    if (client)
        for (const auto& child : ChildrenTopFirst(table, window.hwnd))
            visible = visible.Subtract(Shape(table, *child));
    return visible;
}

// Adds an area, in the window's client coordinates, to what must be repainted, and hands it down
// to the visible children. Areas larger than the window are fine, as each window clips to its own
// client size; callers pass a huge rectangle to mean everything. The caller holds the table lock.
void InvalidateLocked(WindowTable& table, Window& window, const Region& area, bool erase, bool frame)
{
    const RECT client = ClientIn(window);
    const Region add = area.IntersectRect(RECT{0, 0, client.right - client.left, client.bottom - client.top});
    window.update = window.update.Union(add);
    // Once set, the erase request stays: a later invalidation without erase must not cancel an
    // earlier one that is still unpainted.
    window.erase = window.erase || (erase && !add.Empty());
    window.frameDirty = window.frameDirty || frame;
    // The pending flag follows from the accumulated state, so a dirty frame asks for painting even
    // when the client update region is empty.
    SetPaintPending(window.thread, window.hwnd, !window.update.Empty() || window.frameDirty);
    for (const auto& child : ChildrenTopFirst(table, window.hwnd)) {
        Region part = area;
        const RECT insets = FrameInsets(child->style, child->exStyle);
        // Moves the area from the parent's client coordinates into the child's. For a child at
        // (10, 20) with a one-pixel border, the parent's point (15, 25) becomes (4, 4).
        part.Offset(-child->rect.left - insets.left, -child->rect.top - insets.top);
        InvalidateLocked(table, *child, part, erase, frame);
    }
}

std::shared_ptr<Window> LookupWindowOrFail(HWND hwnd)
{
    std::shared_ptr<Window> window = LookupWindow(hwnd);
    if (!window) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return window;
}

// Runs fn on the thread that owns the window and returns when it is done. If the window has no
// owner thread here, fn does not run at all, so callers set their result to a failure value first.
// Don't call it with the table lock held: fn usually takes that lock, and it is not recursive.
void RunOnOwner(HWND hwnd, const std::function<void()>& fn)
{
    const DWORD thread = OwnWindowThread(hwnd);
    if (thread == 0) return;
    if (thread == GetCurrentThreadId()) {
        fn();
        return;
    }
    // A pointer to the caller's function object is enough because SendMessageW does not return
    // before the message has been handled.
    SendMessageW(hwnd, kRunOnOwnerMessage, 0, reinterpret_cast<LPARAM>(&fn));
}

namespace {

// Under the table lock: the parent window (null for top-level and message-only windows).
std::shared_ptr<Window> ParentOf(WindowTable& table, const Window& w)
{
    if (w.parent == nullptr || w.parent == HWND_MESSAGE) return nullptr;
    return FindWindowLocked(table, w.parent);
}

// Invalidates the parent (or, for top-level windows, nothing: the screen composes them)
// where a child window was.
void ExposeLocked(WindowTable& table, const Window& w, const RECT& where)
{
    // The rectangle is in the parent's client coordinates, as a child's own rect is, so it can be
    // passed on without conversion.
    std::shared_ptr<Window> parent = ParentOf(table, w);
    if (!parent) return;
    InvalidateLocked(table, *parent, Region::FromRect(where), true, false);
}

}  // namespace
}  // namespace pal

// Reads a window attribute, or a pointer-sized value from the window's extra bytes. For a window
// of another process, just the two style words can be asked for. Zero can be a real value as well
// as a failure, so a caller that cares must look at the last error.
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index)
{
    if (hwnd != nullptr && !pal::IsOwnProcessWindow(hwnd)) {
        LRESULT answer = 0;
        if ((index == GWL_STYLE || index == GWL_EXSTYLE) && pal::RemoteWindowInfo(hwnd, index, answer))
            return static_cast<LONG>(answer);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::shared_ptr<pal::Window> window = pal::LookupWindowOrFail(hwnd);
    if (!window) return 0;
    std::lock_guard<std::mutex> guard(pal::Table().lock);
    switch (index) {
        case GWL_STYLE:
            // The cast to LONG sign-extends: a style with WS_POPUP (the top bit) comes back as a
            // negative number.
            return static_cast<LONG>(window->style);
        case GWL_EXSTYLE:
            return static_cast<LONG>(window->exStyle);
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(window->proc);
        case GWLP_HINSTANCE:
            return reinterpret_cast<LONG_PTR>(window->instance);
        case GWLP_HWNDPARENT:
            return reinterpret_cast<LONG_PTR>(
                window->parent != nullptr && window->parent != HWND_MESSAGE ? window->parent : window->owner);
        case GWLP_USERDATA:
            return window->userData;
        case GWLP_ID:
            return window->id;
        default:
            // The whole value must fit into the extra bytes: with 16 of them and an 8-byte
            // LONG_PTR, the indexes 0 to 8 are accepted. The copy goes through memcpy because the
            // index need not be aligned.
            if (index >= 0 && static_cast<std::size_t>(index) + sizeof(LONG_PTR) <= window->extra.size()) {
                LONG_PTR value;
                std::memcpy(&value, window->extra.data() + index, sizeof(value));
                return value;
            }
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
    }
}

// Replaces an attribute and returns the old value. Unlike SetWindowPos, it is not carried to the
// owner thread but refused with ERROR_ACCESS_DENIED. Nothing is repainted here; after a change of
// frame styles, SetWindowPos with SWP_FRAMECHANGED invalidates the window.
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value)
{
    std::shared_ptr<pal::Window> window = pal::LookupWindowOrFail(hwnd);
    if (!window) return 0;
    if (window->thread != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    std::lock_guard<std::mutex> guard(pal::Table().lock);
    LONG_PTR old = 0;
    switch (index) {
        case GWL_STYLE:
            old = static_cast<LONG>(window->style);
            // WS_VISIBLE and WS_CHILD stay as the tree has them.
            window->style =
                (static_cast<DWORD>(value) & ~(WS_VISIBLE | WS_CHILD)) | (window->style & (WS_VISIBLE | WS_CHILD));
            return old;
        case GWL_EXSTYLE:
            old = static_cast<LONG>(window->exStyle);
            window->exStyle = static_cast<DWORD>(value);
            return old;
        case GWLP_WNDPROC:
            if (value == 0) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            old = reinterpret_cast<LONG_PTR>(window->proc);
            window->proc = reinterpret_cast<WNDPROC>(value);
            return old;
        case GWLP_HINSTANCE:
            old = reinterpret_cast<LONG_PTR>(window->instance);
            window->instance = reinterpret_cast<HINSTANCE>(value);
            return old;
        case GWLP_HWNDPARENT:
            // A window that has a parent keeps it and just gets it reported; here the owner of a
            // parentless window is what can change. SetParent moves a window in the tree.
            if (window->parent != nullptr) return reinterpret_cast<LONG_PTR>(window->parent);
            old = reinterpret_cast<LONG_PTR>(window->owner);
            window->owner = reinterpret_cast<HWND>(value);
            return old;
        case GWLP_USERDATA:
            old = window->userData;
            window->userData = value;
            return old;
        case GWLP_ID:
            old = window->id;
            window->id = value;
            return old;
        default:
            if (index >= 0 && static_cast<std::size_t>(index) + sizeof(LONG_PTR) <= window->extra.size()) {
                std::memcpy(&old, window->extra.data() + index, sizeof(old));
                std::memcpy(window->extra.data() + index, &value, sizeof(value));
                return old;
            }
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
    }
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (proc == nullptr) return 0;
    return proc(hwnd, message, wParam, lParam);
}

// The parent for a child window, the owner for the others. Null therefore also means a top-level
// window without an owner, not just a bad handle.
HWND GetParent(HWND hwnd)
{
    std::shared_ptr<pal::Window> window = pal::LookupWindowOrFail(hwnd);
    if (!window) return nullptr;
    std::lock_guard<std::mutex> guard(pal::Table().lock);
    if ((window->style & WS_CHILD) != 0 && window->parent != HWND_MESSAGE) return window->parent;
    return window->owner;
}

// Moves a window under another parent, to the top level or among the message-only windows, and
// returns the old parent. The rectangle keeps its numbers, which from then on are relative to the
// new parent. Null is returned on failure and also when the window was top-level before.
HWND SetParent(HWND child, HWND newParent)
{
    std::shared_ptr<pal::Window> window = pal::LookupWindowOrFail(child);
    if (!window) return nullptr;
    // The new parent must be a window of this process, since the tree links and the shared surface
    // exist in this process.
    if (newParent != nullptr && newParent != HWND_MESSAGE && pal::OwnWindowThread(newParent) == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    pal::WindowTable& table = pal::Table();
    std::lock_guard<std::mutex> guard(table.lock);
    // Walks up from the new parent. If B is a child of A, then SetParent(A, B) meets A on the
    // second step and is refused; a loop in the tree would make the upward walks such as RootOf
    // run forever.
    for (HWND up = newParent; up != nullptr && up != HWND_MESSAGE;) {
        if (up == child) {
            SetLastError(ERROR_INVALID_PARAMETER);  // a window cannot become its own descendant
            return nullptr;
        }
        std::shared_ptr<pal::Window> w = pal::FindWindowLocked(table, up);
        up = w ? w->parent : nullptr;
    }
    HWND old = window->parent;
    window->parent = newParent;
    // A fresh highest z puts the window above its new siblings; its old z was meaningful among the
    // former ones.
    window->z = table.nextZ++;
    if (newParent == nullptr || newParent == HWND_MESSAGE) {
        window->style &= ~WS_CHILD;
        // A window without a real parent is a root and needs a surface of its own, sized to its
        // outer rectangle. A child draws on its root's surface, so it gives its own up below.
        window->surface =
            pal::Surface::Make(window->rect.right - window->rect.left, window->rect.bottom - window->rect.top);
    } else {
        window->style |= WS_CHILD;
        window->surface.reset();
    }
    pal::InvalidateLocked(table, *window, pal::Region::FromRect(0, 0, 1 << 20, 1 << 20), true, true);
    return old;
}

HWND GetAncestor(HWND hwnd, UINT flags)
{
    std::shared_ptr<pal::Window> window = pal::LookupWindowOrFail(hwnd);
    if (!window) return nullptr;
    pal::WindowTable& table = pal::Table();
    std::lock_guard<std::mutex> guard(table.lock);
    switch (flags) {
        case GA_PARENT:
            // Top-level windows have the desktop as parent here, whereas GetParent gives their
            // owner or null.
            return window->parent == nullptr ? GetDesktopWindow() : window->parent;
        case GA_ROOT:
            return pal::RootOf(table, window)->hwnd;
        case GA_ROOTOWNER: {
            std::shared_ptr<pal::Window> root = pal::RootOf(table, window);
            // Alternates between going up to the root and across to its owner. For a button in a
            // dialog owned by a main window, the first step gives the dialog and the next the main
            // window.
            while (root->owner != nullptr) {
                std::shared_ptr<pal::Window> up = pal::FindWindowLocked(table, root->owner);
                if (!up) break;
                root = pal::RootOf(table, up);
            }
            return root->hwnd;
        }
        default:
            return nullptr;
    }
}

// The handle stands for the whole screen: GetAncestor returns it as the parent of top-level
// windows, and the coordinate mapping treats it like null, with its origin at (0, 0).
HWND GetDesktopWindow()
{
    // A handle of the layer's own that no window has (number 0 is never drawn).
    static const HWND desktop = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0xFFFFFFFFu) << 32);
    return desktop;
}

// True for descendants at any depth, but not for the window itself. The climb ends at the first
// window without WS_CHILD, so an owned popup is not a child of its owner.
BOOL IsChild(HWND parent, HWND hwnd)
{
    pal::WindowTable& table = pal::Table();
    std::lock_guard<std::mutex> guard(table.lock);
    std::shared_ptr<pal::Window> w = pal::FindWindowLocked(table, hwnd);
    while (w && (w->style & WS_CHILD) != 0 && w->parent != nullptr && w->parent != HWND_MESSAGE) {
        if (w->parent == parent) return TRUE;
        w = pal::FindWindowLocked(table, w->parent);
    }
    return FALSE;
}

HWND GetWindow(HWND hwnd, UINT command)
{
    std::shared_ptr<pal::Window> window = pal::LookupWindowOrFail(hwnd);
    if (!window) return nullptr;
    pal::WindowTable& table = pal::Table();
    std::lock_guard<std::mutex> guard(table.lock);
    if (command == GW_OWNER) return window->owner;
    // Siblings in z-order, hidden ones included.
    auto level = [&](HWND parent) {
        std::vector<std::shared_ptr<pal::Window>> list;
        for (const auto& w : table.windows)
            if (w->parent == parent && !w->destroying) list.push_back(w);
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
            const bool topA = (a->exStyle & WS_EX_TOPMOST) != 0, topB = (b->exStyle & WS_EX_TOPMOST) != 0;
            return topA != topB ? topA : a->z > b->z;
        });
        return list;
    };
    if (command == GW_CHILD) {
        auto list = level(hwnd);
        return list.empty() ? nullptr : list.front()->hwnd;
    }
    // The list runs from the top down, so GW_HWNDNEXT is the sibling just below the window and
    // GW_HWNDPREV the one just above.
    auto list = level(window->parent);
    auto it = std::find(list.begin(), list.end(), window);
    switch (command) {
        case GW_HWNDFIRST:
            return list.front()->hwnd;
        case GW_HWNDLAST:
            return list.back()->hwnd;
        case GW_HWNDNEXT:
            return it + 1 < list.end() ? (*(it + 1))->hwnd : nullptr;
        case GW_HWNDPREV:
            return it > list.begin() ? (*(it - 1))->hwnd : nullptr;
        default:
            return nullptr;
    }
}

// Looks at direct children, not at deeper descendants. If several share the id, the first in table
// order is returned, whatever its z.
HWND GetDlgItem(HWND parent, int id)
{
    pal::WindowTable& table = pal::Table();
    std::lock_guard<std::mutex> guard(table.lock);
    for (const auto& w : std::vector<std::shared_ptr<pal::Window>>(table.windows))
        if (w->parent == parent && w->id == id && !w->destroying && pal::FindWindowLocked(table, w->hwnd))
            return w->hwnd;
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd) { return static_cast<int>(GetWindowLongPtrW(hwnd, GWLP_ID)); }

namespace pal {
namespace {

// Lists handles depth first: each window comes before its own descendants, and a branch is
// finished before the next lower sibling starts. Hidden windows are included.
void ListTree(WindowTable& table, HWND parent, std::vector<HWND>& out)
{
    std::vector<std::shared_ptr<Window>> list;
    for (const auto& w : table.windows)
        if (w->parent == parent && !w->destroying) list.push_back(w);
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a->z > b->z; });
    for (const auto& w : list) {
        out.push_back(w->hwnd);
        ListTree(table, w->hwnd, out);
    }
}

}  // namespace
}  // namespace pal

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam)
{
    // The handles are collected under the lock and the callback runs without it, because a
    // callback may well call functions that take the lock, or create and destroy windows.
    std::vector<HWND> list;
    {
        std::lock_guard<std::mutex> guard(pal::Table().lock);
        pal::ListTree(pal::Table(), parent, list);
    }
    // An earlier callback may have destroyed a window on the list, so each handle is checked again
    // just before its turn. A callback that returns zero ends the enumeration, and the result is
    // then FALSE.
    for (HWND hwnd : list)
        if (IsWindow(hwnd) && !proc(hwnd, lParam)) return FALSE;
    return TRUE;
}

// Enumerates the top-level windows in this process's table, hidden ones included. Message-only
// windows have HWND_MESSAGE as parent and so stay out.
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam)
{
    std::vector<HWND> list;
    {
        pal::WindowTable& table = pal::Table();
        std::lock_guard<std::mutex> guard(table.lock);
        std::vector<std::shared_ptr<pal::Window>> tops;
        for (const auto& w : table.windows)
            if (w->parent == nullptr && !w->destroying) tops.push_back(w);
        std::stable_sort(tops.begin(), tops.end(), [](const auto& a, const auto& b) { return a->z > b->z; });
        for (const auto& w : tops)
            list.push_back(w->hwnd);
    }
    for (HWND hwnd : list)
        if (IsWindow(hwnd) && !proc(hwnd, lParam)) return FALSE;
    return TRUE;
}

// The one place where position, size, z-order and visibility change together; ShowWindow,
// MoveWindow and BringWindowToTop go through it. The procedure is first offered the planned
// values, then the state changes under the lock, and last come activation and the notice of the
// change. Messages are sent with the lock released, since the procedure may call back into
// functions that take it.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height, UINT flags)
{
    std::shared_ptr<pal::Window> window = pal::LookupWindowOrFail(hwnd);
    if (!window) return FALSE;
    if (window->thread != GetCurrentThreadId()) {
        BOOL result = FALSE;
        pal::RunOnOwner(hwnd, [&] { result = SetWindowPos(hwnd, insertAfter, x, y, width, height, flags); });
        return result;
    }
    pal::WindowTable& table = pal::Table();
    WINDOWPOS pos{hwnd, insertAfter, x, y, width, height, flags};
    {
        std::lock_guard<std::mutex> guard(table.lock);
        // Values the flags tell to ignore are replaced by the current ones, so the procedure sees
        // true numbers and the code below can use them without looking at the flags.
        if ((flags & SWP_NOMOVE) != 0) {
            pos.x = window->rect.left;
            pos.y = window->rect.top;
        }
        if ((flags & SWP_NOSIZE) != 0) {
            pos.cx = window->rect.right - window->rect.left;
            pos.cy = window->rect.bottom - window->rect.top;
        }
    }
    SendMessageW(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    // The procedure may have edited the structure in place, so its flags replace the caller's from
    // here on.
    flags = pos.flags;
    bool activate = false;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        // The procedure may have destroyed the window while handling the message. The shared
        // pointer keeps the object alive but does not keep it in the table.
        if (!pal::FindWindowLocked(table, hwnd)) return FALSE;
        const RECT old = window->rect;
        const bool wasVisible = (window->style & WS_VISIBLE) != 0;
        // Negative sizes become zero: at x 10 with width -5, the right edge is 10.
        const RECT next{pos.x, pos.y, pos.x + std::max(0, pos.cx), pos.y + std::max(0, pos.cy)};
        const bool sized =
            next.right - next.left != old.right - old.left || next.bottom - next.top != old.bottom - old.top;
        const bool moved = next.left != old.left || next.top != old.top;
        // Flags are added for what did not really change, so WM_WINDOWPOSCHANGED reports the
        // actual effect and not the request.
        if (!sized) flags |= SWP_NOSIZE;
        if (!moved) flags |= SWP_NOMOVE;
        pos.flags = flags;
        window->rect = next;
        // HWND_TOP is the null handle, so a null insertAfter without SWP_NOZORDER raises the
        // window.
        if ((flags & SWP_NOZORDER) == 0) {
            if (insertAfter == HWND_TOPMOST) window->exStyle |= WS_EX_TOPMOST;
            if (insertAfter == HWND_NOTOPMOST) window->exStyle &= ~WS_EX_TOPMOST;
            if (insertAfter == HWND_BOTTOM) {
                window->z = --table.lowestZ;
            } else if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) {
                // These three all take a new highest z. What sets topmost windows apart is the
                // extended style bit, which the sort compares before z.
                window->z = table.nextZ++;
            } else if (std::shared_ptr<pal::Window> after = pal::FindWindowLocked(table, insertAfter)) {
                // Just below that sibling: everything from it down moves one step down.
                for (const auto& w : table.windows)
                    if (w->parent == window->parent && w->z < after->z) --w->z;
                // With that sibling at 7 and others at 6 and 5, the others have moved to 5 and 4,
                // and the window takes the free 6.
                window->z = after->z - 1;
                table.lowestZ = std::min(table.lowestZ, window->z);
            }
        }
        if ((flags & SWP_SHOWWINDOW) != 0) window->style |= WS_VISIBLE;
        if ((flags & SWP_HIDEWINDOW) != 0) window->style &= ~WS_VISIBLE;
        const bool visible = (window->style & WS_VISIBLE) != 0;
        // Just root windows have a surface, and it must keep the size of the outer rectangle.
        // Moving a root leaves its surface alone.
        if (window->surface && sized) window->surface->Resize(next.right - next.left, next.bottom - next.top, 0);
        const pal::Region everything = pal::Region::FromRect(0, 0, 1 << 20, 1 << 20);
        // Newly shown, resized or reframed windows are repainted completely, frame and children
        // included. The huge rectangle is clipped to each window's client size.
        if (visible && (!wasVisible || sized || (flags & SWP_FRAMECHANGED) != 0))
            pal::InvalidateLocked(table, *window, everything, true, true);
        // The old rectangle is used, because that is where the parent's content comes back into
        // view.
        if (wasVisible && (!visible || moved || sized)) pal::ExposeLocked(table, *window, old);
        // A moved child lands on other pixels of the shared surface and must be drawn again. A
        // top-level window takes its surface along and needs no repaint for a mere move.
        if (visible && moved && window->parent != nullptr)
            pal::InvalidateLocked(table, *window, everything, true, true);
        // A hidden window must not be asked to paint, so its collected update area is dropped.
        // Showing it later invalidates everything again.
        if (!visible) {
            window->update = pal::Region();
            pal::SetPaintPending(window->thread, hwnd, false);
        }
        // Just the change from hidden to visible activates, and just for top-level windows;
        // raising or moving a visible window does not. The decision is made under the lock and
        // carried out after its release.
        activate = visible && !wasVisible && (flags & SWP_NOACTIVATE) == 0 && window->parent == nullptr &&
                   (window->exStyle & WS_EX_NOACTIVATE) == 0;
    }
    if (activate) SetActiveWindow(hwnd);
    SendMessageW(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    return TRUE;
}

// Returns whether the window was visible before, not whether the call succeeded. Hiding is handled
// first and returns early; otherwise the minimized state is settled before the window is shown.
BOOL ShowWindow(HWND hwnd, int command)
{
    std::shared_ptr<pal::Window> window = pal::LookupWindowOrFail(hwnd);
    if (!window) return FALSE;
    if (window->thread != GetCurrentThreadId()) {
        BOOL result = FALSE;
        pal::RunOnOwner(hwnd, [&] { result = ShowWindow(hwnd, command); });
        return result;
    }
    bool wasVisible, wasIconic;
    {
        std::lock_guard<std::mutex> guard(pal::Table().lock);
        wasVisible = (window->style & WS_VISIBLE) != 0;
        wasIconic = (window->style & WS_MINIMIZE) != 0;
    }
    const bool minimize = command == SW_MINIMIZE || command == SW_SHOWMINIMIZED;
    if (command == SW_HIDE) {
        if (!wasVisible) return FALSE;
        SendMessageW(hwnd, WM_SHOWWINDOW, FALSE, 0);
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        // A hidden window must keep neither activation nor focus: activation goes to its owner,
        // and focus is dropped if the window or one of its descendants had it.
        if (GetActiveWindow() == hwnd) SetActiveWindow(window->owner);
        if (GetFocus() == hwnd || IsChild(hwnd, GetFocus())) SetFocus(nullptr);
        return TRUE;
    }
    // Runs when the minimized state changes, and for SW_RESTORE in any case, so that command sends
    // WM_SIZE even to a window that was not minimized.
    if (minimize != wasIconic || command == SW_RESTORE) {
        {
            std::lock_guard<std::mutex> guard(pal::Table().lock);
            if (minimize)
                window->style |= WS_MINIMIZE;
            else
                window->style &= ~WS_MINIMIZE;
        }
        RECT client{};
        GetClientRect(hwnd, &client);
        // The client width goes into the low word and the height into the high word: 300 by 200
        // gives 0x00C8012C. Minimizing reports zero for both, though the stored rectangle stays as
        // it was.
        SendMessageW(hwnd, WM_SIZE, minimize ? SIZE_MINIMIZED : SIZE_RESTORED,
                     minimize ? 0 : MAKELONG(client.right, client.bottom));
        if (!minimize && wasIconic) InvalidateRect(hwnd, nullptr, TRUE);
    }
    if (!wasVisible) {
        SendMessageW(hwnd, WM_SHOWWINDOW, TRUE, 0);
        const bool noActivate = command == SW_SHOWNOACTIVATE || command == SW_SHOWNA || minimize;
        // The position and size arguments are ignored because of the flags. Without SWP_NOZORDER,
        // the null insertAfter means HWND_TOP, so a normal show also raises the window, while the
        // non-activating commands leave its z alone.
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | (noActivate ? SWP_NOACTIVATE | SWP_NOZORDER : 0));
    }
    return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd)
{
    if (hwnd != nullptr && !pal::IsOwnProcessWindow(hwnd)) {
        LRESULT answer = 0;
        // Selector 0 asks the other process for visibility and 1, in GetWindowRect, for the
        // rectangle. They cannot clash with GWL_STYLE and GWL_EXSTYLE, which are negative.
        return pal::RemoteWindowInfo(hwnd, 0, answer) && answer != 0 ? TRUE : FALSE;
    }
    pal::WindowTable& table = pal::Table();
    std::lock_guard<std::mutex> guard(table.lock);
    std::shared_ptr<pal::Window> window = pal::FindWindowLocked(table, hwnd);
    return window && pal::VisibleLocked(table, *window) ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd)
{
    std::shared_ptr<pal::Window> window = pal::LookupWindow(hwnd);
    if (!window) return FALSE;
    std::lock_guard<std::mutex> guard(pal::Table().lock);
    return (window->style & WS_MINIMIZE) != 0 ? TRUE : FALSE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint)
{
    return SetWindowPos(hwnd, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL BringWindowToTop(HWND hwnd) { return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

// Gives the outer rectangle in screen coordinates, for children too, by adding the root's screen
// position to the place on its surface. With the root at (100, 50), a child at surface position
// (15, 37) starts at (115, 87).
BOOL GetWindowRect(HWND hwnd, LPRECT rect)
{
    if (hwnd != nullptr && rect != nullptr && !pal::IsOwnProcessWindow(hwnd)) {
        LRESULT answer = 0;
        if (!pal::RemoteWindowInfo(hwnd, 1, answer) || !IsWindow(hwnd)) return FALSE;
        const auto v = static_cast<ULONGLONG>(answer);
        // The other process's answer packs left, top, right and bottom into 16 bits each, lowest
        // first. Going through SHORT restores the sign: 0xFFF8 becomes -8. Coordinates from -32768
        // to 32767 fit.
        auto part = [v](int i) { return static_cast<LONG>(static_cast<SHORT>(v >> (16 * i))); };
        *rect = RECT{part(0), part(1), part(2), part(3)};
        return TRUE;
    }
    std::shared_ptr<pal::Window> window = pal::LookupWindowOrFail(hwnd);
    if (!window || rect == nullptr) return FALSE;
    pal::WindowTable& table = pal::Table();
    std::lock_guard<std::mutex> guard(table.lock);
    std::shared_ptr<pal::Window> root = pal::RootOf(table, window);
    const POINT at = pal::SurfaceOrigin(table, *window, false);
    *rect = RECT{root->rect.left + at.x, root->rect.top + at.y,
                 root->rect.left + at.x + window->rect.right - window->rect.left,
                 root->rect.top + at.y + window->rect.bottom - window->rect.top};
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect)
{
    std::shared_ptr<pal::Window> window = pal::LookupWindowOrFail(hwnd);
    if (!window || rect == nullptr) return FALSE;
    std::lock_guard<std::mutex> guard(pal::Table().lock);
    const RECT client = pal::ClientIn(*window);
    *rect = RECT{0, 0, client.right - client.left, client.bottom - client.top};
    return TRUE;
}

namespace pal {
namespace {

// The screen position of a window's client origin.
bool ClientScreenOrigin(HWND hwnd, POINT& origin)
{
    // Null and the desktop handle both mean screen coordinates, which lets MapWindowPoints convert
    // between a window and the screen.
    if (hwnd == nullptr || hwnd == GetDesktopWindow()) {
        origin = POINT{0, 0};
        return true;
    }
    std::shared_ptr<Window> window = LookupWindow(hwnd);
    if (!window) return false;
    WindowTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    std::shared_ptr<Window> root = RootOf(table, window);
    const POINT at = SurfaceOrigin(table, *window, true);
    origin = POINT{root->rect.left + at.x, root->rect.top + at.y};
    return true;
}

}  // namespace
}  // namespace pal

BOOL ClientToScreen(HWND hwnd, LPPOINT point)
{
    POINT origin;
    if (point == nullptr || !pal::ClientScreenOrigin(hwnd, origin)) return FALSE;
    point->x += origin.x;
    point->y += origin.y;
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point)
{
    POINT origin;
    if (point == nullptr || !pal::ClientScreenOrigin(hwnd, origin)) return FALSE;
    point->x -= origin.x;
    point->y -= origin.y;
    return TRUE;
}

// Shifts the points by the difference of the two client origins: from (100, 50) to (30, 20) adds
// 70 and 30. Both origins are found before a point is touched, so a bad handle leaves the array as
// it was. The result 0 can mean failure or equal origins.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count)
{
    POINT a, b;
    if (!pal::ClientScreenOrigin(from, a) || !pal::ClientScreenOrigin(to, b)) return 0;
    for (UINT i = 0; i < count; ++i) {
        points[i].x += a.x - b.x;
        points[i].y += a.y - b.y;
    }
    // The shift is returned in two 16-bit halves, x low and y high; the WORD casts keep a negative
    // x from spilling into y.
    return MAKELONG(static_cast<WORD>(a.x - b.x), static_cast<WORD>(a.y - b.y));
}

// Grows a wanted client rectangle to the outer one, the reverse of what GetClientRect works out.
// Both use FrameInsets, so a window made with the adjusted size gets the client size asked for.
// The menu argument is ignored and adds no height.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL, DWORD exStyle)
{
    if (rect == nullptr) return FALSE;
    const RECT insets = pal::FrameInsets(style, exStyle);
    *rect = RECT{rect->left - insets.left, rect->top - insets.top, rect->right + insets.right,
                 rect->bottom + insets.bottom};
    return TRUE;
}

namespace pal {

// Under the table lock: the deepest visible window under a point of the parent's client
// area (screen coordinates for the top level), skipping disabled children as Windows does.
std::shared_ptr<Window> WindowAt(WindowTable& table, HWND parent, POINT point)
{
    for (const auto& w : ChildrenTopFirst(table, parent)) {
        // A minimized top-level window keeps its full rectangle and its WS_VISIBLE bit, so it has
        // to be passed over here to let the windows below it be hit.
        if (parent == nullptr && (w->style & WS_MINIMIZE) != 0) continue;
        if (!PtInRect(&w->rect, point)) continue;
        POINT inWindow{point.x - w->rect.left, point.y - w->rect.top};
        // Outside the window's region the search goes on with the next lower sibling, as if the
        // window were not there.
        if (w->windowRegion && !w->windowRegion->Contains(inWindow.x, inWindow.y)) continue;
        // A disabled child ends the search at this level instead of uncovering the siblings below
        // it. The caller one level up then returns the parent, so the point goes there. Disabled
        // top-level windows are still returned.
        if (parent != nullptr && (w->style & WS_DISABLED) != 0) return nullptr;
        const RECT insets = FrameInsets(w->style, w->exStyle);
        POINT inClient{inWindow.x - insets.left, inWindow.y - insets.top};
        const RECT client = ClientIn(*w);
        // ClientIn is in window coordinates, so the test uses inWindow, while the children need
        // inClient. A point on the frame belongs to the window itself.
        if (PtInRect(&client, inWindow))
            if (std::shared_ptr<Window> deeper = WindowAt(table, w->hwnd, inClient)) return deeper;
        return w;
    }
    return nullptr;
}

}  // namespace pal

HWND WindowFromPoint(POINT point)
{
    pal::WindowTable& table = pal::Table();
    std::lock_guard<std::mutex> guard(table.lock);
    std::shared_ptr<pal::Window> w = pal::WindowAt(table, nullptr, point);
    return w ? w->hwnd : nullptr;
}

// Returns whether the window was disabled before the call, not whether it succeeded.
BOOL EnableWindow(HWND hwnd, BOOL enable)
{
    std::shared_ptr<pal::Window> window = pal::LookupWindowOrFail(hwnd);
    if (!window) return FALSE;
    bool wasDisabled;
    {
        std::lock_guard<std::mutex> guard(pal::Table().lock);
        wasDisabled = (window->style & WS_DISABLED) != 0;
        // When nothing would change, the call ends here, so WM_ENABLE is sent just for real
        // changes.
        if (wasDisabled == !enable) return wasDisabled ? TRUE : FALSE;
        if (enable)
            window->style &= ~WS_DISABLED;
        else
            window->style |= WS_DISABLED;
    }
    // A disabled window gets no keyboard input, so neither it nor its descendants may keep the
    // focus. This happens after the lock is released, because IsChild takes it again.
    if (!enable && (GetFocus() == hwnd || IsChild(hwnd, GetFocus()))) SetFocus(nullptr);
    SendMessageW(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled ? TRUE : FALSE;
}

// Looks at the window's own style: a child of a disabled parent still counts as enabled.
BOOL IsWindowEnabled(HWND hwnd)
{
    std::shared_ptr<pal::Window> window = pal::LookupWindow(hwnd);
    if (!window) return FALSE;
    std::lock_guard<std::mutex> guard(pal::Table().lock);
    return (window->style & WS_DISABLED) == 0 ? TRUE : FALSE;
}

// The text is set by the window's procedure through WM_SETTEXT, so a control can handle it in its
// own way. A null text is sent as an empty string.
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text)
{
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text != nullptr ? text : u"")) != 0 ? TRUE
                                                                                                          : FALSE;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int size)
{
    if (buffer == nullptr || size <= 0) return 0;
    // Leaves the caller with a valid empty string if the procedure writes nothing.
    buffer[0] = 0;
    return static_cast<int>(
        SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND hwnd) { return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0)); }

int GetClassNameW(HWND hwnd, LPWSTR buffer, int size)
{
    std::shared_ptr<pal::Window> window = pal::LookupWindowOrFail(hwnd);
    if (!window || buffer == nullptr || size <= 0) return 0;
    const std::u16string& name = window->windowClass->name;
    // One unit is kept for the terminator, and longer names are cut: with size 5, "Button" gives
    // "Butt" and the result 4. A size of 1 yields an empty string and 0.
    const int n = std::min<int>(size - 1, static_cast<int>(name.size()));
    std::copy_n(name.data(), n, buffer);
    buffer[n] = 0;
    return n;
}
