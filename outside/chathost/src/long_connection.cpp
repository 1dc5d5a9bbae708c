/*
 * Carries one call session over a TCP socket on the loopback address. Open connects, announces
 * both ids and starts a detached reader thread; Read posts what arrives as timer callbacks, and
 * Deliver then updates the state and calls the sinks. Outgoing messages pass through WriteFrame
 * and need state 4, which a ready frame sets after Open has left state 3; state 0 follows a close
 * or a break. Close silences delivery and wakes the reader, while the descriptor stays open until
 * the last reference goes.
 */
#include "chathost/long_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testing/call_relay.h"
#include "tessel/zvtimer.h"

namespace chathost {

using namespace clarivue;
using vemi::testing::Get32;
using vemi::testing::kRelayBroken;
using vemi::testing::kRelayData;
using vemi::testing::kRelayGoodbye;
using vemi::testing::kRelayHello;
using vemi::testing::kRelayReady;
using vemi::testing::kRelaySessionClosed;

namespace {

// One frame on its way to the user-interface thread; holds the connection.
class PostedFrame final : public CZvComObject<IZvTimerCallback> {
public:
    PostedFrame(LongConnection* connection, BYTE kind, std::vector<BYTE> body)
        : connection_(connection), kind_(kind), body_(std::move(body))
    {
        static_cast<ILongConnection*>(connection_)->AddRef();
    }
    ~PostedFrame() override { static_cast<ILongConnection*>(connection_)->Release(); }
    LRESULT OnTimer(UINT_PTR) override
    {
        connection_->Deliver(kind_, body_);
        return 0;
    }

private:
    void* CastTo(REFIID iid) override
    {
        return iid == IID_IZvTimerCallback ? static_cast<IZvTimerCallback*>(this) : nullptr;
    }
    // Raw pointer counted by hand: the constructor's AddRef pairs with the destructor's Release,
    // so a frame still queued keeps its connection alive.
    LongConnection* connection_;
    BYTE kind_;
    std::vector<BYTE> body_;
};

}  // namespace

LongConnection::LongConnection(DWORD selfUin, DWORD peerUin) : selfUin_(selfUin), peerUin_(peerUin) {}

LongConnection::~LongConnection()
{
    // The reader holds a reference while it runs, so the descriptor cannot be closed, and its
    // number reused, under a pending read.
    if (fd_ >= 0) close(fd_);
    for (ILongConnectionSink* sink : sinks_)
        sink->Release();
}

void* LongConnection::CastTo(REFIID iid)
{
    if (iid == IID_ILongConnection) return static_cast<ILongConnection*>(this);
    if (iid == IID_ILongCnnConfig) return static_cast<ILongCnnConfig*>(this);
    return nullptr;
}

HRESULT LongConnection::Open(std::uint16_t port)
{
    if (fd_ >= 0) return E_UNEXPECTED;
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return E_FAIL;
    const int on = 1;
    // Turns off Nagle's algorithm, so small frames go out without waiting for earlier data to be
    // acknowledged.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::vector<BYTE> hello;
    vemi::testing::Put32(hello, selfUin_);
    vemi::testing::Put32(hello, peerUin_);
    if (!WriteFrame(kRelayHello, hello.data(), hello.size(), nullptr, 0)) return E_FAIL;
    // Set before the reader starts: a ready frame moves the state on to 4, which a later store
    // here could overwrite with 3.
    state_ = 3;
    // The reader holds the connection until it ends.
    static_cast<ILongConnection*>(this)->AddRef();
    std::thread([this] {
        Read();
        static_cast<ILongConnection*>(this)->Release();
    }).detach();
    return S_OK;
}

bool LongConnection::WriteFrame(BYTE kind, const BYTE* head, std::size_t headLength, const BYTE* data,
                                std::size_t length)
{
    const std::vector<BYTE> frame = vemi::testing::Frame(kind, {{head, headLength}, {data, length}});
    // Serialises whole frames, so that senders on different threads cannot mix their bytes in the
    // stream.
    std::lock_guard lock(writeLock_);
    return vemi::testing::SendAll(fd_, frame);
}

void LongConnection::Read()
{
    std::vector<BYTE> body;
    BYTE kind = 0;
    while (vemi::testing::ReadFrame(fd_, kind, body)) {
        // The body is copied into the posted frame, because the next ReadFrame reuses this buffer.
        auto* posted = new PostedFrame(this, kind, body);
        ZvTimer::SetAsyncCallback(posted, 0);
        posted->Release();
        // Either kind ends the session, so reading stops here and the socket's own end does not
        // add a second, broken event.
        if (kind == kRelaySessionClosed || kind == kRelayBroken) return;
    }
    // A stream that ends without a closing frame is reported as broken, unless Close on this side
    // caused it.
    if (!closing_) {
        auto* posted = new PostedFrame(this, kRelayBroken, {});
        ZvTimer::SetAsyncCallback(posted, 0);
        posted->Release();
    }
}

// Copies the list with a reference on each sink. Callbacks then run without sinkLock_, so a sink
// may add or remove sinks from inside one; a sink removed meanwhile still gets the current call.
// The caller must release each entry.
std::vector<ILongConnectionSink*> LongConnection::HeldSinks()
{
    std::lock_guard lock(sinkLock_);
    for (ILongConnectionSink* sink : sinks_)
        sink->AddRef();
    return sinks_;
}

void LongConnection::Deliver(BYTE kind, const std::vector<BYTE>& body)
{
    // Frames posted before Close but run after it are dropped here.
    if (closing_) return;
    auto each = [this](const auto& call) {
        for (ILongConnectionSink* sink : HeldSinks()) {
            call(sink);
            sink->Release();
        }
    };
    if (kind == kRelayReady && body.size() >= 12) {
        session_ = Get32(body.data());
        channel1_ = Get32(body.data() + 4);
        channel2_ = Get32(body.data() + 8);
        state_ = 4;
        each([this](ILongConnectionSink* s) { s->OnLongCnnEvent(this, LCCNNEVT_CONNECTION_ESTABLISHED, 0); });
    } else if (kind == kRelayData && body.size() >= 3) {
        // The body starts with the command, high byte first, then a sub-command byte; the payload
        // begins at offset 3. Bytes 1 and 1 give 1 << 8 | 1 = 257. A body of exactly 3 bytes has
        // an empty payload.
        const WORD command = static_cast<WORD>(body[0] << 8 | body[1]);
        // Low commands belong to the host and go to hostMessage_; the sinks do not see them.
        if (command < kFirstPluginCommand) {
            if (hostMessage_) hostMessage_(command, std::vector<BYTE>(body.begin() + 3, body.end()));
            return;
        }
        IZvData* info = nullptr;
        if (FAILED(ZvCreateData(&info))) return;
        info->SetWord(u"wCmd", command);
        if (command == 15) info->SetByte(u"cSubCmd", body[2]);
        each([&](ILongConnectionSink* s) {
            s->OnLongCnnRecvData(this, info, body.data() + 3, static_cast<DWORD>(body.size() - 3));
        });
        info->Release();
    } else if (kind == kRelaySessionClosed && body.size() >= 5) {
        // Changed before the sinks are told, so a Send from inside their callback already fails.
        state_ = 0;
        IZvData* extra = nullptr;
        if (FAILED(ZvCreateData(&extra))) return;
        extra->SetBool(u"bBecauseLogOut", body[4] != 0);
        const DWORD reason = Get32(body.data());
        each([&](ILongConnectionSink* s) { s->OnSessionClosed(this, reason, extra); });
        extra->Release();
    } else if (kind == kRelayBroken) {
        state_ = 0;
        each([this](ILongConnectionSink* s) { s->OnLongCnnEvent(this, LCCNNEVT_CONNECTION_BROKE, 0); });
    }
}

HRESULT LongConnection::GetState(DWORD* state)
{
    if (state == nullptr) return E_POINTER;
    *state = state_;
    return S_OK;
}

HRESULT LongConnection::AddSink(ILongConnectionSink* sink)
{
    if (sink == nullptr) return E_INVALIDARG;
    std::lock_guard lock(sinkLock_);
    // A sink is listed once and holds one reference, so a single RemoveSink undoes any number of
    // adds.
    for (ILongConnectionSink* s : sinks_)
        if (s == sink) return S_FALSE;
    sink->AddRef();
    sinks_.push_back(sink);
    return S_OK;
}

HRESULT LongConnection::RemoveSink(ILongConnectionSink* sink)
{
    std::lock_guard lock(sinkLock_);
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
        if (*it != sink) continue;
        sinks_.erase(it);
        sink->Release();
        return S_OK;
    }
    return S_FALSE;
}

