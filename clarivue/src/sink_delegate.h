// CSinkDelegate: a small event-sink object that forwards each method of its interface to a
// member function of its owner. The owner creates it bound to itself, fills the handlers it
// wants in its constructor, and unbinds it before it goes away, so that a late call from the
// host finds no owner. A method without a handler, or any call after Unbind, answers S_OK.
#pragma once

#include <mutex>

#include "clarivue/clarivue.h"
#include "objects.h"
#include "tessel/zvcom.h"

namespace clarivue {

// Base of the sinks below. A derived sink adds one handler field per forwarded method, null by
// default and with the same parameters, and overrides each method to pass that field to Forward.
// Owner is a template parameter so that handlers are plain member functions, without a common base
// class.
template <class Owner, class Interface, const IID& kIid>
class CSinkDelegate : public CZvComObject<Interface> {
public:
    explicit CSinkDelegate(Owner* owner) : owner_(owner) {}

    // Clears the owner (and so every handler) and drops the holder's reference.
    void Unbind()
    {
        {
            // The inner block frees the lock before Release, which may destroy this object and the
            // mutex with it. If the host still holds a reference, the object lives on without an
            // owner and its calls answer S_OK.
            std::lock_guard lock(lock_);
            owner_ = nullptr;
        }
        this->Release();
    }

protected:
    // Two packs are needed because the types are deduced separately: a DWORD argument passed by
    // name deduces as DWORD& in Args but as DWORD in Params, and a single pack would not compile.
    template <class... Params, class... Args>
    HRESULT Forward(HRESULT (Owner::*handler)(Params...), Args&&... args)
    {
        // Calls from different threads run one after another. The mutex is recursive so that a
        // handler may cause another call of the same sink on its own thread without deadlock. An
        // owner must not wait in a handler for a thread that is itself calling this sink.
        std::lock_guard lock(lock_);
        // Output parameters are not written on this path. S_OK alone therefore does not prove that
        // a result was delivered, and the caller's initial value stands.
        if (owner_ == nullptr || handler == nullptr) return S_OK;
        return (owner_->*handler)(static_cast<Args&&>(args)...);
    }

private:
    void* CastTo(REFIID iid) override { return iid == kIid ? static_cast<Interface*>(this) : nullptr; }

    std::recursive_mutex lock_;  // held across a call, so Unbind waits for a running one
    // Not owned, and read and cleared under lock_; null once Unbind has run.
    Owner* owner_;
    ModuleLock moduleLock_;  // a sink the host still holds keeps the module loaded
};

// Owns a delegate bound to its owner from the owner's construction until its destruction,
// when it is unbound, so a host that still holds the delegate reaches no owner.
template <class Sink>
class CSinkHolder {
public:
    // Runs while the owner is still being constructed, so the pointer is just stored. Declare the
    // holder after the fields its handlers use: members are destroyed in reverse order, so the
    // sink is then unbound while those fields still exist.
    template <class Owner>
    explicit CSinkHolder(Owner* owner) : sink_(new Sink(owner))
    {
    }
    // Unbind also releases the reference, so there is no delete here; the host may still hold the
    // sink.
    ~CSinkHolder() { sink_->Unbind(); }
    // A copy would unbind the same sink a second time and release a reference it does not have.
    CSinkHolder(const CSinkHolder&) = delete;
    CSinkHolder& operator=(const CSinkHolder&) = delete;
    // Borrowed pointer: no reference is added, so whoever keeps it beyond the holder's life needs
    // one of its own.
    Sink* Get() const { return sink_; }
    // Lets the owner's constructor set handlers directly, as in sink->onClosed = &Owner::OnClosed.
    Sink* operator->() const { return sink_; }

private:
    Sink* sink_;  // the reference that Unbind drops
};

// The delegates of the plugin's listener interfaces; each handler field matches its method.
template <class Owner>
class CClarivueMgrEventsSink final : public CSinkDelegate<Owner, IClarivueMgrEvents, IID_IClarivueMgrEvents> {
public:
    using CSinkDelegate<Owner, IClarivueMgrEvents, IID_IClarivueMgrEvents>::CSinkDelegate;
    // The handler fields are read before Forward takes the lock. Set them before the sink is given
    // to the host, and leave them unchanged while calls can arrive.
    HRESULT (Owner::*onClosed)(DWORD, LONG, LONG) = nullptr;
    HRESULT (Owner::*onConnected)(DWORD, IZvData*) = nullptr;
    HRESULT (Owner::*onCustomCommand)(DWORD, WORD, DWORD, IZvBuffer*) = nullptr;
    HRESULT (Owner::*onAVEvent)(DWORD, LONG, IZvData*) = nullptr;

