// The call window: one HD call inside the peer's chat window (or the camera preview of the
// user's own uin in small mode). It follows the call's events from the manager, drives the call
// instance's media, owns the toolbar, its menu, timers and keys, and lays out its videos.
#include <algorithm>
#include <memory>
#include <vector>

#include "call_window.h"
#include "clarivue/call.h"
#include "layout.h"
#include "lx_wrap.h"
#include "manager.h"
#include "marrowlib/util.h"
#include "nyrocodec/engine.h"
#include "site.h"
#include "tessel/zvlog.h"
#include "tessel/zvtimer.h"
#include "utility.h"

namespace clarivue {
namespace {

template <class... A>
void LogFrame(int line, int level, LPCWSTR format, const A&... args)
{
    SubmitTraceFormat(u"call_window.cpp", line, u"CZvClarivueFrame", level, u"Clarivue|Frame", format, args...);
}

constexpr UINT_PTR kTimerNetwork = 1, kTimerFullScreenToolbar = 2, kTimerHideToolbar = 3, kTimerSpeech = 4,
                   kTimerClock = 5;
constexpr UINT kToolbarDelay = 5000;
// The small window's frame around its video, so that it stands out from the large one.
constexpr LONG kSmallFrame = 2;

// The report names of the window's user actions.
constexpr WCHAR kActDockBack[] = u"E4502D74-6D86-468C-95D5-17A176227E7E";
constexpr WCHAR kActPoppedOut[] = u"C2402B8C-626A-4DA7-886E-FA9E42F05F92";
constexpr WCHAR kActFullScreenOn[] = u"A1F4F389-6C8E-4125-BF20-CD79E2A73998";
constexpr WCHAR kActFullScreenOff[] = u"5C5C862C-6E5D-4BE4-8C5F-488E76474513";
constexpr WCHAR kActSnapFull[] = u"A6277DB3-D47E-4622-BADF-92D3CAB8F76D";
constexpr WCHAR kActSnap[] = u"FA92DFDD-62CC-4A93-83E7-70E262B41851";
constexpr WCHAR kActShiftFull[] = u"5FED0992-0063-4573-B769-D1D6F61EC79C";
constexpr WCHAR kActShift[] = u"DC44E9CF-52C2-443F-8090-0C6490AB2FB4";
constexpr WCHAR kActHideLocalFull[] = u"CD43A06B-B16B-483E-821F-8C24AD632891";
constexpr WCHAR kActHideLocal[] = u"C1DC2C81-0508-431A-A1C4-3B7723FEF719";

// The host's popup event and its source.
constexpr GUID kPopupEvent = pal::MakeGuid("189EBDF3-9304-4D09-B66A-A4C16F24740C");

struct Bag {
    Bag() { ZvCreateData(&p); }
    ~Bag()
    {
        if (p != nullptr) p->Release();
    }
    Bag(const Bag&) = delete;
    Bag& operator=(const Bag&) = delete;
    IZvData* operator->() const { return p; }
    IZvData* p = nullptr;
};

struct Instance {
    explicit Instance(DWORD uin) { GetCallInstance(uin, &p); }
    ~Instance()
    {
        if (p != nullptr) p->Release();
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    IZvVideoInstance* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
    IZvVideoInstance* p = nullptr;
};

bool BagBool(IZvData* bag, LPCWSTR key, bool fallback)
{
    bool value = fallback;
    if (bag == nullptr || FAILED(bag->GetBool(key, &value))) return fallback;
    return value;
}

DWORD BagDWord(IZvData* bag, LPCWSTR key, DWORD fallback)
{
    DWORD value = fallback;
    if (bag == nullptr || FAILED(bag->GetDWord(key, &value))) return fallback;
    return value;
}

CZvStringW BagString(IZvData* bag, LPCWSTR key)
{
    BSTR text = nullptr;
    if (bag == nullptr || FAILED(bag->GetString(key, &text)) || text == nullptr) return {};
    CZvStringW out(text, static_cast<int>(SysStringLen(text)));
    SysFreeString(text);
    return out;
}

SIZE ScreenSize() { return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

// What a video window shows: the pixels the engine's renderer draws for it, painted into the
// window at its size.
class VideoSurface {
public:
    static constexpr int kWidth = 640, kHeight = 360;
    VideoSurface()
    {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = kWidth;
        info.bmiHeader.biHeight = -kHeight;  // top-down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (bitmap_ != nullptr) surface_ = std::make_unique<nyro::PixelSurface>(static_cast<std::uint32_t*>(bits), kWidth, kHeight);
    }
    ~VideoSurface()
    {
        Unbind();
        if (bitmap_ != nullptr) DeleteObject(bitmap_);
    }
    VideoSurface(const VideoSurface&) = delete;
    VideoSurface& operator=(const VideoSurface&) = delete;

    void Bind(HWND window)
    {
        if (surface_ == nullptr || window == nullptr) return;
        window_ = window;
        nyro::BindSurface(window, surface_.get());
    }
    void Unbind()
    {
        if (window_ != nullptr) nyro::BindSurface(window_, nullptr);
        window_ = nullptr;
    }
    // A repaint when the renderer drew since the last one.
    void Refresh()
    {
        if (window_ == nullptr || surface_ == nullptr || surface_->Frames() == painted_) return;
        InvalidateRect(window_, nullptr, FALSE);
    }
    // Paints the window once frames arrived; false leaves the window's own painting.
    bool Paint(HWND hwnd)
    {
        if (surface_ == nullptr || surface_->Frames() == 0) return false;
        painted_ = surface_->Frames();
        PAINTSTRUCT paint{};
        HDC dc = BeginPaint(hwnd, &paint);
        RECT client{};
        GetClientRect(hwnd, &client);
        HDC memory = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(memory, bitmap_);
        StretchBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, kWidth, kHeight, SRCCOPY);
        SelectObject(memory, old);
        DeleteDC(memory);
        EndPaint(hwnd, &paint);
        return true;
    }

private:
    HBITMAP bitmap_ = nullptr;
    std::unique_ptr<nyro::PixelSurface> surface_;
    HWND window_ = nullptr;
    int painted_ = 0;
};

// One device's state for the volume control: 0 on, 1 off, 2 no device.
int DeviceState(bool present, int on) { return !present ? LX_DEVICE_NONE : on != 0 ? LX_DEVICE_ON : LX_DEVICE_OFF; }

}  // namespace

class CZvClarivueFrame final : public CLxFrameWrapper<IZvClarivueFrame, ILxFrame, IID_ILxFrame> {
public:
    explicit CZvClarivueFrame(IUnknown* outer)
        : CLxFrameWrapper(outer),
          mgrEvents_(new CClarivueMgrEventsSink<CZvClarivueFrame>(this)),
          chatEvents_(new CChatFrameEventsSink<CZvClarivueFrame>(this)),
          videoArea_(new CLxEventSinkDelegate<CZvClarivueFrame>(this)),
          smallContainer_(new CLxEventSinkDelegate<CZvClarivueFrame>(this)),
          smallMask_(new CLxEventSinkDelegate<CZvClarivueFrame>(this)),
          netState_(new CLxEventSinkDelegate<CZvClarivueFrame>(this)),
          tunerClosed_(new CLxCloseSinkDelegate<CZvClarivueFrame>(this)),
          timer_(this, &CZvClarivueFrame::OnFrameTimer)
    {
        mgrEvents_->onClosed = &CZvClarivueFrame::OnMgrClosed;
        mgrEvents_->onConnected = &CZvClarivueFrame::OnMgrConnected;
        mgrEvents_->onCustomCommand = &CZvClarivueFrame::OnMgrCustomCommand;
        mgrEvents_->onAVEvent = &CZvClarivueFrame::OnAVEvent;
        chatEvents_->onChatFrameEvent = &CZvClarivueFrame::OnChatFrameEvent;
        videoArea_->onEvent = &CZvClarivueFrame::OnVideoAreaEvent;
        smallContainer_->onEvent = &CZvClarivueFrame::OnSmallWindowEvent;
        smallMask_->onEvent = &CZvClarivueFrame::OnSmallMaskEvent;
        netState_->onEvent = &CZvClarivueFrame::OnNetStateEvent;
        tunerClosed_->onClosed = &CZvClarivueFrame::OnTunerClosed;
        GetCursorPos(&cursor_);
    }
    ~CZvClarivueFrame() override
    {
        events_.Clear();
        for (auto& hook : hooks_)
            hook.Restore();
        floatHook_.Restore();
        EraseTimers();
        if (tuner_ != nullptr) tuner_->Release();
        for (IUnknown* child : children_)
            child->Release();
        mgrEvents_->Unbind();
        chatEvents_->Unbind();
        videoArea_->Unbind();
        smallContainer_->Unbind();
        smallMask_->Unbind();
        netState_->Unbind();
        tunerClosed_->Unbind();
    }

