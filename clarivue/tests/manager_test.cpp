#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "fakes.h"
#include "manager.h"
#include "nyrocodec/engine.h"
#include "objects.h"
#include "plugin_data.h"
#include "site.h"
#include "tessel/zvcom.h"

namespace {

using clarivue::testing::DispatchStubs;
using clarivue::testing::VideoInstanceStubs;
using clarivue::testing::ListenerSite;

using namespace clarivue;

constexpr DWORD kPeer = 10001;
constexpr DWORD kSelf = 20002;

// A call instance whose state the test sets; it remembers what the manager handed it.
class FakeInstance final : public VideoInstanceStubs<CZvComObject<IZvVideoInstance>> {
public:
    HRESULT GetState(WORD* out) override
    {
        if (stateFails) return E_FAIL;
        *out = state;
        return S_OK;
    }
    HRESULT SetUin(DWORD value) override
    {
        uin = value;
        return S_OK;
    }
    HRESULT SetPeerPluginData(const BYTE* record) override
    {
        peer.FromRecord(record, kPluginRecordSize);
        hasPeer = true;
        return S_OK;
    }
    HRESULT SetLongCnn(ILongConnection*) override { return setLongCnnResult; }
    HRESULT Close(LONG) override
    {
        ++closes;
        state = 3;
        return S_OK;
    }

    WORD state = 0;
    bool stateFails = false;
    DWORD uin = 0;
    PluginData peer;
    bool hasPeer = false;
    HRESULT setLongCnnResult = S_OK;
    int closes = 0;

private:
    void* CastTo(REFIID iid) override
    {
        return iid == IID_IZvVideoInstance ? static_cast<IZvVideoInstance*>(this) : nullptr;
    }
};

using Connection = clarivue::testing::FakeConnection;

// Records the manager's announcements; as the frame manager does, it reports a call window
// on the start event when told to.
class Recorder final : public CZvComObject<IClarivueMgrEvents> {
public:
    HRESULT OnClosed(DWORD uin, LONG, LONG) override
    {
        closed.push_back(uin);
        return S_OK;
    }
    HRESULT OnConnected(DWORD, IZvData*) override { return S_OK; }
    HRESULT OnCustomCommand(DWORD, WORD, DWORD, IZvBuffer*) override { return S_OK; }
    HRESULT OnAVEvent(DWORD uin, LONG kind, IZvData* bag) override
    {
        kinds.push_back(kind);
        if (kind == 3 && windowExists) bag->SetBool(u"AVE_SP_bSucceeded", true);
        if (kind == 2) {
            bag->GetByte(u"AVE_PSP_cPeerCamera", &peerCamera);
            bag->GetBool(u"AVE_PSP_bIsActive", &isActive);
            IZvBuffer* local = nullptr;
            if (SUCCEEDED(bag->GetBuffer(u"AVE_PSP_bufLocalPlugin", &local)) && local != nullptr) {
                localSize = local->GetSize();
                local->Release();
            }
        }
        lastUin = uin;
        return S_OK;
    }

    bool windowExists = false;
    std::vector<LONG> kinds;
    std::vector<DWORD> closed;
    DWORD lastUin = 0;
    BYTE peerCamera = 0xFF;
    bool isActive = false;
    DWORD localSize = 0;

private:
    void* CastTo(REFIID iid) override
    {
        return iid == IID_IClarivueMgrEvents ? static_cast<IClarivueMgrEvents*>(this) : nullptr;
    }
};


// The host as the manager meets it: HD users, the user's own uin, the listener tables, the
// event service and the creation of call instances (fakes, the module's own, or none).
class FakeSite final : public ListenerSite<CZvComObject<IPluginSite, IAVSettingsService, IEventService>> {
public:
    ~FakeSite() override
    {
        for (FakeInstance* i : created)
            i->Release();
    }
    HRESULT CreateObject(REFGUID id, REFIID iid, void** object) override
    {
        *object = nullptr;
        if (id != IID_IZvVideoInstance || creation == Creation::Fails) return E_FAIL;
        if (creation == Creation::Module) {
            IUnknown* unknown = CreateVideoInstance(nullptr);
            const HRESULT hr = unknown->QueryInterface(iid, object);
            unknown->Release();
            return hr;
        }
        auto* instance = new FakeInstance;
        instance->state = newState;
        instance->setLongCnnResult = setLongCnnResult;
        created.push_back(instance);
        instance->AddRef();
        *object = static_cast<IZvVideoInstance*>(instance);
        return S_OK;
    }
    HRESULT GetService(REFGUID id, void** service) override
    {
        *service = nullptr;
        if (id == IID_IAVSettingsService) *service = static_cast<IAVSettingsService*>(this);
        if (id == IID_IEventService) *service = static_cast<IEventService*>(this);
        if (id == IID_IZvClarivueMgr && manager != nullptr) *service = manager;
        if (*service == nullptr) return E_NOINTERFACE;
        static_cast<IUnknown*>(*service)->AddRef();
        return S_OK;
    }

