// CZvVideoInstance: one call with one peer. It binds the host's long connection, makes the media
// channel once the connection is up, exchanges custom commands with the peer, announces the
// call's events to the IClarivueMgrEvents listeners, and drives the engine's video (through a
// start worker) and voice, the AV parameters, the profile manager and the statistics.
//
// The object is shared by the files that implement it: its states, connection and commands
// (instance.cpp); its AV parameters, video, renderer windows and statistics (instance_video.cpp);
// its voice (instance_audio.cpp); its profiles (instance_profiles.cpp); and its timers, posted
// events and engine callbacks (instance_events.cpp). The start worker, the user's settings and
// the video's statistics figures are objects of their own that the instance owns.
//
// Threads: everything runs on the user-interface thread except the start worker and the
// engine's callbacks. What they share is atomic, the AV parameters sit under one lock, and
// whatever they announce is queued and posted to the user-interface thread.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

#include "clarivue/call.h"
#include "com_ref.h"
#include "cpu_usage.h"
#include "hd_settings.h"
#include "objects.h"
#include "plugin_data.h"
#include "site.h"
#include "sink_delegate.h"
#include "start_video_thread.h"
#include "tessel/zvlog.h"
#include "tessel/zvtimer.h"
#include "video_statistics.h"

namespace clarivue {

template <class... A>
void LogInst(int line, int level, pal::WideFormat<A...> format, const A&... args)
{
    SubmitTraceFormat(u"instance.cpp", line, u"CZvVideoInstance", level, u"Clarivue|Instance", format, args...);
}

inline constexpr UINT_PTR kCpuReportTimer = 1;
inline constexpr UINT_PTR kPostedTimer = 2;
inline constexpr UINT_PTR kStartFinishedTimer = 3;

struct AVParams {
    WORD resolution = 18;
    WORD frameRate = 20;
    DWORD bitRate = 2048;
    DWORD bitRateMin = 0;
    DWORD bitRateMax = 4096;
    DWORD gop = 50;
};

// A new empty bag, owned; null when out of memory.
ComRef<IZvData> NewBag();

// What the engine's threads hand to the user-interface thread: an AV event kind, or one of the
// instance's own items below zero, each with its bag (or none).
class PostedEvents {
public:
    void Push(LONG kind, ComRef<IZvData> bag)
    {
        std::lock_guard lock(lock_);
        items_.emplace_back(kind, std::move(bag));
    }
    std::deque<std::pair<LONG, ComRef<IZvData>>> TakeAll()
    {
        std::lock_guard lock(lock_);
        return std::exchange(items_, {});
    }

private:
    std::mutex lock_;
    std::deque<std::pair<LONG, ComRef<IZvData>>> items_;
};

class CZvVideoInstance final : public CPluginObject<IZvVideoInstance> {
public:
    explicit CZvVideoInstance(IUnknown* outer);
    ~CZvVideoInstance() override;

    // --- state, connection, commands ---
    HRESULT SetUin(DWORD uin) override;
    HRESULT GetUin(DWORD* uin) override;
    HRESULT GetState(WORD* state) override;
    HRESULT SetPeerPluginData(const BYTE* record) override;
    HRESULT SetLongCnn(ILongConnection* connection) override;
    HRESULT Close(LONG) override;
    HRESULT SendCustomCommand(WORD command, const BYTE* data, DWORD length) override;

    // --- AV parameters ---
    HRESULT GetAVParameters(IZvData** out) override;
    HRESULT SetAVParameters(IZvData* bag) override;

    // --- statistics ---
    HRESULT GetStatistics(IZvData** out) override;

    // --- video and its renderer windows ---
    HRESULT StartVideo(HWND local, HWND remote) override;
    HRESULT StopVideo() override;
    HRESULT IsVideoStarted() override;
    HRESULT IsLocalVideoSending() override;
    HRESULT StartFilePlayer(LONG value) override;
    HRESULT StopFilePlayer() override;
    HRESULT SetVideoHWND(HWND window, bool local) override;
    HRESULT NotifyWinSizeChanged(LONG cx, LONG cy, bool remote) override;
    HRESULT EnableVideoSend(bool on) override;
    HRESULT SetVideoRecv(bool on) override;
    HRESULT GetVideoSendFlags(int* send, int* recv) override;
    HRESULT GetVideoState(int* localAvailable, int* remoteAvailable) override;

    // --- audio ---
    HRESULT StartAudio() override;
    HRESULT StopAudio() override;
    HRESULT EnableMic(bool on) override;
    HRESULT EnableSpeaker(bool on) override;
    HRESULT GetAudioState(int* micOn, int* speakerOn) override;
    HRESULT GetAudioDevices(int* mic, int* speaker) override;
    HRESULT SetMicVolume(DWORD v) override;
    HRESULT SetSpeakerVolume(DWORD v) override;
    HRESULT GetVolumes(DWORD* mic, DWORD* speaker) override;
    HRESULT GetSpeechLevels(DWORD* in, DWORD* out) override;
    HRESULT SetAGC(bool on) override;
    HRESULT GetAGC(int* on) override;
    HRESULT SetMicBoost(bool on) override;
    HRESULT GetMicBoost(int* on) override;
    HRESULT SetEC(bool on) override;
    HRESULT GetEC(int* on) override;
    HRESULT Snapshot(bool remote) override;

