// The call instance's voice: the devices of the user's settings, microphone and speaker, their
// volumes and levels, gain control, boost and echo cancellation.
#include <algorithm>

#include "instance.h"
#include "nyrocodec/nyrocodec.h"
#include "utility.h"

namespace clarivue {

// --- audio ---

HRESULT CZvVideoInstance::StartAudio()
{
    // The flag goes up before anything else happens, so a call that comes back here during the
    // steps below gets S_FALSE and does not start the audio twice.
    if (audioStarted_) return S_FALSE;
    audioStarted_ = true;
    LogInst(__LINE__, 3, u"CZvVideoInstance::StartAudio(begin) dwUin[%lu]", static_cast<DWORD>(uin_));
    // A missing channel is made here, and success moves the call to the connected state. If it
    // cannot be made the start goes on without it: the engine still gets its devices, while
    // EnableMic and EnableSpeaker return E_FAIL.
    if (!channel_ && CreateChannel(nullptr)) InternalChangeState(kCallConnected, 0, 0);
    if (!haveSettings_) ReadSettings();
    // The engine's third argument is the reverse of the boost: micBoost_ true passes FALSE.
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
    if (channel_) channel_->StartAudio();
    if (const ComRef<IZvData> bag = NewBag()) {
        // Only the low four bits of the peer's value count: 0x01 reports a microphone, 0x10 does
        // not.
        bag->SetBool(u"AVE_SAF_bRemoteMicAvailable", (peer_.cAudioAvailable & 0x0F) != 0);
        bag->SetBool(u"AVE_SAF_bLocalMicAvailable", mic != FALSE);
        FireAVEvent(5, bag.Get());
    }
    return S_OK;
}

HRESULT CZvVideoInstance::StopAudio()
{
    if (!audioStarted_) return S_FALSE;
    LogInst(__LINE__, 3, u"CZvVideoInstance::StopAudio() dwUin[%lu]", static_cast<DWORD>(uin_));
    if (channel_) channel_->StopAudio();
    audioStarted_ = false;
    // The video shares the settings, so they are dropped only when it is neither running nor
    // starting. The next start then reads them afresh; StopVideo makes the mirrored test.
    if (!videoStarted_ && !worker_.IsRunning()) haveSettings_ = false;
    return S_OK;
}

HRESULT CZvVideoInstance::EnableMic(bool on)
{
    if (!channel_) return E_FAIL;
    // With the microphone disabled in the settings, switching it on leaves the channel alone but
    // still announces the channel's present state and succeeds. Switching off always goes through,
    // which StartAudio relies on.
    if (on && settings_.recDevId == kDisabledDevice) {
        AnnounceMic();
        return S_OK;
    }
    const HRESULT hr = channel_->EnableAudioSend(on);
    AnnounceMic();
    return hr;
}

void CZvVideoInstance::AnnounceMic()
{
    // Needs a channel, which EnableMic has checked before it calls.
    int on = 0;
    channel_->GetAudioState(&on, nullptr);
    const ComRef<IZvData> bag = NewBag();
    if (!bag) return;
    bag->SetBool(u"AVE_MSC_bOn", on != 0);
    FireAVEvent(14, bag.Get());
}

HRESULT CZvVideoInstance::EnableSpeaker(bool on)
{
    if (!channel_ || (on && settings_.playDevId == kDisabledDevice)) return E_FAIL;
    return channel_->SetAudioRecv(on);
}

HRESULT CZvVideoInstance::GetAudioState(int* micOn, int* speakerOn)
{
    if (!channel_) return E_FAIL;
    const HRESULT hr = channel_->GetAudioState(micOn, speakerOn);
    // A device disabled in the settings is reported as on, whatever the channel answered.
    // AnnounceMic asks the channel directly, so its event carries the channel's own value.
    if (micOn != nullptr && settings_.recDevId == kDisabledDevice) *micOn = 1;
    if (speakerOn != nullptr && settings_.playDevId == kDisabledDevice) *speakerOn = 1;
    return hr;
}

HRESULT CZvVideoInstance::GetAudioDevices(int* mic, int* speaker)
{
    // Does not read the settings itself, so it fails until StartAudio or StartVideo has loaded
    // them.
    if (!haveSettings_) return E_UNEXPECTED;
    if (mic != nullptr) *mic = settings_.recDevId != kDisabledDevice ? 1 : 0;
    if (speaker != nullptr) *speaker = settings_.playDevId != kDisabledDevice ? 1 : 0;
    return S_OK;
}

// The limit is applied while the value is still unsigned: 0xFFFFFFFF becomes 255, where a cast
// first would make it -1.
HRESULT CZvVideoInstance::SetMicVolume(DWORD v) { return NyroEngine_SetMicVolume(static_cast<int>(std::min<DWORD>(v, 255))); }

HRESULT CZvVideoInstance::SetSpeakerVolume(DWORD v)
{
    return NyroEngine_SetSpeakerVolume(static_cast<int>(std::min<DWORD>(v, 255)));
}

HRESULT CZvVideoInstance::GetVolumes(DWORD* mic, DWORD* speaker)
{
    int m = 0, s = 0;
    NyroEngine_GetMicVolume(&m);
    NyroEngine_GetSpeakerVolume(&s);
    // Clamped before the cast, since a negative volume would turn into a huge DWORD.
    if (mic != nullptr) *mic = static_cast<DWORD>(std::clamp(m, 0, 255));
    if (speaker != nullptr) *speaker = static_cast<DWORD>(std::clamp(s, 0, 255));
    return S_OK;
}

HRESULT CZvVideoInstance::GetSpeechLevels(DWORD* in, DWORD* out)
{
    int i = 0, o = 0;
    NyroEngine_GetSpeechInputLevelFullRange(&i);
    NyroEngine_GetSpeechOutputLevelFullRange(&o);
    // Divides by 128 with rounding: 63 gives 0, 64 gives 1, and 32767 gives 256, which the upper
    // limit brings to 255. Negative levels count as 0.
    auto scale = [](int v) { return static_cast<DWORD>(std::min((std::max(v, 0) + 64) >> 7, 255)); };
    if (in != nullptr) *in = scale(i);
    if (out != nullptr) *out = scale(o);
    return S_OK;
}

HRESULT CZvVideoInstance::SetAGC(bool on)
{
    const HRESULT hr = NyroEngine_SetAGCStatus(on ? TRUE : FALSE, 2);
    // Saved only once the engine has accepted it, so a refused value does not return with the next
    // settings.
    if (SUCCEEDED(hr)) SaveSetting([on](IZvData* bag) { bag->SetBool(u"bMicAutoGain", on); });
    return hr;
}

HRESULT CZvVideoInstance::GetAGC(int* on)
{
    if (on == nullptr) return E_INVALIDARG;
    BOOL enabled = FALSE;
    int mode = 2;
    const HRESULT hr = NyroEngine_GetAGCStatus(&enabled, &mode);
    *on = enabled ? 1 : 0;
    return hr;
}

HRESULT CZvVideoInstance::SetMicBoost(bool on)
{
    if (on == micBoost_) return S_FALSE;
    micBoost_ = on;
    // The boost has no engine call of its own here; it travels with the device choice, so both
    // devices are set again.
    return NyroEngine_SetSoundDeviceIndex(settings_.recDevId, settings_.playDevId, on ? FALSE : TRUE) != 0 ? E_FAIL
                                                                                                          : S_OK;
}

HRESULT CZvVideoInstance::GetMicBoost(int* on)
{
    if (on == nullptr) return E_INVALIDARG;
    *on = micBoost_ ? 1 : 0;
    return S_OK;
}

HRESULT CZvVideoInstance::SetEC(bool on) { return NyroEngine_SetECStatus(on ? TRUE : FALSE, 0, 0, 28); }

HRESULT CZvVideoInstance::GetEC(int* on)
{
    if (on == nullptr) return E_INVALIDARG;
    BOOL enabled = FALSE;
    const HRESULT hr = NyroEngine_GetECStatus(&enabled);
    *on = enabled ? 1 : 0;
    return hr;
}

}  // namespace clarivue