HRESULT LongConnection::Send(IZvData* info, const BYTE* data, DWORD length)
{
    if (info == nullptr || (data == nullptr && length > 0)) return E_INVALIDARG;
    if (state_ != 4) return E_FAIL;
    WORD command = 0;
    BYTE sub = 0;
    // Refuses the host's command range, which the receiving Deliver would keep from its sinks.
    if (FAILED(info->GetWord(u"wCmd_SendInfo", &command)) || command < kFirstPluginCommand) return E_INVALIDARG;
    info->GetByte(u"cSubCmd_SendInfo", &sub);
    const BYTE head[3] = {static_cast<BYTE>(command >> 8), static_cast<BYTE>(command), sub};
    return WriteFrame(kRelayData, head, sizeof head, data, length) ? S_OK : E_FAIL;
}

HRESULT LongConnection::SendHostMessage(WORD command, const BYTE* data, DWORD length)
{
    if (command >= kFirstPluginCommand || state_ != 4) return E_INVALIDARG;
    const BYTE head[3] = {static_cast<BYTE>(command >> 8), static_cast<BYTE>(command), 0};
    return WriteFrame(kRelayData, head, sizeof head, data, length) ? S_OK : E_FAIL;
}

HRESULT LongConnection::Close()
{
    // The exchange lets one caller through, even when several close at once; later calls get
    // S_FALSE.
    if (closing_.exchange(true)) return S_FALSE;
    if (state_ != 0) WriteFrame(kRelayGoodbye, nullptr, 0, nullptr, 0);
    state_ = 0;
    // Shutdown ends a read the reader is blocked in; the goodbye has to be written before it.
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    return S_OK;
}

