// CZvVideoChannel: one call's media between the engine and the peer. The engine's packets
// leave through its callbacks (engine threads) over the host's long connection; the peer's
// messages arrive from the connection or the host's video-channel service (user-interface
// thread) and go into the engine. Without a connection the engine's transports point at a
// free local UDP port instead.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "clarivue/call.h"
#include "manager.h"
#include "file_player.h"
#include "nyrocodec/nyrocodec.h"
#include "objects.h"
#include "sink_delegate.h"
#include "site.h"
#include "tessel/zvcommpack.h"
#include "tessel/zvlog.h"
#include "tessel/zvtimer.h"
#include "utility.h"

namespace clarivue {
namespace {

// Fixes the file, class and tag of the trace record, so callers pass just the line, level and
// text.
template <class... A>
void LogChn(int line, int level, pal::WideFormat<A...> format, const A&... args)
{
    SubmitTraceFormat(u"channel.cpp", line, u"CZvVideoChannel", level, u"Clarivue|Chn", format, args...);
}

// Sizes the arrays for send info, buffers and buffer locks, which are indexed by PacketType. A new
// packet type has to raise it too, or SendData rejects that type as out of range.
constexpr int kTypeCount = 5;
// Added to a PacketType to form its byte on the wire: kCustom travels as 21, kVideoData as 22,
// kVoiceControl as 25. Both receive paths subtract it again.
constexpr BYTE kTypeByteBase = 21;
// A normal message carries its type byte in front of the payload. A raw one carries the type in
// the sub-command field and leaves the payload unprefixed.
constexpr WORD kCmdNormal = 45;
constexpr WORD kCmdRaw = 15;
// Command words of a custom message, followed by one flag byte. For kAVCmdVideoStopSend a flag of
// 1 means the sender is sending again and 0 that it stopped.
constexpr WORD kAVCmdVideoStopSend = 1;
constexpr WORD kAVCmdAudioSendChanged = 2;
// The values are both array indexes and, with kTypeByteBase added, wire bytes, so renumbering them
// breaks the exchange with a peer.
enum PacketType { kCustom = 0, kVideoData = 1, kVoiceData = 2, kVideoControl = 3, kVoiceControl = 4 };

// Reads big-endian, matching the network order SendCommand writes: bytes 00 02 give 2. The caller
// must have checked that two bytes are there.
WORD ReadWord(const BYTE* p) { return static_cast<WORD>(p[0] << 8 | p[1]); }

class CZvVideoChannel;

// One event on its way to the user-interface thread; holds the channel and the bag.
class PostedEvent final : public CZvComObject<IZvTimerCallback> {
public:
    // The members are defined after CZvVideoChannel, since they call into it and need the complete
    // class.
    PostedEvent(CZvVideoChannel* channel, LONG kind, IZvData* bag);
    ~PostedEvent() override;
    LRESULT OnTimer(UINT_PTR) override;

private:
    void* CastTo(REFIID iid) override
    {
        return iid == IID_IZvTimerCallback ? static_cast<IZvTimerCallback*>(this) : nullptr;
    }
    CZvVideoChannel* channel_;
    LONG kind_;
    IZvData* bag_;
};

// The engine start of a channel without a connection, posted to the user-interface thread; it
// runs only while no StopVideo came after the post.
class PostedEngineStart final : public CZvComObject<IZvTimerCallback> {
public:
    PostedEngineStart(CZvVideoChannel* channel, int cx, int cy, unsigned generation);
    ~PostedEngineStart() override;
    LRESULT OnTimer(UINT_PTR) override;

private:
    void* CastTo(REFIID iid) override
    {
        return iid == IID_IZvTimerCallback ? static_cast<IZvTimerCallback*>(this) : nullptr;
    }
    CZvVideoChannel* channel_;
    int cx_;
    int cy_;
    unsigned generation_;
};

// Engine threads and the user-interface thread both enter this object. Flags they share are
// atomic, the connection, buffers and info bags have their own locks, and the listener list has no
// lock and stays on the user-interface thread.
class CZvVideoChannel final : public CPluginObject<IZvVideoChannel, IVVemiChannelSink> {
public:
    explicit CZvVideoChannel(IUnknown* outer)
        : CPluginObject(outer), connectionSink_(new CLongConnectionSink<CZvVideoChannel>(this))
    {
        connectionSink_->onRecvData = &CZvVideoChannel::OnLongCnnRecvData;
    }
    ~CZvVideoChannel() override
    {
        // The engine's threads call this channel until its media stop: a call closed while its
        // video was still starting (its callbacks bound, the camera running, not yet marked
        // started) released the channel with the camera delivering into it.
        if (player_ != nullptr) {
            // The player goes first because its frames come in through OnPlayerFrame, which uses
            // this object.
            player_->Stop();
            player_.reset();
        }
        StopVideo();
        if (audioStarted_) StopAudio();
        SetLongCnn(nullptr);
        // The sink is an object of its own that was handed to connections, so it is cut loose from
        // the channel here rather than deleted.
        connectionSink_->Unbind();
        for (IZvVideoChannelListener* l : listeners_)
            l->Release();
        for (IZvData* info : sendInfo_)
            if (info != nullptr) info->Release();
        if (rawInfo_ != nullptr) rawInfo_->Release();
    }

