// The call window and the frame manager in a chat window of Helmkit, over a fake site and a
// fake call instance, driven by the input a person gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "call_window.h"
#include "fakes.h"
#include "lx_wrap.h"
#include "helmkit/helmkit.h"
#include "manager.h"
#include "nyrocodec/engine.h"
#include "pal/gdi.h"
#include "marrowlib/util.h"
#include "pal/bstr.h"
#include "pal/display.h"
#include "site.h"
#include "tessel/zvstringbundle.h"
#include "tessel/zvtimer.h"
#include "testing/temp_root.h"

namespace {

using namespace clarivue;
using namespace clarivue::testing;

// The two ends of the call: kSelf is the signed-in user, kPeer the contact whose chat session the
// fixture opens. The fake manager has an instance for kPeer alone.
constexpr DWORD kSelf = 10001;
constexpr DWORD kPeer = 20002;

// Runs the message loop on the test's thread until done answers true, or returns false once limit
// milliseconds have passed. done is asked before any message is handled, so a condition that
// already holds returns at once. A predicate that stays false turns the call into a wait of fixed
// length that still serves timers and input.
bool PumpUntil(const std::function<bool()>& done, DWORD limit = 20000)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // is 0x20, so 32 ms.
        if (GetTickCount() - start > limit) return false;
        // The wait ends after 20 ms even when no message comes, so a condition that changes
        // without one is still noticed.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}

// Takes ownership of text: copies it by its stored length and frees it. A null BSTR becomes an
// empty string, and SysFreeString accepts null.
std::u16string Take(BSTR text)
{
    std::u16string out(text != nullptr ? text : u"", text != nullptr ? SysStringLen(text) : 0);
    SysFreeString(text);
    return out;
}

// A call instance that records what the window asks of it.
class FakeInstance final : public VideoInstanceStubs<CZvComObject<IZvVideoInstance>> {
public:
    std::vector<std::string> calls;
    HWND local = nullptr, remote = nullptr;
    DWORD micVolume = 0, speakerVolume = 0;
    // What the getters report until a setter changes it. Tests rely on these starting values:
    // profile 1 is expected to come back as priority 1, and sendLocal 1 makes the menu's first
    // item switch sending off.
    int agc = 1, ec = 1, profile = 1, sendLocal = 1;
    bool agcSet = false, ecValue = false;
    // Stays at -1 until SetVideoPriority is called, so an applied 0 or 1 can be told from no call.
    int priority = -1;

    // Counts exact matches. The switches log their argument as part of the name, so "EnableMic(1)"
    // and "EnableMic(0)" are counted apart.
    int Count(const std::string& call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }

    HRESULT StartAudio() override { return Record("StartAudio"); }
    HRESULT StopAudio() override { return Record("StopAudio"); }
    // Keeps the two window handles as well as the call; tests use remote later to find the large
    // video on the screen and to send it keys.
    HRESULT StartVideo(HWND l, HWND r) override
    {
        local = l;
        remote = r;
        return Record("StartVideo");
    }
    HRESULT StopVideo() override { return Record("StopVideo"); }
    HRESULT Close(LONG) override { return Record("Close"); }
    // One microphone and no speaker. Together with GetAudioState, which reports both as on, this
    // checks that a missing device outweighs its state: the microphone shows as on, the speaker as
    // not there.
    HRESULT GetAudioDevices(int* mic, int* speaker) override
    {
        *mic = 1;
        *speaker = 0;
        return S_OK;
    }
    HRESULT GetAudioState(int* mic, int* speaker) override
    {
        *mic = 1;
        *speaker = 1;
        return S_OK;
    }
    // The two volumes differ, so a mix-up of microphone and speaker would show in the volume test,
    // which expects 120 and 200.
    HRESULT GetVolumes(DWORD* mic, DWORD* speaker) override
    {
        *mic = 120;
        *speaker = 200;
        return S_OK;
    }
    HRESULT SetMicVolume(DWORD v) override
    {
        micVolume = v;
        return Record("SetMicVolume");
    }
    HRESULT SetSpeakerVolume(DWORD v) override
    {
        speakerVolume = v;
        return Record("SetSpeakerVolume");
    }
    HRESULT EnableMic(bool on) override { return Record(on ? "EnableMic(1)" : "EnableMic(0)"); }
    HRESULT EnableSpeaker(bool on) override { return Record(on ? "EnableSpeaker(1)" : "EnableSpeaker(0)"); }
    // Constant levels that the level timer must carry into the volume control; the timer test
    // waits for exactly 90 and 180.
    HRESULT GetSpeechLevels(DWORD* in, DWORD* out) override
    {
        *in = 90;
        *out = 180;
        return S_OK;
    }
    // Answers with an empty bag that the caller releases; the network tooltip has to cope with
    // statistics that lack every value.
    HRESULT GetStatistics(IZvData** stats) override { return ZvCreateData(stats); }
    HRESULT GetVideoState(int* l, int* r) override
    {
        // Either pointer may be null here, for a caller that asks about one side of the call.
        if (l != nullptr) *l = 1;
        if (r != nullptr) *r = 1;
        return S_OK;
    }
    HRESULT GetVideoSendFlags(int* send, int* recv) override
    {
        if (send != nullptr) *send = sendLocal;
        if (recv != nullptr) *recv = 1;
        return S_OK;
    }
    HRESULT IsLocalVideoSending() override { return S_OK; }
    HRESULT EnableVideoSend(bool on) override { return Record(on ? "EnableVideoSend(1)" : "EnableVideoSend(0)"); }
    HRESULT NotifyWinSizeChanged(LONG, LONG, bool) override { return S_OK; }
    HRESULT GetAGC(int* on) override
    {
        *on = agc;
        return S_OK;
    }
    HRESULT SetAGC(bool on) override
    {
        agcSet = true;
        agc = on ? 1 : 0;
        return Record("SetAGC");
    }
    HRESULT GetEC(int* on) override
    {
        *on = ec;
        return S_OK;
    }
    HRESULT SetEC(bool on) override
    {
        ecValue = on;
        return Record("SetEC");
    }
    HRESULT GetCurProfile(int* p) override
    {
        *p = profile;
        return S_OK;
    }
    HRESULT SetVideoPriority(int p) override
    {
        priority = p;
        return Record("SetVideoPriority");
    }

private:
    // Logs the name and succeeds, so the window under test sees no failure from any recorded call.
    HRESULT Record(const char* call)
    {
        calls.emplace_back(call);
        return S_OK;
    }
    void* CastTo(REFIID iid) override
    {
        return iid == IID_IZvVideoInstance ? static_cast<IZvVideoInstance*>(this) : nullptr;
    }
};

// Hands out one prepared instance in place of real calls. It does not own the instance: the
// pointer is set by the fixture, which releases the object itself in TearDown after the site.
class FakeManager final : public DispatchStubs<CZvComObject<IZvClarivueMgr>> {
public:
    FakeInstance* instance = nullptr;
    HRESULT InitEngine() override { return S_OK; }
    HRESULT GetInstance(DWORD uin, IZvVideoInstance** out) override
    {
        *out = nullptr;
        // Any uin but kPeer fails, and so does kPeer before an instance is set; the out pointer is
        // already null by then.
        if (uin != kPeer || instance == nullptr) return E_FAIL;
        // The caller gets a reference of its own, which keeps the fixture's reference intact when
        // the window releases what it was given.
        instance->AddRef();
        *out = instance;
        return S_OK;
    }
    // Creates nothing in spite of its name: an unknown uin fails here as it does in GetInstance.
    HRESULT GetOrCreateInstance(DWORD uin, IZvVideoInstance** out) override { return GetInstance(uin, out); }
    HRESULT CountInstances(bool, int* out) override
    {
        *out = 0;
        return S_OK;
    }

private:
    void* CastTo(REFIID iid) override { return iid == IID_IZvClarivueMgr ? static_cast<IZvClarivueMgr*>(this) : nullptr; }
};

// The host as the module sees it. It builds the module's real windows and objects on request,
// answers for the services, keeps the registered listeners so that tests can call them, and is the
// settings service itself. Calls go to FakeManager until realManager is set.
class WindowSite final : public ListenerSite<CZvComObject<IPluginSite, IAVSettingsService>> {
public:
    // Created with one reference, which the destructor gives back.
    FakeManager* manager = new FakeManager;
    IZvClarivueMgr* realManager = nullptr;  // the module's own, for a call of the real instance
    // Holds the creation reference of the component made in SetUp; TearDown releases it, the
    // destructor does not.
    IUnknown* frameManager = nullptr;
    std::vector<INT> fired;  // the pop-out events' types

