// Thread message queues. A queue belongs to its thread's record and, like every waitable
// state, is read and changed under WaitLock(), except its posted messages: a post takes only
// the queue's own lock and wakes the owner itself, so that posting threads never meet the
// waits of the whole process. Only its own thread waits on it and takes messages out, so what
// a read looks for is the owner's business and needs no lock, and a post only ever adds to
// what a look found; a read is one wait on the queue, which takes the message in the same
// step that finds it.
//
// Besides posted messages a queue holds the messages other threads send to the owner's
// windows. Every read runs those first, on the owner thread, before it looks at posted ones,
// and a thread waiting in SendMessageW runs them too.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "pal/error.h"
#include "pal/message.h"
#include "pal/quick_wait.h"
#include "pal/sync.h"
#include "pal/thread.h"
#include "pal/time.h"
#include "thread_record.h"
#include "window_internal.h"

namespace pal {

namespace {

const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

// What a reader of the queue takes: a message range, the QS_* kinds and a window (null:
// every message; kThreadMessagesOnly: those without a window; else that window's).
struct Filter {
    UINT min = 0;
    UINT max = 0;
    DWORD kinds = QS_ALLINPUT;
    HWND window = nullptr;

    bool Passes(UINT message, HWND hwnd) const
    {
        if (message == WM_QUIT) return true;
        if (window != nullptr && hwnd != (window == kThreadMessagesOnly ? nullptr : window)) return false;
        return (min == 0 && max == 0) || (message >= min && message <= max);
    }
};

// A thread timer (hwnd null), a window timer, or a window's hover timer, which posts
// WM_MOUSEHOVER once.
struct Timer {
    HWND hwnd;
    bool hover;
    WPARAM hoverWParam;
    LPARAM hoverLParam;
    UINT_PTR id;
    WaitClock::duration period;
    WaitClock::time_point due;
    TIMERPROC proc;
};

UINT_PTR NewTimerId()
{
    static std::atomic<UINT_PTR> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// The post lock. A post holds it only for a push, so a poster that finds it taken spins a
// little before it sleeps, and an unlock then seldom has a sleeper to wake with a system call.
class PostLock {
public:
    PostLock()
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&mutex_, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~PostLock() { pthread_mutex_destroy(&mutex_); }
    PostLock(const PostLock&) = delete;
    PostLock& operator=(const PostLock&) = delete;
    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};

UINT ClampElapse(UINT elapse) { return std::clamp(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM); }

}  // namespace

class MessageQueue : public Waitable {
public:
    explicit MessageQueue(std::shared_ptr<Waiter> owner) : owner_(std::move(owner)) {}

    // The owner's next read: what it looks for, and where a message found goes (null for a
    // wait that only looks); set by the owner before each wait on the queue.
    // A sent message found goes to takingSent (null: the wait leaves sent messages alone).
    Filter waitFor;
    MSG* taking = nullptr;
    bool remove = false;
    std::shared_ptr<SentMessage>* takingSent = nullptr;
    // The owner's reads without a time limit: they spin first while the last one found its
    // message within the spin; the owner's own.
    pal::QuickWait reads;

    bool IsSignalled(DWORD) override { return Ready(waitFor); }
    bool Acquire(DWORD) override
    {
        if (takingSent != nullptr && !sent_.empty()) {
            *takingSent = std::move(sent_.front());
            sent_.pop_front();
        } else if (taking != nullptr) {
            Take(waitFor, remove, *taking);
        }
        return false;
    }
    WaitClock::time_point SignalDue() override
    {
        WaitClock::time_point due = WaitClock::time_point::max();
        if ((waitFor.kinds & QS_TIMER) != 0)
            for (const Timer& timer : timers_)
                if (waitFor.Passes(timer.hover ? WM_MOUSEHOVER : WM_TIMER, timer.hwnd)) due = std::min(due, timer.due);
        return due;
    }