    // Detaches the old connection, registers with the new one and then publishes it. Passing the
    // current connection again is balanced: it gains a reference before the old one is dropped.
    // Only E_POINTER, meaning no configuration or channel ids, is reported; even then the
    // connection is bound, and a missing channel service still returns S_OK.
    HRESULT SetLongCnn(ILongConnection* connection) override
    {
        ILongConnection* old = nullptr;
        {
            std::lock_guard lock(connectionLock_);
            old = connection_;
        }
        if (old != nullptr) {
            ready_ = false;
            old->RemoveSink(connectionSink_);
            RegisterChannelSink(old, false);
        }
        HRESULT hr = S_OK;
        if (connection != nullptr) {
            hr = RegisterChannelSink(connection, true);
            LogChn(__LINE__, 2, u"SetVVemiChannelCallBack hresult = %s", HResultName(hr));
            connection->AddSink(connectionSink_);
            // The reference is taken before the pointer is published, because an engine thread may
            // fetch it through Connection() as soon as the lock below is released.
            connection->AddRef();
            ready_ = true;
        }
        {
            std::lock_guard lock(connectionLock_);
            connection_ = connection;
        }
        // Released after the swap and outside the lock. A thread that is still sending on the old
        // connection has its own reference from Connection().
        if (old != nullptr) old->Release();
        return hr == E_POINTER ? hr : S_OK;
    }
    HRESULT SetUin(DWORD uin) override
    {
        // Zero is refused because it stands for "not set" in GetUin and SendCustomData.
        if (uin == 0) return E_INVALIDARG;
        uin_ = uin;
        return S_OK;
    }
    HRESULT GetUin(DWORD* uin) override
    {
        // The value is written even when it is zero and the call returns E_FAIL.
        if (uin == nullptr) return E_INVALIDARG;
        *uin = uin_;
        return uin_ == 0 ? E_FAIL : S_OK;
    }
    HRESULT AddListener(IZvVideoChannelListener* listener) override
    {
        if (listener == nullptr) return E_INVALIDARG;
        // A listener is held once however often it is added, so a single RemoveListener undoes any
        // number of adds.
        for (IZvVideoChannelListener* l : listeners_)
            if (l == listener) return S_FALSE;
        listener->AddRef();
        listeners_.push_back(listener);
        return S_OK;
    }
    HRESULT RemoveListener(IZvVideoChannelListener* listener) override
    {
        if (listener == nullptr) return E_INVALIDARG;
        for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
            if (*it != listener) continue;
            // Erased before the release, which may destroy the listener, so the list never holds a
            // dead pointer.
            listeners_.erase(it);
            listener->Release();
            return S_OK;
        }
        return S_FALSE;
    }
    HRESULT SendCustomData(const BYTE* data, DWORD length, IZvData* options) override
    {
        if (data == nullptr || length == 0) return E_INVALIDARG;
        // A message to one's own number is looped straight into Dispatch on the calling thread. It
        // needs no connection, and the options are ignored.
        if (uin_ != 0 && uin_ == SelfUin()) {
            Dispatch(kCustom, data, length);
            return S_OK;
        }
        return SendData(kCustom, options, data, length);
    }

