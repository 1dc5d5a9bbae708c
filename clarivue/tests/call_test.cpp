// A call over a fake long connection: the instance's states, close reasons and commands, the
// channel's message forms and dispatch, and a video call whose packets the connection loops
// back, so the engine's own pattern comes back through the remote renderer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "clarivue/call.h"
#include "fakes.h"
#include "component.h"
#include "manager.h"
#include "helmkit/helmkit.h"
#include "marrowlib/drcodec.h"
#include "marrowlib/util.h"
#include "nyrocodec/engine.h"
#include "pal/windows.h"
#include "sink_delegate.h"
#include "site.h"
#include "tessel/zvstringbundle.h"
#include "tessel/zvtimer.h"
#include "testing/temp_root.h"
#include "utility.h"

namespace {

using namespace clarivue;
using clarivue::testing::FakeConnection;
using clarivue::testing::ListenerSite;

// The two uins must differ. The site reports kSelf as the user's own, so a call with kPeer goes
// over the connection, while a call with kSelf is a call to oneself.
constexpr DWORD kPeer = 10001;
constexpr DWORD kSelf = 20002;

// Runs this thread's message loop until the condition holds, since timers, windows and posted
// events need it to make progress. The condition is tested before the first wait and again after
// every round, so it may do work of its own, such as passing packets on. False means the limit in
// milliseconds ran out.
bool PumpUntil(const std::function<bool()>& done, DWORD limit = 20000)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        // The unsigned difference stays right when the tick count wraps round to 0.
        if (GetTickCount() - start > limit) return false;
        // The wait ends after 20 ms even without a message, so a change made by another thread is
        // also noticed.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    return true;
}

// Everything the call's listeners hear.
class Recorder final : public CZvComObject<IClarivueMgrEvents> {
public:
    HRESULT OnClosed(DWORD uin, LONG reason, LONG) override
    {
        closes.push_back({uin, reason});
        return S_OK;
    }
    HRESULT OnConnected(DWORD, IZvData* bag) override
    {
        ILongCnnConfig* config = nullptr;
        // GetObject hands over a counted reference, which is given back once its presence is
        // noted. The bag itself is not kept.
        if (bag != nullptr && SUCCEEDED(bag->GetObject(u"Conn_pLongCnnConfig", IID_ILongCnnConfig,
                                                       reinterpret_cast<void**>(&config)))) {
            withConfig = config != nullptr;
            config->Release();
        }
        ++connected;
        return S_OK;
    }
    HRESULT OnCustomCommand(DWORD, WORD command, DWORD, IZvBuffer* payload) override
    {
        // The bytes are copied, so a test can compare them after the call's buffer is gone.
        commands.push_back({command, std::vector<BYTE>(payload->GetData(), payload->GetData() + payload->GetSize())});
        return S_OK;
    }
    HRESULT OnAVEvent(DWORD, LONG kind, IZvData* bag) override
    {
        // The kind is counted even when no bag comes with it, so Count may be higher than the
        // number of bags stored for that kind.
        kinds.push_back(kind);
        if (bag != nullptr) {
            // The reference keeps the bag readable after the event has returned; the destructor
            // gives it back.
            bag->AddRef();
            bags.emplace(kind, bag);
        }
        return S_OK;
    }
    ~Recorder() override
    {
        for (auto& [kind, bag] : bags)
            bag->Release();
    }
    int Count(LONG kind) const { return static_cast<int>(std::count(kinds.begin(), kinds.end(), kind)); }
    // False also stands for a kind that never came or a key the bag lacks. With several bags of
    // one kind, find does not promise which one it gives, so this suits kinds that were heard
    // once.
    bool Bool(LONG kind, LPCWSTR key)
    {
        bool value = false;
        auto it = bags.find(kind);
        if (it != bags.end()) it->second->GetBool(key, &value);
        return value;
    }

    std::vector<std::pair<DWORD, LONG>> closes;
    int connected = 0;
    bool withConfig = false;
    std::vector<std::pair<WORD, std::vector<BYTE>>> commands;
    std::vector<LONG> kinds;
    // Bags of the same kind stay in the order they arrived, and CameraPluggedOutAndInAgain relies
    // on this to find the newest one.
    std::multimap<LONG, IZvData*> bags;

private:
    void* CastTo(REFIID iid) override
    {
        return iid == IID_IClarivueMgrEvents ? static_cast<IClarivueMgrEvents*>(this) : nullptr;
    }
};

