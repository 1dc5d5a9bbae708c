// Popup menus (pal/window_menu.h): the menus' items in a table, and TrackPopupMenuEx's window
// and modal loop on the calling thread.
#include "pal/window_menu.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pal/error.h"
#include "pal/thread.h"

namespace pal {
namespace {

// Keeps popup menus as item lists in a process-wide table and shows one at a time per thread in a
// window of its own. The functions that edit or query a menu find it by handle and work on its
// items under the table lock. TrackPopupMenuEx copies the items into a Tracker on its stack, lays
// them out, creates the window and reads messages until the Tracker is marked done. Mouse input
// reaches the Tracker through the window procedure, keys directly from the loop. Before the
// function returns, every pointer to the Tracker has to be withdrawn.
HINSTANCE LayerModule() { return reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x7A1E0002)); }
constexpr LPCWSTR kMenuClass = u"#32768";
constexpr int kBorder = 2;
constexpr int kSeparatorHeight = 9;
constexpr int kCheckArea = 22;  // left of the text: the check mark
// Serves twice: as the gap between text and accelerator, and, halved, as the space right of the
// text.
constexpr int kRightMargin = 20;

struct Item {
    UINT id = 0;
    std::u16string text;
    bool separator = false;
    UINT state = 0;  // MFS_CHECKED, MFS_GRAYED, MFS_DEFAULT
    ULONG_PTR data = 0;
    bool Selectable() const { return !separator && (state & MFS_GRAYED) == 0; }
};

// Held by shared_ptr, so a thread that has looked a menu up can go on using it after another
// thread destroys the handle.
struct Menu {
    std::vector<Item> items;
};

// The one lock guards the map and also the items of every menu in it. Handles come from a counter
// that goes up, so a destroyed handle is not given out again soon.
struct MenuTable {
    std::mutex lock;
    std::map<HMENU, std::shared_ptr<Menu>> menus;
    ULONG_PTR next = 0x4D450000;
};

MenuTable& Menus()
{
    static auto* table = new MenuTable;  // menus may be destroyed during exit
    return *table;
}

// Takes and releases the table lock itself, so it must not be called with the lock held. Callers
// lock again before they touch the items.
std::shared_ptr<Menu> FindMenu(HMENU menu)
{
    MenuTable& t = Menus();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.menus.find(menu);
    if (it == t.menus.end()) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return nullptr;
    }
    return it->second;
}

// The index of an item by command or position, -1 when there is none; under the table lock.
int IndexOf(const Menu& menu, UINT item, bool byPosition)
{
    // A negative position cast to UINT becomes a huge number and fails this comparison, so it
    // counts as missing.
    if (byPosition) return item < menu.items.size() ? static_cast<int>(item) : -1;
    for (std::size_t i = 0; i < menu.items.size(); ++i)
        if (!menu.items[i].separator && menu.items[i].id == item) return static_cast<int>(i);
    return -1;
}

// Runs fn on the item under the table lock; false when menu or item do not exist.
template <typename Fn>
bool WithItem(HMENU handle, UINT item, bool byPosition, Fn fn)
{
    std::shared_ptr<Menu> menu = FindMenu(handle);
    if (!menu) return false;
    std::lock_guard<std::mutex> guard(Menus().lock);
    const int index = IndexOf(*menu, item, byPosition);
    if (index < 0) return false;
    // fn runs with the lock held and must not call a function that takes it again; the mutex is
    // not recursive.
    fn(menu->items[static_cast<std::size_t>(index)]);
    return true;
}

// A negative index appends; any other must lie within the list when it is used.
bool Insert(HMENU handle, int before, Item item)
{
    std::shared_ptr<Menu> menu = FindMenu(handle);
    if (!menu) return false;
    std::lock_guard<std::mutex> guard(Menus().lock);
    auto& items = menu->items;
    items.insert(before < 0 ? items.end() : items.begin() + before, std::move(item));
    return true;
}

