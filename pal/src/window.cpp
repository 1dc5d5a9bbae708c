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

#include "pal/error.h"
#include "pal/text.h"
#include "pal/thread.h"
#include "pal/time.h"
#include "thread_record.h"
#include "window_internal.h"

namespace pal {
namespace {

struct WindowClass {
    WNDCLASSEXW info;  // lpszClassName and lpszMenuName are not kept
    std::u16string name;
    ATOM atom;
    int windows = 0;
};

struct Window {
    HWND hwnd;
    std::shared_ptr<WindowClass> windowClass;
    std::u16string name;
    HWND parent;  // null, HWND_MESSAGE or a window of this process
    DWORD thread;
    DWORD style;
    DWORD exStyle;
    bool destroying = false;
};

struct WindowTable {
    std::mutex lock;
    std::vector<std::shared_ptr<WindowClass>> classes;
    std::vector<std::shared_ptr<Window>> windows;  // in creation order
    ATOM nextAtom = 0xC000;
    DWORD nextNumber = 0;
};

WindowTable& Table()
{
    static auto* table = new WindowTable;  // never destroyed: windows may be used during exit
    return *table;
}

DWORD OwnProcessId()
{
    static const DWORD id = static_cast<DWORD>(getpid());
    return id;
}

// Under the table lock: the next window number, from a random start so that a new process
// that inherits an old process id does not inherit its window handles.
HWND NewHwnd(WindowTable& table)
{
    if (table.nextNumber == 0) table.nextNumber = std::random_device{}() | 1;
    DWORD number = table.nextNumber++;
    if (number == 0) number = table.nextNumber++;
    return reinterpret_cast<HWND>((static_cast<ULONG_PTR>(OwnProcessId()) << 32) | number);
}

bool IsAtom(LPCWSTR name) { return reinterpret_cast<ULONG_PTR>(name) <= 0xFFFF; }

bool SameName(const std::u16string& a, LPCWSTR b) { return CompareNoCase(a.data(), a.size(), b, wcslen(b)) == 0; }

// Under the table lock: the class of that name (or atom) and module; with orGlobal, a
// CS_GLOBALCLASS class of that name when the module has none.
std::shared_ptr<WindowClass> FindClass(WindowTable& table, LPCWSTR name, HINSTANCE instance, bool orGlobal)
{
    auto matches = [&](const std::shared_ptr<WindowClass>& c) {
        return IsAtom(name) ? c->atom == reinterpret_cast<ULONG_PTR>(name) : SameName(c->name, name);
    };
    for (const auto& c : table.classes)
        if (matches(c) && c->info.hInstance == instance) return c;
    if (orGlobal)
        for (const auto& c : table.classes)
            if (matches(c) && (c->info.style & CS_GLOBALCLASS) != 0) return c;
    return nullptr;
}

bool OwnerRunning(DWORD thread)
{
    std::lock_guard<std::mutex> guard(WaitLock());
    return ThreadRunning(thread);
}

// Under the table lock: drops a window without messages.
void Unlink(WindowTable& table, const std::shared_ptr<Window>& window)
{
    auto it = std::find(table.windows.begin(), table.windows.end(), window);
    if (it == table.windows.end()) return;
    --window->windowClass->windows;
    table.windows.erase(it);
}

// Under the table lock: the live window, or null.
std::shared_ptr<Window> FindWindowLocked(WindowTable& table, HWND hwnd)
{
    auto it = std::find_if(table.windows.begin(), table.windows.end(),
                           [&](const std::shared_ptr<Window>& w) { return w->hwnd == hwnd; });
    if (it == table.windows.end()) return nullptr;
    std::shared_ptr<Window> window = *it;
    if (!OwnerRunning(window->thread)) {
        Unlink(table, window);
        return nullptr;
    }
    return window;
}

std::shared_ptr<Window> Lookup(HWND hwnd)
{
    WindowTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    return FindWindowLocked(table, hwnd);
}

WindowKind KindOf(const Window& window)
{
    if (window.parent == nullptr) return WindowKind::TopLevel;
    return window.parent == HWND_MESSAGE ? WindowKind::MessageOnly : WindowKind::Child;
}

bool Matches(const WindowEntry& entry, LPCWSTR className, LPCWSTR windowName)
{
    return (className == nullptr || SameName(entry.className, className)) &&
           (windowName == nullptr || SameName(entry.windowName, windowName));
}

}  // namespace

DWORD WindowProcessId(HWND hwnd) { return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(hwnd) >> 32); }