// The host as a call meets it: object creation with the module's classes, the manager, the
// settings and the video-channel service, and the listener tables.
class CallSite final
    : public ListenerSite<CZvComObject<IPluginSite, IAVSettingsService, IVVemiChannelService, IDataReportService>> {
public:
    ~CallSite() override
    {
        // The site holds one reference on the last sink it was handed and one on each report it
        // kept.
        if (channelSink != nullptr) channelSink->Release();
        for (IZvData* r : reports)
            r->Release();
    }
    HRESULT CreateObject(REFGUID id, REFIID iid, void** object) override
    {
        *object = nullptr;
        // Only these three classes can be made here; any other id ends in E_FAIL. The reference
        // from the creation is dropped after the query, so an object without the wanted interface
        // goes away at once.
        IUnknown* unknown = id == IID_IZvVideoInstance  ? CreateVideoInstance(nullptr)
                            : id == IID_IZvVideoChannel ? CreateVideoChannel(nullptr)
                            : id == IID_IZvProfileMgr   ? CreateProfileMgr(nullptr)
                                                        : nullptr;
        if (unknown == nullptr) return E_FAIL;
        const HRESULT hr = unknown->QueryInterface(iid, object);
        unknown->Release();
        return hr;
    }
    HRESULT GetService(REFGUID id, void** service) override
    {
        *service = nullptr;
        // Each pointer is cast to its own interface before it is stored as void*. The AddRef below
        // reads it back as an IUnknown, which works only if it points at the start of a COM
        // interface.
        if (id == IID_IAVSettingsService) *service = static_cast<IAVSettingsService*>(this);
        if (id == IID_IVVemiChannelService) *service = static_cast<IVVemiChannelService*>(this);
        if (id == IID_IDataReportService) *service = static_cast<IDataReportService*>(this);
        // The manager is null before SetUp stores it and after TearDown clears it, and the service
        // is then answered with E_NOINTERFACE.
        if (id == IID_IZvClarivueMgr) *service = manager;
        if (*service == nullptr) return E_NOINTERFACE;
        static_cast<IUnknown*>(*service)->AddRef();
        return S_OK;
    }

    HRESULT IsHDUser(DWORD, BOOL* hd) override
    {
        *hd = TRUE;
        return S_OK;
    }
    HRESULT GetSettings(IZvData** out) override
    {
        // Every call makes a new bag that the caller must release. The entries of dwords are
        // written after the user's uin, so a test adds a setting by filling that map before the
        // call under test reads it.
        IZvData* bag = nullptr;
        ZvCreateData(&bag);
        bag->SetDWord(u"dwSelfUin", kSelf);
        for (const auto& [key, value] : dwords)
            bag->SetDWord(key.c_str(), value);
        *out = bag;
        return S_OK;
    }
    HRESULT SaveSettings(IZvData*) override
    {
        ++saves;
        return S_OK;
    }
    HRESULT ReportCallDuration(DWORD, DWORD seconds, DWORD) override
    {
        durations.push_back(seconds);
        return S_OK;
    }
    HRESULT GetSnapshotPath(BSTR* path) override
    {
        *path = SysAllocString(u"C:\\snapshot.png");
        return S_OK;
    }
    HRESULT SetVVemiChannelCallBack(DWORD, DWORD, IVVemiChannelSink* sink) override
    {
        // The new sink gets its reference before the old one loses its own, so handing over the
        // same sink twice does not destroy it. A null sink just clears the old one.
        if (sink != nullptr) sink->AddRef();
        if (channelSink != nullptr) channelSink->Release();
        channelSink = sink;
        return S_OK;
    }

    // Keeps the report's bag; the codec must encode both blocks of it.
    HRESULT HttpRealTimeReportData(DWORD id, IZvData* bag, IUnknown* codec) override
    {
        IDRStrCodec* encoder = nullptr;
        EXPECT_EQ(id, 20u);
        EXPECT_EQ(codec->QueryInterface(IID_IDRStrCodec, reinterpret_cast<void**>(&encoder)), S_OK);
        // The bag is encoded once per block number, so a field the codec needs for either block
        // and does not find fails the test right at the report.
        for (BYTE block : {1, 2}) {
            bag->SetByte(u"cType", block);
            BSTR text = nullptr;
            EXPECT_EQ(encoder->Encode(bag, &text), S_OK) << "block " << int(block);
            SysFreeString(text);
        }
        encoder->Release();
        bag->AddRef();
        // The bag is kept with a reference of its own, so tests can read the report's fields after
        // the sender has let go of it.
        reports.push_back(bag);
        return S_OK;
    }

    IZvClarivueMgr* manager = nullptr;
    std::vector<IZvData*> reports;
    std::map<std::u16string, DWORD> dwords;
    std::vector<DWORD> durations;
    int saves = 0;
    IVVemiChannelSink* channelSink = nullptr;

private:
    void* CastTo(REFIID iid) override
    {
        if (iid == IID_IPluginSite) return static_cast<IPluginSite*>(this);
        return nullptr;
    }
};

// A window whose renderer draws into a pixel surface.
class VideoWindow {
public:
    // The surface is built over pixels_, which is why that array is declared before it. A test
    // opens two of these windows, so the class may already be registered; the result is not looked
    // at, and the window is created either way.
    VideoWindow() : surface_(pixels_, kWidth, kHeight)
    {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"CallTestVideo";
        RegisterClassExW(&wc);
        window_ = CreateWindowExW(0, u"CallTestVideo", nullptr, 0, 0, 0, kWidth, kHeight, nullptr, nullptr, nullptr,
                                  nullptr);
        nyro::BindSurface(window_, &surface_);
    }
    ~VideoWindow()
    {
        // The renderer must lose the surface before the window and the pixels go, or it could draw
        // into memory that no longer exists.
        nyro::BindSurface(window_, nullptr);
        DestroyWindow(window_);
    }
    HWND Get() const { return window_; }
    // Reads column 8 of row 24 in the 64x48 surface.
    std::uint32_t Centre() const { return surface_.Pixel(kWidth / 8, kHeight / 2); }
    int Frames() const { return surface_.Frames(); }

private:
    static constexpr int kWidth = 64, kHeight = 48;
    std::uint32_t pixels_[kWidth * kHeight] = {};
    nyro::PixelSurface surface_;
    HWND window_ = nullptr;
};

#define EXPECT_FAILED(expr) EXPECT_TRUE(FAILED(expr))

// Compares the three low bytes one by one and ignores the highest. A gap of 40 is still near: 0x50
// against 0x78 passes and 0x50 against 0x79 does not. Exact equality would be too strict for a
// picture that was encoded and decoded on its way.
bool Near(std::uint32_t a, std::uint32_t b)
{
    for (int shift = 0; shift <= 16; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (d < -40 || d > 40) return false;
    }
    return true;
}

// Each test starts with a site, a manager, a listening recorder and one call to kPeer that has no
// connection yet. The fake connection is ready, but a test has to bind it with SetLongCnn itself,
// so the time before binding can be tested as well.
class Call : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ZvTimer::Initialize(), S_OK);
        site_ = new CallSite;
        // The site is stored before the manager is made, because the module's helpers find their
        // services through the stored site.
        StoreSite(site_);
        IUnknown* manager = CreateClarivueMgr(nullptr);
        // This reference belongs to the fixture, though it is stored in the site. TearDown
        // releases it and then clears the pointer.
        manager->QueryInterface(IID_IZvClarivueMgr, reinterpret_cast<void**>(&site_->manager));
        manager->Release();
        // The recorder listens before the instance exists, so no event of the call can be missed.
        site_->RegisterService(IID_IClarivueMgrEvents, IID_IZvClarivueMgr, nullptr, recorder_);
        ASSERT_EQ(site_->manager->GetOrCreateInstance(kPeer, &instance_), S_OK);
    }
    void TearDown() override
    {
        // The instance is closed while the site, the manager and the recorder still exist, since
        // closing reports to all of them. The timers, which were set up first, go last. The check
        // covers a SetUp that stopped before the instance was made.
        if (instance_ != nullptr) {
            instance_->Close(0);
            instance_->Release();
        }
        connection_->Release();
        site_->manager->Release();
        site_->manager = nullptr;
        StoreSite(nullptr);
        site_->Release();
        recorder_->Release();
        ZvTimer::Uninitialize();
    }
    IZvVideoChannel* Channel()
    {
        // The channel is the one the video-channel service was handed.
        IZvVideoChannel* channel = nullptr;
        if (site_->channelSink != nullptr)
            site_->channelSink->QueryInterface(IID_IZvVideoChannel, reinterpret_cast<void**>(&channel));
        // The result is a borrowed pointer. The query's reference is given back here, so the
        // channel lives on only through the references held elsewhere, and callers must not
        // release it.
        if (channel != nullptr) channel->Release();
        return channel;
    }
    // The instance registers its sink first and the channel second. Before both are there the
    // result is null, so Receive may be used only after SetLongCnn.
    ILongConnectionSink* ChannelSinkOf(FakeConnection* c) { return c->sinks.size() > 1 ? c->sinks[1] : nullptr; }
    // Acts as the network: builds the info bag that comes with a received message and gives the
    // bytes to the channel's sink. Only command 15 carries a sub-command; for command 45 the kind
    // of message is the first byte of the data.
    HRESULT Receive(FakeConnection* c, WORD command, BYTE sub, std::vector<BYTE> bytes)
    {
        IZvData* info = nullptr;
        ZvCreateData(&info);
        info->SetWord(u"wCmd", command);
        if (command == 15) info->SetByte(u"cSubCmd", sub);
        const HRESULT hr = ChannelSinkOf(c)->OnLongCnnRecvData(c, info, bytes.data(), static_cast<DWORD>(bytes.size()));
        info->Release();
        return hr;
    }

    vemi::testing::TempRoot root_;
    CallSite* site_ = nullptr;
    Recorder* recorder_ = new Recorder;
    IZvVideoInstance* instance_ = nullptr;
    // The number is the connection's state: 4 is ready, 3 is still on the way, and the first test
    // uses 2 as a state that is refused.
    FakeConnection* connection_ = new FakeConnection(4);
};

