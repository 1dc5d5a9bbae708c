/*
 * Drives per-thread message queues, messages sent to windows, waits that mix a queue with handles,
 * and thread timers, through the Win32-style calls of pal/windows.h. The tests with traffic
 * between threads run the receiving side on a QueueThread, whose constructor returns only when the
 * queue exists, and let it write its findings into locals of the test. Those locals are read after
 * a wait on the thread's handle, which is what makes the plain, non-atomic ones readable. Other
 * tests use the queue of the test thread itself; googletest runs the tests on one thread, so a
 * message or timer left behind would turn up in a later test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "pal/windows.h"

namespace {

using Clock = std::chrono::steady_clock;

// The cast cuts fractions off: 99.9 ms reads as 99. Lower bounds checked against this need a
// little room.
long long MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A layer thread that creates its queue, says so, and then runs body.
class QueueThread {
public:
    explicit QueueThread(std::function<void()> body) : body_(std::move(body))
    {
        // The event has to exist before the thread starts, because Main signals it. Manual reset,
        // so it stays set once the queue is there.
        ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // The new thread gets a pointer to this object and uses it until body_ returns, so the
        // object must stay in place until then; the destructor sees to that.
        thread_ = CreateThread(nullptr, 0, &QueueThread::Main, this, 0, &id_);
        // Without this wait a caller could post to Id() before the queue exists, and the post
        // would fail with ERROR_INVALID_THREAD_ID.
        WaitForSingleObject(ready_, INFINITE);
    }
    ~QueueThread()
    {
        // Joins the thread before anything it uses goes away: this object and the test's locals
        // that body_ captured by reference. The wait has no limit, so body_ must end by itself or
        // have been told to quit. A test that already waited on Handle() passes straight through,
        // as an ended thread stays signalled.
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        CloseHandle(ready_);
    }
    DWORD Id() const { return id_; }
    HANDLE Handle() const { return thread_; }

private:
    static DWORD Main(LPVOID self)
    {
        auto* t = static_cast<QueueThread*>(self);
        MSG msg;
        // Called for its side effect: the first look gives the thread its queue. PM_NOREMOVE
        // leaves anything that is already there for body_.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        SetEvent(t->ready_);
        t->body_();
        return 0;
    }
    std::function<void()> body_;
    HANDLE ready_;
    HANDLE thread_;
    DWORD id_ = 0;
};

// Posts until the queue takes the message: a full queue is the receiver's back pressure.
void PostPatiently(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam)
{
    while (!PostThreadMessageW(thread, message, wParam, lParam)) {
        // Any error other than a full queue is recorded as a failure and leaves the helper, so a
        // receiver that has ended does not keep the caller looping.
        ASSERT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
        // Gives up the time slice so that the receiver can make room.
        Sleep(0);
    }
}

// The same retry for a post to a window. It ends only if the thread that owns the window goes on
// taking messages.
void PostToWindowPatiently(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    while (!PostMessageW(hwnd, message, wParam, lParam)) {
        ASSERT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
        Sleep(0);
    }
}

// Each sender puts its number in wParam and a running count in lParam, and the receiver keeps in
// next[sender] the count it expects. If message 1 of sender 3 were lost, 2 would arrive while
// next[3] is 1 and inOrder would turn false. next then moves on to 3 and can still end at
// kPerSender, so the order flag and the total are checked as well as next.
TEST(MessageQueue, EightSendersEachMessageArrivesOnceAndInSenderOrder)
{
    constexpr int kSenders = 8;
    // ThreadSanitizer makes each lock step some ten times dearer; a tenth of the messages
    // there keeps the run to seconds and still interleaves the senders throughout.
#if defined(__SANITIZE_THREAD__)
    constexpr LPARAM kPerSender = 10000;
#else
    constexpr LPARAM kPerSender = 100000;
#endif
    std::vector<LPARAM> next(kSenders, 0);
    bool inOrder = true;
    long long received = 0;
    QueueThread receiver([&] {
        MSG msg;
        int quits = 0;
        while (quits < kSenders) {
            ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
            // A sender's end mark. It is posted after the sender's last number, so with order
            // kept, eight marks mean that every number has been read.
            if (msg.message == WM_USER + 1) {
                ++quits;
                continue;
            }
            ASSERT_EQ(msg.message, WM_USER);
            // Checked before wParam is used as an index into next.
            ASSERT_LT(msg.wParam, static_cast<WPARAM>(kSenders));
            inOrder = inOrder && msg.lParam == next[msg.wParam];
            next[msg.wParam] = msg.lParam + 1;
            ++received;
        }
    });
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&, s] {
            for (LPARAM i = 0; i < kPerSender; ++i)
                PostPatiently(receiver.Id(), WM_USER, static_cast<WPARAM>(s), i);
            PostPatiently(receiver.Id(), WM_USER + 1, static_cast<WPARAM>(s), 0);
        });
    for (auto& t : senders)
        t.join();
    // The receiver's destructor would wait too, but only after the expectations below had read
    // inOrder, received and next.
    WaitForSingleObject(receiver.Handle(), INFINITE);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(received, kSenders * kPerSender);
    for (LPARAM n : next)
        EXPECT_EQ(n, kPerSender) << "every message of every sender, none twice";
}

// Eight posting threads, half of their posts to the receiver's window and half to the
// thread, one thread sending to the window, and an event set now and then; the receiver reads
// by turns with GetMessageW, filtered and unfiltered PeekMessageW (looking first, then taking)
// and MsgWaitForMultipleObjects. Every message must come exactly once and in its channel's
// order, and no wait may sleep through a message that is there.
constexpr UINT kThreadPost = WM_USER + 10;
// Must stay directly above kThreadPost and below kWindowPost: the receiver filters on the range
// kThreadPost to kSenderDone to get thread messages and leave window posts in the queue.
constexpr UINT kSenderDone = WM_USER + 11;
constexpr UINT kWindowPost = WM_USER + 12;
// Handled by MixProc while the receiver is inside a message call, and not handed out by a read; if
// one did come out of a read, the receiver would count it as unknown.
constexpr UINT kWindowSend = WM_USER + 13;
const LPCWSTR kMixClass = u"PalMessageMixClass";

// Number of sends MixProc has handled since the last RegisterMixClass. It is global because a
// window procedure cannot reach the test's locals, and atomic because the test thread reads it.
std::atomic<long long> g_sendsRun{0};
std::atomic<bool> g_sendsInOrder{true};

// Checks the order of sends by numbering: send i must find exactly i sends handled before it. Send
// 7 finds a count of 7, raises it to 8 and returns 8. If a send were run twice, the second run
// would find the count one too high and clear g_sendsInOrder.
LRESULT MixProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != kWindowSend) return DefWindowProcW(hwnd, message, wParam, lParam);
    if (static_cast<long long>(lParam) != g_sendsRun.load()) g_sendsInOrder = false;
    g_sendsRun.fetch_add(1);
    // One more than the argument, so that the answer to send 0 is 1 and differs from the 0 of a
    // send that was not handled.
    return lParam + 1;
}

// Registers a class of MixProc windows and starts its count of sends again.
void RegisterMixClass(HINSTANCE module, LPCWSTR name)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = MixProc;
    wc.hInstance = module;
    wc.lpszClassName = name;
    // A fatal failure leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well. A name can be registered again only after UnregisterClassW, which
    // each test calls at its end.
    ASSERT_NE(RegisterClassExW(&wc), 0);
    // Cleared before the test makes its window, so no send can be counted before the reset.
    g_sendsRun = 0;
    g_sendsInOrder = true;
}

// Eight posters make 2 * kPerSender posts each, 480000 in the full run, while a ninth thread makes
// 3000 sends. The receiver goes on until all nine have posted kSenderDone, then empties its queue
// and ends.
TEST(MessageQueue, MixedPostsSendsAndReadsLoseRepeatAndReorderNothing)
{
#if defined(__SANITIZE_THREAD__)
    constexpr LPARAM kPerSender = 3000;
#else
    constexpr LPARAM kPerSender = 30000;
#endif
    constexpr int kPosters = 8;
    constexpr LPARAM kSends = kPerSender / 10;
    // Far beyond any stall of a loaded machine: a wait that ends by time with posts pending
    // slept through them.
    constexpr DWORD kLostWakeUp = 60000;

    // A class is found by its name and module together, so registering, creating the window and
    // unregistering must all use this same value.
    const HINSTANCE module = reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x10000));
    ASSERT_NO_FATAL_FAILURE(RegisterMixClass(module, kMixClass));

    // Auto reset: the wait that it wakes also clears it, and no one has to reset it.
    HANDLE poked = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // The window has to be made on the receiver's thread for its posts to land in that queue; this
    // hands it to the test thread.
    std::atomic<HWND> window{nullptr};
    // next[channel][sender]: channel 0 thread posts, 1 window posts.
    std::vector<std::vector<LPARAM>> next(2, std::vector<LPARAM>(kPosters, 0));
    bool inOrder = true, sameAfterLook = true, wrongWindow = false, unknown = false, timedOut = false;
    long long received = 0;
    QueueThread receiver([&] {
        HWND hwnd = CreateWindowExW(0, kMixClass, nullptr, 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, module, nullptr);
        window = hwnd;
        // Books one message that was read and returns true only for an end mark, so that adding
        // the result to done counts the finished threads.
        const auto take = [&](const MSG& msg) {
            if (msg.message == kThreadPost || msg.message == kWindowPost) {
                const int channel = msg.message == kWindowPost ? 1 : 0;
                // Exactly the window posts must carry the window. A thread post with hwnd set is
                // as wrong as a window post without it.
                if ((channel == 1) != (msg.hwnd == hwnd)) wrongWindow = true;
                LPARAM& expected = next[channel][msg.wParam % kPosters];
                inOrder = inOrder && msg.lParam == expected;
                expected = msg.lParam + 1;
                ++received;
            } else if (msg.message != kSenderDone) {
                unknown = true;
            }
            return msg.message == kSenderDone;
        };
        int done = 0;
        MSG msg, looked;
        // Every poster and the sending thread say when they are done.
        for (unsigned turn = 0; done < kPosters + 1; ++turn) {
            switch (turn % 5) {
            case 0:
                // May block without hanging: the loop runs only while an end mark is missing, so
                // at least one more message is on its way.
                ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
                done += take(msg);
                break;
            case 1:  // a filtered read never blocks here: a full queue of the others would stay full
                if (PeekMessageW(&msg, reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)), 0, 0, PM_REMOVE))
                    done += take(msg);
                break;
            case 2:
                if (PeekMessageW(&looked, hwnd, 0, 0, PM_NOREMOVE)) {
                    // Must succeed, as no other thread removes from this queue and new posts line
                    // up behind the message just seen.
                    ASSERT_TRUE(PeekMessageW(&msg, hwnd, 0, 0, PM_REMOVE));
                    sameAfterLook = sameAfterLook && msg.message == looked.message && msg.wParam == looked.wParam &&
                                    msg.lParam == looked.lParam;
                    done += take(msg);
                }
                break;
            case 3:
                // Takes thread posts and end marks and passes over window posts, even older ones.
                // Order is therefore checked per channel and not across the two.
                if (PeekMessageW(&msg, nullptr, kThreadPost, kSenderDone, PM_REMOVE)) done += take(msg);
                break;
            default: {
                if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                    done += take(msg);
                    break;
                }
                // Reached only when the look just before found nothing, and with an end mark still
                // to come, so a message must arrive. Whether the event or the queue ends the wait
                // does not matter: the next turn reads again.
                const DWORD woken = MsgWaitForMultipleObjects(1, &poked, FALSE, kLostWakeUp, QS_ALLINPUT);
                if (woken == WAIT_TIMEOUT) timedOut = true;
                ASSERT_NE(woken, WAIT_TIMEOUT) << "slept through a pending message";
                ASSERT_NE(woken, WAIT_FAILED);
            }
            }
        }
        // The filtered reads can take end marks ahead of older window posts, so posts may be left
        // when the ninth mark is counted. None can still be on the way, since each poster sends
        // its mark last; emptying the queue once is enough.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            take(msg);
        // Done here because a window can be destroyed only by the thread that made it.
        DestroyWindow(hwnd);
    });
    while (window.load() == nullptr)
        Sleep(1);
    const HWND hwnd = window.load();

    std::vector<std::thread> posters;
    for (int s = 0; s < kPosters; ++s)
        posters.emplace_back([&, s] {
            LPARAM sequence[2] = {0, 0};
            // A different fixed start for each poster, so its choices of channel are the same in
            // every run. None of the eight products is 0 in 32 bits, which matters because the
            // shifts and XORs below would turn 0 into 0 for ever.
            unsigned random = 2463534242u * static_cast<unsigned>(s + 1);
            for (LPARAM i = 0; i < 2 * kPerSender; ++i) {
                random ^= random << 13;
                random ^= random >> 17;
                random ^= random << 5;
                int channel = static_cast<int>(random & 1);
                // Once one channel has its full count the rest goes to the other, so both end at
                // exactly kPerSender. If the thread posts are complete after 59000 of 60000
                // rounds, the last 1000 all go to the window.
                if (sequence[channel] == kPerSender) channel = 1 - channel;
                const LPARAM n = sequence[channel]++;
                if (channel == 0)
                    PostPatiently(receiver.Id(), kThreadPost, static_cast<WPARAM>(s), n);
                else
                    PostToWindowPatiently(hwnd, kWindowPost, static_cast<WPARAM>(s), n);
                // Tests six bits of the random value, so roughly one post in 64 also sets the
                // event.
                if ((random & 0x3F0) == 0) SetEvent(poked);
            }
            PostPatiently(receiver.Id(), kSenderDone, static_cast<WPARAM>(s), 0);
        });
    long long answered = 0;
    std::thread sender([&] {
        // SendMessageW returns only when MixProc has answered, and this is the only thread that
        // sends, so send i does meet a count of i.
        for (LPARAM i = 0; i < kSends; ++i)
            answered += SendMessageW(hwnd, kWindowSend, 0, i) == i + 1;
        PostPatiently(receiver.Id(), kSenderDone, kPosters, 0);
    });
    sender.join();
    for (auto& t : posters)
        t.join();
    // All senders have been joined, so every end mark is posted and the receiver can finish. Its
    // plain locals are read only after this.
    WaitForSingleObject(receiver.Handle(), INFINITE);

    EXPECT_FALSE(timedOut);
    EXPECT_FALSE(unknown);
    EXPECT_FALSE(wrongWindow) << "window posts come with their window, thread posts without";
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(sameAfterLook) << "a look and the take after it see the same first message";
    EXPECT_EQ(received, 2LL * kPosters * kPerSender);
    for (const auto& channel : next)
        for (LPARAM n : channel)
            EXPECT_EQ(n, kPerSender) << "every message of every sender, none twice";
    EXPECT_EQ(answered, kSends);
    EXPECT_EQ(g_sendsRun.load(), kSends);
    EXPECT_TRUE(g_sendsInOrder.load());
    CloseHandle(poked);
    EXPECT_TRUE(UnregisterClassW(kMixClass, module));
}

// A filtered read right after posts came in: the posts are gathered into the queue during
// that read, and the read must answer for exactly what it then holds.
TEST(MessageQueue, AFilteredReadAnswersForWhatArrivedSinceTheLastLook)
{
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    const HINSTANCE module = reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x10000));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = module;
    wc.lpszClassName = u"PalFilteredReadClass";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, nullptr, 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, module, nullptr);
    ASSERT_NE(hwnd, nullptr);
    const HWND threadOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));
    // A filling that no post here uses. Copied into msg before a read, it shows whether a read
    // that found nothing wrote to it all the same.
    const MSG unread{nullptr, 0xBAD, 0xBAD, 0xBAD, 0, {0, 0}};

    // Only a window message came: reads that filter it out find nothing and write nothing.
    ASSERT_TRUE(PostMessageW(hwnd, WM_USER, 1, 0));
    msg = unread;
    // The first read shuts the post out by window, the next one by message range.
    EXPECT_FALSE(PeekMessageW(&msg, threadOnly, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER + 5, WM_USER + 6, PM_REMOVE));
    EXPECT_EQ(msg.message, unread.message);
    ASSERT_TRUE(PeekMessageW(&msg, hwnd, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 1u);

    // A thread message already looked at, then a window message: a window read finds it.
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER, 2, 0));
    // Brings message 2 into the queue and leaves it there, so that the window post that follows is
    // the only new arrival for the next read.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    ASSERT_TRUE(PostMessageW(hwnd, WM_USER, 3, 0));
    msg = unread;
    // Has to pass over the older thread message and return 3; the unfiltered read after it must
    // still find 2.
    ASSERT_TRUE(PeekMessageW(&msg, hwnd, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, hwnd);
    EXPECT_EQ(msg.wParam, 3u);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 2u);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(hwnd);
    EXPECT_TRUE(UnregisterClassW(wc.lpszClassName, module));
}

TEST(MessageQueue, PostingNeedsARunningThreadWithAQueue)
{
    // Cleared first, so that the error read below can only come from the failed post.
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageW(0x7FFFFFF0, WM_USER, 0, 0)) << "no such thread";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);

    std::atomic<DWORD> id{0};
    std::atomic<bool> posted{false};
    HANDLE makeQueue = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE queueMade = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    MSG got{};
    std::thread thread([&] {
        // Gives out its id and then waits before making any message call, so the test can post
        // while the thread runs but has no queue.
        id = GetCurrentThreadId();
        WaitForSingleObject(makeQueue, INFINITE);
        PeekMessageW(&got, nullptr, 0, 0, PM_NOREMOVE);
        SetEvent(queueMade);
        GetMessageW(&got, nullptr, 0, 0);
    });
    while (id == 0)
        std::this_thread::yield();
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageW(id, WM_USER, 1, 2)) << "the thread has no queue yet";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    SetEvent(makeQueue);
    // Posting before the thread's look has made the queue would fail just as the post above did.
    WaitForSingleObject(queueMade, INFINITE);
    EXPECT_TRUE(PostThreadMessageW(id, WM_USER, 1, 2));
    // Makes got readable, and also sets up the last check: the id now belongs to a thread that has
    // ended.
    thread.join();
    EXPECT_EQ(got.message, WM_USER);
    EXPECT_EQ(got.hwnd, nullptr);
    EXPECT_EQ(got.wParam, 1u);
    EXPECT_EQ(got.lParam, 2);
    EXPECT_FALSE(PostThreadMessageW(id, WM_USER, 0, 0)) << "the thread has ended";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    CloseHandle(makeQueue);
    CloseHandle(queueMade);
}

// The new thread makes no message call before its post, so the post itself must create the queue.
// Contrast with a post from another thread, which is refused until the queue exists.
TEST(MessageQueue, APostToTheCallingThreadMakesItsQueue)
{
    MSG got{};
    BOOL posted = FALSE, found = FALSE;
    std::thread thread([&] {
        posted = PostThreadMessageW(GetCurrentThreadId(), WM_USER + 1, 3, 4);
        found = PeekMessageW(&got, nullptr, 0, 0, PM_REMOVE);
    });
    thread.join();
    EXPECT_TRUE(posted);
    EXPECT_TRUE(found);
    EXPECT_EQ(got.message, WM_USER + 1);
    EXPECT_EQ(got.wParam, 3u);
}

TEST(MessageQueue, AFullQueueRefusesPostsUntilOneIsTaken)
{
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    const DWORD self = GetCurrentThreadId();
    // Fills the queue to its limit, with wParam counting from 0 so that the message taken below
    // can be recognised as the oldest.
    for (std::size_t i = 0; i < pal::kPostedMessageLimit; ++i)
        ASSERT_TRUE(PostThreadMessageW(self, WM_USER, i, 0));
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageW(self, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
    // Taking one message frees one place, and the same post now goes through.
    EXPECT_TRUE(PostThreadMessageW(self, WM_USER, 0, 0));
    // Empties the queue, which the tests that run later on this thread share.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

TEST(MessageQueue, PeekLeavesOrTakesTheFirstMessageThatPassesTheFilter)
{
    MSG msg;
    // Holds only if the tests run before this one on the same thread took all their messages.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "an empty new queue";
    const DWORD self = GetCurrentThreadId();
    PostThreadMessageW(self, WM_USER + 5, 1, 0);
    PostThreadMessageW(self, WM_USER + 1, 2, 0);
    PostThreadMessageW(self, WM_USER + 9, 3, 0);
    PostThreadMessageW(self, WM_USER + 2, 4, 0);

    struct Case {
        UINT min, max, remove;
        WPARAM expected;  // 0: none
    };
    // The rows run in order on one queue, each on what the last one left. Range 1 to 2 finds
    // wParam 2 by a look, takes it, takes 4, and then finds nothing; 3 and 1 are still there for
    // the later rows. Moving a row changes what the others find.
    const Case cases[] = {
        {WM_USER + 1, WM_USER + 2, PM_NOREMOVE, 2},  // the first in range, left in place
        {WM_USER + 1, WM_USER + 2, PM_REMOVE, 2},
        {WM_USER + 1, WM_USER + 2, PM_REMOVE, 4},
        {WM_USER + 1, WM_USER + 2, PM_REMOVE, 0},
        {WM_USER + 6, WM_USER + 6, PM_REMOVE, 0},  // nothing there
        {WM_USER + 9, WM_USER + 9, PM_REMOVE, 3},  // a range of one
        {0, 0, PM_REMOVE, 1},                      // everything
        {0, 0, PM_REMOVE, 0},
    };
    for (const Case& c : cases) {
        const BOOL found = PeekMessageW(&msg, nullptr, c.min, c.max, c.remove);
        EXPECT_EQ(found != FALSE, c.expected != 0) << c.min - WM_USER << ".." << c.max - WM_USER;
        if (found) {
            EXPECT_EQ(msg.wParam, c.expected) << c.min - WM_USER << ".." << c.max - WM_USER;
        }
    }
}

TEST(MessageQueue, QuitPassesEveryFilterAndEndsGetMessage)
{
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 3, 0);
    // The range admits only WM_USER, yet the quit is found. PM_NOREMOVE leaves it there for
    // GetMessageW to take.
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
    // 0 is the return value that ends a message loop; the exit code 3 comes in wParam.
    EXPECT_EQ(GetMessageW(&msg, nullptr, WM_USER, WM_USER), 0);
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
}

TEST(MessageQueue, PostQuitMessageComesAfterThePostedMessages)
{
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    // Asked for before the post, but delivered after it: the quit is reported only when no posted
    // message is left.
    PostQuitMessage(9);
    PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0);
    EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, WM_USER);
    EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.wParam, 9u);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "once only";
}

TEST(MessageQueue, GetMessageWaitsForAPostFromAnotherThread)
{
    std::vector<UINT> got;
    QueueThread receiver([&] {
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            got.push_back(msg.message);
    });
    // Time for the receiver to block in GetMessageW, so that the post has to wake it. The result
    // is the same if it has not got that far.
    Sleep(20);
    EXPECT_TRUE(PostThreadMessageW(receiver.Id(), WM_USER + 3, 0, 0));
    // Makes GetMessageW return 0, which ends the receiver's loop; without it the wait below would
    // not return.
    EXPECT_TRUE(PostThreadMessageW(receiver.Id(), WM_QUIT, 0, 0));
    WaitForSingleObject(receiver.Handle(), INFINITE);
    EXPECT_EQ(got, std::vector<UINT>{WM_USER + 3});
}

// Request and answer by turns, as a thread that asks a worker and gets its answer as a post:
// the asker's reads find their answers quickly, so they spin before they sleep. Messages sent
// to its window meanwhile, and its quit, still reach it, and no answer is lost.
TEST(MessageQueue, AQuicklyAnsweredReaderStillServesSentMessagesAndItsQuit)
{
    constexpr int kSends = 300;
    constexpr UINT kAsk = WM_USER + 20;
    constexpr UINT kAnswer = WM_USER + 21;
    const HINSTANCE module = reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x10000));
    const LPCWSTR kAskerClass = u"PalQuickAskerClass";
    ASSERT_NO_FATAL_FAILURE(RegisterMixClass(module, kAskerClass));

    // Sends each question's lParam back to the thread named in its wParam. Declared before the
    // asker, so it is destroyed after it.
    QueueThread worker([&] {
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            // The asker may have ended meanwhile: that answer goes nowhere.
            if (msg.message == kAsk) PostThreadMessageW(static_cast<DWORD>(msg.wParam), kAnswer, 0, msg.lParam);
    });
    std::atomic<HWND> window{nullptr};
    int answers = 0;
    bool inOrder = true;
    QueueThread asker([&] {
        HWND hwnd = CreateWindowExW(0, kAskerClass, nullptr, 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, module, nullptr);
        window = hwnd;
        MSG msg;
        // Starts the exchange. Each answer then triggers one new question, so there is one
        // question in flight at a time.
        PostPatiently(worker.Id(), kAsk, GetCurrentThreadId(), 0);
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message != kAnswer) continue;
            // Question n carries n, the number of answers before it. Answer 0 arrives while
            // answers is 0, then answers becomes 1 and question 1 goes out; a lost or repeated
            // answer breaks the match.
            inOrder = inOrder && msg.lParam == answers;
            PostPatiently(worker.Id(), kAsk, GetCurrentThreadId(), ++answers);
        }
        DestroyWindow(hwnd);
    });
    while (window.load() == nullptr)
        Sleep(1);
    long long sent = 0;
    for (LPARAM i = 0; i < kSends; ++i)
        sent += SendMessageW(window.load(), kWindowSend, 0, i) == i + 1;
    while (!PostThreadMessageW(asker.Id(), WM_QUIT, 0, 0))
        Sleep(1);
    // The asker has to end first: while it runs it still posts to the worker, and a post to an
    // ended thread would fail its PostPatiently.
    WaitForSingleObject(asker.Handle(), INFINITE);
    EXPECT_TRUE(PostThreadMessageW(worker.Id(), WM_QUIT, 0, 0));
    WaitForSingleObject(worker.Handle(), INFINITE);

    EXPECT_TRUE(inOrder) << "each answer once, in turn";
    // How many rounds fit in before the quit depends on timing, so only a first answer is
    // required.
    EXPECT_GT(answers, 0);
    EXPECT_EQ(sent, kSends);
    EXPECT_EQ(g_sendsRun.load(), kSends);
    EXPECT_TRUE(g_sendsInOrder.load());
    EXPECT_TRUE(UnregisterClassW(kAskerClass, module));
}

TEST(MessageQueue, WindowFiltersFailUntilWindowsExist)
{
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1234));
    // GetMessageW reports a bad window as -1, apart from the 0 of a quit, while PeekMessageW can
    // only say FALSE. Loops that test for > 0 stop on both.
    EXPECT_EQ(GetMessageW(&msg, window, 0, 0), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(PeekMessageW(&msg, window, 0, 0, PM_REMOVE));
    PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0);
    EXPECT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)), 0, 0, PM_REMOVE))
        << "(HWND)-1 takes thread messages";
}

TEST(MsgWait, WakesForTheQueueOrAHandleWhicheverComesFirst)
{
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);

    const DWORD self = GetCurrentThreadId();
    std::thread poster([self] {
        Sleep(20);
        PostThreadMessageW(self, WM_USER, 0, 0);
    });
    // The queue counts as one more object after the handles, so with one handle its index is 1.
    // With no handles, as in the wait below, it is 0.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 10000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    poster.join();
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0)
        << "a message it has not taken keeps waking it";
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_TIMER), WAIT_TIMEOUT)
        << "a posted message is not a timer";
    SetEvent(event);
    // Message and event are both ready, at indexes 1 and 0. The wait also clears the auto-reset
    // event, which the last part of the test relies on.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0) << "the lowest index wins";
    // Takes the message, so that only the event can end the next wait.
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));

    std::thread setter([event] {
        Sleep(20);
        SetEvent(event);
    });
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 10000, QS_ALLINPUT), WAIT_OBJECT_0);
    setter.join();
    CloseHandle(event);
}

TEST(MsgWait, WaitAllNeedsTheHandlesAndAMessage)
{
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // The event is set from the start, so the missing message alone makes this time out.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, TRUE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, TRUE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
    CloseHandle(event);
    // The wait reported the message but did not take it.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

TEST(Timer, DeliversWmTimerAtRoughlyItsPeriodUntilKilled)
{
    constexpr UINT kPeriod = 50;
    // Without a window the id passed in does not choose the timer's id; the returned one is what
    // WM_TIMER carries and KillTimer needs.
    const UINT_PTR id = SetTimer(nullptr, 0, kPeriod, nullptr);
    ASSERT_NE(id, 0u);
    const Clock::time_point start = Clock::now();
    MSG msg;
    for (int tick = 0; tick < 4; ++tick) {
        ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
        EXPECT_EQ(msg.message, WM_TIMER);
        EXPECT_EQ(msg.wParam, id);
        EXPECT_EQ(msg.hwnd, nullptr);
    }
    const long long elapsed = MillisecondsSince(start);
    // Four periods of 50 ms less 10, so 190 ms: start is read just after the timer was set, and
    // the milliseconds are cut down.
    EXPECT_GE(elapsed, 4 * kPeriod - 10) << "no tick before its time";
    EXPECT_LT(elapsed, 20000) << "generous: a loaded machine may be slow";

    EXPECT_TRUE(KillTimer(nullptr, id));
    // Three periods, long enough for a timer that was still running to show itself.
    Sleep(3 * kPeriod);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "no tick after KillTimer";
    EXPECT_FALSE(KillTimer(nullptr, id));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Timer, AnUnreadTimerHasOneTickPending)
{
    const UINT_PTR id = SetTimer(nullptr, 0, 10, nullptr);
    // About ten periods pass unread. They must merge into one pending tick instead of queueing up.
    Sleep(100);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_TIMER);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "PM_NOREMOVE left it due";
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "ten periods, one tick";
    KillTimer(nullptr, id);
}

TEST(Timer, PostedMessagesComeFirstAndFiltersApply)
{
    const UINT_PTR id = SetTimer(nullptr, 0, 10, nullptr);
    Sleep(30);
    PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER) << "the timer is due, but the posted message comes first";
    // Filtering out the due tick must not use it up, because the next read expects it.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_REMOVE)) << "WM_TIMER is out of range";
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_TIMER);
    KillTimer(nullptr, id);
}

TEST(Timer, AnIdOfThisThreadResetsItsTimerAndOthersGetANewOne)
{
    const UINT_PTR first = SetTimer(nullptr, 0, 1000, nullptr);
    // Passing the id of a live timer changes that timer: same id, period down from 1000 ms to 20.
    EXPECT_EQ(SetTimer(nullptr, first, 20, nullptr), first);
    // No timer of this thread has this id, so a new timer is made under an id of the system's
    // choosing.
    const UINT_PTR second = SetTimer(nullptr, 0x7777, 1000, nullptr);
    EXPECT_NE(second, first);
    EXPECT_NE(second, 0x7777u);
    MSG msg;
    // The first tick can only be the 20 ms timer's if the reset took effect; otherwise both would
    // be due after about a second.
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.wParam, first) << "the reset period is the short one";
    KillTimer(nullptr, first);
    KillTimer(nullptr, second);
    EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1234)), 1, 10, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(Timer, MsgWaitWakesForADueTimer)
{
    const UINT_PTR id = SetTimer(nullptr, 0, 20, nullptr);
    // With no handles the queue has index 0. The wait leaves the tick pending, and the read below
    // takes it.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 10000, QS_TIMER), WAIT_OBJECT_0);
    MSG msg;
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_TIMER);
    KillTimer(nullptr, id);
}

}  // namespace
