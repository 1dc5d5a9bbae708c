// The interfaces of a call: the manager's table of calls, the call instance (what the manager
// and the call window drive), the media channel that carries its packets, the profile manager
// that adapts its outgoing video, and the listeners through which each reports to the instance.
// Interfaces list their methods in slot order.
#pragma once

#include "clarivue/clarivue.h"

namespace clarivue {

// Call states.
inline constexpr WORD kCallCreated = 0;
inline constexpr WORD kCallBound = 1;
inline constexpr WORD kCallConnected = 2;
inline constexpr WORD kCallClosed = 3;

// OnClosed reasons.
inline constexpr LONG kCloseBySelf = 0;   // Close, or the session ended with the user's log-out
inline constexpr LONG kCloseByPeer = 1;   // the session ended without a reason code
inline constexpr LONG kCloseReason2 = 2;  // the host's session reason 2
inline constexpr LONG kCloseBroken = 3;   // the connection broke, or any other reason

// Custom commands of the instance.
inline constexpr WORD kCommandCpuUsage = 257;

// The call instance. The call window (another part of the plugin) drives its media through
// these methods and hears of it as an IClarivueMgrEvents listener: that pair is the whole
// seam between a call and its window.
struct IZvVideoInstance : IDispatch {
    virtual HRESULT SetUin(DWORD uin) = 0;
    virtual HRESULT GetUin(DWORD* uin) = 0;
    virtual HRESULT GetState(WORD* state) = 0;
    // The peer's 120-byte capability record.
    virtual HRESULT SetPeerPluginData(const BYTE* record) = 0;
    virtual HRESULT SetLongCnn(ILongConnection* connection) = 0;
    virtual HRESULT Close(LONG value) = 0;
    virtual HRESULT SendCustomCommand(WORD command, const BYTE* data, DWORD length) = 0;
    virtual HRESULT GetAVParameters(IZvData** params) = 0;
    virtual HRESULT SetAVParameters(IZvData* params) = 0;
    virtual HRESULT GetStatistics(IZvData** stats) = 0;
    virtual HRESULT StartVideo(HWND local, HWND remote) = 0;
    virtual HRESULT StopVideo() = 0;
    virtual HRESULT IsVideoStarted() = 0;
    virtual HRESULT IsLocalVideoSending() = 0;
    virtual HRESULT StartFilePlayer(LONG value) = 0;
    virtual HRESULT StopFilePlayer() = 0;
    virtual HRESULT SetVideoHWND(HWND window, bool local) = 0;
    virtual HRESULT NotifyWinSizeChanged(LONG cx, LONG cy, bool remote) = 0;
    virtual HRESULT EnableVideoSend(bool on) = 0;
    virtual HRESULT SetVideoRecv(bool on) = 0;
    virtual HRESULT GetVideoSendFlags(int* send, int* recv) = 0;
    virtual HRESULT GetVideoState(int* localAvailable, int* remoteAvailable) = 0;
    virtual HRESULT StartAudio() = 0;
    virtual HRESULT StopAudio() = 0;
    virtual HRESULT EnableMic(bool on) = 0;
    virtual HRESULT EnableSpeaker(bool on) = 0;
    virtual HRESULT GetAudioState(int* micOn, int* speakerOn) = 0;
    virtual HRESULT GetAudioDevices(int* mic, int* speaker) = 0;
    virtual HRESULT SetMicVolume(DWORD volume) = 0;
    virtual HRESULT SetSpeakerVolume(DWORD volume) = 0;
    virtual HRESULT GetVolumes(DWORD* mic, DWORD* speaker) = 0;
    virtual HRESULT GetSpeechLevels(DWORD* in, DWORD* out) = 0;
    virtual HRESULT SetAGC(bool on) = 0;
    virtual HRESULT GetAGC(int* on) = 0;
    virtual HRESULT SetMicBoost(bool on) = 0;
    virtual HRESULT GetMicBoost(int* on) = 0;
    virtual HRESULT SetEC(bool on) = 0;
    virtual HRESULT GetEC(int* on) = 0;
    virtual HRESULT Snapshot(bool remote) = 0;
    virtual HRESULT GetProfileCount(int* count) = 0;
    virtual HRESULT GetProfileName(int index, BSTR* name, LONG value) = 0;
    virtual HRESULT GetProfileNames(IZvArray** names) = 0;
    virtual HRESULT GetCurProfile(int* profile) = 0;
    virtual HRESULT SetVideoPriority(int profile) = 0;
    virtual HRESULT EnableProfile(bool on) = 0;
    virtual HRESULT IsProfileEnabled(int* on) = 0;

protected:
    ~IZvVideoInstance() = default;
};

// The manager's main interface (also its service id).
struct IZvClarivueMgr : IDispatch {
    virtual HRESULT InitEngine() = 0;
    virtual HRESULT GetInstance(DWORD uin, IZvVideoInstance** out) = 0;
    virtual HRESULT GetOrCreateInstance(DWORD uin, IZvVideoInstance** out) = 0;
    virtual HRESULT CountInstances(bool active, int* out) = 0;

protected:
    ~IZvClarivueMgr() = default;
};

// What the channel reports to its call; events come on the user-interface thread.
inline constexpr IID IID_IZvVideoChannelListener = pal::MakeGuid("0B9EA821-FB9E-44CF-A102-B17C11454022");
struct IZvVideoChannelListener : IUnknown {
    virtual HRESULT OnCustomData(const BYTE* data, DWORD length) = 0;
    virtual HRESULT OnChannelEvent(LONG kind, IZvData* bag) = 0;

protected:
    ~IZvVideoChannelListener() = default;
};

// Channel events.
inline constexpr LONG kEvtFirstRemoteFrameCaptured = 1;
inline constexpr LONG kEvtFirstRemoteFrameRecved = 2;
inline constexpr LONG kEvtFirstLocalFrameCaptured = 3;
inline constexpr LONG kEvtRemoteVideoStopped = 4;
inline constexpr LONG kEvtLocalVideoStopped = 5;
inline constexpr LONG kEvtRemoteAudioSendChanged = 6;

struct IZvVideoChannel : IDispatch {
    virtual HRESULT SetLongCnn(ILongConnection* connection) = 0;
    virtual HRESULT SetUin(DWORD uin) = 0;
    virtual HRESULT GetUin(DWORD* uin) = 0;
    virtual HRESULT AddListener(IZvVideoChannelListener* listener) = 0;
    virtual HRESULT RemoveListener(IZvVideoChannelListener* listener) = 0;
    // options: "bUseRawMsg" (bool) sends a raw message.
    virtual HRESULT SendCustomData(const BYTE* data, DWORD length, IZvData* options) = 0;
    // Ends with E_ABORT once cancel (when given) is signalled between its steps.
    virtual HRESULT StartVideo(WORD resolution, HANDLE cancel) = 0;
    virtual HRESULT StopVideo() = 0;
    virtual HRESULT StartAudio() = 0;
    virtual HRESULT StopAudio() = 0;
    virtual HRESULT StartFilePlayer(LONG value) = 0;
    virtual HRESULT StopFilePlayer() = 0;
    virtual HRESULT EnableVideoSend(bool on) = 0;
    virtual HRESULT SetVideoRecv(bool on) = 0;
    virtual HRESULT GetVideoSendFlags(int* send, int* recv) = 0;
    virtual HRESULT GetVideoState(int* local, int* remote) = 0;
    virtual HRESULT EnableAudioSend(bool on) = 0;
    virtual HRESULT SetAudioRecv(bool on) = 0;
    virtual HRESULT GetAudioState(int* micOn, int* recv) = 0;

protected:
    ~IZvVideoChannel() = default;
};

// What the profile manager asks of its call, once a second while enabled.
inline constexpr IID IID_IZvProfileListener = pal::MakeGuid("55508DC6-6083-4154-A5F6-1B7A8BA873E4");
struct IZvProfileListener : IUnknown {
    virtual HRESULT GetStatistics(IZvData** stats) = 0;
    virtual HRESULT OnAVParamChange(IZvData* params, int levelDelta) = 0;
    virtual HRESULT OnLevelChanged(WORD level) = 0;

protected:
    ~IZvProfileListener() = default;
};

struct IZvProfileMgr : IDispatch {
    virtual HRESULT AddListener(IZvProfileListener* listener) = 0;
    virtual HRESULT RemoveListener(IZvProfileListener* listener) = 0;
    virtual HRESULT GetProfileCount(int* count) = 0;
    virtual HRESULT GetProfileName(int index, BSTR* name, LONG value) = 0;
    virtual HRESULT GetProfileNames(IZvArray** names) = 0;
    virtual HRESULT GetCurProfile(int* profile) = 0;
    virtual HRESULT SetCurProfile(int profile) = 0;
    virtual HRESULT Enable(bool on) = 0;
    virtual HRESULT IsEnabled(int* on) = 0;
    virtual HRESULT GetCurLevel(WORD* level) = 0;

protected:
    ~IZvProfileMgr() = default;
};

}  // namespace clarivue
