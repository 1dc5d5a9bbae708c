#include "nyrocodec/engine.h"

#include <opus/opus.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

#include "pictures.h"
#include "rate_meter.h"

namespace nyro {
namespace {

using Clock = std::chrono::steady_clock;

DWORD NowMs()
{
    return static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

template <class F>
struct Callback {
    F function = nullptr;
    void* user = nullptr;
};

// Packets: 12-byte RTP header; video adds one flags byte (1 frame start, 2 key frame).
constexpr int kHeader = 12;
constexpr int kMaxPayload = 1100;
constexpr BYTE kFrameStart = 1;
constexpr BYTE kKeyFrame = 2;
// Reports on the control channels.
constexpr BYTE kSenderReport = 200;
constexpr BYTE kReceiverReport = 201;
constexpr BYTE kKeyFrameRequest = 206;
// Voice packets come every 20 ms; a gap this long is silence.
constexpr DWORD kVoiceSilenceMs = 200;

void Put16(std::vector<BYTE>& out, unsigned value)
{
    out.push_back(static_cast<BYTE>(value >> 8));
    out.push_back(static_cast<BYTE>(value));
}
void Put32(std::vector<BYTE>& out, DWORD value)
{
    Put16(out, value >> 16);
    Put16(out, value & 0xFFFF);
}
DWORD Get32(const BYTE* p) { return (DWORD{p[0]} << 24) | (DWORD{p[1]} << 16) | (DWORD{p[2]} << 8) | DWORD{p[3]}; }

std::vector<BYTE> RtpHeader(int payloadType, bool marker, WORD sequence, DWORD timestamp, DWORD ssrc)
{
    std::vector<BYTE> out;
    out.reserve(kHeader + 1 + kMaxPayload);
    out.push_back(0x80);
    out.push_back(static_cast<BYTE>((marker ? 0x80 : 0) | payloadType));
    Put16(out, sequence);
    Put32(out, timestamp);
    Put32(out, ssrc);
    return out;
}

void CopyText(LPWSTR out, const char* text)
{
    int i = 0;
    for (; text[i] != 0 && i < 255; ++i)
        out[i] = static_cast<char16_t>(text[i]);
    out[i] = 0;
}

}  // namespace

struct Engine::State {
    // Settings and the camera (under lock).
    std::mutex lock;
    std::uint32_t colour = 0x2060C0;
    int cameraCount = 1;
    int cameraIndex = 0;
    bool initialized = false, cameraReady = false, videoReady = false, voiceReady = false;
    int resolution = 13;
    int previewCode = 0;
    int frameRate = 30;
    DWORD bitRate = 512, minRate = 64, maxRate = 2048;  // kbit/s
    // What the encoder aims at: the set rate, lowered towards the minimum while the peer reports
    // loss and raised towards the maximum while it reports none.
    DWORD sendRate = 512;
    DWORD gop = 60;
    bool configChanged = false;

    // Callbacks (under callbackLock; copied before a call).
    std::mutex callbackLock;
    Callback<NyroDataCallback> preview, remote, sendVideo, sendVideoControl, sendVoice, sendVoiceControl;
    Callback<NyroFrameCallback> deliver;
    Callback<NyroCameraEventCallback> cameraEvent;
    Callback<NyroErrMsgCallback> errMsg;
    NyroVideoInfoCallbacks videoInfo{};
    void* videoInfoUser = nullptr;
    // The renderers' surfaces belong to their windows: they are drawn into only under
    // renderLock, and a window that unbinds its surface (ForgetSurface) waits out a draw in
    // progress, so no draw reaches a surface after its window let it go.
    std::mutex renderLock;
    PixelSurface* previewSurface = nullptr;
    PixelSurface* remoteSurface = nullptr;
    void Render(PixelSurface* State::*which, const std::uint32_t* rgb, int width, int height)
    {
        std::lock_guard l(renderLock);
        if (PixelSurface* surface = this->*which) surface->Draw(rgb, width, height);
    }

    // The camera thread.
    std::thread camera;
    std::condition_variable cameraWake;
    bool cameraStop = false;
    std::vector<std::uint32_t> lastLocal;  // under lock
    int lastLocalWidth = 0, lastLocalHeight = 0;

    // Sender (under sendLock).
    std::mutex sendLock;
    bool videoStarted = false;
    vpx_codec_ctx_t encoder{};
    bool encoderOpen = false;
    int encWidth = 0, encHeight = 0;
    std::atomic<bool> keyFrameWanted{true};
    DWORD ssrc;
    WORD sequence = 0;
    int packetsOut = 0;
    // The encoder's clock in milliseconds since it opened, and when it last took a frame.
    DWORD pts = 0, encoderOpenedAt = 0, lastFrameAt = 0;
    RateMeter outRates;
    DWORD sentKbps = 0;  // what the sender put out over the last second
    NyroRtcpStatistics outgoing{};
    DWORD lastReport = 0;

    // Receiver (under receiveLock).
    std::mutex receiveLock;
    vpx_codec_ctx_t decoder{};
    bool decoderOpen = false;
    bool haveSequence = false;
    DWORD baseSequence = 0, highest = 0, received = 0;
    DWORD expectedPrior = 0, receivedPrior = 0;
    double jitter = 0;
    long long lastTransit = 0;
    bool haveTransit = false;
    std::vector<BYTE> frame;
    bool frameBroken = true, waitingForKey = true;
    DWORD frameTimestamp = 0;
    WORD lastPacket = 0;
    int incomingCode = -1;
    DWORD senderReportTime = 0, senderReportArrival = 0;
    RateMeter inRates;
    NyroRtcpStatistics incoming{};
    std::vector<std::uint32_t> lastRemote;
    int lastRemoteWidth = 0, lastRemoteHeight = 0;

