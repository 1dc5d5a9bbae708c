/*
 * Tests window classes, window lifetime, message queues and sends between threads, all inside one
 * process. The fixture's windows share TestProc, which logs each message in the process-wide
 * Recorder and then runs the handler a test installed for it, or DefWindowProcW if there is none.
 * WindowTest registers the class before a test and unregisters it afterwards, which succeeds only
 * once its windows are gone. WindowThread gives a test a window owned by another thread and ends
 * that thread when it leaves scope, before the fixture's teardown.
 */
#include <gtest/gtest.h>

#include <future>

#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pal/windows.h"

namespace {

// Windows of this test live in a root of their own, so that no other process sees them.
const bool g_rootReady = [] {
    // Static because mkdtemp writes the real name into it and the exit handler, which captures
    // nothing, still needs it after this function has returned.
    static char folder[] = "/tmp/vemi-window-test-XXXXXX";
    if (mkdtemp(folder) == nullptr) return false;
    // Runs during static initialisation, so the variable is in place before the first test creates
    // a window.
    setenv("VEMI_ROOT", folder, 1);
    std::atexit([] { std::filesystem::remove_all(folder); });
    return true;
}();

struct Call {
    HWND hwnd;
    UINT message;
    DWORD thread;
};

// What the test windows saw, and what each of them does with a message.
class Recorder {
public:
    // One instance serves all threads, as TestProc runs on whichever thread owns the window.
    static Recorder& Get()
    {
        static Recorder recorder;
        return recorder;
    }
    void Record(HWND hwnd, UINT message)
    {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back({hwnd, message, GetCurrentThreadId()});
    }
    // Returns a copy in order of arrival, so the caller can compare it without holding the lock.
    // The handle serves only as a key and may belong to a destroyed window.
    std::vector<UINT> MessagesOf(HWND hwnd)
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<UINT> messages;
        for (const Call& c : calls_)
            if (c.hwnd == hwnd) messages.push_back(c.message);
        return messages;
    }
    std::vector<UINT> AllMessages()
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<UINT> messages;
        for (const Call& c : calls_)
            messages.push_back(c.message);
        return messages;
    }
    // Replaces an earlier handler for the same message, which lets a test override the ones SetUp
    // installs. Handlers that capture a test's locals stay stored until the next Reset, so their
    // message must not arrive after that test.
    void Handle(UINT message, std::function<LRESULT(HWND, WPARAM, LPARAM)> handler)
    {
        std::lock_guard<std::mutex> guard(lock_);
        handlers_[message] = std::move(handler);
    }
    // Hands out a copy so that the lock is free while the handler runs. A handler may send further
    // messages, which come back through Record, and calling it under this non-recursive mutex
    // would deadlock.
    std::function<LRESULT(HWND, WPARAM, LPARAM)> HandlerFor(UINT message)
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = handlers_.find(message);
        return it == handlers_.end() ? nullptr : it->second;
    }
    // Also drops the kAdd and kWhichThread handlers from SetUp. A test that calls this must
    // install again whatever it needs.
    void Reset()
    {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.clear();
        handlers_.clear();
    }

private:
    std::mutex lock_;
    std::vector<Call> calls_;
    std::map<UINT, std::function<LRESULT(HWND, WPARAM, LPARAM)>> handlers_;
};

// Records before choosing a handler, so a message that the handler refuses still appears in the
// log.
LRESULT TestProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    Recorder::Get().Record(hwnd, message);
    if (auto handler = Recorder::Get().HandlerFor(message)) return handler(hwnd, wParam, lParam);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// In the range above WM_USER, which window classes may define for themselves. Unless a test
// replaces the handler, kAdd answers wParam + lParam, and kWhichThread answers the id of the
// thread running the procedure.
constexpr UINT kAdd = WM_USER + 1;
constexpr UINT kWhichThread = WM_USER + 2;
const LPCWSTR kClass = u"PalWindowTestClass";

