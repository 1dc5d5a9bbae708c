// The process-wide HTTP client of the network-disk service and the message that carries one
// answer back to a channel.
//
// One worker thread ("CHttpClient") runs one asynchronous I/O core and every completion. A
// request on an idle kept-alive connection is written by its caller, which, when it went out
// whole, also starts the receive of its answer, whose completion hands the connection to the
// worker; everything else (connect, the rest of a send, receive, close, the time limits)
// runs on the worker, so no two threads touch one socket at a time. Each channel has one
// keep-alive connection, which carries one request at a time. After it has sent an answer the
// worker polls awake for up to 200 µs before it sleeps, as the channel's next request, and
// so the next answer, usually follows at once.
//
// Lifetime and threading rules:
//   1. Request runs on the channel's thread. A nonzero-result request that returns 1 ends
//      with exactly one CHttpRequestMsg to the channel, unless Stop comes first; a request
//      that returns anything else sends nothing.
//   2. A request that fails on the network is reconnected and sent again once; a second
//      failure, or a time limit (each operation's, or the whole request's), ends it with 28. No socket error number reaches a result.
//      An answer to a request sent again after it had gone out whole says so (IsResent): the
//      service may have carried the first one out, and the answer then meets its outcome.
//   3. The answer's data points into the connection's receive buffer and stays valid until
//      the channel's next request is sent or its connection is released.
//   4. m_lock guards the connection map, the setting of each connection's busy flag (the
//      worker clears it without the lock, once it is done with the connection), the signature
//      and the limits. The service's address and everything else of a connection belong to
//      the worker once Request has handed it over.
#pragma once

#include <map>
#include <memory>

#include <boost/system/error_code.hpp>

#include "pal/windows.h"
#include "strata/lock.h"
#include "strata/msg.h"
#include "strata/singleton.h"
#include "tessel/zvstring.h"

namespace Stowa {
class CHttpChannel;
}

namespace Stowa::DiskHttp {

// Settings of the client. A request takes the values current when it starts.
struct HttpLimits {
    // Each connect, each complete send and each wait for the next bytes of an answer; past
    // it the request ends with 28 and its connection is released.
    DWORD connectMs = 10000;
    DWORD sendMs = 30000;
    DWORD receiveMs = 30000;
    // The whole request, from its start to the end of its answer, a reconnect included: a
    // service that trickles its answer cannot hold the channel longer. Past it: 28.
    DWORD requestMs = 120000;
    // An answer whose head or body is longer is malformed (1000).
    DWORD maxHeadBytes = 64 * 1024;
    DWORD maxBodyBytes = 64 * 1024 * 1024;
};

// One answer or failure, sent from the worker to the channel. Objects come from a pool.
class CHttpRequestMsg : public CMsgBase {
public:
    CHttpRequestMsg(const unsigned char* data, int length, int result, bool resent)
        : m_nResult(result), m_pData(data), m_nLength(length), m_bResent(resent)
    {
    }
    CHttpRequestMsg(const CHttpRequestMsg&) = default;
    CHttpRequestMsg& operator=(const CHttpRequestMsg&) = default;

    unsigned int GetId() override { return ID; }
    const unsigned char* GetData() const { return m_pData; }
    int GetDataLength() const { return m_nLength; }
    int GetResult() const { return m_nResult; }
    bool IsResent() const { return m_bResent; }

    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size);

    // Drawn when the library loads.
    static const unsigned int ID;

private:
    int m_nResult;
    const unsigned char* m_pData;
    int m_nLength;
    bool m_bResent;
};

class CHttpClient : public CMsgThread, public Singleton<CHttpClient> {
public:
    CHttpClient();
    // Stops the client.
    ~CHttpClient() override;

