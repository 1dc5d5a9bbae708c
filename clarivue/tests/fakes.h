// What the tests' fakes of host objects share: the slots the plugin never calls.
#pragma once

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "clarivue/call.h"
#include "tessel/zvcom.h"
#include "clarivue/clarivue.h"

namespace clarivue::testing {

// The site's host-only methods.
template <class Base>
class SiteStubs : public Base {
public:
    using Base::Base;
    HRESULT HostMethod1() override { return E_NOTIMPL; }
    HRESULT HostMethod2() override { return E_NOTIMPL; }
    HRESULT HostMethod3() override { return E_NOTIMPL; }
    HRESULT HostMethod4() override { return E_NOTIMPL; }
    HRESULT HostMethod5() override { return E_NOTIMPL; }
    HRESULT HostMethod6() override { return E_NOTIMPL; }
    HRESULT HostMethod7() override { return E_NOTIMPL; }
    HRESULT HostMethod8() override { return E_NOTIMPL; }
};

// The dispatch slots of a dispatch-based interface.
template <class Base>
class DispatchStubs : public Base {
public:
    using Base::Base;
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

// A listener table whose collection is itself, over a copy of a list.
class Listeners final : public CZvComObject<IPluginListenerTable, IPluginListenerCollection> {
public:
    explicit Listeners(std::vector<IUnknown*> list) : list_(std::move(list))
    {
        for (IUnknown* l : list_)
            l->AddRef();
    }
    ~Listeners() override
    {
        for (IUnknown* l : list_)
            l->Release();
    }
    HRESULT GetCollection(LONG, IPluginListenerCollection** out) override
    {
        AddRef();
        *out = this;
        return S_OK;
    }
    HRESULT GetCount(LONG* count) override
    {
        *count = static_cast<LONG>(list_.size());
        return S_OK;
    }
    HRESULT GetItem(LONG index, IUnknown** entry) override
    {
        list_[static_cast<std::size_t>(index)]->AddRef();
        *entry = list_[static_cast<std::size_t>(index)];
        return S_OK;
    }

private:
    void* CastTo(REFIID iid) override
    {
        if (iid == IID_IPluginListenerTable) return static_cast<IPluginListenerTable*>(this);
        if (iid == IID_IPluginListenerCollection) return static_cast<IPluginListenerCollection*>(this);
        return nullptr;
    }
    std::vector<IUnknown*> list_;
};

// A site that keeps the listeners registered with it, by interface, and hands out their tables.
template <class Base>
class ListenerSite : public SiteStubs<Base> {
public:
    using SiteStubs<Base>::SiteStubs;
    ~ListenerSite() override
    {
        for (auto& [iid, list] : listeners)
            for (IUnknown* l : list)
                l->Release();
    }
    HRESULT EnumListeners(REFIID iid, IPluginListenerTable** table) override
    {
        *table = new Listeners(listeners[iid]);
        return S_OK;
    }
    HRESULT RegisterService(REFIID iid, REFGUID, IZvData*, IUnknown* listener) override
    {
        listener->AddRef();
        listeners[iid].push_back(listener);
        return S_OK;
    }
    HRESULT UnregisterService(REFIID iid, IUnknown* listener) override
    {
        auto& list = listeners[iid];
        for (auto it = list.begin(); it != list.end(); ++it)
            if (*it == listener) {
                list.erase(it);
                listener->Release();
                return S_OK;
            }
        return S_FALSE;
    }
    HRESULT Fire(REFGUID, REFGUID, LPCWSTR, IZvData*) override { return S_OK; }
    HRESULT GetPluginPath(BSTR* name) override
    {
        *name = SysAllocString(u"Clarivue");
        return S_OK;
    }

    struct IidLess {
        bool operator()(const IID& a, const IID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
    };
    std::map<IID, std::vector<IUnknown*>, IidLess> listeners;
};

// A long connection in a given state that records its sinks and what is sent over it.
class FakeConnection final : public CZvComObject<ILongConnection, ILongCnnConfig> {
public:
    explicit FakeConnection(DWORD state = 4) : state(state) {}
    ~FakeConnection() override
    {
        for (ILongConnectionSink* sink : sinks)
            sink->Release();
    }
    HRESULT GetState(DWORD* out) override
    {
        *out = state;
        return S_OK;
    }
    HRESULT AddSink(ILongConnectionSink* sink) override
    {
        sink->AddRef();
        sinks.push_back(sink);
        return S_OK;
    }
    HRESULT RemoveSink(ILongConnectionSink* sink) override
    {
        for (auto it = sinks.begin(); it != sinks.end(); ++it) {
            if (*it != sink) continue;
            sinks.erase(it);
            sink->Release();
            return S_OK;
        }
        return S_FALSE;
    }
    struct Sent {
        WORD command = 0;
        BYTE subCommand = 0;
        bool needReply = false;
        std::vector<BYTE> bytes;
    };
    HRESULT Send(IZvData* info, const BYTE* data, DWORD length) override
    {
        Sent sent;
        info->GetWord(u"wCmd_SendInfo", &sent.command);
        info->GetByte(u"cSubCmd_SendInfo", &sent.subCommand);
        info->GetBool(u"bNeedReply_SendInfo", &sent.needReply);
        sent.bytes.assign(data, data + length);
        std::lock_guard lock(sentLock);
        this->sent.push_back(std::move(sent));
        return sendResult;
    }
    HRESULT Close() override
    {
        ++closes;
        return S_OK;
    }
    HRESULT GetConfig(ILongCnnConfig** config) override
    {
        AddRef();
        *config = this;
        return S_OK;
    }
    HRESULT GetChannelIds(DWORD* first, DWORD* second) override
    {
        *first = 11;
        *second = 22;
        return S_OK;
    }
    HRESULT GetTargetIP(DWORD* ip) override
    {
        *ip = 0x7F000001;
        return S_OK;
    }
    HRESULT GetProtocol(BYTE* protocol) override
    {
        *protocol = 1;
        return S_OK;
    }
    HRESULT GetConnKind(BYTE* kind) override
    {
        *kind = 2;
        return S_OK;
    }
    HRESULT GetSessionId(DWORD* id) override
    {
        *id = 77;
        return S_OK;
    }