TEST_F(Call, ConnectionBindingAndStates)
{
    // The start value is none of the expected states, so a GetState that writes nothing would be
    // noticed.
    WORD state = 9;
    instance_->GetState(&state);
    EXPECT_EQ(state, kCallCreated);
    FakeConnection* waiting = new FakeConnection(2);
    EXPECT_EQ(instance_->SetLongCnn(waiting), E_INVALIDARG) << "a connection neither on the way nor ready";
    waiting->Release();
    EXPECT_EQ(instance_->SetLongCnn(nullptr), E_INVALIDARG);

    EXPECT_EQ(instance_->SetLongCnn(connection_), S_OK);
    instance_->GetState(&state);
    EXPECT_EQ(state, kCallConnected) << "a ready connection connects at once";
    EXPECT_EQ(recorder_->connected, 1);
    EXPECT_TRUE(recorder_->withConfig);
    // A bound instance refuses a second binding, even with the same connection.
    EXPECT_EQ(instance_->SetLongCnn(connection_), E_UNEXPECTED);
    ASSERT_NE(Channel(), nullptr);

    // Events of a connection the instance is not bound to change nothing.
    FakeConnection* other = new FakeConnection(4);
    // The event enters through the instance's own sink but names another connection. Both a broken
    // line and a closed session must then be ignored.
    connection_->sinks[0]->OnLongCnnEvent(other, LCCNNEVT_CONNECTION_BROKE, 0);
    connection_->sinks[0]->OnSessionClosed(other, 2, nullptr);
    other->Release();
    instance_->GetState(&state);
    EXPECT_EQ(state, kCallConnected);
    EXPECT_TRUE(recorder_->closes.empty());
}

TEST_F(Call, AConnectionOnTheWayConnectsWhenEstablished)
{
    // The state has to be set before the binding, because SetLongCnn decides by it whether to
    // connect at once or to wait.
    connection_->state = 3;
    ASSERT_EQ(instance_->SetLongCnn(connection_), S_OK);
    WORD state = 0;
    instance_->GetState(&state);
    EXPECT_EQ(state, kCallBound);
    EXPECT_EQ(recorder_->connected, 0);
    // The fake changes its state before it sends the event, so whoever asks the connection during
    // the event finds it ready.
    connection_->state = 4;
    connection_->sinks[0]->OnLongCnnEvent(connection_, LCCNNEVT_CONNECTION_ESTABLISHED, 0);
    instance_->GetState(&state);
    EXPECT_EQ(state, kCallConnected);
    EXPECT_EQ(recorder_->connected, 1);
}

TEST_F(Call, CloseReasonsOnceEach)
{
    struct Case {
        const char* what;
        std::function<void(ILongConnectionSink*, FakeConnection*, IZvVideoInstance*)> end;
        LONG reason;
    };
    // Builds the ending of a session from its reason and the log-out mark. The mark decides for
    // reason 0: with it the close counts as one's own, without it as the peer's.
    auto session = [](DWORD reason, bool logOut) {
        return [reason, logOut](ILongConnectionSink* sink, FakeConnection* c, IZvVideoInstance*) {
            IZvData* extra = nullptr;
            ZvCreateData(&extra);
            if (logOut) extra->SetBool(u"bBecauseLogOut", true);
            sink->OnSessionClosed(c, reason, extra);
            extra->Release();
        };
    };
    const Case cases[] = {
        {"Close", [](ILongConnectionSink*, FakeConnection*, IZvVideoInstance* i) { i->Close(0); }, kCloseBySelf},
        {"log-out", session(0, true), kCloseBySelf},
        {"session without reason", session(0, false), kCloseByPeer},
        {"session reason 2", session(2, false), kCloseReason2},
        {"session reason 7", session(7, false), kCloseBroken},
        {"broken", [](ILongConnectionSink* s, FakeConnection* c,
                      IZvVideoInstance*) { s->OnLongCnnEvent(c, LCCNNEVT_CONNECTION_BROKE, 0); },
         kCloseBroken},
    };
    instance_->Close(0);  // one call at a time
    for (const Case& c : cases) {
        IZvVideoInstance* instance = nullptr;
        // Each case gets an instance of its own, since a closed one cannot show another close
        // reason.
        ASSERT_EQ(site_->manager->GetOrCreateInstance(kPeer + 1, &instance), S_OK) << c.what;
        auto* connection = new FakeConnection(4);
        instance->SetLongCnn(connection);
        ILongConnectionSink* sink = connection->sinks[0];
        // Closing empties the connection's list of sinks. The extra reference keeps this one alive
        // while its own callback runs.
        sink->AddRef();
        // The closes of the first instance and of earlier cases are dropped, so the count below
        // belongs to this case alone.
        recorder_->closes.clear();
        c.end(sink, connection, instance);
        instance->Close(0);  // a second close tells nobody
        ASSERT_EQ(recorder_->closes.size(), 1u) << c.what;
        EXPECT_EQ(recorder_->closes[0].second, c.reason) << c.what;
        // Whichever side ended the call, the connection is closed exactly once and keeps no sink.
        EXPECT_EQ(connection->closes, 1) << c.what;
        EXPECT_TRUE(connection->sinks.empty()) << c.what;
        WORD state = 0;
        instance->GetState(&state);
        EXPECT_EQ(state, kCallClosed) << c.what;
        sink->Release();
        connection->Release();
        instance->Release();
    }
}

