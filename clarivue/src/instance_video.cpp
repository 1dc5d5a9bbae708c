// The call instance's video: the AV parameters it applies to the engine, the start of the video
// through its worker and its end, the renderer windows, the peer's codec changes, snapshots and
// the statistics.
#include "instance.h"
#include "nyrocodec/nyrocodec.h"
#include "site.h"
#include "tessel/zvfs.h"
#include "utility.h"

namespace clarivue {

// --- AV parameters ---

HRESULT CZvVideoInstance::GetAVParameters(IZvData** out)
{
    if (out == nullptr) return E_INVALIDARG;
    // On failure the caller's pointer is left untouched. On success Detach gives up this method's
    // reference, and the caller owns the bag.
    ComRef<IZvData> bag = NewBag();
    if (!bag) return E_FAIL;
    const AVParams p = Params();
    bag->SetWord(u"AvParam_wResolution", p.resolution);
    bag->SetWord(u"AvParam_wFrameRate", p.frameRate);
    bag->SetDWord(u"AvParam_dwBitRate", p.bitRate);
    bag->SetDWord(u"AvParam_dwBitRateMin", p.bitRateMin);
    bag->SetDWord(u"AvParam_dwBitRateMax", p.bitRateMax);
    bag->SetDWord(u"AvParam_dwGOP_IFrame", p.gop);
    *out = bag.Detach();
    return S_OK;
}

HRESULT CZvVideoInstance::SetAVParameters(IZvData* bag)
{
    if (bag == nullptr) return E_INVALIDARG;
    // Each parameter is optional and handled on its own; one that is missing or out of range is
    // skipped and the rest still apply. What was applied is gathered in this one log line. Engine
    // errors are only logged, so the result is S_OK even then.
    CZvStringW line;
    line.Format(u"CZvVideoInstance::SetAVParameters() dwUin[%lu]", static_cast<DWORD>(uin_));
    WORD resolution = 0;
    // Codes 0 to 17 pass. Zero is a real code here, whereas for the rates and the GOP below it
    // means nothing to set.
    if (SUCCEEDED(bag->GetWord(u"AvParam_wResolution", &resolution)) && resolution < 18) {
        bool changed = false;
        {
            // The lock covers only the access to params_. The engine calls and the event come
            // after it is released, so a slow engine does not hold up other readers.
            std::lock_guard lock(paramsLock_);
            changed = params_.resolution != resolution;
            if (changed) params_.resolution = resolution;
        }
        if (changed) {
            const auto [w, h] = ApplyResolution(resolution);
            CZvStringW part;
            part.Format(u" wResolution[%u] preview[%dx%d]", static_cast<unsigned>(resolution), w, h);
            line += part;
            if (ComRef<IZvData> event = NewBag()) {
                event->SetWord(u"AVE_LRC_wResolution", resolution);
                // Queued instead of fired, so that DeliverPosted passes it to the listeners from
                // the timer.
                PostAVEvent(1, std::move(event));
            }
        }
    }
    DWORD rate = 0;
    if (SUCCEEDED(bag->GetDWord(u"AvParam_dwBitRate", &rate)) && rate != 0) {
        DWORD minRate = 0, maxRate = 0;
        {
            std::lock_guard lock(paramsLock_);
            // A limit that is missing keeps its stored value. With 100 and 800 stored, a bag
            // holding only the rate 300 applies 300 within 100 to 800. A limit given as 0 is taken
            // as 0.
            if (FAILED(bag->GetDWord(u"AvParam_dwBitRateMin", &minRate))) minRate = params_.bitRateMin;
            if (FAILED(bag->GetDWord(u"AvParam_dwBitRateMax", &maxRate))) maxRate = params_.bitRateMax;
            params_.bitRate = rate;
            params_.bitRateMin = minRate;
            params_.bitRateMax = maxRate;
        }
        ApplyBitRate(rate, minRate, maxRate);
        CZvStringW part;
        part.Format(u" dwBitRate[%lu, %lu, %lu]", static_cast<DWORD>(minRate), static_cast<DWORD>(rate),
                    static_cast<DWORD>(maxRate));
        line += part;
    }
    WORD frameRate = 0;
    if (SUCCEEDED(bag->GetWord(u"AvParam_wFrameRate", &frameRate)) && frameRate != 0) {
        {
            std::lock_guard lock(paramsLock_);
            params_.frameRate = frameRate;
        }
        LogEngineCode(u"NyroEngine_SetCameraFrameRate(wFrameRate)", NyroEngine_SetCameraFrameRate(frameRate));
        CZvStringW part;
        part.Format(u" wFrameRate[%u]", static_cast<unsigned>(frameRate));
        line += part;
    }
    DWORD gop = 0;
    if (SUCCEEDED(bag->GetDWord(u"AvParam_dwGOP_IFrame", &gop)) && gop != 0) {
        {
            std::lock_guard lock(paramsLock_);
            params_.gop = gop;
        }
        CZvStringW part;
        part.Format(u" dwGOP[%lu]", static_cast<DWORD>(gop));
        line += part;
        // The engine takes four values at once and only the first is to change, so the other three
        // are read and handed back as they were. The period read here is not used.
        DWORD period = 0, b = 0, sps = 0, idr = 0;
        LogEngineCode(u"NyroEngine_CamGetEncoderGOP(&dwGOP, &dwB, &dwSPS, &dwIDR)",
                      NyroEngine_CamGetEncoderGOP(&period, &b, &sps, &idr));
        LogEngineCode(u"NyroEngine_CamSetEncoderGOP(dwGOP, dwB, dwSPS, dwIDR)",
                      NyroEngine_CamSetEncoderGOP(gop, b, sps, idr));
    }
    LogInst(__LINE__, 2, u"%s", line);
    return S_OK;
}

std::pair<int, int> CZvVideoInstance::ApplyResolution(WORD code)
{
    LogEngineCode(u"NyroEngine_SetCameraResolution(wResolution)", NyroEngine_SetCameraResolution(code));
    LogEngineCode(u"NyroEngine_SetCameraPreviewResolution(MapRemoteResolutionToPreview(wResolution))",
                  NyroEngine_SetCameraPreviewResolution(MapRemoteResolutionToPreview(code)));
    // The preview size is asked for after the new resolution is set, because the renderer must
    // match the size the engine now reports. SetAVParameters logs the returned pair.
    int format = 0, w = 0, h = 0;
    NyroEngine_GetCameraPreviewDataFormat(&format, &w, &h);
    LogEngineCode(u"NyroEngine_SetPreviewRendererResolutionEx(w, h)", NyroEngine_SetPreviewRendererResolutionEx(w, h));
    LogEngineCode(u"NyroEngine_SetVideoEngineResolution(wResolution)", NyroEngine_SetVideoEngineResolution(code));
    return {w, h};
}

void CZvVideoInstance::ApplyBitRate(DWORD rate, DWORD minRate, DWORD maxRate)
{
    LogEngineCode(u"NyroEngine_SetCameraBitRate(dwBitRate)", NyroEngine_SetCameraBitRate(rate));
    LogEngineCode(u"NyroEngine_SetVideoEngineBitrate(dwBitRate, dwMin, dwMax)",
                  NyroEngine_SetVideoEngineBitrate(rate, minRate, maxRate));
}

HRESULT CZvVideoInstance::OnAVParamChange(IZvData* params, int)
{
    if (params == nullptr) return E_INVALIDARG;
    // An empty bag would change nothing, and S_FALSE tells the caller so.
    if (params->GetCount() == 0) return S_FALSE;
    return SetAVParameters(params);
}

// The camera is back: its resolution (through code 1, so that the stored one is applied
// again), bit rates and frame rate, and the profile where it ran.
void CZvVideoInstance::OnCameraPluggedIn()
{
    // The values are copied first, since applying the reset bag below overwrites the stored
    // resolution with 1.
    const AVParams p = Params();
    if (worker_.selectedCamera >= 0) {
        const ComRef<IZvData> reset = NewBag();
        const ComRef<IZvData> current = NewBag();
        // Both bags must exist before either is applied; with only the first, the camera would be
        // left on code 1.
        if (reset && current) {
            reset->SetWord(u"AvParam_wResolution", 1);
            current->SetWord(u"AvParam_wResolution", p.resolution);
            current->SetDWord(u"AvParam_dwBitRate", p.bitRate);
            current->SetDWord(u"AvParam_dwBitRateMin", p.bitRateMin);
            current->SetDWord(u"AvParam_dwBitRateMax", p.bitRateMax);
            current->SetWord(u"AvParam_wFrameRate", p.frameRate);
            // The order matters, because SetAVParameters passes a resolution to the engine only
            // when it differs from the stored one. With 5 stored, sending 5 alone would be
            // skipped; sending 1 and then 5 reaches the engine twice.
            SetAVParameters(reset.Get());
            SetAVParameters(current.Get());
        }
    }
    // DeliverPosted switched the profile off when the camera was unplugged; this switches it on
    // again, and does so even when no camera is selected.
    if (!IsInvalidResolution(p.resolution) && p.resolution != 13 && connection_) EnableProfile(true);
}

// --- statistics ---

HRESULT CZvVideoInstance::GetStatistics(IZvData** out)
{
    if (out == nullptr) return E_INVALIDARG;
    ComRef<IZvData> bag = NewBag();
    if (!bag) return E_FAIL;
    // While the worker is still starting, IsVideoStarted gives S_FALSE, so the answer then holds
    // only the two processor loads.
    if (IsVideoStarted() == S_OK) {
        int localVideo = 0;
        if (channel_) channel_->GetVideoState(&localVideo, nullptr);
        const AVParams p = Params();
        // Local figures count only with a valid resolution and a channel that reports local video;
        // without a channel localVideo stays 0.
        const bool localOk = !IsInvalidResolution(p.resolution) && localVideo != 0;
        videoStatistics_.Fill(bag.Get(), localOk, p.resolution, remoteResolution_);
    }
    bag->SetDWord(u"STAT_dwRemoteCPUUsage", remoteCpu_);
    bag->SetDWord(u"STAT_dwLocalCPUUsage", localCpu_);
    *out = bag.Detach();
    return S_OK;
}

// --- video ---

HRESULT CZvVideoInstance::StartVideo(HWND local, HWND remote)
{
    // Anything but E_FAIL means that the video runs or that its worker is still starting it, so a
    // second start is turned away in both cases.
    if (IsVideoStarted() != E_FAIL) return S_FALSE;
    LogInst(__LINE__, 3, u"CZvVideoInstance::StartVideo(begin) dwUin[%lu] state[%d]", static_cast<DWORD>(uin_),
            static_cast<int>(state_));
    if (!channel_ && CreateChannel(nullptr)) InternalChangeState(kCallConnected, 0, 0);
    // The manager is made only on a call with a connection and kept if it is already there, so the
    // listener is added once. StopVideo removes the listener and releases the manager.
    if (connection_ && !profile_ &&
        SiteCreateObject(IID_IZvProfileMgr, IID_IZvProfileMgr, reinterpret_cast<void**>(profile_.Put())) && profile_)
        profile_->AddListener(profileListener_.Get());
    // Tested only now, because making the channel above is what can bring the call to the
    // connected state.
    if (state_ != kCallConnected) return E_FAIL;
    ReadSettings();
    LogEngineCode(u"NyroEngine_SetCameraEventCallBack", NyroEngine_SetCameraEventCallBack(&OnCameraEvent, this));
    LogEngineCode(u"NyroEngine_RegErrMsgBoxCallback", NyroEngine_RegErrMsgBoxCallback(&OnSDKSystemErrMessage, this));
    // Static, so the address handed to the engine stays valid after this method returns.
    static const NyroVideoInfoCallbacks kVideoInfo = {&OnIncomingRates, &OnIncomingCodecChanged, {}, &OnOutgoingRates};
    LogEngineCode(u"NyroEngine_RegisterVideoInfoCallback", NyroEngine_RegisterVideoInfoCallback(&kVideoInfo, this));
    // The worker's inputs are complete before Start, as its thread may read them at once. S_OK
    // means only that the start is under way; OnStartVideoThreadFin sets videoStarted_ later.
    worker_.local = local;
    worker_.remote = remote;
    worker_.cameraIndex = settings_.videoDevId;
    worker_.autoSelect = settings_.hdCamAutoSelect;
    worker_.uin = uin_;
    worker_.Start();
    return S_OK;
}

HRESULT CZvVideoInstance::StopVideo()
{
    if (IsVideoStarted() == E_FAIL) return S_FALSE;
    LogInst(__LINE__, 3, u"CZvVideoInstance::StopVideo() dwUin[%lu]", static_cast<DWORD>(uin_));
    // The report timer goes first, so that no processor load is sent to the peer during the
    // shutdown.
    ZvTimer::EraseTimerCallback(timer_, kCpuReportTimer);
    remoteCpu_ = 0;
    if (profile_) {
        // The manager is switched off and its state announced while it still exists; the listener
        // comes off before the reference is released.
        profile_->Enable(false);
        AnnounceProfileState();
        profile_->RemoveListener(profileListener_.Get());
        profile_.Reset();
    }
    // The worker may still be starting the video, so it is told to stop before the channel's video
    // is taken down. It can outlast this wait, which is why IsRunning is asked again before the
    // settings are dropped.
    worker_.Stop(6000);
    StopEngineVideo();
    // videoStarted_ is still true here, but a null window skips the resizing branch of
    // SetVideoHWND, so both renderers are initialised again without a window.
    SetVideoHWND(nullptr, true);
    SetVideoHWND(nullptr, false);
    videoStarted_ = false;
    if (!audioStarted_ && !worker_.IsRunning()) haveSettings_ = false;
    return S_OK;
}

void CZvVideoInstance::StopEngineVideo()
{
    if (channel_) {
        channel_->StopFilePlayer();
        channel_->StopVideo();
    }
    // StartVideo registered these callbacks with this object as their user pointer, so they have
    // to be withdrawn before the object can go away.
    NyroEngine_RegisterVideoInfoCallback(nullptr, nullptr);
    NyroEngine_UnRegCameraEventCallBack();
    NyroEngine_RegErrMsgBoxCallback(nullptr, nullptr);
}

HRESULT CZvVideoInstance::IsVideoStarted()
{
    // Three answers: S_OK for running, S_FALSE for a worker still starting, E_FAIL for off.
    // SUCCEEDED is true for the first two, so callers must compare with the exact code.
    if (videoStarted_) return S_OK;
    return worker_.IsRunning() ? S_FALSE : E_FAIL;
}

HRESULT CZvVideoInstance::IsLocalVideoSending()
{
    if (IsVideoStarted() != S_OK || worker_.selectedCamera < 0 || !channel_) return S_FALSE;
    int local = 0;
    channel_->GetVideoState(&local, nullptr);
    return local != 0 ? S_OK : S_FALSE;
}

HRESULT CZvVideoInstance::StartFilePlayer(LONG value)
{
    return !channel_ ? E_UNEXPECTED : channel_->StartFilePlayer(value);
}

HRESULT CZvVideoInstance::StopFilePlayer() { return !channel_ ? E_UNEXPECTED : channel_->StopFilePlayer(); }

void CZvVideoInstance::OnStartVideoThreadFin()
{
    // The call may have ended while the worker ran; videoStarted_ then stays false and neither
    // timer nor event follows.
    if (state_ != kCallConnected) return;
    LogInst(__LINE__, 3, u"OnStartVideoThreadFin[%lu]", static_cast<DWORD>(uin_));
    int local = 0;
    if (channel_) channel_->GetVideoState(&local, nullptr);
    if (connection_) {
        // This comes before the profile is enabled, so that it starts with the user's priority, or
        // with 0 if no settings are loaded.
        SetVideoPriority(haveSettings_ ? static_cast<int>(settings_.videoPriorityMode) : 0);
        if (GetCameraType(worker_.selectedCamera) != 0 && local != 0) {
            EnableProfile(true);
            AnnounceProfileState();
        }
    }
    // Set before the timer is started, because ReportCpu sends nothing to the peer while this is
    // false.
    videoStarted_ = true;
    remoteCpu_ = 0;
    // The call's own process: on a shared machine the load of other programs says nothing
    // about whether this side keeps up with the call.
    cpu_.Reset(GetCurrentProcessId());
    ZvTimer::SetInterval(1000, timer_, kCpuReportTimer);
    const ComRef<IZvData> bag = NewBag();
    if (!bag) return;
    // A negative index, meaning no camera, arrives in the event as a large unsigned number: -1
    // becomes 0xFFFFFFFF.
    bag->SetDWord(u"AVE_SVF_dwVideoDevId", static_cast<DWORD>(worker_.selectedCamera.load()));
    bag->SetDWord(u"AVE_SVF_dwVideoDevCount", static_cast<DWORD>(settings_.cameraCount));
    FireAVEvent(4, bag.Get());
}

// --- renderer windows ---

HRESULT CZvVideoInstance::SetVideoHWND(HWND window, bool local)
{
    // A handle that is no longer a window is treated as none, so the renderer is detached from it
    // and the call does not fail.
    if (window != nullptr && !IsWindow(window)) window = nullptr;
    int rc = 0;
    // Once the video runs, the renderer exists and only has to move to the new window at its
    // client size. Before that, or with no window, it is initialised below.
    if (window != nullptr && videoStarted_) {
        RECT client{};
        GetClientRect(window, &client);
        const LONG w = client.right - client.left, h = client.bottom - client.top;
        rc = local ? NyroEngine_AdjustLocalRenderWindowEx(window, w, h, FALSE, FALSE)
                   : NyroEngine_AdjustRemoteRenderWindowEx(window, w, h, FALSE, FALSE);
        LogInst(__LINE__, 3, u"SetVideoHWND() NyroEngine_Adjust%sRenderWindowEx(%08x, %ldx%ld)",
                local ? u"Local" : u"Remote", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(window)),
                static_cast<LONG>(w), static_cast<LONG>(h));
        return S_OK;
    }
    if (local) {
        int format = 0, w = 0, h = 0;
        NyroEngine_GetCameraPreviewDataFormat(&format, &w, &h);
        rc = NyroEngine_InitializePreviewRenderer(window, format, w, h, FALSE);
        LogInst(__LINE__, 2, u"SetVideoHWND() NyroEngine_InitializePreviewRenderer(%08x, %d, %dx%d)",
                static_cast<unsigned>(reinterpret_cast<UINT_PTR>(window)), format, w, h);
    } else {
        // The peer's real size is not known yet, so one of two codes stands in: 16 if the peer
        // reports a camera, otherwise 13. ApplyCodecChange sets the real size when it arrives.
        const auto [cx, cy] = ResolutionName(peer_.cCamera != 0 ? 16 : 13);
        rc = NyroEngine_InitializeRemoteRenderer(window, Nyro_I420, cx, cy, FALSE);
        LogInst(__LINE__, 2, u"SetVideoHWND() NyroEngine_InitializeRemoteRenderer(%08x, Nyro_I420, %ldx%ld)",
                static_cast<unsigned>(reinterpret_cast<UINT_PTR>(window)), static_cast<LONG>(cx),
                static_cast<LONG>(cy));
    }
    // The worker binds the renderers, so the failure is announced on the user-interface thread.
    if (rc == kNyroRendererFailed || rc == kNyroRendererFailed + 1) PostAVEvent(16, {});
    return S_OK;
}

