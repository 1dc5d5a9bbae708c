// The call instance's lifetime, states, connection and custom commands, and the channel's
// events it announces.
#include "instance.h"

#include "manager.h"
#include "site.h"
#include "tessel/zvcommpack.h"
#include "utility.h"

namespace clarivue {

ComRef<IZvData> NewBag()
{
    ComRef<IZvData> bag;
    if (FAILED(ZvCreateData(bag.Put()))) bag.Reset();
    return bag;
}

CZvVideoInstance::CZvVideoInstance(IUnknown* outer)
    : CPluginObject(outer),
      connectionSink_(this),
      channelListener_(this),
      profileListener_(this),
      timer_(this, &CZvVideoInstance::OnTimer)
{
    connectionSink_->onSessionClosed = &CZvVideoInstance::OnSessionClosed;
    connectionSink_->onEvent = &CZvVideoInstance::OnLongCnnEvent;
}

CZvVideoInstance::~CZvVideoInstance()
{
    // The worker goes first because its thread uses the channel and other members that the
    // following lines take down.
    worker_.Stop();
    ZvTimer::EraseTimerCallback(timer_, kCpuReportTimer);
    // A call released with its video running must not leave the engine calling into it.
    if (haveSettings_) StopEngineVideo();
    DropChannel();
    if (connection_) {
        connection_->RemoveSink(connectionSink_.Get());
        connection_.Reset();
    }
    if (profile_) {
        profile_->RemoveListener(profileListener_.Get());
        profile_.Reset();
    }
}

void* CZvVideoInstance::CastToOwn(REFIID iid)
{
    if (iid == IID_IZvVideoInstance || iid == IID_IDispatch) return static_cast<IZvVideoInstance*>(this);
    return nullptr;
}

HRESULT CZvVideoInstance::SetUin(DWORD uin)
{
    uin_ = uin;
    return S_OK;
}

HRESULT CZvVideoInstance::GetUin(DWORD* uin)
{
    if (uin == nullptr) return E_INVALIDARG;
    *uin = uin_;
    return S_OK;
}

HRESULT CZvVideoInstance::GetState(WORD* state)
{
    if (state == nullptr) return E_INVALIDARG;
    *state = state_;
    return S_OK;
}

HRESULT CZvVideoInstance::SetPeerPluginData(const BYTE* record)
{
    if (record == nullptr) return E_INVALIDARG;
    // The caller passes no length, so the record must hold at least kPluginRecordSize bytes.
    peer_.FromRecord(record, kPluginRecordSize);
    return S_OK;
}

AVParams CZvVideoInstance::Params()
{
    // Hands out a copy taken under the lock, so the caller works with one consistent set of values
    // while another thread may be changing them.
    std::lock_guard lock(paramsLock_);
    return params_;
}

void CZvVideoInstance::ReadSettings()
{
    settings_.Read();
    // From here on the destructor also stops the engine's video.
    haveSettings_ = true;
    micBoost_ = settings_.micBoost;
}


// A uin of 0 means none has been set, so it is not taken for the user's own even if SelfUin()
// gives 0 too.
bool CZvVideoInstance::PeerIsSelf() const { return uin_ != 0 && uin_ == SelfUin(); }

HRESULT CZvVideoInstance::SetLongCnn(ILongConnection* connection)
{
    if (connection_) return E_UNEXPECTED;
    if (connection == nullptr) return E_INVALIDARG;
    DWORD state = 0;
    // Only connection states 3 and 4 can be bound; 4 is handled below as already established.
    if (FAILED(connection->GetState(&state)) || (state != 3 && state != 4)) return E_INVALIDARG;
    connection->AddSink(connectionSink_.Get());
    // Must be set before OnLongCnnEvent is called below, which ignores events from a connection
    // other than this one.
    connection_ = ComRef<ILongConnection>::Retain(connection);
    InternalChangeState(kCallBound, 0, 0);
    // A connection that is already up goes through the same path as a later event, so the channel
    // is made and OnConnected announced before this call returns.
    if (state == 4) OnLongCnnEvent(connection, LCCNNEVT_CONNECTION_ESTABLISHED, 0);
    return S_OK;
}

HRESULT CZvVideoInstance::Close(LONG)
{
    LogInst(__LINE__, 2, u"CZvVideoInstance::Close() dwUin[%lu]", static_cast<DWORD>(uin_));
    CloseInternal(kCloseBySelf);
    return S_OK;
}

HRESULT CZvVideoInstance::SendCustomCommand(WORD command, const BYTE* data, DWORD length)
{
    if (length > 0 && data == nullptr) return E_INVALIDARG;
    if (length > 0xFFFFFFFFu - 6) return E_INVALIDARG;  // the packed header must still fit
    if (!channel_) return E_FAIL;
    // The header is six bytes, a 2-byte command and a 4-byte tick, both in network order, and the
    // payload follows: 10 bytes of data make a pack of 16. OnCustomData takes the same layout
    // apart, so the two must change together.
    CZvCommPack pack;
    pack.AddWord(command, CZvCommPack::kNetworkOrder);
    pack.AddDWord(GetTickCount(), CZvCommPack::kNetworkOrder);
    pack.AddData(data, length);
    channel_->SendCustomData(pack.GetData(), pack.GetSize(), nullptr);
    return S_OK;
}

void CZvVideoInstance::FireAVEvent(LONG kind, IZvData* bag)
{
    const DWORD uin = uin_;
    ForEachListener<IClarivueMgrEvents>(IID_IClarivueMgrEvents,
                                        [&](IClarivueMgrEvents* l) { l->OnAVEvent(uin, kind, bag); });
}

void CZvVideoInstance::InternalChangeState(WORD state, LONG reason, LONG value)
{
    // Entering the current state again does nothing, which is why closing a closed call does not
    // announce OnClosed a second time.
    if (state_ == state) return;
    LogInst(__LINE__, 2, u"CZvVideoInstance::InternalChangeState(%d -> %d)", static_cast<int>(state_),
            static_cast<int>(state));
    state_ = state;
    if (state == kCallConnected) {
        connectTick_ = GetTickCount();
        everConnected_ = true;
    }
    if (state != kCallClosed) return;
    // A listener may drop the last reference the manager held.
    const ComRef<IZvVideoInstance> self = ComRef<IZvVideoInstance>::Retain(this);
    const DWORD uin = uin_;
    ForEachListener<IClarivueMgrEvents>(IID_IClarivueMgrEvents,
                                        [&](IClarivueMgrEvents* l) { l->OnClosed(uin, reason, value); });
    // A call that never connected lasted nothing.
    const DWORD seconds = everConnected_ ? (GetTickCount() - connectTick_) / 1000 : 0;
    LogInst(__LINE__, 3, u"InternalChangeState() connection elapsed = %lu sec", static_cast<DWORD>(seconds));
    ComRef<IAVSettingsService> service;
    if (SiteGetServiceFor(IID_IAVSettingsService, service.Put())) service->ReportCallDuration(uin, seconds, 0);
}

bool CZvVideoInstance::CreateChannel(ILongConnection* connection)
{
    if (!SiteCreateObject(IID_IZvVideoChannel, IID_IZvVideoChannel, reinterpret_cast<void**>(channel_.Put())) ||
        !channel_) {
        // Leaves channel_ null on any failure, the condition SendCustomCommand and DropChannel
        // test for.
        channel_.Reset();
        return false;
    }
    channel_->SetUin(uin_);
    if (connection != nullptr) channel_->SetLongCnn(connection);
    channel_->AddListener(channelListener_.Get());
    return true;
}

void CZvVideoInstance::DropChannel()
{
    if (!channel_) return;
    // Undoes CreateChannel: the connection and the listener are detached while the channel is
    // still held, and the reference goes last.
    channel_->SetLongCnn(nullptr);
    channel_->RemoveListener(channelListener_.Get());
    channel_.Reset();
}

HRESULT CZvVideoInstance::OnLongCnnEvent(ILongConnection* connection, DWORD event, DWORD)
{
    if (connection != connection_.Get() || state_ == kCallClosed) return S_OK;  // not the bound connection
    if (event == LCCNNEVT_CONNECTION_ESTABLISHED) {
        LogInst(__LINE__, 2, u"LCCNNEVT_CONNECTION_ESTABLISHED dwTargetUin[%lu]", static_cast<DWORD>(uin_));
        // A repeated established event replaces the channel with a new one. The state change below
        // then has no effect, but OnConnected is announced again.
        DropChannel();
        CreateChannel(connection);
        InternalChangeState(kCallConnected, 0, 0);
        if (const ComRef<IZvData> bag = NewBag()) {
            ComRef<ILongCnnConfig> config;
            // Without a config the key is left out of the bag, and the listeners are still told of
            // the connection.
            if (SUCCEEDED(connection->GetConfig(config.Put())) && config)
                bag->SetObject(u"Conn_pLongCnnConfig", config.Get());
            const DWORD uin = uin_;
            ForEachListener<IClarivueMgrEvents>(IID_IClarivueMgrEvents,
                                                [&](IClarivueMgrEvents* l) { l->OnConnected(uin, bag.Get()); });
        }
    } else if (event == LCCNNEVT_CONNECTION_BROKE) {
        LogInst(__LINE__, 2, u"LCCNNEVT_CONNECTION_BROKE dwTargetUin[%lu]", static_cast<DWORD>(uin_));
        CloseInternal(kCloseBroken);
    }
    return S_OK;
}

HRESULT CZvVideoInstance::OnSessionClosed(ILongConnection* connection, DWORD reason, IZvData* extra)
{
    if (connection != connection_.Get()) return S_OK;
    LogInst(__LINE__, 2, u"OnSessionClosed() dwUin[%lu] dwReason[%lu]", static_cast<DWORD>(uin_),
            static_cast<DWORD>(reason));
    // Reason 0 becomes kCloseBySelf when the extra bag says it was a log-out and kCloseByPeer
    // otherwise; 2 becomes kCloseReason2, and other values stay kCloseBroken.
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

void CZvVideoInstance::CloseInternal(LONG reason)
{
    // Media stops while the channel still exists, and the channel lets go of the connection before
    // the connection is closed.
    StopVideo();
    StopAudio();
    DropChannel();
    if (connection_) {
        // Moved to a local first, so that a callback raised by Close() no longer finds its
        // connection in connection_ and is ignored by the handlers.
        const ComRef<ILongConnection> connection = std::move(connection_);
        connection->RemoveSink(connectionSink_.Get());
        connection->Close();
    }
    // Comes last, so listeners hearing OnClosed find the media, channel and connection already
    // gone.
    InternalChangeState(kCallClosed, reason, 0);
}

HRESULT CZvVideoInstance::OnCustomData(const BYTE* data, DWORD length)
{
    // Six bytes are the header alone, so a command without payload is still accepted.
    if (data == nullptr || length < 6) return E_INVALIDARG;
    const WORD command = static_cast<WORD>(data[0] << 8 | data[1]);
    // The casts come before the shifts because a byte of 0x80 or more moved up 24 bits would not
    // fit a signed int. Bytes 00 00 01 02 give 258.
    const DWORD tick = static_cast<DWORD>(data[2]) << 24 | static_cast<DWORD>(data[3]) << 16 |
                       static_cast<DWORD>(data[4]) << 8 | data[5];
    // The peer's CPU report is used up here and does not reach the listeners. Its figure is the
    // four bytes after the header, hence the minimum of 10; a shorter report leaves remoteCpu_ as
    // it was.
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
    ComRef<IZvBuffer> buffer;
    if (FAILED(ZvCreateBuffer(data + 6, length - 6, buffer.Put()))) return E_OUTOFMEMORY;
    const DWORD uin = uin_;
    ForEachListener<IClarivueMgrEvents>(IID_IClarivueMgrEvents, [&](IClarivueMgrEvents* l) {
        l->OnCustomCommand(uin, command, tick, buffer.Get());
    });
    return S_OK;
}

HRESULT CZvVideoInstance::OnChannelEvent(LONG kind, IZvData* bag)
{
    // Both tables are indexed by kind - 1, so kind 1 is announced as 10 and kind 4 as 8. kLines
    // has one entry fewer, since kEvtRemoteAudioSendChanged logs its own line and returns before
    // the lookup; a new kind needs its place in both tables and in the range check.
    static constexpr LONG kAVKinds[] = {10, 11, 12, 8, 9, 15};
    static constexpr LPCWSTR kLines[] = {
        u"OnVideoChnEvent(Evt_FirstRemoteFrameCaptured)", u"OnVideoChnEvent(Evt_FirstRemoteFrameRecved)",
        u"OnVideoChnEvent(Evt_FirstLocalFrameCaptured)", u"OnVideoChnEvent(Evt_RemoteVideoStopped)",
        u"OnVideoChnEvent(Evt_LocalVideoStopped)"};
    if (kind < 1 || kind > 6) return S_FALSE;
    if (kind == kEvtRemoteAudioSendChanged) {
        // With no bag the peer's audio counts as on.
        bool on = true;
        if (bag != nullptr) bag->GetBool(u"bEnabled", &on);
        LogInst(__LINE__, 2, u"OnVideoChnEvent(Evt_RemoteAudioSendChanged) bEnabled[%d]", on ? 1 : 0);
        const ComRef<IZvData> event = NewBag();
        if (!event) return E_OUTOFMEMORY;
        event->SetBool(u"AVE_RMSC_bOn", on);
        FireAVEvent(15, event.Get());
        return S_OK;
    }
    LogInst(__LINE__, 2, u"%s", kLines[kind - 1]);
    FireAVEvent(kAVKinds[kind - 1], nullptr);
    return S_OK;
}

IUnknown* CreateVideoInstance(IUnknown* outer) { return Create<CZvVideoInstance>(outer); }

}  // namespace clarivue