TEST_F(Call, ACallThatNeverConnectedLastedNothing)
{
    // The call was only created, never bound. Its duration must still be reported, once and as 0.
    instance_->Close(0);
    ASSERT_EQ(site_->durations.size(), 1u);
    EXPECT_EQ(site_->durations[0], 0u);
}

TEST_F(Call, CustomCommandsBothWays)
{
    EXPECT_EQ(instance_->SendCustomCommand(300, nullptr, 0), E_FAIL) << "no channel yet";
    ASSERT_EQ(instance_->SetLongCnn(connection_), S_OK);
    // A null pointer is refused when the length says there are bytes to read.
    EXPECT_EQ(instance_->SendCustomCommand(300, nullptr, 2), E_INVALIDARG);
    const BYTE one = 0;
    // Seven header bytes added to this length would wrap round to 6 in 32 bits. The buffer holds a
    // single byte, so the length must be refused before anything is copied.
    EXPECT_EQ(instance_->SendCustomCommand(300, &one, 0xFFFFFFFFu), E_INVALIDARG) << "the header would not fit";
    const BYTE data[] = {0xAB, 0xCD};
    ASSERT_EQ(instance_->SendCustomCommand(300, data, 2), S_OK);
    const auto sent = connection_->Taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, 45);
    // One type byte, two for the command, four more header bytes and two of payload make nine, so
    // the payload starts at index 7. Command 300 is 0x012C and travels high byte first.
    ASSERT_EQ(sent[0].bytes.size(), 9u);
    EXPECT_EQ(sent[0].bytes[0], 21) << "custom message type byte";
    EXPECT_EQ(sent[0].bytes[1], 0x01);
    EXPECT_EQ(sent[0].bytes[2], 0x2C) << "command 300 in network order";
    EXPECT_EQ(sent[0].bytes[7], 0xAB);

    // Gives the remote processor figure and the number of entries in the bag. The figure starts at
    // 0, so an entry that is missing reads as 0.
    auto stats = [this] {
        IZvData* bag = nullptr;
        instance_->GetStatistics(&bag);
        DWORD cpu = 0;
        bag->GetDWord(u"STAT_dwRemoteCPUUsage", &cpu);
        const DWORD count = bag->GetCount();
        bag->Release();
        return std::pair<DWORD, DWORD>(cpu, count);
    };
    EXPECT_EQ(stats().second, 2u) << "without video only the two processor figures";
    // Command 257 (0x0101) carries the peer's processor load as four bytes, high byte first. The
    // call uses it up itself: it changes the statistics and never reaches the listeners.
    EXPECT_EQ(Receive(connection_, 45, 0, {21, 0x01, 0x01, 0, 0, 0, 9, 0, 0, 0, 42}), S_OK);
    EXPECT_EQ(stats().first, 42u);
    Receive(connection_, 45, 0, {21, 0x01, 0x01, 0, 0, 0, 9});  // 257 without its figure
    EXPECT_EQ(stats().first, 42u);
    // The figures are 0x00FFFFFF and 0xFFFFFFFF. The second would be -1 as a signed number and
    // could slip under a check against 100 alone. Both must leave the last good value, 42, in
    // place.
    for (BYTE high : {0x00, 0xFF}) {
        Receive(connection_, 45, 0, {21, 0x01, 0x01, 0, 0, 0, 9, high, 0xFF, 0xFF, 0xFF});  // no percentage
        EXPECT_EQ(stats().first, 42u);
    }
    // 100 is the highest value that is still taken.
    EXPECT_EQ(Receive(connection_, 45, 0, {21, 0x01, 0x01, 0, 0, 0, 9, 0, 0, 0, 100}), S_OK);
    EXPECT_EQ(stats().first, 100u);
    Receive(connection_, 45, 0, {21, 0x01, 0x2C, 0, 0, 0, 9, 7, 8});
    Receive(connection_, 45, 0, {21, 0x01, 0x2C, 0, 0});  // too short for the header
    // Of all the messages received only the complete command 300 is passed on. Its seven header
    // bytes are cut off and 7, 8 remain.
    ASSERT_EQ(recorder_->commands.size(), 1u);
    EXPECT_EQ(recorder_->commands[0].first, 300);
    EXPECT_EQ(recorder_->commands[0].second, (std::vector<BYTE>{7, 8}));
}

