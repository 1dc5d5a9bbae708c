// The camera, video codec and voice engine the video plugin drives: the NyroEngine_* calls over
// one process-wide engine (nyrocodec/engine.h holds the engine object itself, of which tests
// make several). Calls that answer a code return 0 for success; calls that answer an HRESULT
// say so. Texts are UTF-16; sizes are in pixels; callbacks come on engine threads.
#pragma once

#include <cstdint>

#include "pal/windows.h"

// Camera types the engine reports for HD cameras.
inline constexpr int kNyroCameraType10 = 10;
inline constexpr int kNyroCameraType8 = 8;
// Codes besides 0.
inline constexpr int kNyroFailed = 1;
inline constexpr int kNyroNotInitialized = 2;
inline constexpr int kNyroBadArgument = 3;
inline constexpr int kNyroResourceNotAvailable = 40;  // the camera is held by another program
inline constexpr int kNyroRendererFailed = 45;        // the renderer cannot draw into the window
// Pixel formats of camera data and renderers.
inline constexpr int Nyro_I420 = 1;
inline constexpr int Nyro_VP8 = 15;  // an already encoded frame handed to NyroEngine_TranferCameraData
// Sound devices: a disabled one, and how many the machine has.
inline constexpr int kSoundDeviceDisabled = -2;
inline constexpr int kSoundDeviceCount = 2;
// Payload types on the wire: video is 110 + the resolution code of the frame, voice is fixed.
inline constexpr int kNyroVideoPayloadBase = 110;
inline constexpr int kNyroVoicePayload = 96;

// Media leaving the engine (packets for the peer) or raw frames (camera, decoded picture).
using NyroDataCallback = void (*)(void* user, const BYTE* data, int length);
// Decoded remote frame, I420.
using NyroFrameCallback = void (*)(void* user, const BYTE* i420, int width, int height);
using NyroRatesCallback = void (*)(void* user, int frameRate, int bitRate);
using NyroCodecChangedCallback = void (*)(void* user, int value, int payloadType, int width, int height);
// Event 1 (a snapshot written) carries the snapshot's path; the others a null path.
using NyroCameraEventCallback = void (*)(void* user, int event, int value, LPCWSTR path);
using NyroErrMsgCallback = void (*)(void* user, LPCWSTR text);

// Six entries: incoming rates, incoming codec changed, three unused, outgoing rates.
struct NyroVideoInfoCallbacks {
    NyroRatesCallback incomingRates;
    NyroCodecChangedCallback incomingCodecChanged;
    void* unused[3];
    NyroRatesCallback outgoingRates;
};

// Nine fields. Incoming: what this side received; outgoing: what the peer reported of ours.
struct NyroRtcpStatistics {
    DWORD fractionLost;     // 1: of the last report, in 1/256
    DWORD cumulativeLost;   // 2
    DWORD highestSequence;  // 3: extended
    DWORD jitter;           // 4: ms
    DWORD roundTripMs;      // 5
    DWORD bytes;            // 6
    DWORD count7;           // 7: packets (outgoing), frames decoded (incoming)
    DWORD keyFrames;        // 8
    DWORD count9;           // 9: frames encoded (outgoing), packets (incoming)
};

