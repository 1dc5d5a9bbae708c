// Thread message queues. A queue belongs to its thread's record and, like every waitable
// state, is read and changed only under WaitLock(). Only its own thread waits on it and takes
// messages out, so what a read looks for is the owner's business and needs no lock; a read is
// one wait on the queue, which takes the message in the same step that finds it.
#include <algorithm>
#include <atomic>
#include <deque>
#include <vector>

#include "pal/error.h"
#include "pal/message.h"
#include "pal/sync.h"
#include "pal/time.h"
#include "thread_record.h"

namespace pal {

namespace {

const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

// What a reader of the queue takes: a message range and the QS_* kinds.
struct Filter {
    UINT min = 0;
    UINT max = 0;
    DWORD kinds = QS_ALLINPUT;

    bool Passes(UINT message) const
    {
        return message == WM_QUIT || (min == 0 && max == 0) || (message >= min && message <= max);
    }
};

struct Timer {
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

UINT ClampElapse(UINT elapse) { return std::clamp(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM); }

}  // namespace

class MessageQueue : public Waitable {
public:
    // The owner's next read: what it looks for, and where a message found goes (null for a
    // wait that only looks); set by the owner before each wait on the queue.
    Filter waitFor;
    MSG* taking = nullptr;
    bool remove = false;

    bool IsSignalled(DWORD) override { return Ready(waitFor); }
    bool Acquire(DWORD) override
    {
        if (taking != nullptr) Take(waitFor, remove, *taking);
        return false;
    }
    WaitClock::time_point SignalDue() override
    {
        WaitClock::time_point due = WaitClock::time_point::max();
        if ((waitFor.kinds & QS_TIMER) != 0 && waitFor.Passes(WM_TIMER))
            for (const Timer& timer : timers_)
                due = std::min(due, timer.due);
        return due;
    }

    bool Post(const MSG& msg)
    {
        if (posted_.size() >= kPostedMessageLimit) return false;
        posted_.push_back(msg);
        NotifyWaiters(*this);
        return true;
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
        if ((filter.kinds & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) != 0) {
            auto it = std::find_if(posted_.begin(), posted_.end(),
                                   [&](const MSG& msg) { return filter.Passes(msg.message); });
            if (it != posted_.end()) {
                out = *it;
                if (remove && it == posted_.begin())
                    posted_.pop_front();  // the usual case, and much cheaper than erase
                else if (remove)
                    posted_.erase(it);
                return true;
            }
            if (quitPending_) {
                out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, GetTickCount(), {0, 0}};
                if (remove) quitPending_ = false;
                return true;
            }
        }
        if ((filter.kinds & QS_TIMER) != 0 && filter.Passes(WM_TIMER)) {
            const WaitClock::time_point now = WaitClock::now();
            for (Timer& timer : timers_) {
                if (timer.due > now) continue;
                out = MSG{nullptr, WM_TIMER, timer.id, reinterpret_cast<LPARAM>(timer.proc), GetTickCount(), {0, 0}};
                if (remove) timer.due = now + timer.period;
                return true;
            }
        }
        return false;
    }

    // A thread timer: resets the timer of that id, or makes a new one.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc)
    {
        const WaitClock::duration period = std::chrono::milliseconds(ClampElapse(elapse));
        Timer* timer = Find(id);
        if (timer == nullptr) timer = &timers_.emplace_back(Timer{NewTimerId(), {}, {}, nullptr});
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
    bool Ready(const Filter& filter) const
    {
        if ((filter.kinds & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) != 0) {
            if (quitPending_) return true;
            for (const MSG& msg : posted_)
                if (filter.Passes(msg.message)) return true;
        }
        if ((filter.kinds & QS_TIMER) == 0 || !filter.Passes(WM_TIMER) || timers_.empty()) return false;
        const WaitClock::time_point now = WaitClock::now();
        for (const Timer& timer : timers_)
            if (timer.due <= now) return true;
        return false;
    }

    Timer* Find(UINT_PTR id)
    {
        auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.id == id; });
        return it == timers_.end() ? nullptr : &*it;
    }

    std::deque<MSG> posted_;
    bool quitPending_ = false;
    int quitCode_ = 0;
    std::vector<Timer> timers_;
};

namespace {

// The calling thread's queue, made on first use; null once the thread has been terminated.
MessageQueue* OwnQueue(ThreadRecord& self)
{
    if (!self.ownQueue) {
        std::lock_guard<std::mutex> guard(WaitLock());
        if (self.ended) return nullptr;
        self.queue = std::make_shared<MessageQueue>();
        self.ownQueue = self.queue;
    }
    return self.ownQueue.get();
}

// One read of the calling thread's queue: waits up to milliseconds for a message that passes
// the filter and copies it to *msg (when not null), removing it when asked.
bool ReadQueue(MessageQueue& queue, const Filter& filter, MSG* msg, bool remove, DWORD milliseconds)
{
    queue.waitFor = filter;
    queue.taking = msg;
    queue.remove = remove;
    Waitable* object = &queue;
    return WaitForObjects(&object, 1, false, milliseconds) == WAIT_OBJECT_0;
}

// Only null and "thread messages only" name no window; windows come later.
bool CheckWindowFilter(HWND hwnd)
{
    if (hwnd == nullptr || hwnd == kThreadMessagesOnly) return true;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
}

}  // namespace

}  // namespace pal

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    const MSG msg{nullptr, message, wParam, lParam, GetTickCount(), {0, 0}};
    std::lock_guard<std::mutex> guard(pal::WaitLock());
    pal::ThreadRecord* thread = pal::FindThread(threadId);
    if (thread == nullptr || !thread->queue) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    if (!thread->queue->Post(msg)) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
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
    if (queue == nullptr || !pal::ReadQueue(*queue, {filterMin, filterMax, QS_ALLINPUT}, msg, true, INFINITE)) {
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
    return queue != nullptr &&
                   pal::ReadQueue(*queue, {filterMin, filterMax, QS_ALLINPUT}, msg, (removeFlags & PM_REMOVE) != 0, 0)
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
    }
    return pal::WaitForHandles(count, handles, waitAll != FALSE, milliseconds, queue);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    if (hwnd != nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    pal::MessageQueue* queue = pal::OwnQueue(pal::CurrentThread());
    if (queue == nullptr) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return 0;
    }
    std::lock_guard<std::mutex> guard(pal::WaitLock());
    return queue->SetTimer(id, elapse, proc);
}

BOOL KillTimer(HWND hwnd, UINT_PTR id)
{
    if (hwnd != nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    pal::ThreadRecord& self = pal::CurrentThread();
    std::lock_guard<std::mutex> guard(pal::WaitLock());
    if (!self.ownQueue || !self.ownQueue->KillTimer(id)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}