TEST_F(Call, ChannelMessagesAndTheirDispatch)
{
    ASSERT_EQ(instance_->SetLongCnn(connection_), S_OK);
    struct Case {
        const char* what;
        WORD command;
        BYTE sub;
        std::vector<BYTE> bytes;
        HRESULT result;
    };
    // A raw message names its type in the sub-command and starts with the command number, while a
    // normal one has the type as its first byte. S_FALSE means the channel leaves the message to
    // others. S_OK only means that it took the message, even when that was too short to hold a
    // command.
    const Case cases[] = {
        {"raw custom message", 15, 21, {0x01, 0x2C, 0, 0, 0, 1, 5}, S_OK},
        {"raw message of another type", 15, 22, {0x01, 0x2C, 0, 0, 0, 1, 5}, S_FALSE},
        {"normal message of one byte", 45, 0, {21}, S_FALSE},
        {"custom message of one byte", 45, 0, {21, 1}, S_OK},
        {"channel command 3", 45, 0, {21, 0, 3, 1}, S_OK},
        {"another host command", 99, 0, {21, 0x01, 0x2C, 0, 0, 0, 1}, S_FALSE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Receive(connection_, c.command, c.sub, c.bytes), c.result) << c.what;
    EXPECT_EQ(recorder_->commands.size(), 1u) << "only the raw custom message reached the call";

    FakeConnection* other = new FakeConnection(4);
    IZvData* info = nullptr;
    ZvCreateData(&info);
    info->SetWord(u"wCmd", 45);
    const BYTE stray[] = {21, 0x01, 0x2C, 0, 0, 0, 1};
    // The message itself is a good command 300, so only the wrong connection can be the reason for
    // the refusal.
    EXPECT_EQ(ChannelSinkOf(connection_)->OnLongCnnRecvData(other, info, stray, sizeof stray), S_FALSE)
        << "a connection the channel is not bound to";
    info->Release();
    other->Release();

    // The peer's channel commands become events on the user-interface thread.
    Receive(connection_, 15, 21, {0, 1});      // video stopped, without its flag byte
    Receive(connection_, 15, 21, {0, 2, 1});   // microphone on
    // The events do not come from within Receive, so the message loop has to run before they can
    // be counted. Command 1 arrives as kind 8 and command 2 as kind 15.
    ASSERT_TRUE(PumpUntil([&] { return recorder_->Count(8) == 1 && recorder_->Count(15) == 1; }));
    EXPECT_TRUE(recorder_->Bool(15, u"AVE_RMSC_bOn"));
}

TEST_F(Call, ChannelSendsTheRightFormsAndOnlyWhenReady)
{
    ASSERT_EQ(instance_->SetLongCnn(connection_), S_OK);
    IZvVideoChannel* channel = Channel();
    ASSERT_NE(channel, nullptr);
    IZvData* raw = nullptr;
    ZvCreateData(&raw);
    raw->SetBool(u"bUseRawMsg", true);
    const BYTE data[] = {0, 7, 1};
    // Null data is refused before the choice between the raw and the normal form matters.
    EXPECT_EQ(channel->SendCustomData(nullptr, 3, nullptr), E_INVALIDARG);
    EXPECT_EQ(channel->SendCustomData(data, 3, raw), S_OK);
    EXPECT_EQ(channel->SendCustomData(data, 3, nullptr), S_OK);
    // Taken also empties the fake's list, so the later count starts from nothing.
    auto sent = connection_->Taken();
    ASSERT_EQ(sent.size(), 2u);
    // The raw form leaves the bytes alone, puts the type 21 in the sub-command and asks for a
    // reply. The normal form below puts 21 in front of the bytes and asks for none.
    EXPECT_EQ(sent[0].command, 15);
    EXPECT_EQ(sent[0].subCommand, 21);
    EXPECT_TRUE(sent[0].needReply);
    EXPECT_EQ(sent[0].bytes, (std::vector<BYTE>{0, 7, 1}));
    EXPECT_EQ(sent[1].command, 45);
    EXPECT_FALSE(sent[1].needReply);
    EXPECT_EQ(sent[1].bytes, (std::vector<BYTE>{21, 0, 7, 1}));

    // A failed send makes the channel ask the connection's state again.
    connection_->sendResult = E_FAIL;
    EXPECT_EQ(channel->SendCustomData(data, 3, nullptr), E_FAIL);
    connection_->sendResult = S_OK;
    connection_->state = 3;
    EXPECT_EQ(channel->SendCustomData(data, 3, nullptr), E_FAIL);
    // The one packet is the send that failed, which the fake still recorded. The send after it met
    // state 3 and stopped in the channel.
    EXPECT_EQ(connection_->Taken().size(), 1u) << "the second send never reached the connection";
    // No event announces that the connection is ready again; the next send finds out by asking for
    // the state.
    connection_->state = 4;
    EXPECT_EQ(channel->SendCustomData(data, 3, nullptr), S_OK);
    raw->Release();
}

TEST_F(Call, CustomDataToOneselfNeverReachesTheConnection)
{
    IZvVideoInstance* self = nullptr;
    // The fixture's call must end first, as only one call may exist at a time.
    instance_->Close(0);
    // The site gives kSelf as the user's own uin, and this is what makes it a call to oneself. The
    // command then comes back through the recorder and not through the connection.
    ASSERT_EQ(site_->manager->GetOrCreateInstance(kSelf, &self), S_OK);
    ASSERT_EQ(self->SetLongCnn(connection_), S_OK);
    const BYTE data[] = {9};
    ASSERT_EQ(self->SendCustomCommand(400, data, 1), S_OK);
    EXPECT_TRUE(connection_->Taken().empty());
    ASSERT_EQ(recorder_->commands.size(), 1u);
    EXPECT_EQ(recorder_->commands[0].first, 400);
    self->Close(0);
    self->Release();
}

TEST_F(Call, AVParametersKeepOutOfRangeResolutions)
{
    IZvData* bag = nullptr;
    ZvCreateData(&bag);
    // Codes end at 17, so 18 is no resolution, yet the parameters must give it back unchanged.
    bag->SetWord(u"AvParam_wResolution", 18);
    bag->SetDWord(u"AvParam_dwBitRate", 700);
    EXPECT_EQ(instance_->SetAVParameters(bag), S_OK);
    bag->Release();
    IZvData* params = nullptr;
    ASSERT_EQ(instance_->GetAVParameters(&params), S_OK);
    WORD resolution = 0;
    DWORD rate = 0, maximum = 0;
    params->GetWord(u"AvParam_wResolution", &resolution);
    params->GetDWord(u"AvParam_dwBitRate", &rate);
    params->GetDWord(u"AvParam_dwBitRateMax", &maximum);
    EXPECT_EQ(resolution, 18);
    EXPECT_EQ(rate, 700u);
    EXPECT_EQ(maximum, 4096u) << "kept when the bag leaves it out";
    params->Release();
    EXPECT_EQ(instance_->SetAVParameters(nullptr), E_INVALIDARG);
}

TEST_F(Call, AudioWithTheRecordingDeviceDisabled)
{
    site_->dwords[u"dwRecDevId"] = static_cast<DWORD>(-1);  // stored -1 means disabled
    ASSERT_EQ(instance_->SetLongCnn(connection_), S_OK);
    ASSERT_EQ(instance_->StartAudio(), S_OK);
    EXPECT_EQ(instance_->StartAudio(), S_FALSE);
    EXPECT_EQ(recorder_->Count(5), 1);
    // Both start at the opposite of what is expected, so a device that is not written would show.
    int mic = 1, speaker = 0;
    EXPECT_EQ(instance_->GetAudioDevices(&mic, &speaker), S_OK);
    EXPECT_EQ(mic, 0);
    EXPECT_EQ(speaker, 1);
    // Only the kinds are cleared; the bags stay. The count after EnableMic then covers that call
    // alone.
    recorder_->kinds.clear();
    EXPECT_EQ(instance_->EnableMic(true), S_OK);
    EXPECT_EQ(recorder_->Count(14), 1);
    EXPECT_EQ(instance_->SetAGC(true), S_OK);
    int agc = 0;
    instance_->GetAGC(&agc);
    EXPECT_EQ(agc, 1);
    EXPECT_GE(site_->saves, 1);
    EXPECT_EQ(instance_->StopAudio(), S_OK);
    EXPECT_EQ(instance_->StopAudio(), S_FALSE);
}

// The connection hands every packet back to the channel, as a peer with the same camera would:
// the remote window shows this side's own pattern.
TEST_F(Call, VideoCallOverALoopedConnection)
{
    constexpr std::uint32_t kColour = 0x2050D0;
    // The colour is set before the video starts, so the frames carry it from the beginning. The
    // engine serves the whole process, and each test that looks at the picture sets its own
    // colour.
    nyro::ProcessEngine().SetPatternColour(kColour);
    ASSERT_EQ(instance_->SetLongCnn(connection_), S_OK);
    VideoWindow local, remote;
    // Stopping a video that was never started is no error, and neither is the second start below;
    // both answer S_FALSE.
    EXPECT_EQ(instance_->StopVideo(), S_FALSE);
    ASSERT_EQ(instance_->StartVideo(local.Get(), remote.Get()), S_OK);
    EXPECT_EQ(instance_->StartVideo(local.Get(), remote.Get()), S_FALSE);
    // StartVideo returns before the start is complete. Event 4 marks the end of it, and only then
    // is the video reported as started.
    ASSERT_TRUE(PumpUntil([&] { return recorder_->Count(4) == 1; })) << "start finished";
    EXPECT_EQ(instance_->IsVideoStarted(), S_OK);
    // The condition does the peer's work: in every round it empties the connection and feeds each
    // packet of command 45 back in. More than three frames are asked for so that the picture has
    // settled, and the colour only has to be near.
    ASSERT_TRUE(PumpUntil([&] {
        for (const auto& packet : connection_->Taken())
            if (packet.command == 45) Receive(connection_, 45, 0, packet.bytes);
        return remote.Frames() > 3 && Near(remote.Centre(), kColour) && recorder_->Count(11) == 1;
    })) << std::hex << remote.Centre();
    EXPECT_GT(local.Frames(), 0) << "the preview";
    // The engine's codec change of the first frame names the peer's resolution: W432P (code 0).
    ASSERT_TRUE(PumpUntil([&] { return recorder_->Count(0) >= 1; }));
    // The expected code is 0, so the variable starts at 99 to show a missing entry.
    WORD remoteCode = 99;
    recorder_->bags.find(0)->second->GetWord(u"AVE_RRC_wResolution", &remoteCode);
    EXPECT_EQ(remoteCode, 0);
    EXPECT_EQ(recorder_->Count(10), 1) << "first frame captured";
    EXPECT_EQ(recorder_->Count(12), 1) << "first preview frame";

    IZvData* stats = nullptr;
    ASSERT_EQ(instance_->GetStatistics(&stats), S_OK);
    // Only the presence of the figures is checked, because their values depend on the speed of the
    // run.
    for (LPCWSTR key : {u"STAT_dwVideoCumulativeLostIn", u"STAT_dwVideoBitRateIn", u"STAT_dwVideoFrameRateOut",
                        u"STAT_wLocalResolution", u"STAT_wRemoteResolution", u"STAT_dwLocalCPUUsage"})
        EXPECT_TRUE(stats->HasKey(key));
    stats->Release();
    EXPECT_EQ(instance_->StopVideo(), S_OK);
    EXPECT_EQ(instance_->IsVideoStarted(), E_FAIL);
}

// A camera plugged out stops the profile; plugged in again, its settings go to the camera once
// more and the profile runs again. Both are announced.
TEST_F(Call, CameraPluggedOutAndInAgain)
{
    ASSERT_EQ(instance_->SetLongCnn(connection_), S_OK);
    VideoWindow local, remote;
    ASSERT_EQ(instance_->StartVideo(local.Get(), remote.Get()), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return recorder_->Count(4) == 1; })) << "start finished";
    int on = 0;
    instance_->IsProfileEnabled(&on);
    ASSERT_EQ(on, 1);
    // The start has already sent resolution events, so the later check counts from this number.
    const int resolutionEvents = recorder_->Count(1);

    nyro::ProcessEngine().SetCameraCount(0);
    ASSERT_TRUE(PumpUntil([&] { return recorder_->Count(7) == 1; }));
    EXPECT_TRUE(recorder_->Bool(7, u"bPlugOut"));
    instance_->IsProfileEnabled(&on);
    EXPECT_EQ(on, 0) << "no camera, no profile";

    // This also puts back the camera that the tests after this one need, since the engine is
    // shared by the whole process.
    nyro::ProcessEngine().SetCameraCount(1);
    ASSERT_TRUE(PumpUntil([&] { return recorder_->Count(7) == 2; }));
    instance_->IsProfileEnabled(&on);
    EXPECT_EQ(on, 1) << "the profile runs again";
    ASSERT_EQ(recorder_->Count(1), resolutionEvents + 2) << "through code 1 back to the stored resolution";
    WORD last = 99;
    auto range = recorder_->bags.equal_range(1);
    // The bags come in the order of arrival, so the last one read holds the newest resolution.
    for (auto it = range.first; it != range.second; ++it)
        it->second->GetWord(u"AVE_LRC_wResolution", &last);
    IZvData* stats = nullptr;
    ASSERT_EQ(instance_->GetStatistics(&stats), S_OK);
    // Starting at 1, the code for no resolution, makes the check below fail as well when the entry
    // is missing.
    WORD current = 1;
    stats->GetWord(u"STAT_wLocalResolution", &current);
    stats->Release();
    EXPECT_NE(current, 1);
    EXPECT_EQ(last, current);
    EXPECT_EQ(instance_->StopVideo(), S_OK);
}

