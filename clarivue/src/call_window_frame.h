// The call window's object, shared by the files that implement it: its states, media, timers,
// menus and keys (call_window.cpp) and its geometry and window modes (call_window_geometry.cpp).
#pragma once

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

// The caller passes its own __LINE__, because one written in here would give this function's line
// for every message.
template <class... A>
void LogFrame(int line, int level, pal::WideFormat<A...> format, const A&... args)
{
    SubmitTraceFormat(u"call_window.cpp", line, u"CZvClarivueFrame", level, u"Clarivue|Frame", format, args...);
}

// EraseTimers walks from kTimerNetwork to kTimerClock, so the ids must stay consecutive; a new
// timer has to fall inside that range or the loop must be widened with it.
constexpr UINT_PTR kTimerNetwork = 1, kTimerFullScreenToolbar = 2, kTimerHideToolbar = 3, kTimerSpeech = 4,
                   kTimerClock = 5;
// Used twice: for the wait after entering full screen, and for the wait that every real cursor
// movement starts again.
constexpr UINT kToolbarDelay = 5000;
// The small window's frame around its video, so that it stands out from the large one.
constexpr LONG kSmallFrame = 2;

// The report names of the window's user actions.
constexpr WCHAR kActDockBack[] = u"E4502D74-6D86-468C-95D5-17A176227E7E";
constexpr WCHAR kActPoppedOut[] = u"C2402B8C-626A-4DA7-886E-FA9E42F05F92";
// ToggleFullScreen picks between these two after the switch, so the report names the mode just
// entered.
constexpr WCHAR kActFullScreenOn[] = u"A1F4F389-6C8E-4125-BF20-CD79E2A73998";
constexpr WCHAR kActFullScreenOff[] = u"5C5C862C-6E5D-4BE4-8C5F-488E76474513";
constexpr WCHAR kActSnapFull[] = u"A6277DB3-D47E-4622-BADF-92D3CAB8F76D";
constexpr WCHAR kActSnap[] = u"FA92DFDD-62CC-4A93-83E7-70E262B41851";
// OnShiftVideo reports this one when fullScreen_ is set and kActShift otherwise.
constexpr WCHAR kActShiftFull[] = u"5FED0992-0063-4573-B769-D1D6F61EC79C";
constexpr WCHAR kActShift[] = u"DC44E9CF-52C2-443F-8090-0C6490AB2FB4";
constexpr WCHAR kActHideLocalFull[] = u"CD43A06B-B16B-483E-821F-8C24AD632891";
constexpr WCHAR kActHideLocal[] = u"C1DC2C81-0508-431A-A1C4-3B7723FEF719";

// The host's popup event and its source.
constexpr GUID kPopupEvent = pal::MakeGuid("189EBDF3-9304-4D09-B66A-A4C16F24740C");

// Owns one reference to a data object for the length of a scope. Copying is deleted because two
// copies would each release that single reference. Code that passes bag.p on only lends it, and
// the destructor still releases it.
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

// Looks up the call's engine instance for one uin and holds the reference until the scope ends.
// The lookup may leave p null, so test the object before using operator->; the holder is made
// afresh for each operation and not kept as a field.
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

// A failing GetBool could have touched value, so the failure path returns fallback itself and not
// the variable.
inline bool BagBool(IZvData* bag, LPCWSTR key, bool fallback)
{
    bool value = fallback;
    if (bag == nullptr || FAILED(bag->GetBool(key, &value))) return fallback;
    return value;
}

inline DWORD BagDWord(IZvData* bag, LPCWSTR key, DWORD fallback)
{
    DWORD value = fallback;
    if (bag == nullptr || FAILED(bag->GetDWord(key, &value))) return fallback;
    return value;
}

// A null bag, a failed read and a null text all give an empty string. The BSTR belongs to this
// function and is freed once out has been built; SysStringLen takes the stored length, so a null
// character inside the text doesn't cut it short.
inline CZvStringW BagString(IZvData* bag, LPCWSTR key)
{
    BSTR text = nullptr;
    if (bag == nullptr || FAILED(bag->GetString(key, &text)) || text == nullptr) return {};
    CZvStringW out(text, static_cast<int>(SysStringLen(text)));
    SysFreeString(text);
    return out;
}