    // With or without WaitLock().
    bool Post(const MSG& msg)
    {
        // A full queue refuses without the lock, so that senders that retry do not hold up
        // the reader.
        if (LooksFull() && Held() >= kPostedMessageLimit) return false;
        {
            std::lock_guard<PostLock> guard(postLock_);
            if (closed_) return false;
            if (LooksFull()) {
                takenSeen_.store(taken_.load(std::memory_order_acquire), std::memory_order_relaxed);
                if (LooksFull()) return false;
            }
            posts_.store(posts_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            incoming_.push_back(msg);
            hasIncoming_.store(true);
        }
        // Only an owner inside a wait needs the wake. One that is not sets sleeping before
        // its last look at hasIncoming_, and both sides order their store before their load,
        // so either it sees this message or this sees it sleeping. An owner busy with
        // earlier messages so costs its posters no write to its waiter.
        if (owner_->sleeping.load()) owner_->Wake();
        return true;
    }
    // Without a lock, by the owner: something was posted since it last gathered.
    bool HasIncoming() const { return hasIncoming_.load(); }

    // Under WaitLock(), as the owner ends: later posts fail.
    void Close()
    {
        std::lock_guard<PostLock> guard(postLock_);
        closed_ = true;
    }
    bool Closed()
    {
        std::lock_guard<PostLock> guard(postLock_);
        return closed_;
    }

    void Send(std::shared_ptr<SentMessage> sent)
    {
        sent_.push_back(std::move(sent));
        NotifyWaiters(*this);
    }

    // The owner has ended: its senders get 0, as when Windows destroys the receiver.
    void AbandonSent()
    {
        for (const std::shared_ptr<SentMessage>& sent : sent_) {
            sent->done = true;
            NotifyWaiters(*sent);
        }
        sent_.clear();
        // Nobody will read past the input markers either: their waiters go on.
        Gather();
        for (const MSG& msg : posted_)
            if (msg.message == kInputMarkerMessage) {
                auto* marker = reinterpret_cast<InputMarker*>(msg.lParam);
                marker->done = true;
                NotifyWaiters(*marker);
            }
        Forget(std::erase_if(posted_, [](const MSG& msg) { return msg.message == kInputMarkerMessage; }));
    }

    void PostQuit(int exitCode)
    {
        quitPending_ = true;
        quitCode_ = exitCode;
        NotifyWaiters(*this);
    }

    // The first message that passes the filter, in the queue's order; removed when asked.
    bool Take(const Filter& filter, bool remove, MSG& out)
    {
        PassMarkers();
        if ((filter.kinds & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) != 0) {
            auto it = FindPosted(filter);
            if (it != posted_.end()) {
                out = *it;
                if (remove && it == posted_.begin())
                    posted_.pop_front();  // the usual case, and much cheaper than erase
                else if (remove)
                    posted_.erase(it);
                if (remove) Forget(1);
                return true;  // a marker behind it is passed at the next read, once this is handled
            }
            if (quitPending_) {
                out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, GetTickCount(), {0, 0}};
                if (remove) quitPending_ = false;
                return true;
            }
        }
        if ((filter.kinds & QS_PAINT) != 0)
            for (HWND hwnd : paint_)
                if (filter.Passes(WM_PAINT, hwnd)) {
                    out = MSG{hwnd, WM_PAINT, 0, 0, GetTickCount(), {0, 0}};
                    return true;  // stays until the window is validated
                }
        if ((filter.kinds & QS_TIMER) != 0) {
            const WaitClock::time_point now = WaitClock::now();
            for (std::size_t i = 0; i < timers_.size(); ++i) {
                Timer& timer = timers_[i];
                const UINT message = timer.hover ? WM_MOUSEHOVER : WM_TIMER;
                if (timer.due > now || !filter.Passes(message, timer.hwnd)) continue;
                if (timer.hover) {
                    out = MSG{timer.hwnd, WM_MOUSEHOVER, timer.hoverWParam, timer.hoverLParam, GetTickCount(), {0, 0}};
                    if (remove) timers_.erase(timers_.begin() + static_cast<std::ptrdiff_t>(i));
                    return true;
                }
                out = MSG{timer.hwnd, WM_TIMER, timer.id, reinterpret_cast<LPARAM>(timer.proc), GetTickCount(), {0, 0}};
                if (remove) timer.due = now + timer.period;
                return true;
            }
        }
        return false;
    }

