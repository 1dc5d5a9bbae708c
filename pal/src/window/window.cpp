// Window classes and the windows of this process.
//
// One lock guards the classes and the window table. It is never held while a window
// procedure runs, and it is taken before WaitLock() when both are needed, never after. A
// window whose owner thread has ended is dropped from the table the next time it is looked
// up, without messages.
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <unordered_map>
#include <vector>

#include "gdi_internal.h"
#include "pal/error.h"
#include "pal/text.h"
#include "pal/thread.h"
#include "pal/time.h"
#include "thread_record.h"
#include "window_internal.h"

namespace pal {

// The function-local static makes the first call thread-safe. The table's own lock guards only
// what is inside it, so callers take that lock after getting the reference.
WindowTable& Table()
{
    static auto* table = new WindowTable;  // never destroyed: windows may be used during exit
    return *table;
}

namespace {

DWORD OwnProcessId()
{
    // Asked once and kept, so the id put into new handles and the id that IsOwnProcessWindow
    // compares with are the same value.
    static const DWORD id = static_cast<DWORD>(getpid());
    return id;
}

// Under the table lock: the next window number, from a random start so that a new process
// that inherits an old process id does not inherit its window handles.
HWND NewHwnd(WindowTable& table)
{
    // Zero means the counter has not started yet. The | 1 keeps the random start from being zero
    // itself, which would look like "not started" again.
    if (table.nextNumber == 0) table.nextNumber = std::random_device{}() | 1;
    DWORD number = table.nextNumber++;
    if (number == 0) number = table.nextNumber++;
    // The process id fills the upper 32 bits and the number the lower 32, so the owning process
    // can be read from the handle without a lookup. Process 4242 (0x1092) and number 5 give
    // 0x0000109200000005.
    return reinterpret_cast<HWND>((static_cast<ULONG_PTR>(OwnProcessId()) << 32) | number);
}

// Null counts as an atom too, so callers that treat null differently test for it first.
bool IsAtom(LPCWSTR name) { return reinterpret_cast<ULONG_PTR>(name) <= 0xFFFF; }

// b must be a real string, because wcslen reads it. An atom has to be ruled out or turned into its
// class name before it gets here.
bool SameName(const std::u16string& a, LPCWSTR b) { return CompareNoCase(a.data(), a.size(), b, wcslen(b)) == 0; }

// Under the table lock: the class of that name (or atom) and module; with orGlobal, a
// CS_GLOBALCLASS class of that name when the module has none.
std::shared_ptr<WindowClass> FindClass(WindowTable& table, LPCWSTR name, HINSTANCE instance, bool orGlobal)
{
    auto matches = [&](const std::shared_ptr<WindowClass>& c) {
        return IsAtom(name) ? c->atom == reinterpret_cast<ULONG_PTR>(name) : SameName(c->name, name);
    };
    // The module's own classes are searched to the end before any global one is considered. A
    // module's class therefore wins over a CS_GLOBALCLASS class of the same name, even one
    // registered earlier.
    for (const auto& c : table.classes)
        if (matches(c) && c->info.hInstance == instance) return c;
    if (orGlobal)
        for (const auto& c : table.classes)
            if (matches(c) && (c->info.style & CS_GLOBALCLASS) != 0) return c;
    return nullptr;
}

bool OwnerRunning(DWORD thread)
{
    // This runs with the table lock already held, which is the allowed order. A caller that holds
    // WaitLock() must not come here: the mutex is not recursive.
    std::lock_guard<std::mutex> guard(WaitLock());
    return ThreadRunning(thread);
}

// Under the table lock: drops a window without messages.
void Unlink(WindowTable& table, const std::shared_ptr<Window>& window)
{
    // A window that is no longer in the table is left alone, so the class's window count goes down
    // once per window even if two paths drop it. Others who hold the shared pointer keep the
    // object itself alive.
    auto it = std::find(table.windows.begin(), table.windows.end(), window);
    if (it == table.windows.end()) return;
    --window->windowClass->windows;
    table.windows.erase(it);
}

WindowKind KindOf(const Window& window)
{
    // A top-level window that has an owner also lands here, since CreateWindowExW stores the owner
    // separately and leaves parent null.
    if (window.parent == nullptr) return WindowKind::TopLevel;
    return window.parent == HWND_MESSAGE ? WindowKind::MessageOnly : WindowKind::Child;
}

bool Matches(const WindowEntry& entry, LPCWSTR className, LPCWSTR windowName)
{
    // A null criterion matches every entry. Two nulls therefore accept the first candidate.
    return (className == nullptr || SameName(entry.className, className)) &&
           (windowName == nullptr || SameName(entry.windowName, windowName));
}

}  // namespace

// Under the table lock: the live window, or null.
std::shared_ptr<Window> FindWindowLocked(WindowTable& table, HWND hwnd)
{
    auto it = std::find_if(table.windows.begin(), table.windows.end(),
                           [&](const std::shared_ptr<Window>& w) { return w->hwnd == hwnd; });
    if (it == table.windows.end()) return nullptr;
    // Copied out of the vector, because Unlink erases the element that the iterator points to.
    std::shared_ptr<Window> window = *it;
    // This check can shrink table.windows even in a plain lookup. A loop that calls this function
    // must walk a copy of the vector, as the loops in this file do.
    if (!OwnerRunning(window->thread)) {
        Unlink(table, window);
        return nullptr;
    }
    return window;
}

std::shared_ptr<Window> LookupWindow(HWND hwnd)
{
    WindowTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    // The returned pointer keeps the object alive once the lock is gone, but not its place in the
    // table: the window may be dropped right afterwards.
    return FindWindowLocked(table, hwnd);
}

// A null handle gives process id 0.
DWORD WindowProcessId(HWND hwnd) { return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(hwnd) >> 32); }