    ~WindowSite() override { manager->Release(); }
    HRESULT CreateObject(REFGUID id, REFIID iid, void** object) override
    {
        *object = nullptr;
        // Each factory returns an object with one reference. QueryInterface below adds the
        // caller's and the Release after it drops the first, so the object lives on with the
        // caller alone, or goes away at once when the interface is not supported.
        IUnknown* made = id == IID_IZvVideoInstance  ? CreateVideoInstance(nullptr)
                         : id == IID_IZvVideoChannel ? CreateVideoChannel(nullptr)
                         : id == IID_IZvProfileMgr   ? CreateProfileMgr(nullptr)
                                                     : nullptr;
        if (id == IID_IZvClarivueFrame) made = CreateClarivueFrame(nullptr);
        if (id == IID_IZvAVTunerWin) made = CreateAVTunerWin(nullptr);
        // The pop-up menu comes from Lx itself rather than from the module, so the menu that the
        // tests click is a working one.
        if (id == kPopupMenuObject) return Util::Lx::CreateObject(kPopupMenuObject, iid, object);
        if (id == kSizeAdjusterObject) {
            IZvSizeAdjuster* adjuster = nullptr;
            if (FAILED(Util::ChatSession::CreateSizeAdjuster(&adjuster))) return E_FAIL;
            // The plugin names the adjuster by its class twice.
            const HRESULT hr = adjuster->QueryInterface(iid == kSizeAdjusterObject ? IID_IZvSizeAdjuster : iid, object);
            adjuster->Release();
            return hr;
        }
        // An id that matches none of the factories leaves *object null and reports an unregistered
        // class.
        if (made == nullptr) return REGDB_E_CLASSNOTREG;
        const HRESULT hr = made->QueryInterface(iid, object);
        made->Release();
        return hr;
    }
    HRESULT GetService(REFGUID id, void** service) override
    {
        *service = nullptr;
        if (id == IID_IZvClarivueMgr)
            return realManager != nullptr ? realManager->QueryInterface(id, service) : manager->QueryInterface(id, service);
        // The site is its own settings service, so the reference handed out here counts on the
        // site.
        if (id == IID_IAVSettingsService) return QueryInterface(id, service);
        // Answers once SetUp has set frameManager, which it does before Init so that the service
        // can already be found while the component starts.
        if (id == IID_IZvClarivueFrameMgr && frameManager != nullptr) return frameManager->QueryInterface(id, service);
        return E_NOINTERFACE;
    }
    HRESULT Fire(REFGUID, REFGUID, LPCWSTR, IZvData* bag) override
    {
        INT type = 0;
        // Events without an nEventType are dropped, so fired holds the types in the order they
        // arrived and a test can compare the whole list.
        if (bag != nullptr && SUCCEEDED(bag->GetInt(u"nEventType", &type))) fired.push_back(type);
        return S_OK;
    }
    template <class I>
    I* First(REFIID iid)
    {
        auto& list = listeners[iid];
        return list.empty() ? nullptr : static_cast<I*>(list.front());
    }

    // Gives back the reference kept for each listener still registered, then empties the table so
    // that none of them can be reached or released twice.
    void ReleaseListeners()
    {
        for (auto& [iid, list] : listeners)
            for (IUnknown* l : list)
                l->Release();
        listeners.clear();
    }