    // Voice.
    std::mutex voiceLock;
    OpusEncoder* opusEncoder = nullptr;
    OpusDecoder* opusDecoder = nullptr;
    std::thread voice;
    std::condition_variable voiceWake;
    bool voiceStop = false;
    std::atomic<bool> mute{false};
    std::atomic<int> micVolume{255}, speakerVolume{255}, inputLevel{0}, outputLevel{0};
    std::atomic<DWORD> outputAt{0};  // when outputLevel was last heard
    // Sound devices: -1 the default one, -2 none (disabled); the boost doubles the microphone.
    std::atomic<int> recordingDevice{-1}, playbackDevice{-1};
    std::atomic<bool> micBoost{false}, agc{false}, echoCancel{false};
    WORD voiceSequence = 0;
    DWORD voiceTimestamp = 0;

    void CloseEncoder()
    {
        if (encoderOpen) vpx_codec_destroy(&encoder);
        encoderOpen = false;
    }
    void CloseDecoder()
    {
        if (decoderOpen) vpx_codec_destroy(&decoder);
        decoderOpen = false;
    }
    void Error(const char* text)
    {
        Callback<NyroErrMsgCallback> cb;
        {
            std::lock_guard l(callbackLock);
            cb = errMsg;
        }
        if (cb.function == nullptr) return;
        std::u16string wide(text, text + std::strlen(text));
        cb.function(cb.user, wide.c_str());
    }
    void Send(const Callback<NyroDataCallback>& cb, const std::vector<BYTE>& packet)
    {
        if (cb.function != nullptr) cb.function(cb.user, packet.data(), static_cast<int>(packet.size()));
    }
    // A packet for the peer: to its callback, or without one over the stream's socket transport
    // (one leading byte tells data from control).
    void SendOut(Callback<NyroDataCallback> State::*which, const std::vector<BYTE>& packet)
    {
        const Callback<NyroDataCallback> cb = Get(which);
        if (cb.function != nullptr) return Send(cb, packet);
        const bool voice = which == &State::sendVoice || which == &State::sendVoiceControl;
        const bool control = which == &State::sendVideoControl || which == &State::sendVoiceControl;
        Transport& t = voice ? voiceTransport : videoTransport;
        std::lock_guard l(t.lock);
        if (t.fd < 0) return;
        std::vector<BYTE> datagram;
        datagram.reserve(packet.size() + 1);
        datagram.push_back(control ? 1 : 0);
        datagram.insert(datagram.end(), packet.begin(), packet.end());
        sendto(t.fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&t.to), sizeof t.to);
    }
    struct Transport {
        std::mutex lock;
        int fd = -1;
        sockaddr_in to{};
        std::thread reader;
    };
    Transport videoTransport, voiceTransport;
    Callback<NyroDataCallback> Get(Callback<NyroDataCallback> State::*which)
    {
        std::lock_guard l(callbackLock);
        return this->*which;
    }
};

Engine::Engine() : s_(std::make_unique<State>())
{
    s_->ssrc = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(this) >> 4) ^ NowMs();
}

Engine::~Engine()
{
    StopCamera();
    StopVoiceEngine();
    Terminate();
    SetTransport(false, 0, 0, nullptr);
    SetTransport(true, 0, 0, nullptr);
}

// Binds a UDP socket of the stream to address:localPort and sends to address:remotePort (ports
// in network byte order, as a socket address holds them); what arrives goes into the engine as
// if received from a peer. A null address closes the transport.
int Engine::SetTransport(bool voice, WORD localPort, WORD remotePort, const char* address)
{
    State::Transport& t = voice ? s_->voiceTransport : s_->videoTransport;
    std::thread old;
    int oldFd = -1;
    {
        std::lock_guard l(t.lock);
        if (t.fd >= 0) shutdown(t.fd, SHUT_RDWR);
        oldFd = t.fd;
        t.fd = -1;
        old = std::move(t.reader);
    }
    // The socket is closed once its reader has left it.
    if (old.joinable()) old.join();
    if (oldFd >= 0) close(oldFd);
    if (address == nullptr) return 0;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, address, &local.sin_addr) != 1) return kNyroBadArgument;
    local.sin_port = localPort;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        if (fd >= 0) close(fd);
        return kNyroFailed;
    }
    timeval wait{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::lock_guard l(t.lock);
    t.fd = fd;
    t.to = local;
    t.to.sin_port = remotePort;
    t.reader = std::thread([this, voice, fd, &t] {
        std::vector<BYTE> datagram(65536);
        for (;;) {
            const ssize_t n = recv(fd, datagram.data(), datagram.size(), 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                std::lock_guard l(t.lock);
                if (t.fd != fd) return;
                continue;
            }
            if (n <= 1) return;
            const BYTE* packet = datagram.data() + 1;
            const int length = static_cast<int>(n - 1);
            if (voice)
                datagram[0] == 0 ? ReceiveVoiceData(packet, length) : ReceiveVoiceControl(packet, length);
            else
                datagram[0] == 0 ? ReceiveVideoData(packet, length) : ReceiveVideoControl(packet, length);
        }
    });
    return 0;
}

void Engine::SetPatternColour(std::uint32_t rgb)
{
    std::lock_guard l(s_->lock);
    s_->colour = rgb & 0xFFFFFF;
}

// Going to no camera or back from none is a camera plugged out (event 4) or in (event 3).
void Engine::SetCameraCount(int count)
{
    int before;
    {
        std::lock_guard l(s_->lock);
        before = s_->cameraCount;
        s_->cameraCount = std::max(0, count);
    }
    if ((before == 0) == (count <= 0)) return;
    Callback<NyroCameraEventCallback> event;
    {
        std::lock_guard l(s_->callbackLock);
        event = s_->cameraEvent;
    }
    if (event.function != nullptr) event.function(event.user, count > 0 ? 3 : 4, 0, nullptr);
}

int Engine::Initialize()
{
    std::lock_guard l(s_->lock);
    s_->initialized = true;
    return 0;
}

int Engine::Terminate()
{
    TerminateVoiceEngine();
    TerminateVideoEngine();
    TerminateCamera();
    std::lock_guard l(s_->lock);
    s_->initialized = false;
    return 0;
}

int Engine::InitializeCamera()
{
    std::lock_guard l(s_->lock);
    if (!s_->initialized) return kNyroNotInitialized;
    s_->cameraReady = true;
    return 0;
}

