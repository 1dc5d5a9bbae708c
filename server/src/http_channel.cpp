#include "server/http_channel.h"

#include <mutex>
#include <new>

#include <boost/pool/singleton_pool.hpp>

#include "server/http_client.h"

namespace Stowa {
namespace DiskHttp {
namespace {

struct RequestMsgPoolTag {};
// Every answer takes one message, so messages come from a pool of this library's own.
using RequestMsgPool = boost::singleton_pool<RequestMsgPoolTag, sizeof(CHttpRequestMsg),
                                             boost::default_user_allocator_new_delete, std::mutex>;

}  // namespace

const unsigned int CHttpRequestMsg::ID = CMsgBase::GenerateId();

void* CHttpRequestMsg::operator new(std::size_t size)
{
    // A derived message of another size is no object of this pool.
    if (size != sizeof(CHttpRequestMsg)) return ::operator new(size);
    void* p = RequestMsgPool::malloc();
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void CHttpRequestMsg::operator delete(void* p, std::size_t size)
{
    if (p == nullptr) return;
    if (size != sizeof(CHttpRequestMsg)) {
        ::operator delete(p);
        return;
    }
    RequestMsgPool::free(p);
}

}  // namespace DiskHttp

using DiskHttp::CHttpClient;
using DiskHttp::CHttpRequestMsg;

void CHttpChannelCallback::OnConnect(int) {}

void CHttpChannelCallback::OnResponse(const unsigned char*, int, int) {}

CHttpChannel::CHttpChannel(CHttpChannelCallback* callback) : m_pCallback(callback) {}

CHttpChannel::CHttpChannel(const CHttpChannel& other)
    : CMsgHelper(other), CMsgHandler(other), m_bBusy(other.m_bBusy.load()), m_pCallback(other.m_pCallback)
{
}

CHttpChannel& CHttpChannel::operator=(const CHttpChannel& other)
{
    CMsgHelper::operator=(other);
    CMsgHandler::operator=(other);
    m_bBusy = other.m_bBusy.load();
    m_pCallback = other.m_pCallback;
    return *this;
}

int CHttpChannel::SetHost(const CZvStringW& url, ULONG uin)
{
    if (CHttpClient::GetSingleton() != nullptr) return 1;
    auto* client = new CHttpClient;
    return client->Start(url, uin);
}

void CHttpChannel::SetSignature(const CZvStringW& signature)
{
    if (CHttpClient* client = CHttpClient::GetSingleton()) client->SetSignature(signature);
}

void CHttpChannel::Cleanup() { delete CHttpClient::GetSingleton(); }

int CHttpChannel::Request(const unsigned char* data, int length)
{
    CHttpClient* client = CHttpClient::GetSingleton();
    if (m_bBusy || client == nullptr) return 0;
    m_bBusy = 1;
    const int result = client->Request(this, data, length);
    if (result == 1 || result == 200) return result;
    m_bBusy = 0;
    return 0;
}

int CHttpChannel::OnMessage(CMsgBase* msg)
{
    if (msg->GetId() != CHttpRequestMsg::ID) return 1;
    auto* answer = static_cast<CHttpRequestMsg*>(msg);
    m_bBusy = 0;
    if (m_pCallback == nullptr) return 1;
    m_bAnswerResent = answer->IsResent();
    m_pCallback->OnResponse(answer->GetData(), answer->GetDataLength(), answer->GetResult());
    m_bAnswerResent = false;
    return 1;
}

}  // namespace Stowa