    HRESULT IsHDUser(DWORD, BOOL* hd) override
    {
        *hd = TRUE;
        return S_OK;
    }
    // The caller owns the new bag. dwSelfUin is what makes kSelf the user's own uin, which the
    // preview test expects its frame to carry.
    HRESULT GetSettings(IZvData** out) override
    {
        ZvCreateData(out);
        (*out)->SetDWord(u"dwSelfUin", kSelf);
        return S_OK;
    }
    HRESULT SaveSettings(IZvData*) override { return S_OK; }
    HRESULT ReportCallDuration(DWORD, DWORD, DWORD) override { return S_OK; }
    HRESULT GetSnapshotPath(BSTR* path) override
    {
        *path = SysAllocString(u"C:\\snapshot.png");
        return S_OK;
    }

private:
    void* CastTo(REFIID iid) override
    {
        // The object has two COM bases at different addresses, so each id needs the cast to its
        // own base; a plain this would give the wrong method table for one of them.
        if (iid == IID_IPluginSite) return static_cast<IPluginSite*>(this);
        if (iid == IID_IAVSettingsService) return static_cast<IAVSettingsService*>(this);
        return nullptr;
    }
};

// Texts of the bundle, as the client's Chinese edition carries them.
const char16_t kBundle[] =
    u"[Clarivue]\r\n"
    u"HD_Title_Clarivue=高清视频\r\n"
    u"HD_Title_Hint=提示\r\n"
    u"HD_Button_Close=关闭\r\n"
    u"HD_Button_CloseCnn=挂断\r\n"
    u"HD_Button_PopupMe=弹出\r\n"
    u"HD_Button_Shift=切换\r\n"
    u"HD_Button_HideLocal=隐藏\r\n"
    u"HD_Button_FullScreen=全屏\r\n"
    u"HD_Button_SnapShot=拍照\r\n"
    u"HD_Button_More=更多\r\n"
    u"HD_Text_GoToHDHome=了解高清\r\n"
    u"HD_Static_Connecting=正在连接高清视频……\r\n"
    u"HD_Static_Connected=高清视频已接通\r\n"
    u"HD_Static_NoRemoteVideo=对方未开启视频\r\n"
    u"HD_Static_NoLocalVideo=本地视频\r\n"
    u"HD_Static_ConnTimeFmt={HOUR}:{MIN}:{SEC}\r\n"
    u"HD_Static_ConnTimeFmt0={MIN}:{SEC}\r\n"
    u"HD_Menu_VideoSend=发送我的视频\r\n"
    u"HD_Menu_AVTuner=音视频设置\r\n"
    u"HD_Text_RemoteUsingHDCam=对方正在使用高清摄像头\r\n"
    u"HD_Text_ClickToKnowMore=了解更多\r\n"
    u"HD_Text_NoVideoDevice=没有检测到视频设备\r\n"
    u"HD_ToolTip_AvStat=上行 {SENDING} kbps 下行 {RECVING} kbps\r\n"
    u"HD_Title_AVTuner=音视频设置\r\n"
    u"HD_Check_VideoPriority=视频优先\r\n"
    u"HD_Radio_SmoothPrior=流畅优先\r\n"
    u"HD_Radio_ResolutionPrior=清晰优先\r\n"
    u"HD_Check_MicAutoGain=麦克风自动增益\r\n"
    u"HD_Check_ResourceSaving=节省系统资源\r\n"
    u"HD_Button_OK=确定\r\n"
    u"HD_Button_Cancel=取消\r\n";

// Puts the real frame manager component into an open chat session with kPeer, over WindowSite and
// FakeInstance. OpenCallWindow must come before Connect, which needs the listener that the window
// registers. After that, tests drive the window through listener interfaces or through simulated
// mouse and keyboard input.
class CallWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // UTF-16 with its mark, as the client's bundle is kept.
        std::string bytes = "\xFF\xFE";
        // Writes the low byte of each unit first, as the FF FE mark announces: U+9AD8 becomes D8
        // 9A. The loop stops at the terminating zero, which is not written.
        for (const char16_t* c = kBundle; *c != 0; ++c)
            bytes += {static_cast<char>(*c & 0xFF), static_cast<char>(*c >> 8)};
        root_.WriteFile(ZvStringBundle::kDefaultFile, bytes);
        ZvTimer::Initialize();
        Util::Contact::SetSelf(kSelf, u"我");
        Util::Contact::SetContact(kPeer, u"小明", Util::Contact::kRTypeContact);
        site_ = new WindowSite;
        site_->manager->instance = instance_;
        // Stored before the component is created and started, because the module's helpers reach
        // the host through the stored site.
        StoreSite(site_);
        IUnknown* component = CreateClarivueFrameMgr(nullptr);
        // The component now has two references: the creation one, which goes to frameManager, and
        // this one. TearDown releases both.
        component->QueryInterface(IID_IPluginComponent, reinterpret_cast<void**>(&component_));
        site_->frameManager = component;
        ASSERT_EQ(component_->Init(), S_OK);
        ASSERT_EQ(Util::ChatSession::OpenChatSession(kPeer, kChatSessionContact), S_OK);
        IUnknown* sink = nullptr;
        component_->GetSink(&IID_IClarivueMgrEvents, 0, 0, &sink);
        // GetSink hands the sink out as IUnknown; the cast holds because the id asked for is that
        // of IClarivueMgrEvents. The reference is kept until TearDown.
        mgrSink_ = static_cast<IClarivueMgrEvents*>(sink);
    }
    // Undoes SetUp from the inside out: the call window, its chat session, the component, the
    // listeners, and the site last. The site is cleared before its release because the stored
    // pointer holds no reference and would otherwise outlive the object.
    void TearDown() override
    {
        // Tests that open no call window, such as the one for the camera preview, leave frame_
        // null.
        if (frame_ != nullptr) {
            frame_->Close(0);
            frame_->Release();
        }
        Util::ChatSession::CloseChatSession(kPeer);
        mgrSink_->Release();
        component_->Uninit();
        component_->Release();
        site_->frameManager->Release();
        site_->ReleaseListeners();
        StoreSite(nullptr);
        site_->Release();
        instance_->Release();
        PumpUntil([] { return true; });
    }
    // The manager's query result (an HD camera) and the host's request for the control.
    void OpenCallWindow()
    {
        IZvData* result = nullptr;
        ZvCreateData(&result);
        result->SetByte(u"AVE_PSP_cPeerCamera", 1);
        // Event 2 with the peer's camera is what makes kPeer count as negotiated. The frame
        // manager refuses a title for a uin that had no such result.
        mgrSink_->OnAVEvent(kPeer, 2, result);
        result->Release();
        IUnknown* panel = nullptr;
        ASSERT_EQ(Util::ChatSession::GetSidePanel(kPeer, &panel), S_OK);
        IZvData* in = nullptr;
        ZvCreateData(&in);
        in->SetDWord(u"dwUin", kPeer);
        IPanelEvents* events = site_->First<IPanelEvents>(IID_IPanelEvents);
        // A failed ASSERT leaves this helper but not the test that called it, so frame_ can still
        // be null afterwards.
        ASSERT_NE(events, nullptr);
        IUnknown* control = nullptr;
        ASSERT_EQ(events->OnCreateControl(kAVPluginSource, panel, in, 0, &control), S_OK);
        in->Release();
        panel->Release();
        // frame_ takes its own reference here, so the one in control can go; TearDown releases
        // frame_.
        ASSERT_EQ(control->QueryInterface(IID_IZvClarivueFrame, reinterpret_cast<void**>(&frame_)), S_OK);
        control->Release();
    }
    // Plays the part of the manager when a call comes up: the connection first, then the start of
    // the video with device 0 of 1, then events 11 and 12. The fake instance sends no events
    // itself, so without this the window would stay in its connecting state.
    void Connect()
    {
        IClarivueMgrEvents* window = site_->First<IClarivueMgrEvents>(IID_IClarivueMgrEvents);
        ASSERT_NE(window, nullptr) << "the window listens to the manager";
        window->OnConnected(kPeer, nullptr);
        IZvData* started = nullptr;
        ZvCreateData(&started);
        started->SetDWord(u"AVE_SVF_dwVideoDevId", 0);
        started->SetDWord(u"AVE_SVF_dwVideoDevCount", 1);
        window->OnAVEvent(kPeer, 4, started);
        started->Release();
        window->OnAVEvent(kPeer, 11, nullptr);
        window->OnAVEvent(kPeer, 12, nullptr);
    }
    // Returns the element with a reference that the caller must release, or null when the id is
    // unknown: the result code is ignored and element starts as null.
    template <class I>
    I* Find(LPCWSTR id, REFIID iid)
    {
        I* element = nullptr;
        frame_->FindElement(id, iid, reinterpret_cast<void**>(&element));
        return element;
    }
    // The middle of the element in screen coordinates, ready for InputClick. A rectangle from (10,
    // 20) to (110, 60) gives (60, 40); a missing element gives (0, 0).
    POINT Centre(LPCWSTR id)
    {
        ILxElement* e = Find<ILxElement>(id, IID_ILxElement);
        RECT r{};
        if (e != nullptr) {
            e->GetScreenRect(&r);
            e->Release();
        }
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    bool Hidden(LPCWSTR id)
    {
        ILxElement* e = Find<ILxElement>(id, IID_ILxElement);
        // Starts as TRUE, so an element that does not exist counts as hidden. A false answer
        // therefore proves that the element is there and shown.
        BOOL hidden = TRUE;
        if (e != nullptr) {
            e->IsHidden(&hidden);
            e->Release();
        }
        return hidden != FALSE;
    }
    std::u16string LabelText(LPCWSTR id)
    {
        ILxLabel* label = Find<ILxLabel>(id, IID_ILxLabel);
        // The question mark keeps a missing label apart from one whose text is empty.
        if (label == nullptr) return u"?";
        BSTR text = nullptr;
        label->GetText(&text);
        label->Release();
        return Take(text);
    }
    // Goes from the session's frame to its Lx window and on to the handle. The handle carries no
    // reference, so both interfaces can be released before it is returned.
    HWND ChatWindow()
    {
        IUnknown* frame = nullptr;
        Util::ChatSession::GetChatSessionMainWnd(kPeer, kChatSessionContact, &frame);
        ILxWindow* window = nullptr;
        frame->QueryInterface(IID_ILxWindow, reinterpret_cast<void**>(&window));
        frame->Release();
        HWND hwnd = nullptr;
        window->GetHWND(&hwnd);
        window->Release();
        return hwnd;
    }
    // A volume event as the control sends it; the bag comes back.
    IZvData* Volume(DWORD code, const std::function<void(IZvData*)>& fill)
    {
        IZvData* bag = nullptr;
        ZvCreateData(&bag);
        bag->SetDWord(u"dwUin", kPeer);
        // Runs after the default uin is set so that a test can overwrite it, as the check with
        // another uin does. The caller must release the returned bag, which by then holds whatever
        // the window wrote into it.
        fill(bag);
        ILxEventSource* source = Find<ILxEventSource>(u"Volumn", IID_ILxEventSource);
        source->FireEvent(code, bag);
        source->Release();
        return bag;
    }

    vemi::testing::TempRoot root_;
    WindowSite* site_ = nullptr;
    // Created with one reference that belongs to the fixture; it must last until the site and the
    // windows that use it are gone.
    FakeInstance* instance_ = new FakeInstance;
    IPluginComponent* component_ = nullptr;
    IClarivueMgrEvents* mgrSink_ = nullptr;
    IZvClarivueFrame* frame_ = nullptr;
};