// The menu being shown by a thread.
struct Tracker {
    HMENU menu;
    HWND owner;
    UINT flags;
    std::vector<Item> items;  // as they were when the menu opened
    // Parallel to items, with an entry for separators too, so one index serves both lists.
    std::vector<RECT> rects;  // client coordinates
    HWND window = nullptr;
    int highlight = -1;
    bool done = false;
    UINT chosen = 0;
};
// Set while the thread shows a menu; it makes a second TrackPopupMenuEx on the same thread fail.
thread_local Tracker* g_tracker = nullptr;

// The menus shown now, for GetMenuItemRect from any thread.
struct Shown {
    std::mutex lock;
    std::vector<Tracker*> trackers;
};
Shown& ShownMenus()
{
    static auto* shown = new Shown;
    return *shown;
}

// Null until WM_CREATE has stored the pointer, and again once TrackPopupMenuEx has cleared it.
Tracker* TrackerOf(HWND hwnd) { return reinterpret_cast<Tracker*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

// Ends the loop in TrackPopupMenuEx, which tests done after each message. A later call overwrites
// the earlier choice; 0 means cancelled.
void Finish(Tracker& t, UINT chosen)
{
    t.chosen = chosen;
    t.done = true;
}

void Highlight(Tracker& t, int index)
{
    // Mouse moves within one item arrive often; without this test each would repaint the whole
    // menu.
    if (index == t.highlight) return;
    t.highlight = index;
    InvalidateRect(t.window, nullptr, FALSE);
}

// Greyed items are found as well, so the mouse can light them; callers that choose an item test
// Selectable themselves.
int ItemAt(const Tracker& t, POINT p)
{
    for (std::size_t i = 0; i < t.rects.size(); ++i)
        if (!t.items[i].separator && PtInRect(&t.rects[i], p)) return static_cast<int>(i);
    return -1;
}

// Up and Down move over the selectable items, wrapping as on Windows.
void MoveHighlight(Tracker& t, int step)
{
    const int count = static_cast<int>(t.items.size());
    int index = t.highlight;
    // One try per item ends the search when nothing can be selected, and an empty menu never
    // enters the loop.
    for (int tries = 0; tries < count; ++tries) {
        // Adding count keeps the remainder from going negative: with 4 items, Up from item 0 gives
        // (0 - 1 + 4) % 4 = 3. With no highlight, Down starts at the first item and Up at the
        // last.
        index = index < 0 ? (step > 0 ? 0 : count - 1) : (index + step + count) % count;
        if (t.items[static_cast<std::size_t>(index)].Selectable()) {
            Highlight(t, index);
            return;
        }
    }
}

void MenuKey(Tracker& t, WPARAM key)
{
    switch (key) {
        case VK_UP:
            MoveHighlight(t, -1);
            break;
        case VK_DOWN:
            MoveHighlight(t, 1);
            break;
        case VK_RETURN:
            // Enter on a greyed item does nothing and the menu stays open; Enter with no highlight
            // closes it without a choice.
            if (t.highlight >= 0 && t.items[static_cast<std::size_t>(t.highlight)].Selectable())
                Finish(t, t.items[static_cast<std::size_t>(t.highlight)].id);
            else if (t.highlight < 0)
                Finish(t, 0);
            break;
        case VK_ESCAPE:
        case VK_MENU:
            Finish(t, 0);
            break;
        default:
            break;
    }
}

void DrawCheck(HDC dc, const RECT& r, COLORREF color)
{
    HPEN pen = CreatePen(PS_SOLID, 2, color);
    HGDIOBJ old = SelectObject(dc, pen);
    const int cx = r.left + kCheckArea / 2, cy = (r.top + r.bottom) / 2;
    MoveToEx(dc, cx - 4, cy, nullptr);
    LineTo(dc, cx - 1, cy + 3);
    LineTo(dc, cx + 4, cy - 3);
    // The pen has to leave the DC before it is deleted.
    SelectObject(dc, old);
    DeleteObject(pen);
}

void Paint(HWND hwnd, Tracker& t)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client;
    GetClientRect(hwnd, &client);
    // The whole client area is filled on each paint, which is why Highlight can invalidate without
    // asking for an erase.
    FillRect(dc, &client, GetSysColorBrush(COLOR_MENU));
    FrameRect(dc, &client, GetSysColorBrush(COLOR_BTNSHADOW));
    SetBkMode(dc, TRANSPARENT);
    for (std::size_t i = 0; i < t.items.size(); ++i) {
        const Item& item = t.items[i];
        const RECT& r = t.rects[i];
        if (item.separator) {
            const RECT line{r.left + 2, (r.top + r.bottom) / 2, r.right - 2, (r.top + r.bottom) / 2 + 1};
            FillRect(dc, &line, GetSysColorBrush(COLOR_BTNSHADOW));
            continue;
        }
        const bool lit = static_cast<int>(i) == t.highlight;
        if (lit) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
        // Grey wins over the highlight colour, so a greyed item under the mouse still reads as
        // unavailable.
        const COLORREF color = (item.state & MFS_GRAYED) != 0 ? GetSysColor(COLOR_GRAYTEXT)
                               : lit                          ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                                                              : GetSysColor(COLOR_MENUTEXT);
        SetTextColor(dc, color);
        if ((item.state & MFS_CHECKED) != 0) DrawCheck(dc, r, color);
        // "text\taccelerator": the accelerator stands right-aligned.
        const std::size_t tab = item.text.find(u'\t');
        RECT text{r.left + kCheckArea, r.top, r.right - kRightMargin / 2, r.bottom};
        // Without a tab, find gives npos and min falls back to the full length; with one, just the
        // part before it is drawn here.
        DrawTextW(dc, item.text.c_str(), static_cast<int>(std::min(tab, item.text.size())), &text,
                  DT_SINGLELINE | DT_VCENTER | DT_LEFT);
        if (tab != std::u16string::npos)
            DrawTextW(dc, item.text.c_str() + tab + 1, -1, &text, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
    }
    EndPaint(hwnd, &ps);
}

LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return 0;
    }
    Tracker* t = TrackerOf(hwnd);
    // Covers messages sent before WM_CREATE, such as WM_NCCREATE, and those sent while the window
    // is being taken down.
    if (t == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    // Meaningful for the mouse messages alone; the other cases do not use it.
    const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    RECT client;
    GetClientRect(hwnd, &client);
    switch (message) {
        case WM_PAINT:
            Paint(hwnd, *t);
            return 0;
        case WM_MOUSEACTIVATE:
            // A click on the menu leaves the owner window active.
            return MA_NOACTIVATE;
        case WM_MOUSEMOVE:
            // Moving onto a separator clears the highlight, while leaving the window keeps it,
            // since the captured mouse also reports points outside.
            if (PtInRect(&client, p)) Highlight(*t, ItemAt(*t, p));
            return 0;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
            if (!PtInRect(&client, p)) Finish(*t, 0);  // a click elsewhere cancels
            return 0;
        case WM_LBUTTONUP:
        case WM_RBUTTONUP: {
            if (message == WM_RBUTTONUP && (t->flags & TPM_RIGHTBUTTON) == 0) return 0;
            const int index = ItemAt(*t, p);
            // A release outside the items or on a greyed one leaves the menu open, so letting go
            // of the button that opened the menu does not close it.
            if (index >= 0 && t->items[static_cast<std::size_t>(index)].Selectable())
                Finish(*t, t->items[static_cast<std::size_t>(index)].id);
            return 0;
        }
        case WM_CAPTURECHANGED:
            // Another window taking the capture would leave the menu without the clicks that close
            // it, so the menu is cancelled.
            if (reinterpret_cast<HWND>(lParam) != hwnd) Finish(*t, 0);
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

void RegisterMenuClass()
{
    // The class is registered once for the process, whichever thread shows a menu first.
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = Proc;
        wc.hInstance = LayerModule();
        wc.lpszClassName = kMenuClass;
        RegisterClassExW(&wc);
    });
}