int Engine::TerminateCamera()
{
    StopCamera();
    std::lock_guard l(s_->lock);
    s_->cameraReady = false;
    return 0;
}

int Engine::InitializeVideoEngine(bool)
{
    std::lock_guard l(s_->lock);
    if (!s_->initialized) return kNyroNotInitialized;
    s_->videoReady = true;
    return 0;
}

int Engine::TerminateVideoEngine()
{
    StopVideoEngine();
    std::lock_guard l(s_->lock);
    s_->videoReady = false;
    return 0;
}

int Engine::InitializeVoiceEngine()
{
    std::lock_guard l(s_->lock);
    if (!s_->initialized) return kNyroNotInitialized;
    std::lock_guard v(s_->voiceLock);
    int error = 0;
    if (s_->opusEncoder == nullptr) s_->opusEncoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
    if (s_->opusDecoder == nullptr) s_->opusDecoder = opus_decoder_create(48000, 1, &error);
    if (s_->opusEncoder == nullptr || s_->opusDecoder == nullptr) return kNyroFailed;
    s_->voiceReady = true;
    return 0;
}

int Engine::TerminateVoiceEngine()
{
    StopVoiceEngine();
    std::lock_guard l(s_->lock);
    std::lock_guard v(s_->voiceLock);
    if (s_->opusEncoder != nullptr) opus_encoder_destroy(s_->opusEncoder);
    if (s_->opusDecoder != nullptr) opus_decoder_destroy(s_->opusDecoder);
    s_->opusEncoder = nullptr;
    s_->opusDecoder = nullptr;
    s_->voiceReady = false;
    return 0;
}

HRESULT Engine::GetSdkVersion(LPWSTR text)
{
    if (text == nullptr) return E_POINTER;
    CopyText(text, "3.2.17");
    return S_OK;
}

HRESULT Engine::GetFirmwareVersion(int type, LPWSTR text, int index)
{
    if (text == nullptr) return E_POINTER;
    int count = 0;
    if (type != kNyroCameraType10 || FAILED(CheckCameraExist(type, &count, nullptr)) || index < 0 || index >= count)
        return E_INVALIDARG;
    CopyText(text, "2.4.1");
    return S_OK;
}

HRESULT Engine::GetSerialNumber(int type, LPWSTR text, int index)
{
    if (text == nullptr) return E_POINTER;
    int count = 0;
    if (type != kNyroCameraType10 || FAILED(CheckCameraExist(type, &count, nullptr)) || index < 0 || index >= count)
        return E_INVALIDARG;
    char serial[32];
    std::snprintf(serial, sizeof serial, "NYR-%08d", 1000 + index);
    CopyText(text, serial);
    return S_OK;
}

// Every synthetic camera is of type 10.
HRESULT Engine::CheckCameraExist(int type, int* count, int* list)
{
    if (count == nullptr) return E_POINTER;
    std::lock_guard l(s_->lock);
    if (!s_->initialized) return E_UNEXPECTED;
    const int found = type == kNyroCameraType10 ? s_->cameraCount : 0;
    if (list != nullptr)
        for (int i = 0; i < std::min(*count, found); ++i)
            list[i] = i;
    *count = found;
    return S_OK;
}

int Engine::GetCameraDeviceCount(int* count)
{
    if (count == nullptr) return kNyroBadArgument;
    std::lock_guard l(s_->lock);
    if (!s_->initialized) return kNyroNotInitialized;
    *count = s_->cameraCount;
    return 0;
}

int Engine::SetCameraDeviceIndex(int index)
{
    if (faults_.cameraBusy) return kNyroResourceNotAvailable;
    std::lock_guard l(s_->lock);
    if (index < 0 || index >= s_->cameraCount) return kNyroBadArgument;
    s_->cameraIndex = index;
    return 0;
}

int Engine::StartCamera()
{
    if (faults_.cameraBusy) return kNyroResourceNotAvailable;
    std::lock_guard l(s_->lock);
    if (!s_->cameraReady || s_->cameraCount == 0) return kNyroNotInitialized;
    if (s_->camera.joinable()) return 0;
    s_->cameraStop = false;
    s_->camera = std::thread([this] {
        std::vector<BYTE> image, preview;
        std::unique_lock lock(s_->lock);
        for (int frame = 0; !s_->cameraStop; ++frame) {
            const Size size = kSizes[s_->resolution];
            const Size small = kPreviewSizes[s_->previewCode];
            const std::uint32_t colour = s_->colour;
            const auto period = std::chrono::milliseconds(1000 / std::max(1, s_->frameRate));
            lock.unlock();
            DrawPattern(colour, frame, size.width, size.height, image);
            DrawPattern(colour, frame, small.width, small.height, preview);
            std::vector<std::uint32_t> rgb;
            PackedI420ToRgb(image.data(), size.width, size.height, rgb);
            Callback<NyroDataCallback> toPreview = s_->Get(&State::preview), toRemote = s_->Get(&State::remote);
            s_->Send(toPreview, preview);
            s_->Send(toRemote, image);
            lock.lock();
            s_->lastLocal = std::move(rgb);
            s_->lastLocalWidth = size.width;
            s_->lastLocalHeight = size.height;
            s_->cameraWake.wait_for(lock, period, [this] { return s_->cameraStop; });
        }
    });
    return 0;
}

int Engine::StopCamera()
{
    std::thread camera;
    {
        std::lock_guard l(s_->lock);
        s_->cameraStop = true;
        camera = std::move(s_->camera);
    }
    s_->cameraWake.notify_all();
    if (camera.joinable()) camera.join();
    return 0;
}

int Engine::SetCameraResolution(int code)
{
    if (!ValidCode(code)) return kNyroBadArgument;
    std::lock_guard l(s_->lock);
    s_->resolution = code;
    return 0;
}

int Engine::SetCameraPreviewResolution(int code)
{
    if (code < 0 || code > 2) return kNyroBadArgument;
    std::lock_guard l(s_->lock);
    s_->previewCode = code;
    return 0;
}

