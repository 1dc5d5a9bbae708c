// CZvVideoInstance: one call with one peer. It binds the host's long connection, makes the media
// channel once the connection is up, exchanges custom commands with the peer, announces the
// call's events to the IClarivueMgrEvents listeners, and drives the engine's video (through a
// start worker) and voice, the AV parameters, the profile manager and the statistics.
//
// Threads: everything runs on the user-interface thread except the start worker and the
// engine's callbacks. What they share is atomic, the AV parameters sit under one lock, and
// whatever they announce is queued and posted to the user-interface thread.
#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

#include "clarivue/call.h"
#include "cpu_usage.h"
#include "manager.h"
#include "nyrocodec/nyrocodec.h"
#include "objects.h"
#include "sink_delegate.h"
#include "site.h"
#include "tessel/zvcommpack.h"
#include "tessel/zvfs.h"
#include "tessel/zvlog.h"
#include "tessel/zvthread.h"
#include "tessel/zvtimer.h"
#include "utility.h"

namespace clarivue {
namespace {

template <class... A>
void LogInst(int line, int level, pal::WideFormat<A...> format, const A&... args)
{
    SubmitTraceFormat(u"instance.cpp", line, u"CZvVideoInstance", level, u"Clarivue|Instance", format, args...);
}

constexpr UINT_PTR kCpuReportTimer = 1;
constexpr UINT_PTR kPostedTimer = 2;
constexpr UINT_PTR kStartFinishedTimer = 3;
constexpr int kDisabledDevice = -2;  // DISABLE_AUDIODEV_Nyro
constexpr int kNoCamera = -3;
constexpr std::size_t kLossHistory = 6;

// The user's audio-video settings, read once per instance.
struct CZvHDSettings {
    int videoDevId = 0;
    int cameraCount = 0;
    DWORD videoPriorityMode = 0;
    int recDevId = -1;
    int playDevId = -1;
    bool micBoost = false;
    bool micAutoGain = false;
    bool hdCamAutoSelect = true;

    void Read()
    {
        IAVSettingsService* service = nullptr;
        IZvData* bag = nullptr;
        if (SiteGetServiceFor(IID_IAVSettingsService, &service)) {
            service->GetSettings(&bag);
            service->Release();
        }
        auto dword = [bag](LPCWSTR key, DWORD fallback) {
            DWORD v = fallback;
            if (bag == nullptr || FAILED(bag->GetDWord(key, &v))) v = fallback;
            return v;
        };
        auto flag = [bag](LPCWSTR key, bool fallback) {
            bool v = fallback;
            if (bag == nullptr || FAILED(bag->GetBool(key, &v))) v = fallback;
            return v;
        };
        videoDevId = static_cast<int>(dword(u"dwVideoDevId", 0));
        if (videoDevId == -2) videoDevId = 0;
        NyroEngine_GetCameraDeviceCount(&cameraCount);
        if (cameraCount <= 0 || static_cast<DWORD>(videoDevId) >= static_cast<DWORD>(cameraCount)) videoDevId = kNoCamera;
        const DWORD mode = dword(u"dwVideoPriorityMode", 1);
        videoPriorityMode = mode == 0 ? 1 : mode == 1 ? 0 : mode;
        auto device = [&](LPCWSTR key) {
            const int v = static_cast<int>(dword(key, static_cast<DWORD>(-2)));
            return v == -1 ? -2 : v == -2 ? -1 : v;
        };
        recDevId = device(u"dwRecDevId");
        playDevId = device(u"dwPlayDevId");
        micBoost = flag(u"bMicBoost", false);
        micAutoGain = flag(u"bMicAutoGain", false);
        hdCamAutoSelect = flag(u"bHDCamAutoSelect", true);
        if (bag != nullptr) bag->Release();
        LogInst(__LINE__, 2,
                u"CZvHDSettings: VideoDevId[%lu/%d,auto[%c]] VideoPriority[%lu] mic[%lu] spk[%lu] agc[%d] micBoost[%d]",
                static_cast<DWORD>(videoDevId), cameraCount, hdCamAutoSelect ? u't' : u'f',
                static_cast<DWORD>(videoPriorityMode), static_cast<DWORD>(recDevId),
                static_cast<DWORD>(playDevId), micAutoGain ? 1 : 0, micBoost ? 1 : 0);
    }
};

struct AVParams {
    WORD resolution = 18;
    WORD frameRate = 20;
    DWORD bitRate = 2048;
    DWORD bitRateMin = 0;
    DWORD bitRateMax = 4096;
    DWORD gop = 50;
};

HRESULT NewBag(IZvData** bag)
{
    *bag = nullptr;
    return SUCCEEDED(ZvCreateData(bag)) && *bag != nullptr ? S_OK : E_FAIL;
}

class CZvVideoInstance;

// The start-video worker: selects and configures the camera, binds the renderers and starts
// the channel's video, checking its stop event before each step.
class StartVideoThread final : public CZvThreadModel {
public:
    HWND local = nullptr;
    HWND remote = nullptr;
    int cameraIndex = 0;
    bool autoSelect = true;
    DWORD uin = 0;
    std::atomic<int> selectedCamera{kNoCamera};
    ~StartVideoThread() override { Stop(); }

private:
    void Run() override;
};

class CZvVideoInstance final : public CPluginObject<IZvVideoInstance> {
public:
    explicit CZvVideoInstance(IUnknown* outer)
        : CPluginObject(outer),
          connectionSink_(new CLongConnectionSink<CZvVideoInstance>(this)),
          channelListener_(new ChannelListener(this)),
          profileListener_(new ProfileListener(this)),
          timer_(this, &CZvVideoInstance::OnTimer)
    {
        connectionSink_->onSessionClosed = &CZvVideoInstance::OnSessionClosed;
        connectionSink_->onEvent = &CZvVideoInstance::OnLongCnnEvent;
    }
    ~CZvVideoInstance() override
    {
        worker_.Stop();
        ZvTimer::EraseTimerCallback(timer_, kCpuReportTimer);
        // A call released with its video running must not leave the engine calling into it.
        if (haveSettings_) StopEngineVideo();
        DropChannel();
        if (connection_ != nullptr) {
            connection_->RemoveSink(connectionSink_);
            connection_->Release();
        }
        if (profile_ != nullptr) {
            profile_->RemoveListener(profileListener_);
            profile_->Release();
        }
        connectionSink_->Unbind();
        channelListener_->Unbind();
        profileListener_->Unbind();
        std::lock_guard lock(postedLock_);
        for (auto& [kind, bag] : posted_)
            if (bag != nullptr) bag->Release();
    }

