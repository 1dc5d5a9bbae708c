// ZvTimer: timers and posted callbacks that run on the user-interface thread.
//
// The host calls ZvTimer::Initialize on its user-interface thread, whose message loop hands
// every message to DispatchMessageW; callbacks run inside that dispatch. Timers are armed and
// erased on that thread (RPC_E_WRONG_THREAD elsewhere); SetAsyncCallback may be called from
// any thread. The service holds a reference of every callback while it is armed or posted, so
// a callback object may be released by its owner at any time; CZvTimerCallbackPtr makes such an
// object inert first, so a late expiry calls nothing.
#pragma once

#include <mutex>

#include "pal/com.h"
#include "pal/sync.h"
#include "tessel/zvcom.h"

inline constexpr IID IID_IZvTimerCallback = pal::MakeGuid("5A0C2D41-7E3B-4C9D-8F16-2B7E9A4C1D10");
inline constexpr HRESULT RPC_E_WRONG_THREAD = static_cast<HRESULT>(0x8001010E);

struct IZvTimerCallback : IUnknown {
    virtual LRESULT OnTimer(UINT_PTR id) = 0;

protected:
    ~IZvTimerCallback() = default;
};

class ZvTimer {
public:
    // Binds the service to the calling thread; S_FALSE when it is already bound to it,
    // RPC_E_WRONG_THREAD when bound to another.
    static HRESULT Initialize();
    // Erases every timer and drops every posted callback (each reference released).
    static void Uninitialize();

    // Calls callback->OnTimer(id) every ms milliseconds until erased. Arming the same
    // (callback, id) again restarts it with the new period.
    static HRESULT SetInterval(UINT ms, IZvTimerCallback* callback, UINT_PTR id);
    // Once, after ms milliseconds; the timer is erased before the call.
    static HRESULT SetTimeout(UINT ms, IZvTimerCallback* callback, UINT_PTR id);
    // S_FALSE when (callback, id) is not armed.
    static HRESULT EraseTimerCallback(IZvTimerCallback* callback, UINT_PTR id);
    // Posts callback->OnTimer(id) to the user-interface thread, in the order of the posts.
    static HRESULT SetAsyncCallback(IZvTimerCallback* callback, UINT_PTR id);
};

// A timer callback that calls a member function of its owner.
template <class Owner>
class CZvTimerCallback final : public CZvComObject<IZvTimerCallback> {
public:
    using Handler = LRESULT (Owner::*)(UINT_PTR id);
    CZvTimerCallback(Owner* owner, Handler handler) : owner_(owner), handler_(handler) {}

    LRESULT OnTimer(UINT_PTR id) override
    {
        std::lock_guard lock(lock_);
        if (owner_ == nullptr || handler_ == nullptr) return 0;
        return (owner_->*handler_)(id);
    }
    void Unbind()
    {
        std::lock_guard lock(lock_);
        owner_ = nullptr;
        handler_ = nullptr;
    }

private:
    void* CastTo(REFIID iid) override
    {
        return iid == IID_IZvTimerCallback ? static_cast<IZvTimerCallback*>(this) : nullptr;
    }

    // Held across the call, so that Unbind on another thread waits for a running call.
    std::recursive_mutex lock_;
    Owner* owner_;
    Handler handler_;
};

// Owns one CZvTimerCallback; releasing it unbinds the callback first.
template <class Owner>
class CZvTimerCallbackPtr {
public:
    CZvTimerCallbackPtr(Owner* owner, typename CZvTimerCallback<Owner>::Handler handler)
        : callback_(new CZvTimerCallback<Owner>(owner, handler))
    {
    }
    ~CZvTimerCallbackPtr()
    {
        callback_->Unbind();
        callback_->Release();
    }
    CZvTimerCallbackPtr(const CZvTimerCallbackPtr&) = delete;
    CZvTimerCallbackPtr& operator=(const CZvTimerCallbackPtr&) = delete;

    IZvTimerCallback* Get() const { return callback_; }
    operator IZvTimerCallback*() const { return callback_; }

private:
    CZvTimerCallback<Owner>* callback_;
};