int Engine::SetCameraFrameRate(int rate)
{
    if (rate <= 0 || rate > 60) return kNyroBadArgument;
    std::lock_guard l(s_->lock);
    s_->frameRate = rate;
    s_->configChanged = true;
    return 0;
}

int Engine::SetBitRate(DWORD rate, DWORD minRate, DWORD maxRate)
{
    if (rate == 0) return kNyroBadArgument;
    std::lock_guard l(s_->lock);
    s_->bitRate = rate;
    if (minRate != 0) s_->minRate = minRate;
    if (maxRate != 0) s_->maxRate = std::max(maxRate, s_->minRate);
    s_->sendRate = rate;
    s_->configChanged = true;
    return 0;
}

int Engine::GetEncoderGop(DWORD* period)
{
    if (period == nullptr) return kNyroBadArgument;
    std::lock_guard l(s_->lock);
    *period = s_->gop;
    return 0;
}

int Engine::SetEncoderGop(DWORD period)
{
    if (period == 0) return kNyroBadArgument;
    std::lock_guard l(s_->lock);
    s_->gop = period;
    s_->configChanged = true;
    return 0;
}

int Engine::GetPreviewFormat(int* format, int* width, int* height)
{
    if (format == nullptr || width == nullptr || height == nullptr) return kNyroBadArgument;
    std::lock_guard l(s_->lock);
    *format = Nyro_I420;
    *width = kPreviewSizes[s_->previewCode].width;
    *height = kPreviewSizes[s_->previewCode].height;
    return 0;
}

int Engine::GetRemoteFormat(int* format, int* width, int* height)
{
    if (format == nullptr || width == nullptr || height == nullptr) return kNyroBadArgument;
    std::lock_guard l(s_->lock);
    *format = Nyro_I420;
    *width = kSizes[s_->resolution].width;
    *height = kSizes[s_->resolution].height;
    return 0;
}

void Engine::RegisterPreviewData(NyroDataCallback callback, void* user)
{
    std::lock_guard l(s_->callbackLock);
    s_->preview = {callback, user};
}
void Engine::RegisterRemoteData(NyroDataCallback callback, void* user)
{
    std::lock_guard l(s_->callbackLock);
    s_->remote = {callback, user};
}
void Engine::RegisterCameraEvent(NyroCameraEventCallback callback, void* user)
{
    std::lock_guard l(s_->callbackLock);
    s_->cameraEvent = {callback, user};
}
void Engine::RegisterErrMsg(NyroErrMsgCallback callback, void* user)
{
    std::lock_guard l(s_->callbackLock);
    s_->errMsg = {callback, user};
}
void Engine::RegisterSendVideoData(NyroDataCallback callback, void* user)
{
    std::lock_guard l(s_->callbackLock);
    s_->sendVideo = {callback, user};
}
void Engine::RegisterSendVideoControl(NyroDataCallback callback, void* user)
{
    std::lock_guard l(s_->callbackLock);
    s_->sendVideoControl = {callback, user};
}
void Engine::RegisterSendVoiceData(NyroDataCallback callback, void* user)
{
    std::lock_guard l(s_->callbackLock);
    s_->sendVoice = {callback, user};
}
void Engine::RegisterSendVoiceControl(NyroDataCallback callback, void* user)
{
    std::lock_guard l(s_->callbackLock);
    s_->sendVoiceControl = {callback, user};
}
void Engine::RegisterDeliverFrame(NyroFrameCallback callback, void* user)
{
    std::lock_guard l(s_->callbackLock);
    s_->deliver = {callback, user};
}
void Engine::RegisterVideoInfo(const NyroVideoInfoCallbacks* table, void* user)
{
    std::lock_guard l(s_->callbackLock);
    s_->videoInfo = table != nullptr ? *table : NyroVideoInfoCallbacks{};
    s_->videoInfoUser = user;
}

int Engine::StartVideoEngine(int width, int height)
{
    {
        std::lock_guard l(s_->lock);
        if (!s_->videoReady) return kNyroNotInitialized;
    }
    if (width <= 0 || height <= 0 || width > 1920 || height > 1080) return kNyroBadArgument;
    std::lock_guard l(s_->sendLock);
    s_->videoStarted = true;
    s_->keyFrameWanted = true;
    return 0;
}

int Engine::StopVideoEngine()
{
    // A socket transport ends with the engine: its reader would go on delivering to callers
    // that consider the video stopped.
    SetTransport(false, 0, 0, nullptr);
    {
        std::lock_guard l(s_->sendLock);
        s_->videoStarted = false;
        s_->CloseEncoder();
    }
    std::lock_guard r(s_->receiveLock);
    s_->CloseDecoder();
    s_->waitingForKey = true;
    s_->frameBroken = true;
    return 0;
}

int Engine::SetVideoEngineResolution(int code)
{
    if (!ValidCode(code)) return kNyroBadArgument;
    std::lock_guard l(s_->sendLock);
    s_->keyFrameWanted = true;  // the next frame of the new size starts with a key frame
    return 0;
}

