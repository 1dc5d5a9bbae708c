// The NyroEngine_* calls over the process's engine. Windows reach the renderers through the
// surfaces bound to them.
#include <map>
#include <mutex>

#include "nyrocodec/engine.h"

namespace nyro {
namespace {
std::mutex g_surfaceLock;
std::map<HWND, PixelSurface*> g_surfaces;

// The renderer of one side onto the surface bound to window, under the binding's lock so the
// surface cannot be unbound between the look-up and the engine taking it.
int Retarget(bool remote, HWND window)
{
    std::lock_guard lock(g_surfaceLock);
    const auto found = g_surfaces.find(window);
    if (found == g_surfaces.end()) return kNyroBadArgument;
    return ProcessEngine().InitializeRenderer(remote, found->second);
}

int Renderer(bool remote, HWND window, int format, int width, int height)
{
    if (format != Nyro_I420 || width <= 0 || height <= 0) return kNyroBadArgument;
    return Retarget(remote, window);
}

// A window's size is its surface's, which the window layer sets. Adjusting with a window moves
// the renderer onto that window's surface (the videos changing windows); without one, nothing
// moves.
int Adjust(bool remote, HWND window, int width, int height)
{
    if (width <= 0 || height <= 0) return kNyroBadArgument;
    return window == nullptr ? 0 : Retarget(remote, window);
}
}  // namespace

void BindSurface(HWND window, PixelSurface* surface)
{
    PixelSurface* unbound = nullptr;
    {
        std::lock_guard lock(g_surfaceLock);
        if (const auto found = g_surfaces.find(window); found != g_surfaces.end()) unbound = found->second;
        if (surface == nullptr)
            g_surfaces.erase(window);
        else
            g_surfaces[window] = surface;
    }
    if (unbound != nullptr && unbound != surface) ProcessEngine().ForgetSurface(unbound);
}

}  // namespace nyro

using nyro::ProcessEngine;

