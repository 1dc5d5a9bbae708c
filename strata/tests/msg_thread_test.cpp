/*
 * Exercises CMsgThread, a worker driven by a queue of posted messages, with real threads: start,
 * stop, naming, delivery and a worker that does not return in time. Handlers are tied to the
 * worker by its thread id, so the tests start the thread first and build the handlers afterwards.
 * Latches, not sleeps, hold the worker still or tell how far it has come. As the queue is served
 * in order, a marker sent last shows that the messages before it are done.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "msg_support.h"

namespace {

using Stowa::CMsgBase;
using Stowa::CMsgHandler;
using Stowa::CMsgHelper;
using Stowa::CMsgThread;
using Stowa::kStowaMessage;
using strata_test::CountedMsg;
using strata_test::RecordingHandler;

// Shows the worker's fields and records how its loop ended.
class TestThread : public CMsgThread {
public:
    // Stops here because the worker runs this class's Run and writes loopEnded; a stop in the base
    // destructor would come after both are gone. The bounded wait keeps a test that failed midway
    // from hanging.
    ~TestThread() override { StopThread(5000); }
    unsigned int Run() override
    {
        const unsigned int result = CMsgThread::Run();
        // Reached only when the base loop returns by itself, so false after a stop means that the
        // worker was given up.
        loopEnded = true;
        return result;
    }
    HANDLE Handle() const { return m_hThread; }
    const CZvStringA& Name() const { return m_strName; }

    std::atomic<bool> loopEnded{false};
};

// A one-shot signal that is no wait of the platform layer, so that a worker that was
// terminated while it waits here still comes back.
class Latch {
public:
    void Open()
    {
        std::lock_guard<std::mutex> guard(lock_);
        open_ = true;
        // Notified under the lock: no waiter can get past Wait, and perhaps destroy the latch,
        // before notify_all has returned.
        changed_.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> guard(lock_);
        // The predicate covers spurious wakeups and an Open that came before the wait. The flag is
        // not reset, so later waits return at once.
        changed_.wait(guard, [this] { return open_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Blocks the worker in OnMessage until released.
class BlockingHandler : public CMsgHandler {
public:
    explicit BlockingHandler(DWORD thread) { m_dwThreadId = thread; }
    int OnMessage(CMsgBase*) override
    {
        // Opened before blocking: once a test sees it, the worker is inside this dispatch and
        // whatever is sent next stays queued.
        entered.Open();
        release.Wait();
        return 0;
    }
    Latch entered;
    Latch release;
};

// Opens a latch when it is dispatched, so that a test knows the messages before it are done.
class MarkerHandler : public CMsgHandler {
public:
    explicit MarkerHandler(DWORD thread) { m_dwThreadId = thread; }
    int OnMessage(CMsgBase*) override
    {
        reached.Open();
        return 0;
    }
    Latch reached;
};

TEST(MsgThread, StartsOneWorkerAndStopsOnlyWhenStarted)
{
    TestThread thread;
    thread.StopThread(100);
    EXPECT_EQ(thread.GetThreadId(), 0u);
    EXPECT_EQ(thread.Handle(), nullptr);

    ASSERT_EQ(thread.StartThread(nullptr), 1);
    const DWORD id = thread.GetThreadId();
    const HANDLE handle = thread.Handle();
    EXPECT_NE(id, 0u);
    // A second start also returns 1 but leaves the running worker alone: same id, same handle, and
    // the name "second" is not taken over.
    EXPECT_EQ(thread.StartThread("second"), 1);
    EXPECT_EQ(thread.GetThreadId(), id);
    EXPECT_EQ(thread.Handle(), handle);
    EXPECT_EQ(thread.Name().GetLength(), 0);

    thread.StopThread(INFINITE);
    EXPECT_EQ(thread.Handle(), nullptr);
    // The stop clears the handle but not the id, so a nonzero id does not mean that a worker is
    // running.
    EXPECT_EQ(thread.GetThreadId(), id);
    EXPECT_TRUE(thread.loopEnded);
}

TEST(MsgThread, AStopRightAfterTheStartEndsTheLoopThroughItsQuitMessage)
{
    TestThread thread;
    ASSERT_EQ(thread.StartThread(nullptr), 1);
    // The queue exists once StartThread returns.
    EXPECT_TRUE(PostThreadMessageW(thread.GetThreadId(), WM_NULL, 0, 0));
    // Were the quit message lost, this would wait for good.
    thread.StopThread(INFINITE);
    EXPECT_TRUE(thread.loopEnded);
}

TEST(MsgThread, NamesItsWorker)
{
    class NameReader : public CMsgHandler {
    public:
        explicit NameReader(DWORD thread) { m_dwThreadId = thread; }
        int OnMessage(CMsgBase*) override
        {
            // Fifteen bytes of name and the terminator, the smallest buffer pthread_getname_np
            // accepts on Linux.
            char buffer[16] = {};
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            name = buffer;
            done.Open();
            return 0;
        }
        std::string name;
        Latch done;
    };
    TestThread thread;
    ASSERT_EQ(thread.StartThread("LocalFileTraverse"), 1);
    // The object keeps all 17 characters; only the system's copy is cut.
    EXPECT_STREQ(thread.Name().GetString(), "LocalFileTraverse");
    NameReader reader(thread.GetThreadId());
    ASSERT_NE(thread.SendMsg(&reader, new CMsgBase), 0);
    reader.done.Wait();
    // Linux keeps 15 bytes of a thread's name.
    EXPECT_EQ(reader.name, "LocalFileTraver");
    thread.StopThread(INFINITE);
}

TEST(MsgThread, DropsThreadMessagesOfOtherKinds)
{
    TestThread thread;
    ASSERT_EQ(thread.StartThread(nullptr), 1);
    RecordingHandler handler(thread.GetThreadId());
    MarkerHandler marker(thread.GetThreadId());
    std::atomic<int> deleted{0};
    // Lives on the stack, so the worker must not delete it.
    CountedMsg foreign(&deleted);
    // Handler and message are both real, which leaves the message number as the one reason to drop
    // this.
    ASSERT_TRUE(PostThreadMessageW(thread.GetThreadId(), WM_USER, reinterpret_cast<WPARAM>(&handler),
                                   reinterpret_cast<LPARAM>(&foreign)));
    ASSERT_NE(thread.SendMsg(&marker, new CountedMsg(&deleted)), 0);
    marker.reached.Wait();
    thread.StopThread(INFINITE);
    EXPECT_TRUE(handler.seen.empty());
    // The one deletion is the marker's message; foreign is still alive here.
    EXPECT_EQ(deleted, 1);
}

TEST(MsgThread, DeliversMessagesOfManySendersOnceEachInTheOrderOfEachSender)
{
    constexpr int kSenders = 8;
    constexpr int kPerSender = 1000;
    class OrderHandler : public CMsgHandler {
    public:
        explicit OrderHandler(DWORD thread) { m_dwThreadId = thread; }
        int OnMessage(CMsgBase* msg) override
        {
            auto* counted = static_cast<CountedMsg*>(msg);
            // Setting next from the message received counts a gap once: if 5 is expected and 7
            // comes, outOfOrder grows by one and 8 is expected next.
            if (counted->seq != next[counted->sender]) ++outOfOrder;
            next[counted->sender] = counted->seq + 1;
            // The counters need no lock: the worker alone touches them until the 8000th message
            // opens the latch.
            if (++received == kSenders * kPerSender) done.Open();
            return 0;
        }
        int next[kSenders] = {};
        int outOfOrder = 0;
        int received = 0;
        Latch done;
    };
    TestThread thread;
    ASSERT_EQ(thread.StartThread("order"), 1);
    OrderHandler handler(thread.GetThreadId());
    std::atomic<int> deleted{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            CMsgHelper helper;
            for (int i = 0; i < kPerSender; ++i) {
                auto* msg = new CountedMsg(&deleted, s, i);
                if (helper.SendMsg(&handler, msg) == 0) {
                    ++refused;
                    // A refused message still belongs to its sender; an accepted one is deleted on
                    // the receiving side.
                    delete msg;
                }
            }
        });
    }
    for (std::thread& sender : senders)
        sender.join();
    // Checked before the wait, since a single refusal would keep the count below 8000 and the
    // latch shut.
    ASSERT_EQ(refused, 0);
    handler.done.Wait();
    thread.StopThread(INFINITE);
    EXPECT_EQ(handler.received, kSenders * kPerSender);
    EXPECT_EQ(handler.outOfOrder, 0);
    for (int s = 0; s < kSenders; ++s)
        EXPECT_EQ(handler.next[s], kPerSender) << s;
    EXPECT_EQ(deleted, kSenders * kPerSender);
}

TEST(MsgThread, MessagesQueuedToAHandlerDestroyedOnAnotherThreadAreDropped)
{
    TestThread thread;
    ASSERT_EQ(thread.StartThread(nullptr), 1);
    BlockingHandler gate(thread.GetThreadId());
    MarkerHandler marker(thread.GetThreadId());
    std::atomic<int> deleted{0};
    ASSERT_NE(thread.SendMsg(&gate, new CMsgBase), 0);
    gate.entered.Wait();

    auto handler = std::make_unique<RecordingHandler>(thread.GetThreadId());
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(thread.SendMsg(handler.get(), new CountedMsg(&deleted)), 0);
    // The gate still holds the worker, so all three messages are certain to be queued when their
    // handler goes.
    handler.reset();
    ASSERT_NE(thread.SendMsg(&marker, new CMsgBase), 0);
    gate.release.Open();
    marker.reached.Wait();
    // Dropped means not dispatched, but still deleted.
    EXPECT_EQ(deleted, 3);
    thread.StopThread(INFINITE);
}

TEST(MsgThread, AStuckWorkerIsLeftBehindAndTheObjectStillEndsSafely)
{
    std::atomic<int> deleted{0};
    auto thread = std::make_unique<TestThread>();
    ASSERT_EQ(thread->StartThread("stuck"), 1);
    const DWORD id = thread->GetThreadId();
    // The handler and the message outlive the object: the worker still returns through them.
    auto handler = std::make_unique<BlockingHandler>(id);
    ASSERT_NE(thread->SendMsg(handler.get(), new CountedMsg(&deleted)), 0);
    handler->entered.Wait();

    thread->StopThread(50);
    EXPECT_FALSE(thread->loopEnded);
    // The worker counts as ended: nothing reaches its id any more.
    EXPECT_FALSE(PostThreadMessageW(id, WM_NULL, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    // The destructor calls StopThread again, this time for a worker already given up.
    thread.reset();

    // Let it go: it finishes the message and stops for good at its next wait.
    handler->release.Open();
    // The deletion shows that the worker has left OnMessage; handler and counter must not go out
    // of scope before that.
    while (deleted == 0)
        std::this_thread::yield();
    EXPECT_EQ(deleted, 1);
}

}  // namespace