// These metrics describe the primary monitor, which is also where FullScreen puts the window, at
// 0, 0.
inline SIZE ScreenSize() { return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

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
        // With a negative height the first row in memory is the top row of the picture; a positive
        // one would make the bitmap bottom-up.
        info.bmiHeader.biHeight = -kHeight;  // top-down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        // The surface gets the bitmap's own pixel memory, so what is drawn through it is what
        // Paint blits, with no copy in between. If the bitmap can't be created, surface_ stays
        // null and Bind, Refresh and Paint all do nothing.
        if (bitmap_ != nullptr) surface_ = std::make_unique<nyro::PixelSurface>(static_cast<std::uint32_t*>(bits), kWidth, kHeight);
    }
    ~VideoSurface()
    {
        // The renderer has to lose the surface before the bitmap is deleted, since the surface
        // points at the bitmap's memory.
        Unbind();
        if (bitmap_ != nullptr) DeleteObject(bitmap_);
    }
    VideoSurface(const VideoSurface&) = delete;
    VideoSurface& operator=(const VideoSurface&) = delete;

    void Bind(HWND window)
    {
        // A null window leaves an earlier binding as it was; Unbind is the way to end one.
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
        // Frames() is compared with the count at the last paint, so calling this often costs
        // nothing while no new frame has come. The background isn't erased, which avoids a flash
        // before the blit covers the whole client area.
        if (window_ == nullptr || surface_ == nullptr || surface_->Frames() == painted_) return;
        InvalidateRect(window_, nullptr, FALSE);
    }
    // Paints the window once frames arrived; false leaves the window's own painting.
    bool Paint(HWND hwnd)
    {
        // Returning false before BeginPaint leaves the update region untouched, so the window's
        // own paint handling still finds something to paint.
        if (surface_ == nullptr || surface_->Frames() == 0) return false;
        // The count is taken before the blit: a frame that arrives during it makes the numbers
        // differ, and the next Refresh asks for another paint.
        painted_ = surface_->Frames();
        PAINTSTRUCT paint{};
        HDC dc = BeginPaint(hwnd, &paint);
        RECT client{};
        GetClientRect(hwnd, &client);
        HDC memory = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(memory, bitmap_);
        // The picture is stretched to the client area whatever its shape; keeping the proportions
        // is left to the layout, which sizes the window.
        StretchBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, kWidth, kHeight, SRCCOPY);
        // The old bitmap goes back first because a bitmap can't be deleted while it is selected
        // into a device context, and bitmap_ outlives this one.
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
inline int DeviceState(bool present, int on) { return !present ? LX_DEVICE_NONE : on != 0 ? LX_DEVICE_ON : LX_DEVICE_OFF; }


