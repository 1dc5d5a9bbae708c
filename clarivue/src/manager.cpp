// The manager: the capability query of both sides, the start of a call once the host has a
// long connection, the engine's start and stop, and the table of call instances.
#include "manager.h"
#include <map>
#include <mutex>
#include "nyrocodec/nyrocodec.h"
#include "objects.h"
#include "sink_delegate.h"
#include "site.h"
#include "tessel/zvlog.h"
#include "utility.h"

namespace clarivue {
namespace {

template <class... A>
void LogMgr(int line, LPCWSTR function, pal::WideFormat<A...> format, const A&... args)
{
    SubmitTraceFormat(u"manager.cpp", line, function, 2, u"Clarivue|Mgr", format, args...);
}

template <class Call>
void ToEveryListener(const Call& call)
{
    ForEachListener<IClarivueMgrEvents>(IID_IClarivueMgrEvents, call);
}

class CZvClarivueMgr final : public CPluginObject<IZvClarivueMgr, IPluginComponent> {
public:
    explicit CZvClarivueMgr(IUnknown* outer)
        : CPluginObject(outer),
          listener_(new CClarivueMgrEventsSink<CZvClarivueMgr>(this)),
          avSink_(new CAVPluginEventsSink<CZvClarivueMgr>(this))
    {
        listener_->onClosed = &CZvClarivueMgr::OnClosed;
        avSink_->onQueryActive = &CZvClarivueMgr::OnQueryActive;
        avSink_->onQueryPassive = &CZvClarivueMgr::OnQueryPassive;
        avSink_->onQueryActiveEnd = &CZvClarivueMgr::OnQueryActiveEnd;
        avSink_->onStartPlugin = &CZvClarivueMgr::OnStartPlugin;
        avSink_->isRunning = &CZvClarivueMgr::IsRunning;
    }
    ~CZvClarivueMgr() override
    {
        listener_->Unbind();
        avSink_->Unbind();
        for (auto& [uin, instance] : instances_)
            instance->Release();
    }

    HRESULT Init() override
    {
        SiteRegisterService(IID_IClarivueMgrEvents, IID_IZvClarivueMgr, nullptr, listener_);
        IEventService* events = nullptr;
        if (SiteGetServiceFor(IID_IEventService, &events)) {
            events->Advise(IID_IAVPluginEvents, kAVPluginSource, static_cast<IPluginComponent*>(this));
            events->Release();
        }
        return S_OK;
    }
    HRESULT Uninit() override
    {
        IEventService* events = nullptr;
        if (SiteGetServiceFor(IID_IEventService, &events)) {
            events->Unadvise(IID_IAVPluginEvents, kAVPluginSource, static_cast<IPluginComponent*>(this));
            events->Release();
        }
        SiteUnregisterService(IID_IClarivueMgrEvents, listener_);
        TerminateEngine();
        return S_OK;
    }
    HRESULT GetSink(const GUID* iid, LONG, LONG, IUnknown** sink) override
    {
        if (sink == nullptr) return E_FAIL;
        if (iid != nullptr && *iid == IID_IAVPluginEvents) {
            avSink_->AddRef();
            *sink = avSink_;
        }
        return S_OK;
    }

