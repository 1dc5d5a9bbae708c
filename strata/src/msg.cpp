#include "strata/msg.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace Stowa {
namespace {

// The live handlers and the posts that SendMsg made and no dispatch has taken yet.
class HandlerTable {
public:
    void Enter(const CMsgHandler* handler)
    {
        std::lock_guard<std::mutex> guard(lock_);
        live_[handler] = nextSerial_++;
    }

    void Leave(const CMsgHandler* handler)
    {
        std::lock_guard<std::mutex> guard(lock_);
        live_.erase(handler);
    }

    // Before the post, since the receiver may take the message before PostThreadMessageW
    // returns. A handler that is not live gets serial 0, which no handler has.
    void Posted(const CMsgBase* msg, const CMsgHandler* handler)
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = live_.find(handler);
        posts_.emplace(msg, Post{handler, it == live_.end() ? 0 : it->second});
    }

    // A post that failed, or the dispatch of one: the record goes. Whether the message may
    // reach its handler: the handler that it was posted to is still live, or, for a message
    // that SendMsg did not post, the handler in wParam is live.
    bool Take(const CMsgBase* msg, const CMsgHandler* handler)
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto live = live_.find(handler);
        auto [first, last] = posts_.equal_range(msg);
        for (auto it = first; it != last; ++it) {
            if (it->second.handler != handler) continue;
            const bool deliver = live != live_.end() && live->second == it->second.serial;
            posts_.erase(it);
            return deliver;
        }
        return live != live_.end();
    }

    void Forget(const CMsgBase* msg)
    {
        std::lock_guard<std::mutex> guard(lock_);
        posts_.erase(msg);
    }

private:
    struct Post {
        const CMsgHandler* handler;
        std::uint64_t serial;
    };
    std::mutex lock_;
    std::uint64_t nextSerial_ = 1;
    std::unordered_map<const CMsgHandler*, std::uint64_t> live_;
    std::unordered_multimap<const CMsgBase*, Post> posts_;
};

// Never destroyed: workers left behind by StopThread may still dispatch while the process
// exits.
HandlerTable& Handlers()
{
    static auto* table = new HandlerTable;
    return *table;
}

constexpr int kPostRetries = 10;
constexpr DWORD kRetryPauseMs = 100;

// What StartThread hands the worker; it lives on StartThread's stack until ready is set.
struct ThreadStart {
    CMsgThread* thread;
    HANDLE exitEvent;
    HANDLE ready;
};

}  // namespace

unsigned int CMsgBase::msgId = 2024;

CMsgBase::~CMsgBase() { Handlers().Forget(this); }

unsigned int CMsgBase::GetId() { return 0xFFFFFFFF; }

unsigned int CMsgBase::GenerateId() { return std::atomic_ref<unsigned int>(msgId).fetch_add(1); }

CMsgHandler::CMsgHandler() : m_dwThreadId(GetCurrentThreadId()) { Handlers().Enter(this); }

CMsgHandler::CMsgHandler(const CMsgHandler& other) : m_dwThreadId(other.m_dwThreadId) { Handlers().Enter(this); }

CMsgHandler& CMsgHandler::operator=(const CMsgHandler& other)
{
    m_dwThreadId = other.m_dwThreadId;
    return *this;
}

CMsgHandler::~CMsgHandler() { Handlers().Leave(this); }

int CMsgHandler::OnMessage(CMsgBase*) { return 0; }

void CMsgHelper::DefMsgProc(CMsgBase*) {}

int CMsgHelper::SendMsg(CMsgHandler* handler, CMsgBase* msg)
{
    if (handler == nullptr || msg == nullptr) return 0;
    const DWORD thread = handler->GetThread();
    const auto wParam = reinterpret_cast<WPARAM>(handler);
    const auto lParam = reinterpret_cast<LPARAM>(msg);
    Handlers().Posted(msg, handler);
    BOOL posted = PostThreadMessageW(thread, kStowaMessage, wParam, lParam);
    for (int retry = 0; !posted && retry < kPostRetries; ++retry) {
        Sleep(kRetryPauseMs);
        posted = PostThreadMessageW(thread, kStowaMessage, wParam, lParam);
    }
    if (!posted) Handlers().Take(msg, handler);
    return posted;
}

void CMsgHelper::DispatchMessageW(WPARAM wParam, LPARAM lParam)
{
    auto* msg = reinterpret_cast<CMsgBase*>(lParam);
    if (msg == nullptr) return;
    // Read before the call: a receiver that owns the message (auto-delete off) may delete it
    // within OnMessage.
    const int autoDelete = msg->IsAutoDelete();
    if (wParam == 0) {
        DefMsgProc(msg);
    } else {
        auto* handler = reinterpret_cast<CMsgHandler*>(wParam);
        if (Handlers().Take(msg, handler)) handler->OnMessage(msg);
    }
    if (autoDelete) delete msg;
}

CMsgThread::CMsgThread() : m_hExitEvent(nullptr), m_hThread(nullptr), m_dwThreadId(0) {}

CMsgThread::~CMsgThread() { StopThread(5000); }

unsigned int CMsgThread::Run()
{
    MSG msg;
    // Between a dispatch and the next GetMessageW nothing here touches the object, which a
    // stop that gave up on a stuck message may already have destroyed.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == kStowaMessage) DispatchMessageW(msg.wParam, msg.lParam);
    }
    return 0;
}

int CMsgThread::StartThread(const char* name)
{
    if (m_hThread != nullptr) return 1;
    m_hExitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ThreadStart start{this, m_hExitEvent, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    if (m_hExitEvent == nullptr || start.ready == nullptr) {
        if (m_hExitEvent != nullptr) CloseHandle(m_hExitEvent);
        if (start.ready != nullptr) CloseHandle(start.ready);
        m_hExitEvent = nullptr;
        return 0;
    }
    m_hThread = CreateThread(nullptr, 0, &CMsgThread::ThreadProc, &start, 0, &m_dwThreadId);
    if (m_hThread != nullptr) {
        // The worker ends before it is ready only when something terminated it.
        const HANDLE waits[] = {start.ready, m_hThread};
        WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (name != nullptr) {
            SetThreadName(name);
            m_strName = name;
        }
    } else {
        CloseHandle(m_hExitEvent);
        m_hExitEvent = nullptr;
    }
    CloseHandle(start.ready);
    return m_hThread != nullptr ? 1 : 0;
}

DWORD CMsgThread::ThreadProc(void* param)
{
    auto* start = static_cast<ThreadStart*>(param);
    CMsgThread* self = start->thread;
    const HANDLE exitEvent = start->exitEvent;
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue, before StartThread returns
    SetEvent(start->ready);
    const unsigned int result = self->Run();
    SetEvent(exitEvent);
    return result;
}

void CMsgThread::StopThread(DWORD ms)
{
    if (m_hThread == nullptr) return;
    PostThreadMessageW(m_dwThreadId, WM_QUIT, 0, 0);
    if (WaitForSingleObject(m_hExitEvent, ms) == WAIT_TIMEOUT) TerminateThread(m_hThread, 0);
    CloseHandle(m_hThread);
    CloseHandle(m_hExitEvent);
    m_hThread = nullptr;
    m_hExitEvent = nullptr;
}

void CMsgThread::SetThreadName(const char* name)
{
    const ULONG_PTR arguments[] = {0x1000, reinterpret_cast<ULONG_PTR>(name), m_dwThreadId, 0};
    try {
        RaiseException(MS_VC_EXCEPTION, 0, 4, arguments);
    } catch (const pal::StructuredException&) {
        // The debugger's notice has been given; execution continues.
    }
}

}  // namespace Stowa