    void SetPaint(HWND hwnd, bool pending)
    {
        auto it = std::find(paint_.begin(), paint_.end(), hwnd);
        if (pending && it == paint_.end()) {
            paint_.push_back(hwnd);
            NotifyWaiters(*this);
        } else if (!pending && it != paint_.end()) {
            paint_.erase(it);
        }
    }

    void KillWindowTimers(HWND hwnd)
    {
        std::erase_if(timers_, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
    }

    void SetHover(HWND hwnd, DWORD milliseconds, WPARAM wParam, LPARAM lParam)
    {
        std::erase_if(timers_, [hwnd](const Timer& t) { return t.hwnd == hwnd && t.hover; });
        if (milliseconds == INFINITE) return;
        const auto period = std::chrono::milliseconds(milliseconds);
        timers_.push_back(Timer{hwnd, true, wParam, lParam, 0, period, WaitClock::now() + period, nullptr});
        NotifyWaiters(*this);
    }

    // A window timer: the caller's id, reset when it exists.
    void SetWindowTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc)
    {
        const WaitClock::duration period = std::chrono::milliseconds(ClampElapse(elapse));
        auto it = std::find_if(timers_.begin(), timers_.end(),
                               [&](const Timer& t) { return t.hwnd == hwnd && !t.hover && t.id == id; });
        Timer* timer =
            it != timers_.end() ? &*it : &timers_.emplace_back(Timer{hwnd, false, 0, 0, id, {}, {}, nullptr});
        timer->period = period;
        timer->due = WaitClock::now() + period;
        timer->proc = proc;
        NotifyWaiters(*this);
    }

    bool KillWindowTimer(HWND hwnd, UINT_PTR id)
    {
        return std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd && !t.hover && t.id == id; }) > 0;
    }

    // A thread timer: resets the timer of that id, or makes a new one.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc)
    {
        const WaitClock::duration period = std::chrono::milliseconds(ClampElapse(elapse));
        Timer* timer = Find(id);
        if (timer == nullptr) timer = &timers_.emplace_back(Timer{nullptr, false, 0, 0, NewTimerId(), {}, {}, nullptr});
        timer->period = period;
        timer->due = WaitClock::now() + period;
        timer->proc = proc;
        NotifyWaiters(*this);  // a waiting owner sleeps until the earliest due time
        return timer->id;
    }

    bool KillTimer(UINT_PTR id)
    {
        Timer* timer = Find(id);
        if (timer == nullptr) return false;
        timers_.erase(timers_.begin() + (timer - timers_.data()));
        return true;
    }

private:
    bool Ready(const Filter& filter)
    {
        PassMarkers();
        if ((filter.kinds & QS_SENDMESSAGE) != 0 && !sent_.empty()) return true;
        if ((filter.kinds & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) != 0) {
            if (quitPending_) return true;
            // Found before the end is taken: a look may gather, which moves the end.
            const auto found = FindPosted(filter);
            if (found != posted_.end()) return true;
        }
        if ((filter.kinds & QS_PAINT) != 0)
            for (HWND hwnd : paint_)
                if (filter.Passes(WM_PAINT, hwnd)) return true;
        if ((filter.kinds & QS_TIMER) == 0 || timers_.empty()) return false;
        const WaitClock::time_point now = WaitClock::now();
        for (const Timer& timer : timers_)
            if (timer.due <= now && filter.Passes(timer.hover ? WM_MOUSEHOVER : WM_TIMER, timer.hwnd)) return true;
        return false;
    }

public:
    void DropMarker(InputMarker* marker)
    {
        Gather();
        Forget(std::erase_if(posted_, [&](const MSG& m) {
            return m.message == kInputMarkerMessage && m.lParam == reinterpret_cast<LPARAM>(marker);
        }));
    }

private:
    // The first posted message that passes the filter, in the queue's order: the owner's
    // older ones first, and what came since only when none of those passes, so that a busy
    // owner takes the post lock once for a whole batch.
    std::deque<MSG>::iterator FindPosted(const Filter& filter)
    {
        const auto passes = [&](const MSG& msg) {
            return msg.message != kInputMarkerMessage && filter.Passes(msg.message, msg.hwnd);
        };
        auto it = std::find_if(posted_.begin(), posted_.end(), passes);
        if (it != posted_.end() || !hasIncoming_.load()) return it;
        const std::size_t looked = posted_.size();  // none of these passes, and none is a marker at the front
        Gather();
        if (looked == 0) PassMarkers();
        return std::find_if(posted_.begin() + static_cast<std::ptrdiff_t>(looked), posted_.end(), passes);
    }