// A made-up module handle that serves only as an identity: registering, finding and unregistering
// the class must all pass the same value.
HINSTANCE TestModule() { return reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x10000)); }

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Recorder::Get().Reset();
        Recorder::Get().Handle(kAdd, [](HWND, WPARAM w, LPARAM l) { return static_cast<LRESULT>(w) + l; });
        Recorder::Get().Handle(kWhichThread, [](HWND, WPARAM, LPARAM) { return LRESULT(GetCurrentThreadId()); });
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = TestProc;
        wc.hInstance = TestModule();
        wc.lpszClassName = kClass;
        ASSERT_NE(RegisterClassExW(&wc), 0);
    }
    void TearDown() override
    {
        // A window can be destroyed only by its own thread, so those of other threads are passed
        // over. IsWindow skips those already gone, such as children destroyed with their parent.
        for (HWND hwnd : created_)
            if (IsWindow(hwnd) && GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId()) DestroyWindow(hwnd);
        // Doubles as a leak check, because unregistering fails while a window of the class is
        // still alive.
        EXPECT_TRUE(UnregisterClassW(kClass, TestModule()));
    }
    // The parent decides the kind of window: HWND_MESSAGE makes a message-only one, null a
    // top-level one, and a real window a child with WS_CHILD.
    HWND Create(HWND parent = HWND_MESSAGE, LPCWSTR name = u"test window")
    {
        HWND hwnd = CreateWindowExW(0, kClass, name, parent != nullptr && parent != HWND_MESSAGE ? WS_CHILD : 0, 0, 0,
                                    100, 100, parent, nullptr, TestModule(), nullptr);
        // WindowThread may run this on its own thread. No lock is needed because the test thread
        // is then waiting in the WindowThread constructor.
        if (hwnd != nullptr) created_.push_back(hwnd);
        return hwnd;
    }
    std::vector<HWND> created_;
};

// A layer thread that owns one window and reads its queue until WM_QUIT.
class WindowThread {
public:
    explicit WindowThread(std::function<HWND()> create) : create_(std::move(create))
    {
        // Must exist before the thread starts, since Main signals it.
        ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, &WindowThread::Main, this, 0, &id_);
        // Returns only after Main has stored hwnd_, so Window() can be read without a lock.
        WaitForSingleObject(ready_, INFINITE);
    }
    ~WindowThread()
    {
        // WM_QUIT ends the loop in Main. Waiting for the thread comes before closing the handles
        // and before the members it still uses are destroyed.
        PostThreadMessageW(id_, WM_QUIT, 0, 0);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        CloseHandle(ready_);
    }
    HWND Window() const { return hwnd_; }
    DWORD Id() const { return id_; }
    HANDLE Handle() const { return thread_; }

private:
    static DWORD Main(LPVOID self)
    {
        auto* t = static_cast<WindowThread*>(self);
        t->hwnd_ = t->create_();
        SetEvent(t->ready_);
        MSG msg;
        // Both 0 for WM_QUIT and -1 for an error end the loop.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
        // Done here because no other thread may destroy this window.
        if (IsWindow(t->hwnd_)) DestroyWindow(t->hwnd_);
        return 0;
    }
    std::function<HWND()> create_;
    HWND hwnd_ = nullptr;
    HANDLE ready_;
    HANDLE thread_;
    DWORD id_ = 0;
};