    HRESULT OnClosed(DWORD uin, LONG reason, LONG value) override
    {
        return this->Forward(onClosed, uin, reason, value);
    }
    HRESULT OnConnected(DWORD uin, IZvData* bag) override { return this->Forward(onConnected, uin, bag); }
    HRESULT OnCustomCommand(DWORD uin, WORD command, DWORD tick, IZvBuffer* payload) override
    {
        return this->Forward(onCustomCommand, uin, command, tick, payload);
    }
    HRESULT OnAVEvent(DWORD uin, LONG kind, IZvData* bag) override { return this->Forward(onAVEvent, uin, kind, bag); }
};

template <class Owner>
class CFrameListenerSink final : public CSinkDelegate<Owner, IFrameListener, IID_IFrameListener> {
public:
    using CSinkDelegate<Owner, IFrameListener, IID_IFrameListener>::CSinkDelegate;
    HRESULT (Owner::*onFrameEvent)(DWORD, LONG, IZvData*) = nullptr;

    HRESULT OnFrameEvent(DWORD uin, LONG type, IZvData* bag) override
    {
        return this->Forward(onFrameEvent, uin, type, bag);
    }
};

// Several of these methods deliver a bag or buffer through a pointer. Forward passes that pointer
// on untouched, so the handler alone decides what is written and who owns it.
template <class Owner>
class CAVPluginEventsSink final : public CSinkDelegate<Owner, IAVPluginEvents, IID_IAVPluginEvents> {
public:
    using CSinkDelegate<Owner, IAVPluginEvents, IID_IAVPluginEvents>::CSinkDelegate;
    HRESULT (Owner::*onQueryActive)(DWORD, IZvBuffer**) = nullptr;
    HRESULT (Owner::*onQueryPassive)(DWORD, IZvBuffer*, IZvBuffer**, IZvData**) = nullptr;
    HRESULT (Owner::*onQueryActiveEnd)(DWORD, IZvBuffer*, IZvData**) = nullptr;
    HRESULT (Owner::*onStartPlugin)(DWORD, IZvData*) = nullptr;
    // Without a handler or an owner, *running keeps the value the caller gave it, while the answer
    // is still S_OK.
    HRESULT (Owner::*isRunning)(DWORD, int*) = nullptr;

    HRESULT OnQueryActive(DWORD uin, IZvBuffer** local) override { return this->Forward(onQueryActive, uin, local); }
    HRESULT OnQueryPassive(DWORD uin, IZvBuffer* peer, IZvBuffer** local, IZvData** result) override
    {
        return this->Forward(onQueryPassive, uin, peer, local, result);
    }
    HRESULT OnQueryActiveEnd(DWORD uin, IZvBuffer* peer, IZvData** result) override
    {
        return this->Forward(onQueryActiveEnd, uin, peer, result);
    }
    HRESULT OnStartPlugin(DWORD uin, IZvData* start) override { return this->Forward(onStartPlugin, uin, start); }
    HRESULT IsRunning(DWORD uin, int* running) override { return this->Forward(isRunning, uin, running); }
};

template <class Owner>
class CHDPreviewEventsSink final : public CSinkDelegate<Owner, IHDPreviewEvents, IID_IHDPreviewEvents> {
public:
    using CSinkDelegate<Owner, IHDPreviewEvents, IID_IHDPreviewEvents>::CSinkDelegate;
    // The parent and the place for the control go through as they are; the sink adds no reference
    // to either.
    HRESULT (Owner::*onGetControl)(IUnknown*, IUnknown**) = nullptr;
    HRESULT (Owner::*onQuery)(LONG, IZvData*) = nullptr;

    HRESULT OnHDPreviewGetControl(IUnknown* parent, IUnknown** control) override
    {
        return this->Forward(onGetControl, parent, control);
    }
    HRESULT OnQuery(LONG type, IZvData* bag) override { return this->Forward(onQuery, type, bag); }
};

template <class Owner>
class CLinkClickEventsSink final : public CSinkDelegate<Owner, ILinkClickEvents, IID_ILinkClickEvents> {
public:
    using CSinkDelegate<Owner, ILinkClickEvents, IID_ILinkClickEvents>::CSinkDelegate;
    // The route text is not copied here, so a handler that needs it after returning has to make
    // its own copy.
    HRESULT (Owner::*onLinkClick)(LPCWSTR, IZvData*, IZvData*) = nullptr;