HRESULT CZvVideoInstance::NotifyWinSizeChanged(LONG cx, LONG cy, bool remote)
{
    LogInst(__LINE__, 3, u"NotifyWinSizeChanged(%ldx%ld, %d) dwUin[%lu] hVideoStarted[%s]", static_cast<LONG>(cx),
            static_cast<LONG>(cy), remote ? 1 : 0, static_cast<DWORD>(uin_), videoStarted_ ? u"true" : u"false");
    if (!videoStarted_) return E_FAIL;
    // The null window stands for the one already bound; only the size is new.
    if (remote)
        NyroEngine_AdjustRemoteRenderWindowEx(nullptr, cx, cy, FALSE, TRUE);
    else
        NyroEngine_AdjustLocalRenderWindowEx(nullptr, cx, cy, FALSE, TRUE);
    return S_OK;
}

// The peer's video changed its codec or size: the code its size names, given to the remote
// renderer and announced.
void CZvVideoInstance::ApplyCodecChange(IZvData* bag)
{
    INT payload = 0, width = 0, height = 0;
    bag->GetInt(u"payload", &payload);
    bag->GetInt(u"width", &width);
    bag->GetInt(u"height", &height);
    // OnIncomingCodecChanged let through only payloads 110 to 127, so the code lies in 0 to 17;
    // payload 115 gives 5.
    WORD code = static_cast<WORD>(payload - 110);
    // Where payload and size disagree, the size decides. The lowest code with that size is taken,
    // leaving out 1; if none has it, the payload's code stays.
    if (ResolutionName(code) != std::pair<int, int>(width, height)) {
        for (WORD c = 0; c <= 17; ++c) {
            if (c == 1 || ResolutionName(c) != std::pair<int, int>(width, height)) continue;
            code = c;
            break;
        }
        LogInst(__LINE__, 3,
                u"OnVicbIncomingCodecChangedAsync(%d, %d, %dx%d) dwUin[%lu] payload & size not match, checking -> "
                u"vrRemote[%d]",
                0, payload, width, height, static_cast<DWORD>(uin_), static_cast<int>(code));
    }
    // A repeated report of the same code ends here, so the renderer is not set again and listeners
    // hear only of changes.
    if (code == remoteResolution_) return;
    remoteResolution_ = code;
    const auto [cx, cy] = ResolutionName(code);
    NyroEngine_SetRemoteRendererResolution(cx, cy);
    const ComRef<IZvData> event = NewBag();
    if (!event) return;
    event->SetWord(u"AVE_RRC_wResolution", code);
    FireAVEvent(0, event.Get());
}