    // Runs numbered steps so that a cancel can take effect between them. A first start runs 0 to
    // 4; a call while video is already started runs 3 and 4, restarting the camera and arming the
    // first-frame events again but keeping callbacks and engine. On E_ABORT the finished steps
    // stay in effect, and StopVideo is what undoes them.
    HRESULT StartVideo(WORD resolution, HANDLE cancel) override
    {
        const bool restart = videoStarted_;
        if (!restart) remoteVideoPresent_ = false;
        for (int step = restart ? 3 : 0; step <= 4; ++step) {
            // The zero timeout only polls the handle. Anything but WAIT_TIMEOUT counts as a
            // cancel, including a failed wait.
            if (cancel != nullptr && WaitForSingleObject(cancel, 0) != WAIT_TIMEOUT) {
                LogChn(__LINE__, 2, u"CZvVideoChannel::StartVideo(%u) dwWait[%lu] nStep[%d]",
                       static_cast<unsigned>(resolution), DWORD{0}, step);
                return E_ABORT;
            }
            switch (step) {
            case 0:
                // The transport is chosen once per start: a connection bound later does not get
                // these callbacks until video is stopped and started again.
                if (HasConnection()) {
                    NyroEngine_RegisterSendVideoDataCallback(&CZvVideoChannel::OnSendVideoData, this);
                    NyroEngine_RegisterSendVideoControlCallback(&CZvVideoChannel::OnSendVideoControl, this);
                } else {
                    const WORD port = FindFreeUdpPort();
                    LogEngineCode(u"NyroEngine_SetVideoEngineTransport(port, port, \"127.0.0.1\")",
                                  NyroEngine_SetVideoEngineTransport(port, port, "127.0.0.1"));
                }
                break;
            case 1:
                NyroEngine_RegisterCameraPreviewDataCallback(&CZvVideoChannel::OnPreviewDataCaptured, this);
                // A running file player supplies the outgoing frames itself, so the camera
                // callback is cleared to keep two sources from mixing.
                if (player_ == nullptr)
                    NyroEngine_RegisterCameraRemoteDataCallback(&CZvVideoChannel::OnRemoteDataCaptured, this);
                else
                    NyroEngine_RegisterCameraRemoteDataCallback(nullptr, nullptr);
                NyroEngine_RegRemoteDeliverFrameCallBack(&CZvVideoChannel::OnDeliverFrame, this);
                break;
            case 2: {
                const auto [cx, cy] = ResolutionName(resolution);
                if (HasConnection()) {
                    LogEngineCode(u"NyroEngine_StartVideoEngine(cx, cy)", NyroEngine_StartVideoEngine(cx, cy));
                } else {
                    // The loop does not wait for this posted start, so steps 3 and 4 may finish
                    // before the engine runs. The current generation goes along so that a later
                    // StopVideo can void it.
                    auto* start = new PostedEngineStart(this, cx, cy, generation_);
                    ZvTimer::SetAsyncCallback(start, 0);
                    start->Release();
                }
                break;
            }
            case 3: {
                // A camera that fails to start does not fail the call. The outcome shows in
                // GetVideoState, whose local value then stays 0.
                const int rc = NyroEngine_StartCamera();
                LogEngineCode(u"rc = NyroEngine_StartCamera()", rc);
                localCameraRunning_ = rc == 0 && !IsInvalidResolution(resolution);
                break;
            }
            case 4:
                videoStarted_ = true;
                // False arms a flag: the next matching frame posts its event once. Until this step
                // the flags are true after construction or StopVideo, so early frames raise no
                // events.
                capturedDone_ = false;
                receivedDone_ = false;
                previewDone_ = false;
                break;
            }
        }
        return S_OK;
    }
    // Does not test videoStarted_, so it also clears up after a StartVideo that was cancelled
    // halfway. State changes come first, so that callbacks still running during the teardown find
    // the first-frame flags disarmed and post nothing; the engine itself stops last.
    HRESULT StopVideo() override
    {
        videoStarted_ = false;
        // Voids an engine start that is still queued. If it was posted with generation 3, the
        // counter is now 4 and StartEngineIfCurrent returns without starting anything.
        ++generation_;
        capturedDone_ = true;
        receivedDone_ = true;
        previewDone_ = true;
        localCameraRunning_ = false;
        LogEngineCode(u"NyroEngine_StopCamera()", NyroEngine_StopCamera());
        NyroEngine_RegRemoteDeliverFrameCallBack(nullptr, nullptr);
        NyroEngine_RegisterSendVideoDataCallback(nullptr, nullptr);
        NyroEngine_RegisterSendVideoControlCallback(nullptr, nullptr);
        NyroEngine_RegisterCameraPreviewDataCallback(nullptr, nullptr);
        NyroEngine_RegisterCameraRemoteDataCallback(nullptr, nullptr);
        LogEngineCode(u"NyroEngine_StopVideoEngine()", NyroEngine_StopVideoEngine());
        return S_OK;
    }
    // Engine failures are logged, not returned. Dispatch passes incoming voice on only after
    // audioStarted_ is set, which happens once the engine start has been called.
    HRESULT StartAudio() override
    {
        if (HasConnection()) {
            NyroEngine_RegisterSendVoiceDataCallback(&CZvVideoChannel::OnSendAudioData, this);
            NyroEngine_RegisterSendVoiceControlCallback(&CZvVideoChannel::OnSendAudioControl, this);
        } else {
            const WORD port = FindFreeUdpPort();
            LogEngineCode(u"NyroEngine_SetVoiceEngineTransport(port, port, \"127.0.0.1\")",
                          NyroEngine_SetVoiceEngineTransport(port, port, "127.0.0.1"));
        }
        LogEngineCode(u"NyroEngine_StartVoiceEngine()", NyroEngine_StartVoiceEngine());
        audioStarted_ = true;
        return S_OK;
    }
    HRESULT StopAudio() override
    {
        // Cleared first, so Dispatch stops feeding voice packets to an engine that is about to
        // stop.
        audioStarted_ = false;
        NyroEngine_RegisterSendVoiceDataCallback(nullptr, nullptr);
        NyroEngine_RegisterSendVoiceControlCallback(nullptr, nullptr);
        LogEngineCode(u"NyroEngine_StopVoiceEngine()", NyroEngine_StopVoiceEngine());
        return S_OK;
    }
    HRESULT StartFilePlayer(LONG) override
    {
        // A second start keeps the running player and returns S_FALSE.
        if (player_ != nullptr) return S_FALSE;
        player_.reset(new (std::nothrow) FilePlayer(&CZvVideoChannel::OnPlayerFrame, this));
        if (player_ == nullptr) return E_FAIL;
        // Done before the player starts, so camera frames and file frames do not reach the engine
        // together. player_ is already set by now, which makes OnRemoteDataCaptured use the
        // player's fixed format.
        NyroEngine_RegisterCameraRemoteDataCallback(nullptr, nullptr);
        player_->Start();
        return S_OK;
    }
    HRESULT StopFilePlayer() override
    {
        // Stopped before it is destroyed, and the camera callback returns only after that.
        if (player_ != nullptr) player_->Stop();
        player_.reset();
        NyroEngine_RegisterCameraRemoteDataCallback(&CZvVideoChannel::OnRemoteDataCaptured, this);
        return S_OK;
    }
    // Before video is started, or when the value does not change, nothing happens: the flag is not
    // stored and the peer is not told.
    HRESULT EnableVideoSend(bool on) override
    {
        if (!videoStarted_ || on == videoSendEnabled_) return S_OK;
        videoSendEnabled_ = on;
        SendCommand(kAVCmdVideoStopSend, on);
        if (on) {
            // Arms the local events again, so listeners hear of the first frame after each resume.
            // Switching off instead tells them directly, before this call returns.
            previewDone_ = false;
            capturedDone_ = false;
        } else {
            Deliver(kEvtLocalVideoStopped, nullptr);
        }
        return S_OK;
    }
    HRESULT SetVideoRecv(bool on) override
    {
        // A local gate for incoming video data in Dispatch; the peer gets no message, and video
        // control packets still pass.
        videoRecvEnabled_ = on;
        return S_OK;
    }
    HRESULT GetVideoSendFlags(int* send, int* recv) override
    {
        if (send != nullptr) *send = videoSendEnabled_ ? 1 : 0;
        if (recv != nullptr) *recv = videoRecvEnabled_ ? 1 : 0;
        return S_OK;
    }
    HRESULT GetVideoState(int* local, int* remote) override
    {
        // Both values need videoStarted_, so a leftover presence flag reads as 0 once video has
        // stopped.
        if (local != nullptr) *local = videoStarted_ && localCameraRunning_ ? 1 : 0;
        if (remote != nullptr) *remote = videoStarted_ && remoteVideoPresent_ ? 1 : 0;
        return S_OK;
    }
    HRESULT EnableAudioSend(bool on) override
    {
        audioSendEnabled_ = on;
        // Three things change together: the flag that gates OnSendAudioData, the engine's input
        // mute, and the peer's view through the command. Unlike EnableVideoSend, a repeated value
        // is sent again.
        NyroEngine_SetInputMute(on ? FALSE : TRUE);
        SendCommand(kAVCmdAudioSendChanged, on);
        return S_OK;
    }
    HRESULT SetAudioRecv(bool on) override
    {
        audioRecvEnabled_ = on;
        return S_OK;
    }
    HRESULT GetAudioState(int* micOn, int* recv) override
    {
        BOOL muted = FALSE;
        NyroEngine_GetInputMute(&muted);
        // The microphone counts as on only if sending is enabled and the engine also reports its
        // input as not muted.
        if (micOn != nullptr) *micOn = audioSendEnabled_ && !muted ? 1 : 0;
        if (recv != nullptr) *recv = audioRecvEnabled_ ? 1 : 0;
        return S_OK;
    }