bool IsOwnProcessWindow(HWND hwnd) { return WindowProcessId(hwnd) == OwnProcessId(); }

LRESULT CallOwnWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<Window> window = LookupWindow(hwnd);
    // A window procedure runs only on the thread that created the window. Send hands messages for
    // other threads to SendToThread instead of calling this directly.
    if (!window || window->thread != GetCurrentThreadId()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // lParam points to the caller's std::function, which runs here in place of the window
    // procedure. It has to stay alive until this call returns.
    if (message == kRunOnOwnerMessage) {
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return 0;
    }
    WNDPROC proc;
    {
        std::lock_guard<std::mutex> guard(Table().lock);
        // Only the pointer is read under the lock; the call comes after it is released. The
        // procedure may create, find or destroy windows, and each of these takes the same
        // non-recursive lock.
        proc = window->proc;
    }
    return proc(hwnd, message, wParam, lParam);
}

std::vector<WindowEntry> ListOwnWindows()
{
    WindowTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    std::vector<WindowEntry> entries;
    // Walks a copy, since FindWindowLocked may erase from table.windows. The entries come out in
    // creation order.
    for (const auto& w : std::vector<std::shared_ptr<Window>>(table.windows)) {
        if (KindOf(*w) == WindowKind::Child || w->destroying || !FindWindowLocked(table, w->hwnd)) continue;
        entries.push_back({w->hwnd, KindOf(*w), w->thread, w->windowClass->name, w->name});
    }
    return entries;
}