    HRESULT InitEngine() override
    {
        if (engineUp_) return S_FALSE;
        engineUp_ = true;
        // A failing step is logged and the others still run: a missing camera leaves voice usable.
        LogEngineCode(u"NyroEngine_Initialize()", NyroEngine_Initialize());
        LogEngineCode(u"NyroEngine_InitializeCamera()", NyroEngine_InitializeCamera());
        LogEngineCode(u"NyroEngine_InitializeVoiceEngine()", NyroEngine_InitializeVoiceEngine());
        LogEngineCode(u"NyroEngine_InitializeVideoEngine(bLipSync)", NyroEngine_InitializeVideoEngine(1));
        return S_OK;
    }
    HRESULT GetInstance(DWORD uin, IZvVideoInstance** out) override
    {
        if (out == nullptr) return E_INVALIDARG;
        *out = nullptr;
        std::lock_guard lock(tableLock_);
        const auto found = instances_.find(uin);
        if (found == instances_.end()) return E_FAIL;
        found->second->AddRef();
        *out = found->second;
        return S_OK;
    }
    HRESULT GetOrCreateInstance(DWORD uin, IZvVideoInstance** out) override
    {
        if (out == nullptr) return E_INVALIDARG;
        *out = nullptr;
        const auto found = instances_.find(uin);
        if (found != instances_.end()) {
            if (StateOf(found->second) != 3) return GetInstance(uin, out);
            Forget(uin, found->second);
        }
        if (IsCallBusy(instances_, 0)) return E_FAIL;
        InitEngine();
        IZvVideoInstance* instance = nullptr;
        if (!SiteCreateObject(IID_IZvVideoInstance, IID_IZvVideoInstance, reinterpret_cast<void**>(&instance)) ||
            instance == nullptr)
            return E_FAIL;
        {
            std::lock_guard lock(tableLock_);
            instances_[uin] = instance;
        }
        instance->SetUin(uin);
        if (peers_.find(uin) == peers_.end() && uin != 0 && uin == SelfUin()) peers_[uin].FillStaticFields();
        if (const auto peer = peers_.find(uin); peer != peers_.end()) {
            BYTE record[kPluginRecordSize];
            peer->second.ToRecord(record);
            instance->SetPeerPluginData(record);
        }
        instance->AddRef();
        *out = instance;
        return S_OK;
    }
    HRESULT CountInstances(bool active, int* out) override
    {
        if (out == nullptr) return E_INVALIDARG;
        int count = 0;
        for (const auto& [uin, instance] : instances_) {
            const LONG state = StateOf(instance);
            if (!active || (state != 0 && state != 3)) ++count;
        }
        *out = count;
        return S_OK;
    }

private:
    void TerminateEngine()
    {
        if (!engineUp_) return;
        LogEngineCode(u"NyroEngine_TerminateVoiceEngine()", NyroEngine_TerminateVoiceEngine());
        LogEngineCode(u"NyroEngine_TerminateVideoEngine()", NyroEngine_TerminateVideoEngine());
        LogEngineCode(u"NyroEngine_TerminateCamera()", NyroEngine_TerminateCamera());
        LogEngineCode(u"NyroEngine_Terminate()", NyroEngine_Terminate());
        engineUp_ = false;
    }

    // A copy of the table, so that an instance that reports back while asked cannot change it
    // under the walk; the copy holds a reference on each instance, so one that closes itself
    // and leaves the table meanwhile stays alive until the walk is over.
    bool Busy(DWORD uin) const
    {
        const auto copy = instances_;
        for (const auto& entry : copy) entry.second->AddRef();
        const bool busy = IsCallBusy(copy, uin);
        for (const auto& entry : copy) entry.second->Release();
        return busy;
    }

    PluginData& StorePeerPluginData(DWORD uin, IZvBuffer* block)
    {
        PluginData& record = peers_[uin];
        record.Decode(block);
        return record;
    }

    bool OnQueryIsAuthorized(bool active, DWORD uin)
    {
        const bool local = local_.cHDUser != 0 && local_.cCamera != 0;
        const auto peer = peers_.find(uin);
        const bool peerCamera = peer != peers_.end() && peer->second.cCamera != 0;
        const bool remote = IsHDUser(uin);
        const bool granted = IsAuthorized(active, local, remote, peerCamera);
        // Each side first asks what it trusts most and logs each refusal on the way.
        if (!(active ? local : remote && peerCamera)) {
            LogMgr(__LINE__, u"CZvClarivueMgr::OnQueryIsAuthorized",
                   u"OnQueryIsAuthorized(%d, %lu) %s false", active ? 1 : 0, uin, active ? u"local" : u"remote");
            if (!granted)
                LogMgr(
                    __LINE__, u"CZvClarivueMgr::OnQueryIsAuthorized",
                    u"OnQueryIsAuthorized(%d, %lu) %s false", active ? 1 : 0, uin, active ? u"remote" : u"local");
        }
        return granted;
    }