    // 1 when already started; 0 when the address does not parse (logged "Url parse error!"),
    // the core cannot be made or the worker does not start; else 1. The host name resolves on
    // the worker without holding it or the caller; a name that does not resolve is logged
    // ("Get address info failed"), the requests waiting for it end with 28, and the next
    // request resolves it again.
    int Start(const CZvStringW& url, ULONG uin);
    // Ends the worker (waiting up to 5000 ms) and releases every connection; requests under
    // way get no answer. A name still being resolved is waited for, within the system
    // resolver's own time limit. The client may be started again.
    void Stop();
    // Sent in every later request. A text holding CR or LF is refused and the old one kept.
    void SetSignature(const CZvStringW& signature);
    void SetLimits(const HttpLimits& limits);
    HttpLimits GetLimits();
    // Does nothing: a channel's connection lives as long as the client.
    void Cleanup(CHttpChannel* channel);

    // 1: the request is under way and its answer will follow (28 when the host does not
    // resolve). 3: the channel's connection is still busy, or memory ran out. 28: the client
    // is not started, or no socket.
    int Request(CHttpChannel* channel, const unsigned char* data, int length);

    // Runs the I/O core until Stop.
    unsigned int Run() override;

    struct SOCKETINST;

private:
    struct Core;

    void Resolve();
    void Connect(const std::shared_ptr<SOCKETINST>& inst);
    void Send(const std::shared_ptr<SOCKETINST>& inst);
    // What of the request text the socket takes without waiting (0 when none, or on error ec).
    std::size_t WriteAtOnce(SOCKETINST& inst, boost::system::error_code& ec);
    // On the worker: the rest goes out asynchronously, or the receive starts.
    void OnWritten(const std::shared_ptr<SOCKETINST>& inst, std::size_t written, const boost::system::error_code& ec);
    // The request went out whole: the receive of its answer starts, from the caller's thread
    // (under m_lock) when it wrote the whole request, else on the worker.
    void OnSent(const std::shared_ptr<SOCKETINST>& inst);
    void Response(const std::shared_ptr<SOCKETINST>& inst);
    // A receive's end, on the worker.
    void OnRead(const std::shared_ptr<SOCKETINST>& inst, const boost::system::error_code& ec, std::size_t bytes);
    void OnReceived(const std::shared_ptr<SOCKETINST>& inst, std::size_t bytes);
    // sentWhole: the request had gone out in full, so the service may have carried it out.
    void Retry(const std::shared_ptr<SOCKETINST>& inst, int error, bool sentWhole);
    int CloseAndReconnect(const std::shared_ptr<SOCKETINST>& inst);
    void OnError(const std::shared_ptr<SOCKETINST>& inst, int code);
    void Deliver(const std::shared_ptr<SOCKETINST>& inst, const unsigned char* data, int length, int result);
    // Sends the answer to the channel; when it cannot be posted, the channel is freed.
    void Post(SOCKETINST& inst, CHttpRequestMsg* msg);
    // Under m_lock: the connection's one timer looks at the request's ends in time, armed
    // only when it would look too late or not at all.
    void Watch(const std::shared_ptr<SOCKETINST>& inst);
    // The timer's look, on the worker: a passed end ends the request, else it looks again.
    void OnWatch(const std::shared_ptr<SOCKETINST>& inst);
    // The pending operation's end, noted for the timer; none.
    void Arm(SOCKETINST& inst, DWORD ms);
    void Disarm(SOCKETINST& inst);
    // A limit passed: the pending operation, or the wait for the address, ends the request.
    void OnTimeout(const std::shared_ptr<SOCKETINST>& inst);
    // The request's ends go with its answer; the timer's next look then goes quiet.
    void EndRequest(SOCKETINST& inst);

    ULONG m_dwUin = 0;
    CZvStringA m_strHost;
    CZvStringA m_strSignature;
    CLock m_lock;
    HttpLimits m_limits;
    std::unique_ptr<Core> m_core;
    std::map<CHttpChannel*, std::shared_ptr<SOCKETINST>> m_connections;
};

}  // namespace Stowa::DiskHttp
