/*
 * Checks threads as the Win32 layer presents them: ids, exit codes, handles, termination and
 * debugger names. Most tests start a worker through StartThread and steer it with manual-reset
 * events, so that the test thread knows how far the worker has come before it asserts. Workers
 * that capture locals by reference are waited for before the test returns. The termination tests
 * share state through shared_ptr instead, because a terminated worker may still be running host
 * code when the test looks at it.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <pthread.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "pal/windows.h"

namespace {

// A thread of the layer running a lambda; the lambda's result is its exit code.
template <class F>
HANDLE StartThread(F&& body, DWORD* id = nullptr)
{
    // The callable moves to the heap because the new thread may start after StartThread has
    // returned. Ownership passes with the raw pointer: the thread frees it once it has run, and
    // only a failed CreateThread leaves it to the caller.
    auto* start = new std::function<DWORD()>(std::forward<F>(body));
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            // Taken over before the call, so the callable and what it captured are released when
            // the lambda returns or unwinds.
            std::unique_ptr<std::function<DWORD()>> f(static_cast<std::function<DWORD()>*>(p));
            return (*f)();
        },
        start, 0, id);
    if (thread == nullptr) delete start;
    return thread;
}

TEST(Thread, ReportsItsIdAndExitCodeAndIsSignalledWhenItEnds)
{
    // Manual reset and initially unset: it holds the worker in its wait, so the checks below
    // surely see a running thread.
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> seenId{0};
    DWORD id = 0;
    HANDLE thread = StartThread(
        [&] {
            seenId = GetCurrentThreadId();
            WaitForSingleObject(release, INFINITE);
            return DWORD{42};
        },
        &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(GetThreadId(thread), id);
    DWORD code = 0;
    // A running thread has an exit code too, the marker STILL_ACTIVE, so the call succeeds before
    // the end as well.
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // A timeout of 0 only polls: the handle is not signalled while the thread runs.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);

    SetEvent(release);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    // Read only after the wait, since the worker may not have stored its id any earlier.
    EXPECT_EQ(seenId.load(), id);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_TRUE(CloseHandle(release));
}

TEST(Thread, IdsAreUniqueAlsoForThreadsTheLayerDidNotStart)
{
    std::set<DWORD> ids{GetCurrentThreadId()};
    EXPECT_EQ(GetCurrentThreadId(), *ids.begin()) << "stable for one thread";
    for (int i = 0; i < 4; ++i) {
        DWORD id = 0;
        std::thread([&] { id = GetCurrentThreadId(); }).join();
        HANDLE thread = StartThread([] { return DWORD{0}; }, &id);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        // insert(...).second is false for an id already in the set, so each round compares with
        // the main thread and all earlier rounds. The threads have ended by then, which means an
        // id must not be handed out again within this test either.
        EXPECT_TRUE(ids.insert(id).second);
        std::thread([&] { id = GetCurrentThreadId(); }).join();
        EXPECT_TRUE(ids.insert(id).second);
    }
    // Zero stays free to mean failure, as GetThreadId returns it for a handle that is no thread.
    EXPECT_EQ(ids.count(0), 0u);
}

TEST(Thread, ClosingTheHandleLeavesTheThreadRunning)
{
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = StartThread([&] {
        WaitForSingleObject(go, INFINITE);
        SetEvent(done);
        return DWORD{0};
    });
    EXPECT_TRUE(CloseHandle(thread));
    // The first close ended the handle value, so a second one has to be refused although the
    // thread itself is still waiting.
    EXPECT_FALSE(CloseHandle(thread));
    // Set only after the close, so the signal on done can come only from a thread that outlived
    // its handle.
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
    CloseHandle(go);
    CloseHandle(done);
}

TEST(Thread, TheLayerStillWorksInExitHandlersAfterTheThreadsLocalObjectsEnded)
{
    // A logger's last flush runs from an exit handler, after the main thread's thread-local
    // objects were destroyed; its waits and posts must not touch the ended record.
    EXPECT_EXIT(
        {
            GetCurrentThreadId();
            std::atexit([] {
                // Exercises the wait path once the thread-local objects are gone; std::exit
                // destroys those of the calling thread before it runs the handlers.
                Sleep(1);
                const DWORD id = GetCurrentThreadId();
                MSG msg;
                PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
                // _Exit leaves at once with the verdict, without going on with the exit already
                // under way: 0 if the post reached the thread's queue, 3 if it was refused. A
                // crash gives neither code and fails the test too.
                std::_Exit(PostThreadMessageW(id, WM_USER, 0, 0) ? 0 : 3);
            });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Thread, BadArgumentsFail)
{
    // Cleared first, so that an error left by an earlier call cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeThread(event, &code)) << "an event is no thread";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetThreadId(event), 0u);
    EXPECT_FALSE(TerminateThread(event, 0));
    CloseHandle(event);
}

// The shared state a terminated worker still touches: kept alive by the worker's own share.
struct Worker {
    // Closed by the destructor, hence by whichever share goes last; the tests must not close it
    // themselves while a worker may still wait on it.
    HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> ranOn{false};
    ~Worker() { CloseHandle(wake); }
};

// Termination has two sides here. For its peers the thread ends at once: the handle is signalled,
// the exit code is set, its id takes no more messages and its mutex is abandoned. The host thread
// itself stops only inside a wait or another call into the layer, so the test wakes it afterwards
// and checks that it did not run on.
TEST(TerminateThread, EndsTheThreadAtItsNextWaitAndFreesItsPeers)
{
    auto worker = std::make_shared<Worker>();
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE thread = StartThread(
        [worker, mutex, started] {
            MSG msg;
            // Gives the worker a message queue, so the post before the termination succeeds and
            // the one after it fails because of the termination alone.
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
            WaitForSingleObject(mutex, INFINITE);
            SetEvent(started);
            WaitForSingleObject(worker->wake, INFINITE);
            worker->ranOn = true;  // must never run: the thread was terminated in the wait
            return DWORD{0};
        },
        &id);
    // Once this is signalled, the worker owns the mutex and has its queue; terminating earlier
    // could leave no mutex to abandon.
    ASSERT_EQ(WaitForSingleObject(started, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(PostThreadMessageW(id, WM_USER, 0, 0));

    EXPECT_TRUE(TerminateThread(thread, 1023));
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "ended at once for its peers";
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 1023u);
    EXPECT_FALSE(PostThreadMessageW(id, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    // An abandoned mutex still passes to the waiter, which is why the test has to release it.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
    ReleaseMutex(mutex);

    // Ends the wait the worker was terminated in. The pause then gives it time to set ranOn,
    // should it wrongly continue.
    SetEvent(worker->wake);
    Sleep(50);
    EXPECT_FALSE(worker->ranOn.load());
    CloseHandle(thread);
    CloseHandle(mutex);
    CloseHandle(started);
}

TEST(TerminateThread, ABusyThreadStopsWhenItNextCallsIntoTheLayer)
{
    auto worker = std::make_shared<Worker>();
    auto spinning = std::make_shared<std::atomic<bool>>(true);
    auto reachedSleep = std::make_shared<std::atomic<bool>>(false);
    HANDLE thread = StartThread([worker, spinning, reachedSleep] {
        // Pure host code with no call into the layer, so a termination cannot take effect here.
        while (spinning->load()) {
        }
        *reachedSleep = true;
        Sleep(1);
        worker->ranOn = true;
        return DWORD{0};
    });
    EXPECT_TRUE(TerminateThread(thread, 5));
    // Signalled although the worker is still spinning: the end its peers see does not wait for the
    // host thread.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    *spinning = false;
    // Makes sure the worker has left the loop and is about to call Sleep, the call that must not
    // return to it.
    while (!reachedSleep->load())
        std::this_thread::yield();
    Sleep(50);
    EXPECT_FALSE(worker->ranOn.load());
    EXPECT_TRUE(TerminateThread(thread, 6)) << "terminating an ended thread changes nothing";
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    // The first termination decides the exit code: 5 stays, the later 6 is ignored.
    EXPECT_EQ(code, 5u);
    CloseHandle(thread);
}

std::string NameOf(pthread_t thread)
{
    // Must hold at least 16 bytes on Linux, 15 for the name and one for the terminator, or
    // pthread_getname_np fails.
    char name[32] = {};
    pthread_getname_np(thread, name, sizeof name);
    return name;
}

// What a component's SetThreadName does: raise the naming exception and continue.
void RaiseThreadName(const char* name, DWORD threadId)
{
    const ULONG_PTR info[4] = {0x1000, reinterpret_cast<ULONG_PTR>(name), threadId, 0};
    // The layer delivers the raised exception as a C++ one; catching it here lets the thread carry
    // on under its new name.
    try {
        RaiseException(MS_VC_EXCEPTION, 0, 4, info);
    } catch (const pal::StructuredException& e) {
        EXPECT_EQ(e.Code(), MS_VC_EXCEPTION);
    }
}

TEST(ThreadName, TheNamingExceptionNamesTheThreadForDebuggers)
{
    std::string ownName;
    std::thread([&] {
        // With this id the exception names the calling thread, as the check on ownName shows; the
        // second half of the test passes a real id to name another thread.
        RaiseThreadName("HttpWorker", 0xFFFFFFFF);
        ownName = NameOf(pthread_self());
    }).join();
    EXPECT_EQ(ownName, "HttpWorker");

    HANDLE named = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE finish = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::string seen;
    DWORD id = 0;
    HANDLE thread = StartThread(
        [&] {
            // The worker reads its name only after the main thread has set it; without this wait
            // it could still see the old one.
            WaitForSingleObject(named, INFINITE);
            seen = NameOf(pthread_self());
            SetEvent(finish);
            return DWORD{0};
        },
        &id);
    RaiseThreadName("A rather long thread name", id);
    SetEvent(named);
    WaitForSingleObject(thread, INFINITE);
    EXPECT_EQ(seen, "A rather long t") << "Linux keeps 15 bytes";
    for (HANDLE h : {named, finish, thread})
        CloseHandle(h);
}

}  // namespace