    HRESULT IsHDUser(DWORD uin, BOOL* hd) override
    {
        *hd = hdUsers.count(uin) != 0 ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT GetSettings(IZvData** settings) override
    {
        IZvData* bag = nullptr;
        ZvCreateData(&bag);
        bag->SetDWord(u"dwSelfUin", kSelf);
        *settings = bag;
        return S_OK;
    }
    HRESULT SaveSettings(IZvData*) override { return S_OK; }
    HRESULT ReportCallDuration(DWORD, DWORD, DWORD) override { return S_OK; }
    HRESULT GetSnapshotPath(BSTR*) override { return E_NOTIMPL; }

    HRESULT Advise(REFIID iid, REFGUID source, IUnknown*) override
    {
        advised += iid == IID_IAVPluginEvents && source == kAVPluginSource ? 1 : 100;
        return S_OK;
    }
    HRESULT Unadvise(REFIID iid, REFGUID source, IUnknown*) override
    {
        advised -= iid == IID_IAVPluginEvents && source == kAVPluginSource ? 1 : 100;
        return S_OK;
    }

    enum class Creation { Fake, Module, Fails } creation = Creation::Fake;
    LONG newState = 0;
    HRESULT setLongCnnResult = S_OK;  // of the instances created next
    std::map<DWORD, int> hdUsers;
    std::vector<FakeInstance*> created;
    IZvClarivueMgr* manager = nullptr;
    int advised = 0;

private:
    void* CastTo(REFIID iid) override
    {
        if (iid == IID_IPluginSite) return static_cast<IPluginSite*>(this);
        return nullptr;
    }
};

// The manager as the host holds it, over a fake site, with a recording listener; the engine
// and the user's camera as the stand-in has them.
class Manager : public ::testing::Test {
protected:
    void SetUp() override
    {
        nyro::ProcessEngine().SetCameraCount(1);
        site_ = new FakeSite;
        site_->hdUsers = {{0, 1}, {kPeer, 1}, {kSelf, 1}};
        StoreSite(site_);
        IUnknown* unknown = CreateClarivueMgr(nullptr);
        ASSERT_EQ(unknown->QueryInterface(IID_IZvClarivueMgr, reinterpret_cast<void**>(&mgr_)), S_OK);
        ASSERT_EQ(unknown->QueryInterface(IID_IPluginComponent, reinterpret_cast<void**>(&component_)), S_OK);
        unknown->Release();
        site_->manager = mgr_;
        recorder_ = new Recorder;
        site_->RegisterService(IID_IClarivueMgrEvents, GUID_NULL, nullptr, recorder_);
        ASSERT_EQ(component_->Init(), S_OK);
        IUnknown* sink = nullptr;
        ASSERT_EQ(component_->GetSink(&IID_IAVPluginEvents, 0, 0, &sink), S_OK);
        ASSERT_NE(sink, nullptr);
        av_ = static_cast<IAVPluginEvents*>(sink);
    }
    void TearDown() override
    {
        av_->Release();
        component_->Uninit();
        site_->manager = nullptr;
        component_->Release();
        mgr_->Release();
        StoreSite(nullptr);
        recorder_->Release();
        site_->Release();
        nyro::ProcessEngine().SetCameraCount(1);
    }

    // A peer's capability block with the given camera and HD flag.
    static IZvBuffer* PeerBlock(BYTE camera, BYTE hd = 1)
    {
        PluginData peer;
        peer.cCamera = camera;
        peer.cHDUser = hd;
        peer.nCPUCore = 2;
        peer.dwCPUMHz = 2000;
        IZvBuffer* block = nullptr;
        peer.Encode(&block);
        return block;
    }

    // An instance for the uin in the given state, through the manager's own creation.
    FakeInstance* Add(DWORD uin, LONG state)
    {
        site_->newState = 0;
        IZvVideoInstance* instance = nullptr;
        EXPECT_EQ(mgr_->GetOrCreateInstance(uin, &instance), S_OK);
        if (instance == nullptr) return nullptr;
        instance->Release();
        FakeInstance* fake = site_->created.back();
        fake->state = state;
        return fake;
    }