    // --- state, connection, commands ---
    HRESULT SetUin(DWORD uin) override
    {
        uin_ = uin;
        return S_OK;
    }
    HRESULT GetUin(DWORD* uin) override
    {
        if (uin == nullptr) return E_INVALIDARG;
        *uin = uin_;
        return S_OK;
    }
    HRESULT GetState(WORD* state) override
    {
        if (state == nullptr) return E_INVALIDARG;
        *state = state_;
        return S_OK;
    }
    HRESULT SetPeerPluginData(const BYTE* record) override
    {
        if (record == nullptr) return E_INVALIDARG;
        peer_.FromRecord(record, kPluginRecordSize);
        return S_OK;
    }
    HRESULT SetLongCnn(ILongConnection* connection) override
    {
        if (connection_ != nullptr) return E_UNEXPECTED;
        if (connection == nullptr) return E_INVALIDARG;
        DWORD state = 0;
        if (FAILED(connection->GetState(&state)) || (state != 3 && state != 4)) return E_INVALIDARG;
        connection->AddSink(connectionSink_);
        connection->AddRef();
        connection_ = connection;
        InternalChangeState(kCallBound, 0, 0);
        if (state == 4) OnLongCnnEvent(connection, LCCNNEVT_CONNECTION_ESTABLISHED, 0);
        return S_OK;
    }
    HRESULT Close(LONG) override
    {
        LogInst(__LINE__, 2, u"CZvVideoInstance::Close() dwUin[%lu]", static_cast<DWORD>(uin_));
        CloseInternal(kCloseBySelf);
        return S_OK;
    }
    HRESULT SendCustomCommand(WORD command, const BYTE* data, DWORD length) override
    {
        if (length > 0 && data == nullptr) return E_INVALIDARG;
        if (length > 0xFFFFFFFFu - 6) return E_INVALIDARG;  // the packed header must still fit
        if (channel_ == nullptr) return E_FAIL;
        CZvCommPack pack;
        pack.AddWord(command, CZvCommPack::kNetworkOrder);
        pack.AddDWord(GetTickCount(), CZvCommPack::kNetworkOrder);
        pack.AddData(data, length);
        channel_->SendCustomData(pack.GetData(), pack.GetSize(), nullptr);
        return S_OK;
    }

    // --- AV parameters ---
    HRESULT GetAVParameters(IZvData** out) override
    {
        if (out == nullptr) return E_INVALIDARG;
        IZvData* bag = nullptr;
        if (FAILED(NewBag(&bag))) return E_FAIL;
        const AVParams p = Params();
        bag->SetWord(u"AvParam_wResolution", p.resolution);
        bag->SetWord(u"AvParam_wFrameRate", p.frameRate);
        bag->SetDWord(u"AvParam_dwBitRate", p.bitRate);
        bag->SetDWord(u"AvParam_dwBitRateMin", p.bitRateMin);
        bag->SetDWord(u"AvParam_dwBitRateMax", p.bitRateMax);
        bag->SetDWord(u"AvParam_dwGOP_IFrame", p.gop);
        *out = bag;
        return S_OK;
    }
    HRESULT SetAVParameters(IZvData* bag) override
    {
        if (bag == nullptr) return E_INVALIDARG;
        CZvStringW line;
        line.Format(u"CZvVideoInstance::SetAVParameters() dwUin[%lu]", static_cast<DWORD>(uin_));
        WORD resolution = 0;
        if (SUCCEEDED(bag->GetWord(u"AvParam_wResolution", &resolution)) && resolution < 18) {
            bool changed = false;
            {
                std::lock_guard lock(paramsLock_);
                changed = params_.resolution != resolution;
                if (changed) params_.resolution = resolution;
            }
            if (changed) {
                const auto [w, h] = ApplyResolution(resolution);
                CZvStringW part;
                part.Format(u" wResolution[%u] preview[%dx%d]", static_cast<unsigned>(resolution), w, h);
                line += part;
                IZvData* event = nullptr;
                if (SUCCEEDED(NewBag(&event))) {
                    event->SetWord(u"AVE_LRC_wResolution", resolution);
                    PostAVEvent(1, event);
                }
            }
        }
        DWORD rate = 0;
        if (SUCCEEDED(bag->GetDWord(u"AvParam_dwBitRate", &rate)) && rate != 0) {
            DWORD minRate = 0, maxRate = 0;
            {
                std::lock_guard lock(paramsLock_);
                if (FAILED(bag->GetDWord(u"AvParam_dwBitRateMin", &minRate))) minRate = params_.bitRateMin;
                if (FAILED(bag->GetDWord(u"AvParam_dwBitRateMax", &maxRate))) maxRate = params_.bitRateMax;
                params_.bitRate = rate;
                params_.bitRateMin = minRate;
                params_.bitRateMax = maxRate;
            }
            ApplyBitRate(rate, minRate, maxRate);
            CZvStringW part;
            part.Format(u" dwBitRate[%lu, %lu, %lu]", static_cast<DWORD>(minRate),
                        static_cast<DWORD>(rate), static_cast<DWORD>(maxRate));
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
            DWORD period = 0, b = 0, sps = 0, idr = 0;
            LogEngineCode(u"NyroEngine_CamGetEncoderGOP(&dwGOP, &dwB, &dwSPS, &dwIDR)",
                          NyroEngine_CamGetEncoderGOP(&period, &b, &sps, &idr));
            LogEngineCode(u"NyroEngine_CamSetEncoderGOP(dwGOP, dwB, dwSPS, dwIDR)",
                          NyroEngine_CamSetEncoderGOP(gop, b, sps, idr));
        }
        LogInst(__LINE__, 2, u"%s", line);
        return S_OK;
    }

    // --- statistics ---
    HRESULT GetStatistics(IZvData** out) override
    {
        if (out == nullptr) return E_INVALIDARG;
        IZvData* bag = nullptr;
        if (FAILED(NewBag(&bag))) return E_FAIL;
        if (IsVideoStarted() == S_OK) FillVideoStatistics(bag);
        bag->SetDWord(u"STAT_dwRemoteCPUUsage", remoteCpu_);
        bag->SetDWord(u"STAT_dwLocalCPUUsage", localCpu_);
        *out = bag;
        return S_OK;
    }