    // --- the framework's frame, with the window's own creation and close
    HRESULT Create(IUnknown* parent, IZvData* bag) override
    {
        if (FAILED(BuildMarkup(u"ClarivueFrame", parent))) {
            LogFrame(__LINE__, 2, u"CZvClarivueFrame::Create() CreateByWisp Failed dwUin[%lu]", uin_);
            return E_FAIL;
        }
        SetRunState(kFrameConnecting);
        if (CElementRef<ILxVolumeCtrl> volume(inner_, u"Volumn", IID_ILxVolumeCtrl); volume) volume->SetUin(uin_);
        const bool wide = BagBool(bag, u"bWideScreen", false);
        if (wide) {
            if (auto home = Button(inner_, u"GoToHDHome")) home->SetHidden(FALSE);
            tipId_ = WriteChatTip(uin_, 0, 600000, u"HD_Text_RemoteUsingHDCam", u"HD_Text_ClickToKnowMore", kHDHomeLink);
        } else {
            remoteVideo_ = {320, 240};
        }
        ShowBackground(true, true);
        ShowBackground(false, true);
        {
            Bag attributes;
            CZvStringW text;
            text.Format(u"%d", (wide ? 640 : 480) + 8);
            attributes->SetString(u"strMinWidth", text.GetString());
            text.Format(u"%d", 392 + 28);
            attributes->SetString(u"strMinHeight", text.GetString());
            inner_->SetAttributes(attributes.p);
        }
        if (CElementRef<ILxNetState> net(inner_, u"NetState", IID_ILxNetState); net) {
            net->SetLevelRange(0, 5);
            net->SetLevel(5);
        }
        HandElementSink(inner_, u"VideoContainer", videoArea_);
        HandElementSink(inner_, u"LargeVideoWin", videoArea_);
        HandElementSink(inner_, u"SmallVideoContainerWin", smallContainer_);
        HandElementSink(inner_, u"SmallVideoWinMask", smallMask_);
        HandElementSink(inner_, u"NetState", netState_);
        SubclassWindows();
        SetWndZOrder();
        BindEvents();
        SiteRegisterService(IID_IClarivueMgrEvents, IID_IZvClarivueFrame, nullptr, mgrEvents_);
        SiteRegisterService(IID_IChatFrameEvents, IID_IZvClarivueFrame, nullptr, chatEvents_);
        registered_ = true;
        RelayoutClient(false);
        return S_OK;
    }
    HRESULT Close(DWORD code) override
    {
        AddRef();
        Unregister();
        for (auto& hook : hooks_)
            hook.Restore();
        SetRunState(kFrameClosed);
        if (tuner_ != nullptr) children_.push_back(std::exchange(tuner_, nullptr));
        for (IUnknown* child : std::exchange(children_, {})) {
            CloseChild(child);
            child->Release();
        }
        events_.Clear();
        const HRESULT hr = CLxFrameWrapper::Close(code);
        Release();
        return hr;
    }
    // The frame closes under the window (its chat window went): the same clean-up.
    HRESULT OnFrameClosing() override
    {
        smallSurface_.Unbind();
        largeSurface_.Unbind();
        Unregister();
        for (auto& hook : hooks_)
            hook.Restore();
        floatHook_.Restore();
        EraseTimers();
        if (state_ != kFrameClosed) {
            state_ = kFrameClosed;
            Instance instance(uin_);
            if (instance) {
                instance->StopVideo();
                instance->StopAudio();
                instance->Close(0);
            }
        }
        return CLxFrameWrapper::OnFrameClosing();
    }
    HRESULT OnFrameNotify(DWORD code, IZvData* argument) override
    {
        if (code == LXE_FRAME_SIZE && argument != nullptr && !fullScreen_) {
            INT width = 0, height = 0;
            argument->GetInt(u"nWidth", &width);
            argument->GetInt(u"nHeight", &height);
            RECT margins{};
            inner_->GetMargins(&margins);
            const SIZE client{width - margins.left - margins.right, height - margins.top - margins.bottom};
            if (layout::LaysOut(client, smallMode_)) LayoutVideo(client, true);
            if (popup_) {
                Bag bag;
                bag->SetDWord(u"FrameEvt_dwWidth", static_cast<DWORD>(client.cx));
                bag->SetDWord(u"FrameEvt_dwHeight", static_cast<DWORD>(client.cy));
                FireFrameEvent(1, bag.p);
            }
        } else if (code == LXE_FRAME_SYSKEY && argument != nullptr) {
            INT key = 0, flags = 0;
            argument->GetInt(u"nKey", &key);
            argument->GetInt(u"nFlags", &flags);
            OnFrameKey(WM_SYSKEYDOWN, static_cast<WPARAM>(key), static_cast<LPARAM>(flags));
        }
        return CLxFrameWrapper::OnFrameNotify(code, argument);
    }

    // --- own methods
    HRESULT SetUin(DWORD uin) override
    {
        uin_ = uin;
        if (CElementRef<ILxVolumeCtrl> volume(inner_, u"Volumn", IID_ILxVolumeCtrl); volume) volume->SetUin(uin);
        return S_OK;
    }
    HRESULT GetUin(DWORD* uin) override { return Out(uin, uin_); }
    HRESULT SetRunState(WORD state) override
    {
        if (state == state_) return S_OK;
        LogFrame(__LINE__, 2, u"SetRunState(%u -> %u) dwUin[%lu]", state_, state, uin_);
        ShowStateText(state_, false);
        state_ = state;
        if (state == kFrameConnecting) {
            if (auto close = Button(inner_, u"Close")) close->SetText(LoadPluginString(u"HD_Button_CloseCnn").GetString());
            ShowStateText(kFrameConnecting, true);
        } else if (state == kFrameConnected) {
            StartCall();
        } else if (state == kFrameClosed) {
            EndCall();
        }
        return S_OK;
    }
    HRESULT GetRunState(WORD* state) override { return Out(state, state_); }
    HRESULT Popup(BOOL on) override;
    HRESULT IsPopup(BOOL* on) override { return Out(on, static_cast<BOOL>(popup_)); }
    HRESULT FullScreen(BOOL on) override;
    HRESULT IsFullScreen(BOOL* on) override { return Out(on, static_cast<BOOL>(fullScreen_)); }
    HRESULT SetSmallMode(BOOL on) override
    {
        if (smallMode_ == (on != FALSE)) return S_FALSE;
        smallMode_ = on != FALSE;
        if (auto toolbar = Element(inner_, u"BottomToolbarFrame")) toolbar->SetHidden(on);
        Bag face;
        face->SetInt(u"nFace", 0);
        OnHideLocalVideo(face.p);
        return S_OK;
    }
    HRESULT IsSmallMode(BOOL* on) override { return Out(on, static_cast<BOOL>(smallMode_)); }

private:
    template <class T>
    static HRESULT Out(T* out, T value)
    {
        if (out == nullptr) return E_INVALIDARG;
        *out = value;
        return S_OK;
    }
    void* CastToOwn(REFIID iid) override
    {
        return iid == IID_IZvClarivueFrame ? static_cast<IZvClarivueFrame*>(this) : nullptr;
    }

    SIZE LargeVideo() const { return switched_ ? localVideo_ : remoteVideo_; }
    SIZE SmallVideo() const { return switched_ ? remoteVideo_ : localVideo_; }
    // Which window shows the remote video: the large one unless the videos were exchanged.
    bool RemoteIsLarge() const { return !switched_; }

