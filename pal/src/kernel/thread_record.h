// The layer's record of one thread: its id, exit state, message queue and owned mutexes.
//
// Every thread that calls into the layer has one, also threads the layer did not start; it
// lives while the thread runs (held by the thread itself), while handles name it, and while
// a wait holds it. Fields marked "under WaitLock()" are read and written only under it.
#pragma once

#include <pthread.h>
#include <atomic>
#include <memory>
#include <vector>

#include "kernel_object.h"

namespace pal {

class MessageQueue;
class MutexObject;

class ThreadRecord : public Waitable {
public:
    explicit ThreadRecord(DWORD id) : id(id) {}

    bool IsSignalled(DWORD) override { return ended; }
    bool Acquire(DWORD) override { return false; }

    const DWORD id;
    pthread_t native{};  // valid while !ended
    // How the thread sleeps in its waits; shared with its queue, which wakes it on a post.
    const std::shared_ptr<Waiter> waiter = std::make_shared<Waiter>();

    // The thread's own: the code it returns with when it ends normally, and its queue as it
    // reads it (the same as queue below until the thread is terminated).
    DWORD exitCode = 0;
    std::shared_ptr<MessageQueue> ownQueue;

    // Under WaitLock().
    bool ended = false;  // as far as other threads can tell
    // TerminateThread: stop at the next blocking call. Set under WaitLock(); atomic so that a
    // call that takes no lock (Sleep(0)) can look too.
    std::atomic<bool> terminated{false};
    DWORD finalCode = 0;                  // the exit code once ended
    std::shared_ptr<MessageQueue> queue;  // what posts reach; null before first use and once ended
    std::vector<std::weak_ptr<MutexObject>> ownedMutexes;
};

// The calling thread's record. Not under WaitLock() the first time a thread calls into the
// layer, since it registers the thread then; every blocking call makes sure of it first.
ThreadRecord& CurrentThread();
// Under WaitLock(): the running thread with that id, or null.
ThreadRecord* FindThread(DWORD id);
// Under WaitLock(), on the calling thread's record: when the thread has been terminated,
// leaves the lock and stops the thread for good. Every blocking call of the layer passes here.
void StopIfTerminated(ThreadRecord& self, std::unique_lock<std::mutex>& lock);

// Under WaitLock(): the thread's mutexes become abandoned (sync_objects.cpp).
void AbandonMutexes(ThreadRecord& thread);
// Under WaitLock(), as the thread ends: its queue takes no more posts, and the messages sent
// to its windows return 0 to their senders (message_queue.cpp).
void EndQueue(ThreadRecord& thread);

// The one wait of the layer: on count objects (any, or all), for up to milliseconds.
// WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i or WAIT_TIMEOUT. The caller keeps the objects
// alive. Takes WaitLock() itself.
DWORD WaitForObjects(Waitable* const* objects, DWORD count, bool all, DWORD milliseconds);
// WaitForMultipleObjects over handles, with extra (a message queue) as one more object after
// them when it is not null; sets the last error when it returns WAIT_FAILED.
DWORD WaitForHandles(DWORD count, const HANDLE* handles, bool all, DWORD milliseconds, Waitable* extra);

// Names the thread for debuggers (the name in the ANSI code page); 0xFFFFFFFF is the caller.
void NameThread(DWORD threadId, const char* name);

}  // namespace pal