    // Moves what was posted since the last look behind what the owner holds, in one step
    // under the post lock, and none when nothing came.
    void Gather()
    {
        if (!hasIncoming_.load()) return;
        std::lock_guard<PostLock> guard(postLock_);
        if (posted_.empty())
            posted_.swap(incoming_);
        else
            posted_.insert(posted_.end(), incoming_.begin(), incoming_.end());
        incoming_.clear();
        hasIncoming_.store(false, std::memory_order_relaxed);
    }
    // Under WaitLock(): messages taken out of the queue make room for as many posts. Only
    // one thread at a time counts them, so the count is a plain store, which costs the owner
    // no wait for the posters' cache line, as an atomic subtraction would for each message.
    void Forget(std::size_t messages)
    {
        takenCount_ += messages;
        taken_.store(takenCount_, std::memory_order_release);
    }
    // What the limit counts: posted messages not yet taken. A stale count errs on the full
    // side: every post that a taking counted is seen once the taking is.
    std::size_t Held() const
    {
        const std::size_t taken = taken_.load(std::memory_order_acquire);
        const std::size_t posts = posts_.load(std::memory_order_relaxed);
        return posts > taken ? posts - taken : 0;
    }
    // The same against the posters' last look at what was taken, which needs no read of the
    // owner's count: only a queue that looks full is counted again.
    bool LooksFull() const
    {
        const std::size_t taken = takenSeen_.load(std::memory_order_relaxed);
        const std::size_t posts = posts_.load(std::memory_order_relaxed);
        return posts > taken && posts - taken >= kPostedMessageLimit;
    }

    // Input markers at the front have been read past: their waiters go on.
    void PassMarkers()
    {
        while (!posted_.empty() && posted_.front().message == kInputMarkerMessage) {
            auto* marker = reinterpret_cast<InputMarker*>(posted_.front().lParam);
            posted_.pop_front();
            Forget(1);
            marker->done = true;
            NotifyWaiters(*marker);
        }
    }

    Timer* Find(UINT_PTR id)
    {
        auto it = std::find_if(timers_.begin(), timers_.end(),
                               [&](const Timer& t) { return t.hwnd == nullptr && t.id == id; });
        return it == timers_.end() ? nullptr : &*it;
    }

    // What the owner touches for each message (with the read's fields above), apart from
    // what the posting threads touch, so that neither side's writes evict the other's lines.
    std::deque<MSG> posted_;  // the older ones, which the owner looks through
    std::deque<std::shared_ptr<SentMessage>> sent_;
    bool quitPending_ = false;
    int quitCode_ = 0;
    std::vector<Timer> timers_;
    std::vector<HWND> paint_;                        // windows whose update region is not empty
    std::size_t takenCount_ = 0;                     // messages ever taken out, under WaitLock()
    alignas(64) std::atomic<std::size_t> taken_{0};  // the same for the posters to read

    alignas(64) const std::shared_ptr<Waiter> owner_;
    PostLock postLock_;
    std::deque<MSG> incoming_;  // under postLock_: posted since the owner last looked
    std::atomic<bool> hasIncoming_{false};
    bool closed_ = false;                    // under postLock_
    std::atomic<std::size_t> posts_{0};      // messages ever posted, written under postLock_
    std::atomic<std::size_t> takenSeen_{0};  // taken_ as a post last read it, written under postLock_
};