int Engine::TransferCameraData(int format, const BYTE* data, int width, int height, int length)
{
    if (data == nullptr || length <= 0 || width <= 0 || height <= 0 || width > 1920 || height > 1080)
        return kNyroBadArgument;
    if (format == Nyro_I420 && static_cast<std::size_t>(length) < I420Size(width, height)) return kNyroBadArgument;
    if (format != Nyro_I420 && format != Nyro_VP8) return kNyroBadArgument;
    DWORD rate, gop;
    int frameRate;
    bool changed;
    {
        std::lock_guard l(s_->lock);
        rate = s_->sendRate;
        gop = s_->gop;
        frameRate = s_->frameRate;
        changed = s_->configChanged;
        s_->configChanged = false;
    }
    std::vector<std::vector<BYTE>> packets, control;
    int infoRate = -1, infoBits = 0;
    const int code = CodeOfSize(width, height);
    const int payloadType = kNyroVideoPayloadBase + (code < 0 ? 0 : code);
    {
        std::lock_guard l(s_->sendLock);
        if (!s_->videoStarted) return kNyroNotInitialized;
        std::vector<std::pair<std::vector<BYTE>, bool>> frames;  // encoded frames and their key flags
        if (format == Nyro_VP8) {
            frames.emplace_back(std::vector<BYTE>(data, data + length), (data[0] & 1) == 0);
        } else {
            if (s_->encoderOpen && (s_->encWidth != width || s_->encHeight != height)) s_->CloseEncoder();
            vpx_codec_enc_cfg_t cfg;
            vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0);
            cfg.g_w = static_cast<unsigned>(width);
            cfg.g_h = static_cast<unsigned>(height);
            // Real time, not the camera's nominal rate: told that each frame lasts 1/30 s, the
            // rate control sends less than its rate whenever frames come slower (a loaded
            // machine, the first seconds of a call).
            cfg.g_timebase = {1, 1000};
            cfg.rc_target_bitrate = rate;
            cfg.rc_end_usage = VPX_CBR;
            // A call's buffer: the library's default (start at 4 s of a 6 s buffer, aim at 5 s)
            // holds the encoder well below its rate for seconds after each start, which reads
            // as a link that cannot carry the level.
            cfg.rc_buf_initial_sz = 500;
            cfg.rc_buf_optimal_sz = 600;
            cfg.rc_buf_sz = 1000;
            cfg.g_lag_in_frames = 0;
            cfg.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
            cfg.kf_mode = VPX_KF_AUTO;
            cfg.kf_max_dist = gop;
            cfg.g_threads = 1;
            if (!s_->encoderOpen) {
                if (vpx_codec_enc_init(&s_->encoder, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) {
                    s_->Error("video encoder could not start");
                    return kNyroFailed;
                }
                vpx_codec_control(&s_->encoder, VP8E_SET_CPUUSED, 16);
                s_->encoderOpen = true;
                s_->encWidth = width;
                s_->encHeight = height;
                s_->keyFrameWanted = true;
                s_->encoderOpenedAt = NowMs();
                s_->lastFrameAt = s_->encoderOpenedAt - 1000 / std::max(1, frameRate);
                s_->pts = 0;
            } else if (changed) {
                vpx_codec_enc_config_set(&s_->encoder, &cfg);
            }
            vpx_image_t image;
            vpx_img_wrap(&image, VPX_IMG_FMT_I420, static_cast<unsigned>(width), static_cast<unsigned>(height), 1,
                         const_cast<BYTE*>(data));
            const vpx_enc_frame_flags_t flags = s_->keyFrameWanted.exchange(false) ? VPX_EFLAG_FORCE_KF : 0;
            const DWORD at = NowMs();
            const DWORD duration = std::clamp<DWORD>(at - s_->lastFrameAt, 1, 1000);
            s_->lastFrameAt = at;
            s_->pts = std::max(s_->pts + 1, at - s_->encoderOpenedAt);
            if (vpx_codec_encode(&s_->encoder, &image, s_->pts, duration, flags, VPX_DL_REALTIME) != VPX_CODEC_OK)
                return kNyroFailed;
            vpx_codec_iter_t iter = nullptr;
            while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&s_->encoder, &iter)) {
                if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
                const BYTE* bytes = static_cast<const BYTE*>(pkt->data.frame.buf);
                frames.emplace_back(std::vector<BYTE>(bytes, bytes + pkt->data.frame.sz),
                                    (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0);
            }
        }
        const DWORD now = NowMs();
        const DWORD timestamp = now * 90;
        for (auto& [bytes, key] : frames) {
            for (std::size_t at = 0; at < bytes.size(); at += kMaxPayload) {
                const std::size_t n = std::min<std::size_t>(kMaxPayload, bytes.size() - at);
                std::vector<BYTE> packet =
                    RtpHeader(payloadType, at + n == bytes.size(), s_->sequence++, timestamp, s_->ssrc);
                packet.push_back(static_cast<BYTE>((at == 0 ? kFrameStart : 0) | (key ? kKeyFrame : 0)));
                packet.insert(packet.end(), bytes.begin() + static_cast<long>(at),
                              bytes.begin() + static_cast<long>(at + n));
                ++s_->outgoing.count7;
                s_->outgoing.bytes += static_cast<DWORD>(packet.size());
                const int nth = faults_.dropEveryNthPacket;
                if (nth <= 0 || ++s_->packetsOut % nth != 0) packets.push_back(std::move(packet));
            }
            ++s_->outgoing.count9;
            if (key) ++s_->outgoing.keyFrames;
            int fr = 0, br = 0;
            if (s_->outRates.Add(now, static_cast<DWORD>(bytes.size()), true, fr, br)) {
                s_->sentKbps = static_cast<DWORD>(br / 1000);
                infoRate = fr;
                // The rate the sender runs at: an encoder short of frames or of detail (a busy
                // machine, a still picture) puts out less than its rate, which says nothing of
                // what the link carries; loss is what lowers the rate. Frames encoded elsewhere
                // have no rate here but what they measure.
                infoBits = format == Nyro_I420 ? std::max(br, static_cast<int>(rate * 1000)) : br;
            }
        }
        // A sender report about every 250 ms carries the time the peer echoes for the round trip.
        if (now - s_->lastReport >= 250) {
            s_->lastReport = now;
            std::vector<BYTE> report{kSenderReport};
            Put32(report, s_->ssrc);
            Put32(report, now);
            control.push_back(std::move(report));
        }
    }
    for (const auto& packet : packets)
        s_->SendOut(&State::sendVideo, packet);
    for (const auto& packet : control)
        s_->SendOut(&State::sendVideoControl, packet);
    if (infoRate >= 0) {
        NyroVideoInfoCallbacks info;
        void* user;
        {
            std::lock_guard l(s_->callbackLock);
            info = s_->videoInfo;
            user = s_->videoInfoUser;
        }
        if (info.outgoingRates != nullptr) info.outgoingRates(user, infoRate, infoBits);
    }
    return 0;
}