    // --- video ---
    HRESULT StartVideo(HWND local, HWND remote) override
    {
        if (IsVideoStarted() != E_FAIL) return S_FALSE;
        LogInst(__LINE__, 3, u"CZvVideoInstance::StartVideo(begin) dwUin[%lu] state[%d]",
                static_cast<DWORD>(uin_), static_cast<int>(state_));
        if (channel_ == nullptr && CreateChannel(nullptr)) InternalChangeState(kCallConnected, 0, 0);
        if (connection_ != nullptr && profile_ == nullptr &&
            SiteCreateObject(IID_IZvProfileMgr, IID_IZvProfileMgr, reinterpret_cast<void**>(&profile_)) &&
            profile_ != nullptr)
            profile_->AddListener(profileListener_);
        if (state_ != kCallConnected) return E_FAIL;
        settings_.Read();
        haveSettings_ = true;
        micBoost_ = settings_.micBoost;
        LogEngineCode(u"NyroEngine_SetCameraEventCallBack", NyroEngine_SetCameraEventCallBack(&OnCameraEvent, this));
        LogEngineCode(u"NyroEngine_RegErrMsgBoxCallback", NyroEngine_RegErrMsgBoxCallback(&OnSDKSystemErrMessage, this));
        static const NyroVideoInfoCallbacks kVideoInfo = {&OnIncomingRates, &OnIncomingCodecChanged, {}, &OnOutgoingRates};
        LogEngineCode(u"NyroEngine_RegisterVideoInfoCallback", NyroEngine_RegisterVideoInfoCallback(&kVideoInfo, this));
        worker_.local = local;
        worker_.remote = remote;
        worker_.cameraIndex = settings_.videoDevId;
        worker_.autoSelect = settings_.hdCamAutoSelect;
        worker_.uin = uin_;
        worker_.Start();
        return S_OK;
    }
    HRESULT StopVideo() override
    {
        if (IsVideoStarted() == E_FAIL) return S_FALSE;
        LogInst(__LINE__, 3, u"CZvVideoInstance::StopVideo() dwUin[%lu]", static_cast<DWORD>(uin_));
        ZvTimer::EraseTimerCallback(timer_, kCpuReportTimer);
        remoteCpu_ = 0;
        if (profile_ != nullptr) {
            profile_->Enable(false);
            AnnounceProfileState();
            profile_->RemoveListener(profileListener_);
            profile_->Release();
            profile_ = nullptr;
        }
        worker_.Stop(6000);
        StopEngineVideo();
        SetVideoHWND(nullptr, true);
        SetVideoHWND(nullptr, false);
        videoStarted_ = false;
        if (!audioStarted_ && !worker_.IsRunning()) haveSettings_ = false;
        return S_OK;
    }
    HRESULT IsVideoStarted() override
    {
        if (videoStarted_) return S_OK;
        return worker_.IsRunning() ? S_FALSE : E_FAIL;
    }
    HRESULT IsLocalVideoSending() override
    {
        if (IsVideoStarted() != S_OK || worker_.selectedCamera < 0 || channel_ == nullptr) return S_FALSE;
        int local = 0;
        channel_->GetVideoState(&local, nullptr);
        return local != 0 ? S_OK : S_FALSE;
    }
    HRESULT StartFilePlayer(LONG value) override
    {
        return channel_ == nullptr ? E_UNEXPECTED : channel_->StartFilePlayer(value);
    }
    HRESULT StopFilePlayer() override { return channel_ == nullptr ? E_UNEXPECTED : channel_->StopFilePlayer(); }
    HRESULT SetVideoHWND(HWND window, bool local) override
    {
        if (window != nullptr && !IsWindow(window)) window = nullptr;
        int rc = 0;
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
            const auto [cx, cy] = ResolutionName(peer_.cCamera != 0 ? 16 : 13);
            rc = NyroEngine_InitializeRemoteRenderer(window, Nyro_I420, cx, cy, FALSE);
            LogInst(__LINE__, 2, u"SetVideoHWND() NyroEngine_InitializeRemoteRenderer(%08x, Nyro_I420, %ldx%ld)",
                    static_cast<unsigned>(reinterpret_cast<UINT_PTR>(window)), static_cast<LONG>(cx),
                    static_cast<LONG>(cy));
        }
        // The worker binds the renderers, so the failure is announced on the user-interface thread.
        if (rc == kNyroRendererFailed || rc == kNyroRendererFailed + 1) PostAVEvent(16, nullptr);
        return S_OK;
    }
    HRESULT NotifyWinSizeChanged(LONG cx, LONG cy, bool remote) override
    {
        LogInst(__LINE__, 3, u"NotifyWinSizeChanged(%ldx%ld, %d) dwUin[%lu] hVideoStarted[%s]", static_cast<LONG>(cx),
                static_cast<LONG>(cy), remote ? 1 : 0, static_cast<DWORD>(uin_),
                videoStarted_ ? u"true" : u"false");
        if (!videoStarted_) return E_FAIL;
        if (remote)
            NyroEngine_AdjustRemoteRenderWindowEx(nullptr, cx, cy, FALSE, TRUE);
        else
            NyroEngine_AdjustLocalRenderWindowEx(nullptr, cx, cy, FALSE, TRUE);
        return S_OK;
    }
    HRESULT EnableVideoSend(bool on) override { return channel_ == nullptr ? E_FAIL : channel_->EnableVideoSend(on); }
    HRESULT SetVideoRecv(bool on) override { return channel_ == nullptr ? E_FAIL : channel_->SetVideoRecv(on); }
    HRESULT GetVideoSendFlags(int* send, int* recv) override
    {
        return channel_ == nullptr ? E_FAIL : channel_->GetVideoSendFlags(send, recv);
    }
    HRESULT GetVideoState(int* localAvailable, int* remoteAvailable) override
    {
        if (channel_ == nullptr) return E_FAIL;
        int local = 0;
        const HRESULT hr = channel_->GetVideoState(&local, remoteAvailable);
        if (localAvailable != nullptr)
            *localAvailable = local != 0 && videoStarted_ && !IsInvalidResolution(Params().resolution) ? 1 : 0;
        return hr;
    }