extern "C" {
int NyroEngine_Initialize();
int NyroEngine_Terminate();
int NyroEngine_InitializeCamera();
int NyroEngine_TerminateCamera();
int NyroEngine_InitializeVoiceEngine();
int NyroEngine_TerminateVoiceEngine();
int NyroEngine_InitializeVideoEngine(BOOL lipSync);
int NyroEngine_TerminateVideoEngine();

// "major.minor.build" into text (256 units).
HRESULT NyroEngine_GetNyroSDKVersion(LPWSTR text);
HRESULT NyroEngine_GetNyroDeviceFirmwareVersion(int cameraType, LPWSTR text, int index);
HRESULT NyroEngine_GetNyroDeviceSerialNumber(int cameraType, LPWSTR text, int index);
// The number of cameras of the type in *count; with a list (room for *count entries), their indexes.
HRESULT NyroEngine_CheckNyroCameraExist(int cameraType, int* count, int* list);
int NyroEngine_GetCameraDeviceCount(int* count);
int NyroEngine_SetCameraDeviceIndex(int index);

int NyroEngine_StartCamera();
int NyroEngine_StopCamera();
int NyroEngine_SetCameraResolution(int code);
int NyroEngine_SetCameraPreviewResolution(int code);
int NyroEngine_SetCameraFrameRate(int rate);
int NyroEngine_SetCameraBitRate(DWORD rate);
int NyroEngine_CamGetEncoderGOP(DWORD* period, DWORD* bFrames, DWORD* spsPeriod, DWORD* idrPeriod);
int NyroEngine_CamSetEncoderGOP(DWORD period, DWORD bFrames, DWORD spsPeriod, DWORD idrPeriod);
int NyroEngine_GetCameraPreviewDataFormat(int* format, int* width, int* height);
int NyroEngine_GetCameraRemoteDataFormat(int* format, int* width, int* height);
// Camera frames: preview frames for the local renderer, remote frames for the encoder.
int NyroEngine_RegisterCameraPreviewDataCallback(NyroDataCallback callback, void* user);
int NyroEngine_RegisterCameraRemoteDataCallback(NyroDataCallback callback, void* user);
int NyroEngine_SetCameraEventCallBack(NyroCameraEventCallback callback, void* user);
int NyroEngine_UnRegCameraEventCallBack();
int NyroEngine_RegErrMsgBoxCallback(NyroErrMsgCallback callback, void* user);

int NyroEngine_StartVideoEngine(int width, int height);
int NyroEngine_StopVideoEngine();
int NyroEngine_SetVideoEngineResolution(int code);
int NyroEngine_SetVideoEngineBitrate(DWORD rate, DWORD minRate, DWORD maxRate);
// Without send callbacks the stream's packets go over UDP from address:localPort to
// address:remotePort (ports in network byte order); what arrives is received as the peer's.
int NyroEngine_SetVideoEngineTransport(WORD localPort, WORD remotePort, const char* address);
int NyroEngine_RegisterSendVideoDataCallback(NyroDataCallback callback, void* user);
int NyroEngine_RegisterSendVideoControlCallback(NyroDataCallback callback, void* user);
int NyroEngine_TranferCameraData(int format, const BYTE* data, int width, int height, int length);
int NyroEngine_ReceiveVideoData(const BYTE* data, int length);
int NyroEngine_ReceiveVideoControl(const BYTE* data, int length);
int NyroEngine_RegRemoteDeliverFrameCallBack(NyroFrameCallback callback, void* user);
int NyroEngine_RegisterVideoInfoCallback(const NyroVideoInfoCallbacks* table, void* user);
int NyroEngine_GetVideoRTCPStatistics(NyroRtcpStatistics* incoming, NyroRtcpStatistics* outgoing);

// Renderers draw into the surface bound to the window (nyro::BindSurface).
int NyroEngine_InitializePreviewRenderer(HWND window, int format, int width, int height, BOOL mirror);
int NyroEngine_InitializeRemoteRenderer(HWND window, int format, int width, int height, BOOL mirror);
int NyroEngine_PreviewRenderer(const BYTE* data, int length);
int NyroEngine_SetPreviewRendererResolutionEx(int width, int height);
int NyroEngine_SetRemoteRendererResolution(int width, int height);
int NyroEngine_AdjustLocalRenderWindowEx(HWND window, int width, int height, BOOL fullScreen, BOOL keep);
int NyroEngine_AdjustRemoteRenderWindowEx(HWND window, int width, int height, BOOL fullScreen, BOOL keep);
// PNG of the last local (camera) or remote (decoded) frame.
HRESULT NyroEngine_GetLocalSnapshot(LPCWSTR path);
HRESULT NyroEngine_GetRemoteSnapshot(LPCWSTR path);

int NyroEngine_StartVoiceEngine();
int NyroEngine_StopVoiceEngine();
int NyroEngine_SetVoiceEngineTransport(WORD localPort, WORD remotePort, const char* address);
int NyroEngine_RegisterSendVoiceDataCallback(NyroDataCallback callback, void* user);
int NyroEngine_RegisterSendVoiceControlCallback(NyroDataCallback callback, void* user);
int NyroEngine_ReceiveVoiceData(const BYTE* data, int length);
int NyroEngine_ReceiveVoiceControl(const BYTE* data, int length);
HRESULT NyroEngine_SetInputMute(BOOL mute);
HRESULT NyroEngine_GetInputMute(BOOL* mute);
HRESULT NyroEngine_SetMicVolume(int volume);
HRESULT NyroEngine_SetSpeakerVolume(int volume);
HRESULT NyroEngine_GetMicVolume(int* volume);
HRESULT NyroEngine_GetSpeakerVolume(int* volume);
// Recording and playback device indexes (-1 the default, -2 none); the boost is off when
// boostOff is set.
int NyroEngine_SetSoundDeviceIndex(int recording, int playback, BOOL boostOff);
int NyroEngine_GetSoundDeviceStatus(BOOL* speaker, BOOL* mic);
// Automatic gain: the microphone level is held whatever its volume.
HRESULT NyroEngine_SetAGCStatus(BOOL on, int mode);
HRESULT NyroEngine_GetAGCStatus(BOOL* on, int* mode);
HRESULT NyroEngine_SetECStatus(BOOL on, int mode, int aecMode, int delayMs);
HRESULT NyroEngine_GetECStatus(BOOL* on);
// Peak levels of the last 20 ms, 0..32767.
HRESULT NyroEngine_GetSpeechInputLevelFullRange(int* level);
HRESULT NyroEngine_GetSpeechOutputLevelFullRange(int* level);
}