int Engine::ReceiveVideoData(const BYTE* data, int length)
{
    if (data == nullptr || length <= kHeader || (data[0] & 0xC0) != 0x80) return kNyroBadArgument;
    const int payloadType = data[1] & 0x7F;
    if (payloadType < kNyroVideoPayloadBase || payloadType > 127) return kNyroBadArgument;
    const bool marker = (data[1] & 0x80) != 0;
    const WORD sequence = static_cast<WORD>((data[2] << 8) | data[3]);
    const DWORD timestamp = Get32(data + 4);
    const BYTE flags = data[kHeader];
    const DWORD now = NowMs();
    std::vector<std::uint32_t> rgb;
    std::vector<BYTE> i420;
    int width = 0, height = 0;
    bool requestKey = false, codecChanged = false, oversized = false;
    int infoRate = -1, infoBits = 0;
    {
        std::lock_guard l(s_->receiveLock);
        // Sequence accounting (RFC 3550 style: extended highest, expected, received).
        if (!s_->haveSequence) {
            s_->haveSequence = true;
            s_->baseSequence = sequence;
            s_->highest = sequence;
        } else {
            const auto delta = static_cast<std::int16_t>(sequence - static_cast<WORD>(s_->highest));
            if (delta > 0) s_->highest += static_cast<DWORD>(delta);
        }
        ++s_->received;
        const DWORD expected = s_->highest - s_->baseSequence + 1;
        s_->incoming.cumulativeLost = expected > s_->received ? expected - s_->received : 0;
        s_->incoming.highestSequence = s_->highest;
        s_->incoming.bytes += static_cast<DWORD>(length);
        s_->incoming.count9 = s_->received;
        // Interarrival jitter in 90 kHz units, kept in ms.
        const long long transit = static_cast<long long>(now) * 90 - timestamp;
        if (s_->haveTransit) s_->jitter += (std::abs(static_cast<double>(transit - s_->lastTransit)) - s_->jitter) / 16;
        s_->lastTransit = transit;
        s_->haveTransit = true;
        s_->incoming.jitter = static_cast<DWORD>(s_->jitter / 90);

        // Reassembly: a frame is whole when its packets run from the start flag to the marker.
        if ((flags & kFrameStart) != 0) {
            s_->frame.clear();
            s_->frameBroken = false;
            s_->frameTimestamp = timestamp;
        } else if (s_->frameBroken || sequence != static_cast<WORD>(s_->lastPacket + 1) ||
                   timestamp != s_->frameTimestamp) {
            s_->frameBroken = true;
        }
        s_->lastPacket = sequence;
        // The payload type names the sender's resolution: a frame may be no larger than that
        // picture raw, and a key frame may not claim another size, so a peer cannot make this
        // side allocate beyond what the call's resolution needs.
        const int code = payloadType - kNyroVideoPayloadBase;
        const Size allowed = ValidCode(code) ? kSizes[code] : Size{0, 0};
        if (!s_->frameBroken &&
            s_->frame.size() + static_cast<std::size_t>(length - kHeader - 1) > I420Size(allowed.width, allowed.height))
            s_->frameBroken = oversized = true;
        if (!s_->frameBroken) s_->frame.insert(s_->frame.end(), data + kHeader + 1, data + length);
        if (marker) {
            const bool key = (flags & kKeyFrame) != 0;
            if (!s_->frameBroken && key && !KeyFrameFits(s_->frame, allowed)) s_->frameBroken = oversized = true;
            if (s_->frameBroken || (s_->waitingForKey && !key)) {
                requestKey = true;
                s_->waitingForKey = true;
            } else {
                if (!s_->decoderOpen) {
                    vpx_codec_dec_cfg_t cfg{1, 0, 0};
                    s_->decoderOpen = vpx_codec_dec_init(&s_->decoder, vpx_codec_vp8_dx(), &cfg, 0) == VPX_CODEC_OK;
                }
                vpx_codec_iter_t iter = nullptr;
                const vpx_image_t* image = nullptr;
                if (s_->decoderOpen &&
                    vpx_codec_decode(&s_->decoder, s_->frame.data(), static_cast<unsigned>(s_->frame.size()), nullptr,
                                     0) == VPX_CODEC_OK)
                    image = vpx_codec_get_frame(&s_->decoder, &iter);
                if (image == nullptr) {
                    requestKey = true;
                    s_->waitingForKey = true;
                } else {
                    s_->waitingForKey = false;
                    width = static_cast<int>(image->d_w);
                    height = static_cast<int>(image->d_h);
                    I420ToRgb(image->planes[0], image->stride[0], image->planes[1], image->stride[1], image->planes[2],
                              image->stride[2], width, height, rgb);
                    i420.resize(I420Size(width, height));
                    BYTE* out = i420.data();
                    for (int p = 0; p < 3; ++p) {
                        const int pw = p == 0 ? width : (width + 1) / 2, ph = p == 0 ? height : (height + 1) / 2;
                        for (int row = 0; row < ph; ++row, out += pw)
                            std::memcpy(out, image->planes[p] + row * image->stride[p], static_cast<std::size_t>(pw));
                    }
                    ++s_->incoming.count7;
                    if (key) ++s_->incoming.keyFrames;
                    codecChanged = payloadType - kNyroVideoPayloadBase != s_->incomingCode;
                    s_->incomingCode = payloadType - kNyroVideoPayloadBase;
                    s_->lastRemote = rgb;
                    s_->lastRemoteWidth = width;
                    s_->lastRemoteHeight = height;
                }
            }
            int fr = 0, br = 0;
            if (s_->inRates.Add(now, static_cast<DWORD>(s_->frame.size()), !rgb.empty(), fr, br)) {
                infoRate = fr;
                infoBits = br;
            }
        }
    }
    if (requestKey) {
        std::vector<BYTE> request{kKeyFrameRequest};
        Put32(request, s_->ssrc);
        s_->SendOut(&State::sendVideoControl, request);
    }
    Callback<NyroFrameCallback> deliver;
    NyroVideoInfoCallbacks info;
    void* user;
    {
        std::lock_guard l(s_->callbackLock);
        deliver = s_->deliver;
        info = s_->videoInfo;
        user = s_->videoInfoUser;
    }
    if (!rgb.empty()) {
        s_->Render(&State::remoteSurface, rgb.data(), width, height);
        if (deliver.function != nullptr) deliver.function(deliver.user, i420.data(), width, height);
        if (codecChanged && info.incomingCodecChanged != nullptr)
            info.incomingCodecChanged(user, 0, payloadType, width, height);
    }
    if (infoRate >= 0 && info.incomingRates != nullptr) info.incomingRates(user, infoRate, infoBits);
    return oversized ? kNyroBadArgument : 0;
}