    std::vector<Sent> Taken()
    {
        std::lock_guard lock(sentLock);
        return std::move(sent);
    }

    DWORD state;
    HRESULT sendResult = S_OK;
    int closes = 0;
    std::vector<ILongConnectionSink*> sinks;
    std::mutex sentLock;
    std::vector<Sent> sent;

private:
    void* CastTo(REFIID iid) override
    {
        if (iid == IID_ILongConnection) return static_cast<ILongConnection*>(this);
        if (iid == IID_ILongCnnConfig) return static_cast<ILongCnnConfig*>(this);
        return nullptr;
    }
};

// Every method of the call instance; a fake overrides what its test needs.
template <class Base>
class VideoInstanceStubs : public DispatchStubs<Base> {
public:
    using DispatchStubs<Base>::DispatchStubs;
    HRESULT SetUin(DWORD) override { return E_NOTIMPL; }
    HRESULT GetUin(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetState(WORD*) override { return E_NOTIMPL; }
    HRESULT SetPeerPluginData(const BYTE*) override { return E_NOTIMPL; }
    HRESULT SetLongCnn(ILongConnection*) override { return E_NOTIMPL; }
    HRESULT Close(LONG) override { return E_NOTIMPL; }
    HRESULT SendCustomCommand(WORD, const BYTE*, DWORD) override { return E_NOTIMPL; }
    HRESULT GetAVParameters(IZvData**) override { return E_NOTIMPL; }
    HRESULT SetAVParameters(IZvData*) override { return E_NOTIMPL; }
    HRESULT GetStatistics(IZvData**) override { return E_NOTIMPL; }
    HRESULT StartVideo(HWND, HWND) override { return E_NOTIMPL; }
    HRESULT StopVideo() override { return E_NOTIMPL; }
    HRESULT IsVideoStarted() override { return E_NOTIMPL; }
    HRESULT IsLocalVideoSending() override { return E_NOTIMPL; }
    HRESULT StartFilePlayer(LONG) override { return E_NOTIMPL; }
    HRESULT StopFilePlayer() override { return E_NOTIMPL; }
    HRESULT SetVideoHWND(HWND, bool) override { return E_NOTIMPL; }
    HRESULT NotifyWinSizeChanged(LONG, LONG, bool) override { return E_NOTIMPL; }
    HRESULT EnableVideoSend(bool) override { return E_NOTIMPL; }
    HRESULT SetVideoRecv(bool) override { return E_NOTIMPL; }
    HRESULT GetVideoSendFlags(int*, int*) override { return E_NOTIMPL; }
    HRESULT GetVideoState(int*, int*) override { return E_NOTIMPL; }
    HRESULT StartAudio() override { return E_NOTIMPL; }
    HRESULT StopAudio() override { return E_NOTIMPL; }
    HRESULT EnableMic(bool) override { return E_NOTIMPL; }
    HRESULT EnableSpeaker(bool) override { return E_NOTIMPL; }
    HRESULT GetAudioState(int*, int*) override { return E_NOTIMPL; }
    HRESULT GetAudioDevices(int*, int*) override { return E_NOTIMPL; }
    HRESULT SetMicVolume(DWORD) override { return E_NOTIMPL; }
    HRESULT SetSpeakerVolume(DWORD) override { return E_NOTIMPL; }
    HRESULT GetVolumes(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetSpeechLevels(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetAGC(bool) override { return E_NOTIMPL; }
    HRESULT GetAGC(int*) override { return E_NOTIMPL; }
    HRESULT SetMicBoost(bool) override { return E_NOTIMPL; }
    HRESULT GetMicBoost(int*) override { return E_NOTIMPL; }
    HRESULT SetEC(bool) override { return E_NOTIMPL; }
    HRESULT GetEC(int*) override { return E_NOTIMPL; }
    HRESULT Snapshot(bool) override { return E_NOTIMPL; }
    HRESULT GetProfileCount(int*) override { return E_NOTIMPL; }
    HRESULT GetProfileName(int, BSTR*, LONG) override { return E_NOTIMPL; }
    HRESULT GetProfileNames(IZvArray**) override { return E_NOTIMPL; }
    HRESULT GetCurProfile(int*) override { return E_NOTIMPL; }
    HRESULT SetVideoPriority(int) override { return E_NOTIMPL; }
    HRESULT EnableProfile(bool) override { return E_NOTIMPL; }
    HRESULT IsProfileEnabled(int*) override { return E_NOTIMPL; }
};

}  // namespace clarivue::testing