TEST_F(CallWindow, CreatedForANegotiatedPeerInsideItsNarrowedChatWindow)
{
    // Measured before the call window opens, since opening it narrows the chat window; the width
    // is compared again at the end.
    RECT before{};
    GetWindowRect(ChatWindow(), &before);
    OpenCallWindow();
    ASSERT_NE(frame_, nullptr);
    DWORD uin = 0;
    frame_->GetUin(&uin);
    EXPECT_EQ(uin, kPeer);
    WORD state = 0;
    frame_->GetRunState(&state);
    EXPECT_EQ(state, kFrameConnecting);
    EXPECT_FALSE(Hidden(u"Connecting"));
    EXPECT_TRUE(Hidden(u"Connected"));
    EXPECT_FALSE(Hidden(u"GoToHDHome")) << "an HD camera peer";
    const auto tips = Util::ChatSession::ShownTips(kPeer);
    ASSERT_EQ(tips.size(), 1u);
    EXPECT_EQ(tips[0], u"对方正在使用高清摄像头");
    BSTR minHeight = nullptr;
    ASSERT_EQ(frame_->GetAttribute(u"strMinHeight", &minHeight), S_OK);
    EXPECT_EQ(Take(minHeight), u"420");
    IZvClarivueFrameMgr* manager = nullptr;
    site_->frameManager->QueryInterface(IID_IZvClarivueFrameMgr, reinterpret_cast<void**>(&manager));
    // The call window already asked for the narrowing when it was created. A second request must
    // change nothing, or the later restore would not lead back to the first width.
    EXPECT_EQ(manager->AdjustAioSizeByUin(kPeer, TRUE), S_FALSE) << "already narrowed";
    EXPECT_EQ(manager->AdjustAioSizeByUin(kPeer, FALSE), S_OK);
    RECT after{};
    GetWindowRect(ChatWindow(), &after);
    EXPECT_EQ(after.right - after.left, before.right - before.left) << "restored to its width";
    manager->Release();
}

TEST_F(CallWindow, TimersFillTheConnectionTimeTheLevelsAndTheNetworkState)
{
    OpenCallWindow();
    Connect();
    EXPECT_EQ(instance_->Count("StartAudio"), 1);
    ASSERT_EQ(instance_->Count("StartVideo"), 1);
    EXPECT_NE(instance_->local, nullptr);
    EXPECT_NE(instance_->remote, nullptr);
    EXPECT_TRUE(Hidden(u"Connecting"));
    EXPECT_FALSE(Hidden(u"Connected"));
    EXPECT_FALSE(Hidden(u"LargeVideoWin"));
    ILxVolumeCtrl* volume = Find<ILxVolumeCtrl>(u"Volumn", IID_ILxVolumeCtrl);
    // Start at -1 so that a state which was not written cannot pass for a real one.
    int micState = -1, speakerState = -1;
    volume->GetState(LX_VOLUME_MIC, &micState);
    volume->GetState(LX_VOLUME_SPEAKER, &speakerState);
    EXPECT_EQ(micState, LX_DEVICE_ON);
    EXPECT_EQ(speakerState, LX_DEVICE_NONE);
    ASSERT_TRUE(PumpUntil([&] {
        int mic = 0, speaker = 0;
        volume->GetLevel(LX_VOLUME_MIC, &mic);
        volume->GetLevel(LX_VOLUME_SPEAKER, &speaker);
        return mic == 90 && speaker == 180;
    })) << "the speech levels every 250 ms";
    volume->Release();
    // Under an hour the label uses the format without hours, so one second reads 00:01 and not
    // 00:00:01.
    ASSERT_TRUE(PumpUntil([&] { return LabelText(u"ConnTime") == u"00:01"; })) << "the clock";
    ILxNetState* net = Find<ILxNetState>(u"NetState", IID_ILxNetState);
    ASSERT_TRUE(PumpUntil([&] {
        BSTR tip = nullptr;
        net->GetTooltip(&tip);
        // Looks for the first word of the bundle's HD_ToolTip_AvStat text, which appears once the
        // timer has filled the tooltip.
        return Take(tip).find(u"上行") != std::u16string::npos;
    })) << "the network state every 2 s";
    net->Release();
}