TEST_F(WindowTest, ClassesAreNamedWithoutCaseAndGuardedWhileTheyHaveWindows)
{
    WNDCLASSEXW again{};
    again.cbSize = sizeof(again);
    again.lpfnWndProc = TestProc;
    again.hInstance = TestModule();
    // Differs from kClass only in letter case, so registering it must collide with the class from
    // SetUp.
    again.lpszClassName = u"palwindowtestCLASS";
    EXPECT_EQ(RegisterClassExW(&again), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

    WNDCLASSEXW info{};
    EXPECT_TRUE(GetClassInfoExW(TestModule(), u"PALWINDOWTESTCLASS", &info));
    EXPECT_EQ(info.lpfnWndProc, &TestProc);
    EXPECT_FALSE(GetClassInfoExW(nullptr, kClass, &info));  // another module's
    EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);

    HWND hwnd = Create();
    ASSERT_NE(hwnd, nullptr);
    // The refused call must leave the class registered, as TearDown still has to unregister it.
    EXPECT_FALSE(UnregisterClassW(kClass, TestModule()));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_FALSE(UnregisterClassW(u"NoSuchClass", TestModule()));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
    EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, TestModule(), nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST_F(WindowTest, LifeOfAWindowRunsItsCreationAndDestructionMessagesInOrder)
{
    int parameter = 7;
    const CREATESTRUCTW* seen = nullptr;
    LPVOID seenParameter = nullptr;
    Recorder::Get().Handle(WM_CREATE, [&](HWND, WPARAM, LPARAM l) {
        seen = reinterpret_cast<const CREATESTRUCTW*>(l);
        // The creation structure is read only inside the handler. The parameter is copied out
        // because the structure need not outlast the message.
        seenParameter = seen->lpCreateParams;
        return LRESULT(0);
    });
    HWND hwnd =
        CreateWindowExW(0, kClass, u"named", 0, 1, 2, 100, 100, HWND_MESSAGE, nullptr, TestModule(), &parameter);
    ASSERT_NE(hwnd, nullptr);
    // Checked before the child is created, since the child's WM_CREATE runs the same handler and
    // overwrites seenParameter with null.
    EXPECT_EQ(seenParameter, &parameter);
    HWND child = Create(hwnd);
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(IsWindow(hwnd));

    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(IsWindow(child));
    // Parent and child must go through the same list, although only the parent is destroyed
    // explicitly. MessagesOf separates the two, as their messages share one log.
    const std::vector<UINT> life{WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE, WM_DESTROY, WM_NCDESTROY};
    EXPECT_EQ(Recorder::Get().MessagesOf(hwnd), life);
    EXPECT_EQ(Recorder::Get().MessagesOf(child), life);
    EXPECT_FALSE(DestroyWindow(hwnd));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowTest, CreationFailsWhenTheProcedureRefusesIt)
{
    struct Case {
        UINT message;
        LRESULT answer;
        std::vector<UINT> expected;
    };
    // Refusing at WM_NCCREATE ends creation before WM_CREATE, so no WM_DESTROY follows. Refusing
    // at WM_CREATE comes later and brings both destruction messages.
    const Case cases[] = {
        {WM_NCCREATE, FALSE, {WM_NCCREATE, WM_NCDESTROY}},
        {WM_CREATE, -1, {WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Clears the log and the previous case's handler. Without it the second case would still
        // be refused at WM_NCCREATE and never reach WM_CREATE.
        Recorder::Get().Reset();
        Recorder::Get().Handle(c.message, [&](HWND, WPARAM, LPARAM) { return c.answer; });
        EXPECT_EQ(Create(), nullptr);
        EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, kClass, nullptr), nullptr);
        // A failed creation returns no handle to filter by, so the whole log is compared.
        EXPECT_EQ(Recorder::Get().AllMessages(), c.expected);
    }
    EXPECT_EQ(CreateWindowExW(0, kClass, nullptr, WS_CHILD, 0, 0, 0, 0, nullptr, nullptr, TestModule(), nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_TLW_WITH_WSCHILD);
}

TEST_F(WindowTest, FindWindowTellsMessageOnlyTopLevelAndChildWindowsApart)
{
    HWND first = Create(HWND_MESSAGE, u"one");
    HWND second = Create(HWND_MESSAGE, u"two");
    HWND top = Create(nullptr, u"one");
    HWND child = Create(top, u"one");
    ASSERT_TRUE(first && second && top && child);

    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, u"palwindowtestclass", nullptr), first);
    // The second argument is the window to continue after, so passing the last match steps through
    // the windows one by one: first, second, then null.
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, first, kClass, nullptr), second);
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, second, kClass, nullptr), nullptr);
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, nullptr, u"TWO"), second);
    EXPECT_EQ(FindWindowW(kClass, u"one"), top);  // never a message-only window
    EXPECT_EQ(FindWindowW(kClass, u"two"), nullptr);
    EXPECT_EQ(FindWindowExW(top, nullptr, kClass, u"one"), child);

    WNDCLASSEXW info{};
    // On success GetClassInfoExW returns the class atom as its BOOL, and the atom can stand in for
    // the class name in a search.
    const ATOM atom = static_cast<ATOM>(GetClassInfoExW(TestModule(), kClass, &info));
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, MAKEINTATOM(atom), nullptr), first);
}

TEST_F(WindowTest, HandlesNameTheirProcessAndThread)
{
    HWND hwnd = Create();
    ASSERT_NE(hwnd, nullptr);
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(hwnd, &pid), GetCurrentThreadId());
    EXPECT_EQ(pid, static_cast<DWORD>(getpid()));
    // This layer keeps the process id in the upper 32 bits of a handle: one made by process 1234
    // gives 1234 when shifted right by 32.
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(hwnd) >> 32, static_cast<ULONG_PTR>(getpid()));
    EXPECT_EQ(GetWindowThreadProcessId(nullptr, nullptr), 0u);
}