    // --- profiles ---
    HRESULT GetProfileCount(int* count) override;
    HRESULT GetProfileName(int index, BSTR* name, LONG value) override;
    HRESULT GetProfileNames(IZvArray** names) override;
    HRESULT GetCurProfile(int* profile) override;
    HRESULT SetVideoPriority(int profile) override;
    HRESULT EnableProfile(bool on) override;
    HRESULT IsProfileEnabled(int* on) override;

    // The start worker's steps that need the instance.
    IZvVideoChannel* Channel() const { return channel_.Get(); }
    bool PeerIsSelf() const;
    void ClearLossHistories() { videoStatistics_.ClearLossHistories(); }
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

    void* CastToOwn(REFIID iid) override;

    // States and connection (instance.cpp).
    void InternalChangeState(WORD state, LONG reason, LONG value);
    bool CreateChannel(ILongConnection* connection);
    void DropChannel();
    HRESULT OnLongCnnEvent(ILongConnection* connection, DWORD event, DWORD);
    HRESULT OnSessionClosed(ILongConnection* connection, DWORD reason, IZvData* extra);
    void CloseInternal(LONG reason);
    HRESULT OnCustomData(const BYTE* data, DWORD length);
    HRESULT OnChannelEvent(LONG kind, IZvData* bag);
    void FireAVEvent(LONG kind, IZvData* bag);

    AVParams Params();
    // The user's settings, read again, with the microphone boost they give.
    void ReadSettings();
    // Stores what set puts into a bag through the host's settings service.
    template <class Set>
    void SaveSetting(const Set& set)
    {
        ComRef<IAVSettingsService> service;
        if (!SiteGetServiceFor(IID_IAVSettingsService, service.Put())) return;
        if (const ComRef<IZvData> bag = NewBag()) {
            set(bag.Get());
            service->SaveSettings(bag.Get());
        }
    }

    // Media (instance_video.cpp, instance_audio.cpp, instance_profiles.cpp).
    std::pair<int, int> ApplyResolution(WORD code);
    void ApplyBitRate(DWORD rate, DWORD minRate, DWORD maxRate);
    void AnnounceMic();
    void AnnounceProfileState();
    // Stops the channel's video (which joins the engine threads that call back) and takes the
    // engine's callbacks to this instance back.
    void StopEngineVideo();
    HRESULT ProfileStatistics(IZvData** stats) { return GetStatistics(stats); }
    HRESULT OnAVParamChange(IZvData* params, int);
    void OnCameraPluggedIn();
    void OnStartVideoThreadFin();
    void ApplyCodecChange(IZvData* bag);

    // Timers, posted events and the engine's callbacks (instance_events.cpp).
    LRESULT OnTimer(UINT_PTR id);
    void ReportCpu();
    // Queued and sent on the user-interface thread.
    void PostAVEvent(LONG kind, ComRef<IZvData> bag);
    void DeliverPosted();
    static constexpr LONG kCodecChangedItem = -1, kCameraPluggedInItem = -2, kCameraPluggedOutItem = -3;
    static void OnIncomingRates(void* user, int frameRate, int bitRate);
    static void OnOutgoingRates(void* user, int frameRate, int bitRate);
    static void OnIncomingCodecChanged(void* user, int value, int payloadType, int width, int height);
    static void OnCameraEvent(void* user, int event, int value, LPCWSTR path);
    static void OnSDKSystemErrMessage(void*, LPCWSTR text);

    DWORD uin_ = 0;
    std::atomic<WORD> state_{kCallCreated};
    DWORD connectTick_ = 0;
    bool everConnected_ = false;
    PluginData peer_;
    CZvHDSettings settings_;
    bool haveSettings_ = false;
    bool micBoost_ = false;
    std::atomic<bool> videoStarted_{false}, audioStarted_{false};
    std::atomic<WORD> remoteResolution_{1};
    std::atomic<DWORD> remoteCpu_{0}, localCpu_{0};
    CCpuUsage cpu_;
    VideoStatistics videoStatistics_;
    std::mutex paramsLock_;
    AVParams params_;
    PostedEvents posted_;
    CSinkHolder<CLongConnectionSink<CZvVideoInstance>> connectionSink_;
    CSinkHolder<ChannelListener> channelListener_;
    CSinkHolder<ProfileListener> profileListener_;
    CZvTimerCallbackPtr<CZvVideoInstance> timer_;
    ComRef<ILongConnection> connection_;
    ComRef<IZvVideoChannel> channel_;
    ComRef<IZvProfileMgr> profile_;
    // Last, so that it stops first: its thread uses the instance's members.
    StartVideoThread worker_;
};

}  // namespace clarivue