TEST_F(CallWindow, TheVolumeProtocolReadsAndWritesTheInstance)
{
    OpenCallWindow();
    IZvData* bag = Volume(LXE_VOLUME_READ, [](IZvData*) {});
    DWORD mic = 0, speaker = 0;
    bag->GetDWord(u"dwMicVol", &mic);
    bag->GetDWord(u"dwSpkVol", &speaker);
    EXPECT_EQ(mic, 120u);
    EXPECT_EQ(speaker, 200u);
    bag->Release();
    bag = Volume(LXE_VOLUME_READ_STATE, [](IZvData*) {});
    // 9 is neither of the expected states, so a value the window failed to write would show up.
    WORD micState = 9, speakerState = 9;
    bool agc = false;
    bag->GetWord(u"wMicState", &micState);
    bag->GetWord(u"wSpkState", &speakerState);
    bag->GetBool(u"bAGC", &agc);
    // The bag counts states its own way: the microphone, present and on, reads 0, and the speaker
    // reads 2 because the instance reports no such device. State 1, written further down, switches
    // a device off.
    EXPECT_EQ(micState, 0);
    EXPECT_EQ(speakerState, 2);
    EXPECT_TRUE(agc);
    bag->Release();
    // The bag carries the microphone's volume alone, so the absence of dwSpkVol must not be taken
    // as a speaker volume of zero.
    Volume(LXE_VOLUME_WRITE, [](IZvData* b) { b->SetDWord(u"dwMicVol", 77); })->Release();
    EXPECT_EQ(instance_->micVolume, 77u);
    EXPECT_EQ(instance_->Count("SetSpeakerVolume"), 0) << "only the volumes present";
    Volume(LXE_VOLUME_WRITE_STATE, [](IZvData* b) { b->SetWord(u"wSpkState", 1); })->Release();
    EXPECT_EQ(instance_->Count("EnableSpeaker(0)"), 1);
    // The fill replaces the default uin with 20003. The earlier volume of 77 has to survive, and
    // not become 5.
    Volume(LXE_VOLUME_WRITE, [](IZvData* b) {
        b->SetDWord(u"dwUin", kPeer + 1);
        b->SetDWord(u"dwMicVol", 5);
    })->Release();
    EXPECT_EQ(instance_->micVolume, 77u) << "another uin's bag is ignored";
}

// Full screen from its button: the toolbar lies on the screen over the foot of the video, Esc
// leaves at once (no click into the video first), and the window returns to where it was.
TEST_F(CallWindow, FullScreenFromItsButtonKeepsTheToolbarOnScreen)
{
    OpenCallWindow();
    Connect();
    ILxWin* clarivue = Find<ILxWin>(u"ClarivueWin", IID_ILxWin);
    ASSERT_NE(clarivue, nullptr);
    HWND window = nullptr;
    clarivue->GetHWND(&window);
    clarivue->Release();
    ASSERT_NE(window, nullptr);
    RECT before{};
    GetWindowRect(window, &before);
    const POINT button = Centre(u"FullScreen");
    // With no target window the click goes to a point on the screen, so it reaches the button only
    // if the button is really visible there.
    pal::InputClick(nullptr, button.x, button.y);
    BOOL full = FALSE;
    // The comma runs the query first and then tests what it wrote, so each turn of the loop looks
    // at a fresh value.
    ASSERT_TRUE(PumpUntil([&] { return frame_->IsFullScreen(&full), full != FALSE; }));
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
    EXPECT_FALSE(Hidden(u"BottomToolbarFrame"));
    ILxElement* toolbar = Find<ILxElement>(u"BottomToolbarFrame", IID_ILxElement);
    ASSERT_NE(toolbar, nullptr);
    RECT bar{};
    toolbar->GetScreenRect(&bar);
    toolbar->Release();
    EXPECT_EQ(bar.bottom, screenHeight) << "at the foot of the screen: " << bar.top << ".." << bar.bottom;
    EXPECT_GT(bar.bottom - bar.top, 0);
    EXPECT_EQ(bar.right - bar.left, screenWidth);
    // The centre of each button must lie inside the bar and on the screen, which shows that the
    // toolbar was laid out again for the new width and not merely moved.
    for (LPCWSTR id : {u"Close", u"FullScreen"}) {
        const POINT c = Centre(id);
        EXPECT_TRUE(c.y > bar.top && c.y < bar.bottom && c.x > 0 && c.x < screenWidth) << "reachable";
    }
    // Sent to whatever window has the focus at this moment. It works without a click only because
    // going to full screen moved the focus to a window that handles Esc.
    pal::InputKeyPress(GetFocus(), VK_ESCAPE);
    ASSERT_TRUE(PumpUntil([&] { return frame_->IsFullScreen(&full), full == FALSE; })) << "Esc right away";
    RECT after{};
    GetWindowRect(window, &after);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
}

TEST_F(CallWindow, KeysToggleFullScreenAndTheMenuSwitchesVideoSending)
{
    OpenCallWindow();
    Connect();
    // The handle that the call window passed to StartVideo for the peer's picture, and so the
    // window that gets the keys below.
    const HWND large = instance_->remote;
    ASSERT_NE(large, nullptr);
    RECT video{};
    GetWindowRect(large, &video);
    pal::InputClick(nullptr, video.left + 20, video.top + 20);  // a click in the video gives it the keys
    ASSERT_TRUE(PumpUntil([&] { return GetFocus() == large; }));
    BOOL full = FALSE;
    // Alt is held down around Enter, since the shortcut depends on the state of the modifier when
    // Enter arrives.
    pal::InputKey(large, VK_MENU, true);
    pal::InputKeyPress(large, VK_RETURN);
    pal::InputKey(large, VK_MENU, false);
    ASSERT_TRUE(PumpUntil([&] { return frame_->IsFullScreen(&full), full != FALSE; })) << "Alt+Enter";
    EXPECT_FALSE(Hidden(u"VideoContainer"));
    // Read again because the video has moved; the old rectangle would put the next click in the
    // wrong place.
    GetWindowRect(large, &video);
    EXPECT_EQ(video.left, 0) << "the video fills the screen";
    pal::InputClick(nullptr, video.left + 20, video.top + 20);
    ASSERT_TRUE(PumpUntil([&] { return GetFocus() == large; }));
    pal::InputKeyPress(large, VK_ESCAPE);
    ASSERT_TRUE(PumpUntil([&] { return frame_->IsFullScreen(&full), full == FALSE; })) << "Esc leaves it";
    pal::InputKey(large, VK_CONTROL, true);
    pal::InputKey(large, VK_MENU, true);
    pal::InputKeyPress(large, VK_RETURN);
    pal::InputKey(large, VK_MENU, false);
    pal::InputKey(large, VK_CONTROL, false);
    // The predicate stays false, so this pumps messages for the whole 200 ms. A toggle that should
    // not happen needs that time to show itself before the state is read.
    PumpUntil([] { return false; }, 200);
    frame_->IsFullScreen(&full);
    EXPECT_FALSE(full) << "nothing while Ctrl is down";

    const POINT more = Centre(u"More");
    pal::InputClick(nullptr, more.x, more.y);
    PumpUntil([] { return false; }, 200);
    ILxElement* moreElement = Find<ILxElement>(u"More", IID_ILxElement);
    RECT r{};
    moreElement->GetScreenRect(&r);
    moreElement->Release();
    // The menu opens under the button with its left edge in line, so 12 pixels in and 8 down lands
    // on the first item.
    pal::InputClick(nullptr, r.left + 12, r.bottom + 8);  // the first item: sending my video
    // The instance reports that the local video is being sent, so choosing the item switches it
    // off, hence the 0.
    ASSERT_TRUE(PumpUntil([&] { return instance_->Count("EnableVideoSend(0)") == 1; }));
}

