// What the window functions (window.cpp), the thread queues (message_queue.cpp) and the
// transport to other processes (window_remote.cpp) share.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kernel_object.h"
#include "pal/window.h"
#include "region.h"

namespace pal {

// A message sent to a window of another thread: queued with the owner, run by it, and
// signalled once its result is in. Its fields are read and written under WaitLock().
struct SentMessage : Waitable {
    SentMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
        : hwnd(hwnd), message(message), wParam(wParam), lParam(lParam)
    {
    }
    bool IsSignalled(DWORD) override { return done; }
    bool Acquire(DWORD) override { return false; }

    const HWND hwnd;
    const UINT message;
    const WPARAM wParam;
    const LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
    // What lParam points to when it is a copy the message owns (WM_COPYDATA sent with a time
    // limit, which the window may still read after its sender gave up).
    std::shared_ptr<const void> owned;
};

// The layer's own messages (below WM_USER, in the range Windows keeps for itself). They
// carry pointers, so they never cross processes.
inline constexpr UINT kRunOnOwnerMessage = 0x03FC;   // lParam: std::function<void()>*
inline constexpr UINT kInputMarkerMessage = 0x03FD;  // lParam: InputMarker*, never returned to a reader
inline bool IsLayerMessage(UINT message) { return message == kRunOnOwnerMessage || message == kInputMarkerMessage; }

// Posted behind input: signalled when the receiving thread reads past it, that is once it
// has handled everything posted before (test input waits for it).
struct InputMarker : Waitable {
    bool IsSignalled(DWORD) override { return done; }
    bool Acquire(DWORD) override { return false; }
    bool done = false;  // under WaitLock()
};

struct WindowClass {
    WNDCLASSEXW info;  // lpszClassName and lpszMenuName are not kept
    std::u16string name;
    ATOM atom;
    int windows = 0;
};

struct Surface;

// A window of this process. Fields are read and written under the table lock.
struct Window {
    HWND hwnd;
    std::shared_ptr<WindowClass> windowClass;
    std::u16string name;
    HWND parent;           // null, HWND_MESSAGE or a window of this process
    HWND owner = nullptr;  // for top-level windows
    DWORD thread;
    DWORD style;
    DWORD exStyle;
    bool destroying = false;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    LONG_PTR userData = 0;
    LONG_PTR id = 0;
    std::vector<BYTE> extra;  // cbWndExtra bytes
    RECT rect{};              // in the parent's client coordinates; screen for top-level windows
    long long z = 0;          // among siblings, higher is nearer the top
    Region update;            // client coordinates
    bool erase = false;
    bool frameDirty = false;
    std::optional<Region> windowRegion;  // window coordinates
    std::optional<DWORD> colourKey;      // a layered window's pixel value that is not drawn
    std::shared_ptr<Surface> surface;    // top-level windows only
    HICON smallIcon = nullptr;           // WM_SETICON's, not owned
    HICON bigIcon = nullptr;
};

struct WindowTable {
    std::mutex lock;
    std::vector<std::shared_ptr<WindowClass>> classes;
    std::vector<std::shared_ptr<Window>> windows;  // in creation order
    ATOM nextAtom = 0xC000;
    DWORD nextNumber = 0;
    long long nextZ = 1;
    long long lowestZ = 0;
};
WindowTable& Table();
// The live window of this process, or null.
std::shared_ptr<Window> LookupWindow(HWND hwnd);
// The same, setting ERROR_INVALID_WINDOW_HANDLE when there is none.
std::shared_ptr<Window> LookupWindowOrFail(HWND hwnd);
// Under the table lock.
std::shared_ptr<Window> FindWindowLocked(WindowTable& table, HWND hwnd);

// window_tree.cpp, under the table lock unless said otherwise.

// The frame's widths for a style: left, top, right, bottom.
RECT FrameInsets(DWORD style, DWORD exStyle);
// The top-level window a window belongs to (itself for a top-level window).
std::shared_ptr<Window> RootOf(WindowTable& table, const std::shared_ptr<Window>& window);
// Where the window's client (or whole window) starts in its top-level window's surface.
POINT SurfaceOrigin(WindowTable& table, const Window& window, bool client);
// Where the window (client or whole) shows in its top-level surface: clipped by its parents,
// their regions and its own, without its visible children and higher siblings.
Region VisibleRegion(WindowTable& table, const Window& window, bool client);
// The window and all its parents are visible.
bool VisibleLocked(WindowTable& table, const Window& window);
// The visible children of a parent (null: the top-level windows), top of the z-order first.
std::vector<std::shared_ptr<Window>> ChildrenTopFirst(WindowTable& table, HWND parent);
// Adds to the update region (client coordinates) of the window and of its children.
void InvalidateLocked(WindowTable& table, Window& window, const Region& area, bool erase, bool frame);
// Runs fn on the window's owner thread (at once when that is the caller) and waits for it.
void RunOnOwner(HWND hwnd, const std::function<void()>& fn);

// display.cpp: a request of another process (SendLayerRequest), served here.
LRESULT ServeLayerRequest(const std::vector<BYTE>& data);
// About a window of another process: GWL_STYLE, GWL_EXSTYLE, 0 for IsWindowVisible, 1 for
// GetWindowRect (four 16-bit values, left first). False when it could not be asked.
bool RemoteWindowInfo(HWND hwnd, int what, LRESULT& answer);

// input.cpp
// Under the table lock's absence: the window is going away; it drops out of focus, capture,
// activation and mouse tracking.
void ForgetInputWindow(HWND hwnd);
// Begins moving (edge 0) or sizing (WMSZ edge 1-8) of a window by the mouse.
void BeginMouseTracking(HWND hwnd, int edge);
// Runs the calling thread's keyboard hooks on a key message it reads; true when a hook
// swallowed it.
bool RunKeyboardHooks(const MSG& msg);

// message_queue.cpp

// Makes sure the calling thread has its queue (a thread that owns windows needs one).
void EnsureOwnQueue();
// Posts into the queue of a running thread: ERROR_SUCCESS, ERROR_INVALID_THREAD_ID when it
// has no queue, ERROR_NOT_ENOUGH_QUOTA when the queue is full.
DWORD PostToThread(DWORD threadId, const MSG& msg);
// Queues a sent message with a running thread; false when that thread has no queue.
bool SendToThread(DWORD threadId, const std::shared_ptr<SentMessage>& sent);
// Waits until done is signalled, at most milliseconds, running meanwhile the messages that
// other threads send to the calling thread's windows; false when the time ran out.
bool WaitServingSentMessages(Waitable& done, DWORD milliseconds = INFINITE);
// Under WaitLock(): a running thread of that id exists.
bool ThreadRunning(DWORD threadId);
// Puts the window into or out of its thread's windows that need WM_PAINT.
void SetPaintPending(DWORD threadId, HWND hwnd, bool pending);
// Drops the window timers (and the hover timer) of a window.
void KillWindowTimers(DWORD threadId, HWND hwnd);
// A one-shot timer posting WM_MOUSEHOVER (lParam as given) to the window after milliseconds;
// one per window, replaced by the next, removed with milliseconds INFINITE.
void SetHoverTimer(DWORD threadId, HWND hwnd, DWORD milliseconds, WPARAM wParam, LPARAM lParam);
// Posts a message with an input marker behind it and waits until the thread has read past
// the marker (a caller on that thread runs its own messages meanwhile); false when the
// thread has no queue. Waits at most timeout milliseconds.
bool PostInputAndWait(DWORD threadId, const MSG& msg, DWORD timeout);

// window.cpp

// On the owner thread: runs the procedure of a window of the calling thread; 0 (and
// ERROR_INVALID_WINDOW_HANDLE) when hwnd is no longer one.
LRESULT CallOwnWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// What FindWindowExW compares, for windows of this process and of others.
enum class WindowKind : std::uint8_t { TopLevel = 0, MessageOnly = 1, Child = 2 };
struct WindowEntry {
    HWND hwnd;
    WindowKind kind;
    DWORD threadId;
    std::u16string className;
    std::u16string windowName;
};
// The live windows of this process that are top-level or message-only, in creation order.
std::vector<WindowEntry> ListOwnWindows();
// The owner thread of a live window of this process, or 0.
DWORD OwnWindowThread(HWND hwnd);

// The process id an HWND names, and whether it is this process.
DWORD WindowProcessId(HWND hwnd);
bool IsOwnProcessWindow(HWND hwnd);

// window_remote.cpp: the windows of other processes of the root.

// A request of the layer (display.cpp) to the process of hwnd; its answer.
LRESULT SendLayerRequest(HWND hwnd, const std::vector<BYTE>& data);

// Makes this process reachable by the other processes of the root (once, at its first window).
void ListenForOtherProcesses();
// The owner thread of a window of another process, or 0 when it is none (also when that
// process has ended).
DWORD RemoteWindowThread(HWND hwnd);
// The top-level and message-only windows of every other process of the root, by process id.
std::vector<WindowEntry> ListRemoteWindows();
// SendMessageW to a window of another process; the caller serves its own sent messages
// while it waits, at most milliseconds: false (ERROR_TIMEOUT) when the time ran out.
bool SendRemoteMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD milliseconds, LRESULT& result);
// PostMessageW to a window of another process: ERROR_SUCCESS or the error.
DWORD PostRemoteMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace pal