namespace {

// The queues that posts reach, by thread id: what PostThreadMessageW looks up without
// WaitLock(). A queue is listed from its making until its thread ends.
struct QueueDirectory {
    std::shared_mutex lock;
    std::unordered_map<DWORD, std::shared_ptr<MessageQueue>> queues;
};

QueueDirectory& Directory()
{
    static auto* directory = new QueueDirectory;  // never destroyed: threads may end during exit
    return *directory;
}

// The calling thread's queue, made on first use; null once the thread has been terminated.
MessageQueue* OwnQueue(ThreadRecord& self)
{
    if (!self.ownQueue) {
        std::lock_guard<std::mutex> guard(WaitLock());
        if (self.ended) return nullptr;
        self.queue = std::make_shared<MessageQueue>(self.waiter);
        self.ownQueue = self.queue;
        QueueDirectory& directory = Directory();
        std::lock_guard<std::shared_mutex> listed(directory.lock);
        directory.queues[self.id] = self.queue;
    }
    return self.ownQueue.get();
}

// Runs a message another thread sent to a window of the calling thread, and hands the
// result back.
void RunSent(SentMessage& sent)
{
    const LRESULT result = CallOwnWindow(sent.hwnd, sent.message, sent.wParam, sent.lParam);
    std::lock_guard<std::mutex> guard(WaitLock());
    sent.result = result;
    sent.done = true;
    NotifyWaiters(sent);
}

// One wait on the queue. One without a time limit waits awake for a post first (the queue's
// QuickWait), without any lock: a thread that is answered quickly (a request to a worker, whose
// answer comes back as a post) so takes its answer without the wake of a sleeping thread. Sent
// messages, input and timers are seen by the wait that follows, at most the spin's time later.
bool WaitOnQueue(MessageQueue& queue, DWORD milliseconds)
{
    Waitable* object = &queue;
    const auto wait = [&](DWORD limit) { return WaitForObjects(&object, 1, false, limit) == WAIT_OBJECT_0; };
    if (milliseconds != INFINITE) return wait(milliseconds);
    bool found = false;
    // Messages gathered by an earlier read are not incoming ones: one look takes them first.
    if (queue.reads.Start() && !(found = wait(0))) queue.reads.Spin([&] { return queue.HasIncoming(); });
    if (!found) found = wait(INFINITE);
    queue.reads.Finish();
    return found;
}

// One read of the calling thread's queue: runs the sent messages that arrive, and waits up
// to milliseconds for a posted message that passes the filter, which it copies to *msg (when
// not null), removing it when asked. The time limit counts afresh after each sent message,
// which only matters for 0 and INFINITE, the two the callers use.
bool ReadQueue(MessageQueue& queue, Filter filter, MSG* msg, bool remove, DWORD milliseconds)
{
    filter.kinds |= QS_SENDMESSAGE;
    std::shared_ptr<SentMessage> sent;
    for (;;) {
        queue.waitFor = filter;
        queue.taking = msg;
        queue.remove = remove;
        queue.takingSent = &sent;
        const bool found = WaitOnQueue(queue, milliseconds);
        if (!sent) {
            const bool key = found && msg != nullptr && remove &&
                             (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP || msg->message == WM_SYSKEYDOWN ||
                              msg->message == WM_SYSKEYUP);
            if (key && RunKeyboardHooks(*msg)) continue;  // swallowed by a hook
            return found;
        }
        RunSent(*sent);
        sent.reset();
    }
}

// Null, "thread messages only", or a window of this process.
bool CheckWindowFilter(HWND hwnd)
{
    if (hwnd == nullptr || hwnd == kThreadMessagesOnly || OwnWindowThread(hwnd) != 0) return true;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
}

}  // namespace

void EnsureOwnQueue() { OwnQueue(CurrentThread()); }

