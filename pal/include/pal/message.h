// Thread message queues and the timers delivered through them.
//
// A thread gets its queue on its first PeekMessageW, GetMessageW, MsgWaitForMultipleObjects,
// SetTimer or PostQuitMessage, as on Windows; until then posts to it fail. The queue holds at
// most pal::kPostedMessageLimit posted messages. Messages come out in this order: posted messages
// first in, first out (input messages among them, in the order they came); then the quit
// message of PostQuitMessage; then WM_PAINT of a window whose update region is not empty; then
// WM_TIMER of a due timer (or WM_MOUSEHOVER of a due hover).
// Messages that other threads send to the thread's windows (pal/window.h) are run during
// every read, before it looks at posted ones. An hwnd filter is null (all messages), (HWND)-1
// (thread messages only) or a window of this process (its messages only; differs from
// Windows: not those of its children); anything else fails with ERROR_INVALID_WINDOW_HANDLE.
#pragma once

#include "pal/types.h"

struct MSG {
    HWND hwnd;  // null for thread messages
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;  // GetTickCount() when it was posted
    POINT pt;    // the cursor's screen position for input messages, else (0, 0)
};
using LPMSG = MSG*;

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;

inline constexpr DWORD QS_POSTMESSAGE = 0x0008;
inline constexpr DWORD QS_TIMER = 0x0010;
inline constexpr DWORD QS_PAINT = 0x0020;
inline constexpr DWORD QS_SENDMESSAGE = 0x0040;
inline constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
inline constexpr DWORD QS_ALLEVENTS = 0x04BF;
inline constexpr DWORD QS_ALLINPUT = 0x04FF;

namespace pal {
// Windows' default limit of posted messages per queue.
inline constexpr std::size_t kPostedMessageLimit = 10000;
}  // namespace pal

inline constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
inline constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

using TIMERPROC = void (*)(HWND hwnd, UINT message, UINT_PTR id, DWORD time);

// As on Windows: fails with ERROR_INVALID_THREAD_ID for an id that is no running thread or a
// thread without a queue, and with ERROR_NOT_ENOUGH_QUOTA when its queue is full.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);

// As on Windows: waits for a message in [filterMin, filterMax] (both 0: any), removes it and
// returns nonzero; returns 0 for WM_QUIT, which passes every filter; -1 for a bad hwnd.
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);

// As on Windows: the first message that passes the filter, removed with PM_REMOVE and left
// in place with PM_NOREMOVE (a timer stays due); FALSE when there is none.
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);

// As on Windows: WM_QUIT with the code comes out once no posted message is left.
void PostQuitMessage(int exitCode);

// Waits as WaitForMultipleObjects does, with the calling thread's queue as object number
// count: WAIT_OBJECT_0 + count when the queue holds a message of a kind in wakeMask (QS_*).
// Differs from Windows: any unread message counts, also one an earlier PeekMessageW already
// saw (Windows counts only new ones unless MWMO_INPUTAVAILABLE is given), so a loop cannot
// sleep on a message it has not taken.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask);

// A thread timer (hwnd null): posts WM_TIMER (wParam the id, lParam the proc) to the calling
// thread's queue every elapse milliseconds (clamped to [USER_TIMER_MINIMUM,
// USER_TIMER_MAXIMUM]). As on Windows, an id that names a timer of this thread resets that
// timer; any other id is ignored and a new one returned. WM_TIMER is made when the queue is
// read and the timer is due, so at most one is pending per timer; the next period counts
// from then. A window timer (hwnd a window of the calling thread) keeps the caller's id and
// posts WM_TIMER to the window; another thread's window fails with ERROR_ACCESS_DENIED.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
// Stops a thread or window timer of the calling thread; FALSE with ERROR_INVALID_PARAMETER
// when it has no timer of that id.
BOOL KillTimer(HWND hwnd, UINT_PTR id);
