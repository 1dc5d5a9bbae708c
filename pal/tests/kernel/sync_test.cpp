/*
 * Checks critical sections, interlocked counting, events, mutexes, named objects and handle
 * closing through the Win32-style calls. Ownership belongs to a thread, so the tests that ask
 * whether another thread can get in do so from a short-lived std::thread and join it before
 * reading its results. Most waits use a timeout of 0, which turns them into a question about the
 * present state; on auto-reset events and mutexes such a question also takes the object when it
 * succeeds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "pal/error.h"
#include "pal/handle.h"
#include "pal/sync.h"
#include "pal/thread.h"

namespace {

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs)) << "the owner enters again";
    BOOL otherEntered = TRUE;
    // Has to be another thread, since the owner would simply enter again. The join makes
    // otherEntered readable.
    std::thread([&] { otherEntered = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(otherEntered);
    // Entered twice, so it takes two leaves before another thread can get in.
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    std::thread([&] {
        otherEntered = TryEnterCriticalSection(&cs);
        // Left by the thread that entered, and before the section is deleted.
        if (otherEntered) LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(otherEntered);
    DeleteCriticalSection(&cs);
}

// Each of the 8 threads adds 10000 and takes away 5000, so 40000 must remain. A single lost update
// would change the sum.
TEST(Interlocked, CountsExactlyUnderContention)
{
    LONG volatile counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                InterlockedIncrement(&counter);
            for (int i = 0; i < 5000; ++i)
                InterlockedDecrement(&counter);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 8 * 5000);
}

TEST(Handles, ClosingAHandleThatIsNotOpenFails)
{
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x7777))));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

using Clock = std::chrono::steady_clock;

// Cuts fractions off, which is why the lower bounds below are 99 for a wait of 100 ms and 49 for a
// sleep of 50.
long long MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Handles closed at the end of a test.
struct Handles {
    std::vector<HANDLE> list;
    // Returns the handle it stores, so a creating call can be wrapped in place. The object then
    // owns the handle, and the test must not close it itself.
    HANDLE operator()(HANDLE h)
    {
        list.push_back(h);
        return h;
    }
    ~Handles()
    {
        for (HANDLE h : list)
            CloseHandle(h);
    }
};

// Three threads wait on one event that is set once. Manual reset lets all three through and stays
// set; auto reset lets one through and is cleared by it. The count is the same if a thread begins
// to wait only after SetEvent, because the event stays set until a wait takes it.
TEST(Event, AutoResetReleasesOneWaiterAndManualResetAll)
{
    for (BOOL manual : {FALSE, TRUE}) {
        HANDLE event = CreateEventW(nullptr, manual, FALSE, nullptr);
        std::atomic<int> released{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] {
                WaitForSingleObject(event, INFINITE);
                ++released;
            });
        SetEvent(event);
        while (released == 0)
            Sleep(1);
        Sleep(50);  // room for a wrong second release to show
        EXPECT_EQ(released.load(), manual ? 3 : 1) << (manual ? "manual" : "auto");
        EXPECT_EQ(WaitForSingleObject(event, 0), manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        // Frees the two threads still waiting in the auto-reset round, so that the joins can
        // return. It loops because setting an event that is already set adds nothing: two calls
        // may release only one thread.
        while (released < 3) {
            SetEvent(event);
            Sleep(1);
        }
        for (auto& t : waiters)
            t.join();
        // The loop above may have set the event once more than there were threads to take it.
        ResetEvent(event);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        CloseHandle(event);
    }
}

// The events are manual reset, so a wait changes none of them and each row can set up its own
// state. With 1 and 3 set the answer is 1.
TEST(Wait, AnyReturnsTheLowestSignalledIndex)
{
    Handles handles;
    HANDLE events[4];
    for (HANDLE& e : events)
        e = handles(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    struct Case {
        std::vector<int> signalled;
        DWORD expected;
    };
    const Case cases[] = {
        {{}, WAIT_TIMEOUT},
        {{3}, WAIT_OBJECT_0 + 3},
        {{1, 3}, WAIT_OBJECT_0 + 1},
        {{0, 1, 2, 3}, WAIT_OBJECT_0},
    };
    for (const Case& c : cases) {
        for (HANDLE e : events)
            ResetEvent(e);
        for (int i : c.signalled)
            SetEvent(events[i]);
        EXPECT_EQ(WaitForMultipleObjects(4, events, FALSE, 0), c.expected) << c.signalled.size();
    }
}

TEST(Wait, AllTakesEveryObjectTogetherOrNone)
{
    Handles handles;
    HANDLE objects[3] = {handles(CreateEventW(nullptr, FALSE, TRUE, nullptr)),
                         handles(CreateEventW(nullptr, FALSE, TRUE, nullptr)),
                         handles(CreateEventW(nullptr, FALSE, FALSE, nullptr))};
    // The third event is unset, so the wait must fail without having cleared the first two.
    EXPECT_EQ(WaitForMultipleObjects(3, objects, TRUE, 0), WAIT_TIMEOUT);
    for (int i = 0; i < 2; ++i) {
        // Asking this clears the auto-reset event, so it is set again for the wait-all below.
        EXPECT_EQ(WaitForSingleObject(objects[i], 0), WAIT_OBJECT_0) << i << " was not taken";
        SetEvent(objects[i]);
    }

    std::thread setter([&] {
        Sleep(20);
        SetEvent(objects[2]);
    });
    // Starts with two of three set and ends when the setter supplies the third; then all three are
    // cleared in one step, as the loop below checks.
    EXPECT_EQ(WaitForMultipleObjects(3, objects, TRUE, 10000), WAIT_OBJECT_0);
    setter.join();
    for (HANDLE h : objects)
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT) << "all three were taken";
}

TEST(Wait, ATimeoutReturnsWaitTimeoutNearItsTime)
{
    Handles handles;
    HANDLE objects[2] = {handles(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
                         handles(CreateEventW(nullptr, FALSE, FALSE, nullptr))};
    // Runs both kinds of wait, as each has to keep the timeout.
    for (BOOL all : {FALSE, TRUE}) {
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(WaitForMultipleObjects(2, objects, all, 100), WAIT_TIMEOUT);
        const long long elapsed = MillisecondsSince(start);
        EXPECT_GE(elapsed, 99);
        EXPECT_LT(elapsed, 10000) << "generous: a loaded machine may be slow";
    }
    const Clock::time_point start = Clock::now();
    Sleep(50);
    EXPECT_GE(MillisecondsSince(start), 49);
}

TEST(Wait, BadArgumentsFail)
{
    Handles handles;
    HANDLE event = handles(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // Closed at once, but the value is kept as an example of a handle that is no longer open. The
    // test opens no handle after this, which might be given the same value.
    CloseHandle(closed);
    // One entry above the limit, all the same event: MAXIMUM_WAIT_OBJECTS + 1 of them must fail,
    // while exactly MAXIMUM_WAIT_OBJECTS succeed at the end.
    HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
    for (HANDLE& h : many)
        h = event;
    struct Case {
        const char* what;
        DWORD count;
        const HANDLE* handles;
        BOOL all;
        DWORD error;
    };
    const HANDLE twice[2] = {event, event};
    const HANDLE withClosed[2] = {event, closed};
    const Case cases[] = {
        {"no handles", 0, many, FALSE, ERROR_INVALID_PARAMETER},
        {"too many", MAXIMUM_WAIT_OBJECTS + 1, many, FALSE, ERROR_INVALID_PARAMETER},
        {"one object twice in a wait-all", 2, twice, TRUE, ERROR_INVALID_PARAMETER},
        {"a closed handle", 2, withClosed, FALSE, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0) << "twice is fine without wait-all";
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Mutex, IsRecursiveAndOwnedByOneThread)
{
    // Created already owned by this thread, which counts as the first of two takes. The wait below
    // is the second, so two releases are needed and a third fails.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "the owner takes it again";
    DWORD other = 0;
    BOOL released = TRUE;
    std::thread([&] {
        // Times out while the test thread owns the mutex, and the release that follows must be
        // refused, as this thread does not own it.
        other = WaitForSingleObject(mutex, 0);
        released = ReleaseMutex(mutex);
    }).join();
    EXPECT_EQ(other, WAIT_TIMEOUT);
    EXPECT_FALSE(released);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(mutex)) << "released as often as taken";
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    std::thread([&] {
        other = WaitForSingleObject(mutex, 0);
        ReleaseMutex(mutex);
    }).join();
    EXPECT_EQ(other, WAIT_OBJECT_0);
    CloseHandle(mutex);
}

TEST(Mutex, AnOwnerThatEndsLeavesItAbandonedOnce)
{
    Handles handles;
    // The event at index 0 is never set, so only the mutex at index 1 can end the wait, giving
    // WAIT_ABANDONED_0 + 1.
    HANDLE objects[2] = {handles(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
                         handles(CreateMutexW(nullptr, FALSE, nullptr))};
    HANDLE mutex = objects[1];
    HANDLE taken = handles(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    DWORD result = 0;
    std::thread waiter([&] {
        // Holds the waiter back until the owner has the mutex; otherwise it could take the free
        // mutex first and see nothing abandoned.
        WaitForSingleObject(taken, INFINITE);
        result = WaitForMultipleObjects(2, objects, FALSE, 10000);  // wakes when the owner ends
        ReleaseMutex(mutex);
    });
    std::thread([&] {
        // Taken twice and not released. The thread's end must give it up whole, so one release by
        // the next owner is enough.
        WaitForSingleObject(mutex, 0);
        WaitForSingleObject(mutex, 0);
        SetEvent(taken);
        // Lets the waiter block before the owner ends, so that the ending itself has to wake it.
        Sleep(20);
    }).join();
    waiter.join();
    EXPECT_EQ(result, WAIT_ABANDONED_0 + 1);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "abandoned only for the first taker";
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex)) << "the abandoned recursion does not carry over";
}

TEST(NamedObjects, ASecondCreateOpensTheSameObject)
{
    SetLastError(ERROR_ALREADY_EXISTS);
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, u"Vemi.Test.Event");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a stale error must not look like an existing name";
    // Asks for an auto-reset event that starts set, and gets neither: an existing object keeps its
    // kind and state, and only its handle is new.
    HANDLE second = CreateEventW(nullptr, FALSE, TRUE, u"Vemi.Test.Event");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT) << "the existing object, its own state";
    HANDLE opened = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Vemi.Test.Event");
    SetEvent(opened);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    // If the event were auto reset, the wait on first would have cleared it and this one would
    // time out.
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0) << "manual reset, as first created";

    HANDLE other = CreateEventW(nullptr, TRUE, FALSE, u"vemi.test.event");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "names are case-sensitive";
    // The name lasts as long as a handle to the object is open, so all must be closed before the
    // OpenEventW below can fail.
    for (HANDLE h : {first, second, opened, other})
        CloseHandle(h);
    SetLastError(0);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Vemi.Test.Event"), nullptr) << "gone with its last handle";
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(NamedObjects, ANameHoldsOneKindOfObject)
{
    HANDLE mutex = CreateMutexW(nullptr, TRUE, u"_Zv~Vemi~0824");
    ASSERT_NE(mutex, nullptr);
    SetLastError(0);
    // Events and mutexes share one set of names, so asking for an event under a mutex's name fails
    // instead of making a second object.
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"_Zv~Vemi~0824"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"_Zv~Vemi~0824"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    DWORD existed = 0;
    DWORD got = 0;
    // On another thread because the test thread owns the mutex and would get it again, which would
    // hide whether the initial ownership was ignored.
    std::thread([&] {
        HANDLE again = CreateMutexW(nullptr, TRUE, u"_Zv~Vemi~0824");
        // Read straight after the create, before another call can change the last error.
        existed = GetLastError();
        got = WaitForSingleObject(again, 0);
        CloseHandle(again);
    }).join();
    EXPECT_EQ(existed, ERROR_ALREADY_EXISTS);
    EXPECT_EQ(got, WAIT_TIMEOUT) << "the initial owner is ignored for an existing mutex";
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(mutex);
}

// The same closing rules are run over an event, a mutex and a thread: the first close succeeds,
// and after it the value is refused both by CloseHandle and by SetEvent.
TEST(Handles, EveryKindClosesOnce)
{
    const HANDLE kinds[] = {
        CreateEventW(nullptr, TRUE, FALSE, nullptr),
        CreateMutexW(nullptr, FALSE, nullptr),
        CreateThread(
            nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr),
    };
    for (HANDLE h : kinds) {
        ASSERT_NE(h, nullptr);
        WaitForSingleObject(h, 0);
        EXPECT_TRUE(CloseHandle(h));
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_FALSE(SetEvent(h)) << "a closed handle names nothing";
    }
}

}  // namespace