    void Unregister()
    {
        if (!registered_) return;
        registered_ = false;
        SiteUnregisterService(IID_IClarivueMgrEvents, mgrEvents_);
        SiteUnregisterService(IID_IChatFrameEvents, chatEvents_);
    }
    void EraseTimers()
    {
        for (UINT_PTR id = kTimerNetwork; id <= kTimerClock; ++id)
            ZvTimer::EraseTimerCallback(timer_, id);
    }
    static void CloseChild(IUnknown* child)
    {
        ILxMenu* menu = nullptr;
        if (SUCCEEDED(child->QueryInterface(IID_ILxMenu, reinterpret_cast<void**>(&menu)))) {
            menu->Close();
            menu->Release();
            return;
        }
        ILxFrame* frame = nullptr;
        if (SUCCEEDED(child->QueryInterface(IID_ILxFrame, reinterpret_cast<void**>(&frame)))) {
            frame->Close(IDCANCEL);
            frame->Release();
        }
    }
    void ShowStateText(WORD state, bool show)
    {
        LPCWSTR id = state == kFrameConnecting ? u"Connecting" : state == kFrameConnected ? u"Connected" : nullptr;
        if (id == nullptr) return;
        if (auto text = Element(inner_, id)) text->SetHidden(!show);
    }

    // --- the call's media
    void StartCall()
    {
        ShowStateText(kFrameConnecting, true);
        Instance instance(uin_);
        const HWND local = ElementWindow(inner_, u"SmallVideoWin");
        const HWND remote = ElementWindow(inner_, u"LargeVideoWin");
        if (!smallMode_ && instance) {
            instance->StartAudio();
            ReadAudioStates(instance.p, nullptr);
        }
        if (instance && local != nullptr && IsWindow(local) && remote != nullptr && IsWindow(remote)) {
            instance->StartVideo(local, remote);
        } else {
            LogFrame(__LINE__, 2,
                     u"StartVideo skipped: pInst[%d] pLocalWin[%d] pRemoteWin[%d] hLocalWnd[%d,%d] hRemoteWin[%d,%d]",
                     instance ? 1 : 0, local != nullptr ? 1 : 0, remote != nullptr ? 1 : 0, local != nullptr ? 1 : 0,
                     local != nullptr && IsWindow(local) ? 1 : 0, remote != nullptr ? 1 : 0,
                     remote != nullptr && IsWindow(remote) ? 1 : 0);
        }
    }
    // The microphone's and speaker's states into the volume control (bag null) or a bag.
    void ReadAudioStates(IZvVideoInstance* instance, IZvData* bag)
    {
        int mic = 0, speaker = 0, micOn = 0, speakerOn = 0;
        int micState = LX_DEVICE_NONE, speakerState = LX_DEVICE_NONE;
        if (SUCCEEDED(instance->GetAudioDevices(&mic, &speaker)) && SUCCEEDED(instance->GetAudioState(&micOn, &speakerOn))) {
            micState = DeviceState(mic != 0, micOn);
            speakerState = DeviceState(speaker != 0, speakerOn);
        }
        if (bag != nullptr) {
            bag->SetWord(u"wMicState", static_cast<WORD>(micState));
            bag->SetWord(u"wSpkState", static_cast<WORD>(speakerState));
        } else if (CElementRef<ILxVolumeCtrl> volume(inner_, u"Volumn", IID_ILxVolumeCtrl); volume) {
            volume->SetState(LX_VOLUME_MIC, micState);
            volume->SetState(LX_VOLUME_SPEAKER, speakerState);
        }
    }
    void EndCall()
    {
        EraseTimers();
        AddRef();
        {
            Instance instance(uin_);
            if (instance) {
                instance->StopVideo();
                instance->StopAudio();
                instance->Close(0);
            }
        }
        HWND hwnd = nullptr;
        if (inner_ != nullptr && SUCCEEDED(inner_->GetHWND(&hwnd)) && IsWindow(hwnd)) Close(IDCANCEL);
        if (tipId_ != -1) DeleteChatTip(uin_, std::exchange(tipId_, -1));
        Release();
    }

    // --- the manager's events
    HRESULT OnMgrClosed(DWORD uin, LONG, LONG)
    {
        if (uin != uin_) return S_FALSE;
        SetRunState(kFrameClosed);
        return S_OK;
    }
    HRESULT OnMgrConnected(DWORD uin, IZvData*)
    {
        if (uin != uin_) return S_FALSE;
        SetRunState(kFrameConnected);
        return S_OK;
    }
    HRESULT OnMgrCustomCommand(DWORD uin, WORD, DWORD, IZvBuffer* buffer)
    {
        if (uin != uin_) return S_FALSE;
        return buffer == nullptr || buffer->GetSize() == 0 ? E_INVALIDARG : S_OK;
    }
    HRESULT OnAVEvent(DWORD uin, LONG kind, IZvData* bag);
    HRESULT OnCallStarted(IZvData* bag);
    HRESULT OnSnapshotFinished(IZvData* bag);

    // --- the chat window's events
    HRESULT OnChatFrameEvent(DWORD uin, LONG code, IZvData* bag)
    {
        if (bag == nullptr) return E_INVALIDARG;
        if (uin != uin_) return S_FALSE;
        if (code != 12) return S_OK;
        IUnknown* page = nullptr;
        if (FAILED(bag->GetObject(u"pTabPage", IID_IUnknown, reinterpret_cast<void**>(&page))) || page == nullptr)
            return S_OK;
        const bool ours = Util::Data::EqualInterface(page, Identity());
        page->Release();
        if (!ours) return S_OK;
        ReportUiAction(kActDockBack);
        AdjustChatWindow(uin_, TRUE);
        FullScreen(FALSE);
        if (auto popup = Button(inner_, u"PopupMe")) popup->SetPushed(FALSE);
        popup_ = false;
        RelayoutClient(true);
        return S_OK;
    }

    // --- element events
    void BindEvents();
    void OnMoreMenu();
    void OnMenuAvTuner();
    HRESULT OnTunerClosed(IUnknown* frame, DWORD code);
    void OnSnapshot();
    void OnVolumeEvent(DWORD code, IZvData* bag);
    HRESULT OnNetStateEvent(DWORD code, IUnknown*, IZvData*)
    {
        if (code == LXE_CLICK) netClicks_ += 1;
        if (code == LXE_DBLCLICK) netClicks_ += 2;
        if (netClicks_ > 5) {
            netClicks_ = 0;
            netDetail_ = !netDetail_;
            UpdateNetworkState();
        }
        return S_OK;
    }
    HRESULT OnVideoAreaEvent(DWORD code, IUnknown* element, IZvData* bag)
    {
        if (code == LXE_MOUSEMOVE) {
            if (!smallMode_) OnCursorActivity();
            if (bag != nullptr) bag->SetInt(u"nResult", 0);
        } else if (code == LXE_LBUTTONDOWN || code == LXE_LBUTTONUP || code == LXE_RBUTTONUP) {
            ILxWin* win = nullptr;
            if (element != nullptr && SUCCEEDED(element->QueryInterface(IID_ILxWin, reinterpret_cast<void**>(&win)))) {
                win->Activate();
                win->Release();
            }
        } else if (code == LXE_DBLCLICK) {
            ToggleFullScreen();
            if (bag != nullptr) bag->SetInt(u"nResult", 0);
        }
        return S_OK;
    }
    HRESULT OnSmallWindowEvent(DWORD code, IUnknown*, IZvData* bag);
    HRESULT OnSmallMaskEvent(DWORD code, IUnknown*, IZvData* bag)
    {
        if (code != LXE_WIN_MOUSEMOVE || bag == nullptr) return S_OK;
        POINT cursor{};
        GetCursorPos(&cursor);
        RECT r{};
        if (auto mask = Element(inner_, u"SmallVideoWinMask")) mask->GetScreenRect(&r);
        if (!PtInRect(&r, cursor))
            for (LPCWSTR key : {u"nResult", u"nResult2", u"nResult3"})
                bag->SetInt(key, 0);
        return S_OK;
    }
    void ToggleFullScreen()
    {
        FullScreen(!fullScreen_);
        ReportUiAction(fullScreen_ ? kActFullScreenOn : kActFullScreenOff);
    }

    // --- timers and keys
    LRESULT OnFrameTimer(UINT_PTR id);
    void UpdateNetworkState();
    bool OnFrameKey(UINT message, WPARAM key, LPARAM flags);
    void SubclassWindows();