DWORD PostToThread(DWORD threadId, const MSG& msg)
{
    // The queue this thread posted to last: thread ids are never reused and a thread's queue
    // is made once, so while that queue is open it is the one the id names.
    // In the initial TLS block: one load each, where the shared library's dynamic TLS
    // costs a call on every post.
    __attribute__((tls_model("initial-exec"))) thread_local DWORD lastThread = 0;
    __attribute__((tls_model("initial-exec"))) thread_local std::shared_ptr<MessageQueue> lastQueue;
    if (lastThread != threadId || !lastQueue) {
        QueueDirectory& directory = Directory();
        std::shared_lock<std::shared_mutex> guard(directory.lock);
        auto it = directory.queues.find(threadId);
        if (it == directory.queues.end()) return ERROR_INVALID_THREAD_ID;
        lastThread = threadId;
        lastQueue = it->second;
    }
    if (lastQueue->Post(msg)) return ERROR_SUCCESS;
    if (!lastQueue->Closed()) return ERROR_NOT_ENOUGH_QUOTA;
    lastQueue.reset();
    return ERROR_INVALID_THREAD_ID;
}

bool SendToThread(DWORD threadId, const std::shared_ptr<SentMessage>& sent)
{
    std::lock_guard<std::mutex> guard(WaitLock());
    ThreadRecord* thread = FindThread(threadId);
    if (thread == nullptr || !thread->queue) return false;
    thread->queue->Send(sent);
    return true;
}

bool WaitServingSentMessages(Waitable& done, DWORD milliseconds)
{
    MessageQueue* queue = OwnQueue(CurrentThread());
    std::shared_ptr<SentMessage> sent;
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    for (;;) {
        DWORD left = INFINITE;
        if (milliseconds != INFINITE) {
            const ULONGLONG now = GetTickCount64();
            left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        }
        Waitable* objects[2] = {&done, queue};
        DWORD count = 1;
        if (queue != nullptr) {
            queue->waitFor = Filter{0, 0, QS_SENDMESSAGE};
            queue->taking = nullptr;
            queue->takingSent = &sent;
            count = 2;
        }
        const DWORD woken = WaitForObjects(objects, count, false, left);
        if (woken == WAIT_OBJECT_0) return true;
        if (woken == WAIT_TIMEOUT) return false;
        if (sent) RunSent(*sent);
        sent.reset();
    }
}

bool ThreadRunning(DWORD threadId) { return FindThread(threadId) != nullptr; }

void EndQueue(ThreadRecord& thread)
{
    if (!thread.queue) return;
    {
        QueueDirectory& directory = Directory();
        std::lock_guard<std::shared_mutex> listed(directory.lock);
        directory.queues.erase(thread.id);
    }
    thread.queue->Close();
    thread.queue->AbandonSent();
    thread.queue.reset();
}

namespace {

// Under WaitLock(): the queue of a running thread, or null.
MessageQueue* QueueOf(DWORD threadId)
{
    ThreadRecord* thread = FindThread(threadId);
    return thread != nullptr ? thread->queue.get() : nullptr;
}

}  // namespace

void SetPaintPending(DWORD threadId, HWND hwnd, bool pending)
{
    std::lock_guard<std::mutex> guard(WaitLock());
    if (MessageQueue* queue = QueueOf(threadId)) queue->SetPaint(hwnd, pending);
}

void KillWindowTimers(DWORD threadId, HWND hwnd)
{
    std::lock_guard<std::mutex> guard(WaitLock());
    if (MessageQueue* queue = QueueOf(threadId)) queue->KillWindowTimers(hwnd);
}

void SetHoverTimer(DWORD threadId, HWND hwnd, DWORD milliseconds, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard<std::mutex> guard(WaitLock());
    if (MessageQueue* queue = QueueOf(threadId)) queue->SetHover(hwnd, milliseconds, wParam, lParam);
}

