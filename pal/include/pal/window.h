// Windows: classes, window procedures, message-only windows and messages sent and posted to
// windows, within a thread, across threads and across the processes of one machine root.
//
// Windows are headless. A window belongs to the thread that created it; its procedure runs
// only on that thread: for a message sent from another thread while the owner reads its
// queue (GetMessageW, PeekMessageW) or waits in SendMessageW itself, so two threads that send
// to each other's windows do not deadlock. A window lives until DestroyWindow or until its
// thread ends (then without further messages, as on Windows).
//
// An HWND names its process: the high half is the process id, the low half a number that the
// process draws from a random start, so a window of a process that has ended is no longer a
// window, also when its process id has been given to a new process. Windows of other
// processes of the root are reached through that process's socket in the root (see
// window_remote.cpp); only plain-valued messages and WM_COPYDATA (whose data is carried
// across) travel that way.
#pragma once

#include "pal/message.h"

using ATOM = WORD;
using WNDPROC = LRESULT (*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HMENU__;
using HMENU = HMENU__*;

struct WNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
};

// lParam of WM_NCCREATE and WM_CREATE.
struct CREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};

// lParam of WM_COPYDATA; wParam is the sending window.
struct COPYDATASTRUCT {
    ULONG_PTR dwData;
    DWORD cbData;
    PVOID lpData;
};
using PCOPYDATASTRUCT = COPYDATASTRUCT*;

// The parent that makes a window message-only: never top-level, found only by FindWindowExW
// with this parent.
inline const HWND HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-3));

inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_COPYDATA = 0x004A;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;

inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;

inline constexpr UINT CS_GLOBALCLASS = 0x4000;

// A class name given as an atom.
inline LPCWSTR MAKEINTATOM(ATOM atom) { return reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(atom)); }

// As on Windows: the name (case-insensitive) and module name one class; a second registration
// fails with ERROR_CLASS_ALREADY_EXISTS. Returns the class atom.
ATOM RegisterClassExW(const WNDCLASSEXW* windowClass);
// As on Windows: ERROR_CLASS_DOES_NOT_EXIST, or ERROR_CLASS_HAS_WINDOWS while windows of it
// exist.
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
// As on Windows: the class as registered, lpszClassName pointing at the caller's name.
BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR className, WNDCLASSEXW* windowClass);

// As on Windows: the class of that module, else a CS_GLOBALCLASS class of that name
// (ERROR_CANNOT_FIND_WND_CLASS); sends WM_NCCREATE and WM_CREATE, and fails when the first
// answers FALSE or the second -1. The parent is null (top-level), HWND_MESSAGE, or a window
// of this process. Differs from Windows: positions and sizes are kept for later and nothing
// is drawn.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter);
// As on Windows: only the owner thread may destroy a window (ERROR_ACCESS_DENIED); sends
// WM_DESTROY, destroys the window's children, then sends WM_NCDESTROY.
BOOL DestroyWindow(HWND hwnd);
// As on Windows, for windows of this and of other processes of the root.
BOOL IsWindow(HWND hwnd);
// As on Windows: the owner thread's id, and the process id when processId is not null; 0
// for a handle that is no window.
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId);

// As on Windows: top-level windows of every process of the root, by class and window name
// (each compared without case; null matches any).
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);
// As on Windows: the next window after childAfter (null: the first) among the children of
// parent, the top-level windows (parent null) or the message-only windows (HWND_MESSAGE);
// for null and HWND_MESSAGE those of this process come first, then those of the other
// processes of the root in the order of their process ids.
HWND FindWindowExW(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR windowName);

// As on Windows: WM_CLOSE destroys the window, WM_NCCREATE answers TRUE, everything else 0.
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// As on Windows: runs the procedure of the message's window, which must belong to the calling
// thread; a WM_TIMER with a TIMERPROC in lParam calls that instead. Returns what it returns.
LRESULT DispatchMessageW(const MSG* msg);

// As on Windows: runs the window's procedure and returns its result. A window of the calling
// thread runs at once; for one of another thread the caller waits until that thread has run
// it, serving messages sent to its own windows meanwhile; a window of another process gets
// the message through that process (WM_COPYDATA with a copy of its data; other messages
// with wParam and lParam as values). 0 with ERROR_INVALID_WINDOW_HANDLE for no window.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// As on Windows: into the queue of the window's thread, also of another process (hwnd null:
// the calling thread's queue). WM_COPYDATA fails with ERROR_MESSAGE_SYNC_ONLY.
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