    // --- geometry
    void SetWndZOrder();
    void RelayoutClient(bool notify);
    void LayoutVideo(SIZE client, bool notify);
    void PlaceSmallWindow(const SIZE* size);
    void NotifyVideoWindowSize(bool remote);
    // The small window's video, mask and backgrounds inside its frame.
    void FitSmallVideo(SIZE size)
    {
        for (LPCWSTR id : {u"SmallVideoWin", u"SmallVideoWinMask", u"SmallVideoBackground", u"SmallVideoBackgroundW"})
            if (auto e = Element(inner_, id)) {
                e->SetPosition(kSmallFrame, kSmallFrame);
                e->SetSize(std::max(size.cx - 2 * kSmallFrame, LONG{0}), std::max(size.cy - 2 * kSmallFrame, LONG{0}));
            }
    }
    void OnCursorActivity()
    {
        POINT cursor{};
        GetCursorPos(&cursor);
        if (cursor.x == cursor_.x && cursor.y == cursor_.y) return;
        ShowToolbarTemporarily();
        cursor_ = cursor;
    }
    void ShowToolbarTemporarily()
    {
        ZvTimer::EraseTimerCallback(timer_, kTimerHideToolbar);
        if (!fullScreen_) return;
        ZvTimer::SetTimeout(kToolbarDelay, timer_, kTimerHideToolbar);
        if (auto toolbar = Element(inner_, u"BottomToolbarFrame")) toolbar->SetHidden(FALSE);
    }
    void ShowBackground(bool large, bool show)
    {
        const ElementRef plain = Element(inner_, large ? u"LargeVideoBackground" : u"SmallVideoBackground");
        const ElementRef wide = Element(inner_, large ? u"LargeVideoBackgroundW" : u"SmallVideoBackgroundW");
        const SIZE video = large ? LargeVideo() : SmallVideo();
        const bool narrow = video.cx == 320 && video.cy == 240;
        if (wide) wide->SetHidden(!show || !narrow);
        if (plain) plain->SetHidden(!show || narrow);
    }
    void ShowVideoWindow(bool large, bool shown, bool lock)
    {
        if (shown) ShowBackground(large, false);
        if (ElementRef video = Element(inner_, large ? u"LargeVideoWin" : u"SmallVideoWin")) {
            BOOL hidden = TRUE;
            video->IsHidden(&hidden);
            if (!shown) {
                video->SetHidden(TRUE);
            } else if (!formatUnsupported_ && hidden) {
                CElementRef<ILxWin> win(inner_, large ? u"LargeVideoWin" : u"SmallVideoWin", IID_ILxWin);
                if (lock && win) win->LockUpdate(TRUE);
                video->SetHidden(FALSE);
                if (lock && win) win->LockUpdate(FALSE);
            }
        }
        if (!shown) ShowBackground(large, true);
        if (large)
            if (auto snap = Button(inner_, u"SnapShot")) snap->Enable(shown);
    }
    // The window of the remote (or local) video shown or hidden.
    void ShowVideoOf(bool remote, bool shown, bool lock) { ShowVideoWindow(remote == RemoteIsLarge(), shown, lock); }
    void OnShiftVideo();
    void OnHideLocalVideo(IZvData* bag)
    {
        ReportUiAction(fullScreen_ ? kActHideLocalFull : kActHideLocal);
        if (bag == nullptr) return;
        INT face = 1;
        if (FAILED(bag->GetInt(u"nFace", &face))) return;
        if (auto small = Element(inner_, u"SmallVideoContainerWin")) small->SetHidden(face == 0);
    }
    void RescaleSmallWindow(bool entering);
    void FireFrameEvent(LONG type, IZvData* bag)
    {
        ForEachListener<IFrameListener>(IID_IFrameListener,
                                        [&](IFrameListener* listener) { listener->OnFrameEvent(uin_, type, bag); });
    }
    bool OnFloatingWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
    {
        if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_MAXIMIZE) {
            FullScreen(TRUE);
            *result = 0;
            return true;
        }
        if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) return OnFrameKey(message, wParam, lParam);
        return false;
    }

    DWORD uin_ = 0;
    WORD state_ = kFrameNew;
    SIZE remoteVideo_{1280, 720};
    SIZE localVideo_{1280, 720};
    bool popup_ = false, fullScreen_ = false, smallMode_ = false, switched_ = false, formatUnsupported_ = false;
    RECT smallMargins_{4, 4, 4, 4};
    RECT smallRect_{};
    LONG areaHeight_ = layout::kReferenceAreaHeight;
    LONG referenceHeight_ = layout::kReferenceAreaHeight;
    DWORD startTick_ = 0xFFFFFFFF;
    int netClicks_ = 0;
    bool netDetail_ = false;
    int tipId_ = -1;
    bool registered_ = false;
    IZvAVTunerWin* tuner_ = nullptr;
    std::vector<IUnknown*> children_;  // menus and settings windows, closed with the window
    POINT cursor_{};

    CClarivueMgrEventsSink<CZvClarivueFrame>* mgrEvents_;
    CChatFrameEventsSink<CZvClarivueFrame>* chatEvents_;
    CLxEventSinkDelegate<CZvClarivueFrame>* videoArea_;
    CLxEventSinkDelegate<CZvClarivueFrame>* smallContainer_;
    CLxEventSinkDelegate<CZvClarivueFrame>* smallMask_;
    CLxEventSinkDelegate<CZvClarivueFrame>* netState_;
    CLxCloseSinkDelegate<CZvClarivueFrame>* tunerClosed_;
    CZvTimerCallbackPtr<CZvClarivueFrame> timer_;
    CElementEventMap events_;
    VideoSurface smallSurface_, largeSurface_;
    CSubclassedWindow hooks_[6];  // the video and toolbar windows
    CSubclassedWindow floatHook_;  // the host's floating window while popped out
};

HRESULT CZvClarivueFrame::OnAVEvent(DWORD uin, LONG kind, IZvData* bag)
{
    if (uin != uin_) return S_FALSE;
    switch (kind) {
    case 0:
    case 1: {
        const bool remote = kind == 0;
        if (bag == nullptr) {
            LogFrame(__LINE__, 2, u"CZvClarivueFrame::OnAVEvent(%s) dwUin[%lu] (pExtraData == NULL)",
                     remote ? u"RemoteResChanged" : u"LocalResChanged", uin_);
            return S_OK;
        }
        WORD code = 1;
        if (FAILED(bag->GetWord(remote ? u"AVE_RRC_wResolution" : u"AVE_LRC_wResolution", &code))) code = 1;
        const auto [cx, cy] = ResolutionName(code);
        if (remote) {
            remoteVideo_ = {cx, cy};
            LogFrame(__LINE__, 2, u"CZvClarivueFrame::OnAVEvent(RemoteResChanged) dwUin[%lu] size[%lux%lu]", uin_,
                     static_cast<DWORD>(cx), static_cast<DWORD>(cy));
        } else {
            localVideo_ = {cx, cy};
            LogFrame(__LINE__, 2, u"CZvClarivueFrame::OnAVEvent(LocalResChanged) dwUin[%lu] wResolution[%u] size[%lux%lu]",
                     uin_, code, static_cast<DWORD>(cx), static_cast<DWORD>(cy));
            bool show = false;
            if (!IsInvalidResolution(code)) {
                Instance instance(uin_);
                int send = 1, recv = 1, local = 1, remoteOn = 1;
                if (instance) {
                    instance->GetVideoSendFlags(&send, &recv);
                    instance->GetVideoState(&local, &remoteOn);
                }
                show = instance && send != 0 && local != 0;
            }
            ShowVideoOf(false, show, true);
        }
        // The changed video in the small window: the small window takes its default size.
        if (remote != RemoteIsLarge()) {
            const SIZE size = layout::Scale(layout::kSmallDefault, areaHeight_, referenceHeight_);
            PlaceSmallWindow(&size);
        }
        RelayoutClient(true);
        return S_OK;
    }
    case 4: return OnCallStarted(bag);
    case 6: return OnSnapshotFinished(bag);
    case 8:
        ShowVideoOf(true, false, false);
        LogFrame(__LINE__, 3, u"OnAVEvent(%lu, AVE_RemoteVideoStopped) m_bIsVideoSwitched[%d]", uin_, switched_ ? 1 : 0);
        return S_OK;
    case 9:
        ShowVideoOf(false, false, false);
        LogFrame(__LINE__, 3, u"OnAVEvent(%lu, AVE_LocalVideoStopped) m_bIsVideoSwitched[%d]", uin_, switched_ ? 1 : 0);
        return S_OK;
    case 11:
        ShowVideoOf(true, true, false);
        LogFrame(__LINE__, 3, u"OnAVEvent(%lu, AVE_FirstRemoteFrameRecved) m_bIsVideoSwitched[%d]", uin_,
                 switched_ ? 1 : 0);
        return S_OK;
    case 12: ShowVideoOf(false, true, true); return S_OK;
    case 16:
        LogFrame(__LINE__, 3, u"OnAVEvent(%lu, AVE_ERROR_DISPLAYFORMAT_NOTSUPP)", uin_);
        formatUnsupported_ = true;
        return S_OK;
    default: return S_FALSE;
    }
}

