// The engine object behind the NyroEngine_* calls: a synthetic camera (a moving bar over a
// field of the sender's colour), VP8 video through libvpx, voice through libopus, packets with
// a 12-byte RTP header, receiver and sender reports for loss, jitter and round-trip time,
// renderers into 32-bit pixel surfaces, PNG snapshots and fault switches. Several engines may
// live in one process (tests join two back to back).
//
// Threads: the camera and the voice source run threads of their own and call the callbacks
// there; the other calls may come from any thread. No engine lock is held while a callback
// runs, so a callback may call into this engine or another.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nyrocodec/nyrocodec.h"

namespace nyro {

// Where a renderer draws: a caller-given buffer of 32-bit pixels (0x00RRGGBB), drawn under
// its lock, each frame scaled to the whole surface.
class PixelSurface {
public:
    PixelSurface(std::uint32_t* pixels, int width, int height) : pixels_(pixels), width_(width), height_(height) {}
    void Draw(const std::uint32_t* rgb, int width, int height);
    // The pixel at (x, y), 0 outside.
    std::uint32_t Pixel(int x, int y) const;
    int Frames() const;

private:
    mutable std::mutex lock_;
    std::uint32_t* pixels_;
    int width_;
    int height_;
    int frames_ = 0;
};

// Binds a window to the surface the renderers of the NyroEngine_* calls draw into (null
// unbinds, and no renderer draws into the old surface once it returns); the window layer calls
// it for each video window.
void BindSurface(HWND window, PixelSurface* surface);

struct Faults {
    std::atomic<bool> cameraBusy{false};     // selecting or starting the camera answers 40
    std::atomic<bool> rendererFails{false};  // renderers cannot be initialised
    std::atomic<int> dropEveryNthPacket{0};  // outgoing video packets, 0: none
};

class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The colour of this engine's test pattern (0x00RRGGBB) and its camera count (a change from
    // or to none is a camera plugged in or out, and its event).
    void SetPatternColour(std::uint32_t rgb);
    void SetCameraCount(int count);
    Faults& GetFaults() { return faults_; }

    int Initialize();
    int Terminate();
    int InitializeCamera();
    int TerminateCamera();
    int InitializeVideoEngine(bool lipSync);
    int TerminateVideoEngine();
    int InitializeVoiceEngine();
    int TerminateVoiceEngine();

    HRESULT GetSdkVersion(LPWSTR text);
    HRESULT GetFirmwareVersion(int type, LPWSTR text, int index);
    HRESULT GetSerialNumber(int type, LPWSTR text, int index);
    HRESULT CheckCameraExist(int type, int* count, int* list);
    int GetCameraDeviceCount(int* count);
    int SetCameraDeviceIndex(int index);

    int StartCamera();
    int StopCamera();
    int SetCameraResolution(int code);
    int SetCameraPreviewResolution(int code);
    int SetCameraFrameRate(int rate);
    int SetBitRate(DWORD rate, DWORD minRate, DWORD maxRate);
    int GetEncoderGop(DWORD* period);
    int SetEncoderGop(DWORD period);
    int GetPreviewFormat(int* format, int* width, int* height);
    int GetRemoteFormat(int* format, int* width, int* height);
    void RegisterPreviewData(NyroDataCallback callback, void* user);
    void RegisterRemoteData(NyroDataCallback callback, void* user);
    void RegisterCameraEvent(NyroCameraEventCallback callback, void* user);
    void RegisterErrMsg(NyroErrMsgCallback callback, void* user);

    int StartVideoEngine(int width, int height);
    int StopVideoEngine();
    int SetVideoEngineResolution(int code);
    // Packets of a stream without a send callback go over UDP (see engine.cpp); null closes.
    int SetTransport(bool voice, WORD localPort, WORD remotePort, const char* address);
    void RegisterSendVideoData(NyroDataCallback callback, void* user);
    void RegisterSendVideoControl(NyroDataCallback callback, void* user);
    int TransferCameraData(int format, const BYTE* data, int width, int height, int length);
    int ReceiveVideoData(const BYTE* data, int length);
    int ReceiveVideoControl(const BYTE* data, int length);
    void RegisterDeliverFrame(NyroFrameCallback callback, void* user);
    void RegisterVideoInfo(const NyroVideoInfoCallbacks* table, void* user);
    int GetStatistics(NyroRtcpStatistics* incoming, NyroRtcpStatistics* outgoing);

    int InitializeRenderer(bool remote, PixelSurface* surface);
    // No renderer draws into surface any more once this returns (a draw in progress finishes).
    void ForgetSurface(PixelSurface* surface);
    int RenderPreview(const BYTE* i420, int length);
    HRESULT Snapshot(bool remote, LPCWSTR path);

    int StartVoiceEngine();
    int StopVoiceEngine();
    void RegisterSendVoiceData(NyroDataCallback callback, void* user);
    void RegisterSendVoiceControl(NyroDataCallback callback, void* user);
    int ReceiveVoiceData(const BYTE* data, int length);
    int ReceiveVoiceControl(const BYTE* data, int length);
    void SetInputMute(bool mute);
    bool GetInputMute() const;
    void SetMicVolume(int volume);
    void SetSpeakerVolume(int volume);
    int MicVolume() const;
    int SpeakerVolume() const;
    // Device indexes below kSoundDeviceCount, -1 the default, kSoundDeviceDisabled none.
    int SetSoundDevices(int recording, int playback, bool boostOff);
    void GetSoundDeviceStatus(bool* speaker, bool* mic) const;
    void SetAgc(bool on);
    bool GetAgc() const;
    void SetEchoCancel(bool on);
    bool GetEchoCancel() const;
    int InputLevel() const;
    int OutputLevel() const;

private:
    void AdaptSendRate(DWORD fractionLost, DWORD sentKbps);

    struct State;
    std::unique_ptr<State> s_;
    Faults faults_;
};

// The engine of the NyroEngine_* calls.
Engine& ProcessEngine();

}  // namespace nyro
