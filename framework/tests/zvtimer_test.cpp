/*
 * Checks that timer and posted callbacks run on the thread that initialized the service, and that
 * a worker thread can be started, stopped and started again. Callbacks arrive while that thread
 * dispatches messages, so the tests arm or post first and pump afterwards. Reference counts show
 * what the service holds: one from the test itself plus one for each armed timer or waiting post.
 * The worker tests need no pumping and use events and an atomic counter instead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "pal/windows.h"
#include "tessel/zvcom.h"
#include "tessel/zvthread.h"
#include "tessel/zvtimer.h"

namespace {

// Runs the calling thread's messages until done() holds; false after a generous limit.
bool PumpUntil(const std::function<bool()>& done)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // it gives 32.
        if (GetTickCount() - start > 10000) return false;
        // Waits at most 50 ms, so done() and the time limit are tested again even when no message
        // comes.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    return true;
}

// Records every call with the thread it ran on; counts its references.
class Recorder final : public CZvComObject<IZvTimerCallback> {
public:
    LRESULT OnTimer(UINT_PTR id) override
    {
        calls.push_back(id);
        threads.push_back(GetCurrentThreadId());
        // Runs after the call is recorded, so a handler that erases the timer still leaves its
        // trace.
        if (onCall) onCall(id);
        return 0;
    }
    LONG References()
    {
        // Release returns the count it leaves, so the pair reads the count without changing it.
        AddRef();
        return static_cast<LONG>(Release());
    }
    // No lock guards these vectors: they rely on callbacks running on the UI thread, which is also
    // the one that reads them.
    std::vector<UINT_PTR> calls;
    std::vector<DWORD> threads;
    std::function<void(UINT_PTR)> onCall;

private:
    void* CastTo(REFIID iid) override
    {
        return iid == IID_IZvTimerCallback ? static_cast<IZvTimerCallback*>(this) : nullptr;
    }
};

class Timers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ZvTimer::Initialize(), S_OK); }
    void TearDown() override
    {
        // Comes before the final Release, since the service may still hold references; after it,
        // the fixture's own must be the last.
        ZvTimer::Uninitialize();
        EXPECT_EQ(recorder->Release(), 0u) << "the service gave back every reference";
    }
    Recorder* recorder = new Recorder;
};

TEST_F(Timers, IntervalRepeatsUntilErasedAndTimeoutRunsOnce)
{
    ASSERT_EQ(ZvTimer::SetInterval(10, recorder, 1), S_OK);
    ASSERT_EQ(ZvTimer::SetTimeout(10, recorder, 2), S_OK);
    EXPECT_EQ(recorder->References(), 3);
    auto count = [&](UINT_PTR id) { return std::count(recorder->calls.begin(), recorder->calls.end(), id); };
    // Both are due after 10 ms, so by the interval's third call a timeout that repeated would have
    // shown up more than once. The interval may run further within one pump, hence "at least".
    ASSERT_TRUE(PumpUntil([&] { return count(1) >= 3 && count(2) >= 1; }));
    EXPECT_EQ(count(2), 1);
    EXPECT_EQ(recorder->References(), 2) << "a timeout lets go of its callback once run";
    EXPECT_EQ(ZvTimer::EraseTimerCallback(recorder, 1), S_OK);
    EXPECT_EQ(ZvTimer::EraseTimerCallback(recorder, 1), S_FALSE);
    EXPECT_EQ(recorder->References(), 1);
}

TEST_F(Timers, ACallbackMayEraseItselfWhileRunning)
{
    recorder->onCall = [&](UINT_PTR id) { ZvTimer::EraseTimerCallback(recorder, id); };
    ASSERT_EQ(ZvTimer::SetInterval(10, recorder, 7), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return !recorder->calls.empty(); }));
    // Four periods of 10 ms: a timer still armed would be due again by now.
    Sleep(40);
    PumpUntil([] { return true; });
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
    EXPECT_EQ(recorder->calls.size(), 1u);
}

TEST_F(Timers, AsyncCallbacksFromWorkersRunOnTheUiThreadInOrder)
{
    const DWORD ui = GetCurrentThreadId();
    std::thread worker([&] {
        for (UINT_PTR i = 0; i < 50; ++i)
            EXPECT_EQ(ZvTimer::SetAsyncCallback(recorder, i), S_OK);
        EXPECT_EQ(ZvTimer::SetInterval(10, recorder, 1), RPC_E_WRONG_THREAD) << "timers belong to the UI thread";
    });
    // The join comes before any pumping, so a post that waited for its callback to run would hang
    // here.
    worker.join();
    ASSERT_TRUE(PumpUntil([&] { return recorder->calls.size() == 50; }));
    for (UINT_PTR i = 0; i < 50; ++i)
        EXPECT_EQ(recorder->calls[i], i);
    for (DWORD thread : recorder->threads)
        EXPECT_EQ(thread, ui);
}

TEST_F(Timers, UninitializeDropsWhatIsArmedOrPosted)
{
    // Ten seconds is far longer than the test, so the interval is still armed when the service
    // ends.
    ASSERT_EQ(ZvTimer::SetInterval(10000, recorder, 1), S_OK);
    ASSERT_EQ(ZvTimer::SetAsyncCallback(recorder, 2), S_OK);
    EXPECT_EQ(recorder->References(), 3);
    ZvTimer::Uninitialize();
    EXPECT_EQ(recorder->References(), 1);
    EXPECT_EQ(ZvTimer::SetAsyncCallback(recorder, 3), E_UNEXPECTED);
    // The service runs again before the queue is drained, so a message left from the first run
    // would have a service to reach.
    ASSERT_EQ(ZvTimer::Initialize(), S_OK);
    PumpUntil([] { return true; });
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
    EXPECT_TRUE(recorder->calls.empty()) << "a dropped post stays dropped";
}

struct Owner {
    LRESULT OnTimer(UINT_PTR id)
    {
        seen.push_back(id);
        return 0;
    }
    std::vector<UINT_PTR> seen;
};

TEST(TimerCallbackPtr, CallsItsOwnerUntilReleasedThenNothing)
{
    ASSERT_EQ(ZvTimer::Initialize(), S_OK);
    Owner owner;
    auto* holder = new CZvTimerCallbackPtr<Owner>(&owner, &Owner::OnTimer);
    IZvTimerCallback* callback = holder->Get();
    // The test's own reference keeps the pointer valid once the holder is deleted.
    callback->AddRef();
    EXPECT_EQ(callback->OnTimer(110), 0);
    ASSERT_EQ(ZvTimer::SetAsyncCallback(*holder, 120), S_OK);
    delete holder;  // the post still holds the object, which is now inert
    EXPECT_EQ(callback->OnTimer(130), 0);
    PumpUntil([] { return true; });
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
    // 120 was posted before the delete but dispatched after it, and 130 was called directly after
    // it; neither reaches the owner.
    EXPECT_EQ(owner.seen, std::vector<UINT_PTR>{110});
    callback->Release();
    ZvTimer::Uninitialize();
}

TEST(TimerService, BindsToOneThread)
{
    ASSERT_EQ(ZvTimer::Initialize(), S_OK);
    EXPECT_EQ(ZvTimer::Initialize(), S_FALSE);
    std::thread([] { EXPECT_EQ(ZvTimer::Initialize(), RPC_E_WRONG_THREAD); }).join();
    ZvTimer::Uninitialize();
}

class Steps final : public CZvThreadModel {
public:
    // Stops here rather than leaving it to the base: Run uses this class's members, which are gone
    // by the time a base destructor runs.
    ~Steps() override { Stop(); }
    std::atomic<int> steps{0};
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);

protected:
    void Run() override
    {
        while (!IsStopping()) {
            ++steps;
            // The stop event comes first because the wait reports the lowest signalled index: with
            // both set, stopping wins.
            HANDLE both[] = {GetStopEvent(), release};
            // With neither event set the wait ends after 5 ms, so the counter keeps rising by
            // itself.
            if (WaitForMultipleObjects(2, both, FALSE, 5) == WAIT_OBJECT_0 + 1) ResetEvent(release);
        }
    }
};

TEST(WorkerThread, RunsUntilStoppedAndStartsAgain)
{
    Steps worker;
    ASSERT_TRUE(worker.Start());
    EXPECT_FALSE(worker.Start()) << "one thread at a time";
    while (worker.steps < 3)
        Sleep(1);
    EXPECT_TRUE(worker.IsRunning());
    EXPECT_TRUE(worker.Stop(10000));
    EXPECT_FALSE(worker.IsRunning());
    // Read while no thread runs, so a later change can only come from the second start.
    const int before = worker.steps;
    ASSERT_TRUE(worker.Start());
    EXPECT_FALSE(worker.IsStopping()) << "the stop event is cleared by Start";
    while (worker.steps == before)
        Sleep(1);
    EXPECT_TRUE(worker.Stop());
    // Only after Stop, as Run waits on this handle.
    CloseHandle(worker.release);
}

class Stubborn final : public CZvThreadModel {
public:
    ~Stubborn() override
    {
        // Run waits on this event without limit and ignores the stop event, so it must be set
        // before Stop can succeed. The handle is closed last, once no thread waits on it.
        SetEvent(go);
        Stop();
        CloseHandle(go);
    }
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);

protected:
    void Run() override { WaitForSingleObject(go, INFINITE); }
};

TEST(WorkerThread, AStopThatTimesOutLeavesTheThreadToTheNextWait)
{
    Stubborn worker;
    ASSERT_TRUE(worker.Start());
    EXPECT_FALSE(worker.Stop(20)) << "the thread ignores its stop event";
    EXPECT_TRUE(worker.IsRunning());
    SetEvent(worker.go);
    EXPECT_TRUE(worker.Stop(10000));
}

}  // namespace
