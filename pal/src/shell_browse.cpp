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

// Shows a modal window for choosing a folder and returns the choice as a heap-allocated item list
// that simply wraps a path. SHBrowseForFolderW keeps a Picker on its stack, links it to the window
// through GWLP_USERDATA and pumps messages until Finish sets done. Clicks and BFFM_SETSELECTIONW
// go through Select, which changes the selection, rebuilds the rows with Refresh and tells the
// caller's callback; typing edits the selection directly. Painting draws from the Picker alone, so
// a state change has to be followed by InvalidateRect. Lists made here come from calloc and go
// back through ILFree.
struct ITEMIDLIST {
    WCHAR path[MAX_PATH];
};

namespace pal {
namespace {

HINSTANCE LayerModule() { return reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x7A1E0001)); }
constexpr LPCWSTR kClass = u"PalFolderPicker";
constexpr int kWidth = 420, kHeight = 360;
constexpr int kListTop = 84, kRow = 18, kButtonsTop = kHeight - 36;

struct Picker {
    // Borrowed from the caller, who must keep it valid until the modal call returns.
    const BROWSEINFOW* info;
    std::u16string selection;  // empty: the drives
    std::u16string status;
    // Drives while the selection is empty, otherwise ".." followed by folder names; the index is
    // also the row's position on screen.
    std::vector<std::u16string> rows;
    bool done = false;
    // Set together with done: done ends the loop, chosen says whether the selection is to be
    // returned.
    bool chosen = false;
};