bool IsOwnProcessWindow(HWND hwnd) { return WindowProcessId(hwnd) == OwnProcessId(); }

LRESULT CallOwnWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<Window> window = Lookup(hwnd);
    if (!window || window->thread != GetCurrentThreadId()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return window->windowClass->info.lpfnWndProc(hwnd, message, wParam, lParam);
}

std::vector<WindowEntry> ListOwnWindows()
{
    WindowTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    std::vector<WindowEntry> entries;
    for (const auto& w : std::vector<std::shared_ptr<Window>>(table.windows)) {
        if (KindOf(*w) == WindowKind::Child || w->destroying || !FindWindowLocked(table, w->hwnd)) continue;
        entries.push_back({w->hwnd, KindOf(*w), w->thread, w->windowClass->name, w->name});
    }
    return entries;
}

DWORD OwnWindowThread(HWND hwnd)
{
    std::shared_ptr<Window> window = Lookup(hwnd);
    return window ? window->thread : 0;
}

}  // namespace pal

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass)
{
    if (windowClass == nullptr || windowClass->cbSize != sizeof(WNDCLASSEXW) || windowClass->lpfnWndProc == nullptr ||
        windowClass->lpszClassName == nullptr || pal::IsAtom(windowClass->lpszClassName) ||
        windowClass->lpszClassName[0] == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    pal::WindowTable& table = pal::Table();
    std::lock_guard<std::mutex> guard(table.lock);
    if (pal::FindClass(table, windowClass->lpszClassName, windowClass->hInstance, false)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto entry = std::make_shared<pal::WindowClass>();
    entry->info = *windowClass;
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
    std::shared_ptr<pal::WindowClass> entry = pal::FindClass(table, className, instance, false);
    if (!entry) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // Windows of ended threads still count until they are dropped.
    for (const auto& w : std::vector<std::shared_ptr<pal::Window>>(table.windows))
        if (w->windowClass == entry) pal::FindWindowLocked(table, w->hwnd);
    if (entry->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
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
    windowClass->lpszClassName = className;
    return static_cast<BOOL>(entry->atom);
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter)
{
    if (className == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (parent == nullptr && (style & WS_CHILD) != 0) {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
    }
    if (parent != nullptr && parent != HWND_MESSAGE && pal::OwnWindowThread(parent) == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);  // also a window of another process
        return nullptr;
    }
    pal::EnsureOwnQueue();
    auto window = std::make_shared<pal::Window>();
    pal::WindowTable& table = pal::Table();
    {
        std::lock_guard<std::mutex> guard(table.lock);
        window->windowClass = pal::FindClass(table, className, instance, true);
        if (!window->windowClass) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        window->hwnd = pal::NewHwnd(table);
        window->name = windowName != nullptr ? windowName : u"";
        window->parent = parent;
        window->thread = GetCurrentThreadId();
        window->style = style;
        window->exStyle = exStyle;
        ++window->windowClass->windows;
        table.windows.push_back(window);
    }
    pal::ListenForOtherProcesses();

    CREATESTRUCTW create{parameter,  instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
                         windowName, className, exStyle};
    const HWND hwnd = window->hwnd;
    const LPARAM createParam = reinterpret_cast<LPARAM>(&create);
    if (SendMessageW(hwnd, WM_NCCREATE, 0, createParam) == FALSE) {
        SendMessageW(hwnd, WM_NCDESTROY, 0, 0);
        std::lock_guard<std::mutex> guard(table.lock);
        pal::Unlink(table, window);
        return nullptr;
    }
    if (SendMessageW(hwnd, WM_CREATE, 0, createParam) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd)
{
    std::shared_ptr<pal::Window> window = pal::Lookup(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (window->thread != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    pal::WindowTable& table = pal::Table();
    {
        std::lock_guard<std::mutex> guard(table.lock);
        if (window->destroying) return TRUE;  // a procedure that destroys itself during WM_DESTROY
        window->destroying = true;
    }
    SendMessageW(hwnd, WM_DESTROY, 0, 0);
    std::vector<std::shared_ptr<pal::Window>> children;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        for (const auto& w : table.windows)
            if (w->parent == hwnd) children.push_back(w);
    }
    for (const auto& child : children) {
        if (child->thread == window->thread) {
            DestroyWindow(child->hwnd);
        } else {
            std::lock_guard<std::mutex> guard(table.lock);
            pal::Unlink(table, child);
        }
    }
    SendMessageW(hwnd, WM_NCDESTROY, 0, 0);
    std::lock_guard<std::mutex> guard(table.lock);
    pal::Unlink(table, window);
    return TRUE;
}

BOOL IsWindow(HWND hwnd)
{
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
    if (processId != nullptr) *processId = pal::WindowProcessId(hwnd);
    return thread;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName)
{
    return FindWindowExW(nullptr, nullptr, className, windowName);
}

HWND FindWindowExW(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR windowName)
{
    std::u16string atomName;
    if (className != nullptr && pal::IsAtom(className)) {
        pal::WindowTable& table = pal::Table();
        std::lock_guard<std::mutex> guard(table.lock);
        auto it = std::find_if(table.classes.begin(), table.classes.end(),
                               [&](const auto& c) { return c->atom == reinterpret_cast<ULONG_PTR>(className); });
        if (it == table.classes.end()) return nullptr;
        atomName = (*it)->name;
        className = atomName.c_str();
    }
    std::vector<pal::WindowEntry> candidates;
    if (parent == nullptr || parent == HWND_MESSAGE) {
        const pal::WindowKind kind = parent == nullptr ? pal::WindowKind::TopLevel : pal::WindowKind::MessageOnly;
        std::vector<pal::WindowEntry> own = pal::ListOwnWindows();
        std::vector<pal::WindowEntry> others = pal::ListRemoteWindows();
        for (auto* list : {&own, &others})
            for (pal::WindowEntry& entry : *list)
                if (entry.kind == kind) candidates.push_back(std::move(entry));
    } else {
        pal::WindowTable& table = pal::Table();
        std::lock_guard<std::mutex> guard(table.lock);
        for (const auto& w : std::vector<std::shared_ptr<pal::Window>>(table.windows))
            if (w->parent == parent && !w->destroying && pal::FindWindowLocked(table, w->hwnd))
                candidates.push_back({w->hwnd, pal::WindowKind::Child, w->thread, w->windowClass->name, w->name});
    }
    auto it = candidates.begin();
    if (childAfter != nullptr) {
        it = std::find_if(candidates.begin(), candidates.end(), [&](const auto& e) { return e.hwnd == childAfter; });
        if (it == candidates.end()) return nullptr;
        ++it;
    }
    for (; it != candidates.end(); ++it)
        if (pal::Matches(*it, className, windowName)) return it->hwnd;
    return nullptr;
}

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM, LPARAM)
{
    switch (message) {
        case WM_NCCREATE:
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        default:
            return 0;
    }
}

LRESULT DispatchMessageW(const MSG* msg)
{
    if (msg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    if (msg->hwnd == nullptr) return 0;
    return pal::CallOwnWindow(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (hwnd != nullptr && !pal::IsOwnProcessWindow(hwnd)) return pal::SendRemoteMessage(hwnd, message, wParam, lParam);
    const DWORD thread = hwnd == nullptr ? 0 : pal::OwnWindowThread(hwnd);
    if (thread == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (thread == GetCurrentThreadId()) return pal::CallOwnWindow(hwnd, message, wParam, lParam);
    auto sent = std::make_shared<pal::SentMessage>(hwnd, message, wParam, lParam);
    if (!pal::SendToThread(thread, sent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);  // the owner ended meanwhile
        return 0;
    }
    pal::WaitServingSentMessages(*sent);
    std::lock_guard<std::mutex> guard(pal::WaitLock());
    return sent->result;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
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
        if (error == ERROR_INVALID_THREAD_ID) error = ERROR_INVALID_WINDOW_HANDLE;
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}