bool PostInputAndWait(DWORD threadId, const MSG& msg, DWORD timeout)
{
    auto marker = std::make_shared<InputMarker>();
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        MessageQueue* queue = QueueOf(threadId);
        if (queue == nullptr) return false;
        if (msg.message != WM_NULL || msg.hwnd != nullptr) queue->Post(msg);
        // The marker's waiter holds it; the queue only points at it until it is read past.
        queue->Post(
            MSG{nullptr, kInputMarkerMessage, 0, reinterpret_cast<LPARAM>(marker.get()), GetTickCount(), {0, 0}});
    }
    if (threadId == GetCurrentThreadId()) {
        // The caller is the receiver: it handles its messages until it reaches the marker.
        MSG next;
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(WaitLock());
                if (marker->done) return true;
            }
            if (!PeekMessageW(&next, nullptr, 0, 0, PM_REMOVE)) continue;
            TranslateMessage(&next);
            DispatchMessageW(&next);
        }
    }
    Waitable* object = marker.get();
    if (WaitForObjects(&object, 1, false, timeout) == WAIT_OBJECT_0) return true;
    // Not read in time (the thread is busy or ended): the queue must not keep a pointer.
    std::lock_guard<std::mutex> guard(WaitLock());
    if (MessageQueue* queue = QueueOf(threadId)) queue->DropMarker(marker.get());
    return marker->done;
}

}  // namespace pal

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A post to the calling thread gives it its queue, as on Windows; only other threads
    // must have made theirs.
    if (threadId == pal::CurrentThread().id) pal::EnsureOwnQueue();
    const DWORD error = pal::PostToThread(threadId, MSG{nullptr, message, wParam, lParam, GetTickCount(), {0, 0}});
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax)
{
    if (msg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (!pal::CheckWindowFilter(hwnd)) return -1;
    pal::ThreadRecord& self = pal::CurrentThread();
    pal::MessageQueue* queue = pal::OwnQueue(self);
    if (queue == nullptr || !pal::ReadQueue(*queue, {filterMin, filterMax, QS_ALLINPUT, hwnd}, msg, true, INFINITE)) {
        SetLastError(ERROR_INVALID_THREAD_ID);  // the thread is ending
        return -1;
    }
    return msg->message == WM_QUIT ? 0 : 1;
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags)
{
    if (msg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!pal::CheckWindowFilter(hwnd)) return FALSE;
    pal::ThreadRecord& self = pal::CurrentThread();
    pal::MessageQueue* queue = pal::OwnQueue(self);
    return queue != nullptr && pal::ReadQueue(*queue, {filterMin, filterMax, QS_ALLINPUT, hwnd}, msg,
                                              (removeFlags & PM_REMOVE) != 0, 0)
               ? TRUE
               : FALSE;
}

void PostQuitMessage(int exitCode)
{
    pal::MessageQueue* queue = pal::OwnQueue(pal::CurrentThread());
    std::lock_guard<std::mutex> guard(pal::WaitLock());
    if (queue != nullptr) queue->PostQuit(exitCode);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask)
{
    pal::MessageQueue* queue = pal::OwnQueue(pal::CurrentThread());
    if (queue != nullptr) {
        queue->waitFor = pal::Filter{0, 0, wakeMask};
        queue->taking = nullptr;
        queue->takingSent = nullptr;
    }
    return pal::WaitForHandles(count, handles, waitAll != FALSE, milliseconds, queue);
}

namespace pal {
namespace {

// A window for a timer: one of the calling thread (ERROR_ACCESS_DENIED for another thread's).
bool CheckTimerWindow(HWND hwnd)
{
    const DWORD thread = IsOwnProcessWindow(hwnd) ? OwnWindowThread(hwnd) : 0;
    if (thread == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (thread != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

}  // namespace
}  // namespace pal

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    if (hwnd != nullptr && !pal::CheckTimerWindow(hwnd)) return 0;
    pal::MessageQueue* queue = pal::OwnQueue(pal::CurrentThread());
    if (queue == nullptr) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return 0;
    }
    std::lock_guard<std::mutex> guard(pal::WaitLock());
    if (hwnd == nullptr) return queue->SetTimer(id, elapse, proc);
    queue->SetWindowTimer(hwnd, id, elapse, proc);
    return id == 0 ? 1 : id;  // as on Windows: nonzero on success
}

BOOL KillTimer(HWND hwnd, UINT_PTR id)
{
    if (hwnd != nullptr && !pal::CheckTimerWindow(hwnd)) return FALSE;
    pal::ThreadRecord& self = pal::CurrentThread();
    std::lock_guard<std::mutex> guard(pal::WaitLock());
    if (!self.ownQueue ||
        !(hwnd == nullptr ? self.ownQueue->KillTimer(id) : self.ownQueue->KillWindowTimer(hwnd, id))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}