bool IsFolder(const std::u16string& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so a failed query must be
    // ruled out first or a missing path would pass as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::u16string WithSlash(std::u16string path)
{
    if (!path.empty() && path.back() != u'\\') path += u'\\';
    return path;
}

// Trailing backslashes go first, so "C:\" becomes "C:", has no separator left and yields the empty
// path that stands for the drives.
std::u16string Parent(const std::u16string& path)
{
    std::u16string p = path;
    while (!p.empty() && p.back() == u'\\')
        p.pop_back();
    const std::size_t cut = p.find_last_of(u'\\');
    if (cut == std::u16string::npos) return {};  // a drive: up to the drives
    // For "C:\Work" cut is 2, so three units are kept and the result is "C:\"; for "C:\Work\Docs"
    // cut is 7 and the result is "C:\Work".
    return p.substr(0, cut + 1 == 3 ? 3 : cut);  // "C:\" keeps its backslash
}

void Refresh(Picker& picker)
{
    picker.rows.clear();
    if (picker.selection.empty()) {
        for (WCHAR letter = u'A'; letter <= u'Z'; ++letter) {
            const std::u16string drive{letter, u':', u'\\'};
            if (IsFolder(drive)) picker.rows.push_back(drive);
        }
        return;
    }
    // Added before the search, so a folder that cannot be listed still offers the way up.
    picker.rows.push_back(u"..");
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((WithSlash(picker.selection) + u"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    std::vector<std::u16string> names;
    do {
        const std::u16string name = found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && name != u"." && name != u"..")
            names.push_back(name);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    // Sorted by UTF-16 code unit, which puts upper case before lower case; ".." stays on top
    // because it is already in rows.
    std::sort(names.begin(), names.end());
    picker.rows.insert(picker.rows.end(), names.begin(), names.end());
}

LPITEMIDLIST MakeList(const std::u16string& path)
{
    // At most MAX_PATH - 1 units fit; the zeroed block from calloc supplies the terminator behind
    // them.
    if (path.empty() || path.size() >= MAX_PATH) return nullptr;
    auto* list = static_cast<LPITEMIDLIST>(std::calloc(1, sizeof(ITEMIDLIST)));
    if (list == nullptr) return nullptr;
    std::copy(path.begin(), path.end(), list->path);
    return list;
}

// The path is taken by value because callers pass a reference into picker.rows, which Refresh
// clears.
void Select(HWND hwnd, Picker& picker, std::u16string path)
{
    picker.selection = std::move(path);
    Refresh(picker);
    if (picker.info->lpfn != nullptr && IsFolder(picker.selection)) {
        LPITEMIDLIST list = MakeList(picker.selection);
        // The list lives only for this call, so a callback that wants the path later has to copy
        // it. The callback may also send BFFM_SETSELECTIONW to this window and so re-enter Select.
        picker.info->lpfn(hwnd, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(list), picker.info->lParam);
        ILFree(list);
    }
    InvalidateRect(hwnd, nullptr, TRUE);
}

void Finish(HWND hwnd, Picker& picker, bool ok)
{
    if (ok && !IsFolder(picker.selection)) return;  // only an existing folder can be chosen
    picker.chosen = ok;
    picker.done = true;
    // Wakes GetMessageW: when Finish runs inside a sent message, the loop would otherwise stay
    // blocked and not look at done.
    PostMessageW(hwnd, WM_NULL, 0, 0);
}

RECT ButtonRect(int index)
{
    // Index 0 spans x from 240 to 320 and index 1 from 328 to 408, both 24 high and starting at y
    // = 324.
    return RECT{kWidth - 180 + index * 88, kButtonsTop, kWidth - 100 + index * 88, kButtonsTop + 24};
}

LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null until WM_CREATE has stored the pointer, and messages can arrive before that, hence the
    // null checks below.
    auto* picker = reinterpret_cast<Picker*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
        case WM_CREATE:
            SetWindowLongPtrW(
                hwnd, GWLP_USERDATA,
                reinterpret_cast<LONG_PTR>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams));
            return 0;
        case BFFM_SETSELECTIONW:
            // As in the shell's own message, a nonzero wParam means lParam is text and zero means
            // it is an item list.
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
            return 0;
        case WM_CLOSE:
            if (picker != nullptr) Finish(hwnd, *picker, false);
            return 0;
        case WM_LBUTTONUP: {
            if (picker == nullptr) return 0;
            const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            for (int i = 0; i < 2; ++i) {
                const RECT r = ButtonRect(i);
                if (PtInRect(&r, p)) Finish(hwnd, *picker, i == 0);
            }
            // Integer division maps y = 120 to row 2. It also rounds y = 80 up to row 0, so the
            // test against kListTop below is needed as well.
            const int row = (p.y - kListTop) / kRow;
            if (p.y >= kListTop && p.y < kButtonsTop - 8 && row < static_cast<int>(picker->rows.size())) {
                const std::u16string& name = picker->rows[static_cast<std::size_t>(row)];
                if (picker->selection.empty())
                    Select(hwnd, *picker, name);
                else if (name == u"..")
                    Select(hwnd, *picker, Parent(picker->selection));
                else
                    Select(hwnd, *picker, WithSlash(picker->selection) + name);
            }
            return 0;
        }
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
                RECT list{10, kListTop, kWidth - 10, kButtonsTop - 8};
                FillRect(dc, &list, GetSysColorBrush(COLOR_WINDOW));
                for (std::size_t i = 0; i < picker->rows.size(); ++i) {
                    RECT row{14, kListTop + static_cast<int>(i) * kRow, kWidth - 14,
                             kListTop + static_cast<int>(i + 1) * kRow};
                    // Stops at the first row that would cross the lower edge: the list runs from
                    // 84 to 316, so twelve rows are drawn.
                    if (row.bottom > list.bottom) break;
                    DrawTextW(dc, picker->rows[i].c_str(), -1, &row, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
                }
                // The order must match WM_LBUTTONUP, where index 0 accepts and index 1 cancels.
                const LPCWSTR labels[] = {u"确定", u"取消"};
                for (int i = 0; i < 2; ++i) {
                    RECT b = ButtonRect(i);
                    FillRect(dc, &b, GetSysColorBrush(COLOR_BTNFACE));
                    FrameRect(dc, &b, GetSysColorBrush(COLOR_WINDOWFRAME));
                    DrawTextW(dc, labels[i], -1, &b, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
                }
            }
            // Runs without a picker too, since each BeginPaint needs its EndPaint.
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
    pal::Picker picker;
    picker.info = info;
    if (info->pidlRoot != nullptr) picker.selection = info->pidlRoot->path;
    // Fills the rows before the window exists, so the first paint has them; the callback is not
    // told about this initial selection.
    pal::Refresh(picker);
    // The owner may be a child control; its top-level window is the one that has to be disabled.
    HWND owner = info->hwndOwner != nullptr ? GetAncestor(info->hwndOwner, GA_ROOT) : nullptr;
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    RECT frame{0, 0, pal::kWidth, pal::kHeight};
    // Grows the rectangle by caption and border so that the client area is exactly kWidth by
    // kHeight, which the drawing coordinates assume.
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    HWND hwnd = CreateWindowExW(0, pal::kClass, u"浏览文件夹", style, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                                (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, owner, nullptr,
                                pal::LayerModule(), &picker);
    if (hwnd == nullptr) return nullptr;
    // Remembered so that an owner which was disabled before the call stays disabled after it.
    const bool ownerWasEnabled = owner != nullptr && IsWindowEnabled(owner);
    if (ownerWasEnabled) EnableWindow(owner, FALSE);
    // Called before the window is shown, so a callback can set the selection or status without a
    // visible change.
    if (info->lpfn != nullptr) info->lpfn(hwnd, BFFM_INITIALIZED, 0, info->lParam);
    ShowWindow(hwnd, SW_SHOW);
    MSG msg;
    bool quit = false;
    int quitCode = 0;
    while (!picker.done) {
        // No window filter: the thread's other windows keep getting their messages while the
        // picker is open.
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            // Zero means WM_QUIT and a negative value an error; both end the loop with nothing
            // chosen, but only WM_QUIT is passed on.
            quit = got == 0;
            quitCode = static_cast<int>(msg.wParam);
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Before DestroyWindow, because Windows does not activate a disabled owner and would hand
    // activation to some other window.
    if (ownerWasEnabled) EnableWindow(owner, TRUE);
    DestroyWindow(hwnd);
    if (owner != nullptr && IsWindow(owner)) SetForegroundWindow(owner);
    // This loop swallowed the WM_QUIT, so it is posted again for the caller's own message loop.
    if (quit) PostQuitMessage(quitCode);
    if (!picker.chosen) return nullptr;
    std::u16string path = picker.selection;
    // "C:\Work\" becomes "C:\Work", while "C:\" has three units and keeps its backslash.
    while (path.size() > 3 && path.back() == u'\\')
        path.pop_back();
    if (info->pszDisplayName != nullptr) {
        // "C:\Work\Docs" gives "Docs" and a drive gives "C:\" whole. Without any backslash npos +
        // 1 wraps to 0, which also takes the whole path.
        const std::size_t cut = path.size() > 3 ? path.find_last_of(u'\\') + 1 : 0;
        const std::u16string name = path.substr(cut).substr(0, MAX_PATH - 1);
        std::copy(name.begin(), name.end(), info->pszDisplayName);
        info->pszDisplayName[name.size()] = 0;
    }
    // The caller owns the list and releases it with ILFree; a path of MAX_PATH units or more gives
    // null here.
    return pal::MakeList(path);
}

BOOL SHGetPathFromIDListW(LPCITEMIDLIST list, LPWSTR path)
{
    if (list == nullptr || path == nullptr) return FALSE;
    // Copies the full array whatever the path's length, so the caller's buffer must hold MAX_PATH
    // units.
    std::memcpy(path, list->path, sizeof(list->path));
    path[MAX_PATH - 1] = 0;
    return path[0] != 0 ? TRUE : FALSE;
}

// The path is not checked for existence; an empty or overlong one gives null.
LPITEMIDLIST ILCreateFromPathW(LPCWSTR path) { return path == nullptr ? nullptr : pal::MakeList(path); }

void ILFree(LPITEMIDLIST list) { std::free(list); }