DWORD OwnWindowThread(HWND hwnd)
{
    std::shared_ptr<Window> window = LookupWindow(hwnd);
    // Thread id 0 stands for "no such window", and callers use it as their existence test.
    return window ? window->thread : 0;
}

}  // namespace pal

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass)
{
    // The order of the tests matters: the pointer is checked before its fields, and the name is
    // ruled out as null or an atom before its first character is read.
    if (windowClass == nullptr || windowClass->cbSize != sizeof(WNDCLASSEXW) || windowClass->lpfnWndProc == nullptr ||
        windowClass->lpszClassName == nullptr || pal::IsAtom(windowClass->lpszClassName) ||
        windowClass->lpszClassName[0] == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    pal::WindowTable& table = pal::Table();
    std::lock_guard<std::mutex> guard(table.lock);
    // Only the same name in the same module is a duplicate. Two modules may each register a class
    // of one name, and a global class elsewhere does not block it.
    if (pal::FindClass(table, windowClass->lpszClassName, windowClass->hInstance, false)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto entry = std::make_shared<pal::WindowClass>();
    entry->info = *windowClass;
    // The caller's strings need not outlive this call, so the name is copied into entry->name and
    // the two borrowed pointers are cleared.
    entry->info.lpszClassName = nullptr;
    entry->info.lpszMenuName = nullptr;
    entry->name = windowClass->lpszClassName;
    entry->atom = table.nextAtom++;
    table.classes.push_back(entry);
    return entry->atom;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance)
{
    if (className == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    pal::WindowTable& table = pal::Table();
    std::lock_guard<std::mutex> guard(table.lock);
    // Without the global fallback, a module cannot remove another module's class through its own
    // instance.
    std::shared_ptr<pal::WindowClass> entry = pal::FindClass(table, className, instance, false);
    if (!entry) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // Windows of ended threads still count until they are dropped.
    for (const auto& w : std::vector<std::shared_ptr<pal::Window>>(table.windows))
        if (w->windowClass == entry) pal::FindWindowLocked(table, w->hwnd);
    // The count is raised in CreateWindowExW and lowered in Unlink, both under this lock, so no
    // window can appear between this test and the erase.
    if (entry->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    // The find cannot miss: the entry came from this vector and the lock has been held since.
    table.classes.erase(std::find(table.classes.begin(), table.classes.end(), entry));
    return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR className, WNDCLASSEXW* windowClass)
{
    if (className == nullptr || windowClass == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    pal::WindowTable& table = pal::Table();
    std::lock_guard<std::mutex> guard(table.lock);
    std::shared_ptr<pal::WindowClass> entry = pal::FindClass(table, className, instance, true);
    if (!entry) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    *windowClass = entry->info;
    // The stored info has no name pointer, so the caller gets back what it passed in, be it a
    // string or an atom.
    windowClass->lpszClassName = className;
    // The atom doubles as the success value.
    return static_cast<BOOL>(entry->atom);
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter)
{
    if (className == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // HWND_MESSAGE is not null, so WS_CHILD together with it passes this test.
    if (parent == nullptr && (style & WS_CHILD) != 0) {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
    }
    if (parent != nullptr && parent != HWND_MESSAGE && pal::OwnWindowThread(parent) == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);  // also a window of another process
        return nullptr;
    }
    // A parent given without WS_CHILD is the owner of a top-level window, as on Windows.
    HWND owner = nullptr;
    if (parent != nullptr && parent != HWND_MESSAGE && (style & WS_CHILD) == 0) {
        // The owner is the root of the given window, not the window itself: naming a button inside
        // a dialog makes the dialog the owner. Clearing parent afterwards is what makes KindOf
        // report a top-level window.
        owner = GetAncestor(parent, GA_ROOT);
        parent = nullptr;
    }
    // A default x makes the y argument count for nothing; both become 0.
    if (x == CW_USEDEFAULT) x = y = 0;
    // A default width replaces the height as well. On a 1920 by 1080 screen the window becomes
    // 1440 by 810.
    if (width == CW_USEDEFAULT) {
        width = GetSystemMetrics(SM_CXSCREEN) * 3 / 4;
        height = GetSystemMetrics(SM_CYSCREEN) * 3 / 4;
    }
    width = std::max(0, width);
    height = std::max(0, height);
    pal::EnsureOwnQueue();
    auto window = std::make_shared<pal::Window>();
    pal::WindowTable& table = pal::Table();
    {
        // One lock spans the class lookup, the count and the insertion, so UnregisterClassW cannot
        // remove the class in between.
        std::lock_guard<std::mutex> guard(table.lock);
        window->windowClass = pal::FindClass(table, className, instance, true);
        if (!window->windowClass) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        window->hwnd = pal::NewHwnd(table);
        window->name = windowName != nullptr ? windowName : u"";
        window->parent = parent;
        window->owner = owner;
        window->thread = GetCurrentThreadId();
        window->style = style & ~WS_VISIBLE;  // ShowWindow below makes it visible
        window->exStyle = exStyle;
        // Each window has its own copy of the procedure, and CallOwnWindow calls this copy rather
        // than the one in the class.
        window->proc = window->windowClass->info.lpfnWndProc;
        window->instance = instance;
        // The extra bytes start as zero, and a negative cbWndExtra counts as none.
        window->extra.assign(static_cast<std::size_t>(std::max(0, window->windowClass->info.cbWndExtra)), 0);
        // For a child window the menu argument carries its id rather than a menu.
        if ((style & WS_CHILD) != 0) window->id = reinterpret_cast<LONG_PTR>(menu);
        window->rect = RECT{x, y, x + width, y + height};
        window->z = table.nextZ++;
        // Only a top-level window gets a surface here; child and message-only windows have a
        // parent set and get none.
        if (parent == nullptr) window->surface = pal::Surface::Make(width, height);
        ++window->windowClass->windows;
        table.windows.push_back(window);
    }
    pal::ListenForOtherProcesses();

    // The members run parent, height, width, y, x, so the sizes and positions stand in reverse of
    // the usual order. The style is the one the caller asked for and may include WS_VISIBLE, which
    // window->style lacks at this point.
    CREATESTRUCTW create{parameter, instance, menu, parent != nullptr ? parent : owner, height,
                         width,     y,        x,    static_cast<LONG>(style),           windowName,
                         className, exStyle};
    const HWND hwnd = window->hwnd;
    // A pointer to a local is enough, because the window belongs to this thread and SendMessageW
    // calls its procedure directly before returning.
    const LPARAM createParam = reinterpret_cast<LPARAM>(&create);
    // A refusal here ends with WM_NCDESTROY alone. WM_DESTROY is not sent, because WM_CREATE never
    // was.
    if (SendMessageW(hwnd, WM_NCCREATE, 0, createParam) == FALSE) {
        SendMessageW(hwnd, WM_NCDESTROY, 0, 0);
        std::lock_guard<std::mutex> guard(table.lock);
        pal::Unlink(table, window);
        return nullptr;
    }
    // The procedure gets a copy, so what it writes there leaves window->rect as it was.
    RECT calc = window->rect;
    SendMessageW(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&calc));
    // From WM_CREATE on, a refusal takes the full path through DestroyWindow, so the procedure
    // gets WM_DESTROY and WM_NCDESTROY. If it has already destroyed the window, that call just
    // fails.
    if (SendMessageW(hwnd, WM_CREATE, 0, createParam) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    if (!IsWindow(hwnd)) return nullptr;  // the procedure destroyed it meanwhile
    RECT client{};
    GetClientRect(hwnd, &client);
    SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, MAKELONG(client.right, client.bottom));
    POINT origin{0, 0};
    // Gives the client origin relative to the parent's client area, or in screen coordinates for
    // top-level and message-only windows.
    MapWindowPoints(hwnd, parent == HWND_MESSAGE ? nullptr : parent, &origin, 1);
    SendMessageW(hwnd, WM_MOVE, 0, MAKELONG(origin.x, origin.y));
    if ((style & WS_VISIBLE) != 0 && parent != HWND_MESSAGE) ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd)
{
    std::shared_ptr<pal::Window> window = pal::LookupWindow(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (window->thread != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    pal::WindowTable& table = pal::Table();
    std::vector<std::shared_ptr<pal::Window>> owned;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        // The flag is tested and set under one lock, so a nested call returns at once and the
        // teardown messages go out a single time.
        if (window->destroying) return TRUE;  // a procedure that destroys itself during WM_DESTROY
        window->destroying = true;
        // Collected first and destroyed after the lock is released, since DestroyWindow runs
        // window procedures and changes this vector.
        for (const auto& w : table.windows)
            if (w->owner == hwnd) owned.push_back(w);
    }
    // As on Windows: owned windows go first, then the window is hidden, then WM_DESTROY.
    for (const auto& w : owned)
        if (w->thread == window->thread) DestroyWindow(w->hwnd);
    if (IsWindowVisible(hwnd) && window->parent != HWND_MESSAGE)
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    pal::ForgetInputWindow(hwnd);
    SendMessageW(hwnd, WM_DESTROY, 0, 0);
    // The children are gathered only after WM_DESTROY, so those the procedure has destroyed or
    // added in the meantime are accounted for.
    std::vector<std::shared_ptr<pal::Window>> children;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        for (const auto& w : table.windows)
            if (w->parent == hwnd) children.push_back(w);
    }
    for (const auto& child : children) {
        // DestroyWindow refuses a window of another thread, so such a child is just dropped from
        // the table and its procedure hears nothing.
        if (child->thread == window->thread) {
            DestroyWindow(child->hwnd);
        } else {
            std::lock_guard<std::mutex> guard(table.lock);
            pal::Unlink(table, child);
        }
    }
    // Sent after the children are gone but before Unlink, since SendMessageW must still find the
    // window. For a parent P with child C the order is WM_DESTROY to P, WM_DESTROY and
    // WM_NCDESTROY to C, then WM_NCDESTROY to P.
    SendMessageW(hwnd, WM_NCDESTROY, 0, 0);
    // Done after the last message, so timers that the procedure starts while handling WM_NCDESTROY
    // are covered too.
    pal::KillWindowTimers(window->thread, hwnd);
    std::lock_guard<std::mutex> guard(table.lock);
    pal::SetPaintPending(window->thread, hwnd, false);
    pal::Unlink(table, window);
    return TRUE;
}

BOOL IsWindow(HWND hwnd)
{
    // Without this test, null would pass for a window of process 0 and go to the remote lookup.
    if (hwnd == nullptr) return FALSE;
    if (!pal::IsOwnProcessWindow(hwnd)) return pal::RemoteWindowThread(hwnd) != 0 ? TRUE : FALSE;
    return pal::OwnWindowThread(hwnd) != 0 ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId)
{
    const DWORD thread = hwnd == nullptr                 ? 0
                         : pal::IsOwnProcessWindow(hwnd) ? pal::OwnWindowThread(hwnd)
                                                         : pal::RemoteWindowThread(hwnd);
    if (thread == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Written only once the thread lookup has shown that the window exists; on failure the
    // caller's variable stays untouched.
    if (processId != nullptr) *processId = pal::WindowProcessId(hwnd);
    return thread;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName)
{
    // A null parent restricts the search to top-level windows, so message-only windows are not
    // found this way.
    return FindWindowExW(nullptr, nullptr, className, windowName);
}

HWND FindWindowExW(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR windowName)
{
    // Declared out here because className may point into it until the search at the end is done.
    std::u16string atomName;
    if (className != nullptr && pal::IsAtom(className)) {
        pal::WindowTable& table = pal::Table();
        std::lock_guard<std::mutex> guard(table.lock);
        // The atom becomes a name, and the search then goes by that name. It can therefore also
        // find windows of other processes or of a class of the same name in another module.
        auto it = std::find_if(table.classes.begin(), table.classes.end(),
                               [&](const auto& c) { return c->atom == reinterpret_cast<ULONG_PTR>(className); });
        if (it == table.classes.end()) return nullptr;
        atomName = (*it)->name;
        className = atomName.c_str();
    }
    std::vector<pal::WindowEntry> candidates;
    if (parent == nullptr || parent == HWND_MESSAGE) {
        const pal::WindowKind kind = parent == nullptr ? pal::WindowKind::TopLevel : pal::WindowKind::MessageOnly;
        // Neither list is fetched under the table lock, which ListOwnWindows takes itself. Own
        // windows come first, so they win over equal matches elsewhere.
        std::vector<pal::WindowEntry> own = pal::ListOwnWindows();
        std::vector<pal::WindowEntry> others = pal::ListRemoteWindows();
        for (auto* list : {&own, &others})
            for (pal::WindowEntry& entry : *list)
                if (entry.kind == kind) candidates.push_back(std::move(entry));
    } else {
        pal::WindowTable& table = pal::Table();
        std::lock_guard<std::mutex> guard(table.lock);
        // Only this process's table is searched, so a parent in another process yields no
        // children.
        for (const auto& w : std::vector<std::shared_ptr<pal::Window>>(table.windows))
            if (w->parent == parent && !w->destroying && pal::FindWindowLocked(table, w->hwnd))
                candidates.push_back({w->hwnd, pal::WindowKind::Child, w->thread, w->windowClass->name, w->name});
    }
    auto it = candidates.begin();
    // The search resumes behind childAfter, so passing each result back in walks through the
    // matches one by one. A handle that is not among the candidates ends the search with null.
    if (childAfter != nullptr) {
        it = std::find_if(candidates.begin(), candidates.end(), [&](const auto& e) { return e.hwnd == childAfter; });
        if (it == candidates.end()) return nullptr;
        ++it;
    }
    for (; it != candidates.end(); ++it)
        if (pal::Matches(*it, className, windowName)) return it->hwnd;
    return nullptr;
}

LRESULT DispatchMessageW(const MSG* msg)
{
    if (msg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A timer set with a callback carries the function in lParam. It is called instead of the
    // window procedure, and also when hwnd is null.
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    // A message posted to a thread rather than a window has no procedure to go to.
    if (msg->hwnd == nullptr) return 0;
    return pal::CallOwnWindow(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

namespace {

// A WM_COPYDATA's data, owned by the message.
struct CopiedData {
    // header.lpData points into bytes, so the two must live and die together.
    COPYDATASTRUCT header{};
    std::vector<BYTE> bytes;
};

// SendMessageW and SendMessageTimeoutW: false when no window took the message in time.
bool Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD milliseconds, LRESULT& result)
{
    // Set first, so every early return leaves 0 as the answer.
    result = 0;
    if (hwnd != nullptr && !pal::IsOwnProcessWindow(hwnd))
        return pal::SendRemoteMessage(hwnd, message, wParam, lParam, milliseconds, result);
    const DWORD thread = hwnd == nullptr ? 0 : pal::OwnWindowThread(hwnd);
    if (thread == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    // On the same thread this is a plain call: nothing is queued and the timeout does not apply.
    if (thread == GetCurrentThreadId()) {
        result = pal::CallOwnWindow(hwnd, message, wParam, lParam);
        return true;
    }
    std::shared_ptr<CopiedData> copied;
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    // With a finite timeout the sender may give up and free its data before the receiver reads it,
    // so the message takes a copy. With INFINITE the sender is still waiting, and its own buffer
    // serves.
    if (message == WM_COPYDATA && milliseconds != INFINITE && data != nullptr) {
        copied = std::make_shared<CopiedData>();
        const auto* from = static_cast<const BYTE*>(data->lpData);
        if (from != nullptr) copied->bytes.assign(from, from + data->cbData);
        // A null data pointer stays null rather than pointing at an empty buffer, and cbData is
        // passed on unchanged.
        copied->header = {data->dwData, data->cbData, from != nullptr ? copied->bytes.data() : nullptr};
        lParam = reinterpret_cast<LPARAM>(&copied->header);
    }
    auto sent = std::make_shared<pal::SentMessage>(hwnd, message, wParam, lParam);
    // Ties the copy's lifetime to the message, so it outlasts this function if the wait times out.
    sent->owned = copied;
    if (!pal::SendToThread(thread, sent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);  // the owner ended meanwhile
        return false;
    }
    // Messages sent to this thread are served during the wait. Otherwise two threads sending to
    // each other would both wait forever.
    if (!pal::WaitServingSentMessages(*sent, milliseconds)) {
        SetLastError(ERROR_TIMEOUT);
        return false;
    }
    std::lock_guard<std::mutex> guard(pal::WaitLock());
    result = sent->result;
    return true;
}

}  // namespace

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    Send(hwnd, message, wParam, lParam, INFINITE, result);
    // A failed send also gives 0, so a caller can tell it from a real answer of 0 only through the
    // last error.
    return result;
}

LRESULT SendMessageTimeoutW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT, UINT timeout,
                            PDWORD_PTR result)
{
    LRESULT answer = 0;
    // The flags parameter is unnamed and has no influence on the wait.
    const bool sent = Send(hwnd, message, wParam, lParam, timeout, answer);
    if (result != nullptr) *result = sent ? static_cast<DWORD_PTR>(answer) : 0;
    return sent ? 1 : 0;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Its data is only good while the sender waits, and a posted message is read after this
    // function has returned.
    if (message == WM_COPYDATA) {
        SetLastError(ERROR_MESSAGE_SYNC_ONLY);
        return FALSE;
    }
    if (hwnd == nullptr) return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
    DWORD error;
    if (!pal::IsOwnProcessWindow(hwnd)) {
        error = pal::PostRemoteMessage(hwnd, message, wParam, lParam);
    } else {
        const DWORD thread = pal::OwnWindowThread(hwnd);
        error = thread == 0 ? ERROR_INVALID_WINDOW_HANDLE
                            : pal::PostToThread(thread, MSG{hwnd, message, wParam, lParam, GetTickCount(), {0, 0}});
        // The thread can end between the lookup and the post. The caller named a window, not a
        // thread, so the error is reported in those terms.
        if (error == ERROR_INVALID_THREAD_ID) error = ERROR_INVALID_WINDOW_HANDLE;
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}