HRESULT LongConnection::GetConfig(ILongCnnConfig** config)
{
    if (config == nullptr) return E_POINTER;
    // The configuration is this same object, so the caller's reference counts on the connection
    // and must be released.
    static_cast<ILongConnection*>(this)->AddRef();
    *config = this;
    return S_OK;
}

HRESULT LongConnection::GetChannelIds(DWORD* first, DWORD* second)
{
    if (first == nullptr || second == nullptr) return E_POINTER;
    *first = channel1_;
    *second = channel2_;
    return S_OK;
}
HRESULT LongConnection::GetTargetIP(DWORD* ip)
{
    if (ip == nullptr) return E_POINTER;
    *ip = INADDR_LOOPBACK;
    return S_OK;
}
HRESULT LongConnection::GetProtocol(BYTE* protocol)
{
    if (protocol == nullptr) return E_POINTER;
    *protocol = 1;  // TCP
    return S_OK;
}
HRESULT LongConnection::GetConnKind(BYTE* kind)
{
    if (kind == nullptr) return E_POINTER;
    *kind = 2;  // relayed
    return S_OK;
}
HRESULT LongConnection::GetSessionId(DWORD* id)
{
    if (id == nullptr) return E_POINTER;
    *id = session_;
    return S_OK;
}

}  // namespace chathost