    HRESULT OnData(BYTE type, const BYTE* data, DWORD length) override
    {
        // Type byte 23 becomes 2, kVoiceData. A byte outside 21 to 25 gives a number that Dispatch
        // ignores.
        Dispatch(static_cast<int>(type) - kTypeByteBase, data, length);
        return S_OK;
    }

    // Delivers a posted event to the listeners (user-interface thread).
    void DeliverNow(LONG kind, IZvData* bag)
    {
        // Works on a copy with references, so a listener may add or remove listeners during its
        // event. One removed midway still gets this event.
        const std::vector<IZvVideoChannelListener*> listeners = Held();
        for (IZvVideoChannelListener* l : listeners) {
            l->OnChannelEvent(kind, bag);
            l->Release();
        }
    }
    void StartEngineIfCurrent(int cx, int cy, unsigned generation)
    {
        // Runs on the user-interface thread; unequal numbers mean StopVideo ran after the post.
        if (generation != generation_) return;
        LogEngineCode(u"NyroEngine_StartVideoEngine(cx, cy)", NyroEngine_StartVideoEngine(cx, cy));
    }

private:
    bool HasConnection()
    {
        // The answer can be out of date once the lock is gone. Code that goes on to use the
        // connection takes it through Connection() instead.
        std::lock_guard lock(connectionLock_);
        return connection_ != nullptr;
    }
    // The bound connection with a reference, so an engine thread can send while the
    // user-interface thread detaches it.
    ILongConnection* Connection()
    {
        // The caller must release a non-null result.
        std::lock_guard lock(connectionLock_);
        if (connection_ != nullptr) connection_->AddRef();
        return connection_;
    }
    std::vector<IZvVideoChannelListener*> Held() const
    {
        // One reference per listener is taken for the caller, who must release each after use.
        for (IZvVideoChannelListener* l : listeners_)
            l->AddRef();
        return listeners_;
    }