    HRESULT OnLinkClick(LPCWSTR route, IZvData* link, IZvData* options) override
    {
        return this->Forward(onLinkClick, route, link, options);
    }
};

}  // namespace clarivue

namespace clarivue {

template <class Owner>
class CLongConnectionSink final : public CSinkDelegate<Owner, ILongConnectionSink, IID_ILongConnectionSink> {
public:
    using CSinkDelegate<Owner, ILongConnectionSink, IID_ILongConnectionSink>::CSinkDelegate;
    HRESULT (Owner::*onSessionClosed)(ILongConnection*, DWORD, IZvData*) = nullptr;
    // The data pointer and its length travel together without a copy or a check in the sink; the
    // handler must stay within length.
    HRESULT (Owner::*onRecvData)(ILongConnection*, IZvData*, const BYTE*, DWORD) = nullptr;
    HRESULT (Owner::*onEvent)(ILongConnection*, DWORD, DWORD) = nullptr;

    HRESULT OnSessionClosed(ILongConnection* connection, DWORD reason, IZvData* extra) override
    {
        return this->Forward(onSessionClosed, connection, reason, extra);
    }
    HRESULT OnLongCnnRecvData(ILongConnection* connection, IZvData* info, const BYTE* data, DWORD length) override
    {
        return this->Forward(onRecvData, connection, info, data, length);
    }
    HRESULT OnLongCnnEvent(ILongConnection* connection, DWORD event, DWORD value) override
    {
        return this->Forward(onEvent, connection, event, value);
    }
    // Has no handler field and answers without taking the lock, so it gives the same result before
    // and after Unbind.
    HRESULT OnLongCnnReserved() override { return S_OK; }
};

}  // namespace clarivue

namespace clarivue {

template <class Owner>
class CChatFrameEventsSink final : public CSinkDelegate<Owner, IChatFrameEvents, IID_IChatFrameEvents> {
public:
    using CSinkDelegate<Owner, IChatFrameEvents, IID_IChatFrameEvents>::CSinkDelegate;
    HRESULT (Owner::*onChatFrameEvent)(DWORD, LONG, IZvData*) = nullptr;
    // The decision goes back through the BOOL pointer. Without a handler *allow is not written,
    // and the caller's preset decides.
    HRESULT (Owner::*onQueryClose)(DWORD, LONG, BOOL*) = nullptr;

    HRESULT OnChatFrameEvent(DWORD uin, LONG code, IZvData* bag) override
    {
        return this->Forward(onChatFrameEvent, uin, code, bag);
    }
    HRESULT OnQueryClose(DWORD uin, LONG reserved, BOOL* allow) override
    {
        return this->Forward(onQueryClose, uin, reserved, allow);
    }
};

// A dispatch-based listener: the host calls its methods by slot, never by name.
template <class Owner>
class CPanelEventsSink final : public CSinkDelegate<Owner, IPanelEvents, IID_IPanelEvents> {
public:
    using CSinkDelegate<Owner, IPanelEvents, IID_IPanelEvents>::CSinkDelegate;
    // REFGUID is a reference in C++, so the handler sees the caller's GUID itself and must copy it
    // to keep it.
    HRESULT (Owner::*onQueryTitle)(REFGUID, LONG, IZvData*, IZvData**) = nullptr;
    HRESULT (Owner::*onCreateControl)(REFGUID, IUnknown*, IZvData*, LONG, IUnknown**) = nullptr;

    HRESULT OnQueryTitle(REFGUID source, LONG reserved, IZvData* in, IZvData** out) override
    {
        return this->Forward(onQueryTitle, source, reserved, in, out);
    }
    HRESULT OnCreateControl(REFGUID source, IUnknown* parent, IZvData* in, LONG reserved, IUnknown** control) override
    {
        return this->Forward(onCreateControl, source, parent, in, reserved, control);
    }
    // Accepted without being passed on; the owner does not learn of this event.
    HRESULT OnPanelEvent3() override { return S_OK; }

    HRESULT GetTypeInfoCount(UINT* count) override
    {
        // A count of 0 tells a dispatch client that there is no type information to ask for, which
        // fits the E_NOTIMPL of GetTypeInfo.
        if (count == nullptr) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        // The output is cleared even though the call fails, so that a caller that ignores the
        // result finds null and no stray pointer.
        if (info != nullptr) *info = nullptr;
        return E_NOTIMPL;
    }
    // Names cannot be turned into ids and Invoke below refuses every id, so a scripted or
    // late-bound caller gets E_NOTIMPL; events arrive through the typed methods above.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

}  // namespace clarivue