// The items' rectangles in a window of the returned size.
SIZE LayOut(Tracker& t)
{
    HDC measure = CreateCompatibleDC(nullptr);
    TEXTMETRICW metrics{};
    GetTextMetricsW(measure, &metrics);
    const int rowHeight = metrics.tmHeight + 8;
    int width = 0;
    for (const Item& item : t.items) {
        if (item.separator) continue;
        // Text and accelerator each measured, with a gap between them.
        const std::size_t tab = item.text.find(u'\t');
        SIZE text{}, accelerator{};
        GetTextExtentPoint32W(measure, item.text.c_str(), static_cast<int>(std::min(tab, item.text.size())), &text);
        if (tab != std::u16string::npos)
            GetTextExtentPoint32W(measure, item.text.c_str() + tab + 1, static_cast<int>(item.text.size() - tab - 1),
                                  &accelerator);
        // The widest row decides: a text of 60 with an accelerator of 40 needs 60 + 40 + 20 = 120.
        // Adding the check area, margin and both borders below gives 120 + 22 + 20 + 4 = 166.
        width = std::max<int>(width, text.cx + (accelerator.cx > 0 ? accelerator.cx + kRightMargin : 0));
    }
    DeleteDC(measure);
    width += kCheckArea + kRightMargin + 2 * kBorder;
    int top = kBorder;
    t.rects.clear();
    for (const Item& item : t.items) {
        const int height = item.separator ? kSeparatorHeight : rowHeight;
        // Rows follow each other without gaps. With rows of 24, an item, a separator and an item
        // start at 2, 26 and 35 and end at 59, so the window is 61 high.
        t.rects.push_back(RECT{kBorder, top, width - kBorder, top + height});
        top += height;
    }
    return SIZE{width, top + kBorder};
}