    // Connects or disconnects this channel at the host's service for the connection's pair of ids.
    // E_POINTER means the ids could not be had and E_NOINTERFACE that there is no service;
    // SetLongCnn treats the two differently.
    HRESULT RegisterChannelSink(ILongConnection* connection, bool on)
    {
        ILongCnnConfig* config = nullptr;
        if (FAILED(connection->GetConfig(&config)) || config == nullptr) return E_POINTER;
        DWORD first = 0, second = 0;
        const bool ids = SUCCEEDED(config->GetChannelIds(&first, &second)) && first != 0 && second != 0;
        config->Release();
        if (!ids) return E_POINTER;
        IVVemiChannelService* service = nullptr;
        if (!SiteGetServiceFor(IID_IVVemiChannelService, &service)) return E_NOINTERFACE;
        const HRESULT hr =
            service->SetVVemiChannelCallBack(first, second, on ? static_cast<IVVemiChannelSink*>(this) : nullptr);
        service->Release();
        return hr;
    }

    // Builds a three-byte custom message: switching video sending off gives 00 01 00, switching
    // audio on gives 00 02 01. It asks for raw sending; if the options bag cannot be created, the
    // same bytes go out as a normal message.
    void SendCommand(WORD command, bool flag)
    {
        CZvCommPack pack;
        pack.AddWord(command, CZvCommPack::kNetworkOrder);
        pack.AddByte(flag ? 1 : 0);
        IZvData* options = nullptr;
        if (SUCCEEDED(ZvCreateData(&options))) options->SetBool(u"bUseRawMsg", true);
        SendCustomData(pack.GetData(), pack.GetSize(), options);
        if (options != nullptr) options->Release();
    }

    // Creates a bag on first use and keeps it for later packets. The result is borrowed: the
    // channel owns it until its destructor, so callers must not release it. A failed creation
    // returns null and is tried again next time. The one raw bag can be shared because SendData
    // sets raw for kCustom alone, so its sub-command is 21.
    IZvData* SendInfo(int t, bool raw)
    {
        // Several engine threads and the user-interface thread can ask for a bag at the same time;
        // the lock keeps them from creating it twice.
        std::lock_guard lock(infoLock_);
        IZvData*& info = raw ? rawInfo_ : sendInfo_[t];
        if (info != nullptr) return info;
        if (FAILED(ZvCreateData(&info)) || info == nullptr) return nullptr;
        info->SetWord(u"wCmd_SendInfo", raw ? kCmdRaw : kCmdNormal);
        if (raw) {
            info->SetByte(u"cSubCmd_SendInfo", static_cast<BYTE>(kTypeByteBase + t));
            info->SetByte(u"cPacketNumPerTime_SendInfo", 2);
            info->SetByte(u"cRetryInterval_SendInfo", 1);
            info->SetByte(u"cRetryLimit_SendInfo", 8);
        }
        info->SetBool(u"bNeedEncrpt_SendInfo", false);
        info->SetBool(u"bNeedReply_SendInfo", raw);
        return info;
    }