    // --- audio ---
    HRESULT StartAudio() override
    {
        if (audioStarted_) return S_FALSE;
        audioStarted_ = true;
        LogInst(__LINE__, 3, u"CZvVideoInstance::StartAudio(begin) dwUin[%lu]", static_cast<DWORD>(uin_));
        if (channel_ == nullptr && CreateChannel(nullptr)) InternalChangeState(kCallConnected, 0, 0);
        if (!haveSettings_) {
            settings_.Read();
            haveSettings_ = true;
            micBoost_ = settings_.micBoost;
        }
        LogEngineCode(u"NyroEngine_SetSoundDeviceIndex(nRec, nPlay, !bMicBoost)",
                      NyroEngine_SetSoundDeviceIndex(settings_.recDevId, settings_.playDevId, micBoost_ ? FALSE : TRUE));
        SetAGC(settings_.micAutoGain);
        BOOL speaker = FALSE, mic = FALSE;
        NyroEngine_GetSoundDeviceStatus(&speaker, &mic);
        if (!speaker || !mic)
            LogInst(__LINE__, 2, u"NyroEngine_GetSoundDeviceStatus() bMic[%d] bSpk[%d]", mic ? 1 : 0, speaker ? 1 : 0);
        if (settings_.recDevId == kDisabledDevice) {
            LogInst(__LINE__, 2, u"GetRecDevId() == DISABLE_AUDIODEV_Nyro");
            EnableMic(false);
        }
        if (settings_.playDevId == kDisabledDevice) {
            LogInst(__LINE__, 2, u"GetPlaybackDevId() == DISABLE_AUDIODEV_Nyro");
            EnableSpeaker(false);
        }
        if (channel_ != nullptr) channel_->StartAudio();
        IZvData* bag = nullptr;
        if (SUCCEEDED(NewBag(&bag))) {
            bag->SetBool(u"AVE_SAF_bRemoteMicAvailable", (peer_.cAudioAvailable & 0x0F) != 0);
            bag->SetBool(u"AVE_SAF_bLocalMicAvailable", mic != FALSE);
            FireAVEvent(5, bag);
            bag->Release();
        }
        return S_OK;
    }
    HRESULT StopAudio() override
    {
        if (!audioStarted_) return S_FALSE;
        LogInst(__LINE__, 3, u"CZvVideoInstance::StopAudio() dwUin[%lu]", static_cast<DWORD>(uin_));
        if (channel_ != nullptr) channel_->StopAudio();
        audioStarted_ = false;
        if (!videoStarted_ && !worker_.IsRunning()) haveSettings_ = false;
        return S_OK;
    }
    HRESULT EnableMic(bool on) override
    {
        if (channel_ == nullptr) return E_FAIL;
        if (on && settings_.recDevId == kDisabledDevice) {
            AnnounceMic();
            return S_OK;
        }
        const HRESULT hr = channel_->EnableAudioSend(on);
        AnnounceMic();
        return hr;
    }
    HRESULT EnableSpeaker(bool on) override
    {
        if (channel_ == nullptr || (on && settings_.playDevId == kDisabledDevice)) return E_FAIL;
        return channel_->SetAudioRecv(on);
    }
    HRESULT GetAudioState(int* micOn, int* speakerOn) override
    {
        if (channel_ == nullptr) return E_FAIL;
        const HRESULT hr = channel_->GetAudioState(micOn, speakerOn);
        if (micOn != nullptr && settings_.recDevId == kDisabledDevice) *micOn = 1;
        if (speakerOn != nullptr && settings_.playDevId == kDisabledDevice) *speakerOn = 1;
        return hr;
    }
    HRESULT GetAudioDevices(int* mic, int* speaker) override
    {
        if (!haveSettings_) return E_UNEXPECTED;
        if (mic != nullptr) *mic = settings_.recDevId != kDisabledDevice ? 1 : 0;
        if (speaker != nullptr) *speaker = settings_.playDevId != kDisabledDevice ? 1 : 0;
        return S_OK;
    }
    HRESULT SetMicVolume(DWORD v) override { return NyroEngine_SetMicVolume(static_cast<int>(std::min<DWORD>(v, 255))); }
    HRESULT SetSpeakerVolume(DWORD v) override
    {
        return NyroEngine_SetSpeakerVolume(static_cast<int>(std::min<DWORD>(v, 255)));
    }
    HRESULT GetVolumes(DWORD* mic, DWORD* speaker) override
    {
        int m = 0, s = 0;
        NyroEngine_GetMicVolume(&m);
        NyroEngine_GetSpeakerVolume(&s);
        if (mic != nullptr) *mic = static_cast<DWORD>(std::clamp(m, 0, 255));
        if (speaker != nullptr) *speaker = static_cast<DWORD>(std::clamp(s, 0, 255));
        return S_OK;
    }
    HRESULT GetSpeechLevels(DWORD* in, DWORD* out) override
    {
        int i = 0, o = 0;
        NyroEngine_GetSpeechInputLevelFullRange(&i);
        NyroEngine_GetSpeechOutputLevelFullRange(&o);
        auto scale = [](int v) { return static_cast<DWORD>(std::min((std::max(v, 0) + 64) >> 7, 255)); };
        if (in != nullptr) *in = scale(i);
        if (out != nullptr) *out = scale(o);
        return S_OK;
    }
    HRESULT SetAGC(bool on) override
    {
        const HRESULT hr = NyroEngine_SetAGCStatus(on ? TRUE : FALSE, 2);
        if (SUCCEEDED(hr)) SaveSetting([on](IZvData* bag) { bag->SetBool(u"bMicAutoGain", on); });
        return hr;
    }
    HRESULT GetAGC(int* on) override
    {
        if (on == nullptr) return E_INVALIDARG;
        BOOL enabled = FALSE;
        int mode = 2;
        const HRESULT hr = NyroEngine_GetAGCStatus(&enabled, &mode);
        *on = enabled ? 1 : 0;
        return hr;
    }
    HRESULT SetMicBoost(bool on) override
    {
        if (on == micBoost_) return S_FALSE;
        micBoost_ = on;
        return NyroEngine_SetSoundDeviceIndex(settings_.recDevId, settings_.playDevId, on ? FALSE : TRUE) != 0 ? E_FAIL
                                                                                                              : S_OK;
    }
    HRESULT GetMicBoost(int* on) override
    {
        if (on == nullptr) return E_INVALIDARG;
        *on = micBoost_ ? 1 : 0;
        return S_OK;
    }
    HRESULT SetEC(bool on) override { return NyroEngine_SetECStatus(on ? TRUE : FALSE, 0, 0, 28); }
    HRESULT GetEC(int* on) override
    {
        if (on == nullptr) return E_INVALIDARG;
        BOOL enabled = FALSE;
        const HRESULT hr = NyroEngine_GetECStatus(&enabled);
        *on = enabled ? 1 : 0;
        return hr;
    }
    HRESULT Snapshot(bool remote) override
    {
        if (!videoStarted_) return E_UNEXPECTED;
        IAVSettingsService* service = nullptr;
        if (!SiteGetServiceFor(IID_IAVSettingsService, &service)) return E_FAIL;
        BSTR path = nullptr;
        HRESULT hr = service->GetSnapshotPath(&path);
        service->Release();
        if (FAILED(hr) || path == nullptr) return FAILED(hr) ? hr : E_FAIL;
        const CZvStringW file = FS::ConvertToPureFile(path);
        SysFreeString(path);
        return remote ? NyroEngine_GetRemoteSnapshot(file) : NyroEngine_GetLocalSnapshot(file);
    }

    // --- profiles ---
    HRESULT GetProfileCount(int* count) override { return profile_ == nullptr ? E_FAIL : profile_->GetProfileCount(count); }
    HRESULT GetProfileName(int index, BSTR* name, LONG value) override
    {
        return profile_ == nullptr ? E_FAIL : profile_->GetProfileName(index, name, value);
    }
    HRESULT GetProfileNames(IZvArray** names) override
    {
        return profile_ == nullptr ? E_FAIL : profile_->GetProfileNames(names);
    }
    HRESULT GetCurProfile(int* profile) override { return profile_ == nullptr ? E_FAIL : profile_->GetCurProfile(profile); }
    HRESULT SetVideoPriority(int profile) override
    {
        if (profile_ == nullptr) return E_FAIL;
        int current = 0;
        profile_->GetCurProfile(&current);
        if (current != profile)
            SaveSetting([profile](IZvData* bag) {
                bag->SetDWord(u"dwVideoPriorityMode", profile == 0 ? 1 : profile == 1 ? 0 : static_cast<DWORD>(profile));
            });
        return profile_->SetCurProfile(profile);
    }
    HRESULT EnableProfile(bool on) override { return profile_ == nullptr ? E_FAIL : profile_->Enable(on); }
    HRESULT IsProfileEnabled(int* on) override { return profile_ == nullptr ? E_FAIL : profile_->IsEnabled(on); }