    HRESULT FireQueryResult(DWORD uin, bool active, IZvData** result, const PluginData& peer)
    {
        IZvData* answer = nullptr;
        IZvData* event = nullptr;
        IZvBuffer* local = nullptr;
        BYTE record[kPluginRecordSize];
        local_.ToRecord(record);
        if (SUCCEEDED(ZvCreateData(&answer)) && SUCCEEDED(ZvCreateData(&event)) &&
            SUCCEEDED(ZvCreateBuffer(record, sizeof record, &local))) {
            answer->SetBool(u"Query_bCanStart", true);
            if (result != nullptr) {
                answer->AddRef();
                *result = answer;
            }
            event->SetByte(u"AVE_PSP_cPeerCamera", peer.cCamera);
            event->SetBool(u"AVE_PSP_bIsActive", active);
            event->SetBuffer(u"AVE_PSP_bufLocalPlugin", local);
            ToEveryListener([&](IClarivueMgrEvents* l) { l->OnAVEvent(uin, 2, event); });
        }
        for (IUnknown* object :
             {static_cast<IUnknown*>(answer), static_cast<IUnknown*>(event), static_cast<IUnknown*>(local)})
            if (object != nullptr) object->Release();
        return S_OK;
    }

    HRESULT OnClosed(DWORD uin, LONG, LONG)
    {
        const auto found = instances_.find(uin);
        if (found != instances_.end()) Forget(uin, found->second);
        return S_OK;
    }
    // Drops the table's entry of uin when it still holds that instance: a call whose window
    // failed must not stay behind, even when the manager's own listener did not hear its close.
    void Forget(DWORD uin, IZvVideoInstance* instance)
    {
        {
            std::lock_guard lock(tableLock_);
            const auto found = instances_.find(uin);
            if (found == instances_.end() || found->second != instance) return;
            instances_.erase(found);
        }
        instance->Release();
    }

    HRESULT OnQueryActive(DWORD uin, IZvBuffer** localBlock)
    {
        LogMgr(__LINE__, u"CZvClarivueMgr::OnQueryActive", u"CZvClarivueMgr::OnQueryActive(%lu)", uin);
        if (Busy(0)) return E_UNEXPECTED;
        if (localBlock == nullptr) return E_INVALIDARG;
        InitEngine();
        local_.FillStaticFields();
        local_.FillDynamicFields();
        if (!OnQueryIsAuthorized(true, uin)) return E_FAIL;
        local_.Encode(localBlock);
        return S_OK;
    }

    HRESULT OnQueryPassive(DWORD uin, IZvBuffer* peerBlock, IZvBuffer** localBlock, IZvData** result)
    {
        LogMgr(__LINE__, u"CZvClarivueMgr::OnQueryPassive", u"CZvClarivueMgr::OnQueryPassive(%lu)", uin);
        if (Busy(0)) return E_UNEXPECTED;
        if (peerBlock == nullptr || localBlock == nullptr || result == nullptr) return E_INVALIDARG;
        InitEngine();
        local_.FillStaticFields();
        const PluginData& peer = StorePeerPluginData(uin, peerBlock);
        local_.FillDynamicFields();
        if (!OnQueryIsAuthorized(false, uin)) return E_FAIL;
        local_.Encode(localBlock);
        return FireQueryResult(uin, false, result, peer);
    }

    HRESULT OnQueryActiveEnd(DWORD uin, IZvBuffer* peerBlock, IZvData** result)
    {
        LogMgr(__LINE__, u"CZvClarivueMgr::OnQueryActiveEnd", u"CZvClarivueMgr::OnQueryActiveEnd(%lu)", uin);
        if (Busy(0)) return E_UNEXPECTED;
        if (peerBlock == nullptr || result == nullptr) return E_INVALIDARG;
        return FireQueryResult(uin, true, result, StorePeerPluginData(uin, peerBlock));
    }

