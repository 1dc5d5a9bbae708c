// What the window functions (window.cpp), the thread queues (message_queue.cpp) and the
// transport to other processes (window_remote.cpp) share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel_object.h"
#include "pal/window.h"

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
};

// message_queue.cpp

// Makes sure the calling thread has its queue (a thread that owns windows needs one).
void EnsureOwnQueue();
// Posts into the queue of a running thread: ERROR_SUCCESS, ERROR_INVALID_THREAD_ID when it
// has no queue, ERROR_NOT_ENOUGH_QUOTA when the queue is full.
DWORD PostToThread(DWORD threadId, const MSG& msg);
// Queues a sent message with a running thread; false when that thread has no queue.
bool SendToThread(DWORD threadId, const std::shared_ptr<SentMessage>& sent);
// Waits until done is signalled, running meanwhile the messages that other threads send to
// the calling thread's windows.
void WaitServingSentMessages(Waitable& done);
// Under WaitLock(): a running thread of that id exists.
bool ThreadRunning(DWORD threadId);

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

// Makes this process reachable by the other processes of the root (once, at its first window).
void ListenForOtherProcesses();
// The owner thread of a window of another process, or 0 when it is none (also when that
// process has ended).
DWORD RemoteWindowThread(HWND hwnd);
// The top-level and message-only windows of every other process of the root, by process id.
std::vector<WindowEntry> ListRemoteWindows();
// SendMessageW to a window of another process; the caller serves its own sent messages
// while it waits.
LRESULT SendRemoteMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// PostMessageW to a window of another process: ERROR_SUCCESS or the error.
DWORD PostRemoteMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace pal