    // Common exit for all packets, called on engine threads and on the user-interface thread. It
    // works on its own reference to the connection, which each path after Connection() has to
    // release.
    HRESULT SendData(int t, IZvData* options, const BYTE* data, DWORD length)
    {
        if (data == nullptr || length == 0 || t < 0 || t >= kTypeCount) return E_INVALIDARG;
        // Long packets are only logged and still go out.
        if (length >= 1300)
            LogChn(__LINE__, 2, u"SendData() type[%d] len[%u] if(uBufLen >= 1300)//udp的要求", t,
                   static_cast<unsigned>(length));
        ILongConnection* connection = Connection();
        if (connection == nullptr) {
            ready_ = false;
            return E_POINTER;
        }
        // After a failure or a missing connection the state is asked before sending, until it
        // reads 4. While sends succeed, ready_ spares that query.
        if (!ready_) {
            DWORD state = 0;
            if (FAILED(connection->GetState(&state)) || state != 4) {
                connection->Release();
                return E_FAIL;
            }
            ready_ = true;
        }
        bool raw = false;
        if (t == kCustom && options != nullptr) options->GetBool(u"bUseRawMsg", &raw);
        IZvData* info = SendInfo(t, raw);
        HRESULT hr = E_OUTOFMEMORY;
        if (info != nullptr) {
            if (raw) {
                hr = connection->Send(info, data, length);
            } else {
                // Held until Send returns, so another packet of the same type cannot overwrite the
                // buffer. Each type has its own lock and buffer, so voice does not wait here for
                // video.
                std::lock_guard lock(bufferLocks_[t]);
                std::vector<BYTE>& buffer = buffers_[t];
                // The buffer grows but does not shrink. Older bytes may remain past the end, which
                // is why Send gets length + 1 and not the buffer's size. A 100-byte video packet
                // goes out as 101 bytes, the first being 22.
                if (buffer.size() < length + 1) buffer.resize(length + 1);
                buffer[0] = static_cast<BYTE>(kTypeByteBase + t);
                std::copy(data, data + length, buffer.begin() + 1);
                hr = connection->Send(info, buffer.data(), length + 1);
            }
        }
        if (FAILED(hr)) ready_ = false;
        connection->Release();
        return hr;
    }

    // Unpacks what SendData wrote, in either form. S_FALSE means that the message is not for this
    // channel or has an unknown form.
    HRESULT OnLongCnnRecvData(ILongConnection* connection, IZvData* info, const BYTE* data, DWORD length)
    {
        if (info == nullptr || data == nullptr || length == 0) {
            LogChn(__LINE__, 3, u"OnLongCnnRecvData() if(!pRecvInfo || !pcBuf || !uBufSize) E_INVALIDARG");
            return E_INVALIDARG;
        }
        {
            // The lock ends with this block, before Dispatch. A listener called from there may
            // send a reply, which takes the same non-recursive mutex in Connection().
            std::lock_guard lock(connectionLock_);
            if (connection != connection_) return S_FALSE;  // a connection this channel is not bound to
        }
        WORD command = 0;
        info->GetWord(u"wCmd", &command);
        if (command == kCmdRaw) {
            BYTE sub = 0;
            info->GetByte(u"cSubCmd", &sub);
            // Raw messages are accepted for the custom type alone.
            if (sub != kTypeByteBase) return S_FALSE;
            Dispatch(kCustom, data, length);
            return S_OK;
        }
        // Needs the type byte and at least one byte of payload. With 161 bytes starting with 23,
        // Dispatch gets 160 bytes of voice data.
        if (command == kCmdNormal && length > 1) {
            Dispatch(static_cast<int>(data[0]) - kTypeByteBase, data + 1, length - 1);
            return S_OK;
        }
        return S_FALSE;
    }

