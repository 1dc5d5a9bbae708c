#include "server/http_client.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <sched.h>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "http_wire.h"
#include "server/http_channel.h"
#include "server_log.h"
#include "strata/disk_util.h"

namespace Stowa::DiskHttp {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Connection states.
enum : int {
    kIdle = 0,           // keep-alive, nothing pending
    kConnecting = 1,     //
    kSending = 2,        //
    kReceiving = 3,      //
    kClosing = 4,        // after an error; the record goes
    kDisconnecting = 5,  // for the one reconnect of a request
};

using Clock = std::chrono::steady_clock;
constexpr Clock::time_point kNever = Clock::time_point::max();

constexpr std::size_t kReceiveArea = 4096;
constexpr DWORD kStopWaitMs = 5000;
constexpr auto kAnswerSpin = std::chrono::microseconds(200);
// How long the worker looks awake for the answer to a request the caller sent itself: the
// service answers most requests within it, and a sleeping worker would have to be woken
// for the answer, which costs more than the look on a busy or virtual machine.
constexpr auto kAwaitSpin = std::chrono::microseconds(1000);

// The errors after which a request is reconnected and sent again: the connection was lost,
// as a keep-alive connection that the service closed shows itself.
bool IsConnectionLost(const error_code& ec)
{
    return ec == asio::error::connection_reset || ec == asio::error::connection_aborted ||
           ec == asio::error::not_connected || ec == asio::error::shut_down || ec == asio::error::network_reset ||
           ec == asio::error::broken_pipe;
}

// A socket whose direct writes return at once when the buffer is full, as a write started by a
// request's caller must.
bool OpenSocket(tcp::socket& socket)
{
    error_code ec;
    socket.open(tcp::v4(), ec);
    if (!ec) socket.non_blocking(true, ec);
    return !ec;
}

// The soonest any limit can pass after an operation starts.
Clock::duration ShortestLimit(const HttpLimits& limits)
{
    const DWORD ms = std::min({limits.connectMs, limits.sendMs, limits.receiveMs, limits.requestMs});
    return std::chrono::milliseconds(std::max<DWORD>(ms, 1));
}

void CloseSocket(tcp::socket& socket)
{
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

}  // namespace

struct CHttpClient::Core {
    Core(const CZvStringA& serviceHost, const CZvStringA& servicePort) : host(serviceHost), port(servicePort) {}

    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    const CZvStringA host;
    const CZvStringA port;
    // The name resolves off the worker's loop, so a slow name server holds no thread of ours;
    // everything below belongs to the worker.
    tcp::resolver resolver{io};
    bool resolving = false;
    // The service's first IPv4 address, once known. A failed resolution is tried again by the
    // next connect.
    bool resolved = false;
    tcp::endpoint endpoint;
    // New connections waiting for the address.
    std::vector<std::shared_ptr<SOCKETINST>> waiting;
    // An answer was sent since the worker last looked.
    bool answered = false;
    // A caller sent a request itself since the worker last looked; its answer is awaited.
    bool awaited = false;
};

// One connection. Request sets it up (and writes a request on it when it is idle), then only the
// worker touches it until the answer is delivered, except busy (and the timer's look, under
// m_lock).
struct CHttpClient::SOCKETINST {
    SOCKETINST(asio::io_context& io, CHttpChannel* owner) : socket(io), timer(io), channel(owner) {}