    // The worker's steps that need the instance.
    HANDLE WorkerStop() const { return worker_.GetStopEvent(); }
    IZvVideoChannel* Channel() const { return channel_; }
    bool PeerIsSelf() const { return uin_ != 0 && uin_ == SelfUin(); }
    void ClearLossHistories()
    {
        std::lock_guard lock(lossLock_);
        lossIn_.clear();
        lossOut_.clear();
    }
    void PostStartFinished() { ZvTimer::SetAsyncCallback(timer_, kStartFinishedTimer); }

private:
    // The channel's listener and the profile manager's listener, as sinks bound to the instance.
    class ChannelListener final : public CSinkDelegate<CZvVideoInstance, IZvVideoChannelListener, IID_IZvVideoChannelListener> {
    public:
        using CSinkDelegate::CSinkDelegate;
        HRESULT OnCustomData(const BYTE* data, DWORD length) override
        {
            return Forward(&CZvVideoInstance::OnCustomData, data, length);
        }
        HRESULT OnChannelEvent(LONG kind, IZvData* bag) override
        {
            return Forward(&CZvVideoInstance::OnChannelEvent, kind, bag);
        }
    };
    class ProfileListener final : public CSinkDelegate<CZvVideoInstance, IZvProfileListener, IID_IZvProfileListener> {
    public:
        using CSinkDelegate::CSinkDelegate;
        HRESULT GetStatistics(IZvData** stats) override { return Forward(&CZvVideoInstance::ProfileStatistics, stats); }
        HRESULT OnAVParamChange(IZvData* params, int delta) override
        {
            return Forward(&CZvVideoInstance::OnAVParamChange, params, delta);
        }
        HRESULT OnLevelChanged(WORD) override { return S_OK; }
    };

    AVParams Params()
    {
        std::lock_guard lock(paramsLock_);
        return params_;
    }

    std::pair<int, int> ApplyResolution(WORD code)
    {
        LogEngineCode(u"NyroEngine_SetCameraResolution(wResolution)", NyroEngine_SetCameraResolution(code));
        LogEngineCode(u"NyroEngine_SetCameraPreviewResolution(MapRemoteResolutionToPreview(wResolution))",
                      NyroEngine_SetCameraPreviewResolution(MapRemoteResolutionToPreview(code)));
        int format = 0, w = 0, h = 0;
        NyroEngine_GetCameraPreviewDataFormat(&format, &w, &h);
        LogEngineCode(u"NyroEngine_SetPreviewRendererResolutionEx(w, h)", NyroEngine_SetPreviewRendererResolutionEx(w, h));
        LogEngineCode(u"NyroEngine_SetVideoEngineResolution(wResolution)", NyroEngine_SetVideoEngineResolution(code));
        return {w, h};
    }
    void ApplyBitRate(DWORD rate, DWORD minRate, DWORD maxRate)
    {
        LogEngineCode(u"NyroEngine_SetCameraBitRate(dwBitRate)", NyroEngine_SetCameraBitRate(rate));
        LogEngineCode(u"NyroEngine_SetVideoEngineBitrate(dwBitRate, dwMin, dwMax)",
                      NyroEngine_SetVideoEngineBitrate(rate, minRate, maxRate));
    }

    template <class Set>
    void SaveSetting(const Set& set)
    {
        IAVSettingsService* service = nullptr;
        if (!SiteGetServiceFor(IID_IAVSettingsService, &service)) return;
        IZvData* bag = nullptr;
        if (SUCCEEDED(NewBag(&bag))) {
            set(bag);
            service->SaveSettings(bag);
            bag->Release();
        }
        service->Release();
    }

    void FireAVEvent(LONG kind, IZvData* bag)
    {
        const DWORD uin = uin_;
        ForEachListener<IClarivueMgrEvents>(IID_IClarivueMgrEvents,
                                            [&](IClarivueMgrEvents* l) { l->OnAVEvent(uin, kind, bag); });
    }
    // Queued and sent on the user-interface thread; takes the bag's reference.
    void PostAVEvent(LONG kind, IZvData* bag)
    {
        {
            std::lock_guard lock(postedLock_);
            posted_.emplace_back(kind, bag);
        }
        ZvTimer::SetAsyncCallback(timer_, kPostedTimer);
    }
    void AnnounceMic()
    {
        int on = 0;
        channel_->GetAudioState(&on, nullptr);
        IZvData* bag = nullptr;
        if (FAILED(NewBag(&bag))) return;
        bag->SetBool(u"AVE_MSC_bOn", on != 0);
        FireAVEvent(14, bag);
        bag->Release();
    }
    void AnnounceProfileState()
    {
        if (profile_ == nullptr) return;
        IZvData* bag = nullptr;
        if (FAILED(NewBag(&bag))) return;
        int on = 0, profile = 0;
        WORD level = 0;
        profile_->IsEnabled(&on);
        profile_->GetCurProfile(&profile);
        IZvProfileMgr* mgr = profile_;
        mgr->GetCurLevel(&level);
        bag->SetBool(u"AVE_PSC_bEnabled", on != 0);
        bag->SetWord(u"AVE_PSC_wCurLevel", level);
        bag->SetDWord(u"AVE_PSC_dwCurPriority", static_cast<DWORD>(profile));
        FireAVEvent(13, bag);
        bag->Release();
    }

    void InternalChangeState(WORD state, LONG reason, LONG value)
    {
        if (state_ == state) return;
        LogInst(__LINE__, 2, u"CZvVideoInstance::InternalChangeState(%d -> %d)", static_cast<int>(state_),
                static_cast<int>(state));
        state_ = state;
        if (state == kCallConnected) {
            connectTick_ = GetTickCount();
            everConnected_ = true;
        }
        if (state != kCallClosed) return;
        AddRef();
        const DWORD uin = uin_;
        ForEachListener<IClarivueMgrEvents>(IID_IClarivueMgrEvents,
                                            [&](IClarivueMgrEvents* l) { l->OnClosed(uin, reason, value); });
        // A call that never connected lasted nothing.
        const DWORD seconds = everConnected_ ? (GetTickCount() - connectTick_) / 1000 : 0;
        LogInst(__LINE__, 3, u"InternalChangeState() connection elapsed = %lu sec", static_cast<DWORD>(seconds));
        IAVSettingsService* service = nullptr;
        if (SiteGetServiceFor(IID_IAVSettingsService, &service)) {
            service->ReportCallDuration(uin, seconds, 0);
            service->Release();
        }
        Release();
    }

    bool CreateChannel(ILongConnection* connection)
    {
        if (!SiteCreateObject(IID_IZvVideoChannel, IID_IZvVideoChannel, reinterpret_cast<void**>(&channel_)) ||
            channel_ == nullptr) {
            channel_ = nullptr;
            return false;
        }
        channel_->SetUin(uin_);
        if (connection != nullptr) channel_->SetLongCnn(connection);
        channel_->AddListener(channelListener_);
        return true;
    }
    // Stops the channel's video (which joins the engine threads that call back) and takes the
    // engine's callbacks to this instance back.
    void StopEngineVideo()
    {
        if (channel_ != nullptr) {
            channel_->StopFilePlayer();
            channel_->StopVideo();
        }
        NyroEngine_RegisterVideoInfoCallback(nullptr, nullptr);
        NyroEngine_UnRegCameraEventCallBack();
        NyroEngine_RegErrMsgBoxCallback(nullptr, nullptr);
    }

    void DropChannel()
    {
        if (channel_ == nullptr) return;
        channel_->SetLongCnn(nullptr);
        channel_->RemoveListener(channelListener_);
        channel_->Release();
        channel_ = nullptr;
    }