TEST_F(CallWindow, TheSettingsWindowAppliesOnlyWhatOKConfirms)
{
    OpenCallWindow();
    Connect();
    // Opens the menu under More, picks its second item and waits for the window by its title,
    // HD_Title_AVTuner in the bundle. Returns null if the window does not appear in time.
    auto openSettings = [&] {
        ILxElement* more = Find<ILxElement>(u"More", IID_ILxElement);
        RECT r{};
        more->GetScreenRect(&r);
        more->Release();
        pal::InputClick(nullptr, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        PumpUntil([] { return false; }, 200);
        // One item is taken as 24 pixels high: the first is clicked 8 below the button, the second
        // 32 below it.
        pal::InputClick(nullptr, r.left + 12, r.bottom + 8 + 24);  // the second item
        HWND found = nullptr;
        PumpUntil([&] { return (found = FindWindowW(nullptr, u"音视频设置")) != nullptr; });
        return found;
    };
    HWND tuner = openSettings();
    ASSERT_NE(tuner, nullptr);
    EXPECT_TRUE(IsWindowVisible(tuner));
    RECT t{};
    GetWindowRect(tuner, &t);
    (void)t;
    // Posted rather than sent, so the window closes from the message loop, as it would for a
    // person.
    PostMessageW(tuner, WM_CLOSE, 0, 0);  // closed by its frame: as cancelled
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(tuner); }));
    EXPECT_EQ(instance_->Count("SetVideoPriority"), 0);
    EXPECT_EQ(instance_->Count("SetEC"), 0);

    // Again, with resource saving checked and confirmed: gain and echo cancellation go off.
    tuner = openSettings();
    ASSERT_NE(tuner, nullptr);
    // Takes client coordinates of the settings window and converts them to the screen, so the
    // fixed points below hold wherever the window opens. The short pump lets each click take
    // effect before the next one.
    auto click = [&](int x, int y) {
        POINT p{x, y};
        ClientToScreen(tuner, &p);
        pal::InputClick(nullptr, p.x, p.y);
        PumpUntil([] { return false; }, 100);
    };
    click(30, 137);   // "ResourceSaving"
    click(172, 180);  // "OK"
    // Waits for the click on OK to be carried out; the checks below read what the instance
    // recorded.
    ASSERT_TRUE(PumpUntil([&] { return instance_->Count("SetEC") == 1; }));
    EXPECT_EQ(instance_->priority, 1) << "smoothness first, as the instance's profile was";
    EXPECT_EQ(instance_->Count("SetAGC"), 1);
    EXPECT_EQ(instance_->agc, 0);
    // ecValue starts as false, so this check has meaning only together with the count above, which
    // proves that SetEC was called.
    EXPECT_FALSE(instance_->ecValue);
}

TEST_F(CallWindow, NetStateClicksFlipTheDetailedTooltip)
{
    OpenCallWindow();
    Connect();
    ILxNetState* net = Find<ILxNetState>(u"NetState", IID_ILxNetState);
    auto tooltip = [&] {
        BSTR tip = nullptr;
        net->GetTooltip(&tip);
        return Take(tip);
    };
    const POINT at = Centre(u"NetState");
    // The offsets run 0, 6, 0, 6, 0 and the sixth click is at 6 again, so no two clicks in a row
    // hit the same point and none of them pairs up into a double click.
    for (int i = 0; i < 5; ++i)
        pal::InputClick(nullptr, at.x + (i % 2) * 6, at.y);  // apart in place: single clicks
    PumpUntil([] { return false; }, 100);
    // The plain tooltip from the bundle does not contain this word, so it tells the detailed form
    // from the short one.
    EXPECT_EQ(tooltip().find(u"Lost"), std::u16string::npos) << "five clicks are not enough";
    pal::InputClick(nullptr, at.x + 6, at.y);
    ASSERT_TRUE(PumpUntil([&] { return tooltip().find(u"Lost") != std::u16string::npos; })) << "the sixth flips it";
    net->Release();
}

TEST_F(CallWindow, AfterAnUnsupportedDisplayFormatNoVideoIsShown)
{
    OpenCallWindow();
    IClarivueMgrEvents* window = site_->First<IClarivueMgrEvents>(IID_IClarivueMgrEvents);
    window->OnConnected(kPeer, nullptr);
    EXPECT_EQ(window->OnAVEvent(kPeer + 1, 11, nullptr), S_FALSE) << "another peer";
    // Sent before events 11 and 12, which would otherwise show the two videos; the window has to
    // remember the refusal.
    EXPECT_EQ(window->OnAVEvent(kPeer, 16, nullptr), S_OK);
    window->OnAVEvent(kPeer, 11, nullptr);
    window->OnAVEvent(kPeer, 12, nullptr);
    EXPECT_TRUE(Hidden(u"LargeVideoWin"));
    EXPECT_TRUE(Hidden(u"SmallVideoWin"));
    // An event code the window does not know is answered with S_FALSE, just like an event for
    // another peer, and not with an error.
    EXPECT_EQ(window->OnAVEvent(kPeer, 99, nullptr), S_FALSE);
}

TEST_F(CallWindow, PopOutAndDockBackTellTheHostAndTheChatWindow)
{
    OpenCallWindow();
    EXPECT_EQ(frame_->Popup(TRUE), S_OK);
    // Repeating the current state answers S_FALSE and must not reach the host.
    EXPECT_EQ(frame_->Popup(TRUE), S_FALSE);
    BOOL popped = FALSE;
    frame_->IsPopup(&popped);
    EXPECT_TRUE(popped);
    EXPECT_EQ(frame_->Popup(FALSE), S_OK);
    // Two entries for three calls: 10 for popping out and 11 for docking back. The repeated
    // Popup(TRUE) fired nothing.
    EXPECT_EQ(site_->fired, (std::vector<INT>{10, 11}));
    EXPECT_EQ(frame_->SetSmallMode(TRUE), S_OK);
    EXPECT_EQ(frame_->SetSmallMode(TRUE), S_FALSE);
    // Small mode takes away the toolbar and the user's own small picture.
    EXPECT_TRUE(Hidden(u"BottomToolbarFrame"));
    EXPECT_TRUE(Hidden(u"SmallVideoContainerWin"));
}

