// Threads: creation, ids, exit codes and termination.
#pragma once

#include "pal/types.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

inline constexpr DWORD STILL_ACTIVE = 259;
// The code RaiseException takes as "name this thread" for an attached debugger; its arguments
// are {0x1000, the name (narrow, ANSI code page), the thread id or 0xFFFFFFFF for the caller, 0}.
inline constexpr DWORD MS_VC_EXCEPTION = 0x406D1388;

// Starts a thread running start(parameter); its handle is signalled when it ends, and the id
// goes to *threadId when that is not null. Differs from Windows: the stack size is the
// system's default (Windows only commits the given size), and creation flags other than 0
// (CREATE_SUSPENDED) fail with ERROR_INVALID_PARAMETER.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId);

// As on Windows: nonzero, unique while the process runs, also for threads the layer did not
// start (the main thread, std::thread).
DWORD GetCurrentThreadId();
// The id of the thread a handle names; 0 with ERROR_INVALID_HANDLE for any other handle.
DWORD GetThreadId(HANDLE thread);

// STILL_ACTIVE while the thread runs, then the value it returned or gave TerminateThread.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);

// There is no safe way to kill a thread on POSIX, so this differs from Windows in how the
// thread stops, not in what its peers see. At once: the thread counts as ended (its handle is
// signalled, its exit code is exitCode, its mutexes are abandoned, its queue and timers are
// gone and posts to its id fail). The thread itself runs on until its next call into a
// blocking function of the layer (a wait, Sleep, GetMessageW, PeekMessageW,
// MsgWaitForMultipleObjects), where it stops for good: it sleeps there until the process
// ends and runs none of its own code again, as a terminated thread runs nothing more on
// Windows (its destructors do not run either). Whatever it still touches before then must stay
// alive by shared ownership, not by the terminating thread's goodwill. A thread that
// terminates itself stops in this call.
BOOL TerminateThread(HANDLE thread, DWORD exitCode);