// Where the menu lies: aligned to the point as asked, flipped or moved to stay on the screen.
POINT Place(UINT flags, int x, int y, SIZE size)
{
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
    if ((flags & TPM_RIGHTALIGN) != 0)
        x -= size.cx;
    else if ((flags & TPM_CENTERALIGN) != 0)
        x -= size.cx / 2;
    if ((flags & TPM_BOTTOMALIGN) != 0)
        y -= size.cy;
    else if ((flags & TPM_VCENTERALIGN) != 0)
        y -= size.cy / 2;
    // Flips to the other side of the point when there is room, else moves to the edge: at x 1900,
    // a width of 200 on a screen of 1920 gives 1700.
    if (x + size.cx > screenWidth) x = x - size.cx >= 0 ? x - size.cx : screenWidth - size.cx;
    if (y + size.cy > screenHeight) y = y - size.cy >= 0 ? y - size.cy : screenHeight - size.cy;
    // A menu larger than the screen would start at a negative position; its top left corner is
    // kept visible instead.
    return POINT{std::max(0, x), std::max(0, y)};
}

}  // namespace
}  // namespace pal

HMENU CreatePopupMenu()
{
    pal::MenuTable& t = pal::Menus();
    std::lock_guard<std::mutex> guard(t.lock);
    auto handle = reinterpret_cast<HMENU>(t.next++);
    t.menus.emplace(handle, std::make_shared<pal::Menu>());
    return handle;
}