    tcp::socket socket;
    // Watches the limits: each operation only notes its own end, and the timer looks at the
    // ends at least as often as the shortest limit, while a request runs. A look that finds
    // one does not arm it again, so back-to-back requests cost no arming each; m_lock.
    asio::steady_timer timer;
    bool watching = false;
    Clock::time_point watchUntil = kNever;
    Clock::time_point operationEnd = kNever;
    Clock::time_point requestEnd = kNever;
    // The complete request text; a resend sends it again.
    MemBuffer send;
    // Every byte of the current answer received so far.
    MemBuffer recv;
    int state = kIdle;
    // Reconnects used by the current request (0 or 1).
    int retry = 0;
    // The current request went out whole on a connection that closed before its answer, and
    // is being sent again.
    bool resent = false;
    CHttpChannel* const channel;
    HttpAnswer parser;
    unsigned char area[kReceiveArea];
    HttpLimits limits;
    // Set by either limit; the pending operation then ends the request with 28.
    bool timedOut = false;
    // A request runs on the connection, from Request until its answer is sent. Set under
    // m_lock by Request; cleared by the worker as it lets the connection go.
    std::atomic<bool> busy{false};
};

CHttpClient::CHttpClient() = default;

CHttpClient::~CHttpClient() { Stop(); }

int CHttpClient::Start(const CZvStringW& url, ULONG uin)
{
    CScopedLock guard(m_lock);
    if (m_core) return 1;
    CZvStringW host;
    CZvStringW port;
    ParseUrl(url, host, port);
    CZvStringA narrowHost;
    DiskUtil::WCharToMByte(host, narrowHost);
    if (host.IsEmpty() || HoldsLineBreak(narrowHost)) {
        ServerLog("Url parse error!");
        return 0;
    }
    m_strHost = narrowHost;
    CZvStringA narrowPort;
    DiskUtil::WCharToMByte(port, narrowPort);
    m_dwUin = uin;
    try {
        m_core = std::make_unique<Core>(m_strHost, narrowPort);
    } catch (const std::exception&) {
        ServerLog("Create io completion port failed\r\n");
        return 0;
    }
    ServerLog("Start http completeion thread\r\n");
    if (StartThread("CHttpClient") == 0) {
        m_core.reset();
        return 0;
    }
    // The address is ready before the first request needs it, unless the name is slow.
    asio::post(m_core->io, [this] { Resolve(); });
    return 1;
}

// On the worker. Connections that wait for the address go on when it is known, and end with
// 28 when the name does not resolve.
void CHttpClient::Resolve()
{
    Core& core = *m_core;
    if (core.resolved || core.resolving) return;
    core.resolving = true;
    core.resolver.async_resolve(
        tcp::v4(), core.host.GetString(), core.port.GetString(),
        [this, &core](const error_code& ec, const tcp::resolver::results_type& results) {
            core.resolving = false;
            if (ec == asio::error::operation_aborted) return;
            if (ec || results.empty()) {
                ServerLog("Get address info failed %s %s\r\n", core.host, core.port);
            } else {
                core.endpoint = results.begin()->endpoint();
                core.resolved = true;
            }
            std::vector<std::shared_ptr<SOCKETINST>> waiting;
            waiting.swap(core.waiting);
            for (const auto& inst : waiting) {
                if (core.resolved) {
                    Connect(inst);
                } else {
                    ServerLog("CHttpClient::Request failed for invalid address\r\n");
                    OnError(inst, 28);
                }
            }
        });
}

unsigned int CHttpClient::Run()
{
    asio::io_context& io = m_core->io;
    while (io.run_one() > 0) {
        // A channel that was just answered usually asks again at once: its next answer is
        // looked for awake a short time, yielding the core at each turn so that the channel's
        // thread and the service run first where they share it, before the worker sleeps and
        // would have to be woken for it.
        // A request that went out from its caller is looked for the same way, longer: the
        // worker was woken for it while the service works on it.
        while ((m_core->answered || m_core->awaited) && !io.stopped()) {
            const auto spin = m_core->awaited ? kAwaitSpin : kAnswerSpin;
            m_core->answered = m_core->awaited = false;
            const Clock::time_point until = Clock::now() + spin;
            while (io.poll() == 0 && !io.stopped() && Clock::now() < until)
                sched_yield();
        }
    }
    return 0;
}

void CHttpClient::Stop()
{
    std::unique_ptr<Core> core;
    {
        CScopedLock guard(m_lock);
        if (m_core) m_core->io.stop();
    }
    StopThread(kStopWaitMs);
    {
        CScopedLock guard(m_lock);
        for (auto& entry : m_connections)
            CloseSocket(entry.second->socket);
        m_connections.clear();
        core = std::move(m_core);
    }
    // Operations that never completed go with the core, and the records they hold with them.
    core.reset();
}

void CHttpClient::SetSignature(const CZvStringW& signature)
{
    CZvStringA narrow;
    DiskUtil::WCharToMByte(signature, narrow);
    if (HoldsLineBreak(narrow)) {
        ServerLog("Signature refused: it holds a line break\r\n");
        return;
    }
    CScopedLock guard(m_lock);
    m_strSignature = narrow;
    ServerLog("Signature set\r\n");
}

void CHttpClient::SetLimits(const HttpLimits& limits)
{
    CScopedLock guard(m_lock);
    m_limits = limits;
}

HttpLimits CHttpClient::GetLimits()
{
    CScopedLock guard(m_lock);
    return m_limits;
}

void CHttpClient::Cleanup(CHttpChannel*) {}

int CHttpClient::Request(CHttpChannel* channel, const unsigned char* data, int length)
{
    CScopedLock guard(m_lock);
    ServerLog("CHttpClient::Request channel is 0x%p\r\n", static_cast<void*>(channel));
    if (!m_core) return 28;
    if (length < 0 || (data == nullptr && length > 0)) return 3;
    std::shared_ptr<SOCKETINST> inst;
    auto found = m_connections.find(channel);
    if (found != m_connections.end()) {
        ServerLog("Channel found, use old connect\r\n");
        inst = found->second;
        if (inst->busy.load(std::memory_order_acquire)) return 3;
    } else {
        ServerLog("Channel not found, new connect\r\n");
        try {
            inst = std::make_shared<SOCKETINST>(m_core->io, channel);
        } catch (const std::bad_alloc&) {
            ServerLog("GlobalAlloc failed\r\n");
            return 3;
        }
        if (!inst->send.MemBufferCreate() || !inst->recv.MemBufferCreate()) {
            ServerLog("GlobalAlloc failed\r\n");
            return 3;
        }
        if (!OpenSocket(inst->socket)) {
            ServerLog("Create socket failed!\r\n");
            return 28;
        }
        inst->state = kConnecting;
    }
    // The connection is idle, so the worker leaves it alone until the post below.
    if (!BuildHttpRequest(inst->send, m_strHost, m_strSignature, m_dwUin, data, length)) {
        ServerLog("GlobalAlloc failed\r\n");
        return 3;
    }
    inst->limits = m_limits;
    inst->retry = 0;
    inst->resent = false;
    inst->busy = true;
    inst->timedOut = false;
    inst->requestEnd = Clock::now() + std::chrono::milliseconds(inst->limits.requestMs);
    inst->operationEnd = kNever;
    Watch(inst);
    if (found == m_connections.end()) {
        m_connections.emplace(channel, inst);
        asio::post(m_core->io, [this, inst] { Connect(inst); });
        return 1;
    }
    // A connection closed after an answer with bytes beyond it, or one that the service wrote
    // to while it was idle, is out of step: the worker connects a new one for the request.
    error_code ec;
    if (!inst->socket.is_open() || inst->socket.available(ec) > 0 || ec) {
        asio::post(m_core->io, [this, inst] {
            if (CloseAndReconnect(inst) != 1) OnError(inst, 28);
        });
        return 1;
    }
    // The kept-alive connection is idle: the request goes out from here. When it went out
    // whole, the receive of its answer starts from here too: its first try finds nothing yet,
    // and the worker sleeps on until the answer is there instead of waking to take the
    // request over (a wait registered anew would touch the poller, which wakes the worker
    // for the socket's room to write). Else the worker sends the rest.
    inst->state = kSending;
    Arm(*inst, inst->limits.sendMs);
    const std::size_t written = WriteAtOnce(*inst, ec);
    if (written == inst->send.Size() && !ec) {
        OnSent(inst);
        // The worker wakes while the service works, not after its answer.
        asio::post(m_core->io, [this] { m_core->awaited = true; });
        return 1;
    }
    asio::post(m_core->io, [this, inst, written, ec] { OnWritten(inst, written, ec); });
    return 1;
}

void CHttpClient::Connect(const std::shared_ptr<SOCKETINST>& inst)
{
    inst->state = kConnecting;
    Core& core = *m_core;
    if (!core.resolved) {
        // The wait for the address counts towards the connect limit.
        Arm(*inst, inst->limits.connectMs);
        core.waiting.push_back(inst);
        Resolve();
        return;
    }
    Arm(*inst, inst->limits.connectMs);
    inst->socket.async_connect(core.endpoint, [this, inst](const error_code& ec) {
        Disarm(*inst);
        if (inst->timedOut) {
            OnError(inst, 28);
        } else if (ec) {
            Retry(inst, ec.value(), false);
        } else {
            inst->state = kIdle;
            Send(inst);
        }
    });
}

void CHttpClient::Send(const std::shared_ptr<SOCKETINST>& inst)
{
    inst->state = kSending;
    Arm(*inst, inst->limits.sendMs);
    error_code ec;
    const std::size_t written = WriteAtOnce(*inst, ec);
    OnWritten(inst, written, ec);
}

std::size_t CHttpClient::WriteAtOnce(SOCKETINST& inst, error_code& ec)
{
    const std::size_t written = inst.socket.write_some(asio::buffer(inst.send.Data(), inst.send.Size()), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
        ec.clear();
        return 0;
    }
    return ec ? 0 : written;
}

void CHttpClient::OnWritten(const std::shared_ptr<SOCKETINST>& inst, std::size_t written, const error_code& ec)
{
    if (written == inst->send.Size() && !ec) {
        OnSent(inst);
        return;
    }
    // What did not fit, or the write's error, comes back as the completion of the rest.
    asio::async_write(inst->socket, asio::buffer(inst->send.Data() + written, inst->send.Size() - written),
                      [this, inst](const error_code& failure, std::size_t) {
                          Disarm(*inst);
                          if (inst->timedOut) {
                              OnError(inst, 28);
                          } else if (IsConnectionLost(failure)) {
                              Retry(inst, failure.value(), false);
                          } else if (failure) {
                              OnError(inst, 28);
                          } else {
                              OnSent(inst);
                          }
                      });
}

void CHttpClient::OnSent(const std::shared_ptr<SOCKETINST>& inst)
{
    Disarm(*inst);
    inst->state = kIdle;
    inst->recv.MemBufferReset();
    inst->parser.Clear();
    Response(inst);
}

void CHttpClient::Response(const std::shared_ptr<SOCKETINST>& inst)
{
    inst->state = kReceiving;
    Arm(*inst, inst->limits.receiveMs);
    inst->socket.async_read_some(asio::buffer(inst->area), [this, inst](const error_code& ec, std::size_t bytes) {
        OnRead(inst, ec, bytes);
    });
}

void CHttpClient::OnRead(const std::shared_ptr<SOCKETINST>& inst, const error_code& ec, std::size_t bytes)
{
    Disarm(*inst);
    if (inst->timedOut) {
        OnError(inst, 28);
    } else if (ec == asio::error::eof || (IsConnectionLost(ec) && inst->recv.Size() == 0)) {
        // The service closed the connection. Before any byte of the answer the stack
        // reports a keep-alive connection closed meanwhile either way.
        Retry(inst, ec.value(), true);
    } else if (ec) {
        OnError(inst, 28);
    } else {
        OnReceived(inst, bytes);
    }
}

void CHttpClient::OnReceived(const std::shared_ptr<SOCKETINST>& inst, std::size_t bytes)
{
    inst->state = kIdle;
    if (!inst->recv.MemBufferAddBuffer(inst->area, bytes)) {
        OnError(inst, 3);
        return;
    }
    const MemBuffer& recv = inst->recv;
    HttpAnswer& answer = inst->parser;
    switch (answer.Parse(recv.Data(), recv.Size(), inst->limits)) {
        case HttpAnswer::Step::kMore:
            Response(inst);
            return;
        case HttpAnswer::Step::kMalformed:
            // Where the answer ends is unknown, so the connection cannot carry another.
            ServerLog("Malformed answer, connection closed\r\n");
            CloseSocket(inst->socket);
            Deliver(inst, nullptr, 0, 1000);
            return;
        case HttpAnswer::Step::kComplete:
            break;
    }
    if (recv.Size() > answer.Consumed()) {
        ServerLog("Bytes beyond the answer, connection closed\r\n");
        CloseSocket(inst->socket);
    }
    const int result = answer.Result();
    // The body of every answer with HTTP 200 and a status of the service goes up, whatever
    // that status is.
    if (answer.HttpStatus() == 200 && result != 1000) {
        Deliver(inst, answer.Body(), answer.BodyLength(), result);
    } else {
        Deliver(inst, nullptr, 0, result);
    }
}

void CHttpClient::Retry(const std::shared_ptr<SOCKETINST>& inst, int error, bool sentWhole)
{
    if (inst->retry > 0) {
        OnError(inst, 28);
        return;
    }
    ServerLog("Request failed with error %d, reconnect and retry\r\n", error);
    inst->retry = 1;
    inst->resent = sentWhole;
    inst->state = kDisconnecting;
    if (CloseAndReconnect(inst) != 1) OnError(inst, 28);
}

// 1 when the new connect is under way, else 28.
int CHttpClient::CloseAndReconnect(const std::shared_ptr<SOCKETINST>& inst)
{
    CloseSocket(inst->socket);
    if (!OpenSocket(inst->socket)) {
        ServerLog("Create socket failed!\r\n");
        return 28;
    }
    Connect(inst);
    return 1;
}

// The connection goes: out of the map first, so that the channel, once it has the result,
// opens a new one with its next request.
void CHttpClient::OnError(const std::shared_ptr<SOCKETINST>& inst, int code)
{
    if (inst->state == kClosing) return;
    inst->state = kClosing;
    Disarm(*inst);
    EndRequest(*inst);
    CloseSocket(inst->socket);
    {
        CScopedLock guard(m_lock);
        auto found = m_connections.find(inst->channel);
        if (found != m_connections.end() && found->second == inst) m_connections.erase(found);
    }
    Post(*inst, new CHttpRequestMsg(nullptr, 0, code, inst->resent));
}

void CHttpClient::Deliver(const std::shared_ptr<SOCKETINST>& inst, const unsigned char* data, int length, int result)
{
    EndRequest(*inst);
    inst->state = kIdle;
    inst->send.MemBufferReset();
    auto* msg = new CHttpRequestMsg(data, length, result, inst->resent);
    // The last touch of the connection: the caller's next request may start on it at once.
    // Without m_lock, so that a caller holding it (its send woke the service, which answered
    // before the caller went on) does not make the worker sleep and wake once more.
    inst->busy.store(false, std::memory_order_release);
    m_core->answered = true;
    Post(*inst, msg);
}

void CHttpClient::Post(SOCKETINST& inst, CHttpRequestMsg* msg)
{
    if (SendMsg(inst.channel, msg) != 0) return;
    delete msg;
    ServerLog("Answer to channel 0x%p could not be posted, the channel is free again\r\n",
              static_cast<void*>(inst.channel));
    inst.channel->AnswerLost();
}

void CHttpClient::Watch(const std::shared_ptr<SOCKETINST>& inst)
{
    const Clock::time_point at = Clock::now() + ShortestLimit(inst->limits);
    // A timer that looks by then already sees every end the request can set.
    if (inst->watching && inst->watchUntil <= at) return;
    inst->watching = true;
    inst->watchUntil = at;
    inst->timer.expires_at(at);  // a wait pending for later ends as aborted
    inst->timer.async_wait([this, inst](const error_code& ec) {
        if (!ec) OnWatch(inst);
    });
}

void CHttpClient::OnWatch(const std::shared_ptr<SOCKETINST>& inst)
{
    {
        CScopedLock guard(m_lock);
        inst->watching = false;
        if (!inst->busy || inst->state == kClosing) return;
        const Clock::time_point now = Clock::now();
        if (now < inst->operationEnd && now < inst->requestEnd) {
            Watch(inst);
            return;
        }
    }
    OnTimeout(inst);
}

void CHttpClient::Arm(SOCKETINST& inst, DWORD ms) { inst.operationEnd = Clock::now() + std::chrono::milliseconds(ms); }

void CHttpClient::Disarm(SOCKETINST& inst) { inst.operationEnd = kNever; }

void CHttpClient::OnTimeout(const std::shared_ptr<SOCKETINST>& inst)
{
    inst->timedOut = true;
    auto& waiting = m_core->waiting;
    const auto found = std::find(waiting.begin(), waiting.end(), inst);
    if (found != waiting.end()) {
        // No operation is pending that could find the flag.
        waiting.erase(found);
        OnError(inst, 28);
        return;
    }
    // The pending operation ends as aborted and finds the flag.
    error_code ignored;
    inst->socket.close(ignored);
}

void CHttpClient::EndRequest(SOCKETINST& inst)
{
    inst.operationEnd = kNever;
    inst.requestEnd = kNever;
}

}  // namespace Stowa::DiskHttp