HRESULT CZvClarivueFrame::OnCallStarted(IZvData* bag)
{
    if (state_ == kFrameClosed) return S_OK;
    ShowStateText(kFrameConnecting, false);
    ShowStateText(kFrameConnected, true);
    if (auto close = Button(inner_, u"Close")) close->SetText(LoadPluginString(u"HD_Button_CloseCnn").GetString());
    startTick_ = GetTickCount();
    if (!smallMode_) {
        ZvTimer::SetInterval(2000, timer_, kTimerNetwork);
        ZvTimer::SetInterval(250, timer_, kTimerSpeech);
        ZvTimer::SetInterval(1000, timer_, kTimerClock);
    }
    NotifyVideoWindowSize(true);
    if (bag != nullptr &&
        BagDWord(bag, u"AVE_SVF_dwVideoDevId", 0xFFFFFFFF) >= BagDWord(bag, u"AVE_SVF_dwVideoDevCount", 0))
        WriteChatTip(uin_, 2, 5000, u"HD_Text_NoVideoDevice", nullptr, GUID_NULL);
    return S_OK;
}

HRESULT CZvClarivueFrame::OnSnapshotFinished(IZvData* bag)
{
    const bool ok = BagBool(bag, u"AVE_SSF_bOk", false);
    const CZvStringW file = BagString(bag, u"AVE_SSF_bsFile");
    if (!ok || file.IsEmpty()) {
        LogFrame(__LINE__, 2, u"OnAVEvtSnapShotFin: bOk[%d] bsFile[%s]", ok ? 1 : 0, file);
        return E_FAIL;
    }
    IAVSettingsService* service = nullptr;
    if (!SiteGetServiceFor(IID_IAVSettingsService, &service)) return E_FAIL;
    const CZvStringW path = CZvStringW(u"OSRoot:") + file;
    const HRESULT hr = service->OnSnapshotTaken(uin_, path.GetString());
    service->Release();
    return hr;
}

void CZvClarivueFrame::BindEvents()
{
    events_.BindById(inner_, u"Close", LXE_BUTTON_CLICK, [this](IZvData*) { return SetRunState(kFrameClosed); });
    events_.BindById(inner_, u"PopupMe", LXE_TOGGLE_CHANGED, [this](IZvData*) {
        if (popup_ && fullScreen_) FullScreen(FALSE);
        Popup(!popup_);
        if (popup_) ReportUiAction(kActPoppedOut);
        return S_OK;
    });
    events_.BindById(inner_, u"ShiftVideoScreen", LXE_BUTTON_CLICK, [this](IZvData*) {
        OnShiftVideo();
        return S_OK;
    });
    events_.BindById(inner_, u"HideLocalVideo", LXE_TOGGLE_CHANGED, [this](IZvData* bag) {
        // The toggle's state is the face to show: pushed hides the local video.
        if (bag != nullptr && !bag->HasKey(u"nFace")) {
            bool pushed = false;
            bag->GetBool(u"bPushed", &pushed);
            bag->SetInt(u"nFace", pushed ? 0 : 1);
        }
        OnHideLocalVideo(bag);
        return S_OK;
    });
    events_.BindById(inner_, u"FullScreen", LXE_TOGGLE_CHANGED, [this](IZvData*) {
        ToggleFullScreen();
        return S_OK;
    });
    events_.BindById(inner_, u"SnapShot", LXE_BUTTON_CLICK, [this](IZvData*) {
        OnSnapshot();
        return S_OK;
    });
    events_.BindById(inner_, u"GoToHDHome", LXE_BUTTON_CLICK, [](IZvData*) {
        return Util::URL::OpenUrlInIM(LoadPluginString(u"HDURL_OFFICIAL_PORTCALL").GetString(), 1, u"");
    });
    for (DWORD code : {LXE_VOLUME_READ, LXE_VOLUME_READ_STATE, LXE_VOLUME_WRITE, LXE_VOLUME_WRITE_STATE})
        events_.BindFullById(inner_, u"Volumn", code, [this](DWORD c, IUnknown*, IZvData* bag) {
            OnVolumeEvent(c, bag);
            return S_OK;
        });
    events_.BindById(inner_, u"More", LXE_BUTTON_CLICK, [this](IZvData*) {
        OnMoreMenu();
        return S_OK;
    });
}

void CZvClarivueFrame::OnVolumeEvent(DWORD code, IZvData* bag)
{
    if (bag == nullptr || BagDWord(bag, u"dwUin", 0) != uin_) return;
    Instance instance(uin_);
    if (!instance) return;
    if (code == LXE_VOLUME_READ) {
        DWORD mic = 0, speaker = 0;
        instance->GetVolumes(&mic, &speaker);
        bag->SetDWord(u"dwMicVol", mic);
        bag->SetDWord(u"dwSpkVol", speaker);
    } else if (code == LXE_VOLUME_READ_STATE) {
        ReadAudioStates(instance.p, bag);
        int agc = 0;
        instance->GetAGC(&agc);
        bag->SetBool(u"bAGC", agc != 0);
    } else if (code == LXE_VOLUME_WRITE) {
        DWORD value = 0;
        if (SUCCEEDED(bag->GetDWord(u"dwMicVol", &value))) instance->SetMicVolume(value);
        if (SUCCEEDED(bag->GetDWord(u"dwSpkVol", &value))) instance->SetSpeakerVolume(value);
    } else if (code == LXE_VOLUME_WRITE_STATE) {
        WORD state = 0;
        if (SUCCEEDED(bag->GetWord(u"wMicState", &state))) instance->EnableMic(state == 0);
        if (SUCCEEDED(bag->GetWord(u"wSpkState", &state))) instance->EnableSpeaker(state == 0);
    }
}

void CZvClarivueFrame::OnSnapshot()
{
    Instance instance(uin_);
    if (instance) instance->Snapshot(!switched_);
    ReportUiAction(fullScreen_ ? kActSnapFull : kActSnap);
}

void CZvClarivueFrame::OnMoreMenu()
{
    ILxMenu* menu = nullptr;
    if (!SiteCreateObject(kPopupMenuObject, kPopupMenuObject, reinterpret_cast<void**>(&menu)) || menu == nullptr) return;
    menu->SetParent(static_cast<IZvClarivueFrame*>(this));
    int send = 0, recv = 0;
    bool sendKnown = false, sending = false;
    {
        Instance instance(uin_);
        if (instance) {
            sendKnown = SUCCEEDED(instance->GetVideoSendFlags(&send, &recv));
            sending = instance->IsLocalVideoSending() == S_OK;
        }
    }
    events_.AddMenuItem(menu, LoadPluginString(u"HD_Menu_VideoSend").GetString(),
                        [this, send](IZvData*) {
                            Instance instance(uin_);
                            if (instance) instance->EnableVideoSend(send == 0);
                            return S_OK;
                        },
                        send != 0, sendKnown && sending);
    events_.AddMenuItem(menu, LoadPluginString(u"HD_Menu_AVTuner").GetString(),
                        [this](IZvData*) {
                            OnMenuAvTuner();
                            return S_OK;
                        },
                        false, true);
    RECT more{};
    if (auto element = Element(inner_, u"More")) element->GetScreenRect(&more);
    menu->ShowAt({more.left, more.bottom});
    children_.push_back(menu);
}