    HRESULT Start(DWORD uin, DWORD connectionState, IZvData** bagOut = nullptr)
    {
        IZvData* start = nullptr;
        ZvCreateData(&start);
        auto* connection = new Connection(connectionState);
        start->SetObject(u"Start_LongCnn", static_cast<ILongConnection*>(connection));
        connection->Release();
        const HRESULT hr = av_->OnStartPlugin(uin, start);
        if (bagOut != nullptr)
            *bagOut = start;
        else
            start->Release();
        return hr;
    }

    FakeSite* site_ = nullptr;
    IZvClarivueMgr* mgr_ = nullptr;
    IPluginComponent* component_ = nullptr;
    IAVPluginEvents* av_ = nullptr;
    Recorder* recorder_ = nullptr;
};

TEST_F(Manager, EngineStartsOnceAndUninitStopsIt)
{
    EXPECT_EQ(site_->advised, 1) << "Init subscribes to the host's audio-video events";
    EXPECT_EQ(site_->listeners[IID_IClarivueMgrEvents].size(), 2u) << "the recorder and the manager's listener";
    EXPECT_EQ(mgr_->InitEngine(), S_OK);
    EXPECT_EQ(mgr_->InitEngine(), S_FALSE);
    EXPECT_EQ(component_->Uninit(), S_OK);
    EXPECT_EQ(site_->advised, 0);
    EXPECT_EQ(site_->listeners[IID_IClarivueMgrEvents].size(), 1u);
    EXPECT_EQ(mgr_->InitEngine(), S_OK) << "Uninit terminated the engine";
    component_->Init();
}

TEST_F(Manager, RegistryFindsCountsAndReplacesClosedInstances)
{
    IZvVideoInstance* instance = nullptr;
    EXPECT_EQ(mgr_->GetInstance(kPeer, &instance), E_FAIL);
    EXPECT_EQ(mgr_->GetOrCreateInstance(kPeer, nullptr), E_INVALIDARG);
    int count = -1;
    EXPECT_EQ(mgr_->CountInstances(false, nullptr), E_INVALIDARG);
    FakeInstance* first = Add(kPeer, 0);
    EXPECT_EQ(first->uin, kPeer);
    EXPECT_EQ(mgr_->InitEngine(), S_FALSE) << "creating an instance starts the engine";
    ASSERT_EQ(mgr_->GetInstance(kPeer, &instance), S_OK);
    EXPECT_EQ(instance, first);
    instance->Release();
    ASSERT_EQ(mgr_->GetOrCreateInstance(kPeer, &instance), S_OK);
    EXPECT_EQ(instance, first) << "a live instance is reused";
    instance->Release();
    EXPECT_EQ(mgr_->CountInstances(true, &count), S_OK);
    EXPECT_EQ(count, 0) << "state 0 is not active";
    first->state = 2;
    EXPECT_EQ(mgr_->CountInstances(true, &count), S_OK);
    EXPECT_EQ(count, 1);
    first->state = 3;
    FakeInstance* second = Add(kPeer, 1);
    EXPECT_NE(second, first) << "a closed instance is replaced";
    EXPECT_EQ(mgr_->CountInstances(false, &count), S_OK);
    EXPECT_EQ(count, 1);
    site_->newState = 0;
    EXPECT_EQ(mgr_->GetOrCreateInstance(kPeer + 1, &instance), E_FAIL) << "another call is on";
    EXPECT_EQ(instance, nullptr);
}

TEST_F(Manager, ACallToOneselfGetsTheLocalStaticFields)
{
    FakeInstance* self = Add(kSelf, 0);
    ASSERT_TRUE(self->hasPeer);
    PluginData expected;
    expected.FillStaticFields();
    EXPECT_EQ(self->peer.nCPUCore, expected.nCPUCore);
    EXPECT_EQ(self->peer.dwSDK, expected.dwSDK);
    self->state = 3;
    ASSERT_NE(Add(kPeer + 7, 3), nullptr);
    EXPECT_FALSE(site_->created.back()->hasPeer) << "no record for a stranger";
}

TEST_F(Manager, ClosedInstanceLeavesTheTable)
{
    site_->creation = FakeSite::Creation::Module;
    IZvVideoInstance* instance = nullptr;
    ASSERT_EQ(mgr_->GetOrCreateInstance(kPeer, &instance), S_OK);
    EXPECT_EQ(instance->Close(0), S_OK);
    instance->Release();
    EXPECT_EQ(mgr_->GetInstance(kPeer, &instance), E_FAIL);
    EXPECT_EQ(recorder_->closed, std::vector<DWORD>{kPeer});
}

TEST_F(Manager, EveryHandlerRefusesWhileACallIsBusy)
{
    struct Case {
        LONG state;
        bool busy;
    };
    const Case cases[] = {{0, true}, {1, true}, {2, true}, {3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        Add(kPeer, 0)->state = c.state;
        const HRESULT refused = c.busy ? E_UNEXPECTED : S_OK;
        int running = -1;
        EXPECT_EQ(av_->IsRunning(0, &running), S_OK);
        EXPECT_EQ(running, c.busy ? 1 : 0);
        EXPECT_EQ(av_->IsRunning(kPeer, &running), S_OK);
        EXPECT_EQ(running, c.busy ? 1 : 0);
        EXPECT_EQ(av_->IsRunning(kPeer + 1, &running), S_OK);
        EXPECT_EQ(running, 0) << "a uin without an instance";
        recorder_->kinds.clear();
        IZvBuffer* local = nullptr;
        EXPECT_EQ(av_->OnQueryActive(kPeer + 1, &local), refused);
        if (local != nullptr) local->Release();
        IZvBuffer* block = PeerBlock(10);
        IZvData* result = nullptr;
        local = nullptr;
        EXPECT_EQ(av_->OnQueryPassive(kPeer + 1, block, &local, &result), refused);
        if (local != nullptr) local->Release();
        if (result != nullptr) result->Release();
        result = nullptr;
        EXPECT_EQ(av_->OnQueryActiveEnd(kPeer + 1, block, &result), refused);
        if (result != nullptr) result->Release();
        block->Release();
        if (c.busy) {
            EXPECT_TRUE(recorder_->kinds.empty()) << "nothing is announced";
            EXPECT_EQ(Start(kPeer + 1, 4), E_UNEXPECTED);
        }
        site_->created.back()->state = 3;
    }
    EXPECT_EQ(av_->IsRunning(0, nullptr), E_INVALIDARG);
}

TEST_F(Manager, AFailedStateQueryCountsAsClosed)
{
    Add(kPeer, 1)->stateFails = true;
    int running = -1;
    EXPECT_EQ(av_->IsRunning(0, &running), S_OK);
    EXPECT_EQ(running, 0);
}

TEST_F(Manager, QueriesFollowTheAuthorisationRule)
{
    struct Case {
        bool localHD, localCamera, remoteHD;
        BYTE peerCamera;
        HRESULT active, passive;
    };
    const Case cases[] = {
        {true, true, true, 10, S_OK, S_OK},      {true, true, false, 0, S_OK, S_OK},
        {false, true, true, 10, S_OK, S_OK},     {true, false, true, 10, S_OK, S_OK},
        {false, true, true, 0, S_OK, E_FAIL},    {false, false, false, 10, E_FAIL, E_FAIL},
        {false, true, false, 8, E_FAIL, E_FAIL}, {true, false, true, 0, S_OK, E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.localHD << c.localCamera << c.remoteHD << int{c.peerCamera});
        site_->hdUsers.clear();
        if (c.localHD) site_->hdUsers[0] = 1;
        if (c.remoteHD) site_->hdUsers[kPeer] = 1;
        nyro::ProcessEngine().SetCameraCount(c.localCamera ? 1 : 0);
        recorder_->kinds.clear();

        IZvBuffer* block = PeerBlock(c.peerCamera);
        IZvBuffer* local = nullptr;
        IZvData* result = nullptr;
        EXPECT_EQ(av_->OnQueryPassive(kPeer, block, &local, &result), c.passive);
        EXPECT_EQ(local != nullptr, c.passive == S_OK);
        EXPECT_EQ(result != nullptr, c.passive == S_OK);
        EXPECT_EQ(recorder_->kinds, c.passive == S_OK ? std::vector<LONG>{2} : std::vector<LONG>{});
        if (local != nullptr) local->Release();
        if (result != nullptr) result->Release();
        block->Release();

        local = nullptr;
        EXPECT_EQ(av_->OnQueryActive(kPeer, &local), c.active);
        if (c.active == S_OK) {
            ASSERT_NE(local, nullptr);
            PluginData sent;
            sent.Decode(local);
            EXPECT_EQ(sent.cHDUser, c.localHD ? 1 : 0);
            EXPECT_EQ(sent.cCamera != 0, c.localCamera);
            local->Release();
        }
    }
}

TEST_F(Manager, QueryResultsReachEveryListener)
{
    IZvBuffer* local = nullptr;
    EXPECT_EQ(av_->OnQueryActive(kPeer, nullptr), E_INVALIDARG);
    ASSERT_EQ(av_->OnQueryActive(kPeer, &local), S_OK);
    local->Release();
    EXPECT_TRUE(recorder_->kinds.empty()) << "the caller announces only the answer";

    IZvBuffer* block = PeerBlock(8);
    IZvData* result = nullptr;
    EXPECT_EQ(av_->OnQueryActiveEnd(kPeer, nullptr, &result), E_INVALIDARG);
    EXPECT_EQ(av_->OnQueryActiveEnd(kPeer, block, nullptr), E_INVALIDARG);
    ASSERT_EQ(av_->OnQueryActiveEnd(kPeer, block, &result), S_OK);
    ASSERT_NE(result, nullptr);
    bool canStart = false;
    EXPECT_EQ(result->GetBool(u"Query_bCanStart", &canStart), S_OK);
    EXPECT_TRUE(canStart);
    result->Release();
    EXPECT_EQ(recorder_->kinds, std::vector<LONG>{2});
    EXPECT_EQ(recorder_->lastUin, kPeer);
    EXPECT_EQ(recorder_->peerCamera, 8);
    EXPECT_TRUE(recorder_->isActive);
    EXPECT_EQ(recorder_->localSize, kPluginRecordSize);

    // The stored peer record goes to the instance of the call.
    EXPECT_TRUE(Add(kPeer, 0)->hasPeer);
    EXPECT_EQ(site_->created.back()->peer.cCamera, 8);
    site_->created.back()->state = 3;

    local = nullptr;
    EXPECT_EQ(av_->OnQueryPassive(kPeer + 1, block, &local, nullptr), E_INVALIDARG);
    EXPECT_EQ(av_->OnQueryPassive(kPeer + 1, nullptr, &local, &result), E_INVALIDARG);
    block->Release();
}

TEST_F(Manager, StartNeedsAReadyConnection)
{
    for (DWORD state : {0u, 1u, 2u, 3u, 5u, 6u}) {
        SCOPED_TRACE(state);
        EXPECT_EQ(Start(kPeer, state), E_INVALIDARG);
        int count = -1;
        mgr_->CountInstances(false, &count);
        EXPECT_EQ(count, 0) << "no instance is created";
    }
    EXPECT_EQ(av_->OnStartPlugin(kPeer, nullptr), E_INVALIDARG);
    IZvData* empty = nullptr;
    ZvCreateData(&empty);
    EXPECT_EQ(av_->OnStartPlugin(kPeer, empty), E_INVALIDARG) << "no connection in the bag";
    empty->Release();
    EXPECT_TRUE(recorder_->kinds.empty());
}

TEST_F(Manager, StartOutcomes)
{
    struct Case {
        const char* what;
        FakeSite::Creation creation;
        bool window;
        HRESULT setLongCnn;
        HRESULT expected;
        bool success, closedToListeners;
    };
    const Case cases[] = {
        {"started", FakeSite::Creation::Fake, true, S_OK, S_OK, true, false},
        {"no call window", FakeSite::Creation::Fake, false, S_OK, E_FAIL, false, false},
        {"connection refused", FakeSite::Creation::Fake, true, E_FAIL, S_OK, false, false},
        {"no instance", FakeSite::Creation::Fails, true, S_OK, S_FALSE, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        site_->creation = c.creation;
        recorder_->windowExists = c.window;
        recorder_->closed.clear();
        recorder_->kinds.clear();
        IZvData* start = nullptr;
        const std::size_t before = site_->created.size();
        site_->setLongCnnResult = c.setLongCnn;
        EXPECT_EQ(Start(kPeer, 4, &start), c.expected);
        bool success = false;
        start->GetBool(u"Start_bSuccess", &success);
        EXPECT_EQ(success, c.success);
        start->Release();
        EXPECT_EQ(!recorder_->closed.empty(), c.closedToListeners);
        if (c.creation == FakeSite::Creation::Fake) {
            EXPECT_EQ(recorder_->kinds, std::vector<LONG>{3});
            ASSERT_GT(site_->created.size(), before);
            FakeInstance* instance = site_->created.back();
            EXPECT_EQ(instance->closes, c.success ? 0 : 1);
            // A call whose window failed leaves no entry, though its close reached no listener.
            IZvVideoInstance* found = nullptr;
            EXPECT_EQ(mgr_->GetInstance(kPeer, &found), c.window ? S_OK : E_FAIL);
            if (found != nullptr) found->Release();
            instance->state = 3;
        }
    }
}

}  // namespace
