// Timers are thread timers of the user-interface thread, whose WM_TIMER carries the TIMERPROC
// below; posted callbacks travel as messages of a message-only window of that thread.
#include "tessel/zvtimer.h"

#include <map>
#include <vector>

#include "pal/error.h"
#include "pal/message.h"
#include "pal/thread.h"
#include "pal/window.h"

namespace {

constexpr UINT kAsyncMessage = WM_APP + 1;
constexpr WCHAR kWindowClass[] = u"ZvTimerAsyncWindow";

struct Armed {
    IZvTimerCallback* callback;  // one reference while armed
    UINT_PTR id;
    UINT_PTR timer;  // the thread timer's id
    bool once;
};

struct Posted {
    IZvTimerCallback* callback;  // one reference while posted
    UINT_PTR id;
};

// Guards everything below; never held while a callback runs.
std::mutex g_lock;
DWORD g_thread = 0;
HWND g_window = nullptr;
std::vector<Armed> g_armed;
// Posted callbacks by sequence number (the message's wParam), so that a message that outlives
// its entry (dropped by Uninitialize) finds nothing.
std::map<WPARAM, Posted> g_posted;
WPARAM g_nextPost = 1;

void RunAndRelease(IZvTimerCallback* callback, UINT_PTR id)
{
    callback->OnTimer(id);
    callback->Release();
}

void OnThreadTimer(HWND, UINT, UINT_PTR timer, DWORD)
{
    IZvTimerCallback* callback = nullptr;
    UINT_PTR id = 0;
    {
        std::lock_guard lock(g_lock);
        for (auto it = g_armed.begin(); it != g_armed.end(); ++it) {
            if (it->timer != timer) continue;
            callback = it->callback;
            id = it->id;
            if (it->once) {
                KillTimer(nullptr, timer);
                g_armed.erase(it);  // the entry's reference passes to this call
            } else {
                callback->AddRef();
            }
            break;
        }
    }
    if (callback != nullptr) RunAndRelease(callback, id);
}

LRESULT AsyncWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != kAsyncMessage) return DefWindowProcW(hwnd, message, wParam, lParam);
    Posted posted{};
    {
        std::lock_guard lock(g_lock);
        auto it = g_posted.find(wParam);
        if (it == g_posted.end()) return 0;
        posted = it->second;
        g_posted.erase(it);
    }
    RunAndRelease(posted.callback, posted.id);
    return 0;
}

HRESULT Arm(UINT ms, IZvTimerCallback* callback, UINT_PTR id, bool once)
{
    if (callback == nullptr) return E_INVALIDARG;
    std::lock_guard lock(g_lock);
    if (g_thread == 0 || g_thread != GetCurrentThreadId()) return RPC_E_WRONG_THREAD;
    for (Armed& a : g_armed) {
        if (a.callback != callback || a.id != id) continue;
        // The same thread timer again: SetTimer restarts it with the new period.
        if (SetTimer(nullptr, a.timer, ms, OnThreadTimer) == 0) return HRESULT_FROM_WIN32(GetLastError());
        a.once = once;
        return S_OK;
    }
    const UINT_PTR timer = SetTimer(nullptr, 0, ms, OnThreadTimer);
    if (timer == 0) return HRESULT_FROM_WIN32(GetLastError());
    callback->AddRef();
    g_armed.push_back({callback, id, timer, once});
    return S_OK;
}

}  // namespace

HRESULT ZvTimer::Initialize()
{
    std::lock_guard lock(g_lock);
    if (g_thread != 0) return g_thread == GetCurrentThreadId() ? S_FALSE : RPC_E_WRONG_THREAD;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = AsyncWindowProc;
    windowClass.lpszClassName = kWindowClass;
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return HRESULT_FROM_WIN32(GetLastError());
    g_window = CreateWindowExW(0, kWindowClass, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (g_window == nullptr) return HRESULT_FROM_WIN32(GetLastError());
    g_thread = GetCurrentThreadId();
    return S_OK;
}

void ZvTimer::Uninitialize()
{
    std::vector<IZvTimerCallback*> released;
    HWND window = nullptr;
    {
        std::lock_guard lock(g_lock);
        if (g_thread != GetCurrentThreadId()) return;
        for (const Armed& a : g_armed) {
            KillTimer(nullptr, a.timer);
            released.push_back(a.callback);
        }
        for (const auto& [sequence, posted] : g_posted)
            released.push_back(posted.callback);
        g_armed.clear();
        g_posted.clear();
        window = g_window;
        g_window = nullptr;
        g_thread = 0;
    }
    DestroyWindow(window);
    for (IZvTimerCallback* callback : released)
        callback->Release();
}

HRESULT ZvTimer::SetInterval(UINT ms, IZvTimerCallback* callback, UINT_PTR id) { return Arm(ms, callback, id, false); }

HRESULT ZvTimer::SetTimeout(UINT ms, IZvTimerCallback* callback, UINT_PTR id) { return Arm(ms, callback, id, true); }

HRESULT ZvTimer::EraseTimerCallback(IZvTimerCallback* callback, UINT_PTR id)
{
    IZvTimerCallback* released = nullptr;
    {
        std::lock_guard lock(g_lock);
        if (g_thread == 0 || g_thread != GetCurrentThreadId()) return RPC_E_WRONG_THREAD;
        for (auto it = g_armed.begin(); it != g_armed.end(); ++it) {
            if (it->callback != callback || it->id != id) continue;
            KillTimer(nullptr, it->timer);
            released = it->callback;
            g_armed.erase(it);
            break;
        }
    }
    if (released == nullptr) return S_FALSE;
    released->Release();
    return S_OK;
}

HRESULT ZvTimer::SetAsyncCallback(IZvTimerCallback* callback, UINT_PTR id)
{
    if (callback == nullptr) return E_INVALIDARG;
    std::lock_guard lock(g_lock);
    if (g_window == nullptr) return E_UNEXPECTED;
    const WPARAM sequence = g_nextPost++;
    if (!PostMessageW(g_window, kAsyncMessage, sequence, 0)) return E_FAIL;
    callback->AddRef();
    g_posted[sequence] = {callback, id};
    return S_OK;
}