BOOL DestroyMenu(HMENU menu)
{
    pal::MenuTable& t = pal::Menus();
    std::lock_guard<std::mutex> guard(t.lock);
    // Just the table's reference is dropped. A menu being shown works on its own copy of the items
    // and stays up.
    if (t.menus.erase(menu) == 0) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL IsMenu(HMENU menu)
{
    pal::MenuTable& t = pal::Menus();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.menus.count(menu) != 0 ? TRUE : FALSE;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text)
{
    // An Item has no place for a submenu, so popup entries are refused rather than added as plain
    // commands.
    if ((flags & MF_POPUP) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    pal::Item item;
    item.id = static_cast<UINT>(id);
    item.separator = (flags & MF_SEPARATOR) != 0;
    item.state = flags & (MF_CHECKED | MF_GRAYED | MF_DISABLED);
    if (!item.separator && text != nullptr) item.text = text;
    return pal::Insert(menu, -1, std::move(item)) ? TRUE : FALSE;
}

BOOL InsertMenuItemW(HMENU menu, UINT before, BOOL byPosition, LPCMENUITEMINFOW info)
{
    if (info == nullptr || (info->fMask & MIIM_SUBMENU) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    pal::Item item;
    // MIIM_TYPE is the older flag that covers both the type and the text, so it is honoured here
    // and again for the text below.
    if ((info->fMask & (MIIM_FTYPE | MIIM_TYPE)) != 0) item.separator = (info->fType & MFT_SEPARATOR) != 0;
    if ((info->fMask & MIIM_STATE) != 0) item.state = info->fState & (MFS_CHECKED | MFS_GRAYED | MFS_DEFAULT);
    if ((info->fMask & MIIM_ID) != 0) item.id = info->wID;
    if ((info->fMask & MIIM_DATA) != 0) item.data = info->dwItemData;
    const bool hasText = (info->fMask & MIIM_STRING) != 0 || ((info->fMask & MIIM_TYPE) != 0 && !item.separator);
    if (hasText && info->dwTypeData != nullptr) item.text = info->dwTypeData;
    std::shared_ptr<pal::Menu> found = pal::FindMenu(menu);
    if (!found) return FALSE;
    int index;
    {
        std::lock_guard<std::mutex> guard(pal::Menus().lock);
        // When no item matches, the index is -1 and Insert appends; a position past the end is
        // treated the same way.
        index = pal::IndexOf(*found, before, byPosition != FALSE);
    }
    return pal::Insert(menu, index, std::move(item)) ? TRUE : FALSE;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check)
{
    DWORD previous = 0;
    // Returns the check mark the item had before, or -1 as a DWORD when the menu or item does not
    // exist.
    if (!pal::WithItem(menu, item, (check & MF_BYPOSITION) != 0, [&](pal::Item& it) {
            previous = it.state & MF_CHECKED;
            it.state = (it.state & ~MF_CHECKED) | (check & MF_CHECKED);
        }))
        return static_cast<DWORD>(-1);
    return previous;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable)
{
    UINT previous = 0;
    if (!pal::WithItem(menu, item, (enable & MF_BYPOSITION) != 0, [&](pal::Item& it) {
            previous = it.state & (MF_GRAYED | MF_DISABLED);
            // Both bits are replaced together, so passing MF_ENABLED, which is 0, clears them.
            it.state = (it.state & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
        }))
        return -1;
    return static_cast<BOOL>(previous);
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags)
{
    UINT state = 0;
    if (!pal::WithItem(menu, item, (flags & MF_BYPOSITION) != 0, [&](pal::Item& it) {
            state = (it.state & (MF_CHECKED | MF_GRAYED | MF_DISABLED)) | (it.separator ? MF_SEPARATOR : 0);
        }))
        return static_cast<UINT>(-1);
    return state;
}

int GetMenuItemCount(HMENU menu)
{
    std::shared_ptr<pal::Menu> found = pal::FindMenu(menu);
    if (!found) return -1;
    std::lock_guard<std::mutex> guard(pal::Menus().lock);
    return static_cast<int>(found->items.size());
}

UINT GetMenuItemID(HMENU menu, int position)
{
    // Stays -1 when the menu or position does not exist; a separator reports 0.
    UINT id = static_cast<UINT>(-1);
    pal::WithItem(menu, static_cast<UINT>(position), true, [&](pal::Item& it) { id = it.separator ? 0 : it.id; });
    return id;
}

BOOL GetMenuItemRect(HWND, HMENU menu, UINT position, LPRECT rect)
{
    if (rect == nullptr) return FALSE;
    HWND window = nullptr;
    {
        pal::Shown& shown = pal::ShownMenus();
        std::lock_guard<std::mutex> guard(shown.lock);
        // A Tracker in this list lives on the stack of the thread showing it. Holding the lock
        // keeps that thread from removing it, and so from returning, during the copy.
        for (pal::Tracker* t : shown.trackers)
            if (t->menu == menu && position < t->rects.size()) {
                *rect = t->rects[position];
                window = t->window;
            }
    }
    if (window == nullptr) return FALSE;
    // The stored rectangle is in the menu window's client coordinates; its two corners are
    // converted to the screen as two points.
    MapWindowPoints(window, nullptr, reinterpret_cast<LPPOINT>(rect), 2);
    return TRUE;
}

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND hwnd, LPTPMPARAMS)
{
    if (pal::g_tracker != nullptr) {
        SetLastError(ERROR_POPUP_ALREADY_ACTIVE);
        return FALSE;
    }
    // The loop below reads the calling thread's messages, so the owner window has to belong to
    // that thread.
    if (!IsWindow(hwnd) || GetWindowThreadProcessId(hwnd, nullptr) != GetCurrentThreadId()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!IsMenu(menu)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    const bool notify = (flags & TPM_NONOTIFY) == 0;
    if (notify) {
        SendMessageW(hwnd, WM_ENTERMENULOOP, TRUE, 0);
        // The owner may change the menu while it handles this, so the items are copied after it.
        SendMessageW(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
    }
    pal::Tracker tracker{menu, hwnd, flags, {}, {}};
    {
        std::shared_ptr<pal::Menu> found = pal::FindMenu(menu);
        if (!found) return FALSE;  // the owner destroyed it meanwhile
        std::lock_guard<std::mutex> guard(pal::Menus().lock);
        tracker.items = found->items;
    }
    pal::RegisterMenuClass();
    // Layout comes before the window exists because it yields the window's size, and the first
    // paint needs the rectangles.
    const SIZE size = pal::LayOut(tracker);
    const POINT at = pal::Place(flags, x, y, size);
    // The Tracker travels as the creation parameter, which Proc stores on WM_CREATE; the window
    // member itself is set once the call returns.
    tracker.window =
        CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, pal::kMenuClass, u"", WS_POPUP, at.x, at.y,
                        size.cx, size.cy, hwnd, nullptr, pal::LayerModule(), &tracker);
    if (tracker.window == nullptr) return FALSE;
    pal::g_tracker = &tracker;
    {
        pal::Shown& shown = pal::ShownMenus();
        std::lock_guard<std::mutex> guard(shown.lock);
        // Published after the rectangles and the window are set; neither changes until the Tracker
        // is removed again, so readers on other threads see finished values.
        shown.trackers.push_back(&tracker);
    }
    // Shown without activation, so the owner keeps its active caption.
    ShowWindow(tracker.window, SW_SHOWNA);
    // With the capture, clicks beside the menu also reach Proc, which uses them to cancel.
    SetCapture(tracker.window);

    MSG msg;
    bool quit = false;
    int quitCode = 0;
    while (!tracker.done) {
        // No window filter: the thread's other windows go on being served while the menu is open.
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            quit = got == 0;  // handed on after the menu, as Windows does
            quitCode = static_cast<int>(msg.wParam);
            break;
        }
        // The keys the thread reads belong to the menu while it is shown.
        if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
            // Keys are handled before TranslateMessage, so they produce no WM_CHAR for the focused
            // window.
            pal::MenuKey(tracker, msg.wParam);
            continue;
        }
        if (msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP || msg.message == WM_CHAR) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Cleared before the owner is told that the menu has ended, so its handler may open another
    // one.
    pal::g_tracker = nullptr;
    {
        pal::Shown& shown = pal::ShownMenus();
        std::lock_guard<std::mutex> guard(shown.lock);
        std::erase(shown.trackers, &tracker);
    }
    // Must come before the capture is released: the WM_CAPTURECHANGED that follows would otherwise
    // reach Finish and overwrite the chosen command with 0.
    SetWindowLongPtrW(tracker.window, GWLP_USERDATA, 0);
    if (GetCapture() == tracker.window) ReleaseCapture();
    DestroyWindow(tracker.window);
    if (notify) SendMessageW(hwnd, WM_EXITMENULOOP, TRUE, 0);
    // The loop consumed WM_QUIT; posting it again lets the caller's own loop end with the same
    // exit code.
    if (quit) PostQuitMessage(quitCode);
    // The command is handed back as the result and no WM_COMMAND is posted; 0 stands for a
    // cancelled menu.
    if ((flags & TPM_RETURNCMD) != 0) return static_cast<BOOL>(tracker.chosen);
    // Posted rather than sent, so the owner handles the command after this function has returned
    // to its message loop.
    if (tracker.chosen != 0) PostMessageW(hwnd, WM_COMMAND, tracker.chosen, 0);
    return TRUE;
}

// The reserved argument and the rectangle are ignored; everything else is passed on unchanged.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND hwnd, const RECT*)
{
    return TrackPopupMenuEx(menu, flags, x, y, hwnd, nullptr);
}