    HRESULT OnLongCnnEvent(ILongConnection* connection, DWORD event, DWORD)
    {
        if (connection != connection_ || state_ == kCallClosed) return S_OK;  // not the bound connection
        if (event == LCCNNEVT_CONNECTION_ESTABLISHED) {
            LogInst(__LINE__, 2, u"LCCNNEVT_CONNECTION_ESTABLISHED dwTargetUin[%lu]", static_cast<DWORD>(uin_));
            DropChannel();
            CreateChannel(connection);
            InternalChangeState(kCallConnected, 0, 0);
            IZvData* bag = nullptr;
            ILongCnnConfig* config = nullptr;
            if (SUCCEEDED(NewBag(&bag))) {
                if (SUCCEEDED(connection->GetConfig(&config)) && config != nullptr) {
                    bag->SetObject(u"Conn_pLongCnnConfig", config);
                    config->Release();
                }
                const DWORD uin = uin_;
                ForEachListener<IClarivueMgrEvents>(IID_IClarivueMgrEvents,
                                                    [&](IClarivueMgrEvents* l) { l->OnConnected(uin, bag); });
                bag->Release();
            }
        } else if (event == LCCNNEVT_CONNECTION_BROKE) {
            LogInst(__LINE__, 2, u"LCCNNEVT_CONNECTION_BROKE dwTargetUin[%lu]", static_cast<DWORD>(uin_));
            CloseInternal(kCloseBroken);
        }
        return S_OK;
    }
    HRESULT OnSessionClosed(ILongConnection* connection, DWORD reason, IZvData* extra)
    {
        if (connection != connection_) return S_OK;
        LogInst(__LINE__, 2, u"OnSessionClosed() dwUin[%lu] dwReason[%lu]", static_cast<DWORD>(uin_),
                static_cast<DWORD>(reason));
        LONG close = kCloseBroken;
        if (reason == 0) {
            bool logOut = false;
            if (extra != nullptr) extra->GetBool(u"bBecauseLogOut", &logOut);
            close = logOut ? kCloseBySelf : kCloseByPeer;
        } else if (reason == 2) {
            close = kCloseReason2;
        }
        CloseInternal(close);
        return S_OK;
    }
    void CloseInternal(LONG reason)
    {
        StopVideo();
        StopAudio();
        DropChannel();
        if (connection_ != nullptr) {
            ILongConnection* connection = connection_;
            connection_ = nullptr;
            connection->RemoveSink(connectionSink_);
            connection->Close();
            connection->Release();
        }
        InternalChangeState(kCallClosed, reason, 0);
    }

    HRESULT OnCustomData(const BYTE* data, DWORD length)
    {
        if (data == nullptr || length < 6) return E_INVALIDARG;
        const WORD command = static_cast<WORD>(data[0] << 8 | data[1]);
        const DWORD tick = static_cast<DWORD>(data[2]) << 24 | static_cast<DWORD>(data[3]) << 16 |
                           static_cast<DWORD>(data[4]) << 8 | data[5];
        if (command == kCommandCpuUsage) {
            // A figure above 100 is no percentage: kept out, it would read as a peer that cannot
            // keep up and step the call down.
            if (length >= 10) {
                const DWORD percent = static_cast<DWORD>(data[6]) << 24 | static_cast<DWORD>(data[7]) << 16 |
                                      static_cast<DWORD>(data[8]) << 8 | data[9];
                if (percent <= 100) remoteCpu_ = percent;
            }
            return S_OK;
        }
        IZvBuffer* buffer = nullptr;
        if (FAILED(ZvCreateBuffer(data + 6, length - 6, &buffer))) return E_OUTOFMEMORY;
        const DWORD uin = uin_;
        ForEachListener<IClarivueMgrEvents>(IID_IClarivueMgrEvents, [&](IClarivueMgrEvents* l) {
            l->OnCustomCommand(uin, command, tick, buffer);
        });
        buffer->Release();
        return S_OK;
    }
    HRESULT OnChannelEvent(LONG kind, IZvData* bag)
    {
        static constexpr LONG kAVKinds[] = {10, 11, 12, 8, 9, 15};
        static constexpr LPCWSTR kLines[] = {
            u"OnVideoChnEvent(Evt_FirstRemoteFrameCaptured)", u"OnVideoChnEvent(Evt_FirstRemoteFrameRecved)",
            u"OnVideoChnEvent(Evt_FirstLocalFrameCaptured)", u"OnVideoChnEvent(Evt_RemoteVideoStopped)",
            u"OnVideoChnEvent(Evt_LocalVideoStopped)"};
        if (kind < 1 || kind > 6) return S_FALSE;
        if (kind == kEvtRemoteAudioSendChanged) {
            bool on = true;
            if (bag != nullptr) bag->GetBool(u"bEnabled", &on);
            LogInst(__LINE__, 2, u"OnVideoChnEvent(Evt_RemoteAudioSendChanged) bEnabled[%d]", on ? 1 : 0);
            IZvData* event = nullptr;
            if (FAILED(NewBag(&event))) return E_OUTOFMEMORY;
            event->SetBool(u"AVE_RMSC_bOn", on);
            FireAVEvent(15, event);
            event->Release();
            return S_OK;
        }
        LogInst(__LINE__, 2, u"%s", kLines[kind - 1]);
        FireAVEvent(kAVKinds[kind - 1], nullptr);
        return S_OK;
    }
    HRESULT ProfileStatistics(IZvData** stats) { return GetStatistics(stats); }
    HRESULT OnAVParamChange(IZvData* params, int)
    {
        if (params == nullptr) return E_INVALIDARG;
        if (params->GetCount() == 0) return S_FALSE;
        return SetAVParameters(params);
    }

    void FillVideoStatistics(IZvData* bag)
    {
        int localVideo = 0;
        if (channel_ != nullptr) channel_->GetVideoState(&localVideo, nullptr);
        const AVParams p = Params();
        const bool localOk = !IsInvalidResolution(p.resolution) && localVideo != 0;
        NyroRtcpStatistics in{}, out{};
        NyroEngine_GetVideoRTCPStatistics(&in, &out);
        std::swap(in.count7, in.count9);
        const WORD remoteResolution = remoteResolution_;
        if (!localOk || IsInvalidResolution(remoteResolution)) {
            out.cumulativeLost = 0;
            out.jitter = 0;
        }
        DWORD lossIn = 0, lossOut = 0;
        {
            std::lock_guard lock(lossLock_);
            lossIn = LossPerMille(lossIn_, in);
            lossOut = LossPerMille(lossOut_, out);
        }
        bag->SetDWord(u"STAT_dwVideoCumulativeLostIn", lossIn);
        bag->SetDWord(u"STAT_dwVideoJitterSampleIn", in.jitter);
        bag->SetDWord(u"STAT_dwVideoRttMsIn", in.roundTripMs);
        bag->SetDWord(u"STAT_dwVideoCumulativeLostOut", lossOut);
        bag->SetDWord(u"STAT_dwVideoJitterSampleOut", out.jitter);
        bag->SetDWord(u"STAT_dwVideoRttMsOut", out.roundTripMs);
        bag->SetDWord(u"STAT_dwVideoBitRateIn", bitRateIn_);
        bag->SetDWord(u"STAT_dwVideoBitRateOut", bitRateOut_);
        bag->SetDWord(u"STAT_dwVideoFrameRateIn", frameRateIn_);
        bag->SetDWord(u"STAT_dwVideoFrameRateOut", localOk ? frameRateOut_.load() : 0);
        bag->SetWord(u"STAT_wLocalResolution", localOk ? p.resolution : 1);
        bag->SetWord(u"STAT_wRemoteResolution", remoteResolution);
    }
    // Loss over the history's span in per mille; the history keeps the newest six records.
    static DWORD LossPerMille(std::deque<NyroRtcpStatistics>& history, const NyroRtcpStatistics& record)
    {
        history.push_back(record);
        while (history.size() > kLossHistory)
            history.pop_front();
        const NyroRtcpStatistics& oldest = history.front();
        const unsigned long long lost =
            record.cumulativeLost > oldest.cumulativeLost ? record.cumulativeLost - oldest.cumulativeLost : 0;
        const unsigned long long packets = record.count7 > oldest.count7 ? record.count7 - oldest.count7 : 1;
        const unsigned long long divisor = std::max({packets, lost + 1, 1ull});
        return static_cast<DWORD>(lost * 1000 / divisor);
    }