void CZvClarivueFrame::OnMenuAvTuner()
{
    if (tuner_ != nullptr) {
        tuner_->Show(SW_SHOW);
        tuner_->BringToFront();
        return;
    }
    Bag settings;
    {
        Instance instance(uin_);
        int agc = 0, ec = 1, profile = 0;
        const bool agcRead = instance && SUCCEEDED(instance->GetAGC(&agc));
        const bool ecRead = instance && SUCCEEDED(instance->GetEC(&ec));
        if (!agcRead) agc = 0;
        if (!ecRead) ec = 1;
        settings->SetBool(u"bCheckAGC", agc != 0);
        settings->SetBool(u"bEnableResourceSaving", agcRead || ecRead);
        if (agc != 0 || ec != 0) {
            settings->SetBool(u"bCheckResourceSaving", false);
            settings->SetBool(u"bEnableAGC", agcRead);
        } else {
            settings->SetBool(u"bCheckResourceSaving", true);
            settings->SetBool(u"bEnableAGC", false);
        }
        if (instance) instance->GetCurProfile(&profile);
        settings->SetDWord(u"dwVideoPriority", static_cast<DWORD>(profile));
    }
    ILxWindow* chat = ChatSessionMainWindow(uin_);
    IZvAVTunerWin* tuner = nullptr;
    if (!SiteCreateObject(IID_IZvAVTunerWin, IID_IZvAVTunerWin, reinterpret_cast<void**>(&tuner)) || tuner == nullptr ||
        FAILED(tuner->Create(chat, settings.p))) {
        LogFrame(__LINE__, 2, u"OnMenuAvTuner() IZvAVTunerWin Failed");
        if (tuner != nullptr) tuner->Release();
        if (chat != nullptr) chat->Release();
        return;
    }
    tuner->SetCloseSink(static_cast<ILxCloseSink*>(tunerClosed_));
    tuner->Show(SW_SHOW);
    tuner_ = tuner;
    HWND chatWindow = nullptr;
    if (chat != nullptr && SUCCEEDED(chat->GetHWND(&chatWindow))) tuner->PlaceOver(chatWindow, TRUE);
    if (chat != nullptr) chat->Release();
}

HRESULT CZvClarivueFrame::OnTunerClosed(IUnknown*, DWORD)
{
    if (tuner_ == nullptr) return E_UNEXPECTED;
    IZvAVTunerWin* tuner = std::exchange(tuner_, nullptr);
    IZvData* result = nullptr;
    tuner->GetSettings(&result);
    tuner->Release();
    if (result == nullptr) return E_ABORT;
    const DWORD priority = BagDWord(result, u"dwVideoPriority", 0);
    const bool enableAgc = BagBool(result, u"bEnableAGC", true);
    const bool checkAgc = BagBool(result, u"bCheckAGC", false);
    const bool enableSaving = BagBool(result, u"bEnableResourceSaving", true);
    const bool checkSaving = BagBool(result, u"bCheckResourceSaving", false);
    result->Release();
    bool gainEnabled = enableAgc, gainOn = checkAgc, ecOn = true;
    if (enableSaving) {
        gainEnabled = enableAgc || checkSaving;
        gainOn = checkAgc && !checkSaving;
        ecOn = !checkSaving;
    }
    Instance instance(uin_);
    if (!instance) return E_FAIL;
    instance->SetVideoPriority(static_cast<int>(priority));
    if (gainEnabled) instance->SetAGC(gainOn);
    instance->SetEC(ecOn);
    return S_OK;
}

LRESULT CZvClarivueFrame::OnFrameTimer(UINT_PTR id)
{
    switch (id) {
    case kTimerNetwork: UpdateNetworkState(); break;
    case kTimerFullScreenToolbar:
        ZvTimer::EraseTimerCallback(timer_, kTimerFullScreenToolbar);
        GetCursorPos(&cursor_);
        ShowToolbarTemporarily();
        break;
    case kTimerHideToolbar: {
        ZvTimer::EraseTimerCallback(timer_, kTimerHideToolbar);
        GetCursorPos(&cursor_);
        ElementRef toolbar = Element(inner_, u"BottomToolbarFrame");
        if (!toolbar) break;
        RECT r{};
        toolbar->GetScreenRect(&r);
        CElementRef<ILxVolumeCtrl> volume(inner_, u"Volumn", IID_ILxVolumeCtrl);
        if (!PtInRect(&r, cursor_) && (!volume || volume->HitTest(cursor_) != S_OK)) toolbar->SetHidden(TRUE);
        break;
    }
    case kTimerSpeech: {
        smallSurface_.Refresh();
        largeSurface_.Refresh();
        Instance instance(uin_);
        DWORD in = 0, out = 0;
        if (!instance || FAILED(instance->GetSpeechLevels(&in, &out))) break;
        if (CElementRef<ILxVolumeCtrl> volume(inner_, u"Volumn", IID_ILxVolumeCtrl); volume) {
            volume->SetLevel(LX_VOLUME_MIC, static_cast<int>(in));
            volume->SetLevel(LX_VOLUME_SPEAKER, static_cast<int>(out));
        }
        break;
    }
    case kTimerClock: {
        const layout::Elapsed e = layout::ConnectionTime(GetTickCount(), startTick_);
        CZvStringW hours, minutes, seconds;
        hours.Format(u"%lu", e.hours);
        minutes.Format(u"%02lu", e.minutes);
        seconds.Format(u"%02lu", e.seconds);
        const CZvStringW text =
            FillTemplate(LoadPluginString(e.hours > 0 ? u"HD_Static_ConnTimeFmt" : u"HD_Static_ConnTimeFmt0"),
                         {{u"HOUR", hours}, {u"MIN", minutes}, {u"SEC", seconds}});
        if (!text.IsEmpty())
            if (CElementRef<ILxLabel> label(inner_, u"ConnTime", IID_ILxLabel); label) label->SetText(text.GetString());
        break;
    }
    default: break;
    }
    return 0;
}

void CZvClarivueFrame::UpdateNetworkState()
{
    Instance instance(uin_);
    if (!instance) return;
    IZvData* stats = nullptr;
    int local = 1, remote = 1;
    instance->GetStatistics(&stats);
    instance->GetVideoState(&local, &remote);
    const int level = NetworkLevel(stats, local != 0, remote != 0);
    const CZvStringW tooltip = BuildStatsTooltip(stats, netDetail_);
    if (stats != nullptr) stats->Release();
    if (CElementRef<ILxNetState> net(inner_, u"NetState", IID_ILxNetState); net) {
        net->SetLevel(level);
        net->SetTooltip(tooltip.GetString());
    }
}

bool CZvClarivueFrame::OnFrameKey(UINT message, WPARAM key, LPARAM flags)
{
    if (message != WM_KEYDOWN && message != WM_SYSKEYDOWN) return false;
    if ((flags & (1 << 30)) != 0) return false;  // repeated by the keyboard
    if (GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_SHIFT) < 0) return false;
    const bool alt = message == WM_SYSKEYDOWN;
    if (!alt && key == VK_ESCAPE && fullScreen_) {
        FullScreen(FALSE);
        return true;
    }
    if (alt && key == VK_RETURN) {
        FullScreen(!fullScreen_);
        return true;
    }
    if (alt && key == VK_F4) {
        if (fullScreen_) {
            FullScreen(FALSE);
        } else if (inner_ != nullptr) {
            ILxWindow* top = nullptr;
            if (SUCCEEDED(inner_->GetTopWindow(&top)) && top != nullptr) {
                top->Close(IDCANCEL);
                top->Release();
            }
        }
        return true;
    }
    return false;
}

void CZvClarivueFrame::SubclassWindows()
{
    smallSurface_.Bind(ElementWindow(inner_, u"SmallVideoWin"));
    largeSurface_.Bind(ElementWindow(inner_, u"LargeVideoWin"));
    const LPCWSTR ids[] = {u"SmallVideoWin", u"LargeVideoWin", u"ClarivueWin", u"BottomToolbarFrame",
                           u"VideoContainer", u"SmallVideoContainerWin"};
    for (std::size_t i = 0; i < std::size(ids); ++i) {
        const bool small = i == 0;
        hooks_[i].Subclass(inner_, ids[i], [this, small, i](HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
            if (small && message == WM_NCHITTEST) {
                *result = HTTRANSPARENT;
                return true;
            }
            if (message == WM_PAINT && i < 2 && (i == 0 ? smallSurface_ : largeSurface_).Paint(hooks_[i].Window())) {
                *result = 0;
                return true;
            }
            if ((message == WM_KEYDOWN || message == WM_SYSKEYDOWN) && OnFrameKey(message, wParam, lParam)) {
                *result = 0;
                return true;
            }
            return false;
        });
    }
}