int Engine::ReceiveVideoControl(const BYTE* data, int length)
{
    if (data == nullptr || length < 5) return kNyroBadArgument;
    const DWORD now = NowMs();
    switch (data[0]) {
        case kKeyFrameRequest:
            s_->keyFrameWanted = true;
            return 0;
        case kSenderReport: {
            if (length < 9) return kNyroBadArgument;
            std::vector<BYTE> report{kReceiverReport};
            {
                std::lock_guard l(s_->receiveLock);
                const DWORD expected = s_->haveSequence ? s_->highest - s_->baseSequence + 1 : 0;
                const DWORD expectedInterval = expected - s_->expectedPrior;
                const DWORD receivedInterval = s_->received - s_->receivedPrior;
                s_->expectedPrior = expected;
                s_->receivedPrior = s_->received;
                const DWORD lostInterval =
                    expectedInterval > receivedInterval ? expectedInterval - receivedInterval : 0;
                s_->incoming.fractionLost = expectedInterval == 0 ? 0 : (lostInterval << 8) / expectedInterval;
                Put32(report, s_->ssrc);
                Put32(report, Get32(data + 5));
                Put32(report, 0);  // the report goes out at once: no delay since the sender's report
                Put32(report, s_->incoming.cumulativeLost);
                Put32(report, s_->incoming.fractionLost);
                Put32(report, s_->incoming.highestSequence);
                Put32(report, s_->incoming.jitter);
            }
            s_->SendOut(&State::sendVideoControl, report);
            return 0;
        }
        case kReceiverReport: {
            if (length < 29) return kNyroBadArgument;
            const DWORD echoed = Get32(data + 5), delay = Get32(data + 9);
            std::lock_guard l(s_->sendLock);
            const DWORD rtt = now - echoed - delay;
            if (rtt < 60000) s_->outgoing.roundTripMs = rtt;
            s_->outgoing.cumulativeLost = Get32(data + 13);
            s_->outgoing.fractionLost = std::min<DWORD>(Get32(data + 17), 255);
            s_->outgoing.highestSequence = Get32(data + 21);
            s_->outgoing.jitter = Get32(data + 25);
            const DWORD fraction = s_->outgoing.fractionLost;
            {
                std::lock_guard r(s_->receiveLock);
                s_->incoming.roundTripMs = s_->outgoing.roundTripMs;
            }
            AdaptSendRate(fraction, s_->sentKbps);
            return 0;
        }
        default:
            return kNyroBadArgument;
    }
}

// Over 8 % loss backs off by a quarter; under 1 % probes upwards by a twentieth, but only while
// the sender fills at least three quarters of its rate: a rate it does not use was never tried
// on the link, so no loss says nothing about it.
void Engine::AdaptSendRate(DWORD fractionLost, DWORD sentKbps)
{
    std::lock_guard l(s_->lock);
    const DWORD before = s_->sendRate;
    if (fractionLost > 20)
        s_->sendRate = std::max(s_->minRate, before * 3 / 4);
    else if (fractionLost < 3 && sentKbps * 4 >= before * 3)
        s_->sendRate = std::min(std::max(s_->maxRate, s_->bitRate), before + std::max<DWORD>(before / 20, 8));
    if (s_->sendRate != before) s_->configChanged = true;
}

int Engine::GetStatistics(NyroRtcpStatistics* incoming, NyroRtcpStatistics* outgoing)
{
    if (incoming == nullptr || outgoing == nullptr) return kNyroBadArgument;
    {
        std::lock_guard l(s_->sendLock);
        *outgoing = s_->outgoing;
    }
    std::lock_guard r(s_->receiveLock);
    *incoming = s_->incoming;
    return 0;
}

int Engine::InitializeRenderer(bool remote, PixelSurface* surface)
{
    if (faults_.rendererFails) return kNyroRendererFailed;
    std::lock_guard l(s_->renderLock);
    (remote ? s_->remoteSurface : s_->previewSurface) = surface;
    return 0;
}

void Engine::ForgetSurface(PixelSurface* surface)
{
    std::lock_guard l(s_->renderLock);
    for (PixelSurface* State::*which : {&State::remoteSurface, &State::previewSurface})
        if ((*s_).*which == surface) (*s_).*which = nullptr;
}

int Engine::RenderPreview(const BYTE* i420, int length)
{
    int format, width, height;
    GetPreviewFormat(&format, &width, &height);
    if (i420 == nullptr || static_cast<std::size_t>(length) < I420Size(width, height)) return kNyroBadArgument;
    {
        std::lock_guard l(s_->renderLock);
        if (s_->previewSurface == nullptr) return kNyroNotInitialized;
    }
    std::vector<std::uint32_t> rgb;
    PackedI420ToRgb(i420, width, height, rgb);
    s_->Render(&State::previewSurface, rgb.data(), width, height);
    return 0;
}

