// A channel to the network-disk service: one request at a time over the HTTP client, with
// the answer delivered on the thread that constructed the channel. That thread pumps its
// queue and hands kStowaMessage to a helper's DispatchMessageW.
#pragma once

#include <atomic>

#include "strata/msg.h"
#include "tessel/zvstring.h"

namespace Stowa {

// Receives one channel's results.
class CHttpChannelCallback {
public:
    virtual void OnConnect(int result);
    // data is null unless the service answered HTTP 200; it stays valid until the channel's
    // next request is sent, so it is used or copied before this returns.
    virtual void OnResponse(const unsigned char* data, int length, int result);

protected:
    ~CHttpChannelCallback() = default;
};

class CHttpChannel : public CMsgHelper, public CMsgHandler {
public:
    explicit CHttpChannel(CHttpChannelCallback* callback);
    CHttpChannel(const CHttpChannel& other);
    CHttpChannel& operator=(const CHttpChannel& other);

    // 1 when the client exists already; else creates and starts it (CHttpClient::Start).
    static int SetHost(const CZvStringW& url, ULONG uin);
    // The signature of every later request; nothing when there is no client.
    static void SetSignature(const CZvStringW& signature);
    // Deletes the client, which stops it.
    static void Cleanup();

    // 0 when the channel is busy or the client did not take the request (no answer follows);
    // else the channel is busy until its answer is handled, and 1. data stays unchanged
    // until then.
    int Request(const unsigned char* data, int length);
    int IsBusy() const { return m_bBusy.load(); }
    // From the client's worker: the answer could not be posted to this channel's thread, so
    // none will come; the channel takes requests again.
    void AnswerLost() { m_bBusy = 0; }
    // While the callback handles an answer: it came to a request the client sent a second time
    // after the first had gone out whole, so it may meet what the first one did.
    bool IsAnswerResent() const { return m_bAnswerResent; }

    // Handles the answer message; every message returns 1.
    int OnMessage(CMsgBase* msg) override;

private:
    // Set and read on the channel's thread; cleared by the worker when an answer is lost.
    std::atomic<int> m_bBusy{0};
    CHttpChannelCallback* m_pCallback;
    // On the channel's thread, while the callback runs.
    bool m_bAnswerResent = false;
};

}  // namespace Stowa