extern "C" {
int NyroEngine_Initialize() { return ProcessEngine().Initialize(); }
int NyroEngine_Terminate() { return ProcessEngine().Terminate(); }
int NyroEngine_InitializeCamera() { return ProcessEngine().InitializeCamera(); }
int NyroEngine_TerminateCamera() { return ProcessEngine().TerminateCamera(); }
int NyroEngine_InitializeVoiceEngine() { return ProcessEngine().InitializeVoiceEngine(); }
int NyroEngine_TerminateVoiceEngine() { return ProcessEngine().TerminateVoiceEngine(); }
int NyroEngine_InitializeVideoEngine(BOOL lipSync) { return ProcessEngine().InitializeVideoEngine(lipSync != 0); }
int NyroEngine_TerminateVideoEngine() { return ProcessEngine().TerminateVideoEngine(); }

HRESULT NyroEngine_GetNyroSDKVersion(LPWSTR text) { return ProcessEngine().GetSdkVersion(text); }
HRESULT NyroEngine_GetNyroDeviceFirmwareVersion(int type, LPWSTR text, int index)
{
    return ProcessEngine().GetFirmwareVersion(type, text, index);
}
HRESULT NyroEngine_GetNyroDeviceSerialNumber(int type, LPWSTR text, int index)
{
    return ProcessEngine().GetSerialNumber(type, text, index);
}
HRESULT NyroEngine_CheckNyroCameraExist(int type, int* count, int* list)
{
    return ProcessEngine().CheckCameraExist(type, count, list);
}
int NyroEngine_GetCameraDeviceCount(int* count) { return ProcessEngine().GetCameraDeviceCount(count); }
int NyroEngine_SetCameraDeviceIndex(int index) { return ProcessEngine().SetCameraDeviceIndex(index); }

int NyroEngine_StartCamera() { return ProcessEngine().StartCamera(); }
int NyroEngine_StopCamera() { return ProcessEngine().StopCamera(); }
int NyroEngine_SetCameraResolution(int code) { return ProcessEngine().SetCameraResolution(code); }
int NyroEngine_SetCameraPreviewResolution(int code) { return ProcessEngine().SetCameraPreviewResolution(code); }
int NyroEngine_SetCameraFrameRate(int rate) { return ProcessEngine().SetCameraFrameRate(rate); }
int NyroEngine_SetCameraBitRate(DWORD rate) { return ProcessEngine().SetBitRate(rate, 0, 0); }
// The encoder has no B frames and repeats its parameters with every key frame.
int NyroEngine_CamGetEncoderGOP(DWORD* period, DWORD* bFrames, DWORD* spsPeriod, DWORD* idrPeriod)
{
    if (bFrames == nullptr || spsPeriod == nullptr || idrPeriod == nullptr) return kNyroBadArgument;
    const int rc = ProcessEngine().GetEncoderGop(period);
    if (rc == 0) {
        *bFrames = 0;
        *spsPeriod = *period;
        *idrPeriod = *period;
    }
    return rc;
}
int NyroEngine_CamSetEncoderGOP(DWORD period, DWORD, DWORD, DWORD) { return ProcessEngine().SetEncoderGop(period); }
int NyroEngine_GetCameraPreviewDataFormat(int* format, int* width, int* height)
{
    return ProcessEngine().GetPreviewFormat(format, width, height);
}
int NyroEngine_GetCameraRemoteDataFormat(int* format, int* width, int* height)
{
    return ProcessEngine().GetRemoteFormat(format, width, height);
}
int NyroEngine_RegisterCameraPreviewDataCallback(NyroDataCallback callback, void* user)
{
    ProcessEngine().RegisterPreviewData(callback, user);
    return 0;
}
int NyroEngine_RegisterCameraRemoteDataCallback(NyroDataCallback callback, void* user)
{
    ProcessEngine().RegisterRemoteData(callback, user);
    return 0;
}
int NyroEngine_SetCameraEventCallBack(NyroCameraEventCallback callback, void* user)
{
    ProcessEngine().RegisterCameraEvent(callback, user);
    return 0;
}
int NyroEngine_UnRegCameraEventCallBack()
{
    ProcessEngine().RegisterCameraEvent(nullptr, nullptr);
    return 0;
}
int NyroEngine_RegErrMsgBoxCallback(NyroErrMsgCallback callback, void* user)
{
    ProcessEngine().RegisterErrMsg(callback, user);
    return 0;
}

int NyroEngine_StartVideoEngine(int width, int height) { return ProcessEngine().StartVideoEngine(width, height); }
int NyroEngine_StopVideoEngine() { return ProcessEngine().StopVideoEngine(); }
int NyroEngine_SetVideoEngineResolution(int code) { return ProcessEngine().SetVideoEngineResolution(code); }
int NyroEngine_SetVideoEngineBitrate(DWORD rate, DWORD minRate, DWORD maxRate)
{
    return ProcessEngine().SetBitRate(rate, minRate, maxRate);
}
int NyroEngine_SetVideoEngineTransport(WORD localPort, WORD remotePort, const char* address)
{
    return address == nullptr ? kNyroBadArgument : ProcessEngine().SetTransport(false, localPort, remotePort, address);
}
int NyroEngine_RegisterSendVideoDataCallback(NyroDataCallback callback, void* user)
{
    ProcessEngine().RegisterSendVideoData(callback, user);
    return 0;
}
int NyroEngine_RegisterSendVideoControlCallback(NyroDataCallback callback, void* user)
{
    ProcessEngine().RegisterSendVideoControl(callback, user);
    return 0;
}
int NyroEngine_TranferCameraData(int format, const BYTE* data, int width, int height, int length)
{
    return ProcessEngine().TransferCameraData(format, data, width, height, length);
}
int NyroEngine_ReceiveVideoData(const BYTE* data, int length) { return ProcessEngine().ReceiveVideoData(data, length); }
int NyroEngine_ReceiveVideoControl(const BYTE* data, int length)
{
    return ProcessEngine().ReceiveVideoControl(data, length);
}
int NyroEngine_RegRemoteDeliverFrameCallBack(NyroFrameCallback callback, void* user)
{
    ProcessEngine().RegisterDeliverFrame(callback, user);
    return 0;
}
int NyroEngine_RegisterVideoInfoCallback(const NyroVideoInfoCallbacks* table, void* user)
{
    ProcessEngine().RegisterVideoInfo(table, user);
    return 0;
}
int NyroEngine_GetVideoRTCPStatistics(NyroRtcpStatistics* incoming, NyroRtcpStatistics* outgoing)
{
    return ProcessEngine().GetStatistics(incoming, outgoing);
}

int NyroEngine_InitializePreviewRenderer(HWND window, int format, int width, int height, BOOL)
{
    return nyro::Renderer(false, window, format, width, height);
}
int NyroEngine_InitializeRemoteRenderer(HWND window, int format, int width, int height, BOOL)
{
    return nyro::Renderer(true, window, format, width, height);
}
int NyroEngine_PreviewRenderer(const BYTE* data, int length) { return ProcessEngine().RenderPreview(data, length); }
int NyroEngine_SetPreviewRendererResolutionEx(int width, int height)
{
    return width > 0 && height > 0 ? 0 : kNyroBadArgument;
}
int NyroEngine_SetRemoteRendererResolution(int width, int height)
{
    return width > 0 && height > 0 ? 0 : kNyroBadArgument;
}
int NyroEngine_AdjustLocalRenderWindowEx(HWND window, int width, int height, BOOL, BOOL)
{
    return nyro::Adjust(false, window, width, height);
}
int NyroEngine_AdjustRemoteRenderWindowEx(HWND window, int width, int height, BOOL, BOOL)
{
    return nyro::Adjust(true, window, width, height);
}
HRESULT NyroEngine_GetLocalSnapshot(LPCWSTR path) { return ProcessEngine().Snapshot(false, path); }
HRESULT NyroEngine_GetRemoteSnapshot(LPCWSTR path) { return ProcessEngine().Snapshot(true, path); }

int NyroEngine_StartVoiceEngine() { return ProcessEngine().StartVoiceEngine(); }
int NyroEngine_StopVoiceEngine() { return ProcessEngine().StopVoiceEngine(); }
int NyroEngine_SetVoiceEngineTransport(WORD localPort, WORD remotePort, const char* address)
{
    return address == nullptr ? kNyroBadArgument : ProcessEngine().SetTransport(true, localPort, remotePort, address);
}
int NyroEngine_RegisterSendVoiceDataCallback(NyroDataCallback callback, void* user)
{
    ProcessEngine().RegisterSendVoiceData(callback, user);
    return 0;
}
int NyroEngine_RegisterSendVoiceControlCallback(NyroDataCallback callback, void* user)
{
    ProcessEngine().RegisterSendVoiceControl(callback, user);
    return 0;
}
int NyroEngine_ReceiveVoiceData(const BYTE* data, int length) { return ProcessEngine().ReceiveVoiceData(data, length); }
int NyroEngine_ReceiveVoiceControl(const BYTE* data, int length)
{
    return ProcessEngine().ReceiveVoiceControl(data, length);
}
HRESULT NyroEngine_SetInputMute(BOOL mute)
{
    ProcessEngine().SetInputMute(mute != 0);
    return S_OK;
}
HRESULT NyroEngine_GetInputMute(BOOL* mute)
{
    if (mute == nullptr) return E_POINTER;
    *mute = ProcessEngine().GetInputMute() ? TRUE : FALSE;
    return S_OK;
}
HRESULT NyroEngine_SetMicVolume(int volume)
{
    ProcessEngine().SetMicVolume(volume);
    return S_OK;
}
HRESULT NyroEngine_SetSpeakerVolume(int volume)
{
    ProcessEngine().SetSpeakerVolume(volume);
    return S_OK;
}
HRESULT NyroEngine_GetMicVolume(int* volume)
{
    if (volume == nullptr) return E_POINTER;
    *volume = ProcessEngine().MicVolume();
    return S_OK;
}
HRESULT NyroEngine_GetSpeakerVolume(int* volume)
{
    if (volume == nullptr) return E_POINTER;
    *volume = ProcessEngine().SpeakerVolume();
    return S_OK;
}
int NyroEngine_SetSoundDeviceIndex(int recording, int playback, BOOL boostOff)
{
    return ProcessEngine().SetSoundDevices(recording, playback, boostOff != 0);
}
int NyroEngine_GetSoundDeviceStatus(BOOL* speaker, BOOL* mic)
{
    if (speaker == nullptr || mic == nullptr) return kNyroBadArgument;
    bool s = false, m = false;
    ProcessEngine().GetSoundDeviceStatus(&s, &m);
    *speaker = s ? TRUE : FALSE;
    *mic = m ? TRUE : FALSE;
    return 0;
}
// The one gain mode and the one echo canceller of the stand-in; the modes are accepted as given.
HRESULT NyroEngine_SetAGCStatus(BOOL on, int)
{
    ProcessEngine().SetAgc(on != 0);
    return S_OK;
}
HRESULT NyroEngine_GetAGCStatus(BOOL* on, int* mode)
{
    if (on == nullptr) return E_POINTER;
    *on = ProcessEngine().GetAgc() ? TRUE : FALSE;
    if (mode != nullptr) *mode = 2;
    return S_OK;
}
HRESULT NyroEngine_SetECStatus(BOOL on, int, int, int)
{
    ProcessEngine().SetEchoCancel(on != 0);
    return S_OK;
}
HRESULT NyroEngine_GetECStatus(BOOL* on)
{
    if (on == nullptr) return E_POINTER;
    *on = ProcessEngine().GetEchoCancel() ? TRUE : FALSE;
    return S_OK;
}
HRESULT NyroEngine_GetSpeechInputLevelFullRange(int* level)
{
    if (level == nullptr) return E_POINTER;
    *level = ProcessEngine().InputLevel();
    return S_OK;
}
HRESULT NyroEngine_GetSpeechOutputLevelFullRange(int* level)
{
    if (level == nullptr) return E_POINTER;
    *level = ProcessEngine().OutputLevel();
    return S_OK;
}
}