// A renderer that cannot draw is announced on the user-interface thread, though the start
// worker bound it; an occupied camera starts video without one.
TEST_F(Call, RendererFailureAndOccupiedCamera)
{
    ASSERT_EQ(instance_->SetLongCnn(connection_), S_OK);
    nyro::ProcessEngine().GetFaults().rendererFails = true;
    nyro::ProcessEngine().GetFaults().cameraBusy = true;
    VideoWindow local, remote;
    ASSERT_EQ(instance_->StartVideo(local.Get(), remote.Get()), S_OK);
    // The outcome is kept instead of being asserted here. A failing ASSERT leaves the function at
    // once, and the faults would then stay set in the shared engine for the tests that follow.
    const bool started = PumpUntil([&] { return recorder_->Count(4) == 1 && recorder_->Count(16) >= 2; });
    nyro::ProcessEngine().GetFaults().rendererFails = false;
    nyro::ProcessEngine().GetFaults().cameraBusy = false;
    ASSERT_TRUE(started);
    DWORD camera = 0;
    auto found = recorder_->bags.find(4);
    ASSERT_NE(found, recorder_->bags.end());
    found->second->GetDWord(u"AVE_SVF_dwVideoDevId", &camera);
    // The device number is stored as a DWORD, so -3 has to be read back through a cast to int.
    EXPECT_EQ(static_cast<int>(camera), -3) << "no camera";
    EXPECT_EQ(instance_->IsLocalVideoSending(), S_FALSE);
    IZvData* params = nullptr;
    instance_->GetAVParameters(&params);
    WORD resolution = 0;
    params->GetWord(u"AvParam_wResolution", &resolution);
    params->Release();
    EXPECT_EQ(resolution, 1) << "no resolution without a camera";
    EXPECT_EQ(instance_->StopVideo(), S_OK);
}