HRESULT CZvVideoInstance::EnableVideoSend(bool on) { return !channel_ ? E_FAIL : channel_->EnableVideoSend(on); }

HRESULT CZvVideoInstance::SetVideoRecv(bool on) { return !channel_ ? E_FAIL : channel_->SetVideoRecv(on); }

HRESULT CZvVideoInstance::GetVideoSendFlags(int* send, int* recv)
{
    return !channel_ ? E_FAIL : channel_->GetVideoSendFlags(send, recv);
}

HRESULT CZvVideoInstance::GetVideoState(int* localAvailable, int* remoteAvailable)
{
    if (!channel_) return E_FAIL;
    int local = 0;
    const HRESULT hr = channel_->GetVideoState(&local, remoteAvailable);
    // The channel's word is not enough for the local side: the video must have started and the
    // resolution be valid. The remote value is passed on as the channel gives it.
    if (localAvailable != nullptr)
        *localAvailable = local != 0 && videoStarted_ && !IsInvalidResolution(Params().resolution) ? 1 : 0;
    return hr;
}

HRESULT CZvVideoInstance::Snapshot(bool remote)
{
    if (!videoStarted_) return E_UNEXPECTED;
    ComRef<IAVSettingsService> service;
    if (!SiteGetServiceFor(IID_IAVSettingsService, service.Put())) return E_FAIL;
    BSTR path = nullptr;
    const HRESULT hr = service->GetSnapshotPath(&path);
    service.Reset();
    // Success without a path counts as a failure too, since the engine needs a file to write to.
    if (FAILED(hr) || path == nullptr) return FAILED(hr) ? hr : E_FAIL;
    // The file name is held in its own string, so the service's path can be freed before the
    // engine is called.
    const CZvStringW file = FS::ConvertToPureFile(path);
    SysFreeString(path);
    return remote ? NyroEngine_GetRemoteSnapshot(file) : NyroEngine_GetLocalSnapshot(file);
}

}  // namespace clarivue
