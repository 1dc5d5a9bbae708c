// Critical sections and interlocked operations.
#pragma once

#include "pal/types.h"

// Recursive, as on Windows. The struct is the caller's storage; the lock itself lives behind
// it between InitializeCriticalSection and DeleteCriticalSection.
struct CRITICAL_SECTION {
    void* lock;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);

// Interlocked operations: sequentially consistent, returning what Windows returns (the new
// value for Increment/Decrement, the old value for the others).
inline LONG InterlockedIncrement(LONG volatile* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* target) { return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST); }
// An acquiring read of a value that other threads change with interlocked operations, as
// Windows' ReadAcquire.
inline LONG ReadAcquire(LONG const volatile* source) { return __atomic_load_n(source, __ATOMIC_ACQUIRE); }

// Events and mutexes. A name makes the object findable by the Open* functions
// and by later Create* calls, which then return a new handle to it (their other arguments
// ignored) with ERROR_ALREADY_EXISTS; a name taken by an object of another kind fails with
// ERROR_INVALID_HANDLE. Names are case-sensitive, as on Windows, and shared by the processes
// of the machine root, state and all: a wait in one process sees a set, a release or an
// owner's end in another. Access rights are accepted and not checked.
inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;
inline constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
inline constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;

// As on Windows; a manual-reset event stays signalled until ResetEvent, an automatic one
// releases one wait and resets.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE OpenEventW(DWORD access, BOOL inheritHandle, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// As on Windows: recursive; a wait that gets a mutex whose owner ended without releasing it
// returns WAIT_ABANDONED_0 + its index and owns it. ReleaseMutex by another thread than the
// owner fails with ERROR_NOT_OWNER.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
HANDLE OpenMutexW(DWORD access, BOOL inheritHandle, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);

// Waits on threads, events, mutexes and the other waitable handles.
inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x00000080;
inline constexpr DWORD WAIT_ABANDONED = WAIT_ABANDONED_0;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// As on Windows: WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT, or WAIT_FAILED with
// ERROR_INVALID_HANDLE for a handle that cannot be waited on.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// As on Windows: without waitAll the lowest signalled index wins; with it all objects are
// taken together, never some of them. More than MAXIMUM_WAIT_OBJECTS handles, none, or a
// handle twice in a wait-all fail with ERROR_INVALID_PARAMETER.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// As on Windows: Sleep(0) gives up the rest of the time slice; INFINITE sleeps for good.
void Sleep(DWORD milliseconds);