    LRESULT OnTimer(UINT_PTR id)
    {
        if (id == kCpuReportTimer) {
            if (FAILED(cpu_.Measure())) return 0;
            localCpu_ = cpu_.Value();
            if (videoStarted_ && channel_ != nullptr) {
                BYTE percent[4];
                const DWORD v = cpu_.Value();
                percent[0] = static_cast<BYTE>(v >> 24);
                percent[1] = static_cast<BYTE>(v >> 16);
                percent[2] = static_cast<BYTE>(v >> 8);
                percent[3] = static_cast<BYTE>(v);
                SendCustomCommand(kCommandCpuUsage, percent, sizeof percent);
            }
        } else if (id == kPostedTimer) {
            DeliverPosted();
        } else if (id == kStartFinishedTimer) {
            OnStartVideoThreadFin();
        }
        return 0;
    }
    void DeliverPosted()
    {
        std::deque<std::pair<LONG, IZvData*>> items;
        {
            std::lock_guard lock(postedLock_);
            items.swap(posted_);
        }
        for (auto& [kind, bag] : items) {
            if (kind == kCodecChangedItem)
                ApplyCodecChange(bag);
            else if (kind == kCameraPluggedInItem)
                OnCameraPluggedIn();
            else if (kind == kCameraPluggedOutItem)
                EnableProfile(false);
            else
                FireAVEvent(kind, bag);
            if (bag != nullptr) bag->Release();
        }
    }
    // The camera is back: its resolution (through code 1, so that the stored one is applied
    // again), bit rates and frame rate, and the profile where it ran.
    void OnCameraPluggedIn()
    {
        const AVParams p = Params();
        if (worker_.selectedCamera >= 0) {
            IZvData* reset = nullptr;
            IZvData* current = nullptr;
            if (SUCCEEDED(NewBag(&reset)) && SUCCEEDED(NewBag(&current))) {
                reset->SetWord(u"AvParam_wResolution", 1);
                current->SetWord(u"AvParam_wResolution", p.resolution);
                current->SetDWord(u"AvParam_dwBitRate", p.bitRate);
                current->SetDWord(u"AvParam_dwBitRateMin", p.bitRateMin);
                current->SetDWord(u"AvParam_dwBitRateMax", p.bitRateMax);
                current->SetWord(u"AvParam_wFrameRate", p.frameRate);
                SetAVParameters(reset);
                SetAVParameters(current);
            }
            if (reset != nullptr) reset->Release();
            if (current != nullptr) current->Release();
        }
        if (!IsInvalidResolution(p.resolution) && p.resolution != 13 && connection_ != nullptr) EnableProfile(true);
    }
    void OnStartVideoThreadFin()
    {
        if (state_ != kCallConnected) return;
        LogInst(__LINE__, 3, u"OnStartVideoThreadFin[%lu]", static_cast<DWORD>(uin_));
        int local = 0;
        if (channel_ != nullptr) channel_->GetVideoState(&local, nullptr);
        if (connection_ != nullptr) {
            SetVideoPriority(haveSettings_ ? static_cast<int>(settings_.videoPriorityMode) : 0);
            if (GetCameraType(worker_.selectedCamera) != 0 && local != 0) {
                EnableProfile(true);
                AnnounceProfileState();
            }
        }
        videoStarted_ = true;
        remoteCpu_ = 0;
        // The call's own process: on a shared machine the load of other programs says nothing
        // about whether this side keeps up with the call.
        cpu_.Reset(GetCurrentProcessId());
        ZvTimer::SetInterval(1000, timer_, kCpuReportTimer);
        IZvData* bag = nullptr;
        if (FAILED(NewBag(&bag))) return;
        bag->SetDWord(u"AVE_SVF_dwVideoDevId", static_cast<DWORD>(worker_.selectedCamera.load()));
        bag->SetDWord(u"AVE_SVF_dwVideoDevCount", static_cast<DWORD>(settings_.cameraCount));
        FireAVEvent(4, bag);
        bag->Release();
    }

    // Engine callbacks (engine threads).
    static void OnIncomingRates(void* user, int frameRate, int bitRate)
    {
        auto* self = static_cast<CZvVideoInstance*>(user);
        self->frameRateIn_ = static_cast<DWORD>(std::max(frameRate, 0));
        self->bitRateIn_ = static_cast<DWORD>(std::max(bitRate, 0));
    }
    static void OnOutgoingRates(void* user, int frameRate, int bitRate)
    {
        auto* self = static_cast<CZvVideoInstance*>(user);
        self->frameRateOut_ = static_cast<DWORD>(std::max(frameRate, 0));
        self->bitRateOut_ = static_cast<DWORD>(std::max(bitRate, 0));
    }
    static constexpr LONG kCodecChangedItem = -1, kCameraPluggedInItem = -2, kCameraPluggedOutItem = -3;
    static void OnIncomingCodecChanged(void* user, int value, int payloadType, int width, int height)
    {
        auto* self = static_cast<CZvVideoInstance*>(user);
        if (payloadType < 110 || payloadType > 127 || width <= 0 || height <= 0 || width > 1920 || height > 1080) {
            LogInst(__LINE__, 3, u"OnVicbIncomingCodecChanged(%d, %d, %dx%d, %d) invalid input", value, payloadType,
                    width, height, 0);
            return;
        }
        IZvData* bag = nullptr;
        if (FAILED(NewBag(&bag))) return;
        bag->SetInt(u"payload", payloadType);
        bag->SetInt(u"width", width);
        bag->SetInt(u"height", height);
        self->PostAVEvent(kCodecChangedItem, bag);
    }
    void ApplyCodecChange(IZvData* bag)
    {
        INT payload = 0, width = 0, height = 0;
        bag->GetInt(u"payload", &payload);
        bag->GetInt(u"width", &width);
        bag->GetInt(u"height", &height);
        WORD code = static_cast<WORD>(payload - 110);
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
        if (code == remoteResolution_) return;
        remoteResolution_ = code;
        const auto [cx, cy] = ResolutionName(code);
        NyroEngine_SetRemoteRendererResolution(cx, cy);
        IZvData* event = nullptr;
        if (FAILED(NewBag(&event))) return;
        event->SetWord(u"AVE_RRC_wResolution", code);
        FireAVEvent(0, event);
        event->Release();
    }
    static void OnCameraEvent(void* user, int event, int value, LPCWSTR path)
    {
        auto* self = static_cast<CZvVideoInstance*>(user);
        IZvData* bag = nullptr;
        if (event == 1) {
            if (FAILED(NewBag(&bag))) return;
            bag->SetBool(u"AVE_SSF_bOk", static_cast<unsigned>(value) < 0x10000);
            bag->SetString(u"AVE_SSF_bsFile", path != nullptr ? path : u"");
            self->PostAVEvent(6, bag);
        } else if (event == 3 || event == 4) {
            LogInst(__LINE__, 2, u"OnCameraEvent(USEDCAMERA_%s)", event == 3 ? u"PLUGIN" : u"PLUGOUT");
            // The camera's settings and the profile's timer belong to the user-interface thread.
            self->PostAVEvent(event == 3 ? kCameraPluggedInItem : kCameraPluggedOutItem, nullptr);
            if (FAILED(NewBag(&bag))) return;
            bag->SetBool(u"bPlugOut", event == 4);
            self->PostAVEvent(7, bag);
        }
    }
    static void OnSDKSystemErrMessage(void*, LPCWSTR text)
    {
        LogInst(__LINE__, 2, u"SDK SYSTEM ERROR: %s", text == nullptr ? u"" : text);
    }