// Without a connection the call's media loops back over a local UDP port.
TEST_F(Call, VideoWithoutAConnectionLoopsBackLocally)
{
    constexpr std::uint32_t kColour = 0xD0A020;
    nyro::ProcessEngine().SetPatternColour(kColour);
    VideoWindow local, remote;
    ASSERT_EQ(instance_->StartVideo(local.Get(), remote.Get()), S_OK);
    WORD state = 0;
    instance_->GetState(&state);
    // The call counts as connected although SetLongCnn was never called; starting the video was
    // enough.
    EXPECT_EQ(state, kCallConnected);
    ASSERT_TRUE(PumpUntil([&] { return remote.Frames() > 3 && Near(remote.Centre(), kColour); }))
        << std::hex << remote.Centre();
    // The picture came back without a packet touching the fixture's connection.
    EXPECT_EQ(connection_->Taken().size(), 0u);
    EXPECT_EQ(instance_->GetProfileCount(nullptr), E_FAIL) << "no profiles without a connection";
    EXPECT_EQ(instance_->StopVideo(), S_OK);
}

TEST_F(Call, StatisticsTooltipDetailedAndFromTheBundle)
{
    EXPECT_TRUE(BuildStatsTooltip(nullptr, true).IsEmpty());
    // Only some of the figures are set. The missing ones must read as 0, and the missing local
    // resolution must show as 1280x720, the same size that code 16 gives the remote side.
    IZvData* stats = nullptr;
    ZvCreateData(&stats);
    stats->SetDWord(u"STAT_dwVideoCumulativeLostIn", 15);
    stats->SetDWord(u"STAT_dwVideoCumulativeLostOut", 20);
    stats->SetDWord(u"STAT_dwVideoJitterSampleIn", 3);
    stats->SetDWord(u"STAT_dwVideoRttMsOut", 40);
    stats->SetDWord(u"STAT_dwVideoBitRateIn", 512000);
    stats->SetDWord(u"STAT_dwVideoBitRateOut", 64999);
    stats->SetDWord(u"STAT_dwVideoFrameRateOut", 20);
    stats->SetDWord(u"STAT_dwRemoteCPUUsage", 7);
    stats->SetWord(u"STAT_wRemoteResolution", 16);
    stats->SetString(u"STAT_strExtra", u"relay");
    // The loss of 15 per mille shows as 1.5% and 20 as 2% without a tenth. The bit rate 64999 is
    // cut to 64, not rounded, and the processor load 7 is padded to 07.
    EXPECT_EQ(std::u16string(BuildStatsTooltip(stats, true).GetString()),
              u"Lost: \u21931.5% \u21912%\r\nJitter: \u21933 \u21910\r\nRTT(ms): \u21930 \u219140\r\n"
              u"BR(kbps): \u2193512 \u219164\r\nFR(fps): \u21930 \u219120\r\nCPU: \u219307% \u219100%\r\n"
              u"RES: \u21931280x720 \u21911280x720\r\nrelay");
    root_.WriteFile(u"C:\\bundle.ini", "[Clarivue]\nHD_ToolTip_AvStat=up {SENDING} down {RECVING}\n");
    ZvStringBundle::SetFile(u"C:\\bundle.ini");
    // The rates are padded to four places, which is where the extra blanks before 64 and 512 come
    // from.
    EXPECT_EQ(std::u16string(BuildStatsTooltip(stats, false).GetString()), u"up   64 down  512");
    // The bundle file is a setting of the whole process, so it is taken back for the other tests.
    ZvStringBundle::SetFile(nullptr);
    stats->Release();
}

// The call report of calls that end before connecting: no duration, no samples, priorities not
// known, and the close reason and side from the instance's reason and the side of the call.
TEST_F(Call, ReportOfCallsThatNeverConnected)
{
    IUnknown* unknown = CreateClarivueStatistics(nullptr);
    IPluginComponent* component = nullptr;
    unknown->QueryInterface(IID_IPluginComponent, reinterpret_cast<void**>(&component));
    unknown->Release();
    IUnknown* sink = nullptr;
    // The sink is asked for directly and called by hand, so the test alone decides which events
    // the report sees.
    ASSERT_EQ(component->GetSink(&IID_IClarivueMgrEvents, 0, 0, &sink), S_OK);
    auto* events = static_cast<IClarivueMgrEvents*>(sink);
    struct Case {
        LONG reason;
        bool active;
        BYTE closeReason, closeSide;
    };
    // When one of the two sides closed the call, the reason and the side follow from who that was:
    // an active caller closing gives 4 and 1, and so does a peer closing a call that was passive
    // here. The last two reasons name no side, which is 3.
    const Case cases[] = {{kCloseBySelf, true, 4, 1},  {kCloseBySelf, false, 5, 2}, {kCloseByPeer, true, 5, 2},
                          {kCloseByPeer, false, 4, 1}, {kCloseReason2, true, 6, 3}, {kCloseBroken, false, 7, 3}};
    EXPECT_EQ(events->OnClosed(kPeer, 0, 0), S_FALSE) << "no record";
    EXPECT_EQ(events->OnAVEvent(kPeer, 2, nullptr), E_INVALIDARG);
    for (const Case& c : cases) {
        IZvData* query = nullptr;
        ZvCreateData(&query);
        // Event 2 opens the record of a call and says which side this one is. OnClosed then turns
        // the record into a report and drops it, so each case needs an event of its own.
        query->SetBool(u"AVE_PSP_bIsActive", c.active);
        query->SetByte(u"AVE_PSP_cPeerCamera", 10);
        ASSERT_EQ(events->OnAVEvent(kPeer, 2, query), S_OK);
        query->Release();
        ASSERT_EQ(events->OnClosed(kPeer, c.reason, 0), S_OK);
        ASSERT_FALSE(site_->reports.empty());
        // The site holds the reference to the report, so it is not released here.
        IZvData* report = site_->reports.back();
        BYTE reason = 0, side = 0, start = 0, end = 0, kind = 0;
        // The start values differ from the expected ones, and from and to differ from each other,
        // so a field missing from the report fails the test.
        DWORD from = 1, to = 0, audio = 9, cpu = 9, samples = 9;
        // The whole text, with its brackets and notes, is the key of the field and has to match to
        // the letter.
        report->GetByte(u"[0x07]cCloseReason(4.Sender;5.Recver;6.ConnFailed;7.FixFailed)", &reason);
        report->GetByte(u"[0x08]cCloseSide(1.Sender;2.Recver;3.Unknown)", &side);
        report->GetByte(u"[0x0e]cVideoPriorityStart(1.Resolution;2.Smooth)", &start);
        report->GetByte(u"[0x0f]cVideoPriorityEnd(1.Resolution;2.Smooth)", &end);
        report->GetByte(u"[comm][0x0b]cKindOfSide(1.Passive;2.Active)", &kind);
        report->GetDWord(u"[comm][0x07]dwStartTime", &from);
        report->GetDWord(u"[comm][0x08]dwEndTime", &to);
        report->GetDWord(u"[0x38]dwAudioUsage(100)", &audio);
        report->GetDWord(u"[0x13]dwCPUDetailStat", &cpu);
        report->GetDWord(u"[0x23]dwVideoSendFrameRateSamples", &samples);
        EXPECT_EQ(reason, c.closeReason) << c.reason << (c.active ? " active" : " passive");
        EXPECT_EQ(side, c.closeSide) << c.reason << (c.active ? " active" : " passive");
        EXPECT_EQ(kind, c.active ? 2 : 1);
        // 255 stands for a priority that is not known, as no video ever ran.
        EXPECT_EQ(start, 255);
        EXPECT_EQ(end, 255);
        EXPECT_EQ(to, from) << "no duration";
        EXPECT_EQ(audio, 0u);
        EXPECT_EQ(cpu, 0u);
        EXPECT_EQ(samples, 0u);
        EXPECT_EQ(events->OnClosed(kPeer, c.reason, 0), S_FALSE) << "the record went with its report";
    }
    EXPECT_EQ(site_->reports.size(), std::size(cases));
    sink->Release();
    component->Release();
}