TEST_F(CallWindow, TheChatWindowsQuestionsDuringACall)
{
    IChatFrameEvents* chat = nullptr;
    // The loop keeps the listener registered last for this interface, unlike First, which returns
    // the earliest.
    for (IUnknown* l : site_->listeners[IID_IChatFrameEvents]) chat = static_cast<IChatFrameEvents*>(l);
    ASSERT_NE(chat, nullptr);
    // 7 is neither TRUE nor FALSE, so an answer written into it could not go unnoticed.
    BOOL allow = 7;
    EXPECT_EQ(chat->OnQueryClose(kPeer, 0, &allow), S_OK);
    EXPECT_EQ(allow, 7) << "no call window: nothing written";
    OpenCallWindow();
    IZvData* bag = nullptr;
    ZvCreateData(&bag);
    bag->SetInt(u"nChatFrameType", 0);
    bag->SetBool(u"bCloseAfterSend", true);
    // The bag serves as input and output: bCloseAfterSend goes in as true and the window rewrites
    // it in place.
    EXPECT_EQ(chat->OnChatFrameEvent(kPeer, 30, bag), S_OK);
    bool closeAfterSend = true;
    bag->GetBool(u"bCloseAfterSend", &closeAfterSend);
    EXPECT_FALSE(closeAfterSend) << "recorded as off during a call";
    EXPECT_EQ(chat->OnChatFrameEvent(kPeer, 30, nullptr), E_INVALIDARG);
    bag->Release();
    IPanelEvents* panel = site_->First<IPanelEvents>(IID_IPanelEvents);
    IZvData* in = nullptr;
    ZvCreateData(&in);
    in->SetDWord(u"dwUin", kPeer);
    IZvData* out = nullptr;
    ASSERT_EQ(panel->OnQueryTitle(kAVPluginSource, 0, in, &out), S_OK);
    BSTR title = nullptr;
    out->GetString(u"text", &title);
    EXPECT_EQ(Take(title), u"高清视频");
    out->Release();
    EXPECT_EQ(panel->OnQueryTitle(GUID_NULL, 0, in, &out), E_FAIL) << "another source";
    // 20007 had no query result in this test, so the right source alone is not enough to get a
    // title.
    in->SetDWord(u"dwUin", kPeer + 5);
    EXPECT_EQ(panel->OnQueryTitle(kAVPluginSource, 0, in, &out), E_FAIL) << "not negotiated";
    in->Release();
}

// A call of the module's own call instance, whose video the engine loops back in this
// process: both video windows show the camera, the toolbar the call's controls and texts. With
// CLARIVUE_CAPTURE naming a file, the chat window is saved there as PNG.
TEST_F(CallWindow, AConnectedCallShowsBothVideosTheControlsAndTheTexts)
{
    // Set as the camera's colour and later looked for in the captured window, so a match shows
    // that the picture went all the way through to the screen.
    constexpr std::uint32_t kCamera = 0x2E86C1;
    nyro::ProcessEngine().SetPatternColour(kCamera);
    IUnknown* made = CreateClarivueMgr(nullptr);
    // From here on GetService returns this manager in place of the fake one. It must be set before
    // the call window opens so that the window works with the real instance.
    made->QueryInterface(IID_IZvClarivueMgr, reinterpret_cast<void**>(&site_->realManager));
    made->Release();
    IZvVideoInstance* instance = nullptr;
    // Created ahead of the window, which then finds the same instance by its uin. The reference
    // kept here lets the test read the state after the window has closed.
    ASSERT_EQ(site_->realManager->GetOrCreateInstance(kPeer, &instance), S_OK);
    OpenCallWindow();
    IClarivueMgrEvents* window = site_->First<IClarivueMgrEvents>(IID_IClarivueMgrEvents);
    window->OnConnected(kPeer, nullptr);  // what the manager says once the connection is up
    ASSERT_TRUE(PumpUntil([&] { return !Hidden(u"Connected") && LabelText(u"ConnTime") == u"00:02"; }))
        << "the call started and its clock runs";
    EXPECT_EQ(LabelText(u"Connected"), u"高清视频已接通");
    ButtonRef close(frame_, u"Close", IID_ILxButton);
    BSTR text = nullptr;
    close->GetText(&text);
    // During a call the button carries the text of HD_Button_CloseCnn and not that of
    // HD_Button_Close.
    EXPECT_EQ(Take(text), u"挂断");
    const HWND chat = ChatWindow();
    // Reads one pixel of a video from a capture of the whole chat window. Answers 0 if the capture
    // fails or the point lies outside the picture; 0 cannot pass as the camera colour, whose
    // middle channel is 0x86, or 134, away from it.
    auto colourAt = [&](HWND video) {
        RECT r{}, c{};
        GetWindowRect(video, &r);
        GetWindowRect(chat, &c);
        std::vector<DWORD> pixels;
        int width = 0, height = 0;
        if (!pal::CaptureWindow(chat, pixels, width, height)) return DWORD{0};
        // Halfway across and three quarters down, relative to the chat window: a video from 100 to
        // 500 on the screen is sampled at (100 + 1500) / 4 = 400, less the window's top.
        const int x = (r.left + r.right) / 2 - c.left, y = (r.top * 1 + r.bottom * 3) / 4 - c.top;
        return x >= 0 && y >= 0 && x < width && y < height ? pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF : 0;
    };
    // Compares the three colour bytes one by one and allows each to be off by up to 48, so 0x2E
    // (46) matches anything from 0 to 94.
    auto near = [](DWORD a, DWORD b) {
        for (int shift : {0, 8, 16})
            if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 48) return false;
        return true;
    };
    const HWND large = ElementWindow(frame_, u"LargeVideoWin"), small = ElementWindow(frame_, u"SmallVideoWin");
    // Polled because the frames arrive while messages are being handled; on a timeout the two
    // colours found are printed in hex.
    ASSERT_TRUE(PumpUntil([&] { return near(colourAt(large), kCamera) && near(colourAt(small), kCamera); }))
        << std::hex << colourAt(large) << " " << colourAt(small);
    if (const char* file = std::getenv("CLARIVUE_CAPTURE")) {
        std::vector<DWORD> pixels;
        int width = 0, height = 0;
        ASSERT_TRUE(pal::CaptureWindow(chat, pixels, width, height));
        const std::vector<BYTE> png = pal::EncodePng(pixels.data(), width, height);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    frame_->SetRunState(kFrameClosed);
    WORD state = 0;
    instance->GetState(&state);
    EXPECT_EQ(state, kCallClosed) << "closing the window ends the call";
    instance->Release();
    site_->realManager->Release();
    // Sends GetService back to the fake manager, so that TearDown does not reach a pointer whose
    // reference has just been released.
    site_->realManager = nullptr;
}