HRESULT Engine::Snapshot(bool remote, LPCWSTR path)
{
    if (path == nullptr || *path == 0) return E_INVALIDARG;
    std::vector<std::uint32_t> rgb;
    int width, height;
    if (remote) {
        std::lock_guard l(s_->receiveLock);
        rgb = s_->lastRemote;
        width = s_->lastRemoteWidth;
        height = s_->lastRemoteHeight;
    } else {
        std::lock_guard l(s_->lock);
        rgb = s_->lastLocal;
        width = s_->lastLocalWidth;
        height = s_->lastLocalHeight;
    }
    if (rgb.empty()) return E_UNEXPECTED;
    if (!WritePng(path, rgb, width, height)) return E_FAIL;
    Callback<NyroCameraEventCallback> event;
    {
        std::lock_guard l(s_->callbackLock);
        event = s_->cameraEvent;
    }
    if (event.function != nullptr) event.function(event.user, 1, remote ? 1 : 0, path);  // 1: snapshot written
    return S_OK;
}

int Engine::StartVoiceEngine()
{
    std::lock_guard l(s_->voiceLock);
    if (s_->opusEncoder == nullptr) return kNyroNotInitialized;
    if (s_->voice.joinable()) return 0;
    s_->voiceStop = false;
    s_->voice = std::thread([this] {
        constexpr int kSamples = 960;  // 20 ms at 48 kHz
        std::vector<opus_int16> pcm(kSamples);
        std::vector<BYTE> encoded(1500);
        std::unique_lock lock(s_->voiceLock);
        for (int block = 0; !s_->voiceStop; ++block) {
            // The gain control holds the level whatever the volume; the boost doubles it.
            const double gain = s_->agc ? 1.0 : s_->micVolume / 255.0;
            const bool silent = s_->mute || s_->recordingDevice == kSoundDeviceDisabled;
            const double amplitude = silent ? 0.0 : std::min(32000.0, 12000.0 * gain * (s_->micBoost ? 2 : 1));
            int peak = 0;
            for (int i = 0; i < kSamples; ++i) {
                pcm[i] =
                    static_cast<opus_int16>(amplitude * std::sin(2 * M_PI * 440 * (block * kSamples + i) / 48000.0));
                peak = std::max(peak, std::abs(static_cast<int>(pcm[i])));
            }
            s_->inputLevel = peak;
            const int n = opus_encode(s_->opusEncoder, pcm.data(), kSamples, encoded.data(),
                                      static_cast<opus_int32>(encoded.size()));
            std::vector<BYTE> packet;
            if (n > 0) {
                packet = RtpHeader(kNyroVoicePayload, false, s_->voiceSequence++, s_->voiceTimestamp, s_->ssrc);
                packet.insert(packet.end(), encoded.begin(), encoded.begin() + n);
            }
            s_->voiceTimestamp += kSamples;
            lock.unlock();
            if (!packet.empty()) s_->SendOut(&State::sendVoice, packet);
            lock.lock();
            s_->voiceWake.wait_for(lock, std::chrono::milliseconds(20), [this] { return s_->voiceStop; });
        }
    });
    return 0;
}

int Engine::StopVoiceEngine()
{
    SetTransport(true, 0, 0, nullptr);
    std::thread voice;
    {
        std::lock_guard l(s_->voiceLock);
        s_->voiceStop = true;
        voice = std::move(s_->voice);
    }
    s_->voiceWake.notify_all();
    if (voice.joinable()) voice.join();
    s_->inputLevel = 0;
    return 0;
}

int Engine::ReceiveVoiceData(const BYTE* data, int length)
{
    if (data == nullptr || length <= kHeader || (data[0] & 0xC0) != 0x80 || (data[1] & 0x7F) != kNyroVoicePayload)
        return kNyroBadArgument;
    std::vector<opus_int16> pcm(5760);
    std::lock_guard l(s_->voiceLock);
    if (s_->opusDecoder == nullptr) return kNyroNotInitialized;
    const int n = opus_decode(s_->opusDecoder, data + kHeader, length - kHeader, pcm.data(), 5760, 0);
    if (n < 0) return kNyroBadArgument;
    int peak = 0;
    for (int i = 0; i < n; ++i)
        peak = std::max(peak, std::abs(static_cast<int>(pcm[i])));
    s_->outputLevel =
        s_->playbackDevice == kSoundDeviceDisabled ? 0 : std::min(32767, peak * s_->speakerVolume / 255);
    s_->outputAt = NowMs();
    return 0;
}

// The voice has no reports of its own; the video's serve the call.
int Engine::ReceiveVoiceControl(const BYTE* data, int length)
{
    return data == nullptr || length <= 0 ? kNyroBadArgument : 0;
}

void Engine::SetInputMute(bool mute) { s_->mute = mute; }
bool Engine::GetInputMute() const { return s_->mute; }
void Engine::SetMicVolume(int volume) { s_->micVolume = std::clamp(volume, 0, 255); }
void Engine::SetSpeakerVolume(int volume) { s_->speakerVolume = std::clamp(volume, 0, 255); }
int Engine::MicVolume() const { return s_->micVolume; }
int Engine::SpeakerVolume() const { return s_->speakerVolume; }
int Engine::SetSoundDevices(int recording, int playback, bool boostOff)
{
    auto valid = [](int index) { return index >= kSoundDeviceDisabled && index < kSoundDeviceCount; };
    if (!valid(recording) || !valid(playback)) return kNyroBadArgument;
    s_->recordingDevice = recording;
    s_->playbackDevice = playback;
    s_->micBoost = !boostOff;
    return 0;
}
void Engine::GetSoundDeviceStatus(bool* speaker, bool* mic) const
{
    *speaker = s_->playbackDevice != kSoundDeviceDisabled;
    *mic = s_->recordingDevice != kSoundDeviceDisabled;
}
void Engine::SetAgc(bool on) { s_->agc = on; }
bool Engine::GetAgc() const { return s_->agc; }
void Engine::SetEchoCancel(bool on) { s_->echoCancel = on; }
bool Engine::GetEchoCancel() const { return s_->echoCancel; }
int Engine::InputLevel() const { return s_->inputLevel; }
// A peer that mutes sends nothing more: the level of its last packet is silence once a few
// packets' time has passed without one.
int Engine::OutputLevel() const { return NowMs() - s_->outputAt > kVoiceSilenceMs ? 0 : s_->outputLevel.load(); }

Engine& ProcessEngine()
{
    static Engine engine;
    return engine;
}

}  // namespace nyro
