// The folder picker (pal/shell_browse.h): a window of the layer with its own modal loop.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "pal/error.h"
#include "pal/file.h"
#include "pal/handle.h"
#include "pal/shell_browse.h"
#include "pal/text.h"

// Shows a modal folder picker and returns the choice as an item list, which here is simply a path
// in a fixed, zero-terminated buffer. Keys, clicks and messages from the caller's callback reach
// Proc, which changes the Picker on the stack of SHBrowseForFolderW; Refresh rebuilds the visible
// tree rows from it and WM_PAINT draws them. Finish sets done, which ends the loop, and the
// selection becomes the result. Lists come from MakeList and are released with ILFree.
struct ITEMIDLIST {
    WCHAR path[MAX_PATH];
};

namespace pal {
namespace {

HINSTANCE LayerModule() { return reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x7A1E0001)); }
constexpr LPCWSTR kClass = u"PalFolderPicker";
constexpr int kWidth = 420, kHeight = 360;
constexpr int kListTop = 84, kRow = 18, kButtonsTop = kHeight - 36;

// One visible line of the tree. Refresh throws all rows away and builds them anew, so no reference
// or index into them may be kept across it.
struct Row {
    std::u16string path;
    std::u16string label;
    int depth;
    bool hasChildren;
    bool expanded;
};

// Lives on the stack of SHBrowseForFolderW and is reached from the window through GWLP_USERDATA,
// so it must outlast the window.
struct Picker {
    // The caller's structure, borrowed while the dialog runs.
    const BROWSEINFOW* info;
    std::u16string root;       // empty: the drives are the tree's top
    std::u16string selection;  // empty: nothing chosen yet
    std::u16string status;
    std::vector<std::u16string> expanded;  // folded paths
    std::vector<Row> rows;                 // the tree's visible rows, top-down
    int top = 0;                           // the first row shown
    bool done = false;
    // Stays false when the loop ends through a quit message, which then counts as cancelled.
    bool chosen = false;
};

constexpr int kIndent = 16, kExpander = 9;
// (324 - 8 - 84) / 18 = 12 full rows. Scrolling, clicks and painting all use this number, so they
// agree on what is visible.
constexpr int kVisibleRows = (kButtonsTop - 8 - kListTop) / kRow;