// The frame goes from kFrameNew to connecting, connected and closed through SetRunState, which
// starts and ends the media. Manager and chat events enter through the sinks and are filtered by
// uin_; element, timer and key events drive the modes popup_, fullScreen_, smallMode_ and
// switched_. Those flags are inputs to the layout, so code that changes one of them has to lay the
// window out again. Closing may begin with the user, the manager or the host, and the clean-up is
// written to be entered more than once.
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
        // Without this starting point the first mouse message would count as movement even if the
        // cursor had not moved.
        GetCursorPos(&cursor_);
    }
    ~CZvClarivueFrame() override
    {
        // Event handlers, window hooks and timers lead back into this object, so they go before
        // the children and sinks are given up.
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
        // The markup comes first because each later step looks its elements up in inner_. On
        // failure nothing has been registered yet, so there is nothing to undo here.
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
            // The size has to be set before the two ShowBackground calls below, which choose the
            // background picture by the video's size.
            remoteVideo_ = {320, 240};
        }
        ShowBackground(true, true);
        ShowBackground(false, true);
        {
            Bag attributes;
            CZvStringW text;
            // The smallest width is 648 for a wide call (640 + 8) and 488 otherwise (480 + 8); the
            // smallest height is 420 (392 + 28) for both.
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
        // The container and the large video share one sink, so a double-click beside the picture
        // switches full screen just as one on it does.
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
        // Set only after both services are registered, so that Unregister undoes exactly what was
        // done.
        registered_ = true;
        // This first layout sends no size to the engine instance; later layouts do.
        RelayoutClient(false);
        return S_OK;
    }
    // Can be entered again from inside: SetRunState runs EndCall, which calls Close once more
    // while the window still exists. The inner call finds state_ already closed and doesn't reach
    // EndCall a second time. The extra reference keeps the object alive until the outer call has
    // returned from the base class.
    HRESULT Close(DWORD code) override
    {
        AddRef();
        Unregister();
        for (auto& hook : hooks_)
            hook.Restore();
        SetRunState(kFrameClosed);
        // The tuner window joins the list together with its reference, so the loop below closes
        // and releases it like any other child.
        if (tuner_ != nullptr) children_.push_back(std::exchange(tuner_, nullptr));
        // The list is taken out of the member before the loop, so a child's close that leads back
        // here can't change the sequence being walked, and a nested Close finds it empty.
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
        // The video windows are about to go, so the renderer is detached from them first.
        smallSurface_.Unbind();
        largeSurface_.Unbind();
        Unregister();
        for (auto& hook : hooks_)
            hook.Restore();
        floatHook_.Restore();
        EraseTimers();
        // state_ is written directly and not through SetRunState, because that would run EndCall
        // and ask a window that is already closing to close. The media calls of EndCall are
        // therefore repeated here. If the call was already closed, they are skipped.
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
        // Size changes are ignored in full screen, where ClarivueWin has been taken out of the
        // frame and follows the screen. Otherwise the video area is the frame less its margins: a
        // frame 700 wide with margins of 10 on each side leaves 680.
        if (code == LXE_FRAME_SIZE && argument != nullptr && !fullScreen_) {
            INT width = 0, height = 0;
            argument->GetInt(u"nWidth", &width);
            argument->GetInt(u"nHeight", &height);
            RECT margins{};
            inner_->GetMargins(&margins);
            const SIZE client{width - margins.left - margins.right, height - margins.top - margins.bottom};
            if (layout::LaysOut(client, smallMode_)) LayoutVideo(client, true);
            // Listeners hear of the client size only while popped out, and they do so even when
            // LaysOut refused the size.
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
            // System keys reach the frame as a notification, so they are handed to the same
            // handler that serves the hooked windows.
            OnFrameKey(WM_SYSKEYDOWN, static_cast<WPARAM>(key), static_cast<LPARAM>(flags));
        }
        return CLxFrameWrapper::OnFrameNotify(code, argument);
    }

    // --- own methods
    HRESULT SetUin(DWORD uin) override
    {
        uin_ = uin;
        // Create repeats this step, so an uin given before the markup was built also reaches the
        // volume control.
        if (CElementRef<ILxVolumeCtrl> volume(inner_, u"Volumn", IID_ILxVolumeCtrl); volume) volume->SetUin(uin);
        return S_OK;
    }
    HRESULT GetUin(DWORD* uin) override { return Out(uin, uin_); }
    // Asking for the current state does nothing, so a repeated connected event doesn't start the
    // media twice. The old state's text is hidden and state_ is updated before the work starts,
    // because EndCall can come back here through Close and must find the new state.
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
    // Returns S_FALSE when the mode is already set. Any nonzero BOOL counts as on, hence the
    // comparison before it is stored. The nFace value of 0 makes OnHideLocalVideo hide the small
    // video's container, and that call also reports the user action.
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

    // Exchanging the videos only flips switched_. remoteVideo_ and localVideo_ stay tied to their
    // source, and these two tell which size belongs to which window.
    SIZE LargeVideo() const { return switched_ ? localVideo_ : remoteVideo_; }
    SIZE SmallVideo() const { return switched_ ? remoteVideo_ : localVideo_; }
    // Which window shows the remote video: the large one unless the videos were exchanged.
    bool RemoteIsLarge() const { return !switched_; }

    // Both Close and OnFrameClosing call this, and one close may pass through both; the flag makes
    // the second call harmless.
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
    // Tries the child as a menu first and then as a frame; one that is neither is left alone. Only
    // the references gained by the queries are released here, and the caller still has to release
    // its own.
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
        // Only connecting and connected have a text. For a new or closed frame there is no element
        // to show or hide, and the function returns.
        LPCWSTR id = state == kFrameConnecting ? u"Connecting" : state == kFrameConnected ? u"Connected" : nullptr;
        if (id == nullptr) return;
        if (auto text = Element(inner_, id)) text->SetHidden(!show);
    }

    // --- the call's media
    void StartCall()
    {
        // SetRunState has just hidden this text on leaving the connecting state; it is shown again
        // here while the video is being started.
        ShowStateText(kFrameConnecting, true);
        Instance instance(uin_);
        const HWND local = ElementWindow(inner_, u"SmallVideoWin");
        const HWND remote = ElementWindow(inner_, u"LargeVideoWin");
        // In small mode the audio is not started from here, and the volume control isn't
        // refreshed.
        if (!smallMode_ && instance) {
            instance->StartAudio();
            ReadAudioStates(instance.p, nullptr);
        }
        // Video needs both windows at once. If either is missing, the log line records which check
        // failed and the call goes on without StartVideo.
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
        // Both queries have to succeed. If one fails, the microphone and the speaker are both
        // reported as having no device, so no half-read state is shown.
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
    // The extra reference is needed because Close can drop the last outside one while this method
    // still has members to use.
    void EndCall()
    {
        EraseTimers();
        AddRef();
        {
            // The inner scope releases the instance before Close starts taking the frame apart.
            Instance instance(uin_);
            if (instance) {
                instance->StopVideo();
                instance->StopAudio();
                instance->Close(0);
            }
        }
        HWND hwnd = nullptr;
        // IsWindow keeps this from closing a window that is already gone. When EndCall was itself
        // reached from Close, this nested call performs the close.
        if (inner_ != nullptr && SUCCEEDED(inner_->GetHWND(&hwnd)) && IsWindow(hwnd)) Close(IDCANCEL);
        // The exchange resets the id to -1, so the tip is deleted once at most.
        if (tipId_ != -1) DeleteChatTip(uin_, std::exchange(tipId_, -1));
        Release();
    }

    // --- the manager's events
    HRESULT OnMgrClosed(DWORD uin, LONG, LONG)
    {
        // The manager's events can concern other calls too; S_FALSE marks one that isn't for this
        // uin.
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
        // The page is compared by COM identity, since two interface pointers to one object may
        // differ in value.
        const bool ours = Util::Data::EqualInterface(page, Identity());
        page->Release();
        if (!ours) return S_OK;
        ReportUiAction(kActDockBack);
        AdjustChatWindow(uin_, TRUE);
        // Full screen ends first, so that ClarivueWin is back inside the frame before the layout.
        // popup_ is set directly rather than through Popup(FALSE), so no kPopupEvent is fired back
        // at the host, and it is cleared before the relayout because the layout reads it.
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
    // A click counts one and a double-click event two, and the total must pass 5: six clicks, or
    // three double-click events, switch the network detail on or off. The count then starts again
    // at 0, and it doesn't expire between clicks.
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
                // Activating the window moves the keyboard to the video, so the call's keys work
                // after a click on it.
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
        // If the mask is missing, r stays empty, no point lies in it, and the zeros are written.
        if (auto mask = Element(inner_, u"SmallVideoWinMask")) mask->GetScreenRect(&r);
        if (!PtInRect(&r, cursor))
            for (LPCWSTR key : {u"nResult", u"nResult2", u"nResult3"})
                bag->SetInt(key, 0);
        return S_OK;
    }
    void ToggleFullScreen()
    {
        FullScreen(!fullScreen_);
        // fullScreen_ is read after the call, so it already holds the new mode.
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
        // The frame takes 2 on every side, so a container of 160 by 90 gives a video of 156 by 86
        // at 2, 2. Below 4 the difference would be negative, and it is held at 0.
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
        // Windows also sends mouse messages when the cursor hasn't moved, for example after a
        // window change beneath it. Without this test they would keep the toolbar on screen.
        if (cursor.x == cursor_.x && cursor.y == cursor_.y) return;
        ShowToolbarTemporarily();
        cursor_ = cursor;
    }
    void ShowToolbarTemporarily()
    {
        // Erasing the old timer first restarts the wait, so the toolbar stays while the cursor
        // keeps moving. Outside full screen the pending hide is dropped and nothing is scheduled.
        ZvTimer::EraseTimerCallback(timer_, kTimerHideToolbar);
        if (!fullScreen_) return;
        ZvTimer::SetTimeout(kToolbarDelay, timer_, kTimerHideToolbar);
        if (auto toolbar = Element(inner_, u"BottomToolbarFrame")) toolbar->SetHidden(FALSE);
    }
    // At most one of the two pictures is visible, chosen by the size of the video that this window
    // currently carries.
    void ShowBackground(bool large, bool show)
    {
        const ElementRef plain = Element(inner_, large ? u"LargeVideoBackground" : u"SmallVideoBackground");
        const ElementRef wide = Element(inner_, large ? u"LargeVideoBackgroundW" : u"SmallVideoBackgroundW");
        const SIZE video = large ? LargeVideo() : SmallVideo();
        const bool narrow = video.cx == 320 && video.cy == 240;
        if (wide) wide->SetHidden(!show || !narrow);
        if (plain) plain->SetHidden(!show || narrow);
    }
    // The background is hidden before the video appears and shown again only after the video is
    // hidden. A window that is already visible isn't shown a second time. The lock is held only
    // around the moment of showing, and the snapshot button follows the large window alone.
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
        // The action is reported even when the bag is missing or carries no nFace; in those cases
        // the window stays as it is.
        ReportUiAction(fullScreen_ ? kActHideLocalFull : kActHideLocal);
        if (bag == nullptr) return;
        INT face = 1;
        if (FAILED(bag->GetInt(u"nFace", &face))) return;
        if (auto small = Element(inner_, u"SmallVideoContainerWin")) small->SetHidden(face == 0);
    }
    void RescaleSmallWindow(bool entering);
    // The types sent from this class are 1 for a new client size, 2 for popping out or docking and
    // 3 for full screen. The bag is lent for the length of the calls.
    void FireFrameEvent(LONG type, IZvData* bag)
    {
        ForEachListener<IFrameListener>(IID_IFrameListener,
                                        [&](IFrameListener* listener) { listener->OnFrameEvent(uin_, type, bag); });
    }
    bool OnFloatingWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
    {
        // Windows uses the low four bits of a system command itself, so they are masked off before
        // the comparison. Maximizing the floating window becomes full screen; true tells the hook
        // that the message is dealt with.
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
    // The distances from the small window to the left, top, right and bottom of the video area.
    // Dragging updates them and PlaceSmallWindow works from them, so the window keeps its place
    // when the area changes.
    RECT smallMargins_{4, 4, 4, 4};
    // The small video's screen rectangle, noted on mouse movement and used as the starting
    // rectangle for a resize.
    RECT smallRect_{};
    // The area height the small window is scaled for, and the height it is measured against; their
    // ratio carries the small window's size into full screen and back.
    LONG areaHeight_ = layout::kReferenceAreaHeight;
    LONG referenceHeight_ = layout::kReferenceAreaHeight;
    DWORD startTick_ = 0xFFFFFFFF;
    int netClicks_ = 0;
    bool netDetail_ = false;
    // -1 means that no tip is standing in the chat.
    int tipId_ = -1;
    bool registered_ = false;
    IZvAVTunerWin* tuner_ = nullptr;
    // Each entry holds a reference, given up in Close or, failing that, in the destructor.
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

}  // namespace clarivue