    // Meeting point of the receive paths and the loopback in SendCustomData. Data packets need
    // their engine started and receiving enabled; control packets need only the start, so control
    // traffic continues while receiving is switched off.
    void Dispatch(int t, const BYTE* data, DWORD length)
    {
        const int len = static_cast<int>(length);
        switch (t) {
        case kCustom: {
            if (length < 2) return;
            const WORD command = ReadWord(data);
            // A command without a flag byte is read as "off".
            const BYTE flag = length > 2 ? data[2] : 0;
            if (command == kAVCmdVideoStopSend) {
                LogChn(__LINE__, 3, u"NDT_Custom(AVCmd_VideoStopSend) cEnableSend[%d] ", static_cast<int>(flag));
                if (flag != 0) {
                    // Lets the next delivered frame mark the remote video as present and post the
                    // first-frame event again.
                    receivedDone_ = false;
                } else {
                    // Once a first frame has been seen, receivedDone_ is true, so frames still
                    // arriving after the stop do not set this flag again.
                    remoteVideoPresent_ = false;
                    Post(kEvtRemoteVideoStopped, nullptr);
                }
            } else if (command == kAVCmdAudioSendChanged) {
                LogChn(__LINE__, 3, u"NDT_Custom(AVCmd_AudioSendChanged) Enabled[%d]", static_cast<int>(flag));
                IZvData* bag = nullptr;
                // If no bag can be created the event is still posted, with a null bag, so
                // listeners must allow for that.
                if (SUCCEEDED(ZvCreateData(&bag))) bag->SetBool(u"bEnabled", flag != 0);
                Post(kEvtRemoteAudioSendChanged, bag);
                if (bag != nullptr) bag->Release();
            } else if (command == 0 || command > 256) {
                // Listeners get the whole message, command word included, at once on the calling
                // thread. The range 1 to 256 is kept from them: 3 and 256 are dropped silently,
                // while 0 and 257 are passed on.
                const std::vector<IZvVideoChannelListener*> listeners = Held();
                for (IZvVideoChannelListener* l : listeners) {
                    l->OnCustomData(data, length);
                    l->Release();
                }
            }
            return;
        }
        case kVideoData:
            if (videoStarted_ && videoRecvEnabled_)
                LogEngineCode(u"NyroEngine_ReceiveVideoData", NyroEngine_ReceiveVideoData(data, len));
            return;
        case kVoiceData:
            if (audioStarted_ && audioRecvEnabled_)
                LogEngineCode(u"NyroEngine_ReceiveVoiceData", NyroEngine_ReceiveVoiceData(data, len));
            return;
        case kVideoControl:
            if (videoStarted_) LogEngineCode(u"NyroEngine_ReceiveVideoControl", NyroEngine_ReceiveVideoControl(data, len));
            return;
        case kVoiceControl:
            if (audioStarted_) LogEngineCode(u"NyroEngine_ReceiveVoiceControl", NyroEngine_ReceiveVoiceControl(data, len));
            return;
        default:
            return;
        }
    }

    // Sent at once on the calling (user-interface) thread.
    void Deliver(LONG kind, IZvData* bag) { DeliverNow(kind, bag); }
    // Posted to the user-interface thread.
    void Post(LONG kind, IZvData* bag)
    {
        // The event holds its own references to the channel and the bag, so the caller may release
        // the bag right after this.
        auto* event = new PostedEvent(this, kind, bag);
        ZvTimer::SetAsyncCallback(event, 0);
        event->Release();
    }
    // The first time after the flag was armed.
    void PostOnce(std::atomic<bool>& done, LONG kind)
    {
        // The exchange tests and sets in one step, so of two threads arriving together just one
        // posts.
        if (!done.exchange(true)) Post(kind, nullptr);
    }

    static void OnSendVideoData(void* user, const BYTE* data, int length)
    {
        auto* self = static_cast<CZvVideoChannel*>(user);
        // Switching video sending off holds back data here, while OnSendVideoControl keeps sending
        // control packets.
        if (self->videoSendEnabled_ && length > 0) self->SendData(kVideoData, nullptr, data, static_cast<DWORD>(length));
    }
    static void OnSendVideoControl(void* user, const BYTE* data, int length)
    {
        if (length > 0)
            static_cast<CZvVideoChannel*>(user)->SendData(kVideoControl, nullptr, data, static_cast<DWORD>(length));
    }
    static void OnSendAudioData(void* user, const BYTE* data, int length)
    {
        auto* self = static_cast<CZvVideoChannel*>(user);
        if (self->audioSendEnabled_ && length > 0) self->SendData(kVoiceData, nullptr, data, static_cast<DWORD>(length));
    }
    static void OnSendAudioControl(void* user, const BYTE* data, int length)
    {
        if (length > 0)
            static_cast<CZvVideoChannel*>(user)->SendData(kVoiceControl, nullptr, data, static_cast<DWORD>(length));
    }
    static void OnPreviewDataCaptured(void* user, const BYTE* data, int length)
    {
        auto* self = static_cast<CZvVideoChannel*>(user);
        // With sending off the local preview is not drawn either, and its first-frame event stays
        // armed.
        if (!self->videoSendEnabled_ || data == nullptr || length <= 0) return;
        LogEngineCode(u"NyroEngine_PreviewRenderer", NyroEngine_PreviewRenderer(data, length));
        self->PostOnce(self->previewDone_, kEvtFirstLocalFrameCaptured);
    }
    static void OnPlayerFrame(void* user, const BYTE* data, int length) { OnRemoteDataCaptured(user, data, length); }
    static void OnRemoteDataCaptured(void* user, const BYTE* data, int length)
    {
        // Despite the name, these are outgoing frames: from the camera callback, or from the file
        // player through OnPlayerFrame. They are handed to the engine, unless sending is off.
        auto* self = static_cast<CZvVideoChannel*>(user);
        if (!self->videoSendEnabled_ || data == nullptr || length <= 0) return;
        // Player frames are taken as VP8 at 1280 by 720. For camera frames the engine is asked for
        // the real format.
        int type = Nyro_VP8, width = 1280, height = 720;
        if (self->player_ == nullptr) NyroEngine_GetCameraRemoteDataFormat(&type, &width, &height);
        if (width <= 0 || height <= 0) return;
        LogEngineCode(u"NyroEngine_TranferCameraData", NyroEngine_TranferCameraData(type, data, width, height, length));
        self->PostOnce(self->capturedDone_, kEvtFirstRemoteFrameCaptured);
    }
    static void OnDeliverFrame(void* user, const BYTE* frame, int width, int height)
    {
        auto* self = static_cast<CZvVideoChannel*>(user);
        // Used just to notice the first frame; the picture itself is not used. Later frames leave
        // here until the flag is armed again.
        if (frame == nullptr || width <= 0 || height <= 0 || self->receivedDone_) return;
        // Set before the post, so a listener that calls GetVideoState from the event already finds
        // the remote video present.
        self->remoteVideoPresent_ = true;
        self->PostOnce(self->receivedDone_, kEvtFirstRemoteFrameRecved);
    }