    void* CastToOwn(REFIID iid) override
    {
        if (iid == IID_IZvVideoInstance || iid == IID_IDispatch) return static_cast<IZvVideoInstance*>(this);
        return nullptr;
    }

    DWORD uin_ = 0;
    std::atomic<WORD> state_{kCallCreated};
    DWORD connectTick_ = 0;
    bool everConnected_ = false;
    ILongConnection* connection_ = nullptr;
    IZvVideoChannel* channel_ = nullptr;
    IZvProfileMgr* profile_ = nullptr;
    CZvHDSettings settings_;
    bool haveSettings_ = false;
    PluginData peer_;
    std::atomic<WORD> remoteResolution_{1};
    std::atomic<DWORD> frameRateIn_{0}, bitRateIn_{0}, frameRateOut_{0}, bitRateOut_{0};
    std::atomic<DWORD> remoteCpu_{0}, localCpu_{0};
    CCpuUsage cpu_;
    std::mutex lossLock_;
    std::deque<NyroRtcpStatistics> lossIn_, lossOut_;
    std::atomic<bool> videoStarted_{false}, audioStarted_{false};
    bool micBoost_ = false;
    std::mutex paramsLock_;
    AVParams params_;
    std::mutex postedLock_;
    std::deque<std::pair<LONG, IZvData*>> posted_;
    StartVideoThread worker_;
    CLongConnectionSink<CZvVideoInstance>* connectionSink_;
    ChannelListener* channelListener_;
    ProfileListener* profileListener_;
    CZvTimerCallbackPtr<CZvVideoInstance> timer_;

    friend class StartVideoThread;
};

void StartVideoThread::Run()
{
    IZvVideoInstance* found = nullptr;
    if (FAILED(GetCallInstance(uin, &found)) || found == nullptr || !IsWindow(local) || !IsWindow(remote)) {
        LogInst(__LINE__, 2, u"Unable To Start StartVideoThread: pThis[%d] hLocal[%d] hRemote[%d]", found != nullptr ? 1 : 0,
                IsWindow(local) ? 1 : 0, IsWindow(remote) ? 1 : 0);
        if (found != nullptr) found->Release();
        return;
    }
    auto* self = static_cast<CZvVideoInstance*>(found);
    int camera = kNoCamera;
    bool occupied = false;
    WORD resolution = 1;
    DWORD bitRate = 300, maximum = 2048;
    bool finished = true;
    for (int step = 0; step <= 8; ++step) {
        if (IsStopping()) {
            LogInst(__LINE__, 2, u"StartVideoThread::Run[%lu] dwWait[%lu] nStep[%d]", static_cast<DWORD>(uin),
                    DWORD{0}, step);
            finished = false;
            break;
        }
        IZvData* bag = nullptr;
        switch (step) {
        case 0:
            camera = SelectCamera(cameraIndex, autoSelect);
            selectedCamera = camera;
            break;
        case 1:
            if (NyroEngine_SetCameraDeviceIndex(camera) == kNyroResourceNotAvailable) {
                LogInst(__LINE__, 2, u"RC_RESOURCE_NOT_AVAILABLE: camera occupied!!");
                occupied = true;
                camera = kNoCamera;
                selectedCamera = camera;
            }
            break;
        case 2:
            if (camera >= 0 && !occupied) {
                if (GetCameraType(camera) != 0) {
                    resolution = self->PeerIsSelf() ? 16 : 0;
                    if (self->PeerIsSelf()) {
                        bitRate = 2048;
                        maximum = 4096;
                    }
                } else {
                    resolution = 13;
                    bitRate = 150;
                    maximum = 500;
                }
            }
            break;
        case 3:
            if (SUCCEEDED(NewBag(&bag))) bag->SetWord(u"AvParam_wResolution", resolution);
            break;
        case 4:
            if (camera >= 0)
                LogInst(__LINE__, 2, u"StartVideoThread::Run[%lu] Cam[%d][%s] wResolution[%u]",
                        static_cast<DWORD>(uin), camera, u"", static_cast<unsigned>(resolution));
            break;
        case 5:
            self->SetVideoHWND(local, true);
            self->SetVideoHWND(remote, false);
            break;
        case 6:
            if (self->Channel() != nullptr) self->Channel()->StartVideo(resolution, GetStopEvent());
            break;
        case 7:
            if (SUCCEEDED(NewBag(&bag))) {
                bag->SetWord(u"AvParam_wFrameRate", 20);
                bag->SetDWord(u"AvParam_dwBitRate", bitRate);
                bag->SetDWord(u"AvParam_dwBitRateMin", 0);
                bag->SetDWord(u"AvParam_dwBitRateMax", maximum);
            }
            break;
        case 8:
            self->ClearLossHistories();
            break;
        default:
            SubmitTraceFormat(u"instance.cpp", __LINE__, u"StartVideoThread::Run", 2, u"Clarivue|ASSERT",
                              u"CZvVideoInstance::StartVideoThread::Run() unexpected default switch-case");
            break;
        }
        if (bag != nullptr) {
            self->SetAVParameters(bag);
            bag->Release();
        }
    }
    if (finished && !IsStopping()) self->PostStartFinished();
    found->Release();
}

}  // namespace

IUnknown* CreateVideoInstance(IUnknown* outer) { return Create<CZvVideoInstance>(outer); }

}  // namespace clarivue
