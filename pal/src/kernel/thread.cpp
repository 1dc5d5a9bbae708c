#include <unistd.h>
#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pal/codepage.h"
#include "pal/error.h"
#include "pal/thread.h"
#include "thread_record.h"

namespace pal {
namespace {

// Running threads by id, under WaitLock(). Never destroyed: threads may end during exit.
std::unordered_map<DWORD, ThreadRecord*>& Running()
{
    static auto* running = new std::unordered_map<DWORD, ThreadRecord*>;
    return *running;
}

// Multiples of 4 as on Windows, never reused while the process runs.
DWORD NewThreadId()
{
    static std::atomic<DWORD> next{4};
    return next.fetch_add(4, std::memory_order_relaxed);
}

// Under WaitLock(): the thread ends as far as every other thread can tell.
void EndThread(ThreadRecord& thread, DWORD exitCode)
{
    if (thread.ended) return;
    thread.ended = true;
    thread.finalCode = exitCode;
    Running().erase(thread.id);
    AbandonMutexes(thread);
    EndQueue(thread);
    NotifyWaiters(thread);
}

// The calling thread's record for the fast path: a plain pointer in the initial TLS block is
// one load, where the holder below costs a call into the dynamic TLS of a shared library.
__attribute__((tls_model("initial-exec"))) thread_local ThreadRecord* t_self = nullptr;

// Set when the holder below has been destroyed. Trivially destructible, so it stays readable
// for code that runs after the thread's thread-local objects are gone (the main thread's exit
// handlers and static destructors).
__attribute__((tls_model("initial-exec"))) thread_local bool t_holderGone = false;

// The calling thread's share of its record; ends the record when the thread exits, by
// returning, by the stop TerminateThread asks for or as a thread the layer did not start.
struct CurrentHolder {
    std::shared_ptr<ThreadRecord> record;
    ~CurrentHolder()
    {
        t_holderGone = true;
        if (!record) return;
        t_self = nullptr;
        std::lock_guard<std::mutex> guard(WaitLock());
        EndThread(*record, record->exitCode);
    }
};
thread_local CurrentHolder t_current;

// Under WaitLock().
void Register(ThreadRecord& thread) { Running().emplace(thread.id, &thread); }

struct StartBlock {
    std::shared_ptr<ThreadRecord> record;
    LPTHREAD_START_ROUTINE start;
    LPVOID parameter;
};

void* ThreadMain(void* argument)
{
    std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(argument));
    t_current.record = block->record;
    t_self = block->record.get();
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        block->record->native = pthread_self();
    }
    block->record->exitCode = block->start(block->parameter);
    return nullptr;
}

}  // namespace

ThreadRecord& CurrentThread()
{
    if (t_self != nullptr) return *t_self;
    if (t_holderGone) {
        // Called after the thread's thread-local objects ended: a record of its own that is
        // never freed, since nothing is left to end it (this happens once, at process exit).
        // Kept in a list that lives as long as the process, so leak checkers see them owned.
        static auto* lateRecords = new std::vector<std::shared_ptr<ThreadRecord>>;
        auto record = std::make_shared<ThreadRecord>(NewThreadId());
        record->native = pthread_self();
        std::lock_guard<std::mutex> guard(WaitLock());
        Register(*record);
        lateRecords->push_back(record);
        t_self = record.get();
        return *t_self;
    }
    if (!t_current.record) {
        auto record = std::make_shared<ThreadRecord>(NewThreadId());
        record->native = pthread_self();
        std::lock_guard<std::mutex> guard(WaitLock());
        Register(*record);
        t_current.record = std::move(record);
    }
    t_self = t_current.record.get();
    return *t_self;
}

ThreadRecord* FindThread(DWORD id)
{
    auto it = Running().find(id);
    return it == Running().end() ? nullptr : it->second;
}

void StopIfTerminated(ThreadRecord& self, std::unique_lock<std::mutex>& lock)
{
    if (!self.terminated) return;
    lock.unlock();
    for (;;)
        pause();
}

void NameThread(DWORD threadId, const char* name)
{
    if (name == nullptr) return;
    std::string text = Utf16ToUtf8(MultiByteToUtf16(CP_ACP, name));
    // Linux keeps 15 bytes of a thread's name; cut at a character boundary.
    constexpr std::size_t kLimit = 15;
    if (text.size() > kLimit) {
        std::size_t cut = kLimit;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
    }
    if (threadId == 0xFFFFFFFF) threadId = CurrentThread().id;
    std::lock_guard<std::mutex> guard(WaitLock());
    ThreadRecord* thread = FindThread(threadId);
    if (thread != nullptr) pthread_setname_np(thread->native, text.c_str());
}

}  // namespace pal

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD creationFlags,
                    LPDWORD threadId)
{
    if (start == nullptr || creationFlags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto record = std::make_shared<pal::ThreadRecord>(pal::NewThreadId());
    HANDLE handle = pal::InsertHandle(record);
    if (handle == nullptr) return nullptr;
    {
        // Registered before it runs, so that a post to the id it hands out cannot miss it.
        std::lock_guard<std::mutex> guard(pal::WaitLock());
        pal::Register(*record);
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto* block = new pal::StartBlock{record, start, parameter};
    pthread_t native;
    const int error = pthread_create(&native, &attributes, pal::ThreadMain, block);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        delete block;
        {
            std::lock_guard<std::mutex> guard(pal::WaitLock());
            pal::Running().erase(record->id);
        }
        pal::RemoveHandle(handle);
        SetLastError(pal::Win32ErrorFromErrno(error));
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(pal::WaitLock());
        if (!record->ended) record->native = native;
    }
    if (threadId != nullptr) *threadId = record->id;
    return handle;
}

DWORD GetCurrentThreadId() { return pal::CurrentThread().id; }

DWORD GetThreadId(HANDLE thread)
{
    auto record = pal::LookupHandleAs<pal::ThreadRecord>(thread);
    if (!record) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return record->id;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode)
{
    auto record = pal::LookupHandleAs<pal::ThreadRecord>(thread);
    if (!record || exitCode == nullptr) {
        SetLastError(record ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(pal::WaitLock());
    *exitCode = record->ended ? record->finalCode : STILL_ACTIVE;
    return TRUE;
}

BOOL TerminateThread(HANDLE thread, DWORD exitCode)
{
    auto record = pal::LookupHandleAs<pal::ThreadRecord>(thread);
    if (!record) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    pal::ThreadRecord& self = pal::CurrentThread();
    std::unique_lock<std::mutex> lock(pal::WaitLock());
    if (record->ended) return TRUE;
    record->terminated = true;
    pal::EndThread(*record, exitCode);
    if (record.get() == &self) pal::StopIfTerminated(self, lock);
    return TRUE;
}