TEST_F(WindowTest, PostedMessagesComeThroughTheQueueToTheProcedure)
{
    HWND a = Create();
    HWND b = Create();
    // Three messages are queued in this order but taken out in another: the one for b by its
    // window (3 + 4 = 7), then the thread message, then the one for a (1 + 2 = 3).
    ASSERT_TRUE(PostMessageW(a, kAdd, 1, 2));
    ASSERT_TRUE(PostMessageW(b, kAdd, 3, 4));
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0));

    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, b, 0, 0, PM_REMOVE));  // a window filter takes only its own
    EXPECT_EQ(msg.hwnd, b);
    EXPECT_EQ(DispatchMessageW(&msg), 7);
    // A window filter of -1 matches only messages that belong to no window, so the older message
    // for a stays queued.
    ASSERT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)), 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_APP);
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.hwnd, a);
    EXPECT_EQ(DispatchMessageW(&msg), 3);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));

    // WM_COPYDATA carries a pointer to the sender's memory, which may be gone by the time a posted
    // message is read. It can therefore only be sent.
    COPYDATASTRUCT copy{1, 0, nullptr};
    EXPECT_FALSE(PostMessageW(a, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)));
    EXPECT_EQ(GetLastError(), ERROR_MESSAGE_SYNC_ONLY);
    EXPECT_TRUE(DestroyWindow(a));
    EXPECT_FALSE(PostMessageW(a, kAdd, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(PeekMessageW(&msg, a, 0, 0, PM_REMOVE), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

std::atomic<int> g_timerCalls{0};
void CountTimer(HWND, UINT, UINT_PTR, DWORD) { ++g_timerCalls; }

TEST(WindowDispatchTest, ATimerMessageWithAProcedureCallsIt)
{
    // The message names no window, so the procedure address in lParam is the only way the call can
    // reach CountTimer.
    const MSG msg{nullptr, WM_TIMER, 5, reinterpret_cast<LPARAM>(&CountTimer), 0, {0, 0}};
    DispatchMessageW(&msg);
    EXPECT_EQ(g_timerCalls.load(), 1);
}

TEST_F(WindowTest, SendingToAnotherThreadsWindowRunsOnThatThread)
{
    WindowThread owner([this] { return Create(); });
    ASSERT_NE(owner.Window(), nullptr);
    // The answer is the id of the thread that ran the procedure, which must be the owner and not
    // the sender.
    EXPECT_EQ(SendMessageW(owner.Window(), kWhichThread, 0, 0), static_cast<LRESULT>(owner.Id()));
    EXPECT_EQ(SendMessageW(owner.Window(), kAdd, 40, 2), 42);

    HWND own = Create();
    EXPECT_EQ(SendMessageW(own, kWhichThread, 0, 0), static_cast<LRESULT>(GetCurrentThreadId()));
    EXPECT_FALSE(DestroyWindow(owner.Window()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(WindowTest, ThreadsSendingToEachOtherWhileTheyWaitDoNotDeadlock)
{
    // Each window answers kAdd by asking the other window first, down to zero.
    std::atomic<HWND> windows[2] = {nullptr, nullptr};
    // Replaces the adding handler from SetUp. Each level adds one, so a depth of 2 gives 1 + (1 +
    // 0) = 2 and a depth of 20 must give 20.
    Recorder::Get().Handle(kAdd, [&](HWND self, WPARAM depth, LPARAM) -> LRESULT {
        if (depth == 0) return 0;
        HWND other = self == windows[0].load() ? windows[1].load() : windows[0].load();
        // The other window's thread sends back here while this call waits, so a waiting send has
        // to serve incoming sends or both threads stop for good.
        return 1 + SendMessageW(other, kAdd, depth - 1, 0);
    });
    // Declared after the windows array, so both threads end before the array that the handler
    // refers to is destroyed.
    WindowThread left([this] { return Create(); });
    WindowThread right([this] { return Create(); });
    windows[0] = left.Window();
    windows[1] = right.Window();

    std::atomic<LRESULT> fromLeft{0};
    std::atomic<LRESULT> fromRight{0};
    // Two chains start from opposite ends at once, so each window thread can be waiting on the
    // other while a new request reaches it.
    std::thread a([&] { fromLeft = SendMessageW(windows[0], kAdd, 20, 0); });
    std::thread b([&] { fromRight = SendMessageW(windows[1], kAdd, 20, 0); });
    a.join();
    b.join();
    EXPECT_EQ(fromLeft.load(), 20);
    EXPECT_EQ(fromRight.load(), 20);
}

TEST_F(WindowTest, ASendWithATimeLimitGivesUpOnABusyThreadAndItsCopyDataStaysValid)
{
    constexpr UINT kBusy = WM_USER + 50;
    // Held up outside the layer, so that no wait of the layer serves the messages sent meanwhile.
    std::promise<void> release;
    // std::function requires a copyable handler. A shared_future can be copied, and the promise,
    // which can only be moved, is held through a shared_ptr.
    std::shared_future<void> released = release.get_future().share();
    auto entered = std::make_shared<std::promise<void>>();
    std::future<void> busy = entered->get_future();
    Recorder::Get().Handle(kBusy, [released, entered](HWND, WPARAM, LPARAM) {
        entered->set_value();
        released.wait();
        return LRESULT(0);
    });
    // Static so that the handler can reach it without a capture. It is written on the owner's
    // thread and read here only after a later send has been answered.
    static std::string received;
    Recorder::Get().Handle(WM_COPYDATA, [](HWND, WPARAM, LPARAM l) {
        const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(l);
        received.assign(static_cast<const char*>(copy->lpData), copy->cbData);
        return LRESULT(TRUE);
    });
    WindowThread owner([this] { return Create(); });
    ASSERT_TRUE(PostMessageW(owner.Window(), kBusy, 0, 0));
    busy.wait();  // the owner is held up in it

    DWORD_PTR result = 7;
    EXPECT_EQ(SendMessageTimeoutW(owner.Window(), kAdd, 40, 2, SMTO_NORMAL, 50, &result), 0);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    // A send that times out must also clear the result, which was set to 7 so that an untouched
    // value would show.
    EXPECT_EQ(result, 0u);
    {
        // The block ends the life of both the bytes and the structure before the owner is
        // released, so the message can be read only from a copy made when it was sent.
        std::string data = "the sender's own bytes";
        COPYDATASTRUCT copy{1, static_cast<DWORD>(data.size()), data.data()};
        EXPECT_EQ(SendMessageTimeoutW(owner.Window(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy), SMTO_NORMAL, 50,
                                      &result),
                  0);
        // Overwritten while the owner is still held up, so a reader using the sender's memory
        // would get x's instead of the text.
        data.assign(data.size(), 'x');  // gone, as far as the late reader may know
    }
    release.set_value();
    // Once this send is answered, the owner has also worked through the earlier WM_COPYDATA, so
    // received can be checked.
    EXPECT_EQ(SendMessageTimeoutW(owner.Window(), kAdd, 40, 2, SMTO_NORMAL, 60000, &result), 1);
    EXPECT_EQ(result, 42u);
    EXPECT_EQ(received, "the sender's own bytes") << "the window read the message's own copy";
}

TEST_F(WindowTest, AWindowOfAnEndedThreadIsNoLongerAWindowAndItsSendersGetZero)
{
    struct State {
        HWND hwnd = nullptr;
        HANDLE created = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    } state;
    // A plain thread instead of WindowThread, because this one must end without reading its queue
    // or destroying its window.
    HANDLE owner = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* s = static_cast<State*>(p);
            s->hwnd = CreateWindowExW(0, kClass, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, TestModule(), nullptr);
            SetEvent(s->created);
            // Gives the test thread time to queue its send while the window still exists, which is
            // the case the first SendMessageW is meant to meet.
            Sleep(50);  // ends without reading its queue
            return 0;
        },
        &state, 0, nullptr);
    WaitForSingleObject(state.created, INFINITE);
    HWND hwnd = state.hwnd;
    ASSERT_NE(hwnd, nullptr);
    // Queued before the owner ends, never run: the send returns when the owner is gone.
    EXPECT_EQ(SendMessageW(hwnd, kAdd, 1, 1), 0);
    // Only after the thread has ended is the handle sure to be stale. A send then fails at once
    // with an error, unlike the earlier one, which was already waiting.
    WaitForSingleObject(owner, INFINITE);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(SendMessageW(hwnd, kAdd, 1, 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    CloseHandle(owner);
    CloseHandle(state.created);
}

}  // namespace