    HRESULT OnStartPlugin(DWORD uin, IZvData* start)
    {
        auto log = [uin](int line, pal::WideFormat<DWORD> format) {
            LogMgr(line, u"CZvClarivueMgr::OnStartPlugin", format, uin);
        };
        log(__LINE__, u"OnStartPlugin(%lu) begin");
        if (Busy(0)) {
            log(__LINE__, u"OnStartPlugin(%lu): multiple instance");
            return E_UNEXPECTED;
        }
        if (start == nullptr) return E_INVALIDARG;
        ILongConnection* connection = nullptr;
        if (FAILED(start->GetObject(u"Start_LongCnn", IID_ILongConnection, reinterpret_cast<void**>(&connection))) ||
            connection == nullptr) {
            log(__LINE__, u"OnStartPlugin(%lu): empty longcnn");
            return E_INVALIDARG;
        }
        DWORD state = 0;
        if (FAILED(connection->GetState(&state)) || state != 4) {
            LogMgr(__LINE__, u"CZvClarivueMgr::OnStartPlugin", u"OnStartPlugin(%lu): invalid longcnn state[%lu]", uin,
                   state);
            connection->Release();
            return E_INVALIDARG;
        }
        const HRESULT hr = StartWith(uin, start, connection, log);
        connection->Release();
        return hr;
    }

    template <class Log>
    HRESULT StartWith(DWORD uin, IZvData* start, ILongConnection* connection, const Log& log)
    {
        IZvVideoInstance* instance = nullptr;
        if (FAILED(GetOrCreateInstance(uin, &instance)) || instance == nullptr) {
            log(__LINE__, u"OnStartPlugin(%lu): error starting instance, call close");
            ToEveryListener([&](IClarivueMgrEvents* l) { l->OnClosed(uin, 0, 0); });
            return S_FALSE;
        }
        bool succeeded = false;
        IZvData* event = nullptr;
        if (SUCCEEDED(ZvCreateData(&event))) {
            ToEveryListener([&](IClarivueMgrEvents* l) { l->OnAVEvent(uin, 3, event); });
            event->GetBool(u"AVE_SP_bSucceeded", &succeeded);
            event->Release();
        }
        HRESULT hr = S_OK;
        if (!succeeded) {
            log(__LINE__, u"OnStartPlugin(%lu): error starting frame obj");
            instance->Close(0);
            Forget(uin, instance);
            hr = E_FAIL;
        } else if (FAILED(instance->SetLongCnn(connection))) {
            log(__LINE__, u"OnStartPlugin(%lu): SetLongCnn failed, call close");
            hr = instance->Close(0);
        } else {
            start->SetBool(u"Start_bSuccess", true);
            log(__LINE__, u"OnStartPlugin(%lu) -> S_OK");
        }
        instance->Release();
        return hr;
    }

    HRESULT IsRunning(DWORD uin, int* running)
    {
        if (running == nullptr) return E_INVALIDARG;
        *running = Busy(uin) ? 1 : 0;
        return S_OK;
    }

    void* CastToOwn(REFIID iid) override
    {
        if (iid == IID_IZvClarivueMgr) return static_cast<IZvClarivueMgr*>(this);
        if (iid == IID_IPluginComponent || iid == IID_IPluginComponentBase || iid == IID_IDispatch)
            return static_cast<IPluginComponent*>(this);
        return nullptr;
    }

    bool engineUp_ = false;
    // Each holds a reference. Changed on the user-interface thread only, under the lock, which
    // GetInstance takes too: a call's start worker looks its call up from its own thread.
    std::map<DWORD, IZvVideoInstance*> instances_;
    std::mutex tableLock_;
    std::map<DWORD, PluginData> peers_;
    PluginData local_;
    CClarivueMgrEventsSink<CZvClarivueMgr>* listener_;
    CAVPluginEventsSink<CZvClarivueMgr>* avSink_;
};

}  // namespace

IUnknown* CreateClarivueMgr(IUnknown* outer) { return Create<CZvClarivueMgr>(outer); }

HRESULT GetCallInstance(DWORD uin, IZvVideoInstance** out)
{
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    IZvClarivueMgr* manager = nullptr;
    if (!SiteGetServiceFor(IID_IZvClarivueMgr, &manager)) return E_FAIL;
    const HRESULT hr = manager->GetInstance(uin, out);
    manager->Release();
    return hr;
}

}  // namespace clarivue