    void* CastToOwn(REFIID iid) override
    {
        // Each interface needs its own cast, since the two base classes may lie at different
        // addresses within the object.
        if (iid == IID_IZvVideoChannel || iid == IID_IDispatch) return static_cast<IZvVideoChannel*>(this);
        if (iid == IID_IVVemiChannelSink) return static_cast<IVVemiChannelSink*>(this);
        return nullptr;
    }

    std::atomic<DWORD> uin_{0};
    std::mutex connectionLock_;
    ILongConnection* connection_ = nullptr;  // holds a reference; read by engine threads under the lock
    // True while sends may skip the state query; cleared by a failed send and on detaching.
    std::atomic<bool> ready_{false};
    std::vector<IZvVideoChannelListener*> listeners_;  // user-interface thread only; each held
    std::atomic<bool> videoStarted_{false}, audioStarted_{false};
    // User choices, all on at first. Starting or stopping media does not reset them.
    std::atomic<bool> videoSendEnabled_{true}, videoRecvEnabled_{true}, audioSendEnabled_{true},
        audioRecvEnabled_{true};
    std::atomic<bool> remoteVideoPresent_{false}, localCameraRunning_{false};
    // True means already reported or not armed.
    std::atomic<bool> capturedDone_{true}, receivedDone_{true}, previewDone_{true};
    std::atomic<unsigned> generation_{0};
    std::mutex bufferLocks_[kTypeCount];
    std::vector<BYTE> buffers_[kTypeCount];
    std::mutex infoLock_;
    IZvData* sendInfo_[kTypeCount] = {};
    IZvData* rawInfo_ = nullptr;
    std::unique_ptr<FilePlayer> player_;
    CLongConnectionSink<CZvVideoChannel>* connectionSink_;
};

PostedEvent::PostedEvent(CZvVideoChannel* channel, LONG kind, IZvData* bag) : channel_(channel), kind_(kind), bag_(bag)
{
    // Keeps the channel alive until the event has run, even if its owner lets go meanwhile. The
    // cast picks one of the channel's two interfaces to count through, and the destructor uses the
    // same one.
    static_cast<IZvVideoChannel*>(channel_)->AddRef();
    if (bag_ != nullptr) bag_->AddRef();
}
PostedEvent::~PostedEvent()
{
    if (bag_ != nullptr) bag_->Release();
    static_cast<IZvVideoChannel*>(channel_)->Release();
}
LRESULT PostedEvent::OnTimer(UINT_PTR)
{
    channel_->DeliverNow(kind_, bag_);
    return 0;
}

PostedEngineStart::PostedEngineStart(CZvVideoChannel* channel, int cx, int cy, unsigned generation)
    : channel_(channel), cx_(cx), cy_(cy), generation_(generation)
{
    // Held even if the start turns out to be void, because OnTimer has to read the channel's
    // generation to find out.
    static_cast<IZvVideoChannel*>(channel_)->AddRef();
}
PostedEngineStart::~PostedEngineStart() { static_cast<IZvVideoChannel*>(channel_)->Release(); }
LRESULT PostedEngineStart::OnTimer(UINT_PTR)
{
    channel_->StartEngineIfCurrent(cx_, cy_, generation_);
    return 0;
}

}  // namespace

IUnknown* CreateVideoChannel(IUnknown* outer) { return Create<CZvVideoChannel>(outer); }

}  // namespace clarivue