// A tip with a link in the peer's chat window, and the chat session's panel by the peer's relation.
TEST_F(Call, ChatTipsAndTheChatSessionPanel)
{
    constexpr GUID kLink = pal::MakeGuid("11111111-2222-3333-4444-555555555555");
    IZvChatSessionPanel* panel = nullptr;
    EXPECT_FAILED(QueryChatSessionPanel(kPeer, &panel)) << "no chat window";
    EXPECT_EQ(WriteChatTip(kPeer, 1, 0, u"no window", u"", GUID{}), -1);
    // The peer is no contact at this point, so its window has to be opened as the other kind for
    // the helpers to find it.
    ASSERT_EQ(Util::ChatSession::OpenChatSession(kPeer, kChatSessionOther), S_OK);
    EXPECT_GE(WriteChatTip(kPeer, 1, 0, u"Camera busy", u"Settings", kLink), 1);
    // A link text without a target is dropped, so this tip reads just "Plain", while the one
    // before has its link text added after two blanks.
    EXPECT_GE(WriteChatTip(kPeer, 2, 0, u"Plain", u"Settings", GUID{}), 1);
    EXPECT_EQ(Util::ChatSession::ShownTips(kPeer), (std::vector<std::u16string>{u"Camera busy  Settings", u"Plain"}));
    // A stranger's session is the other kind; as a contact the same uin is asked as a contact's.
    ASSERT_EQ(QueryChatSessionPanel(kPeer, &panel), S_OK);
    panel->Release();
    Util::Contact::SetContact(kPeer, u"peer", Util::Contact::kRTypeContact);
    // As a contact the uin is asked for with the contact kind, and only a session of the other
    // kind is open.
    EXPECT_FAILED(QueryChatSessionPanel(kPeer, &panel));
    // Contacts and chat windows outlive the fixture, so both are removed for the tests that
    // follow.
    Util::Contact::ForgetContact(kPeer);
    Util::ChatSession::CloseChatSession(kPeer);
}

// The chat-window and panel delegates forward to their owner until unbound, then answer S_OK.
struct DelegateOwner {
    HRESULT OnChatFrameEvent(DWORD uin, LONG code, IZvData*)
    {
        calls.push_back("event " + std::to_string(uin) + " " + std::to_string(code));
        // The handlers return failures on purpose: an S_OK could also come from a delegate that
        // never reached its owner.
        return E_INVALIDARG;
    }
    HRESULT OnQueryClose(DWORD, LONG, BOOL* allow)
    {
        *allow = FALSE;
        calls.push_back("close");
        return S_OK;
    }
    HRESULT OnQueryTitle(REFGUID, LONG, IZvData*, IZvData**)
    {
        calls.push_back("title");
        return E_FAIL;
    }
    std::vector<std::string> calls;
};

TEST(Delegates, ChatFrameAndPanelForwardUntilUnbound)
{
    // The owner is declared first and outlives both delegates, which hold only a plain pointer to
    // it.
    DelegateOwner owner;
    auto* chat = new CChatFrameEventsSink<DelegateOwner>(&owner);
    chat->onChatFrameEvent = &DelegateOwner::OnChatFrameEvent;
    chat->onQueryClose = &DelegateOwner::OnQueryClose;
    auto* panel = new CPanelEventsSink<DelegateOwner>(&owner);
    panel->onQueryTitle = &DelegateOwner::OnQueryTitle;
    // These references are the ones given back at the end of the test; they keep the delegates
    // alive when the queried interface is released in between.
    chat->AddRef();
    panel->AddRef();
    IUnknown* asked = nullptr;
    EXPECT_EQ(panel->QueryInterface(IID_IPanelEvents, reinterpret_cast<void**>(&asked)), S_OK);
    asked->Release();

    BOOL allow = TRUE;
    EXPECT_EQ(chat->OnChatFrameEvent(5, 12, nullptr), E_INVALIDARG);
    EXPECT_EQ(chat->OnQueryClose(5, 0, &allow), S_OK);
    EXPECT_FALSE(allow);
    EXPECT_EQ(panel->OnQueryTitle(kAVPluginSource, 0, nullptr, nullptr), E_FAIL);
    // No member was set for this event, so the delegate answers by itself and the owner's list
    // does not grow.
    EXPECT_EQ(panel->OnCreateControl(kAVPluginSource, nullptr, nullptr, 0, nullptr), S_OK) << "no handler";
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"event 5 12", "close", "title"}));

    // Unbinding cuts the way to the owner while the delegate can still be called. The same calls
    // as before now give S_OK, and the list stays at three entries.
    chat->Unbind();
    panel->Unbind();
    EXPECT_EQ(chat->OnChatFrameEvent(5, 12, nullptr), S_OK);
    EXPECT_EQ(panel->OnQueryTitle(kAVPluginSource, 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(owner.calls.size(), 3u);
    chat->Release();
    panel->Release();
}

}  // namespace