// False for a path that does not exist as well as for a file.
bool IsFolder(const std::u16string& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::u16string WithSlash(std::u16string path)
{
    if (!path.empty() && path.back() != u'\\') path += u'\\';
    return path;
}

// Without trailing backslashes, except a drive's "C:\".
std::u16string Trimmed(std::u16string path)
{
    while (path.size() > 3 && path.back() == u'\\')
        path.pop_back();
    return path;
}

// The key for comparing paths: "c:\Games\" and "C:\games" both become "C:\GAMES". The expanded
// list holds only this form.
std::u16string Fold(const std::u16string& path)
{
    return pal::UpperCase(Trimmed(path));
}

// "C:\A\B" gives "C:\A", "C:\A" gives "C:\", and "C:\" gives an empty string, which ends the
// upward walk in Select.
std::u16string Parent(const std::u16string& path)
{
    const std::u16string p = Trimmed(path);
    if (p.size() <= 3) return {};  // a drive: up to the drives
    const std::size_t cut = p.find_last_of(u'\\');
    if (cut == std::u16string::npos) return {};
    return p.substr(0, cut + 1 == 3 ? 3 : cut);  // "C:\" keeps its backslash
}

// A folder that cannot be read yields an empty list, so it looks like one without subfolders.
std::vector<std::u16string> Subfolders(const std::u16string& path)
{
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((WithSlash(path) + u"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::u16string name = found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && name != u"." && name != u"..")
            names.push_back(name);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    // Sorted by character code, so upper-case names come before lower-case ones.
    std::sort(names.begin(), names.end());
    return names;
}

bool IsExpanded(const Picker& picker, const std::u16string& path)
{
    return std::find(picker.expanded.begin(), picker.expanded.end(), Fold(path)) != picker.expanded.end();
}

void SetExpanded(Picker& picker, const std::u16string& path, bool on)
{
    const std::u16string folded = Fold(path);
    auto it = std::find(picker.expanded.begin(), picker.expanded.end(), folded);
    // Added only when absent, so each path is in the list at most once and a single erase closes
    // it.
    if (on && it == picker.expanded.end()) picker.expanded.push_back(folded);
    if (!on && it != picker.expanded.end()) picker.expanded.erase(it);
}

// Adds a folder and, where it is open, everything visible beneath it, parents before children.
// Subfolders are read for closed folders too, since the "+" box depends on whether there are any;
// the recursion goes only into open ones.
void AddRows(Picker& picker, const std::u16string& path, const std::u16string& label, int depth)
{
    const std::vector<std::u16string> children = Subfolders(path);
    // An open folder that has lost its subfolders shows as closed, though its path stays in the
    // expanded list.
    const bool expanded = !children.empty() && IsExpanded(picker, path);
    picker.rows.push_back(Row{path, label, depth, !children.empty(), expanded});
    if (!expanded) return;
    for (const std::u16string& name : children)
        AddRows(picker, WithSlash(path) + name, name, depth + 1);
}

// Found by path at each call, because the indexes change with each Refresh. Gives -1 when the
// selection is empty or lies in no visible row.
int SelectedRow(const Picker& picker)
{
    const std::u16string folded = Fold(picker.selection);
    for (std::size_t i = 0; i < picker.rows.size(); ++i)
        if (Fold(picker.rows[i].path) == folded) return static_cast<int>(i);
    return -1;
}

// The visible rows again, scrolled so that the selection shows.
void Refresh(Picker& picker)
{
    picker.rows.clear();
    if (!picker.root.empty()) {
        const std::u16string root = Trimmed(picker.root);
        // The label is the last part of the path, "Mods" for "C:\Games\Mods"; a drive root is
        // shown whole.
        const std::size_t cut = root.size() > 3 ? root.find_last_of(u'\\') + 1 : 0;
        AddRows(picker, root, root.substr(cut), 0);
    } else {
        for (WCHAR letter = u'A'; letter <= u'Z'; ++letter) {
            const std::u16string drive{letter, u':', u'\\'};
            // Letters without a readable drive are left out.
            if (IsFolder(drive)) AddRows(picker, drive, drive.substr(0, 2), 0);
        }
    }
    const int selected = SelectedRow(picker);
    if (selected >= 0 && selected < picker.top) picker.top = selected;
    // Scrolls just far enough: with top 5 and row 20 selected, 20 >= 17 makes top 9, and rows 9 to
    // 20 show.
    if (selected >= picker.top + kVisibleRows) picker.top = selected - kVisibleRows + 1;
    // Keeps top in range when the tree has become shorter; a tree that fits entirely starts at 0.
    picker.top = std::clamp(picker.top, 0, std::max(0, static_cast<int>(picker.rows.size()) - kVisibleRows));
}

LPITEMIDLIST MakeList(const std::u16string& path)
{
    // The length limit leaves room for the closing zero, which calloc has already put in place.
    if (path.empty() || path.size() >= MAX_PATH) return nullptr;
    auto* list = static_cast<LPITEMIDLIST>(std::calloc(1, sizeof(ITEMIDLIST)));
    if (list == nullptr) return nullptr;
    std::copy(path.begin(), path.end(), list->path);
    return list;
}

// Selects a folder, opening the branches above it so that it shows.
void Select(HWND hwnd, Picker& picker, std::u16string path)
{
    picker.selection = Trimmed(std::move(path));
    for (std::u16string up = Parent(picker.selection); !up.empty(); up = Parent(up))
        SetExpanded(picker, up, true);
    Refresh(picker);
    // The callback hears only of existing folders. The list belongs to this function and is freed
    // right after the call, so the callback must copy what it wants to keep.
    if (picker.info->lpfn != nullptr && IsFolder(picker.selection)) {
        LPITEMIDLIST list = MakeList(picker.selection);
        picker.info->lpfn(hwnd, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(list), picker.info->lParam);
        ILFree(list);
    }
    InvalidateRect(hwnd, nullptr, TRUE);
}

void Toggle(HWND hwnd, Picker& picker, const Row& row)
{
    // Rows are rebuilt below, so callers pass a copy of the row and not a reference into
    // picker.rows.
    if (!row.hasChildren) return;
    SetExpanded(picker, row.path, !row.expanded);
    // A selection inside the closed branch moves up to it.
    if (row.expanded && Fold(picker.selection).starts_with(Fold(WithSlash(row.path)))) {
        // Select refreshes and repaints by itself. It opens only what lies above the path, so the
        // branch just closed stays closed.
        Select(hwnd, picker, row.path);
        return;
    }
    Refresh(picker);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Up and Down move through the rows; Right opens a branch or goes into it, Left closes it or
// goes up to its parent, as in a tree view.
void TreeKey(HWND hwnd, Picker& picker, WPARAM key)
{
    const int selected = SelectedRow(picker);
    const int count = static_cast<int>(picker.rows.size());
    if (count == 0) return;
    // Without a visible selection, the first arrow key picks the top row.
    if (selected < 0) {
        if (key == VK_DOWN || key == VK_UP || key == VK_RIGHT || key == VK_LEFT)
            Select(hwnd, picker, picker.rows.front().path);
        return;
    }
    // A copy, because Toggle and Select rebuild picker.rows.
    const Row row = picker.rows[static_cast<std::size_t>(selected)];
    switch (key) {
        case VK_DOWN:
            if (selected + 1 < count) Select(hwnd, picker, picker.rows[static_cast<std::size_t>(selected + 1)].path);
            break;
        case VK_UP:
            if (selected > 0) Select(hwnd, picker, picker.rows[static_cast<std::size_t>(selected - 1)].path);
            break;
        case VK_RIGHT:
            if (row.hasChildren && !row.expanded)
                Toggle(hwnd, picker, row);
            else if (row.expanded)
                Select(hwnd, picker, picker.rows[static_cast<std::size_t>(selected + 1)].path);
            break;
        case VK_LEFT:
            if (row.expanded)
                Toggle(hwnd, picker, row);
            else if (row.depth > 0)
                Select(hwnd, picker, Parent(row.path));
            break;
        default:
            break;
    }
}

void Finish(HWND hwnd, Picker& picker, bool ok)
{
    // Otherwise OK does nothing and the dialog stays open, for example while a typed path is still
    // incomplete.
    if (ok && !IsFolder(picker.selection)) return;  // only an existing folder can be chosen
    picker.chosen = ok;
    picker.done = true;
    // Makes GetMessageW return, so that the loop tests done even if this was reached through a
    // sent message.
    PostMessageW(hwnd, WM_NULL, 0, 0);
}

RECT ButtonRect(int index)
{
    // OK spans x 240 to 320 and Cancel 328 to 408 in the 420 wide client area, both at y 324 to
    // 348.
    return RECT{kWidth - 180 + index * 88, kButtonsTop, kWidth - 100 + index * 88, kButtonsTop + 24};
}

void Click(HWND hwnd, Picker& picker, POINT p)
{
    for (int i = 0; i < 2; ++i) {
        const RECT r = ButtonRect(i);
        if (PtInRect(&r, p)) Finish(hwnd, picker, i == 0);
    }
    if (p.y < kListTop || p.y >= kListTop + kVisibleRows * kRow) return;
    // Row under the pointer: with top 3, y = 125 gives 3 + (125 - 84) / 18 = 5.
    const int index = picker.top + (p.y - kListTop) / kRow;
    if (index >= static_cast<int>(picker.rows.size())) return;
    const Row row = picker.rows[static_cast<std::size_t>(index)];
    const int expander = 14 + row.depth * kIndent;
    // The hit area is two pixels wider than the drawn box. At depth 1 the box starts at 30, so x
    // from 30 to 40 toggles, anything further right selects and anything left of it does nothing.
    if (p.x >= expander && p.x < expander + kExpander + 2)
        Toggle(hwnd, picker, row);
    else if (p.x >= expander)
        Select(hwnd, picker, row.path);
}

// Must place rows and boxes exactly as Click reads them: both use 14 + depth * kIndent and count
// rows from top.
void PaintTree(HDC dc, const Picker& picker)
{
    RECT list{10, kListTop, kWidth - 10, kListTop + kVisibleRows * kRow};
    FillRect(dc, &list, GetSysColorBrush(COLOR_WINDOW));
    const int selected = SelectedRow(picker);
    for (int i = picker.top; i < static_cast<int>(picker.rows.size()) && i < picker.top + kVisibleRows; ++i) {
        const Row& row = picker.rows[static_cast<std::size_t>(i)];
        const int y = kListTop + (i - picker.top) * kRow;
        const int x = 14 + row.depth * kIndent;
        if (row.hasChildren) {
            // A box with "-" for an open branch, "+" for a closed one.
            const RECT box{x, y + (kRow - kExpander) / 2, x + kExpander, y + (kRow + kExpander) / 2};
            FrameRect(dc, &box, GetSysColorBrush(COLOR_BTNSHADOW));
            const RECT across{box.left + 2, box.top + 4, box.right - 2, box.top + 5};
            FillRect(dc, &across, GetSysColorBrush(COLOR_WINDOWTEXT));
            // The upright stroke turns the "-" into a "+". Both strokes cross in the middle of the
            // 9 pixel box.
            if (!row.expanded) {
                const RECT down{box.left + 4, box.top + 2, box.left + 5, box.bottom - 2};
                FillRect(dc, &down, GetSysColorBrush(COLOR_WINDOWTEXT));
            }
        }
        RECT label{x + kExpander + 5, y, kWidth - 14, y + kRow};
        SIZE extent{};
        GetTextExtentPoint32W(dc, row.label.c_str(), static_cast<int>(row.label.size()), &extent);
        if (i == selected) {
            // The highlight follows the width of the text but ends at the label's right edge for
            // long names.
            const RECT lit{label.left - 2, y, std::min<LONG>(label.left + extent.cx + 2, label.right), y + kRow};
            FillRect(dc, &lit, GetSysColorBrush(COLOR_HIGHLIGHT));
        }
        SetTextColor(dc, GetSysColor(i == selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        DrawTextW(dc, row.label.c_str(), -1, &label, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
}

LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null until WM_CREATE has stored the pointer, hence the tests in the cases below.
    auto* picker = reinterpret_cast<Picker*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
        case WM_CREATE:
            SetWindowLongPtrW(
                hwnd, GWLP_USERDATA,
                reinterpret_cast<LONG_PTR>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams));
            return 0;
        case BFFM_SETSELECTIONW:
            if (picker != nullptr && lParam != 0)
                Select(hwnd, *picker,
                       wParam != 0 ? std::u16string(reinterpret_cast<LPCWSTR>(lParam))
                                   : std::u16string(reinterpret_cast<LPCITEMIDLIST>(lParam)->path));
            return TRUE;
        case BFFM_SETSTATUSTEXTW:
            if (picker != nullptr) picker->status = lParam != 0 ? reinterpret_cast<LPCWSTR>(lParam) : u"";
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_CHAR:
            if (picker == nullptr) return 0;
            if (wParam == 0x08) {
                // Typing edits the selection itself. The tree is not rebuilt and the callback is
                // not told; PaintTree highlights a row once the text matches one that is visible.
                if (!picker->selection.empty()) picker->selection.pop_back();
            } else if (wParam >= 0x20) {
                picker->selection += static_cast<WCHAR>(wParam);
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_KEYDOWN:
            if (picker == nullptr) return 0;
            if (wParam == static_cast<WPARAM>(VK_RETURN)) Finish(hwnd, *picker, true);
            if (wParam == static_cast<WPARAM>(VK_ESCAPE)) Finish(hwnd, *picker, false);
            // Reached after Enter and Esc as well, but TreeKey reacts only to the arrow keys.
            TreeKey(hwnd, *picker, wParam);
            return 0;
        case WM_CLOSE:
            if (picker != nullptr) Finish(hwnd, *picker, false);
            return 0;
        case WM_LBUTTONUP:
            if (picker != nullptr) Click(hwnd, *picker, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return 0;
        case WM_MOUSEWHEEL:
            if (picker != nullptr) {
                // One notch of 120 moves three rows; turning the wheel forward gives a positive
                // delta and so lowers top.
                picker->top -= GET_WHEEL_DELTA_WPARAM(wParam) * 3 / WHEEL_DELTA;
                picker->top =
                    std::clamp(picker->top, 0, std::max(0, static_cast<int>(picker->rows.size()) - kVisibleRows));
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            if (picker != nullptr) {
                SetBkMode(dc, TRANSPARENT);
                RECT r{10, 8, kWidth - 10, 28};
                DrawTextW(dc, picker->info->lpszTitle != nullptr ? picker->info->lpszTitle : u"", -1, &r,
                          DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
                RECT field{10, 32, kWidth - 10, 54};
                FillRect(dc, &field, GetSysColorBrush(COLOR_WINDOW));
                FrameRect(dc, &field, GetSysColorBrush(COLOR_WINDOWFRAME));
                InflateRect(&field, -4, 0);
                DrawTextW(dc, picker->selection.c_str(), -1, &field, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
                RECT status{10, 58, kWidth - 10, 78};
                DrawTextW(dc, picker->status.c_str(), -1, &status, DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
                PaintTree(dc, *picker);
                const LPCWSTR labels[] = {u"确定", u"取消"};
                for (int i = 0; i < 2; ++i) {
                    RECT b = ButtonRect(i);
                    FillRect(dc, &b, GetSysColorBrush(COLOR_BTNFACE));
                    FrameRect(dc, &b, GetSysColorBrush(COLOR_WINDOWFRAME));
                    DrawTextW(dc, labels[i], -1, &b, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
                }
            }
            EndPaint(hwnd, &ps);
            return 0;
        }
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace
}  // namespace pal

LPITEMIDLIST SHBrowseForFolderW(LPBROWSEINFOW info)
{
    if (info == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = pal::Proc;
        wc.hInstance = pal::LayerModule();
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(COLOR_BTNFACE + 1));
        wc.lpszClassName = pal::kClass;
        RegisterClassExW(&wc);
    });
    // Declared outside the window's lifetime: DestroyWindow below runs before picker goes away.
    pal::Picker picker;
    picker.info = info;
    if (info->pidlRoot != nullptr) {
        picker.root = pal::Trimmed(info->pidlRoot->path);
        pal::SetExpanded(picker, picker.root, true);  // the root shows its folders
    }
    // Fills the rows before the window exists, so that the first paint has something to show.
    pal::Refresh(picker);
    HWND owner = info->hwndOwner != nullptr ? GetAncestor(info->hwndOwner, GA_ROOT) : nullptr;
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    RECT frame{0, 0, pal::kWidth, pal::kHeight};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    HWND hwnd = CreateWindowExW(0, pal::kClass, u"浏览文件夹", style, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                                (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, owner, nullptr,
                                pal::LayerModule(), &picker);
    if (hwnd == nullptr) return nullptr;
    const bool ownerWasEnabled = owner != nullptr && IsWindowEnabled(owner);
    if (ownerWasEnabled) EnableWindow(owner, FALSE);
    // Comes before ShowWindow, so a selection or status text that the callback sets is in place
    // when the dialog appears.
    if (info->lpfn != nullptr) info->lpfn(hwnd, BFFM_INITIALIZED, 0, info->lParam);
    ShowWindow(hwnd, SW_SHOW);
    MSG msg;
    bool quit = false;
    int quitCode = 0;
    while (!picker.done) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            // A failed GetMessageW also ends the dialog, but only a real WM_QUIT is posted again
            // for the caller's own loop.
            quit = got == 0;
            quitCode = static_cast<int>(msg.wParam);
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // The owner is enabled before the dialog goes away, so that it can take the activation back,
    // and only if it was enabled at the start.
    if (ownerWasEnabled) EnableWindow(owner, TRUE);
    DestroyWindow(hwnd);
    if (owner != nullptr && IsWindow(owner)) SetForegroundWindow(owner);
    if (quit) PostQuitMessage(quitCode);
    if (!picker.chosen) return nullptr;
    const std::u16string path = pal::Trimmed(picker.selection);
    if (info->pszDisplayName != nullptr) {
        const std::size_t cut = path.size() > 3 ? path.find_last_of(u'\\') + 1 : 0;
        // pszDisplayName must hold MAX_PATH characters; the name is cut to leave room for the
        // zero. It is "Mods" for "C:\Games\Mods" and the whole "C:\" for a drive.
        const std::u16string name = path.substr(cut).substr(0, MAX_PATH - 1);
        std::copy(name.begin(), name.end(), info->pszDisplayName);
        info->pszDisplayName[name.size()] = 0;
    }
    // The caller owns the list and releases it with ILFree. A path of MAX_PATH characters or more
    // gives null even though a folder was chosen.
    return pal::MakeList(path);
}

BOOL SHGetPathFromIDListW(LPCITEMIDLIST list, LPWSTR path)
{
    if (list == nullptr || path == nullptr) return FALSE;
    // Copies the whole array whatever the length of the path, so the target must have room for
    // MAX_PATH characters.
    std::memcpy(path, list->path, sizeof(list->path));
    path[MAX_PATH - 1] = 0;
    // An empty path counts as failure, though the buffer has been written by then.
    return path[0] != 0 ? TRUE : FALSE;
}

LPITEMIDLIST ILCreateFromPathW(LPCWSTR path) { return path == nullptr ? nullptr : pal::MakeList(path); }

// Matches the calloc in MakeList; null is allowed, which Select relies on when a path is too long
// for a list.
void ILFree(LPITEMIDLIST list) { std::free(list); }