void CZvClarivueFrame::SetWndZOrder()
{
    const LPCWSTR ids[] = {u"BottomToolbarFrame", u"SmallVideoWin", u"SmallVideoContainerWin", u"LargeVideoWin",
                           u"VideoContainer", u"ClarivueWin"};
    HWND windows[std::size(ids)] = {};
    for (std::size_t i = 0; i < std::size(ids); ++i) {
        CElementRef<ILxWin> win(inner_, ids[i], IID_ILxWin);
        if (!win) {
            LogFrame(__LINE__, 2, u"CZvClarivueFrame::SetWndZOrder(): Failed to get ILxWin object");
            return;
        }
        if (FAILED(win->GetHWND(&windows[i])) || !IsWindow(windows[i])) {
            LogFrame(__LINE__, 2, u"CZvClarivueFrame::SetWndZOrder(): Failed to get HWND");
            return;
        }
    }
    HWND after = HWND_TOPMOST;
    for (HWND hwnd : windows) {
        const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
        const LONG_PTR clip = WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
        if ((style & clip) != clip) {
            SetWindowLongPtrW(hwnd, GWL_STYLE, style | clip);
            SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        }
        SetWindowPos(hwnd, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        after = hwnd;
    }
}

void CZvClarivueFrame::RelayoutClient(bool notify)
{
    if (inner_ == nullptr) return;
    SIZE client = ScreenSize();
    if (!fullScreen_) {
        SIZE frame{};
        RECT margins{};
        inner_->GetSize(&frame);
        inner_->GetMargins(&margins);
        client = layout::ClientOfFrame(frame, margins, layout::IsNormalMode(fullScreen_, smallMode_, popup_));
    }
    LayoutVideo(client, notify);
}

void CZvClarivueFrame::LayoutVideo(SIZE client, bool notify)
{
    ElementRef clarivue = Element(inner_, u"ClarivueWin"), container = Element(inner_, u"VideoContainer"),
               large = Element(inner_, u"LargeVideoWin"), toolbar = Element(inner_, u"BottomToolbarFrame");
    if (!clarivue || !container || !large || !toolbar) return;
    SIZE toolbarSize{};
    RECT toolbarMargins{};
    toolbar->GetSize(&toolbarSize);
    toolbar->GetMargins(&toolbarMargins);
    const layout::VideoArea area = layout::LayoutVideo(
        {client, toolbarSize.cy + toolbarMargins.top + toolbarMargins.bottom, fullScreen_,
         smallMode_, popup_, LargeVideo()});
    toolbar->SetSize(area.toolbar.cx, toolbarSize.cy);
    // In full screen the video takes the whole screen and the toolbar lies over its foot (the
    // small window keeps clear of it); below the video it would be off the screen.
    toolbar->SetPosition(0, fullScreen_ ? area.container.cy - toolbarSize.cy : area.container.cy + toolbarMargins.top);
    if (area.sizeFrame) {
        clarivue->SetSize(area.clarivueWin.cx, area.clarivueWin.cy);
        if (auto round = Element(inner_, u"RoundFrame")) round->SetSize(area.roundFrame.cx, area.roundFrame.cy);
    }
    container->SetSize(area.container.cx, area.container.cy);
    large->SetSize(area.largeVideo.cx, area.largeVideo.cy);
    // Centred in the video area: the bars beside a video of another shape stay even.
    large->SetPosition((area.container.cx - area.largeVideo.cx) / 2, (area.container.cy - area.largeVideo.cy) / 2);
    PlaceSmallWindow(nullptr);
    if (notify) NotifyVideoWindowSize(true);
}

void CZvClarivueFrame::PlaceSmallWindow(const SIZE* requested)
{
    ElementRef small = Element(inner_, u"SmallVideoContainerWin"), container = Element(inner_, u"VideoContainer");
    if (!small || !container) return;
    SIZE area{}, current{};
    container->GetSize(&area);
    small->GetSize(&current);
    const SIZE size = layout::FitToAspect(requested != nullptr ? *requested : current, SmallVideo());
    LONG toolbarHeight = 0;
    if (fullScreen_)
        if (auto toolbar = Element(inner_, u"BottomToolbarFrame")) {
            SIZE t{};
            toolbar->GetSize(&t);
            toolbarHeight = t.cy;
        }
    const POINT at = layout::PlaceSmallWindow(area, size, &smallMargins_, toolbarHeight);
    small->SetPosition(at.x, at.y);
    if (size.cx != current.cx || size.cy != current.cy) {
        small->SetSize(size.cx, size.cy);
        FitSmallVideo(size);
        NotifyVideoWindowSize(RemoteIsLarge() ? false : true);
    }
}

void CZvClarivueFrame::NotifyVideoWindowSize(bool remote)
{
    const bool large = remote == RemoteIsLarge();
    ElementRef video = Element(inner_, large ? u"LargeVideoWin" : u"SmallVideoWin");
    Instance instance(uin_);
    if (!video || !instance) return;
    SIZE size{};
    video->GetSize(&size);
    instance->NotifyWinSizeChanged(size.cx, size.cy, remote);
}

HRESULT CZvClarivueFrame::OnSmallWindowEvent(DWORD code, IUnknown*, IZvData* bag)
{
    const bool smallShowsRemote = !RemoteIsLarge();
    if (code == LXE_WIN_MOUSEMOVE) {
        if (auto video = Element(inner_, u"SmallVideoWin")) video->GetScreenRect(&smallRect_);
        OnCursorActivity();
    } else if (code == LXE_WIN_SIZING && bag != nullptr) {
        INT edge = 0;
        RECT proposed{};
        bag->GetInt(u"nEdge", &edge);
        bag->GetInt(u"nLeft", reinterpret_cast<INT*>(&proposed.left));
        bag->GetInt(u"nTop", reinterpret_cast<INT*>(&proposed.top));
        bag->GetInt(u"nRight", reinterpret_cast<INT*>(&proposed.right));
        bag->GetInt(u"nBottom", reinterpret_cast<INT*>(&proposed.bottom));
        RECT container{};
        if (auto area = Element(inner_, u"VideoContainer")) area->GetScreenRect(&container);
        POINT cursor{};
        GetCursorPos(&cursor);
        const RECT r = layout::ResizeSmallWindow(
            {proposed, edge, cursor, smallRect_, container, SmallVideo(), areaHeight_, referenceHeight_});
        bag->SetInt(u"nLeft", r.left);
        bag->SetInt(u"nTop", r.top);
        bag->SetInt(u"nRight", r.right);
        bag->SetInt(u"nBottom", r.bottom);
        NotifyVideoWindowSize(smallShowsRemote);
    } else if (code == LXE_WIN_SIZED) {
        ElementRef small = Element(inner_, u"SmallVideoContainerWin");
        if (small) {
            SIZE size{};
            small->GetSize(&size);
            FitSmallVideo(size);
        }
        NotifyVideoWindowSize(smallShowsRemote);
    } else if (code == LXE_WIN_MOVING && bag != nullptr) {
        RECT proposed{}, container{};
        bag->GetInt(u"nLeft", reinterpret_cast<INT*>(&proposed.left));
        bag->GetInt(u"nTop", reinterpret_cast<INT*>(&proposed.top));
        bag->GetInt(u"nRight", reinterpret_cast<INT*>(&proposed.right));
        bag->GetInt(u"nBottom", reinterpret_cast<INT*>(&proposed.bottom));
        if (auto area = Element(inner_, u"VideoContainer")) area->GetScreenRect(&container);
        const RECT r = layout::KeepInside(proposed, container);
        bag->SetInt(u"nLeft", r.left);
        bag->SetInt(u"nTop", r.top);
        bag->SetInt(u"nRight", r.right);
        bag->SetInt(u"nBottom", r.bottom);
        smallMargins_ = {r.left - container.left, r.top - container.top, container.right - r.right,
                         container.bottom - r.bottom};
        if (auto small = Element(inner_, u"SmallVideoContainerWin")) small->Update(FALSE);
    }
    return S_OK;
}

void CZvClarivueFrame::OnShiftVideo()
{
    ReportUiAction(fullScreen_ ? kActShiftFull : kActShift);
    Instance instance(uin_);
    if (!instance) return;
    ShowVideoWindow(true, false, false);
    ShowVideoWindow(false, false, false);
    const HWND large = ElementWindow(inner_, u"LargeVideoWin"), small = ElementWindow(inner_, u"SmallVideoWin");
    if (large != nullptr && IsWindow(large) && small != nullptr && IsWindow(small)) {
        instance->SetVideoHWND(large, !switched_);
        instance->SetVideoHWND(small, switched_);
    }
    switched_ = !switched_;
    const SIZE size = layout::Scale(layout::kSmallDefault, areaHeight_, referenceHeight_);
    PlaceSmallWindow(&size);
    RelayoutClient(true);
    int send = 1, recv = 1, local = 1, remote = 1;
    instance->GetVideoSendFlags(&send, &recv);
    instance->GetVideoState(&local, &remote);
    ShowVideoOf(false, send != 0 && local != 0, false);
    ShowVideoOf(true, recv != 0 && remote != 0, false);
}

void CZvClarivueFrame::RescaleSmallWindow(bool entering)
{
    ElementRef small = Element(inner_, u"SmallVideoContainerWin");
    if (!small) return;
    SIZE size{};
    small->GetSize(&size);
    const layout::Rescaled r = layout::RescaleForFullScreen(size, entering, ScreenSize(), areaHeight_, referenceHeight_);
    areaHeight_ = r.currentHeight;
    PlaceSmallWindow(&r.size);
}

HRESULT CZvClarivueFrame::FullScreen(BOOL onFlag)
{
    const bool on = onFlag != FALSE;
    if (auto button = Button(inner_, u"FullScreen")) button->SetPushed(on);
    if (auto popup = Button(inner_, u"PopupMe")) popup->SetHidden(on);
    if (auto toolbar = Element(inner_, u"BottomToolbarFrame")) toolbar->SetHidden(smallMode_);
    if (fullScreen_ == on) return S_FALSE;
    fullScreen_ = on;
    ElementRef container = Element(inner_, u"VideoContainer");
    if (container) container->SetHidden(TRUE);
    const HWND window = ElementWindow(inner_, u"ClarivueWin");
    if (window != nullptr && IsWindow(window)) {
        const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
        const LONG_PTR exStyle = GetWindowLongPtrW(window, GWL_EXSTYLE);
        if (on) {
            SetWindowLongPtrW(window, GWL_STYLE, (style & 0x39FFFFFF) | static_cast<LONG_PTR>(0x86000000u));
            SetWindowLongPtrW(window, GWL_EXSTYLE, exStyle | WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
            SetParent(window, nullptr);
            const SIZE screen = ScreenSize();
            SetWindowPos(window, HWND_TOPMOST, 0, 0, screen.cx, screen.cy, SWP_SHOWWINDOW);
        } else {
            SetWindowLongPtrW(window, GWL_STYLE, (style & 0x3FFFFFFF) | WS_CHILD);
            SetWindowLongPtrW(window, GWL_EXSTYLE, exStyle & ~static_cast<LONG_PTR>(WS_EX_TOOLWINDOW | WS_EX_TOPMOST));
            HWND own = nullptr;
            if (SUCCEEDED(inner_->GetHWND(&own)) && IsWindow(own)) SetParent(window, own);
            // Back where its element lies inside the frame (its margins), not at the corner.
            POINT at{};
            if (ElementRef clarivue = Element(inner_, u"ClarivueWin")) clarivue->GetPosition(&at);
            SetWindowPos(window, HWND_TOP, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
            RescaleSmallWindow(false);
        }
    }
    RelayoutClient(true);
    if (on) RescaleSmallWindow(true);
    if (container) container->SetHidden(FALSE);
    // The keys (Esc among them) reach the call's key handling from the video at once, not only
    // after a click into it: the click that got here went to a button.
    if (on)
        if (const HWND large = ElementWindow(inner_, u"LargeVideoWin"); large != nullptr && IsWindow(large))
            SetFocus(large);
    if (popup_) {
        ILxWindow* top = nullptr;
        if (SUCCEEDED(inner_->GetTopWindow(&top)) && top != nullptr) {
            top->SetTopMost(!on);
            top->Release();
        }
    }
    ZvTimer::EraseTimerCallback(timer_, kTimerFullScreenToolbar);
    ZvTimer::EraseTimerCallback(timer_, kTimerHideToolbar);
    if (on && !smallMode_) ZvTimer::SetTimeout(kToolbarDelay, timer_, kTimerFullScreenToolbar);
    Bag bag;
    bag->SetBool(u"FrameEvt_bIsFullScreen", on);
    FireFrameEvent(3, bag.p);
    if (!on) {
        ILxWindow* top = nullptr;
        if (SUCCEEDED(inner_->GetTopWindow(&top)) && top != nullptr) {
            top->Update(FALSE);
            top->Release();
        }
    }
    return S_OK;
}

HRESULT CZvClarivueFrame::Popup(BOOL onFlag)
{
    const bool on = onFlag != FALSE;
    if (popup_ == on) return S_FALSE;
    popup_ = on;
    if (auto button = Button(inner_, u"PopupMe")) button->SetPushed(on);
    Bag bag;
    bag->SetDWord(u"dwUin", uin_);
    if (on) {
        AdjustChatWindow(uin_, FALSE);
        SIZE video = layout::kFloatingDefaultVideo;
        if (auto large = Element(inner_, u"LargeVideoWin")) large->GetSize(&video);
        SIZE size = ScreenSize();
        if (!fullScreen_) {
            ElementRef clarivue = Element(inner_, u"ClarivueWin"), container = Element(inner_, u"VideoContainer");
            if (clarivue && container) {
                SIZE c{}, v{};
                RECT margins{};
                clarivue->GetSize(&c);
                container->GetSize(&v);
                inner_->GetMargins(&margins);
                size = layout::FloatingSize(video, LargeVideo(), c.cy - v.cy, margins);
            } else {
                size = layout::kFloatingMin;
            }
        }
        const CZvStringW title =
            FillTemplate(LoadPluginString(u"HD_Title_FlowWindow"), {{u"NickName", CZvStringW(Util::Contact::GetPublicName(uin_).c_str())}});
        const CZvStringW icon = MakeResPath() + u"main_video.ico";
        bag->SetInt(u"nEventType", 10);
        bag->SetString(u"strTitle", title.GetString());
        bag->SetString(u"strBigIconPath", icon.GetString());
        bag->SetString(u"strSmallIconPath", icon.GetString());
        for (LPCWSTR key : {u"bResize", u"bShowMinButton", u"bShowMaxButton", u"bTopMost", u"bCenterWindow"})
            bag->SetBool(key, true);
        bag->SetDWord(u"dwMinWidth", static_cast<DWORD>(layout::kFloatingMin.cx));
        bag->SetDWord(u"dwMinHeight", static_cast<DWORD>(layout::kFloatingMin.cy));
        bag->SetDWord(u"dwDefaultWidth", static_cast<DWORD>(size.cx));
        bag->SetDWord(u"dwDefaultHeight", static_cast<DWORD>(size.cy));
        SiteFire(kPopupEvent, kAVPluginSource, u"default", bag.p);
        ILxWindow* top = nullptr;
        if (SUCCEEDED(inner_->GetTopWindow(&top)) && top != nullptr) {
            HWND hwnd = nullptr;
            if (SUCCEEDED(top->GetHWND(&hwnd)))
                floatHook_.Subclass(hwnd, [this](HWND, UINT m, WPARAM w, LPARAM l, LRESULT* r) {
                    return OnFloatingWindowMessage(m, w, l, r);
                });
            top->Release();
        }
    } else {
        ChatSessionShowPanel(uin_);
        bag->SetInt(u"nEventType", 11);
        SiteFire(kPopupEvent, kAVPluginSource, u"default", bag.p);
        floatHook_.Restore();
    }
    Bag event;
    event->SetBool(u"FrameEvt_bIsPopup", on);
    FireFrameEvent(2, event.p);
    return S_OK;
}

IUnknown* CreateClarivueFrame(IUnknown* outer) { return Create<CZvClarivueFrame>(outer); }

}  // namespace clarivue