TEST_F(CallWindow, TheCameraPreviewOfTheUsersOwnUin)
{
    // Needs no call window: the preview has its own sink on the component and goes into the same
    // side panel of the chat.
    IUnknown* sink = nullptr;
    component_->GetSink(&IID_IHDPreviewEvents, 0, 0, &sink);
    auto* preview = static_cast<IHDPreviewEvents*>(sink);
    IUnknown* panel = nullptr;
    ASSERT_EQ(Util::ChatSession::GetSidePanel(kPeer, &panel), S_OK);
    IUnknown* control = nullptr;
    EXPECT_EQ(preview->OnHDPreviewGetControl(nullptr, &control), E_INVALIDARG);
    ASSERT_EQ(preview->OnHDPreviewGetControl(panel, &control), S_OK);
    // This reference outlasts the one in control, so the frame can still be asked for its state
    // after query 3 has closed it.
    IZvClarivueFrame* own = nullptr;
    control->QueryInterface(IID_IZvClarivueFrame, reinterpret_cast<void**>(&own));
    control->Release();
    DWORD uin = 0;
    own->GetUin(&uin);
    EXPECT_EQ(uin, kSelf);
    BOOL small = FALSE;
    own->IsSmallMode(&small);
    EXPECT_TRUE(small);
    IUnknown* second = nullptr;
    EXPECT_EQ(preview->OnHDPreviewGetControl(panel, &second), E_FAIL) << "one preview";
    EXPECT_EQ(preview->OnQuery(0, nullptr), E_INVALIDARG);
    // Query 4 switches the preview to full screen, 3 closes it, and a code such as 9 is reported
    // as not implemented.
    EXPECT_EQ(preview->OnQuery(4, nullptr), S_OK);
    BOOL full = FALSE;
    own->IsFullScreen(&full);
    EXPECT_TRUE(full);
    EXPECT_EQ(preview->OnQuery(9, nullptr), E_NOTIMPL);
    EXPECT_EQ(preview->OnQuery(3, nullptr), S_OK);
    WORD state = 0;
    own->GetRunState(&state);
    EXPECT_EQ(state, kFrameClosed);
    EXPECT_EQ(preview->OnQuery(3, nullptr), E_POINTER) << "the closed preview left the frame manager";
    own->Release();
    panel->Release();
    preview->Release();
}

constexpr IID kNoSuchClass = pal::MakeGuid("0D1E2F30-4150-4617-8899-AABBCCDDEEFF");
// Adds nothing to ILxFrame; it gives the wrapper an interface type of its own to implement.
struct ITestFrame : ILxFrame {};

// A wrapper over a class Lx does not have: it constructs without an inner object.
class Innerless final : public CLxFrameWrapper<ITestFrame, ILxFrame, kNoSuchClass> {
public:
    using CLxFrameWrapper::CLxFrameWrapper;
    HRESULT Create(IUnknown*, IZvData*) override { return E_NOTIMPL; }

private:
    // Offers no further interfaces, so the object has nothing to show beyond what the wrapper
    // handles.
    void* CastToOwn(REFIID) override { return nullptr; }
};

TEST(LxWrappers, AWrapperWithoutItsInnerObjectFailsEveryForwarderButTheCloseSink)
{
    auto* frame = new Innerless(nullptr);
    HWND hwnd = nullptr;
    EXPECT_EQ(frame->GetHWND(&hwnd), E_FAIL);
    EXPECT_EQ(frame->Close(0), E_FAIL);
    EXPECT_EQ(frame->OnFrameNotify(LXE_FRAME_SIZE, nullptr), E_FAIL);
    EXPECT_EQ(frame->Subscribe(LXE_CLICK, nullptr), E_FAIL);
    // The close sink is kept by the wrapper itself, so it works without an inner object: clearing
    // an unset sink answers S_FALSE, setting one answers S_OK.
    EXPECT_EQ(frame->SetCloseSink(nullptr), S_FALSE);
    EXPECT_EQ(frame->SetCloseSink(frame->NonDelegating()), S_OK) << "any sink is taken";
    // The creation reference is held on the non-delegating unknown, so it is given back there.
    frame->NonDelegating()->Release();
}

struct Owner {
    int calls = 0;
    // Returns a code that differs from the delegate's own S_OK, so the test can see whether the
    // answer came from the owner.
    HRESULT OnEvent(DWORD, IUnknown*, IZvData*)
    {
        ++calls;
        return E_UNEXPECTED;
    }
};

TEST(LxWrappers, AnUnboundDelegateAnswersSOkAndCallsNothing)
{
    Owner owner;
    auto* sink = new CLxEventSinkDelegate<Owner>(&owner);
    sink->onEvent = &Owner::OnEvent;
    sink->AddRef();  // the host's reference
    EXPECT_EQ(sink->OnElementEvent(LXE_CLICK, nullptr, nullptr), E_UNEXPECTED);
    // Cuts the link to the owner while the host may still hold the sink. Later events must end in
    // the sink, because the owner could be gone by then.
    sink->Unbind();
    EXPECT_EQ(sink->OnElementEvent(LXE_CLICK, nullptr, nullptr), S_OK);
    EXPECT_EQ(owner.calls, 1);
    sink->Release();
}

TEST(LxWrappers, TheEventMapKeepsOneEntryPerElementAndTheLastHandler)
{
    vemi::testing::TempRoot root;
    Util::Lx::RegisterWispMarkup(u"Test", u"Map.xml",
                                 "<wisp><topwindow id=\"W\" width=\"200\" height=\"100\">"
                                 "<button id=\"B\" x=\"10\" y=\"10\" width=\"80\" height=\"30\" text=\"b\"/>"
                                 "</topwindow></wisp>");
    IUnknown* made = nullptr;
    // The address names the plugin, the markup file and, after the bar, the id of the element to
    // build: the top window W.
    ASSERT_EQ(Util::Lx::RawCreateLxElementByWisp(u"Testwisp:Map.xml|W", &made, nullptr, u"Test", 0), S_OK);
    ILxFrame* frame = nullptr;
    made->QueryInterface(IID_ILxFrame, reinterpret_cast<void**>(&frame));
    made->Release();
    std::vector<int> heard;
    {
        CElementEventMap map;
        EXPECT_EQ(map.BindById(frame, u"B", LXE_BUTTON_CLICK, [&](IZvData*) { return heard.push_back(1), S_OK; }), 1);
        // Binding the same element and event again replaces the handler and still reports one
        // element bound; the later FireEvent is heard as 2 and not as 1, 2.
        EXPECT_EQ(map.BindById(frame, u"B", LXE_BUTTON_CLICK, [&](IZvData*) { return heard.push_back(2), S_OK; }), 1);
        // An id that is not in the window binds nothing, returns 0 and adds no entry, so the count
        // below stays at 1.
        EXPECT_EQ(map.BindById(frame, u"Nothing", LXE_BUTTON_CLICK, [&](IZvData*) { return S_OK; }), 0);
        EXPECT_EQ(map.ElementCount(), 1u);
        ILxEventSource* source = nullptr;
        frame->FindElement(u"B", IID_ILxEventSource, reinterpret_cast<void**>(&source));
        source->FireEvent(LXE_BUTTON_CLICK, nullptr);
        EXPECT_EQ(heard, (std::vector<int>{2}));
        // Removes the whole entry of the element; the event fired next must leave heard unchanged.
        map.Unbind(source);
        source->FireEvent(LXE_BUTTON_CLICK, nullptr);
        EXPECT_EQ(heard, (std::vector<int>{2})) << "unbound";
        EXPECT_EQ(map.ElementCount(), 0u);
        // Bound once more so that the map has a live entry when the window closes. The map must
        // drop it by itself, with no call to Unbind, or it would hold on to an element that is
        // gone.
        map.BindById(frame, u"B", LXE_BUTTON_CLICK, [&](IZvData*) { return heard.push_back(3), S_OK; });
        source->Release();
        frame->Close(0);  // the element goes: the map lets it go
        EXPECT_EQ(map.ElementCount(), 0u);
    }
    frame->Release();
    Util::Lx::RegisterWispMarkup(u"Test", u"Map.xml", "");
}

}  // namespace
