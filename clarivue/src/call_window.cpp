// The call window: one HD call inside the peer's chat window (or the camera preview of the
// user's own uin in small mode). It follows the call's events from the manager, drives the call
// instance's media, owns the toolbar, its menu, timers and keys, and lays out its videos.
#include "call_window_frame.h"

namespace clarivue {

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

IUnknown* CreateClarivueFrame(IUnknown* outer) { return Create<CZvClarivueFrame>(outer); }

}  // namespace clarivue
